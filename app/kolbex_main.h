#pragma once

// The program's three roads: usage, argument error, and watching (which never returns).
// Returns 0 on the roads that return.
int KolbexMain(int argc, char** argv);
