// A small device of the tests' own, answering a sweep: F0 7D 01, eight data bytes (data
// offset 3), a two's complement checksum over them, F7.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/dump_file.h"
#include "tests/device_dump.h"

// One answer for each value sent; `store` writes the value into the data.
inline std::vector<DumpFile> Answers(const std::vector<int>& values,
                                     const std::function<void(Message&, int)>& store) {
    std::vector<DumpFile> files;
    for (int v : values) {
        Message m = {0xF0, 0x7D, 0x01, 0x10, 0x22, 0x05, 0x40, 0x00, 0x00, 0x33, 0x41};
        store(m, v);
        m = DeviceDump(m, {}, 3, "twos");
        std::string name = "value " + std::to_string(v);
        files.push_back({name, {m}, {name}});
    }
    return files;
}
