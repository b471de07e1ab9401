#include "analysis/explain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The checksum of `bytes` by one of the rules, as a device computes it.
enum class Sum { TwosComplement, Plain, OnesComplement, PlusA5, Xor, High14, Low14 };

Dump WithChecksum(Dump body, size_t start, Sum rule) {
    unsigned sum = 0, x = 0;
    for (size_t i = start; i < body.size(); ++i) {
        sum += body[i];
        x ^= body[i];
    }
    switch (rule) {
        case Sum::TwosComplement:
            body.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
            break;
        case Sum::Plain:
            body.push_back(static_cast<unsigned char>(sum & 0x7F));
            break;
        case Sum::OnesComplement:
            body.push_back(static_cast<unsigned char>(~sum & 0x7F));
            break;
        case Sum::PlusA5:
            body.push_back(static_cast<unsigned char>((sum + 0xA5) & 0x7F));
            break;
        case Sum::Xor:
            body.push_back(static_cast<unsigned char>(x & 0x7F));
            break;
        case Sum::High14:
            body.push_back(static_cast<unsigned char>((sum >> 7) & 0x7F));
            body.push_back(static_cast<unsigned char>(sum & 0x7F));
            break;
        case Sum::Low14:
            body.push_back(static_cast<unsigned char>(sum & 0x7F));
            body.push_back(static_cast<unsigned char>((sum >> 7) & 0x7F));
            break;
    }
    body.push_back(0xF7);
    return body;
}

