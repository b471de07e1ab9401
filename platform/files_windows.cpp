// On the ANSI file functions, so that a path is taken in the console's own code page.
#include <windows.h>

#include "platform/files.h"

namespace {

// Takes the error code as an argument, so that a caller can save it before cleanup calls replace
// the last error.
bool Fail(DWORD error, std::string& reason) {
    char text[256];
    // Inserts are ignored because no arguments are passed for placeholders such as %1 in a system
    // text.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    // The system's texts end in a full stop and a line end; ours go inside a line.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == '.' || text[length - 1] == ' '))
        --length;
    // Reached when the system has no text for the code, or nothing but the trimmed characters; the
    // number is given instead.
    if (length == 0) {
        reason = "error " + std::to_string(error);
    } else {
        reason.assign(text, length);
    }
    return false;
}

// Only for use straight after the failed call, while the last error is still its own.
bool Fail(std::string& reason) {
    return Fail(GetLastError(), reason);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a larger size_t must be split: 2.5 MiB goes out as 1,
        // 1 and 0.5 MiB when each call writes its whole part.
        DWORD part = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, part, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::string DumpFilePath(const std::string& dir, const std::string& name) {
    // After a bare drive no separator is added: "C:" and "a" give "C:a", in the drive's current
    // directory, where "C:\a" would be in its root.
    if (!dir.empty() && (IsSeparator(dir.back()) || dir.back() == ':'))
        return dir + name;
    return dir + "\\" + name;
}

bool MakeDirectories(const std::string& dir, std::string& reason) {
    // Each parent in turn ("C:", a share's root and those that exist fail harmlessly); only
    // the end counts.
    DWORD failure = ERROR_PATH_NOT_FOUND;
    // Starting at 1 keeps dir[at - 1] valid and passes over a leading separator. For "C:\dumps\a"
    // the separator at 2 follows a colon and is skipped, the one at 8 makes "C:\dumps", and the
    // whole path is made after the loop.
    for (size_t at = 1; at < dir.size(); ++at) {
        if (IsSeparator(dir[at]) && !IsSeparator(dir[at - 1]) && dir[at - 1] != ':' &&
            !CreateDirectoryA(dir.substr(0, at).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            failure = GetLastError();
    }
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        failure = GetLastError();
    if (IsDirectory(dir))
        return true;
    // Something is there but is no directory. The creation error for that is ERROR_ALREADY_EXISTS,
    // which is not recorded above, so the reason is set here.
    if (GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES)
        failure = ERROR_DIRECTORY;
    return Fail(failure, reason);
}

bool CheckWritable(const std::string& dir, std::string& reason) {
    // The process's own, as another run may be checking the same directory.
    std::string path = DumpFilePath(dir, ".kolbex-check." + std::to_string(ProcessId()) + ".tmp");
    // The system deletes the file when its only handle closes, so no separate delete is needed,
    // even if the process ends in between.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(reason);
    CloseHandle(file);
    return true;
}

bool ListNames(const std::string& dir, std::vector<std::string>& names, std::string& reason) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(DumpFilePath(dir, "*").c_str(), &found);
    // ERROR_FILE_NOT_FOUND means that the directory has no entries at all, which is a success with
    // no names; a missing directory gives another error.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || Fail(reason);
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    // FindNextFileA also returns false at the normal end, so the error code decides. It is saved
    // before FindClose can change it.
    DWORD failure = GetLastError();
    FindClose(search);
    return failure == ERROR_NO_MORE_FILES || Fail(failure, reason);
}

WriteResult WriteNewFile(const std::string& dir, const std::string& name,
                         const PieceProducer& produce, std::string& reason) {
    std::string path = DumpFilePath(dir, name);
    // CREATE_NEW: made anew, never over a file that is there already.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved because the result below still needs it after Fail has called the system for the
        // text.
        DWORD failure = GetLastError();
        Fail(failure, reason);
        return failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS
                   ? WriteResult::NameTaken
                   : WriteResult::Failed;
    }
    bool written = true;
    DWORD failure = 0;
    // Every piece still arrives after a failure, but none is written, and the error kept is the
    // first one.
    produce([&](std::string_view piece) {
        if (written &&
            !WriteAll(file, reinterpret_cast<const unsigned char*>(piece.data()), piece.size())) {
            written = false;
            failure = GetLastError();
        }
    });
    // Flushed while the handle is open, so that Written is returned only once the system has
    // accepted the data for the disk.
    if (written && !FlushFileBuffers(file)) {
        written = false;
        failure = GetLastError();
    }
    if (!CloseHandle(file) && written) {
        written = false;
        failure = GetLastError();
    }
    if (written)
        return WriteResult::Written;
    // Only after CloseHandle: the file was opened with no sharing, so deleting it by name would
    // fail while the handle is open. The name is ours to delete, as CREATE_NEW made the file.
    DeleteFileA(path.c_str());
    Fail(failure, reason);
    return WriteResult::Failed;
}

WriteResult NameTemporaryFile(const std::string& dir, const std::string& temporary,
                              const std::string& name, bool replace, std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING an existing file is never replaced; WRITE_THROUGH
    // returns once the move is on the disk.
    DWORD how = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(DumpFilePath(dir, temporary).c_str(), DumpFilePath(dir, name).c_str(), how))
        return WriteResult::Written;
    DWORD failure = GetLastError();
    Fail(failure, reason);
    // Either code means that the name is taken, which a caller can tell from other failures and
    // answer with another name.
    return failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS ? WriteResult::NameTaken
                                                                           : WriteResult::Failed;
}

void RemoveFile(const std::string& dir, const std::string& name) {
    DeleteFileA(DumpFilePath(dir, name).c_str());
}

std::string MachineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In bytes, the terminating zero included. If the call fails, the zeroed array gives an empty
    // name.
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    return name;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

bool ProcessHasEnded(unsigned long id) {
    // SYNCHRONIZE is the one right that the wait below needs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    // Any other error, such as access denied, does not show that the process is gone, so it counts
    // as still running.
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    // An ended process can still be opened while someone holds a handle to it, so opening proves
    // nothing. Its handle is signalled once it ends, and a wait of zero asks without blocking.
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void SyncDirectory(const std::string&) {
    // Each move was written through already.
}

size_t LastSeparator(const std::string& path) {
    // The colon counts too, so that "C:a" splits after the drive, at index 1. Without any
    // separator the result is npos.
    return path.find_last_of("/\\:");
}
