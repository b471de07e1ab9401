/*
 * Writes the text to a new file next to the target, flushes it, and moves it onto the target's
 * name only once all of it is on the disk, deleting the temporary file if a step fails.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "diff/whole_file.h"

namespace {

std::string LastError() {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, text, sizeof text, nullptr);
    std::string message = text;
    // System messages end in a period and a line break, which would split the one-line error.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return "cannot be written: " + message;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& text, bool replace,
                    std::string& error) {
    std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    // CREATE_NEW refuses a temporary name that already exists, so no other file is overwritten.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        // WriteFile counts in a DWORD, so the text goes out in pieces of at most 1 MiB: 2500000
        // bytes take 1048576, 1048576 and 402848.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
        DWORD n = 0;
        written = WriteFile(file, text.data() + done, chunk, &n, nullptr) && n > 0;
        done += n;
    }
    written = written && FlushFileBuffers(file);
    // Read before CloseHandle, which may change the last error.
    if (!written)
        error = LastError();
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    CloseHandle(file);
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
    if (written &&
        !MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        written = false;
        error = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS
                    ? "exists (--force replaces it)"
                    : LastError();
    }
    if (!written)
        DeleteFileA(temporary.c_str());
    return written;
}
