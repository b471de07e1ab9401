// Reading sysex messages from .syx files and from hex bytes on the command line.
#pragma once

#include <string>
#include <vector>

using Message = std::vector<unsigned char>;

// How strictly a byte stream is read.
enum class SyxReading {
    Strict,  // nothing but sysex messages: for sending
    Saved,   // as saved by librarians and recorders: bytes between messages are ignored and
             // real-time bytes (F8 and up) inside a message dropped, as a receiver does
};

// Splits `bytes` into complete sysex messages (F0, 7-bit data, F7). On a fault returns false
// and sets `error` to what is wrong and where, as "at byte N: ..." counted from 0.
bool ParseSysex(const std::vector<unsigned char>& bytes, std::vector<Message>& messages,
                std::string& error, SyxReading reading = SyxReading::Strict);

// Reads a .syx file whole into `messages`; `error` names the fault ("cannot be read", or
// the position), without the file's name.
bool ReadSyxFile(const std::string& path, std::vector<Message>& messages, std::string& error,
                 SyxReading reading = SyxReading::Strict);

// Parses one command-line hex byte: one or two hex digits, with an optional 0x prefix.
bool ParseHexByte(const std::string& text, unsigned char& value);
