#include "compare/transmission_comparator.h"

#include <cstring>

#include "common/output.h"
#include "compare/print_dump.h"

TransmissionComparator::TransmissionComparator(int dataOffset, FILE* out)
    : referenceLength(0), latestLength(0), dataOffset(dataOffset), out(out) {}

void TransmissionComparator::Accept(const unsigned char* data, int length) {
    if (referenceLength == 0) {
        std::fprintf(out, "Copy %d bytes into first buffer...\n", length);
        std::memcpy(reference, data, static_cast<size_t>(length));
        referenceLength = length;
        return;
    }
    std::fprintf(out, "Copy %d bytes into second buffer...\n", length);
    std::memcpy(latest, data, static_cast<size_t>(length));
    latestLength = length;
    if (referenceLength != latestLength) {
        std::fputs("Buffer length is not equal. Resetting buffers.\n", out);
        referenceLength = 0;
        return;
    }
    Report();
    std::memcpy(reference, latest, static_cast<size_t>(latestLength));
}

void TransmissionComparator::Report() {
    std::fputs(LONG_RULE, out);
    PrintDump(reference, latest, referenceLength, out);
    std::fputs(LONG_RULE, out);
    PrintDump(latest, reference, latestLength, out);
    std::fputs(LONG_RULE, out);
    int count = 0;
    for (int i = 0; i < referenceLength; ++i) {
        if (reference[i] != latest[i]) {
            // Unsigned arithmetic: a position before the offset prints as its 32-bit two's
            // complement, and no offset, however large, overflows.
            unsigned position = static_cast<unsigned>(i) - static_cast<unsigned>(dataOffset);
            std::fprintf(out, "Offset %04x: %02xh (%03d) | %02xh (%03d)\n", position, reference[i],
                         reference[i], latest[i], latest[i]);
            ++count;
        }
    }
    if (count > 0) {
        std::fprintf(out, "%d bytes are different.\n", count);
    } else {
        std::fputs("Buffers are equal.\n", out);
    }
}
