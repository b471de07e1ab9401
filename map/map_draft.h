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
