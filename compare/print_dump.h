#pragma once

#include <cstdio>

// Prints `length` bytes (1 to 65,536) of `subject` as rows of sixteen, in hex and as
// characters, with every byte that differs from `other` at the same position in green.
// Both buffers hold at least `length` bytes.
void PrintDump(const unsigned char* subject, const unsigned char* other, int length,
               FILE* out = stdout);
