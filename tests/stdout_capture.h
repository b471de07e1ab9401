// Sends everything written to standard output, by any thread, into a file while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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
        std::string text;
        char chunk[4096];
        for (off_t at = 0;; at += static_cast<off_t>(sizeof chunk)) {
            ssize_t got = pread(fd_, chunk, sizeof chunk, at);
            if (got <= 0)
                break;
            text.append(chunk, static_cast<size_t>(got));
        }
        return text;
    }

  private:
    int saved_;
    int fd_;
};
