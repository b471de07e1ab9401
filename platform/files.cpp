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
    // ".HINT.PID-N.tmp", read from its end.
    const std::string end = ".tmp";
    if (name.size() < 1 + end.size() || name[0] != '.' ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    size_t at = name.size() - end.size();
    auto digits = [&](char before) {
        size_t last = at;
        while (at > 1 && name[at - 1] >= '0' && name[at - 1] <= '9')
            --at;
        bool read = at < last && last - at <= 9 && at > 1 && name[at - 1] == before;
        --at;
        return read;
    };
    if (!digits('-'))
        return false;
    size_t idEnd = at;
    if (!digits('.'))
        return false;
    unsigned long id = 0;
    for (size_t i = at + 1; i < idEnd; ++i)
        id = id * 10 + static_cast<unsigned long>(name[i] - '0');
    if (id == ProcessId() || !ProcessHasEnded(id))
        return false;
    hint = name.substr(1, at - 1);
    return !hint.empty();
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
