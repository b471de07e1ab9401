// What decode prints of dumps: a table of every field's value, or JSON.
#pragma once

#include <string>
#include <vector>

#include "map/map_dumps.h"

// The decode table, one column per dump, within 80 columns.
std::string DecodeText(const DeviceMap& map, const std::vector<MapDump>& dumps);
// The same as one JSON document.
std::string DecodeJson(const DeviceMap& map, const std::vector<MapDump>& dumps);
