// KOLBEX_MAP: with a device map, each transmission is compared with the last one of its kind
// (a patch's common block with the last common block, each tone with the last of its
// address), and each report is followed by what the map says its changes mean.
#pragma once

#include <string>
#include <vector>

#include "compare/transmission_comparator.h"
#include "map/device_map.h"

struct LastOfKind {
    std::vector<unsigned char> bytes;
    unsigned long number;  // from 1, in the order handed over
};

// Created once on the watching road; the main thread's alone.
struct LiveNames {
    DeviceMap map;
    std::vector<LastOfKind> kinds;  // the last transmission of each kind so far
    unsigned long count = 0;        // transmissions handed over so far
};

// Reads the map at `path`; on failure `reason` says why ("PATH:LINE: why").
bool ReadLiveMap(LiveNames& names, const char* path, std::string& reason);

// Hands one transmission to the comparator against the last of its kind, not the one before
// it: a heading names both when they are not neighbours; after the report, a line for each
// thing the map says of its changes.
void AcceptNamed(LiveNames& names, TransmissionComparator& comparator, const unsigned char* data,
                 int length);
