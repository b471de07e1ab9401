#pragma once

// The program's three roads: usage, argument error, and watching (which never returns once
// the device is opened).
// Returns 0 on the roads that return, and 1 when KOLBEX_MAP names a map that does not read
// or KOLBEX_SAVE a directory that cannot be used.
int KolbexMain(int argc, char** argv);
