// The file functions that saving dumps and writing the companions' files need, on the
// platform's own calls. One source per platform (files_posix.cpp, files_windows.cpp). Where a call
// fails, `reason` receives the system's own text for why ("No space left on device").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where the last directory separator of `path` is, or npos: a slash, and on Windows also a
// backslash or a drive's colon.
size_t LastSeparator(const std::string& path);

// `name` inside `dir`, with the platform's separator.
std::string DumpFilePath(const std::string& dir, const std::string& name);

// Makes `dir` and any missing parents; true when it is a directory afterwards.
bool MakeDirectories(const std::string& dir, std::string& reason);

// Whether a file can be made in `dir`: one is made and removed again.
bool CheckWritable(const std::string& dir, std::string& reason);

// The names of the entries in `dir`.
bool ListNames(const std::string& dir, std::vector<std::string>& names, std::string& reason);

enum class WriteResult {
    Written,    // the file holds the bytes, flushed to disk, under its name
    NameTaken,  // a file of that name exists already; it is left as it was
    Failed,     // nothing under that name; `reason` says why
};

// Bytes that come in pieces: `produce` is called once and hands each piece, in order, to the
// function it is given, so that a large file is never held whole. A piece that cannot be
// written fails the whole file; the pieces after it are dropped.
using PieceProducer = std::function<void(const std::function<void(std::string_view)>&)>;

// Writes what `produce` hands over to a new hidden file in `dir`, flushes it to disk and sets
// `temporary` to its name: ".HINT.MACHINE-PID-N.tmp", which no other process, nor another
// call in this one, uses, so that several writers in one directory never touch each other's
// files. False with `reason`, and nothing left behind, when it cannot be written.
bool WriteTemporaryFile(const std::string& dir, const std::string& hint,
                        const PieceProducer& produce, std::string& temporary, std::string& reason);
// The same for bytes held whole.
bool WriteTemporaryFile(const std::string& dir, const std::string& hint, const unsigned char* bytes,
                        size_t size, std::string& temporary, std::string& reason);

// Whether `name` is a temporary file of WriteTemporaryFile whose process, on this machine,
// has ended, killed before it could name or remove it; `hint` is then the hint it was made
// with. One of a process still running, or of another machine's, is not.
bool IsLeftTemporary(const std::string& name, std::string& hint);

// Gives the flushed `temporary` in `dir` the name `name`, replacing a file of that name only
// with `replace`, in one step: a reader finds either no file `name` (or the old one) or the
// whole of the new one, whenever the process or the machine stops. After NameTaken or Failed
// the temporary file is still there, for another name or RemoveFile.
WriteResult NameTemporaryFile(const std::string& dir, const std::string& temporary,
                              const std::string& name, bool replace, std::string& reason);

// Removes `name` from `dir`, if it is there.
void RemoveFile(const std::string& dir, const std::string& name);

// Both in one call, for a file the user named (the companions' outputs), its temporary file
// beside it. On failure `error` is "exists already (--force replaces it)" or "cannot be
// written (REASON)".
bool WriteUserFile(const std::string& path, const std::string& bytes, bool replace,
                   std::string& error);
// WriteUserFile's promise, for bytes that come in pieces.
bool WriteUserFileInPieces(const std::string& path, const PieceProducer& produce, bool replace,
                           std::string& error);

// Each platform's part of WriteTemporaryFile: writes what `produce` hands over to a new file
// `name` in `dir`, never through a file or link already there (NameTaken), and flushes it to
// disk; on failure nothing is left. And the machine's name and process ids, for names no
// other process uses.
WriteResult WriteNewFile(const std::string& dir, const std::string& name,
                         const PieceProducer& produce, std::string& reason);
std::string MachineName();
unsigned long ProcessId();
// Whether process `id` has ended: false while it runs, and when that cannot be told.
bool ProcessHasEnded(unsigned long id);

// Flushes the names given in `dir` to disk, so that they too survive a power cut; once for
// several files, as it costs as much as a file's flush.
void SyncDirectory(const std::string& dir);