Dump Concat(Dump a, const Dump& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Dump Counting(size_t size, unsigned seed) {
    Dump d(size);
    for (size_t i = 0; i < size; ++i)
        d[i] = static_cast<unsigned char>((seed * 7 + i * 3) & 0x7F);
    return d;
}

// Sets unpacked value u of data packed eight into seven from position 5: its low bits in its
// group's data byte, its top bit in the group's first byte.
void SetUnpacked(Dump& d, size_t u, unsigned value) {
    size_t top = 5 + u / 7 * 8, bit = u % 7;
    d[top] = static_cast<unsigned char>((d[top] & ~(1u << bit)) | (value >> 7 & 1) << bit);
    d[top + 1 + bit] = static_cast<unsigned char>(value & 0x7F);
}

std::vector<std::string> Texts(const std::vector<Explanation>& explained) {
    std::vector<std::string> texts;
    for (const Explanation& e : explained)
        texts.push_back(e.text);
    return texts;
}

std::vector<Explanation> ExplainPair(const Dump& a, const Dump& b, int offset,
                                     std::vector<const Dump*> more = {}) {
    more.push_back(&a);
    more.push_back(&b);
    DumpCorpus corpus(more, offset);
    return Explain(corpus, a, b);
}

struct ChecksumCase {
    const char* name;
    Dump header;   // F0 and what precedes the range
    size_t start;  // where the range starts
    Dump address;  // in the range, before the data
    size_t dataSize;
    Sum rule;
    int offset;
    std::vector<std::string> expected;
};

// Dumps laid out as real ones are; each pair differs in a few data bytes and the checksum.
// The rarer rules are claimed from three different dumps on, so a third edit comes along.
TEST(ExplainChecksum, NamesTheRuleAndTheRange) {
    const ChecksumCase cases[] = {
        // Address and data, as a Roland set command: F0 41 dev 42 12 addr*3 data sum F7.
        {"AddressAndData",
         {0xF0, 0x41, 0x10, 0x42, 0x12},
         5,
         {0x40, 0x00, 0x7F},
         8,
         Sum::TwosComplement,
         5,
         {"Offset 000b is the checksum: the 7-bit two's complement of the sum of "
          "0000...000a, in 2 dumps "
          "(kolbex-send --checksum=twos:0000-000a)"}},
        // A voice dump: F0 43 0n 00 01 1B, 155 data bytes, the sum over the data only.
        {"VoiceDump",
         {0xF0, 0x43, 0x00, 0x00, 0x01, 0x1B},
         6,
         {},
         155,
         Sum::TwosComplement,
         6,
         {"Offset 009b is the checksum: the 7-bit two's complement of the sum of "
          "0000...009a, in 2 dumps "
          "(kolbex-send --checksum=twos:0000-009a)"}},
        {"PlusConstant",
         {0xF0, 0x7D, 0x01, 0x20},
         4,
         {},
         40,
         Sum::PlusA5,
         4,
         {"Offset 0028 is the checksum: the 7-bit sum plus A5h of 0000...0027, in 3 dumps "
          "(kolbex-send --checksum=sum-a5:0000-0027)"}},
        {"PlainSum",
         {0xF0, 0x7D, 0x02},
         3,
         {},
         30,
         Sum::Plain,
         3,
         {"Offset 001e is the checksum: the 7-bit sum of 0000...001d, in 3 dumps "
          "(kolbex-send --checksum=sum:0000-001d)"}},
        // 7Dh and 03h sum to 80h: the range may as well start at the first.
        {"OnesComplement",
         {0xF0, 0x7D, 0x03},
         3,
         {},
         30,
         Sum::OnesComplement,
         3,
         {"Offset 001e is the checksum: the ones' complement of the 7-bit sum of "
          "fffffffe or 0000...001d, in 3 dumps "
          "(kolbex-send --checksum=ones:0000-001d)"}},
        {"Xor",
         {0xF0, 0x7D, 0x04, 0x11},
         2,
         {},
         30,
         Sum::Xor,
         2,
         {"Offset 0020 is the checksum: the XOR of 0000...001f, in 3 dumps "
          "(kolbex-send --checksum=xor:0000-001f)"}},
        // A 14-bit sum in two bytes, each order; with no data offset the range's start,
        // right after F0 here, is found all the same.
        {"FourteenBitHighFirst",
         {0xF0},
         1,
         {0x7D, 0x05},
         120,
         Sum::High14,
         0,
         {"Offset 007b is the high byte of the checksum: a 14-bit sum, high 7 bits first, of "
          "0001...007a, in 2 dumps "
          "(kolbex-send --checksum=sum14-high:0001-007a)",
          "Offset 007c is the low byte of the checksum: a 14-bit sum, high 7 bits first, of "
          "0001...007a, in 2 dumps "
          "(kolbex-send --checksum=sum14-high:0001-007a)"}},
        {"FourteenBitLowFirst",
         {0xF0},
         1,
         {0x7D, 0x06},
         120,
         Sum::Low14,
         0,
         {"Offset 007b is the low byte of the checksum: a 14-bit sum, low 7 bits first, of "
          "0001...007a, in 2 dumps "
          "(kolbex-send --checksum=sum14-low:0001-007a)",
          "Offset 007c is the high byte of the checksum: a 14-bit sum, low 7 bits first, of "
          "0001...007a, in 2 dumps "
          "(kolbex-send --checksum=sum14-low:0001-007a)"}},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        Dump data = Counting(c.dataSize, 1);
        Dump before = WithChecksum(Concat(Concat(c.header, c.address), data), c.start, c.rule);
        // A change big enough to move a 14-bit sum's high byte too.
        data[3] = static_cast<unsigned char>((data[3] + 0x40) & 0x7F);
        data[4] = static_cast<unsigned char>((data[4] + 0x50) & 0x7F);
        Dump after = WithChecksum(Concat(Concat(c.header, c.address), data), c.start, c.rule);
        data[7] = static_cast<unsigned char>((data[7] + 1) & 0x7F);
        Dump third = WithChecksum(Concat(Concat(c.header, c.address), data), c.start, c.rule);
        bool rare = c.rule != Sum::TwosComplement && c.rule != Sum::High14 && c.rule != Sum::Low14;
        std::vector<Explanation> explained = rare ? ExplainPair(before, after, c.offset, {&third})
                                                  : ExplainPair(before, after, c.offset);
        if (rare) {
            // From two dumps alone, no firm claim: a likely one at most.
            for (const Explanation& e : ExplainPair(before, after, c.offset)) {
                EXPECT_GT(e.oneIn, 0);
                EXPECT_NE(e.text.find(" may be the checksum: "), std::string::npos) << e.text;
            }
        }
        EXPECT_EQ(Texts(explained), c.expected);
        for (const Explanation& e : explained)
            EXPECT_EQ(e.rule, "checksum");
    }
}

// A rule is claimed only where it holds in every dump of the length, and where its value
// differs between dumps.
TEST(ExplainChecksum, ClaimedOnlyWhereEveryDumpBearsItOut) {
    Dump header = {0xF0, 0x7D, 0x10, 0x01, 0x20};
    Dump data = Counting(64, 2);
    Dump a = WithChecksum(Concat(header, data), 5, Sum::TwosComplement);
    data[10] = 0x55;
    Dump b = WithChecksum(Concat(header, data), 5, Sum::TwosComplement);
    data[11] = 0x33;
    Dump broken = WithChecksum(Concat(header, data), 5, Sum::TwosComplement);
    broken[broken.size() - 2] ^= 0x01;  // a third dump of that length where it fails
    EXPECT_EQ(ExplainPair(a, b, 5).size(), 1u);
    EXPECT_EQ(ExplainPair(a, b, 5, {&broken}).size(), 0u);
    // Only the bytes before the checksum change: nothing tells a checksum there.
    Dump c = a;
    c[20] ^= 0x01;
    EXPECT_TRUE(ExplainPair(a, c, 5).empty());
    // A dump of another length does not count against it.
    Dump shorter = WithChecksum(Concat(header, Counting(10, 3)), 5, Sum::Xor);
    std::vector<Explanation> explained = ExplainPair(a, b, 5, {&shorter});
    ASSERT_EQ(explained.size(), 1u);
    EXPECT_EQ(explained[0].dumps, 2);
}

// Data split into nibbles: a run of bytes below 10h, taken in pairs from its start.
TEST(ExplainNibbles, ShowsTheCombinedByte) {
    Dump before = {0xF0, 0x7D, 0x07};
    for (int v : {0x12, 0x34, 0x56, 0x78, 0x1A, 0x2B, 0x3C, 0x4D})
        before.insert(before.end(),
                      {static_cast<unsigned char>(v & 0x0F), static_cast<unsigned char>(v >> 4)});
    before.push_back(0x55);
    before.push_back(0xF7);
    Dump after = before;
    after[5] = 0x0F;  // the second byte: 0x34 low nibble first -> 0x3F
    after[6] = 0x07;  //                                          -> 0x7F
    std::vector<Explanation> explained = ExplainPair(before, after, 3);
    ASSERT_EQ(Texts(explained), (std::vector<std::string>{
                                    "Offset 0002 is half of the nibble-split byte 0002...0003: "
                                    "34h -> 7Fh low nibble first, 43h -> F7h high nibble first, "
                                    "in 2 dumps",
                                    "Offset 0003 is half of the nibble-split byte 0002...0003: "
                                    "34h -> 7Fh low nibble first, 43h -> F7h high nibble first, "
                                    "in 2 dumps"}));
    EXPECT_EQ(explained[0].oldValue, 0x34);
    EXPECT_EQ(explained[0].newValue, 0x7F);
    // Padding is no nibble data: a run of zeros with one byte changed is left alone.
    Dump padded(41, 0x00);
    padded[0] = 0xF0;
    padded[1] = 0x7D;
    padded[2] = 0x08;
    padded[40] = 0xF7;
    Dump edited = padded;
    edited[20] = 0x01;
    EXPECT_TRUE(ExplainPair(padded, edited, 3).empty());
}

// Sixteen dumps of 8-bit values packed eight into seven behind a header of five, a byte of
// top bits then seven data bytes, six values random in each next dump: enough for the series
// rules to find the range.
std::vector<Dump> PackedSeries() {
    std::mt19937 random(8);
    Dump d = {0xF0, 0x7D, 0x10, 0x01, 0x20};
    d.resize(5 + 8 * 8, 0x00);
    d.push_back(0xF7);
    std::vector<Dump> dumps;
    for (int k = 0; k < 16; ++k) {
        for (int e = 0; e < 6; ++e)
            SetUnpacked(d, random() % 56, random() % 256);
        dumps.push_back(d);
    }
    return dumps;
}

// Eight bytes into seven: a top-bit byte, then seven bytes whose top bits it carries. A pair
// is read so only over a range that the series rules find among the dumps of its length: two
// dumps alone cannot tell a byte of top bits from a parameter that changed beside another.
TEST(ExplainPacked, ShowsTheUnpackedByte) {
    // Data positions 0010 and 0013 of 32 bytes of 7Fh, and 0018...0019.
    auto plain = [](std::initializer_list<std::pair<size_t, unsigned char>> set) {
        // (Built byte by byte: GCC 12 warns wrongly of a list resized.)
        Dump d(5 + 32 + 1, 0x7F);
        const unsigned char head[] = {0xF0, 0x7D, 0x10, 0x01, 0x20};
        std::copy(head, head + 5, d.begin());
        d.back() = 0xF7;
        for (auto [at, value] : set)
            d[5 + at] = value;
        return d;
    };
    const std::vector<Dump> series = PackedSeries();
    // Unpacked 2 (its low bits at 0003, its top bit in bit 2 of 0000) goes from 7Fh to 80h.
    Dump packedBefore = series.back(), packedAfter = series.back();
    SetUnpacked(packedBefore, 2, 0x7F);
    SetUnpacked(packedAfter, 2, 0x80);
    struct {
        const char* name;
        Dump before, after;
        std::vector<const Dump*> more;
        std::vector<std::string> expected;
    } cases[] = {
        {"ASwitchAndALevel",
         plain({{0x10, 0x01}, {0x13, 0x20}}),
         plain({{0x10, 0x05}, {0x13, 0x30}}),
         {},
         {}},
        {"AFourteenBitTempo",
         plain({{0x18, 0x00}, {0x19, 0x78}}),
         plain({{0x18, 0x01}, {0x19, 0x02}}),
         {},
         {}},
        {"PackedDataWithoutTheSeries", packedBefore, packedAfter, {}, {}},
        {"InARangeTheSeriesFinds",
         packedBefore,
         packedAfter,
         {},
         {"Offset 0000 is packed eight into seven (0000...003f): its bit 2 is the top bit of 0003",
          "Offset 0003 is packed eight into seven (0000...003f), its top bit in bit 2 of 0000: 7Fh "
          "(127) -> 80h (128) unpacked"}},
    };
    for (const Dump& d : series)
        cases[3].more.push_back(&d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Explanation> explained = ExplainPair(c.before, c.after, 5, c.more);
        EXPECT_EQ(Texts(explained), c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(explained.back().oldValue, 0x7F);
            EXPECT_EQ(explained.back().newValue, 0x80);
        }
    }
}

// A claim that holds by chance misleads: over pairs of random dumps of realistic sizes, with
// no checksum, nibbles or packing in them, how often is anything claimed?
TEST(ExplainFalseClaims, RareOverRandomDumps) {
    std::mt19937 random(20261222);
    const int pairs = 10000;
    int claimed = 0, likely = 0;
    for (int n = 0; n < pairs; ++n) {
        size_t size = std::uniform_int_distribution<size_t>(16, 2048)(random);
        auto byte = [&] { return static_cast<unsigned char>(random() & 0x7F); };
        Dump a(size), b;
        for (auto& x : a)
            x = byte();
        a.front() = 0xF0;
        a.back() = 0xF7;
        if (n % 2 == 0) {
            // Two unrelated dumps of one length, behind a common header.
            b = a;
            for (size_t i = 5; i + 1 < size; ++i)
                b[i] = byte();
        } else {
            // One dump and the same with a few bytes edited, the last data byte among them
            // half the time.
            b = a;
            int edits = 1 + static_cast<int>(random() % 3);
            for (int e = 0; e < edits; ++e)
                b[1 + random() % (size - 2)] = byte();
            if (random() % 2)
                b[size - 2] = byte();
        }
        std::vector<Explanation> explained = ExplainPair(a, b, static_cast<int>(random() % 8));
        bool firm = false;
        for (const Explanation& e : explained)
            firm = firm || e.oneIn == 0;
        // Each tier against its own bound.
        claimed += firm;
        likely += !explained.empty() && !firm;
    }
    double rate = static_cast<double>(claimed) / pairs;
    std::printf("false claims: %d firm, %d likely in %d pairs of random dumps\n", claimed, likely,
                pairs);
    EXPECT_LE(rate, 0.001);
    EXPECT_LE(static_cast<double>(likely) / pairs, 0.01);
}

}  // namespace
