// Feeds three built-in transmissions through the comparator, so the report can be seen
// before a MIDI device is at hand.
#include <cstdio>

#include "compare/transmission_comparator.h"

int main() {
    static TransmissionComparator comparator(6);
    unsigned char dump[] = {0xF0, 0x7D, 0x01, 0x10, 0x00, 0x00, 'K',  'O',  'L', 'B',
                            'E',  'X',  0x40, 0x00, 0x7F, 0x12, 0x34, 0x05, 0xF7};
    comparator.Accept(dump, sizeof dump);
    dump[12] = 0x41;
    comparator.Accept(dump, sizeof dump);
    dump[3] = 0x11;
    dump[9] = 'b';
    comparator.Accept(dump, sizeof dump);
    return 0;
}
