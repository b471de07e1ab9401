// What a map says of messages: decoding, setting by name, the check, the decode table and
// the reports' labels.
#pragma once

#include "map/map_check.h"
#include "map/map_decode.h"
#include "map/map_dumps.h"
#include "map/map_encode.h"
#include "map/map_labels.h"
#include "map/map_set.h"
#include "map/map_table.h"
