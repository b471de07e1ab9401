// The messages one file or folder of saved dumps holds, as the companions read them.
#pragma once

#include <string>
#include <vector>

#include "common/syx.h"

struct DumpFile {
    std::string path;  // as given, for the headings
    std::vector<Message> messages;
    // Per message, the saved file it came from (a directory's NNNN.syx); may be left empty.
    std::vector<std::string> sources;
    // One line per message cut short and left out: the file, where, and why.
    std::vector<std::string> notes = {};
};
