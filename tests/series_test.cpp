#include "analysis/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/explain.h"
#include "analysis/records.h"
#include "common/position.h"
#include "diff/series_report.h"
#include "tests/packed_data.h"

#define GREEN "\x1b[32m"
#define RESET "\x1b[0m"

namespace {

const Dump HEADER = {0xF0, 0x7D, 0x10, 0x01, 0x20};
constexpr int OFFSET = 5;

// A dump of `size` data bytes behind HEADER, set by `fill`, with the 7-bit two's complement
// checksum of the data when asked.
Dump Make(size_t size, const std::function<void(Dump&)>& fill, bool checksum) {
    // 7Fh around the positions: neither printable nor a nibble.
    Dump data(size, 0x7F);
    fill(data);
    Dump d = HEADER;
    d.insert(d.end(), data.begin(), data.end());
    if (checksum) {
        unsigned sum = 0;
        for (unsigned char b : data)
            sum += b;
        d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
    }
    d.push_back(0xF7);
    return d;
}

DumpFile OneFile(std::vector<Dump> dumps) {
    return DumpFile{"series.syx", std::move(dumps), {}};
}

struct Said {
    std::string rule;
    std::string line;
    bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Said& s) {
    return out << s.rule << ": " << s.line;
}

std::vector<Said> Claims(const SeriesGroup& g) {
    std::vector<Said> said;
    for (const SeriesClaim& c : g.claims)
        said.push_back({c.rule, c.label + " " + c.phrase});
    return said;
}

std::vector<unsigned char> Byte(std::initializer_list<int> values) {
    return std::vector<unsigned char>(values.begin(), values.end());
}

struct SeriesCase {
    const char* name;
    size_t size;  // data bytes
    bool checksum;
    // Per data position, its value in each dump.
    std::map<size_t, std::vector<unsigned char>> values;
    std::vector<Said> expected;
    std::vector<long long> unexplained;  // positions, from the data offset
};

// Made-up series, each showing one rule, and the near misses that it must leave alone.
TEST(SeriesRules, EachRuleOnTheSeriesThatShowsIt) {
    const SeriesCase cases[] = {
        {"ConstantStepInABitField",
         32,
         true,
         {{3, Byte({0x10, 0x20, 0x30, 0x40, 0x50, 0x60})}},
         {{"order", "0003 rises with every dump, in steps of 10h"},
          {"bits", "0003 changes only in bits 4-6: 1, 2, 3, 4, 5, 6"},
          {"checksum",
           "0020 is the checksum: the 7-bit two's complement of the sum of 0000...001f, in 6 "
           "dumps (kolbex-send --checksum=twos:0000-001f)"}},
         {}},
        // Uneven steps are evidence only over more dumps.
        {"FallingUnevenly",
         32,
         false,
         {{4, Byte({0x7F, 0x70, 0x60, 0x50, 0x30, 0x20, 0x08, 0x01})}},
         {{"order", "0004 falls with every dump"}},
         {}},
        {"FallingUnevenlyInFive", 32, false, {{4, Byte({0x7F, 0x60, 0x50, 0x30, 0x01})}}, {}, {4}},
        // Three values in order are no evidence: one time in three by chance.
        {"ThreeInOrder", 32, false, {{4, Byte({0x01, 0x02, 0x03})}}, {}, {4}},
        // 100, 200, ... 500 over two bytes, high first: the low byte wraps at each carry.
        {"FourteenBitCrossingACarry",
         32,
         false,
         {{6, Byte({0, 1, 2, 3, 3})}, {7, Byte({100, 72, 44, 16, 116})}},
         {{"14bit", "0006...0007 is a 14-bit value, high byte first: 100, 200, 300, 400, 500"}},
         {}},
        // Three dumps are enough when the steps are equal and no other neighbours change.
        {"FourteenBitInThreeDumps",
         32,
         false,
         {{6, Byte({0, 1, 2})}, {7, Byte({100, 72, 44})}},
         {{"14bit", "0006...0007 is a 14-bit value, high byte first: 100, 200, 300"}},
         {}},
        {"FourteenBitInThreeUnevenDumps",
         32,
         false,
         {{6, Byte({0, 1, 2})}, {7, Byte({100, 80, 44})}},
         {},
         {6, 7}},
        {"FourteenBitLowFirst",
         32,
         false,
         {{6, Byte({0x70, 0x10, 0x30, 0x50})}, {7, Byte({0x01, 0x02, 0x02, 0x02})}},
         {{"14bit", "0006...0007 is a 14-bit value, low byte first: 240, 272, 304, 336"}},
         {}},
        // Two neighbours that both rise, neither wrapping: two bytes, no 14-bit value.
        {"NeighboursWithoutACarry",
         32,
         false,
         {{6, Byte({1, 2, 3, 4, 5})}, {7, Byte({10, 20, 30, 40, 50})}},
         {{"order", "0006 rises with every dump, in steps of 01h"},
          {"order", "0007 rises with every dump, in steps of 0Ah"}},
         {}},
        // Bits 1-2 of a byte whose bit 6 is set, in no order.
        {"BitFieldBesideFixedBits",
         32,
         false,
         {{8, Byte({0x40, 0x46, 0x42, 0x44, 0x46})}},
         {{"bits", "0008 changes only in bits 1-2: 0, 3, 1, 2, 3"}},
         {}},
        // A small plain value is no field: bits 0-1 with nothing beside them.
        {"LowBitsAlone", 32, false, {{8, Byte({0x00, 0x03, 0x01, 0x02, 0x03})}}, {}, {8}},
        {"Name",
         32,
         false,
         {{10, Byte({'W', 'B', 'S', 'B'})},
          {11, Byte({'a', 'a', 't', 'r'})},
          {12, Byte({'r', 's', 'r', 'a'})},
          {13, Byte({'m', 's', 'i', 's'})},
          {14, Byte({' ', ' ', 'n', 's'})},
          {15, Byte({'P', '1', 'g', ' '})},
          {16, Byte({'a', ' ', 's', ' '})},
          {17, Byte({'d', ' ', ' ', ' '})}},
         {{"text", "000a...0011 is text: \"Warm Pad\", \"Bass 1  \", \"Strings \", \"Brass   \""}},
         {}},
        // Any printable mark, and names that end at a 00h with the padding after it.
        {"NamesWithMarksAndPadding",
         32,
         false,
         {{10, Byte({'W', 'B', '#', 'B'})},
          {11, Byte({'a', 'a', '1', 'r'})},
          {12, Byte({'r', 's', ' ', 'a'})},
          {13, Byte({'m', 's', 'S', 's'})},
          {14, Byte({'!', 0, 't', 's'})},
          {15, Byte({'P', 0, 'r', 0})},
          {16, Byte({'a', 0, '*', 0})},
          {17, Byte({'d', 0, 's', 0})}},
         {{"text", "000a...0011 is text: \"Warm!Pad\", \"Bass\", \"#1 Str*s\", \"Brass\""}},
         {}},
        // One odd byte in one dump leaves the name whole.
        {"NameWithOneOddByte",
         32,
         false,
         {{10, Byte({'W', 'B', 'S', 'B', 'L'})},
          {11, Byte({'a', 'a', 't', 'r', 'e'})},
          {12, Byte({'r', 's', 'r', 'a', 'a'})},
          {13, Byte({'m', 's', 0x01, 's', 'd'})},
          {14, Byte({' ', ' ', 'n', 's', ' '})},
          {15, Byte({'P', '1', 'g', ' ', 'S'})},
          {16, Byte({'a', ' ', 's', ' ', 'y'})},
          {17, Byte({'d', ' ', ' ', ' ', 'n'})}},
         {{"text",
           "000a...0011 is text: \"Warm Pad\", \"Bass 1  \", \"Str\\x01ngs \", "
           "\"Brass   \", \"Lead Syn\""}},
         {}},
        // A name may cross a byte that is 00h in every dump: each character then a 00h...
        {"NameInTwoByteCharacters",
         32,
         false,
         {{10, Byte({'W', 'B', 'S', 'B'})},
          {11, Byte({0, 0, 0, 0})},
          {12, Byte({'a', 'a', 't', 'r'})},
          {13, Byte({0, 0, 0, 0})},
          {14, Byte({'r', 's', 'r', 'a'})},
          {15, Byte({0, 0, 0, 0})},
          {16, Byte({'m', 's', 'i', 's'})},
          {17, Byte({0, 0, 0, 0})},
          {18, Byte({' ', ' ', 'n', 's'})},
          {19, Byte({0, 0, 0, 0})},
          {20, Byte({'P', '1', 'g', ' '})},
          {21, Byte({0, 0, 0, 0})},
          {22, Byte({'a', ' ', 's', ' '})},
          {23, Byte({0, 0, 0, 0})},
          {24, Byte({'d', ' ', ' ', ' '})}},
         {{"text", "000a...0018 is text: \"Warm Pad\", \"Bass 1  \", \"Strings \", \"Brass   \""}},
         {}},
        // ... or a name in every second byte, the bytes between it 00h, behind parameters
        // that are none of it.
        {"NameInEverySecondByte",
         32,
         false,
         {{4, Byte({0x1F, 0x0E, 0x1F, 0x1F, 0x0E})},
          {5, Byte({0, 0, 0, 0, 0})},
          {6, Byte({'S', 'B', 'P', 'S', 'L'})},
          {7, Byte({0, 0, 0, 0, 0})},
          {8, Byte({'Y', 'O', 'A', 'T', 'E'})},
          {9, Byte({0, 0, 0, 0, 0})},
          {10, Byte({'N', 'X', '-', 'R', 'A'})},
          {11, Byte({0, 0, 0, 0, 0})},
          {12, Byte({'C', 'B', 'A', 'I', 'D'})},
          {13, Byte({0, 0, 0, 0, 0})},
          {14, Byte({'O', 'R', 'N', 'N', ' '})},
          {15, Byte({0, 0, 0, 0, 0})},
          {16, Byte({'M', 'A', 'O', 'G', 'S'})}},
         {{"text",
           "0006...0010 is text: \"SYNCOM\", \"BOXBRA\", \"PA-ANO\", \"STRING\", "
           "\"LEAD S\""}},
         {4}},
        // Two 00h bytes end the names: what follows is another field.
        {"TwoZerosEndTheName",
         32,
         false,
         {{10, Byte({'W', 'B', 'S', 'B'})},
          {11, Byte({'a', 'a', 't', 'r'})},
          {12, Byte({'r', 's', 'r', 'a'})},
          {13, Byte({'m', 's', 'i', 's'})},
          {14, Byte({' ', ' ', 'n', 's'})},
          {15, Byte({'P', '1', 'g', ' '})},
          {16, Byte({'a', ' ', 's', ' '})},
          {17, Byte({'d', ' ', ' ', ' '})},
          {18, Byte({0, 0, 0, 0})},
          {19, Byte({0, 0, 0, 0})},
          {20, Byte({'a', 'c', 'b', 'd'})},
          {21, Byte({'x', 'y', 'w', 'z'})}},
         {{"text", "000a...0011 is text: \"Warm Pad\", \"Bass 1  \", \"Strings \", \"Brass   \""}},
         {20, 21}},
        // A name crosses the top-bit byte of a packed group, the same in every dump; a byte of
        // its own, in no packed group, splits it.
        {"NameAcrossAPackedGroupsTopBitByte",
         40,
         false,
         {{0, Byte({0x00, 0x02, 0x00, 0x02})},
          {2, Byte({0x7F, 0x00, 0x10, 0x20})},
          {12, Byte({'W', 'B', 'S', 'B'})},
          {13, Byte({'a', 'a', 't', 'r'})},
          {14, Byte({'r', 's', 'r', 'a'})},
          {15, Byte({'m', 's', 'i', 's'})},
          {16, Byte({0x05, 0x05, 0x05, 0x05})},
          {17, Byte({' ', ' ', 'n', 's'})},
          {18, Byte({'P', '1', 'g', ' '})},
          {19, Byte({'a', ' ', 's', ' '})},
          {20, Byte({'d', ' ', ' ', ' '})}},
         {{"packed",
           "0000 and 0002 are packed eight into seven, the top bit of 0002 in bit 1 of 0000: "
           "7Fh, 80h, 10h, A0h unpacked"},
          {"text", "000c...0014 is text: \"Warm Pad\", \"Bass 1  \", \"Strings \", \"Brass   \""}},
         {}},
        {"NameSplitByAByteOfItsOwn",
         40,
         false,
         {{12, Byte({'W', 'B', 'S', 'B'})},
          {13, Byte({'a', 'a', 't', 'r'})},
          {14, Byte({'r', 's', 'r', 'a'})},
          {15, Byte({'m', 's', 'i', 's'})},
          {16, Byte({0x05, 0x05, 0x05, 0x05})},
          {17, Byte({' ', ' ', 'n', 's'})},
          {18, Byte({'P', '1', 'g', ' '})},
          {19, Byte({'a', ' ', 's', ' '})},
          {20, Byte({'d', ' ', ' ', ' '})}},
         {},
         {12, 13, 14, 15, 17, 18, 19, 20}},
        // Printable marks without letters are no name.
        {"MarksAreNoName",
         32,
         false,
         {{10, Byte({'#', '(', '<', '*'})},
          {11, Byte({'$', ')', '>', '+'})},
          {12, Byte({'%', '[', '=', ','})},
          {13, Byte({'&', ']', '?', '-'})},
          {14, Byte({'!', '{', '@', '.'})}},
         {},
         {10, 11, 12, 13, 14}},
        // One printable parameter among printable neighbours: no name.
        {"OneLetterAmongLetters",
         32,
         false,
         {{10, Byte({'a', 'a', 'a', 'a'})},
          {11, Byte({'b', 'b', 'b', 'b'})},
          {12, Byte({'c', 'd', 'e', 'f'})},
          {13, Byte({'g', 'g', 'g', 'g'})}},
         {{"order", "000c rises with every dump, in steps of 01h"}},
         {}},
        // A packed value swept across 80h: one move of its top bit, and the unpacked values
        // rise evenly.
        {"PackedSweepAcross80h",
         32,
         false,
         {{8, Byte({0x00, 0x00, 0x00, 0x02, 0x02})}, {10, Byte({0x10, 0x40, 0x70, 0x20, 0x50})}},
         {{"packed",
           "0008 and 000a are packed eight into seven, the top bit of 000a in bit 1 of 0008: "
           "10h, 40h, 70h, A0h, D0h unpacked"}},
         {}},
        // Bit 1 of the group's first byte is the top bit of the second byte after it.
        {"Packed",
         32,
         false,
         {{8, Byte({0x00, 0x02, 0x00, 0x02})}, {10, Byte({0x7F, 0x00, 0x10, 0x20})}},
         {{"packed",
           "0008 and 000a are packed eight into seven, the top bit of 000a in bit 1 of 0008: "
           "7Fh, 80h, 10h, A0h unpacked"}},
         {}},
    };
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t count = c.values.begin() != c.values.end() ? c.values.begin()->second.size() : 0;
        std::vector<Dump> dumps;
        for (size_t k = 0; k < count; ++k) {
            dumps.push_back(Make(
                c.size,
                [&](Dump& data) {
                    for (const auto& [position, values] : c.values) {
                        data[position] = values[k];
                    }
                },
                c.checksum));
        }
        Series series = BuildSeries({OneFile(dumps)}, OFFSET);
        ASSERT_EQ(series.groups.size(), 1u);
        EXPECT_EQ(Claims(series.groups[0]), c.expected);
        std::vector<long long> unexplained;
        for (size_t i : series.groups[0].unexplained)
            unexplained.push_back(static_cast<long long>(i) - OFFSET);
        EXPECT_EQ(unexplained, c.unexplained);
    }
}

