// Sends everything written to standard output, by any thread, into a file while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Everything in the file behind `fd`, whatever its position.
inline std::string ReadWhole(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    for (off_t at = 0; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        FILE* file = std::tmpfile();
        fd_ = dup(fileno(file));
        std::fclose(file);
        dup2(fd_, STDOUT_FILENO);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(fd_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // All that was written so far.
    std::string Text() const {
        std::fflush(stdout);
        return ReadWhole(fd_);
    }

  private:
    int saved_;
    int fd_;
};
