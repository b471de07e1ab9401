// kolbex-send --map's --set: its pairs, each a field set by name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "map/map_model.h"

// The pairs of one --set of kolbex-send --map, split at its commas; but text may hold commas:
// what follows one in a text field's value of `type` stays in it unless it is a pair of its
// own, a field's or a position's.
std::vector<std::string> MapSetPairs(const MessageType* type, const std::string& text);

// One pair of kolbex-send --map's --set, NAME=VALUE: the field of `type` (the message's type
// in `map`, null when none matches) set on `message` as the edits before it left it, each
// byte that changes added to `bytes` as (index, value). A pair whose name is a position in hex
// and no field sets `position` instead, for --set's own reading. Empty on success, otherwise
// the refusal, naming the field and the field most likely meant, or the nearest type; the
// message is then unchanged.
std::string SetByName(const DeviceMap& map, const MessageType* type, Message& message,
                      const std::string& pair, std::vector<std::pair<size_t, unsigned char>>& bytes,
                      bool& position);
