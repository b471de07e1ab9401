#include "compare/transmission_comparator.h"

#include <cstring>

#include "common/output.h"
#include "compare/hex_text.h"
#include "compare/print_dump.h"

TransmissionComparator::TransmissionComparator(int dataOffset, FILE* out, bool color)
    : referenceLength(0), latestLength(0), dataOffset(dataOffset), out(out), color(color) {}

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
    PrintComparisonReport(reference, latest, referenceLength, dataOffset, out, color, labels);
    std::memcpy(reference, latest, static_cast<size_t>(latestLength));
}

namespace {

// For every byte value, the old value's text "xxh (ddd) | " and the new one's "xxh (ddd)\n":
// a full report prints 65,536 lines of them. Padded, so that each is copied in fixed moves.
struct ValueTexts {
    char old[256][16];
    char now[256][16];
};

const ValueTexts& Values() {
    static const ValueTexts* table = [] {
        auto* t = new ValueTexts{};
        for (int b = 0; b < 256; ++b) {
            unsigned char v = static_cast<unsigned char>(b);
            std::snprintf(t->old[b], sizeof t->old[b], "%02xh (%03d) | ", v, v);
            std::snprintf(t->now[b], sizeof t->now[b], "%02xh (%03d)\n", v, v);
        }
        return t;
    }();
    return *table;
}

}  // namespace

int PrintComparisonReport(const unsigned char* reference, const unsigned char* latest, int length,
                          int dataOffset, FILE* out, bool color, const char* const* labels) {
    std::fputs(LONG_RULE, out);
    PrintDump(reference, latest, length, out, color);
    std::fputs(LONG_RULE, out);
    PrintDump(latest, reference, length, out, color);
    std::fputs(LONG_RULE, out);
    // The lines of "Offset %04x: %02xh (%03d) | %02xh (%03d)\n", built from tables and
    // written a bufferful at a time.
    const ValueTexts& values = Values();
    static char lines[1 << 16];
    const size_t longest = sizeof "Offset ffffffff: " + 2 * sizeof values.old[0];
    char* at = lines;
    int count = 0;
    for (int i = 0; i < length; ++i) {
        if (reference[i] == latest[i]) {
            continue;
        }
        const char* label = labels != nullptr ? labels[i] : nullptr;
        const size_t labelSize = label != nullptr ? std::strlen(label) : 0;
        if (labelSize + 3 > sizeof lines - longest) {
            // A label longer than the buffer goes out on its own.
            std::fwrite(lines, 1, static_cast<size_t>(at - lines), out);
            at = lines;
            unsigned position = static_cast<unsigned>(i) - static_cast<unsigned>(dataOffset);
            std::fprintf(out, "Offset %04x (%s): %02xh (%03d) | %02xh (%03d)\n", position, label,
                         reference[i], reference[i], latest[i], latest[i]);
            ++count;
            continue;
        }
        if (at + longest + labelSize + 3 > lines + sizeof lines) {
            std::fwrite(lines, 1, static_cast<size_t>(at - lines), out);
            at = lines;
        }
        // Unsigned arithmetic: a position before the offset prints as its 32-bit two's
        // complement, and no offset, however large, overflows.
        unsigned position = static_cast<unsigned>(i) - static_cast<unsigned>(dataOffset);
        at = static_cast<char*>(std::memcpy(at, "Offset ", 7)) + 7;
        at = PutHex(at, position, 4);
        if (label != nullptr) {
            at = static_cast<char*>(std::memcpy(at, " (", 2)) + 2;
            at = static_cast<char*>(std::memcpy(at, label, labelSize)) + labelSize;
            *at++ = ')';
        }
        at = static_cast<char*>(std::memcpy(at, ": ", 2)) + 2;
        at = static_cast<char*>(std::memcpy(at, values.old[reference[i]], 16)) + 12;
        at = static_cast<char*>(std::memcpy(at, values.now[latest[i]], 16)) + 10;
        ++count;
    }
    std::fwrite(lines, 1, static_cast<size_t>(at - lines), out);
    if (count > 0) {
        std::fprintf(out, "%d bytes are different.\n", count);
    } else {
        std::fputs("Buffers are equal.\n", out);
    }
    return count;
}
