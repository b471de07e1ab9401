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
         "in 4 dumps (kolbex-send --checksum=twos:0005-0047)"},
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

// Two dumps of each maker's documented layout, their headers and first data bytes alike so
// that the shared header ends inside the data: the layout's range is named firmly all the
// same. One dump of it, or two of a layout of no maker's, get a likely claim only.
TEST(ChecksumFinder, MakersLayoutsFirstAndLikelyClaims) {
    auto edited = [](size_t size, size_t k) {
        Dump d = Data(size, 1);
        d[3] = static_cast<unsigned char>((d[3] + 17 * k) & 0x7F);
        d[size / 2] = static_cast<unsigned char>((d[size / 2] + 5 * k * k) & 0x7F);
        return d;
    };
    auto two = [&](Dump header, size_t start, size_t size, const char* rule, size_t count = 2) {
        return Bank(
            count, [&](size_t) { return header; },
            [&](const Dump& h, size_t k) { return DeviceDump(h, edited(size, k), start, rule); });
    };
    const Layout layouts[] = {
        // Roland DT1 with a one-byte model ID: the sum covers the address and the data.
        {"RolandOneByteModel", two({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x00}, 5, 40, "twos"),
         0,
         "0030 is the checksum: the 7-bit two's complement of the sum of 0005...002f, in 2 "
         "dumps (kolbex-send --checksum=twos:0005-002f)"},
        // ... and with a model ID of 00h bytes and one more, and a four-byte address.
        {"RolandLongModel",
         two({0xF0, 0x41, 0x10, 0x00, 0x00, 0x6B, 0x12, 0x10, 0x00, 0x20, 0x00}, 7, 50, "twos"), 0,
         "003d is the checksum: the 7-bit two's complement of the sum of 0007...003c, in 2 "
         "dumps (kolbex-send --checksum=twos:0007-003c)"},
        // A Yamaha voice dump: format 0, 155 data bytes counted as 01h 1Bh.
        {"YamahaBulkDump", two({0xF0, 0x43, 0x00, 0x00, 0x01, 0x1B}, 6, 155, "twos"), 0,
         "00a1 is the checksum: the 7-bit two's complement of the sum of 0006...00a0, in 2 "
         "dumps (kolbex-send --checksum=twos:0006-00a0)"},
        // A Kawai K4 single: its program number right before the data, which alone is summed.
        {"KawaiOneProgram",
         Bank(
             2,
             [](size_t k) { return Dump{0xF0, 0x40, 0x00, 0x20, 0x00, 0x04, 0x00, Byte(k + 3)}; },
             [&](const Dump& h, size_t k) { return DeviceDump(h, edited(131, k), 8, "sum-a5"); }),
         0,
         "008b is the checksum: the 7-bit sum plus A5h of 0008...008a, in 2 dumps "
         "(kolbex-send --checksum=sum-a5:0008-008a)"},
        // A Waldorf Microwave II/XT sound: bank and number before the data, which alone is
        // summed.
        {"WaldorfSound", two({0xF0, 0x3E, 0x0E, 0x00, 0x10, 0x00, 0x05}, 7, 256, "sum"), 0,
         "0107 is the checksum: the 7-bit sum of 0007...0106, in 2 dumps "
         "(kolbex-send --checksum=sum:0007-0106)"},
        // One Waldorf Microwave sound, its 180 data bytes after the five of the header.
        {"OneWaldorfMicrowaveSound", two({0xF0, 0x3E, 0x00, 0x00, 0x42}, 5, 180, "sum", 1), 0,
         "00b9 may be the checksum: the 7-bit sum of 0005...00b8, in 1 dump, 1 in 100 by "
         "chance (kolbex-send --checksum=sum:0005-00b8)"},
        // One dump at a maker's usual place: likely, once in about 100 by chance.
        {"OneRolandDump", two({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x00}, 5, 40, "twos", 1),
         0,
         "0030 may be the checksum: the 7-bit two's complement of the sum of 0005...002f, in 1 "
         "dump, 1 in 100 by chance (kolbex-send --checksum=twos:0005-002f)"},
        // Two dumps of no maker's layout, the header shared into the data so that the range
        // is one start of sixteen alike: 14 bits against a fifth of the two's complement's
        // share split fifteen ways, 1 in 174.
        {"TwoDumpsOfAnotherLayout", two({0xF0, 0x7D, 0x05, 0x02}, 2, 40, "twos"), 0,
         "002c may be the checksum: the 7-bit two's complement of the sum of 0002...002b, in 2 "
         "dumps, 1 in 170 by chance (kolbex-send --checksum=twos:0002-002b)"},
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
        int wrong = 0, wrongLikely = 0, named = 0;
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
            (f.likely ? wrongLikely : wrong) += bad;
        }
        // Each tier against its own bound.
        double rate = static_cast<double>(wrong) / groups;
        double likelyRate = static_cast<double>(wrongLikely) / groups;
        std::printf("%-10s wrong rule, range or place: %d firm, %d likely in %d groups; named %d\n",
                    rule, wrong, wrongLikely, groups, named);
        EXPECT_LE(rate, 0.0001) << rule;
        EXPECT_LE(likelyRate, 0.01) << rule;
        // The finder still finds them: a test that names nothing would pass as well.
        EXPECT_GE(named, groups / 2) << rule;
    }
}

