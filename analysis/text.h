// Names in the bytes: runs of printable ASCII, mostly letters and spaces, that change.
#pragma once

#include <vector>

#include "analysis/rule_values.h"

// Adds a claim for each name among the group's rows that no claim has taken.
void ClaimText(const EncodingRows& rows, Values& v, std::vector<SeriesClaim>& claims);
// Adds a claim for each name in the one dump of its length, at [from, to) outside the
// positions a claim has taken.
void ClaimTextOfOne(const Dump& d, size_t from, size_t to, int dataOffset,
                    std::vector<SeriesClaim>& claims);
