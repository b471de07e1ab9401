// The companions' command lines: options with values and counts, and the end of their output.
#pragma once

#include <string>

// Parses a decimal count in [min, max], as strtol reads it; false for anything else.
bool ParseCount(const std::string& text, long min, long max, long& value);

// Takes an option's value, "--name VALUE" or "--name=VALUE", moving `i` past it; false when
// `arg` is not `name`. A missing value sets `problem` ("--name needs a value").
bool OptionValue(const std::string& arg, const char* name, int argc, char** argv, int& i,
                 std::string& value, std::string& problem);

// Takes "--color" (auto) or "--color=WHEN" into `when`; false when `arg` is neither. A WHEN
// other than auto, always or never sets `problem`.
bool ColorOption(const std::string& arg, std::string& when, std::string& problem);

// Whether all that went to standard output was written: flushed, and no piece failed on the
// way (a piece larger than its buffer goes out past it, and fails into its error flag alone).
bool StdoutWritten();

// A companion's exit status: `status`, but where that is 0 and standard output could not be
// written, 1, after "PROGRAM: cannot write the output" on standard error.
int EndOutput(const char* program, int status);
