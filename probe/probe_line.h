// kolbex-probe's command line.
#pragma once

#include <string>

#include "common/command_line.h"
#include "common/syx.h"

struct ProbeArguments {
    bool restore = false;
    std::string out, in;  // empty: list the ports after `usage`
    Message request;
    std::string change, checksum, valuesText, save, color;
    std::string map, name;  // --map, and --name for its field
    bool eachCc = false;
    int firstCc = 0, lastCc = 0, channel = 1;
    int settleMs = 20, timeoutMs = 1000, gapMs = 100, dataOffset = 0;
    std::string usage;
};

// Reads kolbex-probe's arguments into `a`: every one checked but the change and the values,
// which ParseTemplate and ParseValues read.
Reading ReadProbeLine(int argc, const char* const* argv, ProbeArguments& a);
