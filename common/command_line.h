// The companions' command lines: read with CLI11 through this one layer, so that all four
// have the same --help layout, --version, --color=WHEN with NO_COLOR, and refuse alike, on
// one line of standard error with exit status 1.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <string>

// Parses a decimal count in [min, max], as strtol reads it; false for anything else.
bool ParseCount(const std::string& text, long min, long max, long& value);

// Where reading a command line ended.
enum class Road { Go, Help, Version, Refused };

struct Reading {
    Road road = Road::Go;
    std::string text;  // the help or version text, or the refusal
};

Reading Refusal(const std::string& message);

// Writes "PROGRAM: MESSAGE" as one line on standard error, a control character in it (from
// an argument) shown as '?'.
void Warn(const std::string& program, const std::string& message);

// Warns, and returns 1: the exit status of a refusal.
int Fail(const std::string& program, const std::string& message);

// Prints what `reading` says: help and version on standard output, a refusal as Fail does.
// Returns the exit status, 0 or 1.
int Finish(const std::string& program, const Reading& reading);

// Takes an option's value into its place: empty, or the refusal.
using Take = std::function<std::string(const std::string&)>;

class CommandLine {
  public:
    // `usage`: the usage lines, without "Usage: ", one a line; `about`: paragraphs, one a
    // line, wrapped to the terminal's 80 columns.
    CommandLine(const std::string& program, const std::string& usage, const std::string& about);

    CLI::App& Root() {
        return app_;
    }
    // A command of the program's, with its own usage and about; `summary` is its line in the
    // program's --help.
    CLI::App* Command(const std::string& name, const std::string& summary, const std::string& usage,
                      const std::string& about);

    // "--name": no value.
    CLI::Option* Flag(CLI::App& app, const std::string& name, bool& value, const std::string& help);
    // "--name VALUE" or "--name=VALUE"; the last one given counts. `label` names the value
    // in --help.
    CLI::Option* Value(CLI::App& app, const std::string& name, const std::string& label,
                       const std::string& help, Take take);
    // The same, given any number of times: each value taken in order.
    CLI::Option* Values(CLI::App& app, const std::string& name, const std::string& label,
                        const std::string& help, Take take);
    // "--color" (auto) or "--color=WHEN": auto, always or never; `help` says what it colours.
    void Color(CLI::App& app, const std::string& help);

    // Reads the arguments. Help and version win over any refusal but a value missing.
    Reading Read(int argc, const char* const* argv);

    // What --color asked for: auto, always or never, for UseColor (platform/console.h).
    const std::string& ColorWhen() const {
        return color_;
    }

    // The --help text of `app`, this program's or one of its commands'.
    std::string Help(const CLI::App& app) const;

  private:
    struct Texts {
        std::string usage, about;
    };
    std::string program_;
    CLI::App app_;
    std::map<const CLI::App*, Texts> texts_;
    std::string color_ = "auto";
    std::string problem_;  // the first value refused
};

// Whether all that went to standard output was written: flushed, and no piece failed on the
// way (a piece larger than its buffer goes out past it, and fails into its error flag alone).
bool StdoutWritten();

// A companion's exit status: `status`, but where that is 0 and standard output could not be
// written, 1, after "PROGRAM: cannot write the output" on standard error.
int EndOutput(const char* program, int status);
