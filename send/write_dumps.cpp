#include "send/write_dumps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

std::string WriteDumps(const std::string& path, const std::vector<Message>& messages,
                       bool overwrite) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!overwrite && fs::exists(path, error))
        return path + ": exists already (--force replaces it)";
    // Beside the target, so that the rename stays within one file system.
    fs::path target(path);
    fs::path temporary = target;
    temporary.replace_filename(".").concat(target.filename().string()).concat(".tmp");
    FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (file == nullptr)
        return path + ": cannot be written (" + std::strerror(errno) + ")";
    bool written = true;
    for (const Message& message : messages)
        written = written && std::fwrite(message.data(), 1, message.size(), file) == message.size();
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        fs::remove(temporary, error);
        return path + ": cannot be written";
    }
    fs::rename(temporary, target, error);
    if (error) {
        std::string reason = error.message();
        fs::remove(temporary, error);
        return path + ": cannot be written (" + reason + ")";
    }
    return "";
}
