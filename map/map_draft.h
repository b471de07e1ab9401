// A map drafted from what the series' rules claim: one type per length, a placeholder name
// and the evidence for every claimed field, the checksum, packing and records.
#pragma once

#include <string>
#include <vector>

#include "analysis/series.h"
#include "map/device_map.h"

// The draft of the series of `files`, positions counted from `dataOffset`.
DeviceMap DraftMap(const std::vector<DumpFile>& files, int dataOffset);
// The same of a series already built.
DeviceMap DraftFromSeries(const Series& series, int dataOffset);

// `text`, the map `map` was read from, with what a draft of `files` adds to it: fields over
// bits no field holds, a checksum, packing or records a type lacks, and new types. Every
// other line stays as it was. `added` gets how many of these were added.
std::string UpdateMapText(const std::string& text, const DeviceMap& map,
                          const std::vector<DumpFile>& files, size_t& added);

// What an update added to a map, and the fields it left alone.
struct MapUpdate {
    size_t added = 0;               // fields, checksums, packing, records and types
    size_t fields = 0;              // the fields among them, those of new types too
    size_t types = 0;               // the new types among them
    std::vector<std::string> kept;  // with keepNames: "CC 74 at 000a: cutoff is there"
};

// The same with `draft` made already. With `keepNames`, a field of a name the map has, or
// on bits a field holds, is left alone and said in `kept`; without, it takes the next free
// name, and one on held bits is left out unsaid.
std::string UpdateMapText(const std::string& text, const DeviceMap& map, const DeviceMap& draft,
                          bool keepNames, MapUpdate& update);
