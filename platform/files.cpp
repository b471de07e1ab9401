#include "platform/files.h"

#include <atomic>

namespace {

// Temporary files this process has named, so that no two calls take the same name.
std::atomic<unsigned long> g_temporaries{0};

// Only a file that another program put there meanwhile takes a temporary name.
constexpr int TEMPORARY_TRIES = 100;

}  // namespace

bool WriteTemporaryFile(const std::string& dir, const std::string& hint, const unsigned char* bytes,
                        size_t size, std::string& temporary, std::string& reason) {
    for (int tries = 0; tries < TEMPORARY_TRIES; ++tries) {
        temporary = "." + hint + "." + std::to_string(ProcessId()) + "-" +
                    std::to_string(++g_temporaries) + ".tmp";
        WriteResult result = WriteNewFile(dir, temporary, bytes, size, reason);
        if (result != WriteResult::NameTaken)
            return result == WriteResult::Written;
    }
    return false;
}

bool IsLeftTemporary(const std::string& name, std::string& hint) {
    const std::string end = ".tmp";
    if (name.size() < 1 + end.size() || name[0] != '.' ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    std::string stem = name.substr(1, name.size() - 1 - end.size());  // HINT.PID-N
    size_t dash = stem.rfind('-');
    size_t dot = dash == std::string::npos ? dash : stem.rfind('.', dash);
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string id = stem.substr(dot + 1, dash - dot - 1), count = stem.substr(dash + 1);
    auto number = [](const std::string& digits) {
        return !digits.empty() && digits.size() <= 9 &&
               digits.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!number(id) || !number(count))
        return false;
    unsigned long process = 0;
    for (char digit : id)
        process = process * 10 + static_cast<unsigned long>(digit - '0');
    if (process == ProcessId() || !ProcessHasEnded(process))
        return false;
    hint = stem.substr(0, dot);
    return true;
}

bool WriteUserFile(const std::string& path, const std::string& bytes, bool replace,
                   std::string& error) {
    size_t slash = LastSeparator(path);
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary, reason;
    if (!WriteTemporaryFile(dir, name, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size(), temporary, reason)) {
        error = "cannot be written (" + reason + ")";
        return false;
    }
    WriteResult result = NameTemporaryFile(dir, temporary, name, replace, reason);
    if (result == WriteResult::Written) {
        SyncDirectory(dir);
        return true;
    }
    RemoveFile(dir, temporary);
    error = result == WriteResult::NameTaken ? "exists already (--force replaces it)"
                                             : "cannot be written (" + reason + ")";
    return false;
}