// Nibble-split data fills the message: each pair's combined byte, both ways round.
TEST(SeriesRules, NibblesShowTheCombinedBytes) {
    std::vector<Dump> dumps;
    for (int v : {0x12, 0x34, 0x56}) {
        Dump d = {0xF0, 0x7D, 0x07};
        for (int b : {0x21, v, 0x43, 0x65, 0x1A, 0x2B, 0x3C, 0x4D})
            d.insert(d.end(),
                     {static_cast<unsigned char>(b & 0x0F), static_cast<unsigned char>(b >> 4)});
        d.push_back(0xF7);
        dumps.push_back(d);
    }
    Series series = BuildSeries({OneFile(dumps)}, 3);
    ASSERT_EQ(series.groups.size(), 1u);
    EXPECT_EQ(Claims(series.groups[0]),
              (std::vector<Said>{{"nibbles",
                                  "0002...0003 is a nibble-split byte: 12h, 34h, 56h low nibble "
                                  "first, 21h, 43h, 65h high nibble first"}}));
    EXPECT_EQ(series.groups[0].claims[0].values, (std::vector<long long>{0x12, 0x34, 0x56}));
}

// A bank of old-style nibble-split patches behind a header that ends in the program number,
// a name first, stored either way round: a claim holds both halves of its byte, also the half
// that is the same in every dump (the 4xh of the letters A-O, a level's low nibble 0).
TEST(SeriesRules, NibblesHoldBothHalvesOfTheirByte) {
    const char* names[] = {"BRASS1A", "HORN 2B", "ORGAN3C", "GLASS4D"};
    const int levels[] = {0x10, 0x30, 0x50, 0x70};
    for (bool highFirst : {true, false}) {
        SCOPED_TRACE(highFirst ? "high nibble first" : "low nibble first");
        std::vector<Dump> dumps;
        for (int p = 0; p < 4; ++p) {
            Dump d = {
                0xF0, 0x41, 0x37, 0x00, 0x24, 0x30, 0x01, 0x00, static_cast<unsigned char>(p)};
            std::vector<int> data(names[p], names[p] + 7);
            data.insert(data.end(), {levels[p], 0x05, 0x40, 0x7F});
            for (int b : data) {
                auto high = static_cast<unsigned char>(b >> 4);
                auto low = static_cast<unsigned char>(b & 0x0F);
                d.insert(d.end(), {highFirst ? high : low, highFirst ? low : high});
            }
            d.push_back(0xF7);
            dumps.push_back(d);
        }
        Series series = BuildSeries({OneFile(dumps)}, 9);
        ASSERT_EQ(series.groups.size(), 1u);
        std::vector<size_t> covered;
        for (const SeriesClaim& c : series.groups[0].claims) {
            if (c.rule != "nibbles")
                continue;
            ASSERT_EQ(c.indices.size(), 2u) << c.label;
            EXPECT_EQ(c.indices[1], c.indices[0] + 1) << c.label;
            EXPECT_EQ((c.indices[0] - 9) % 2, 0u) << c.label;
            covered.insert(covered.end(), c.indices.begin(), c.indices.end());
        }
        // The name (its first and last letters all 4xh) and the level (x0h).
        std::vector<size_t> expected;
        for (size_t i = 9; i < 9 + 2 * 8; ++i)
            expected.push_back(i);
        EXPECT_EQ(covered, expected);
        const SeriesClaim& level = series.groups[0].claims.back();
        EXPECT_EQ(level.label, "000e...000f");
        // The name reads as text in one order only: every pair is read in it.
        EXPECT_EQ(level.nibbleOrder, highFirst ? -1 : 1);
        EXPECT_EQ(level.values, (std::vector<long long>{0x10, 0x30, 0x50, 0x70}));
    }
}

