// The messages of dump files as decode and check take them: each with where it came from,
// and grouped by their type in the map.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/dump_file.h"
#include "map/map_model.h"

// One message read from a file, for decode and check.
struct MapDump {
    std::string source;  // the file, or DIR/NNNN.syx
    size_t message;      // from 1 in `source`
    const Message* bytes;
};

// Every message of `files`, in order, with where it came from.
std::vector<MapDump> DumpsOf(const std::vector<DumpFile>& files);

// "SOURCE #K", as the reports name a dump.
std::string DumpName(const MapDump& d);

// The dumps of each type, types in the order of their first dump.
struct DumpsByType {
    std::vector<std::pair<const MessageType*, std::vector<const MapDump*>>> types;
    std::vector<const MapDump*> unmatched;
};

DumpsByType GroupByType(const DeviceMap& map, const std::vector<MapDump>& dumps);

// The line for a dump that no type matches: its name and why.
std::string UnmatchedLine(const DeviceMap& map, const MapDump& d);
