// kolbex-send's command line.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"
#include "send/dump_edit.h"

struct SendArguments {
    std::string port;         // index in the list, or empty with --virtual or --output
    std::string virtualName;  // with --virtual
    bool wait = false;
    int gapMs = 150;
    size_t chunk = 0;  // 0: whole messages
    std::vector<ByteEdit> edits;
    std::vector<std::string> sets;  // as given: with --map, names are read by the map
    std::string mapPath;
    bool offsetGiven = false;
    ChecksumEdit checksum;
    PackedEdit packed;
    int dataOffset = 0;
    long message = 0;  // 0: none picked
    bool force = false;
    std::string output;
    std::vector<std::string> inputs;  // empty: list the ports after `usage`
    std::string usage;
};

// Reads kolbex-send's arguments into `a`. --set's positions are read here, its names once
// the map is read.
Reading ReadSendLine(int argc, const char* const* argv, SendArguments& a);
