// Reading the companions' command lines: options with values, and counts.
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