// Nibble-split data is read in the order in which a run of its pairs reads as text, or in
// which a pair's byte moves with the sweep; where neither order does, both are shown.
TEST(SeriesRules, NibblesInTheOrderTheDumpsShow) {
    struct {
        const char* name;
        bool highFirst;
        std::vector<std::vector<int>> bytes;  // per dump, the bytes before they are split
        int order;
        const char* first;  // the first pair's claim
    } cases[] = {
        {"NameHighFirst",
         true,
         {{'H', 'E', 'A', 'V', 'E', 'N', 0x11},
          {'B', 'R', 'A', 'S', 'S', ' ', 0x22},
          {'O', 'R', 'G', 'A', 'N', '1', 0x33},
          {'S', 'T', 'R', 'I', 'N', 'G', 0x44}},
         -1,
         "0000...0001 is a nibble-split byte, high nibble first: 48h, 42h, 4Fh, 53h"},
        {"NameLowFirst",
         false,
         {{'H', 'E', 'A', 'V', 'E', 'N', 0x11},
          {'B', 'R', 'A', 'S', 'S', ' ', 0x22},
          {'O', 'R', 'G', 'A', 'N', '1', 0x33},
          {'S', 'T', 'R', 'I', 'N', 'G', 0x44}},
         1,
         "0000...0001 is a nibble-split byte, low nibble first: 48h, 42h, 4Fh, 53h"},
        // A level swept across a carry of its low nibble.
        {"SweepHighFirst",
         true,
         {{0x0E, 0x91, 0xA7, 0x35},
          {0x0F, 0x28, 0x1C, 0xE2},
          {0x10, 0xC3, 0x5B, 0x08},
          {0x11, 0x46, 0xD2, 0x9F},
          {0x12, 0x7A, 0x46, 0xC1}},
         -1,
         "0000...0001 is a nibble-split byte, high nibble first: 0Eh, 0Fh, 10h, 11h, 12h"},
        {"Neither",
         true,
         {{0x3A, 0x91, 0xA7, 0x35}, {0xC5, 0x82, 0x1C, 0xE2}, {0x17, 0x73, 0x5B, 0x08}},
         0,
         "0000...0001 is a nibble-split byte: A3h, 5Ch, 71h low nibble first, 3Ah, C5h, 17h "
         "high nibble first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dump> dumps;
        for (const std::vector<int>& bytes : c.bytes) {
            Dump d = {0xF0, 0x7D, 0x07};
            for (int b : bytes) {
                auto high = static_cast<unsigned char>(b >> 4);
                auto low = static_cast<unsigned char>(b & 0x0F);
                d.insert(d.end(), {c.highFirst ? high : low, c.highFirst ? low : high});
            }
            d.push_back(0xF7);
            dumps.push_back(d);
        }
        Series series = BuildSeries({OneFile(dumps)}, 3);
        ASSERT_EQ(series.groups.size(), 1u);
        const SeriesClaim& first = series.groups[0].claims.at(0);
        EXPECT_EQ(first.label + " " + first.phrase, c.first);
        for (const SeriesClaim& pair : series.groups[0].claims) {
            if (pair.rule == "nibbles") {
                EXPECT_EQ(pair.nibbleOrder, c.order) << pair.label;
            }
        }
    }
}

std::string Report(const std::vector<DumpFile>& files, bool color, int offset = OFFSET) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    PrintSeries(files, DiffOptions{offset, color, false, true}, out);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    return report;
}

// The value at data position 2 swept, and in one dump the byte at 9 edited.
std::vector<Dump> Sweep(std::initializer_list<int> values, size_t edited = SIZE_MAX) {
    std::vector<Dump> dumps;
    for (int v : values) {
        bool edit = dumps.size() == edited;
        dumps.push_back(Make(
            16,
            [v, edit](Dump& data) {
                data[2] = static_cast<unsigned char>(v);
                if (edit)
                    data[9] = 0x55;
            },
            true));
    }
    return dumps;
}

// The whole text: heading, claim lines over their rows, what no rule explains, the counts;
// values that moved since the dump before in colour.
TEST(SeriesReport, PrintsTheTableByteForByte) {
    std::vector<Dump> dumps = Sweep({0x00, 0x20, 0x40, 0x60}, 2);
    dumps.push_back(Make(
        4, [](Dump&) {}, false));
    std::vector<DumpFile> files = {DumpFile{"a.syx", {dumps[0], dumps[1]}, {}},
                                   DumpFile{"dir",
                                            {dumps[2], dumps[3], dumps[4]},
                                            {"dir/0001.syx", "dir/0001.syx", "dir/0002.syx"}}};
    std::string plain =
        "4 dumps of 23 bytes: a.syx #1-2, dir/0001.syx #1-2\n"
        "0002 rises with every dump, in steps of 20h\n"
        "  0002     00 20 40 60\n"
        "0010 is the checksum: the 7-bit two's complement of the sum of 0000...000f, in 4\n"
        "    dumps (kolbex-send --checksum=twos:0000-000f)\n"
        "  0010     0F 6F 79 2F\n"
        "Not explained:\n"
        "  0009     7F 7F 55 7F\n"
        "3 positions change; explained: order 1, checksum 1; unexplained: 1\n"
        "dir/0002.syx #1: the only dump of 10 bytes, compared with none\n";
    EXPECT_EQ(Report(files, false), plain);
    std::string green =
        "4 dumps of 23 bytes: a.syx #1-2, dir/0001.syx #1-2\n"
        "0002 rises with every dump, in steps of 20h\n"
        "  0002     00 " GREEN "20" RESET " " GREEN "40" RESET " " GREEN "60" RESET
        "\n"
        "0010 is the checksum: the 7-bit two's complement of the sum of 0000...000f, in 4\n"
        "    dumps (kolbex-send --checksum=twos:0000-000f)\n"
        "  0010     0F " GREEN "6F" RESET " " GREEN "79" RESET " " GREEN "2F" RESET
        "\n"
        "Not explained:\n"
        "  0009     7F 7F " GREEN "55" RESET " " GREEN "7F" RESET
        "\n"
        "3 positions change; explained: order 1, checksum 1; unexplained: 1\n"
        "dir/0002.syx #1: the only dump of 10 bytes, compared with none\n";
    EXPECT_EQ(Report(files, true), green);
}

// A byte that rises in steps of 10h changes only in bits 4-6: both on one line, over its row.
TEST(SeriesReport, TwoRulesOfOnePositionShareItsLine) {
    std::vector<Dump> dumps;
    for (int v : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})
        dumps.push_back(Make(
            16, [v](Dump& data) { data[3] = static_cast<unsigned char>(v); }, false));
    EXPECT_EQ(Report({OneFile(dumps)}, false),
              "6 dumps of 22 bytes: series.syx #1-6\n"
              "0003 rises with every dump, in steps of 10h; changes only in bits 4-6: 1, 2, 3,\n"
              "    4, 5, 6\n"
              "  0003     10 20 30 40 50 60\n"
              "1 positions change; explained: order 1, bits 1; unexplained: 0\n");
}

// Up to 16 dumps a row is one line of 80 columns at most; a longer series goes on below,
// as do long headings and claims. Positions inside the header print as eight digits.
TEST(SeriesReport, FoldsLongSeriesInto80Columns) {
    std::vector<Dump> dumps;
    for (int k = 0; k < 20; ++k)
        dumps.push_back(Make(
            16, [k](Dump& data) { data[0] = static_cast<unsigned char>(k * 5); }, false));
    dumps[19][2] = 0x11;  // the device number, in the header
    std::vector<DumpFile> files = {OneFile(dumps)};
    std::string report = Report(files, false);
    EXPECT_EQ(report,
              "20 dumps of 22 bytes: series.syx #1-20\n"
              "0000 rises with every dump, in steps of 05h\n"
              "  0000     00 05 0A 0F 14 19 1E 23 28 2D 32 37 3C 41 46 4B\n"
              "           50 55 5A 5F\n"
              "Not explained:\n"
              "  fffffffd 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10 10\n"
              "           10 10 10 11\n"
              "2 positions change; explained: order 1; unexplained: 1\n")
        << report;
}

// The document the HTML page draws: its shape, field by field.
// A name longer than a line, as a text block is, is cut where the line ends, not inside an
// escape: every line fits, and the name reads whole across them.
TEST(SeriesReport, CutsANameLongerThanALine) {
    std::string name;
    for (int i = 0; name.size() < 120; ++i)
        name += i % 2 ? "Strings " : "Pad ";
    name.resize(120);
    std::vector<Dump> dumps;
    for (int k = 0; k < 3; ++k)
        dumps.push_back(Make(
            200,
            [&](Dump& data) {
                for (size_t i = 0; i < name.size(); ++i)
                    data[4 + i] = static_cast<unsigned char>(name[i] + (i % 9 == 0 ? k : 0));
            },
            false));
    std::string report = Report({OneFile(dumps)}, false);
    size_t start = 0;
    for (size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << report.substr(start, end - start);
    std::string joined = report;
    for (size_t at; (at = joined.find("\n    ")) != std::string::npos;)
        joined.erase(at, 5);
    EXPECT_NE(joined.find("text:\"" + name + "\","), std::string::npos) << report;
}

TEST(SeriesReport, JsonHoldsTheTableAndTheClaims) {
    std::vector<Dump> dumps = Sweep({0x00, 0x20, 0x40, 0x60});
    dumps.push_back(Make(
        4, [](Dump&) {}, false));
    nlohmann::json doc = SeriesJson({OneFile(dumps)}, DiffOptions{OFFSET, false, true, true});
    nlohmann::json expected = nlohmann::json::parse(R"json({
      "files": ["series.syx"], "offset": 5,
      "groups": [{
        "length": 23,
        "rows": [{"position": 2, "values": [0, 32, 64, 96]},
                 {"position": 16, "values": [15, 111, 79, 47]}],
        "claims": [
          {"rule": "order", "positions": [2], "values": [0, 32, 64, 96],
           "text": "0002 rises with every dump, in steps of 20h"},
          {"rule": "checksum", "positions": [16],
           "text": "0010 is the checksum: the 7-bit two's complement of the sum of 0000...000f, in 4 dumps (kolbex-send --checksum=twos:0000-000f)"}],
        "unexplained": [],
        "summary": {"changing": 2, "unexplained": 0,
                    "explained": {"order": 1, "14bit": 0, "nibbles": 0, "bits": 0, "text": 0,
                                  "checksum": 1, "packed": 0}}}],
      "notes": ["series.syx #5: the only dump of 10 bytes, compared with none"]})json");
    ASSERT_EQ(doc["groups"][0]["dumps"].size(), 4u);
    EXPECT_EQ(doc["groups"][0]["dumps"][1],
              nlohmann::json::parse(R"json({"file": "series.syx", "message": 2,
                  "hex": "F07D1001207F7F207F7F7F7F7F7F7F7F7F7F7F7F7F6FF7"})json"));
    doc["groups"][0].erase("dumps");
    EXPECT_EQ(doc, expected) << doc.dump(2);
}

// Prints each rule's false claims over `groups` groups of `what`, and expects them rare.
// A claim's rule, and "likely" after it for a likely one: each tier has its own bound.
std::string Tier(const SeriesClaim& c) {
    return c.oneIn > 0 ? c.rule + " likely" : c.rule;
}

void ExpectRare(std::map<std::string, int>& claimed, int groups, const char* what) {
    for (const char* rule : {"order", "14bit", "nibbles", "bits", "text", "checksum", "packed",
                             "checksum likely", "text likely", "records"}) {
        double rate = static_cast<double>(claimed[rule]) / groups;
        std::printf("%-8s false claims: %d in %d %s (%.5f)\n", rule, claimed[rule], groups, what,
                    rate);
        EXPECT_LE(rate, std::string(rule).ends_with(" likely") ? 0.01 : 0.001) << rule;
    }
}

