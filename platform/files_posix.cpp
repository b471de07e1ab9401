#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

bool Fail(std::string& reason) {
    reason = std::strerror(errno);
    return false;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// rename() would replace an existing file; this never does.
int RenameNoReplace(const std::string& from, const std::string& to) {
    int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0 || errno != EINVAL)
        return result;
    // A filesystem without RENAME_NOREPLACE: a hard link fails as well when `to` exists.
    result = link(from.c_str(), to.c_str());
    if (result == 0)
        unlink(from.c_str());
    return result;
}

}  // namespace

std::string DumpFilePath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

bool MakeDirectories(const std::string& dir, std::string& reason) {
    // Each parent in turn; one that exists already is no fault, only the end counts.
    int failure = ENOENT;
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        if (mkdir(dir.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST)
            failure = errno;
    }
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        failure = errno;
    if (IsDirectory(dir))
        return true;
    if (failure == ENOENT && !dir.empty() && access(dir.c_str(), F_OK) == 0)
        failure = ENOTDIR;
    errno = failure;
    return Fail(reason);
}

bool CheckWritable(const std::string& dir, std::string& reason) {
    std::string path = DumpFilePath(dir, ".kolbex-check.tmp");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(reason);
    close(fd);
    unlink(path.c_str());
    return true;
}

bool ListNames(const std::string& dir, std::vector<std::string>& names, std::string& reason) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr)
        return Fail(reason);
    errno = 0;
    for (dirent* entry; (entry = readdir(stream)) != nullptr; errno = 0)
        names.push_back(entry->d_name);
    int failure = errno;
    closedir(stream);
    errno = failure;
    return failure == 0 || Fail(reason);
}

WriteResult WriteWholeFileInPieces(const std::string& dir, const std::string& temporary,
                                   const std::string& name, const PieceProducer& produce,
                                   bool replace, std::string& reason) {
    std::string temporaryPath = DumpFilePath(dir, temporary);
    std::string path = DumpFilePath(dir, name);
    // Made anew, never through a link someone left under that name.
    unlink(temporaryPath.c_str());
    int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(reason);
        return WriteResult::Failed;
    }
    bool written = true;
    int failure = 0;
    produce([&](std::string_view piece) {
        if (written &&
            !WriteAll(fd, reinterpret_cast<const unsigned char*>(piece.data()), piece.size())) {
            written = false;
            failure = errno;
        }
    });
    if (written && fsync(fd) != 0) {
        written = false;
        failure = errno;
    }
    if (close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && (replace ? rename(temporaryPath.c_str(), path.c_str())
                            : RenameNoReplace(temporaryPath, path)) == 0)
        return WriteResult::Written;
    if (written)
        failure = errno;
    unlink(temporaryPath.c_str());
    reason = std::strerror(failure);
    return failure == EEXIST ? WriteResult::NameTaken : WriteResult::Failed;
}

void SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

size_t LastSeparator(const std::string& path) {
    return path.rfind('/');
}
