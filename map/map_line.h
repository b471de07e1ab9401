// kolbex-map's command line: its four commands and their options.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"

enum class MapCommand { Draft, Decode, Check, Export };

struct MapArguments {
    MapCommand command = MapCommand::Draft;
    long offset = 0;  // draft's data offset
    std::vector<std::string> paths;
    std::string output, update, mapPath;
    bool force = false, json = false, markdown = false, ksy = false, knobkraft = false;
    std::string testData;  // export --knobkraft's sample
    std::string color;     // as --color gives it
};

// Reads kolbex-map's arguments into `a`; Road::Go with one command and what it needs.
Reading ReadMapLine(int argc, const char* const* argv, MapArguments& a);