// Every rule's false claims over random groups: half unrelated dumps behind a common header,
// half one dump edited at a few random positions with random values, either the same few
// positions in every dump (a sweep of noise) or a few more in each dump (a bank edited
// step by step). Nothing in them is a parameter of any kind, so every claim is false.
TEST(SeriesFalseClaims, RareForEveryRule) {
    std::mt19937 random(20261222);
    const int groups = 10000;
    std::map<std::string, int> claimed;
    for (int n = 0; n < groups; ++n) {
        size_t count = std::uniform_int_distribution<size_t>(3, 32)(random);
        size_t size = std::uniform_int_distribution<size_t>(16, 2048)(random);
        int offset = static_cast<int>(random() % 8);
        // Four random bytes a draw: the generator is most of this test's time.
        uint32_t bits = 0;
        int left = 0;
        auto byte = [&] {
            if (left == 0) {
                bits = static_cast<uint32_t>(random());
                left = 4;
            }
            --left;
            unsigned char b = bits & 0x7F;
            bits >>= 8;
            return b;
        };
        Dump first(size);
        for (auto& x : first)
            x = byte();
        first.front() = 0xF0;
        first.back() = 0xF7;
        std::vector<Dump> dumps = {first};
        std::vector<size_t> edited;
        for (int e = 1 + static_cast<int>(random() % 4); e > 0; --e)
            edited.push_back(1 + random() % (size - 2));
        if (random() % 2)
            edited.push_back(size - 2);  // where a checksum would be
        bool sweep = random() % 2;
        for (size_t k = 1; k < count; ++k) {
            Dump d = n % 2 == 0 ? first : dumps.back();
            if (n % 2 == 0) {
                for (size_t i = 5; i + 1 < size; ++i)
                    d[i] = byte();
            } else if (sweep) {
                for (size_t i : edited)
                    d[i] = byte();
            } else {
                for (int e = 1 + static_cast<int>(random() % 3); e > 0; --e)
                    d[1 + random() % (size - 2)] = byte();
            }
            dumps.push_back(std::move(d));
        }
        Series series = BuildSeries({OneFile(std::move(dumps))}, offset);
        std::map<std::string, bool> seen;
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& c : g.claims)
                seen[Tier(c)] = true;
        }
        for (const auto& [rule, yes] : seen)
            claimed[rule] += yes;
    }
    ExpectRare(claimed, groups, "random groups");
}

// The same over random groups in the shapes that names may cross and nibbles may be read in:
// data in every second byte, the bytes between 00h in every dump, and data split into
// nibbles either way round. An order claimed for nibbles is as false as any claim.
TEST(SeriesFalseClaims, RareInTwoByteAndNibbleData) {
    std::mt19937 random(20261230);
    const int groups = 4000;
    std::map<std::string, int> claimed;
    for (int n = 0; n < groups; ++n) {
        size_t count = std::uniform_int_distribution<size_t>(3, 32)(random);
        size_t values = std::uniform_int_distribution<size_t>(8, 512)(random);
        bool nibbles = n % 2 == 0, highFirst = random() % 2, unrelated = random() % 2;
        // Per dump, its values: all new, or the last dump's with a few edited.
        std::vector<std::vector<unsigned>> data(count, std::vector<unsigned>(values));
        for (size_t k = 0; k < count; ++k) {
            if (k == 0 || unrelated) {
                for (unsigned& x : data[k])
                    x = static_cast<unsigned>(random() % (nibbles ? 256 : 128));
                continue;
            }
            data[k] = data[k - 1];
            for (int e = 1 + static_cast<int>(random() % 3); e > 0; --e)
                data[k][random() % values] =
                    static_cast<unsigned>(random() % (nibbles ? 256 : 128));
        }
        std::vector<Dump> dumps;
        for (const std::vector<unsigned>& d : data) {
            Dump m = HEADER;
            for (unsigned x : d) {
                if (!nibbles) {
                    m.insert(m.end(),
                             {static_cast<unsigned char>(x), static_cast<unsigned char>(0)});
                } else {
                    auto high = static_cast<unsigned char>(x >> 4);
                    auto low = static_cast<unsigned char>(x & 0x0F);
                    m.insert(m.end(), {highFirst ? high : low, highFirst ? low : high});
                }
            }
            m.push_back(0xF7);
            dumps.push_back(std::move(m));
        }
        Series series = BuildSeries({OneFile(std::move(dumps))}, OFFSET);
        std::map<std::string, bool> seen;
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& c : g.claims) {
                seen[c.rule] = true;
                if (c.rule == "nibbles" && c.nibbleOrder != 0)
                    seen["nibble order"] = true;
            }
        }
        for (const auto& [rule, yes] : seen)
            claimed[rule] += yes;
    }
    // Every split byte is a nibble pair: that claim is true here.
    claimed["nibbles"] = 0;
    ExpectRare(claimed, groups, "random two-byte and nibble groups");
    double rate = static_cast<double>(claimed["nibble order"]) / groups;
    std::printf("nibble order false claims: %d in %d groups (%.5f)\n", claimed["nibble order"],
                groups, rate);
    EXPECT_LE(rate, 0.001);
}

}  // namespace

namespace {

const char* const NAMES[] = {"Warm Pad", "Bass 1!", "Strings #2", "Brass (Soft)",
                             "Lead*",    "Organ",   "Choir Aah",  "Sweep Up"};

// A bank of 24 programs: 64 bytes of 8-bit values packed behind a header that holds the
// program number, with a 12-byte name at unpacked 20, padded with spaces.
std::vector<Dump> PackedBank() {
    std::vector<Dump> dumps;
    for (unsigned k = 0; k < 24; ++k) {
        std::vector<unsigned> data(64);
        for (unsigned j = 0; j < 64; ++j)
            data[j] = (k * 37 + j * 11 + (k * j) % 7 * 50) % 256;
        std::string name = NAMES[k % 8];
        name.resize(12, ' ');
        if (k >= 8)
            name[11] = static_cast<char>('0' + k / 8);
        for (size_t j = 0; j < 12; ++j)
            data[20 + j] = static_cast<unsigned char>(name[j]);
        Dump d = {0xF0, 0x01, 0x2C, 0x02, 0x00, static_cast<unsigned char>(k)};
        Dump packed = Packed(data);
        d.insert(d.end(), packed.begin(), packed.end());
        d.push_back(0xF7);
        dumps.push_back(d);
    }
    return dumps;
}

const SeriesClaim* Find(const SeriesGroup& g, const std::string& rule) {
    for (const SeriesClaim& c : g.claims) {
        if (c.rule == rule)
            return &c;
    }
    return nullptr;
}

}  // namespace

// A packed range is one claim over its top-bit bytes, and the name in it is read unpacked:
// its unpacked indices, and the message positions of its data bytes.
TEST(SeriesPacked, OneRangeAndTheNameInIt) {
    Series series = BuildSeries({OneFile(PackedBank())}, 0);
    ASSERT_EQ(series.groups.size(), 1u);
    const SeriesGroup& g = series.groups[0];
    const SeriesClaim* packed = Find(g, "packed");
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->label + " " + packed->phrase,
              "0006...004f is packed eight into seven: the first byte of each group of eight "
              "holds the top bits of the seven after it, bit 0 for the first of them; 64 bytes "
              "unpacked (kolbex-send --packed=0006-004f)");
    EXPECT_EQ(packed->indices, (std::vector<size_t>{6, 14, 22, 30, 38, 46, 54, 62, 70, 78}));
    const SeriesClaim* text = Find(g, "text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->label, "Unpacked 0014...001f (001d...002a)");
    EXPECT_EQ(text->strings[3], "Brass (Soft)");
    EXPECT_EQ(text->strings[9], "Bass 1!    1");
    // Unpacked 20...31 are bytes 6 of group 2, all of group 3 and 0-3 of group 4.
    std::vector<size_t> unpacked, at;
    for (size_t u = 20; u < 32; ++u) {
        unpacked.push_back(u);
        at.push_back(6 + 8 * (u / 7) + 1 + u % 7);
    }
    EXPECT_EQ(text->unpacked, unpacked);
    EXPECT_EQ(text->indices, at);
    // The pieces of the name between the top-bit bytes are no text of their own.
    for (const SeriesClaim& c : g.claims)
        EXPECT_TRUE(c.rule != "text" || !c.unpacked.empty()) << c.label;
}

// Dumps of another length of the bank's messages, too few to show their packing alone, are
// read with the layout the bank shows; dumps of that length that are not packed are not.
TEST(SeriesPacked, AFewDumpsOfAnotherLengthPackedAlike) {
    // Seven dumps of 77 bytes, each a run of 12 of its values rewritten: like a name that
    // moves the bytes after it, a change moves whole runs, which hides the packing (seed 6 is
    // one whose dumps do not show it alone).
    auto others = [](bool packed) {
        std::mt19937 random(6);
        std::vector<unsigned> data(77);
        for (unsigned& x : data)
            x = random() % 256;
        std::vector<Dump> dumps;
        for (unsigned k = 0; k < 7; ++k) {
            unsigned at = k > 0 ? random() % 60 : 0;
            for (unsigned i = 0; k > 0 && i < 12; ++i)
                data[(at + i) % 77] = random() % 256;
            Dump d = {0xF0, 0x01, 0x2C, 0x02, 0x00, static_cast<unsigned char>(30 + k)};
            Dump bytes = Packed(data);
            std::mt19937 noise(6 + k);
            for (unsigned char& b : bytes)
                b = packed ? b : static_cast<unsigned char>(noise() % 128);
            d.insert(d.end(), bytes.begin(), bytes.end());
            d.push_back(0xF7);
            dumps.push_back(d);
        }
        return dumps;
    };
    auto packing = [](const std::vector<Dump>& dumps, size_t length) {
        Series series = BuildSeries({OneFile(dumps)}, 0);
        for (const SeriesGroup& g : series.groups) {
            const SeriesClaim* c = g.length == length ? Find(g, "packed") : nullptr;
            if (c != nullptr)
                return c->label;
        }
        return std::string("none");
    };
    const size_t length = others(true)[0].size();
    EXPECT_EQ(packing(others(true), length), "none");
    std::vector<Dump> both = PackedBank();
    for (const Dump& d : others(true))
        both.push_back(d);
    EXPECT_EQ(packing(both, length), "0006...005d");
    // The pairwise report reads the pair by the same layout.
    auto pairPacking = [](const std::vector<Dump>& dumps, const Dump& a, const Dump& b) {
        std::vector<const Dump*> all;
        for (const Dump& d : dumps)
            all.push_back(&d);
        DumpCorpus corpus(all, 0);
        for (const Explanation& e : Explain(corpus, a, b)) {
            size_t at = e.text.find("(0");
            if (e.rule == "packed" && at != std::string::npos)
                return e.text.substr(at, 13);
        }
        return std::string("none");
    };
    std::vector<Dump> few = others(true);
    EXPECT_EQ(pairPacking(few, few[1], few[2]), "none");
    EXPECT_EQ(pairPacking(both, few[1], few[2]), "(0006...005d)");
    both = PackedBank();
    for (const Dump& d : others(false))
        both.push_back(d);
    EXPECT_EQ(packing(both, length), "none");
}

