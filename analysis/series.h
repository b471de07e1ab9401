// The series of dumps: every message of the files in order, grouped by length, with the
// positions that change across a group and what rules explain them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analysis/value_encodings.h"
#include "common/dump_file.h"

// One message of the series.
struct SeriesDump {
    const DumpFile* file;
    std::string source;  // the saved file it came from: the file's path, or DIR/NNNN.syx
    size_t message;      // from 1, in `source`
    const Message* bytes;
};

// The dumps of one length.
struct SeriesGroup {
    size_t length;
    std::vector<SeriesDump> dumps;
    // The positions not the same in every dump, in order, and their values: row r's value in
    // dump k is values[r * dumps.size() + k].
    std::vector<size_t> rows;
    std::vector<unsigned char> values;
    std::vector<SeriesClaim> claims;  // in order of their first position
    std::vector<size_t> unexplained;  // rows no rule explains, as indices in the message
};

struct Series {
    std::vector<SeriesGroup> groups;  // lengths with two or more dumps, by first dump
    std::vector<std::string> notes;   // e.g. a length with a single dump
};

// Reads the series of `files` and finds what explains its changes; positions are counted
// from `dataOffset` in the texts.
Series BuildSeries(const std::vector<DumpFile>& files, int dataOffset);

// The data offset the messages' layout suggests: right after the manufacturer ID, model and
// command (and address or byte count) of a maker's documented layout, where every message
// is of one with the same start; else 0.
int SuggestedOffset(const std::vector<DumpFile>& files);

// What every rule claims of the dumps of each length with two or more, as BuildSeries would.
std::map<size_t, std::vector<SeriesClaim>> ClaimsByLength(const std::vector<const Dump*>& dumps,
                                                          int dataOffset);
