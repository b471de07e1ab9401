// The map of a device: its model, read from and written as TOML, and validated. kolbex-map,
// kolbex-diff --map and kolbex-send --map all read it through this header.
#pragma once

#include "map/map_model.h"
#include "map/map_toml.h"
#include "map/map_validate.h"