// Plain bytes before the packed ones, some changing: a group whose top-bit byte moves while
// the bytes it would serve stay is not packed, and the range starts after it. Sixteen dumps
// of 8-bit values packed, six of them random in each next dump, with the checksum of the
// data; the plain bytes are a flags byte whose bit 1 toggles, 40h 40h, a rising byte,
// 7Fh 20h 00h 00h.
TEST(SeriesPacked, StartsWhereThePackingDoes) {
    const Dump plain = {0x05, 0x40, 0x40, 0x00, 0x7F, 0x20, 0x00, 0x00};
    struct {
        const char* name;
        size_t groups;  // of plain bytes before the packed ones
        const char* range;
    } cases[] = {
        {"NoPlainBytes", 0, "0000...003f"},
        {"OneGroupOfPlainBytes", 1, "0008...0047"},
        {"TwoGroupsOfPlainBytes", 2, "0010...004f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(8);
        std::vector<unsigned> values(56);
        for (unsigned& x : values)
            x = random() % 256;
        std::vector<Dump> dumps;
        for (unsigned k = 0; k < 16; ++k) {
            for (int e = 0; e < 6; ++e)
                values[random() % values.size()] = random() % 256;
            Dump packed = Packed(values);
            dumps.push_back(Make(
                c.groups * 8 + packed.size(),
                [&](Dump& data) {
                    for (size_t g = 0; g < c.groups; ++g) {
                        std::copy(plain.begin(), plain.end(), data.begin() + g * 8);
                        data[g * 8] ^= (k % 2) << 1;
                        data[g * 8 + 3] = static_cast<unsigned char>(k * 5 + g);
                    }
                    std::copy(packed.begin(), packed.end(), data.begin() + c.groups * 8);
                },
                true));
        }
        Series series = BuildSeries({OneFile(dumps)}, OFFSET);
        ASSERT_EQ(series.groups.size(), 1u);
        const SeriesClaim* range = Find(series.groups[0], "packed");
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->label, c.range);
        // (Appended piece by piece: GCC 12 warns wrongly of a replace.)
        const std::string r = c.range;
        const size_t dots = r.find("...");
        std::string option = "--packed=";
        option.append(r, 0, dots);
        option += '-';
        option.append(r, dots + 3, std::string::npos);
        EXPECT_NE(range->phrase.find(option), std::string::npos) << range->phrase;
        // No claim reads the plain bytes as unpacked data.
        for (const SeriesClaim& claim : series.groups[0].claims) {
            EXPECT_TRUE(claim.unpacked.empty() || claim.indices.front() >= range->first)
                << claim.label;
        }
    }
}

namespace {

// Names from data position 10, each ending at a 00h, and after it the bytes of the next
// field: right behind the 00h, moving with the name's length, or at 21, behind a field of
// 11 just long enough for the longest, that holds what earlier names left after the 00h or
// is padded with 00h.
enum class After { Name, Leftovers, Padding };

std::vector<Dump> Named(std::initializer_list<const char*> names, After after) {
    const Dump next = {0x03, 0x11, 0x40, 0x12, 0x05, 0x66, 0x01, 0x09};
    std::vector<Dump> dumps;
    unsigned left = 0x13;
    for (const char* name : names) {
        dumps.push_back(Make(
            40,
            [&](Dump& data) {
                size_t p = 10;
                for (const char* c = name; *c != 0; ++c)
                    data[p++] = static_cast<unsigned char>(*c);
                data[p++] = 0x00;
                for (; after != After::Name && p < 21; ++p) {
                    left = (left * 37 + 11) % 128;
                    data[p] = after == After::Leftovers ? static_cast<unsigned char>(left) : 0;
                }
                // Padded, the next field's values differ from dump to dump.
                for (unsigned char b : next)
                    data[p++] = static_cast<unsigned char>(
                        after == After::Padding ? (b + dumps.size() * 5) % 128 : b);
            },
            false));
    }
    return dumps;
}

}  // namespace

