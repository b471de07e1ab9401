// What kolbex-diff prints: the reports of the dumps that saved files hold.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/dump_file.h"

struct DiffOptions {
    int dataOffset = 0;
    bool color = false;
    bool json = false;
    bool series = false;  // one table of every dump by length, instead of pairs
    // With --map: what a changed position of two dumps is ("Cutoff", "not in the map"), with
    // `values` its decoded values where they are not the byte's ("Tempo: 120 | 130"); empty
    // for nothing to say.
    std::function<std::string(const std::vector<unsigned char>& before,
                              const std::vector<unsigned char>& after, size_t index, bool values)>
        label = nullptr;
    // With --map: how many of a message's first bytes tell its kind (its type's header), as
    // well as its length; without, the length alone does.
    std::function<size_t(const std::vector<unsigned char>&)> kindHeader = nullptr;
};

// One file: its messages in order, each compared with the last one before it of its kind, as
// kolbex with a map reports the same transmissions (a heading names both where they are not
// neighbours). Two or more: message k of each file against message k of the file
// before. Each report is followed by the explanations of its changed bytes. With
// options.json, DiffJson's document instead.
void PrintDiff(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out);

// The same comparisons as one document: {"files", "offset", "pairs", "notes"}, each pair with
// its files, message numbers, length, both dumps as uppercase hex, changes and explanations.
nlohmann::json DiffJson(const std::vector<DumpFile>& files, const DiffOptions& options);

// The bytes as uppercase hex digits, two a byte, nothing between: how the documents carry
// whole dumps.
std::string UppercaseHex(const std::vector<unsigned char>& bytes);
