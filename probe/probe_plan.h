// What kolbex-probe sends and how it reads the answers: the request, the list of values, and the
// line that says what the change moved. No MIDI and no files here, for the unit tests.
#pragma once

#include <string>
#include <vector>

#include "analysis/series.h"
#include "common/change_template.h"
#include "common/syx.h"
#include "map/map_model.h"

// "0,32,64,96,127", or a range "0-127" with an optional step "0-127/16", each at most `max`.
std::string ParseValues(const std::string& text, int max, std::vector<int>& values);

// What one answered value's message moved: the claims of the series over the answers,
// against the values that were swept.
struct Moved {
    std::string positions;  // "000a", "0010...0011"; several joined with ", "
    std::string encoding;   // "order, step 1", "14bit high byte first", "bits 4-6"
    std::string phrase;     // "rises with the value, step 1"
    // The same for the map: the field it makes, unnamed, where a map can say its encoding
    // (not for text or what no rule explains); its range from the values seen.
    bool mapped = false;
    MapField field = {};
    // Of a fit to the values sent: the reading is start + step * value.
    bool fitted = false;
    long long step = 0, start = 0;
    std::vector<size_t> indices = {};  // the message positions it reads
    size_t message = 0;                // of the answer's messages
};

// What the claims of `series`, built from `files`, say moved, per position (checksums left
// out), with `values` the swept value of each file.
std::vector<Moved> WhatMoved(const Series& series, const std::vector<DumpFile>& files,
                             const std::vector<int>& values, int dataOffset);
// The one line: "B0 4A VV moves 000a: rises with the value, step 1", or "... moves nothing".
std::string AnswerLine(const std::string& change, const std::vector<Moved>& moved);

// The controllers --each-cc FIRST-LAST sweeps: 120 to 127, the channel mode messages (All
// Notes Off, Local Off, Mono, Poly), only when named alone (FIRST = LAST).
std::vector<int> EachCcControllers(int first, int last);
// Its last line: "12 controllers moved something, 3 nothing", those with too few answers
// to tell the rest of `swept`.
std::string EachCcSummary(size_t movedSome, size_t movedNone, size_t swept);
// --save's index.tsv line for a saved file: its name, the change template, the value.
std::string IndexLine(const std::string& file, const std::string& change, int value);
