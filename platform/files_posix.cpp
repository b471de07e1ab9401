/*
 * Creates, lists, renames and removes files in one directory through POSIX calls, passing failures
 * back as false or a WriteResult, with text for the user made from errno. WriteNewFile creates a
 * file exclusively, syncs it and deletes it again on failure; NameTemporaryFile then can move a
 * file written that way to its final name, and SyncDirectory flushes the directory that holds the
 * name. Since errno carries the cause between the steps, it is read or saved before any further
 * call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

// Must run before anything else can change errno; the constant false lets callers return it
// directly.
bool Fail(std::string& reason) {
    reason = std::strerror(errno);
    return false;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// write() may take fewer bytes than asked, so the rest is offered again. A signal that interrupts
// it is no failure.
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
    // EEXIST returns here, so a taken name never reaches the fallbacks below.
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return result;
    // A filesystem or kernel without RENAME_NOREPLACE: a hard link fails as well when `to`
    // exists.
    result = link(from.c_str(), to.c_str());
    if (result == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return result;
    // Nor hard links (FAT, some shares): renamed once the name is seen free, so that only a
    // writer taking it in the instant between the two is replaced.
    struct stat info;
    // lstat, not stat: a symbolic link whose target is missing still takes the name.
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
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
    // The search starts at 1 so that a leading slash gives no empty parent: "/a/b/c" makes "/a"
    // and "/a/b" here, and the whole path after the loop.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        if (mkdir(dir.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST)
            failure = errno;
    }
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        failure = errno;
    if (IsDirectory(dir))
        return true;
    // With a plain file at the path, mkdir says EEXIST, which is not recorded, so the initial
    // ENOENT would wrongly call the path missing.
    if (failure == ENOENT && !dir.empty() && access(dir.c_str(), F_OK) == 0)
        failure = ENOTDIR;
    errno = failure;
    return Fail(reason);
}

bool CheckWritable(const std::string& dir, std::string& reason) {
    // The process's own, as another run may be checking the same directory.
    std::string path = DumpFilePath(dir, ".kolbex-check." + std::to_string(ProcessId()) + ".tmp");
    // O_TRUNC without O_EXCL, so a leftover from an earlier process with the same id does not fail
    // the check.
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
    // readdir returns null both at the end and on an error, and only errno tells them apart; so it
    // is cleared before each call, after push_back may have set it. "." and ".." are listed too.
    for (dirent* entry; (entry = readdir(stream)) != nullptr; errno = 0)
        names.push_back(entry->d_name);
    int failure = errno;
    closedir(stream);
    errno = failure;
    return failure == 0 || Fail(reason);
}

WriteResult WriteNewFile(const std::string& dir, const std::string& name,
                         const PieceProducer& produce, std::string& reason) {
    std::string path = DumpFilePath(dir, name);
    // O_EXCL: made anew, never through a file or a link that is there already.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Taken before Fail, since strerror may itself change errno.
        bool taken = errno == EEXIST;
        Fail(reason);
        return taken ? WriteResult::NameTaken : WriteResult::Failed;
    }
    bool written = true;
    int failure = 0;
    // The producer cannot be told to stop, so pieces after a failed write are dropped and the
    // first error is kept.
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
    // The descriptor is closed in either case, but a close error counts only when nothing failed
    // earlier.
    if (close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written)
        return WriteResult::Written;
    unlink(path.c_str());
    reason = std::strerror(failure);
    return WriteResult::Failed;
}

WriteResult NameTemporaryFile(const std::string& dir, const std::string& temporary,
                              const std::string& name, bool replace, std::string& reason) {
    std::string from = DumpFilePath(dir, temporary);
    std::string to = DumpFilePath(dir, name);
    if ((replace ? rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to)) == 0)
        return WriteResult::Written;
    bool taken = errno == EEXIST;
    Fail(reason);
    return taken ? WriteResult::NameTaken : WriteResult::Failed;
}

void RemoveFile(const std::string& dir, const std::string& name) {
    unlink(DumpFilePath(dir, name).c_str());
}

std::string MachineName() {
    char name[256] = {};
    // The length is one short of the zeroed array, so a name cut to fit still ends in a zero.
    gethostname(name, sizeof name - 1);
    return name;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool ProcessHasEnded(unsigned long id) {
    // Signal 0 sends nothing and only checks the id. EPERM means that the process exists under
    // another user, so only ESRCH counts as ended. Id 0 and ids that would turn negative address
    // process groups, and are answered with false.
    return id > 0 && id <= 0x7FFFFFFF && kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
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