// Noise in one or two dumps, most of them laid out as a maker's message (Roland DT1, Yamaha's
// bulk dump, Kawai's one-program dump, a Waldorf sound): how often is a checksum named, per tier? A
// firm claim must be rarer than once in 10,000 groups, a likely one than once in 100.
TEST(ChecksumFinderFalseClaims, EachTierWithinItsBound) {
    std::mt19937 random(20261230);
    const int groups = 100000;
    int firm = 0, likely = 0, layouts = 0;
    for (int n = 0; n < groups; ++n) {
        size_t count = 1 + random() % 2;
        size_t size = std::uniform_int_distribution<size_t>(12, 300)(random);
        auto byte = [&] { return static_cast<unsigned char>(random() & 0x7F); };
        Dump header;
        switch (random() % 6) {
            case 0:
                header = {0xF0, 0x41, 0x10, 0x42, 0x12, byte(), byte(), byte()};
                break;
            case 1:
                header = {0xF0, 0x43, 0x00, 0x00, Byte((size + 1) >> 7), Byte(size + 1)};
                break;
            case 2:
                header = {0xF0, 0x40, 0x00, 0x20, 0x00, 0x04, 0x00, byte()};
                break;
            case 3:
                header = {0xF0, 0x3E, 0x00, 0x00, 0x42};
                break;
            default:
                header = {0xF0, byte(), byte(), byte(), byte()};
        }
        layouts += header[1] == 0x3E || header[1] == 0x40 || header[1] == 0x41 || header[1] == 0x43;
        Dump first = header;
        for (size_t i = 0; i < size; ++i)
            first.push_back(byte());
        first.push_back(0xF7);
        std::vector<Dump> dumps = {first};
        if (count == 2) {
            // Unrelated data behind the same header, or the same with a few bytes edited.
            Dump d = first;
            if (random() % 2) {
                for (size_t i = header.size(); i + 1 < d.size(); ++i)
                    d[i] = byte();
            } else {
                for (int e = 1 + static_cast<int>(random() % 3); e > 0; --e)
                    d[header.size() + random() % size] = byte();
                d[d.size() - 2] = byte();
            }
            dumps.push_back(d);
        }
        std::vector<const Dump*> same;
        for (const Dump& d : dumps)
            same.push_back(&d);
        LengthFindings f = FindLengthFindings(same, first.size(), 0);
        if (f.checksum != nullptr)
            ++(f.likely ? likely : firm);
    }
    std::printf(
        "checksums named in noise: %d firm, %d likely in %d groups (%d of makers' "
        "layouts)\n",
        firm, likely, groups, layouts);
    EXPECT_LE(static_cast<double>(firm) / groups, 0.0001);
    EXPECT_LE(static_cast<double>(likely) / groups, 0.01);
    // The makers' shapes were met: a test whose layouts never matched would pass as well.
    EXPECT_GE(layouts, groups / 3);
}

}  // namespace
