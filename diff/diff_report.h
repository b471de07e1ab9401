// What kolbex-diff prints: the reports of the dumps that saved files hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/syx.h"

struct DumpFile {
    std::string path;  // as given, for the headings
    std::vector<Message> messages;
};

struct DiffOptions {
    int dataOffset = 0;
    bool color = false;
    bool json = false;
};

// One file: its messages in order, each compared with the one before, as kolbex reports the
// same transmissions. Two or more: message k of each file against message k of the file
// before. Each report is followed by the explanations of its changed bytes.
void PrintDiff(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out);
