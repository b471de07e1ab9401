// kolbex-diff's command line.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"
#include "diff/diff_report.h"

struct DiffArguments {
    DiffOptions options;  // its offset, --json and --series
    std::vector<std::string> paths;
    std::string html;  // the page's path, if one is asked for
    std::string mapPath;
    bool offsetGiven = false;
    bool force = false;
    std::string color;  // as --color gives it
};

// Reads kolbex-diff's arguments into `a`; Road::Go with at least one path to read.
Reading ReadDiffLine(int argc, const char* const* argv, DiffArguments& a);
