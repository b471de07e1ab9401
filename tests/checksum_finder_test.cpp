// The checksum finder on dumps laid out as the families' public formats lay them out, and how
// often it names a wrong rule or range on dumps that carry a checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/length_findings.h"
#include "analysis/series.h"
#include "tests/device_dump.h"

namespace {

const char* const RULES[] = {"twos", "sum", "ones", "sum-a5", "xor", "sum14-high", "sum14-low"};

unsigned char Byte(size_t v) {
    return static_cast<unsigned char>(v & 0x7F);
}

Dump Data(size_t size, unsigned seed) {
    Dump d(size);
    for (size_t i = 0; i < size; ++i)
        d[i] = static_cast<unsigned char>((seed * 13 + i * 7 + i * i) & 0x7F);
    return d;
}

// The checksum line of the series of `dumps`, as the report words it, or empty.
std::string ChecksumLine(std::vector<Dump> dumps, int offset) {
    Series series = BuildSeries({DumpFile{"bank.syx", std::move(dumps), {}}}, offset);
    for (const SeriesGroup& g : series.groups) {
        for (const SeriesClaim& c : g.claims) {
            if (c.rule == "checksum")
                return c.label + " " + c.phrase;
        }
    }
    return "";
}

// A bank of `count` programs: header(k) and data(k) of program k.
template <typename Header, typename Body>
std::vector<Dump> Bank(size_t count, Header header, Body body) {
    std::vector<Dump> bank;
    for (size_t k = 0; k < count; ++k)
        bank.push_back(body(header(k), k));
    return bank;
}

struct Layout {
    const char* name;
    std::vector<Dump> dumps;
    int offset;
    std::string expected;
};

TEST(ChecksumFinder, NamesWhatTheFamiliesStore) {
    // A few parameters moved between dumps, as in a bank of similar sounds.
    auto edited = [](size_t size, size_t k) {
        Dump d = Data(size, 1);
        d[3] = static_cast<unsigned char>((d[3] + 17 * k) & 0x7F);
        d[size / 2] = static_cast<unsigned char>((d[size / 2] + 5 * k * k) & 0x7F);
        return d;
    };
    const Layout layouts[] = {
        // Address and data, as a Roland set command to consecutive addresses: the range takes
        // in the address, whose first byte, 00h in every dump, sums like nothing.
        {"AddressHighByteZero",
         Bank(
             4, [](size_t k) { return Dump{0xF0, 0x41, 0x10, 0x14, 0x12, 0x00, Byte(k), 0x00}; },
             [&](const Dump& h, size_t k) { return DeviceDump(h, edited(64, k), 5, "twos"); }),
         0,
         "0048 is the checksum: the 7-bit two's complement of the sum of 0005 or 0006...0047, "
         "in 4 dumps (kolbex-send --checksum=twos:0006-0047)"},
        // A Yamaha bulk dump: a program number in the header, then a byte count, then the
        // data the checksum covers; two dumps suffice with the count.
        {"ProgramNumberAndByteCount",
         Bank(
             2, [](size_t k) { return Dump{0xF0, 0x43, 0x00, 0x0A, Byte(k + 1), 0x00, 0x20}; },
             [&](const Dump& h, size_t k) { return DeviceDump(h, edited(32, k), 7, "twos"); }),
         0,
         "0027 is the checksum: the 7-bit two's complement of the sum of 0007...0026, in 2 "
         "dumps (kolbex-send --checksum=twos:0007-0026)"},
        // A program number right before the data, with no count: more dumps.
        {"ProgramNumberOutsideTheRange",
         Bank(
             3,
             [](size_t k) {
                 return Dump{0xF0, 0x7D, 0x20, Byte(k)};
             },
             [&](const Dump& h, size_t k) { return DeviceDump(h, edited(40, k), 4, "twos"); }),
         0,
         "002c is the checksum: the 7-bit two's complement of the sum of 0004...002b, in 3 "
         "dumps (kolbex-send --checksum=twos:0004-002b)"},
        // A 14-bit sum, then the length in two bytes, then the F7.
        {"FourteenBitSumBeforeTheLength",
         Bank(
             3,
             [](size_t k) {
                 return Dump{0xF0, 0x00, 0x20, 0x3C, 0x0D, 0x00, 0x53, 0x01, 0x01, Byte(k)};
             },
             [&](const Dump& h, size_t k) {
                 return DeviceDump(h, edited(346, k), 10, "sum14-high", {0x02, 0x5F});
             }),
         0,
         "0165 is the checksum: a 14-bit sum, high 7 bits first, of 000a...0163, in 3 "
         "dumps (kolbex-send --checksum=sum14-high:000a-0163@0164)"},
        // A 14-bit sum in a Roland-style header, whose high byte is the same in every dump: no
        // one-byte rule over a range that takes in that byte is the answer.
        {"FourteenBitSumNotAOneByteRule",
         Bank(
             3,
             [](size_t) {
                 return Dump{0xF0, 0x41, 0x10, 0x42, 0x12};
             },
             [](const Dump& h, size_t k) {
                 Dump d(60, 60);
                 if (k >= 1)
                     d[10] = 80;
                 if (k >= 2)
                     d[20] = 50;
                 return DeviceDump(h, d, 5, "sum14-high");
             }),
         5,
         "003d is the checksum: a 14-bit sum, high 7 bits first, of 0000...003b, in 3 dumps "
         "(kolbex-send --checksum=sum14-high:0000-003b)"},
        // A long header: the range starts at the data offset, wherever it is.
        {"DataOffsetPastTheFirstSixteen",
         Bank(
             2,
             [](size_t) {
                 Dump h = {0xF0, 0x7D};
                 h.resize(18, 0x12);
                 return h;
             },
             [&](const Dump& h, size_t k) { return DeviceDump(h, edited(30, k), 18, "twos"); }),
         18,
         "001e is the checksum: the 7-bit two's complement of the sum of 0000...001d, in 2 "
         "dumps (kolbex-send --checksum=twos:0000-001d)"},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(ChecksumLine(l.dumps, l.offset), l.expected);
    }
}

// Dumps that carry a checksum by each rule: how often is another rule, range or place named?
// Random data of random sizes, each dump the one before with a few bytes edited and its
// checksum made again, a program number before the range half the time, and two bytes of
// length after the checksum a quarter of the time.
TEST(ChecksumFinderFalseClaims, RightPlaceWrongRule) {
    std::mt19937 random(20261225);
    const int groups = 10000;
    for (const char* rule : RULES) {
        int wrong = 0, named = 0;
        for (int n = 0; n < groups; ++n) {
            size_t count = std::uniform_int_distribution<size_t>(2, 12)(random);
            size_t size = std::uniform_int_distribution<size_t>(8, 400)(random);
            size_t start = std::uniform_int_distribution<size_t>(1, 16)(random);
            int offset = random() % 2 ? static_cast<int>(start) : 0;
            bool program = start >= 2 && random() % 2;
            Dump trailing;
            if (random() % 4 == 0)
                trailing = {static_cast<unsigned char>(random() & 0x7F),
                            static_cast<unsigned char>(random() & 0x7F)};
            auto byte = [&] { return static_cast<unsigned char>(random() & 0x7F); };
            Dump header(start);
            for (auto& x : header)
                x = byte();
            header[0] = 0xF0;
            Dump data(size);
            for (auto& x : data)
                x = byte();
            std::vector<Dump> dumps;
            for (size_t k = 0; k < count; ++k) {
                if (program)
                    header[start - 1] = static_cast<unsigned char>(k & 0x7F);
                for (int e = 1 + static_cast<int>(random() % 3); k > 0 && e > 0; --e)
                    data[random() % size] = byte();
                dumps.push_back(DeviceDump(header, data, start, rule, trailing));
            }
            std::vector<const Dump*> same;
            for (const Dump& d : dumps)
                same.push_back(&d);
            size_t length = dumps[0].size();
            LengthFindings f = FindLengthFindings(same, length, offset);
            if (f.checksum == nullptr)
                continue;
            ++named;
            size_t at = start + size;
            // Where the dumps cannot tell two rules or ranges apart, both are named.
            auto names = [&](const ChecksumRule* r, const std::vector<size_t>& starts) {
                return std::string(r->option) == rule &&
                       std::find(starts.begin(), starts.end(), start) != starts.end();
            };
            bool right = names(f.checksum, f.checksumStarts);
            for (const ChecksumAlias& a : f.checksumAlso)
                right = right || names(a.rule, a.starts);
            bool bad = !right || f.checksumAt != at;
            wrong += bad;
        }
        double rate = static_cast<double>(wrong) / groups;
        std::printf("%-10s wrong rule, range or place: %d in %d groups (%.5f); named %d\n", rule,
                    wrong, groups, rate, named);
        EXPECT_LE(rate, 0.0001) << rule;
        // The finder still finds them: a test that names nothing would pass as well.
        EXPECT_GE(named, groups / 2) << rule;
    }
}

}  // namespace
