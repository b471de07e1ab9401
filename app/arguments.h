#pragma once

// Which road the command line takes.
enum class Road {
    Usage,      // fewer than two arguments
    BadDevice,  // the first does not read as a number
    BadOffset,  // the second does not
    Watch,      // both read: deviceId and dataOffset are set
};

// Reads the arguments as the C runtime's "%d" does: leading blanks skipped, an optional
// sign and digits, anything after them ignored. Arguments after the second are ignored.
Road ChooseRoad(int argc, char** argv, int& deviceId, int& dataOffset);
