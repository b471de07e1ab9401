#pragma once

#include <cstdio>

// Prints `length` bytes of `subject` as rows of sixteen, in hex and as characters, with
// every byte that differs from `other` at the same position in green (unless `color` is
// false). Both buffers hold at least `length` bytes.
void PrintDump(const unsigned char* subject, const unsigned char* other, int length,
               FILE* out = stdout, bool color = true);
