/*
 * Parses two numbers from the command line, stopping at the first failure.
 */
#include "app/arguments.h"

#include <cstdio>

Road ChooseRoad(int argc, char** argv, int& deviceId, int& dataOffset) {
    if (argc < 3) {
        return Road::Usage;
    }
    if (std::sscanf(argv[1], "%d", &deviceId) != 1) {
        return Road::BadDevice;
    }
    // By now deviceId is overwritten, even if this read fails.
    if (std::sscanf(argv[2], "%d", &dataOffset) != 1) {
        return Road::BadOffset;
    }
    return Road::Watch;
}
