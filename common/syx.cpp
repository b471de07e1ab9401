/*
 * Turns the bytes of files into sysex messages, and the text of a hex argument into a byte.
 * ReadDumps takes one file, or the saved dumps of a directory in number order, and gives each file
 * to ReadSyxFile, which loads it whole and passes the bytes to ParseSysex. Messages are appended
 * to the caller's vector, so one vector can gather several files. A reading that fails returns
 * false with the reason in `error`, and messages appended before the fault stay there.
 */
#include "common/syx.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/saved_dump_names.h"

namespace {

std::string At(size_t position, const char* what, unsigned byte) {
    char text[96];
    std::snprintf(text, sizeof text, "at byte %zu: %s (0x%02X)", position, what, byte);
    return text;
}

// The first position at or after `i` that holds a status byte (top bit set), or the end;
// eight bytes at a time, as dumps are long runs of data bytes.
size_t NextStatus(const std::vector<unsigned char>& bytes, size_t i) {
    // The mask tests the top bit of eight bytes in one step, so byte order does not matter. The
    // plain loop below then finds the exact position, in the word that stopped this loop or in the
    // last few bytes.
    while (i + 8 <= bytes.size()) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (word & 0x8080808080808080ull)
            break;
        i += 8;
    }
    while (i < bytes.size() && bytes[i] < 0x80)
        ++i;
    return i;
}

}  // namespace

bool ParseSysex(const std::vector<unsigned char>& bytes, std::vector<Message>& messages,
                std::string& error, SyxReading reading, std::vector<CutMessage>* cut) {
    bool saved = reading == SyxReading::Saved;
    // The vector may already hold messages from earlier files, so "nothing found" is judged
    // against this count and not against empty.
    const size_t before = messages.size();
    Message current;
    bool inside = false;
    size_t start = 0;
    std::vector<CutMessage> left;  // cut short, in a Saved reading
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = bytes[i];
        // Has to come before the other status checks: in F0 01 F8 02 F7 the F8 is dropped and the
        // message becomes F0 01 02 F7, where the next test would have ended it.
        if (saved && b >= 0xF8) {
            continue;
        }
        if (inside && saved && b >= 0x80 && b != 0xF7) {
            // Another status byte ends the message, as it does on the wire.
            left.push_back({start, i, b});
            // Falls through on purpose, as the byte may itself be an F0: F0 01 F0 02 F7 leaves out
            // the message at byte 0 and starts a new one at byte 2.
            inside = false;
        }
        if (!inside) {
            // Also passes over the data bytes and the F7 that may follow a message cut short.
            if (saved && b != 0xF0) {
                continue;
            }
            if (b != 0xF0) {
                error = At(i, "not the start of a sysex message", b);
                return false;
            }
            inside = true;
            start = i;
            current = {b};
        } else if (b == 0xF7) {
            current.push_back(b);
            messages.push_back(std::move(current));
            current.clear();
            inside = false;
        } else if (b >= 0x80) {
            error = At(i, "status byte inside a sysex message", b);
            return false;
        } else {
            size_t end = NextStatus(bytes, i);
            current.insert(current.end(), bytes.begin() + static_cast<long>(i),
                           bytes.begin() + static_cast<long>(end));
            // The loop's ++i then lands on the status byte, or on the end. `end` is at least i +
            // 1, because the byte at `i` is known to be a data byte.
            i = end - 1;
        }
    }
    if (inside && !saved) {
        error = At(start, "sysex message without its end (F7)", 0xF0);
        return false;
    }
    // A `by` of 0 cannot be mistaken for a status byte, since those start at 0x80.
    if (inside)
        left.push_back({start, bytes.size(), 0});
    if (messages.size() == before) {
        error = left.empty() ? "holds no sysex message"
                             : "holds no whole sysex message: the one at byte " +
                                   std::to_string(left.front().start) + " is cut short";
        return false;
    }
    // Reached only on success, so a failed reading reports its cut messages through `error` alone.
    if (cut != nullptr)
        cut->insert(cut->end(), left.begin(), left.end());
    return true;
}

std::string CutNote(const std::string& path, const CutMessage& cut) {
    char why[64];
    if (cut.by == 0) {
        std::snprintf(why, sizeof why, "it has no F7");
    } else {
        std::snprintf(why, sizeof why, "%02Xh at byte %zu ends it before its F7", cut.by, cut.end);
    }
    return path + ": the message at byte " + std::to_string(cut.start) + " is cut short (" + why +
           "): left out";
}

bool ReadSyxFile(const std::string& path, std::vector<Message>& messages, std::string& error,
                 SyxReading reading, std::vector<CutMessage>* cut) {
    std::error_code ignored;
    // Checked first because on some systems a directory can be opened for reading and fails only
    // later. If the check itself fails it gives false, and fopen decides.
    if (std::filesystem::is_directory(path, ignored)) {
        error = "is a directory";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot be read";
        return false;
    }
    // Straight into our buffer: a dump is read once, whole.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    return ParseSysex(bytes, messages, error, reading, cut);
}

bool ReadDumps(const std::string& path, std::vector<Message>& messages, std::string& error,
               SyxReading reading, std::vector<std::string>* sources,
               std::vector<std::string>* notes) {
    std::error_code failed;
    std::vector<CutMessage> cut;
    auto noteCut = [&](const std::string& file) {
        if (notes != nullptr) {
            for (const CutMessage& c : cut)
                notes->push_back(CutNote(file, c));
        }
        cut.clear();
    };
    // A path that does not exist also takes this branch, and ReadSyxFile reports it.
    if (!std::filesystem::is_directory(path, failed)) {
        size_t before = messages.size();
        bool read = ReadSyxFile(path, messages, error, reading, &cut);
        // Adds `path` once for each message just read, which keeps `sources` in step with
        // `messages`.
        if (read && sources != nullptr)
            sources->resize(sources->size() + messages.size() - before, path);
        noteCut(path);
        return read;
    }
    // Directory order is unspecified, and by name "10000.syx" would sort before "9999.syx"; the
    // numeric key puts 9999 first.
    std::map<unsigned long, std::filesystem::path> saved;
    for (std::filesystem::directory_iterator it(path, failed), end; !failed && it != end;
         it.increment(failed)) {
        unsigned long number;
        bool cut;
        std::string name = it->path().filename().string();
        if (ParseSavedDumpName(name, number, cut) && !cut) {
            saved[number] = it->path();
        }
    }
    // An error also ends the loop, so it is checked here to keep a partial listing from passing as
    // the whole directory.
    if (failed) {
        error = "cannot be read";
        return false;
    }
    if (saved.empty()) {
        error = "holds no saved dump (" + SavedDumpName(1, false) + ", ...)";
        return false;
    }
    for (const auto& [number, file] : saved) {
        size_t before = messages.size();
        if (!ReadSyxFile(file.string(), messages, error, reading, &cut)) {
            error = file.filename().string() + ": " + error;
            return false;
        }
        // Also empties `cut`, so the next file's notes do not repeat these.
        noteCut(file.string());
        if (sources != nullptr)
            sources->resize(sources->size() + messages.size() - before, file.string());
    }
    return true;
}

bool ParseHexByte(const std::string& text, unsigned char& value) {
    std::string digits = text;
    // The prefix goes only when something follows it: "0x7" gives 7, while a bare "0x" stays and
    // fails on its x. With two digits at most the result fits a byte, as in F7 = 15 * 16 + 7 =
    // 247. `value` is untouched on failure.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 2)
        return false;
    unsigned result = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        result = result * 16 + d;
    }
    value = static_cast<unsigned char>(result);
    return true;
}
