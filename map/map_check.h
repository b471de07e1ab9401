// Whether dumps hold to the map.
#pragma once

#include <string>
#include <vector>

#include "map/map_dumps.h"

// Whether the dumps hold to the map: every fault on one line ("SOURCE #K: FIELD: ..."), then
// what changes and no field covers. Returns the count of faults.
size_t CheckDumps(const DeviceMap& map, const std::vector<MapDump>& dumps,
                  std::vector<std::string>& faults, std::vector<std::string>& unnamed);