// The only dump of its length: a name is claimed where the patch's own bytes would rarely
// make it, with its exact text; the same patch without it, a rising sweep of the values from
// '0' to 'z' (mostly letters), a row of one letter or a patch of printable values alone hold
// none.
TEST(SeriesText, TheNameOfTheOnlyDump) {
    std::mt19937 random(20261230);
    // Parameters as a patch holds them: mostly low levels and switches, some centred at 40h
    // or at the top.
    Dump patch(240);
    for (unsigned char& x : patch) {
        const unsigned char usual[] = {0x00, 0x00, 0x40, 0x7F};
        x = random() % 2 ? static_cast<unsigned char>(random() % 16) : usual[random() % 4];
    }
    auto with = [&](const std::string& text) {
        Dump d = patch;
        std::copy(text.begin(), text.end(), d.begin() + 20);
        return d;
    };
    std::string rising, printable(200, ' ');
    for (int c = '0'; c <= 'z'; ++c)
        rising += static_cast<char>(c);
    for (char& c : printable)
        c = static_cast<char>(0x20 + random() % 95);
    const struct {
        const char* name;
        Dump data;
        std::vector<std::string> names;
        bool likely;  // a lead, not a firm claim: few distinct characters
    } cases[] = {
        {"AName", with("Super JV Pad"), {"Super JV Pad"}, false},
        {"APaddedName", with("Init Sound      "), {"Init Sound      "}, false},
        {"AShortPaddedName", with("Poppy           "), {"Poppy           "}, true},
        {"NoName", patch, {}, false},
        {"RisingValues", with(rising), {}, false},
        {"ARowOf41h", with(std::string(16, 'A')), {}, false},
        {"PrintableValuesAlone", with(printable), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dump d = HEADER;
        d.insert(d.end(), c.data.begin(), c.data.end());
        d.push_back(0xF7);
        Series series = BuildSeries({OneFile({d})}, OFFSET);
        std::vector<std::string> names;
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& claim : g.claims) {
                if (claim.rule != "text")
                    continue;
                ASSERT_EQ(claim.strings.size(), 1u);
                names.push_back(claim.strings[0]);
                EXPECT_EQ(claim.oneIn > 0, c.likely) << claim.oneIn;
                EXPECT_EQ(claim.first, OFFSET + 20u);
                EXPECT_EQ(claim.label,
                          Position(claim.first, OFFSET) + "..." + Position(claim.last, OFFSET));
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// A name that ends at a 00h: where the next field follows it, what every dump holds is one
// claim and what the longer names go on with another; where the next field follows the
// name's field, one claim up to the longest name.
TEST(SeriesText, NamesEndingAtA00h) {
    const std::initializer_list<const char*> names = {"Warm Pad", "Bass",  "Lead Synth", "Kick",
                                                      "Strings",  "Brass", "Hats"};
    const Said whole = {"text",
                        "000a...0013 is text: \"Warm Pad\", \"Bass\", \"Lead Synth\", \"Kick\", "
                        "\"Strings\", \"Brass\", \"Hats\""};
    struct {
        const char* name;
        After after;
        std::vector<Said> expected;
    } cases[] = {
        {"FollowedByTheNextField",
         After::Name,
         {{"text",
           "000a...000d is text: \"Warm\", \"Bass\", \"Lead\", \"Kick\", \"Stri\", "
           "\"Bras\", \"Hats\""},
          {"text",
           "000e...0013 is where the longer names go on, each to its 00h; after a shorter one "
           "the next fields begin sooner: \" Pad\", \"\", \" Synth\", \"\", \"ngs\", \"s\", "
           "\"\""}}},
        {"InAFieldWithLeftovers", After::Leftovers, {whole}},
        {"InAPaddedField", After::Padding, {whole}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Series series = BuildSeries({OneFile(Named(names, c.after))}, OFFSET);
        ASSERT_EQ(series.groups.size(), 1u);
        std::vector<Said> text;
        for (const Said& said : Claims(series.groups[0])) {
            if (said.rule == "text")
                text.push_back(said);
        }
        EXPECT_EQ(text, c.expected);
    }
}

// A name is as long as its field: the characters every dump shares are of it, and so are a
// device's own characters for digits (bytes 00h-09h) in a few of its dumps.
TEST(SeriesText, ANameIsAsLongAsItsField) {
    struct {
        const char* name;
        std::vector<std::string> names;  // at data position 10, behind 7Fh
        const char* label;
        size_t first, last;  // of the claim's positions, in the data
    } cases[] = {
        {"ASharedPrefix",
         {"Hyp:HootTube", "Hyp:BassPno ", "Hyp:VelElPno", "Hyp:MoodTxtr", "Hyp:MostBass"},
         "000a...0015",
         10,
         21},
        {"DigitsOfTheDevicesOwn",
         {"POLYBRASS\x02", "MILD BRASS", "WET BRASS ", "STABBRASS\x03", "STRING \x03  ",
          "STRINGS \x04 ", "SYN BOW \x01 ", "HOLLOW PAD", "AH  VOICE ", "S/FLUTE   "},
         "000a...0013",
         10,
         19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dump> dumps;
        for (const std::string& name : c.names) {
            dumps.push_back(Make(
                32, [&](Dump& data) { std::copy(name.begin(), name.end(), data.begin() + 10); },
                false));
        }
        Series series = BuildSeries({OneFile(dumps)}, OFFSET);
        ASSERT_EQ(series.groups.size(), 1u);
        const SeriesClaim* text = Find(series.groups[0], "text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->label, c.label);
        std::vector<size_t> positions;
        for (size_t p = c.first; p <= c.last; ++p)
            positions.push_back(p + OFFSET);
        EXPECT_EQ(text->indices, positions);
        EXPECT_EQ(text->strings.size(), c.names.size());
        for (size_t k = 0; k < text->strings.size() && k < c.names.size(); ++k)
            EXPECT_EQ(text->strings[k], c.names[k]);
    }
}

namespace {

// One message holding 32 records of 128 bytes from position 6, each with its name at offset
// 118, the way a bank of voices is sent whole; the message's checksum after them.
Dump BankInOneMessage() {
    Dump d = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    for (unsigned k = 0; k < 32; ++k) {
        for (unsigned j = 0; j < 118; ++j)
            d.push_back(static_cast<unsigned char>(j % 9 == 4 ? (k * 13 + j) % 100 : j % 50 + 20));
        std::string name = NAMES[k % 8];
        name.resize(10, ' ');
        if (k >= 8)
            name[9] = static_cast<char>('0' + k / 8);
        d.insert(d.end(), name.begin(), name.end());
    }
    unsigned sum = 0;
    for (size_t i = 6; i < d.size(); ++i)
        sum += d[i];
    d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
    d.push_back(0xF7);
    return d;
}

// A 32-voice bank of the classic six-operator FM synthesizer, as its public bulk-dump
// description lays it out: F0 43 00 09 20 00, 32 voices of 128 bytes (six operators of 17
// bytes, the pitch envelope, algorithm, feedback, LFO and transpose, then a 10-byte name), the
// 7-bit two's complement of the data's sum, F7. Each parameter of a voice takes its usual
// value about half the time and any in its range otherwise, as in a bank of varied voices,
// and an operator's parameters are often those of the one before it.
Dump FmBank(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](unsigned usual, unsigned range) {
        return static_cast<unsigned char>(random() % 2 ? usual : random() % range);
    };
    const char* const names[] = {
        "E.PIANO 1", "BRASS   1", "STRINGS 2", "MARIMBA",   "BASS    1",  "CLAV    1", "TUB BELLS",
        "FLUTE   1", "HARPSICH",  "ORGAN   3", "SYN-LEAD",  "VIBE    1",  "GUITAR  1", "KOTO",
        "STEEL DRM", "TIMPANI",   "CHOIR   2", "HARMONICA", "PIPES   1",  "SITAR",     "BELLS",
        "ZITHER",    "OBOE",      "CELLO",     "SAX BC",    "SLAP BASS1", "PLUCK",     "WOODBLOCK",
        "GLOCKEN",   "SPACE",     "RHODES",    "POW BRASS"};
    Dump d = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    for (unsigned k = 0; k < 32; ++k) {
        for (unsigned op = 0; op < 6; ++op) {
            const size_t start = d.size();
            for (unsigned r = 0; r < 4; ++r)  // envelope rates
                d.push_back(pick(99, 100));
            d.insert(d.end(), {pick(99, 100), pick(99, 100), pick(90, 100), pick(0, 100)});
            d.insert(d.end(), {pick(39, 100), pick(0, 100), pick(0, 100)});  // scaling
            d.push_back(pick(0, 16));                                        // curves
            d.push_back(static_cast<unsigned char>(pick(0, 8) | pick(7, 15) << 3));
            d.push_back(static_cast<unsigned char>(pick(0, 4) | pick(0, 8) << 2));
            d.push_back(pick(99, 100));  // output level
            d.push_back(static_cast<unsigned char>(pick(1, 32) << 1));
            d.push_back(pick(0, 100));  // fine frequency
            // Operators of one voice are often set alike.
            for (size_t i = start; op > 0 && i < d.size(); ++i) {
                if (random() % 2)
                    d[i] = d[i - 17];
            }
        }
        for (unsigned e = 0; e < 8; ++e)  // pitch envelope
            d.push_back(e < 4 ? pick(99, 100) : pick(50, 100));
        d.insert(
            d.end(),
            {static_cast<unsigned char>(random() % 32), static_cast<unsigned char>(8 | pick(0, 8)),
             pick(35, 100), pick(0, 100), pick(0, 100), pick(0, 100),
             static_cast<unsigned char>(pick(0, 6) << 1 | pick(3, 8) << 4), pick(24, 49)});
        std::string name = names[k];
        name.resize(10, ' ');
        d.insert(d.end(), name.begin(), name.end());
    }
    unsigned sum = 0;
    for (size_t i = 6; i < d.size(); ++i)
        sum += d[i];
    d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
    d.push_back(0xF7);
    return d;
}

}  // namespace

// A length with one dump that is a bank is read as the series of its records: a field at one
// offset of every record, with the message positions of record 0 and the step.
TEST(SeriesRecords, ABankInOneMessage) {
    Series series = BuildSeries({OneFile({BankInOneMessage()})}, 0);
    ASSERT_EQ(series.groups.size(), 1u);
    // Not "compared with none": the only note is where its maker's layout starts the data.
    EXPECT_EQ(series.notes, std::vector<std::string>{"Every message is a Yamaha bulk dump, "
                                                     "header F0 43 00 09 20 00: the data may "
                                                     "start after it (--offset 6)"});
    const SeriesClaim* text = Find(series.groups[0], "text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->label, "Record k offset 0076...007f (007c...0085 + 80h k, k 0-31)");
    EXPECT_EQ(text->strings.size(), 32u);
    EXPECT_EQ(text->strings[1], "Bass 1!   ");
    EXPECT_EQ(text->record.size, 128u);
    EXPECT_EQ(text->record.count, 32u);
    EXPECT_EQ(text->indices.size(), 320u);
    EXPECT_EQ(text->indices.front(), 124u);
    EXPECT_EQ(text->indices.back(), 31u * 128 + 133);
}

// A bank of varied voices repeats at its records' length only about twice as often as at
// the lags beside it: enough against chance over 4,000 positions. Its names are read in every
// record.
TEST(SeriesRecords, AnFmBankOfVariedVoices) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Dump bank = FmBank(seed);
        ASSERT_EQ(bank.size(), 4104u);
        Series series = BuildSeries({OneFile({bank})}, 0);
        ASSERT_EQ(series.groups.size(), 1u);
        const SeriesClaim* text = Find(series.groups[0], "text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->label, "Record k offset 0076...007f (007c...0085 + 80h k, k 0-31)");
        ASSERT_EQ(text->strings.size(), 32u);
        EXPECT_EQ(text->strings[0], "E.PIANO 1 ");
        EXPECT_EQ(text->strings[31], "POW BRASS ");
    }
}

// A voice of eight operators after a common block, as a four-operator FM family's larger
// sibling sends it: a 9-byte header, a common block of 112 bytes (the name first), eight
// operators of 62 bytes alike but for a few parameters, the checksum, F7. The common block's
// end is no operator: the records start after it.
TEST(SeriesRecords, ACommonBlockBeforeTheRecords) {
    std::mt19937 random(619);
    auto value = [&](unsigned limit) { return static_cast<unsigned char>(random() % limit); };
    std::vector<Dump> dumps;
    for (unsigned v = 0; v < 6; ++v) {
        Dump d = {0xF0, 0x43, 0x00, 0x5E, 0x04, 0x60, 0x00, 0x00, 0x00};
        std::string name = NAMES[v];
        name.resize(10, ' ');
        d.insert(d.end(), name.begin(), name.end());
        for (unsigned j = 10; j < 112; ++j)
            d.push_back(value(128));
        Dump op(62);
        for (auto& x : op)
            x = value(100);
        for (unsigned k = 0; k < 8; ++k) {
            Dump o = op;
            for (unsigned e = 0; e < 12; ++e)
                o[value(62)] = value(100);
            o[5] = static_cast<unsigned char>(value(8) << 3);  // a field in bits 3-5
            d.insert(d.end(), o.begin(), o.end());
        }
        unsigned sum = 0;
        for (size_t i = 9; i < d.size(); ++i)
            sum += d[i];
        d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
        d.push_back(0xF7);
        ASSERT_EQ(d.size(), 619u);
        dumps.push_back(d);
    }
    Series series = BuildSeries({OneFile(dumps)}, 0);
    ASSERT_EQ(series.groups.size(), 1u);
    size_t records = 0;
    for (const SeriesClaim& c : series.groups[0].claims) {
        if (c.record.count == 0)
            continue;
        ++records;
        EXPECT_EQ(c.record.first, 9u + 112) << c.label;
        EXPECT_EQ(c.record.size, 62u) << c.label;
        EXPECT_EQ(c.record.count, 8u) << c.label;
    }
    EXPECT_GT(records, 0u);
}

// Presets whose layers repeat at a stride, alike in every dump, with the preset's name in
// the first layer: records that the dumps say nothing of leave the name to the group's rules.
TEST(SeriesRecords, ANameBeforeLayersThatNeverChange) {
    std::mt19937 random(730);
    Dump layer(40);
    for (auto& x : layer)
        x = static_cast<unsigned char>(random() % 128);
    // Each layer its own where the name sits, alike elsewhere; no character before it.
    std::fill(layer.begin(), layer.begin() + 4, 0x7F);
    Dump body;
    for (unsigned k = 0; k < 16; ++k) {
        for (unsigned j = 4; j < 14; ++j)
            layer[j] = static_cast<unsigned char>(random() % 128);
        body.insert(body.end(), layer.begin(), layer.end());
    }
    std::vector<Dump> dumps;
    for (unsigned v = 0; v < 8; ++v) {
        Dump d = {0xF0, 0x18, 0x0C, 0x01};
        Dump data = body;
        std::string name = NAMES[v];
        name.resize(10, ' ');
        std::copy(name.begin(), name.end(), data.begin() + 4);
        d.insert(d.end(), data.begin(), data.end());
        d.push_back(0xF7);
        dumps.push_back(d);
    }
    Series series = BuildSeries({OneFile(dumps)}, 0);
    ASSERT_EQ(series.groups.size(), 1u);
    const SeriesClaim* text = Find(series.groups[0], "text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->label, "0008...0011");
    EXPECT_EQ(text->strings[0], "Warm Pad  ");
}

// A bank of eight programs in one message, each byte sent as two nibbles high first, as a
// family of sample-based synthesizers sends all its programs: F0 0F 05 00 00 03, programs of
// 530 bytes in 1,060 nibbles, F7. Its records are read as nibble-split bytes.
TEST(SeriesRecords, ABankInNibbles) {
    std::mt19937 random(530);
    std::vector<unsigned> usual(530);
    for (unsigned& x : usual)
        x = random() % 256;
    Dump d = {0xF0, 0x0F, 0x05, 0x00, 0x00, 0x03};
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned j = 0; j < 530; ++j) {
            unsigned x = random() % 3 == 0 ? random() % 256 : usual[j];
            d.insert(d.end(),
                     {static_cast<unsigned char>(x >> 4), static_cast<unsigned char>(x & 15)});
        }
    }
    d.push_back(0xF7);
    Series series = BuildSeries({OneFile({d})}, 0);
    ASSERT_EQ(series.groups.size(), 1u);
    size_t covered = 0;
    for (const SeriesClaim& c : series.groups[0].claims) {
        if (c.rule != "nibbles")
            continue;
        EXPECT_EQ(c.record.size, 1060u);
        EXPECT_EQ(c.record.count, 8u);
        covered += c.indices.size();
    }
    // Nearly every byte changes between some two programs.
    EXPECT_GE(covered * 10, (d.size() - 7) * 9);
}

// Records that carry a checksum each, over two dumps of the bank: one checksum line per
// record, with its own kolbex-send range in the message. The checksum need not end the
// record: two bytes the same in every record (its length, or padding) may follow it.
TEST(SeriesRecords, EachRecordsChecksum) {
    struct {
        const char* name;
        size_t size;  // of a record
        size_t data;  // its data bytes, from its first
        bool fourteenBit;
        std::vector<unsigned char> after;  // after the checksum
        const char* first;
        const char* last;
        unsigned dumps = 2;  // of the bank
    } cases[] = {
        // A single dump is a series of its records as well.
        {"InOneDump",
         64,
         63,
         false,
         {},
         "0042 is the checksum of record 0: the 7-bit two's complement of the sum of "
         "0003...0041, in 1 dump (kolbex-send --checksum=twos:0003-0041@0042)",
         "0202 is the checksum of record 7: the 7-bit two's complement of the sum of "
         "01c3...0201, in 1 dump (kolbex-send --checksum=twos:01c3-0201@0202)",
         1},
        {"AtTheEnd",
         64,
         63,
         false,
         {},
         "0042 is the checksum of record 0: the 7-bit two's complement of the sum of "
         "0003...0041, in 2 dumps (kolbex-send --checksum=twos:0003-0041@0042)",
         "0202 is the checksum of record 7: the 7-bit two's complement of the sum of "
         "01c3...0201, in 2 dumps (kolbex-send --checksum=twos:01c3-0201@0202)"},
        {"FourteenBitsBeforeTheLength",
         32,
         28,
         true,
         {0x00, 0x1C},
         "001f...0020 is the checksum of record 0: a 14-bit sum, high 7 bits first, of "
         "0003...001e, in 2 dumps (kolbex-send --checksum=sum14-high:0003-001e@001f)",
         "01ff...0200 is the checksum of record 15: a 14-bit sum, high 7 bits first, of "
         "01e3...01fe, in 2 dumps (kolbex-send --checksum=sum14-high:01e3-01fe@01ff)"},
        // A range over the padding would hold as well, and say nothing.
        {"BeforeTwoBytesOfPadding",
         32,
         29,
         false,
         {0x00, 0x00},
         "0020 is the checksum of record 0: the 7-bit two's complement of the sum of "
         "0003...001f, in 2 dumps (kolbex-send --checksum=twos:0003-001f@0020)",
         "0200 is the checksum of record 15: the 7-bit two's complement of the sum of "
         "01e3...01ff, in 2 dumps (kolbex-send --checksum=twos:01e3-01ff@0200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t count = 512 / c.size;
        std::vector<Dump> dumps;
        for (unsigned v = 0; v < c.dumps; ++v) {
            Dump d = {0xF0, 0x7D, 0x01};
            for (unsigned k = 0; k < count; ++k) {
                size_t start = d.size();
                for (unsigned j = 0; j < c.data; ++j)
                    d.push_back(static_cast<unsigned char>(j % 5 == 2 ? (k * 29 + j * v + v) % 128
                                                                      : j % 40 + 30));
                unsigned sum = 0;
                for (size_t i = start; i < d.size(); ++i)
                    sum += d[i];
                if (c.fourteenBit)
                    d.insert(d.end(), {static_cast<unsigned char>(sum >> 7 & 0x7F),
                                       static_cast<unsigned char>(sum & 0x7F)});
                else
                    d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
                d.insert(d.end(), c.after.begin(), c.after.end());
            }
            d.push_back(0xF7);
            dumps.push_back(d);
        }
        Series series = BuildSeries({OneFile(dumps)}, 0);
        ASSERT_EQ(series.groups.size(), 1u);
        std::vector<std::string> checksums;
        for (const SeriesClaim& c : series.groups[0].claims) {
            // (The message's own rule may hold too: each record sums to zero with its
            // checksum.)
            if (c.rule == "checksum" && c.phrase.find("of record") != std::string::npos)
                checksums.push_back(c.label + " " + c.phrase);
        }
        ASSERT_EQ(checksums.size(), count);
        EXPECT_EQ(checksums.front(), c.first);
        EXPECT_EQ(checksums.back(), c.last);
    }
}

// The same over data that is packed or a bank, whose structure is real but whose values are
// noise: random 8-bit values packed eight into seven (unrelated dumps, or one dump edited at a
// few places), and banks in one message whose records share a template but hold random values
// at a few offsets. Apart from the packed range itself, every claim is false.
TEST(SeriesFalseClaims, RareOnPackedDataAndBanks) {
    std::mt19937 random(20261225);
    const int groups = 10000;
    std::map<std::string, int> claimed;
    auto value = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    for (int n = 0; n < groups; ++n) {
        std::vector<Dump> dumps;
        if (n % 2 == 0) {
            size_t count = 2 + value(23), size = 32 + value(480);
            std::vector<unsigned> data(size);
            for (unsigned& x : data)
                x = value(256);
            bool edits = value(2) == 0;
            for (size_t k = 0; k < count; ++k) {
                if (!edits) {
                    for (unsigned& x : data)
                        x = value(256);
                } else {
                    for (unsigned e = 1 + value(4); e > 0; --e)
                        data[value(static_cast<unsigned>(size))] = value(256);
                }
                Dump d = {0xF0, 0x01, 0x2C, 0x02, 0x00};
                Dump packed = Packed(data);
                d.insert(d.end(), packed.begin(), packed.end());
                d.push_back(0xF7);
                dumps.push_back(std::move(d));
            }
        } else {
            size_t size = 16 + value(112), count = 512 / size + 1 + value(24);
            size_t header = 1 + value(12), dumpsCount = 1 + value(3);
            Dump templ(size);
            for (auto& x : templ)
                x = static_cast<unsigned char>(value(128));
            std::vector<size_t> moving;
            for (unsigned e = 1 + value(size / 4); e > 0; --e)
                moving.push_back(value(static_cast<unsigned>(size)));
            for (size_t k = 0; k < dumpsCount; ++k) {
                Dump d(header, 0x10);
                d[0] = 0xF0;
                for (size_t r = 0; r < count; ++r) {
                    Dump record = templ;
                    for (size_t j : moving)
                        record[j] = static_cast<unsigned char>(value(128));
                    d.insert(d.end(), record.begin(), record.end());
                }
                d.push_back(0xF7);
                dumps.push_back(std::move(d));
            }
        }
        Series series = BuildSeries({OneFile(std::move(dumps))}, 0);
        std::map<std::string, bool> seen;
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& c : g.claims) {
                // Packed data is packed: claims of packing on it are true, and so are those
                // of a top-bit byte, from 5 on every eighth, that only one bit of it moves.
                bool top = c.rule == "bits" && c.unpacked.empty() && (c.indices[0] - 5) % 8 == 0;
                if (!(n % 2 == 0 && (c.rule == "packed" || top)))
                    seen[Tier(c)] = true;
            }
        }
        for (const auto& [rule, yes] : seen)
            claimed[rule] += yes;
    }
    ExpectRare(claimed, groups, "packed or bank groups");
}

// Single messages that hold no records: 7-bit noise, noise of a few common values (as
// parameters at their usual values), runs of one value of random lengths (padding and sweeps
// of one field), and in patches of up to 528 bytes, printable noise and parameters that lie
// together among 00h. A single dump shows
// nothing but records and names, and none holds either, so records found and every claim are false.
TEST(SeriesFalseClaims, RareOnSingleMessages) {
    std::mt19937 random(20261230);
    const int groups = 5000;
    std::map<std::string, int> claimed;
    auto value = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    for (int n = 0; n < groups; ++n) {
        const int shape = n % 5;
        Dump d(shape < 3 ? 512 + value(3584) : 16 + value(512));
        const unsigned common[] = {0, 0x7F, value(128), value(128)};
        for (size_t i = 0; i < d.size();) {
            size_t run = shape == 2 || shape == 4 ? 1 + value(24) : 1;
            unsigned char x = static_cast<unsigned char>(
                shape == 1 && value(2) == 0 ? common[value(4)] : value(128));
            if (shape == 3)
                x = static_cast<unsigned char>(0x20 + value(95));
            if (shape == 4 && value(3) > 0)
                x = 0;
            for (; run > 0 && i < d.size(); --run)
                d[i++] = shape == 4 && x != 0 ? static_cast<unsigned char>(value(128)) : x;
        }
        d.front() = 0xF0;
        d.back() = 0xF7;
        Series series = BuildSeries({OneFile({d})}, 0);
        // Records found count, whether or not a rule claims anything of them.
        std::map<std::string, bool> seen{{"records", FindRecords(d.data(), 1, d.size() - 1).found}};
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& c : g.claims)
                seen[Tier(c)] = true;
        }
        for (const auto& [rule, yes] : seen)
            claimed[rule] += yes;
    }
    ExpectRare(claimed, groups, "single messages");
}

// Random dumps beside a packed bank of the same messages: the bank's layout is tried in
// them, and every claim on them is false. Half are unrelated dumps, half one dump with a run
// of its bytes rewritten in each next one, as a longer name moves the bytes after it.
TEST(SeriesFalseClaims, RareBesideAPackedLength) {
    std::mt19937 random(20261226);
    const int groups = 10000;
    const std::vector<Dump> bank = PackedBank();
    std::map<std::string, int> claimed;
    auto value = [&](unsigned limit) { return static_cast<unsigned>(random() % limit); };
    for (int n = 0; n < groups; ++n) {
        size_t count = 2 + value(23), size = 32 + value(480);
        Dump data(size);
        for (unsigned char& x : data)
            x = static_cast<unsigned char>(value(128));
        std::vector<Dump> dumps = bank;
        for (size_t k = 0; k < count; ++k) {
            if (n % 2 == 0) {
                for (unsigned char& x : data)
                    x = static_cast<unsigned char>(value(128));
            } else if (k > 0) {
                for (size_t i = value(static_cast<unsigned>(size)), run = 1 + value(24);
                     run > 0 && i < size; ++i, --run)
                    data[i] = static_cast<unsigned char>(value(128));
            }
            Dump d = {0xF0, 0x01, 0x2C, 0x02, 0x00, static_cast<unsigned char>(value(128))};
            d.insert(d.end(), data.begin(), data.end());
            d.push_back(0xF7);
            dumps.push_back(std::move(d));
        }
        Series series = BuildSeries({OneFile(std::move(dumps))}, 0);
        std::map<std::string, bool> seen;
        for (const SeriesGroup& g : series.groups) {
            for (const SeriesClaim& c : g.claims)
                seen[Tier(c)] = seen[Tier(c)] || g.length != bank[0].size();
        }
        for (const auto& [rule, yes] : seen)
            claimed[rule] += yes;
    }
    ExpectRare(claimed, groups, "groups beside a packed length");
}

// The pairwise report reads the same packed range and names over the corpus of dumps of a
// length: a changed data byte with its unpacked value, a top-bit byte with the bytes it
// serves, a character of a name. A checksum after the data leaves the range as it is.
TEST(ExplainPairs, PackedRangeAndNames) {
    std::vector<Dump> plain = PackedBank(), summed = plain;
    for (Dump& d : summed) {
        unsigned sum = 0;
        for (size_t i = 6; i + 1 < d.size(); ++i)
            sum += d[i];
        d.insert(d.end() - 1, static_cast<unsigned char>((128 - sum % 128) % 128));
    }
    for (const std::vector<Dump>* bank : {&plain, &summed}) {
        std::vector<const Dump*> all;
        for (const Dump& d : *bank)
            all.push_back(&d);
        DumpCorpus corpus(all, 0);
        std::vector<std::string> lines;
        for (const Explanation& e : Explain(corpus, (*bank)[0], (*bank)[1])) {
            // (Unpacked 0...6 are 0, 11, ... 66, then 37, 98, 159, 220, 25, 86, 147.)
            if (e.index == 0x06 || e.index == 0x07 || e.index == 0x1d || e.index == 0x1e)
                lines.push_back(e.rule + ": " + e.text);
        }
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "packed: Offset 0006 is packed eight into seven (0006...004f): its bits "
                      "2, 3, 6 are the top bits of 0009, 000a, 000d",
                      "packed: Offset 0007 is packed eight into seven (0006...004f), its top "
                      "bit in bit 0 of 0006: 00h (000) -> 25h (037) unpacked",
                      "text: Offset 001d is a character of the text Unpacked 0014...001f "
                      "(001d...002a): 'W' -> 'B'"}));
    }
}

