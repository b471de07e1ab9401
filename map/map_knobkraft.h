// The map as an adaptation for the KnobKraft Orm librarian: one Python 3 module on the
// standard library, with the functions the librarian calls for what the map can tell.
#pragma once

#include <string>
#include <vector>

#include "common/syx.h"
#include "map/map_model.h"

// A sample for the librarian's tests: the file's name, as the module finds it beside itself,
// and its messages.
struct KnobkraftSample {
    std::string file;
    std::vector<Message> messages;
};

// The module. Without `sample` it has no make_test_data, nor the functions whose tests need
// expected values; each function left out is named in a comment that says why.
std::string KnobkraftExport(const DeviceMap& map, const KnobkraftSample* sample);
