#include "common/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool ParseCount(const std::string& text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= min && value <= max;
}

bool OptionValue(const std::string& arg, const char* name, int argc, char** argv, int& i,
                 std::string& value, std::string& problem) {
    std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) == 0) {
        value = arg.substr(prefix.size());
        return true;
    }
    if (arg != name)
        return false;
    if (i + 1 >= argc)
        problem = arg + " needs a value";
    else
        value = argv[++i];
    return true;
}

bool ColorOption(const std::string& arg, std::string& when, std::string& problem) {
    if (arg != "--color" && arg.rfind("--color=", 0) != 0)
        return false;
    when = arg == "--color" ? "auto" : arg.substr(8);
    if (when != "auto" && when != "always" && when != "never")
        problem = "--color '" + when + "': not auto, always or never";
    return true;
}

bool StdoutWritten() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int EndOutput(const char* program, int status) {
    if (status != 0 || StdoutWritten())
        return status;
    std::fprintf(stderr, "%s: cannot write the output\n", program);
    return 1;
}
