// Hexadecimal numbers written straight into an output buffer: a report prints one on every
// dump row and every difference line.
#pragma once

// Writes `value` as at least `minDigits` lowercase hex digits, as "%0*x" does (at most 8);
// returns the end of what it wrote.
inline char* PutHex(char* at, unsigned value, int minDigits) {
    int count = minDigits;
    while (count < 8 && (value >> (4 * count)) != 0) {
        ++count;
    }
    for (int i = count - 1; i >= 0; --i) {
        *at++ = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
    }
    return at;
}