// Banks of programs in one message, packed eight into seven after a header: found as packed
// from their one dump, their names read from the unpacked records. Seven programs of 540
// bytes make a period of 4,320 packed bytes.
TEST(SeriesRecords, APackedBankInOneMessage) {
    struct {
        const char* name;
        unsigned count, size, nameLength;
        Dump header;
        const char* label;
        const char* fourth;  // the fourth program's name
    } cases[] = {
        {"FortyOf143",
         40,
         143,
         10,
         {0xF0, 0x42, 0x30, 0x19, 0x4C},
         "Unpacked record k offset 0000...0009 (unpacked 0000...0009 + 8fh k, k 0-39; "
         "0006...0010 in record 0)",
         "Brass (Sof"},
        {"ThirtyTwoOf540",
         32,
         540,
         16,
         {0xF0, 0x42, 0x30, 0x50, 0x4C, 0x00, 0x10, 0x00},
         "Unpacked record k offset 0000...000f (unpacked 0000...000f + 21ch k, k 0-31; "
         "0009...001a in record 0)",
         "Brass (Soft)    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The programs' parameters: one template, a third of it set anew in each.
        std::mt19937 random(c.size);
        std::vector<unsigned> usual(c.size);
        for (unsigned& x : usual)
            x = random() % 256;
        // After the name, a parameter that is no character (one that mostly is a letter may
        // read as the name's last).
        usual[c.nameLength] = 0x7F;
        std::vector<unsigned> data;
        for (unsigned k = 0; k < c.count; ++k) {
            std::string name = NAMES[k % 8];
            name.resize(c.nameLength, ' ');
            if (k >= 8)
                name.back() = static_cast<char>('0' + k / 8);
            for (char ch : name)
                data.push_back(static_cast<unsigned char>(ch));
            for (unsigned j = c.nameLength; j < c.size; ++j)
                data.push_back(random() % 3 == 0 ? random() % 256 : usual[j]);
        }
        Dump d = c.header;
        Dump packed = Packed(data);
        d.insert(d.end(), packed.begin(), packed.end());
        d.push_back(0xF7);
        Series series = BuildSeries({OneFile({d})}, 0);
        ASSERT_EQ(series.groups.size(), 1u);
        const SeriesClaim* range = Find(series.groups[0], "packed");
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->label, Position(c.header.size(), 0) + "..." + Position(d.size() - 2, 0));
        const SeriesClaim* text = Find(series.groups[0], "text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->label, c.label);
        EXPECT_EQ(text->strings[3], c.fourth);
        EXPECT_EQ(text->record.count, c.count);
        // The name's positions in each record, record 1's from its first byte.
        ASSERT_EQ(text->unpacked.size() % c.count, 0u);
        EXPECT_EQ(text->unpacked[text->unpacked.size() / c.count], c.size);
    }
}

// The report of a bank in one message: its heading, a line per claim on its records, its
// checksum where its maker's layout shows one (likely only, from one dump), no rows (a single
// dump changes nowhere), the count line.
TEST(SeriesRecords, TheReportOfABankInOneMessage) {
    std::string report = Report({OneFile({BankInOneMessage()})}, false, 0);
    EXPECT_EQ(
        report,
        "1 dump of 4104 bytes: series.syx #1\n"
        "Record k offset 0076...007f (007c...0085 + 80h k, k 0-31) is text: \"Warm Pad  \",\n"
        "    \"Bass 1!   \", \"Strings #2\", \"Brass (Sof\", \"Lead*     \", \"Organ     \",\n"
        "    \"Choir Aah \", \"Sweep Up  \", \"Warm Pad 1\", \"Bass 1!  1\", \"Strings #1\",\n"
        "    \"Brass (So1\", \"Lead*    1\", \"Organ    1\", \"Choir Aah1\", \"Sweep Up 1\",\n"
        "    \"Warm Pad 2\", \"Bass 1!  2\", \"Strings #2\", \"Brass (So2\", \"Lead*    2\",\n"
        "    \"Organ    2\", \"Choir Aah2\", \"Sweep Up 2\", \"Warm Pad 3\", \"Bass 1!  3\",\n"
        "    \"Strings #3\", \"Brass (So3\", \"Lead*    3\", \"Organ    3\", \"Choir Aah3\",\n"
        "    \"Sweep Up 3\"\n"
        "1006 may be the checksum: the 7-bit two's complement of the sum of 0006...1005,\n"
        "    in 1 dump, 1 in 100 by chance (kolbex-send --checksum=twos:0006-1005)\n"
        "0 positions change; explained: text 320, checksum 1; unexplained: 0\n"
        "Every message is a Yamaha bulk dump, header F0 43 00 09 20 00: the data may\n"
        "    start after it (--offset 6)\n")
        << report;
}

// Positions left unexplained or unmapped inside packed data are named by their unpacked
// index, as a map's `unpacked` field takes it, their message position beside it; so in JSON.
// The bank's data starts at 0007, after the top-bit byte 0006; unpacked 0007 is at 000f,
// after the next one.
TEST(SeriesPacked, LeftToNameByTheirUnpackedIndex) {
    DiffOptions options{0, false, false, true};
    // A map that holds nothing: every changing position is left to name.
    options.label = [](const Dump&, const Dump&, size_t, bool) {
        return std::string("not in the map");
    };
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    PrintSeries({OneFile(PackedBank())}, options, out);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    EXPECT_NE(report.find("\nNot explained in the packed data, unpacked index=message "
                          "position: 0000=0007,\n    0001=0008, "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(", 0006=000d, 0007=000f,"), std::string::npos) << report;
    // Outside the packed data, and at a top-bit byte, a position is its own.
    EXPECT_NE(report.find("\nNot in the map: 0005 0006 unpacked 0000=0007 unpacked 0001=0008 "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(" 0006=000d 000e unpacked 0007=000f "), std::string::npos) << report;

    nlohmann::json doc = SeriesJson({OneFile(PackedBank())}, options);
    const nlohmann::json& g = doc["groups"][0];
    for (const char* key : {"unexplained_unpacked", "unmapped_unpacked"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(g.contains(key)) << g.dump();
        const nlohmann::json& named = g[key];
        EXPECT_EQ(named[0], nlohmann::json({{"position", 7}, {"unpacked", 0}}));
        EXPECT_NE(std::find(named.begin(), named.end(),
                            nlohmann::json({{"position", 15}, {"unpacked", 7}})),
                  named.end());
        // No top-bit byte, nor the plain byte before the range, has an unpacked index.
        for (const nlohmann::json& n : named)
            EXPECT_TRUE(n["position"].get<int>() > 6 && n["position"].get<int>() % 8 != 6) << n;
    }
    EXPECT_EQ(g["unexplained_unpacked"].size(), g["unexplained"].size());
}

// Where every message is of one maker's documented layout and the offset given is another,
// the series says where its data may start, with the header before it.
TEST(SeriesLayout, SaysWhereTheDataMayStart) {
    auto dt1 = [](unsigned char value) {
        Dump d = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, value, 0x00, 0x11, 0x22, 0x00, 0xF7};
        return d;
    };
    const std::string note =
        "Every message is a Roland DT1, header F0 41 10 42 12: the data may start after it "
        "(--offset 5)";
    for (int offset : {0, 5}) {
        SCOPED_TRACE(offset);
        Series series = BuildSeries({OneFile({dt1(0x01), dt1(0x02)})}, offset);
        bool said = std::find(series.notes.begin(), series.notes.end(), note) != series.notes.end();
        EXPECT_EQ(said, offset != 5);
    }
    // Messages of no maker's layout get no such note.
    EXPECT_TRUE(BuildSeries({OneFile(PackedBank())}, 0).notes.empty());
}
