#include "common/maker_layouts.h"

namespace {

// Roland's "Data Set 1" (DT1), as every Roland owner's manual's MIDI implementation
// describes it: F0 41 dev model 12 address data sum F7. The model ID is one byte, or that
// byte after 00h bytes; the sum is the 7-bit two's complement of the address and data.
size_t RolandDataSet(const std::vector<unsigned char>& d) {
    size_t p = 3;
    while (p < 6 && p < d.size() && d[p] == 0)
        ++p;
    if (d.size() < p + 5 || d[p + 1] != 0x12)
        return 0;
    return p + 2;
}

// Yamaha's bulk dump, as the DX7 and TX81Z manuals' MIDI data formats give it:
// F0 43 0n format bh bl data sum F7, where bh bl counts the data in 7-bit bytes and the sum
// is the 7-bit two's complement of the data alone.
size_t YamahaBulkDump(const std::vector<unsigned char>& d) {
    if (d.size() < 9 || (d[2] & 0xF0) != 0)
        return 0;
    size_t count = static_cast<size_t>(d[4]) << 7 | d[5];
    return count == d.size() - 8 ? 6 : 0;
}

// Kawai's one-program dump, as the K1's and K4's MIDI implementations give it:
// F0 40 0n 20 00 machine sub1 sub2 data sum F7, the sum being the data's plus A5h, in 7 bits.
size_t KawaiOneDump(const std::vector<unsigned char>& d) {
    if (d.size() < 11 || (d[2] & 0xF0) != 0 || d[3] != 0x20 || d[4] != 0x00 ||
        (d[5] != 0x03 && d[5] != 0x04))
        return 0;
    return 8;
}

// Waldorf's dumps, as the Microwave's and the Microwave II/XT's MIDI implementations give
// them: F0 3E model dev command, on the II/XT a bank and a number for a sound (10h) or a
// multi (11h), then the data and its 7-bit sum, F7.
size_t WaldorfDump(const std::vector<unsigned char>& d) {
    if (d.size() < 9)
        return 0;
    if (d[2] == 0x00)
        return 5;
    if (d[2] == 0x0E && (d[4] == 0x10 || d[4] == 0x11))
        return 7;
    return 0;
}

const MakerLayout MAKER_LAYOUTS[] = {
    {"Roland DT1", 0x41, RolandDataSet, "twos"},
    {"Yamaha bulk dump", 0x43, YamahaBulkDump, "twos"},
    {"Kawai one-program dump", 0x40, KawaiOneDump, "sum-a5"},
    {"Waldorf dump", 0x3E, WaldorfDump, "sum"},
};

}  // namespace

const MakerLayout* FindMakerLayout(const std::vector<unsigned char>& d, size_t& start) {
    if (d.size() < 2)
        return nullptr;
    for (const MakerLayout& layout : MAKER_LAYOUTS) {
        if (d[1] != layout.id)
            continue;
        start = layout.start(d);
        if (start != 0)
            return &layout;
    }
    return nullptr;
}
