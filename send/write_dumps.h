// Writing edited dumps to a .syx file, whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "common/syx.h"

// Writes `messages` to `path` under a temporary name in the same directory, flushed, then
// renamed to `path` (WriteUserFile). An existing `path` is replaced only with `overwrite`. Empty on
// success, otherwise the message for the user.
std::string WriteDumps(const std::string& path, const std::vector<Message>& messages,
                       bool overwrite);
