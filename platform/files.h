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
    Written,    // `name` holds the bytes, flushed to disk
    NameTaken,  // a file called `name` exists already; it is left as it was
    Failed,     // nothing under `name`; `reason` says why
};

// Writes `bytes` to `temporary` in `dir`, flushes it to disk, and only then gives it the
// name `name`, replacing a file of that name only with `replace`. A reader thus finds either
// no file `name` (or the old one) or the whole of the new one, whenever the process or the
// machine stops. A `temporary` left by an earlier run that was killed is replaced.
WriteResult WriteWholeFile(const std::string& dir, const std::string& temporary,
                           const std::string& name, const unsigned char* bytes, size_t size,
                           bool replace, std::string& reason);

// The same for a file the user named (the companions' outputs), the temporary file
// ".NAME.tmp" beside it. On failure `error` is "exists already (--force replaces it)" or
// "cannot be written (REASON)".
bool WriteUserFile(const std::string& path, const std::string& bytes, bool replace,
                   std::string& error);

// Bytes that come in pieces: `produce` is called once and hands each piece, in order, to the
// function it is given, so that a large file is never held whole. A piece that cannot be
// written fails the whole file; the pieces after it are dropped.
using PieceProducer = std::function<void(const std::function<void(std::string_view)>&)>;

// WriteWholeFile's promise, for bytes that come in pieces.
WriteResult WriteWholeFileInPieces(const std::string& dir, const std::string& temporary,
                                   const std::string& name, const PieceProducer& produce,
                                   bool replace, std::string& reason);

// WriteUserFile's, for bytes that come in pieces.
bool WriteUserFileInPieces(const std::string& path, const PieceProducer& produce, bool replace,
                           std::string& error);

// Flushes the names given in `dir` to disk, so that they too survive a power cut; once for
// several files, as it costs as much as a file's flush.
void SyncDirectory(const std::string& dir);
