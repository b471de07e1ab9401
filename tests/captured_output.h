// A FILE* whose whole output the test reads back as one string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Escape codes by name, so expected text stays readable.
#define GREEN "\x1b[32m"
#define RESET "\x1b[0m"

class CapturedOutput {
  public:
    CapturedOutput() : stream_(open_memstream(&data_, &size_)) {}
    ~CapturedOutput() {
        if (stream_)
            std::fclose(stream_);
        std::free(data_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    FILE* file() const {
        return stream_;
    }
    std::string Text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};
