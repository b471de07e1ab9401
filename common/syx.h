// Reading sysex messages from .syx files and from hex bytes on the command line.
#pragma once

#include <string>
#include <vector>

using Message = std::vector<unsigned char>;

// How strictly a byte stream is read.
enum class SyxReading {
    Strict,  // nothing but sysex messages: for sending
    Saved,   // as saved by librarians and recorders: bytes between messages are ignored and
             // real-time bytes (F8 and up) inside a message dropped, as a receiver does; a
             // message cut short (another status byte before its F7, or no F7 at the end) is
             // left out
};

// A message that Saved reading left out.
struct CutMessage {
    size_t start;     // its F0, counted from 0
    size_t end;       // the status byte that ended it, or the end of the bytes
    unsigned by = 0;  // that status byte; 0 at the end of the bytes
};

// Splits `bytes` into complete sysex messages (F0, 7-bit data, F7). On a fault returns false
// and sets `error` to what is wrong and where, as "at byte N: ..." counted from 0.
// A Saved reading fails only where no whole message is left; `cut`, if given, gets the
// messages left out.
bool ParseSysex(const std::vector<unsigned char>& bytes, std::vector<Message>& messages,
                std::string& error, SyxReading reading = SyxReading::Strict,
                std::vector<CutMessage>* cut = nullptr);

// Reads a .syx file whole into `messages`; `error` names the fault ("cannot be read", or
// the position), without the file's name.
bool ReadSyxFile(const std::string& path, std::vector<Message>& messages, std::string& error,
                 SyxReading reading = SyxReading::Strict, std::vector<CutMessage>* cut = nullptr);

// The note for a message that was left out: the file, the byte position, and why.
std::string CutNote(const std::string& path, const CutMessage& cut);

// Reads `path` as ReadSyxFile does; a directory is read as one file holding the messages of
// the dumps kolbex saved into it ("0001.syx", ...), in number order. Other names in it are
// skipped. `error` names the saved file at fault where there is one. With `sources`, each
// message read also gets the name of the file it came from: `path`, or `path`/NNNN.syx. With
// `notes`, each message left out gets its CutNote.
bool ReadDumps(const std::string& path, std::vector<Message>& messages, std::string& error,
               SyxReading reading = SyxReading::Saved, std::vector<std::string>* sources = nullptr,
               std::vector<std::string>* notes = nullptr);

// Parses one command-line hex byte: one or two hex digits, with an optional 0x prefix.
bool ParseHexByte(const std::string& text, unsigned char& value);
