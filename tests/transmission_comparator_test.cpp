/*
 * Runs a TransmissionComparator over short lists of byte messages and checks the text it prints.
 * Feed passes every message of a test to one comparator and returns the whole captured output, so
 * each expectation depends on the order of the messages as well as their content. A table of cases
 * compares complete outputs, colour codes and rules included. Two further tests build larger or
 * longer inputs and check only chosen parts of the text.
 */
#include "compare/transmission_comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "captured_output.h"
#include "common/output.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes are those of the text alone, with no terminating zero: B("ABCD") has four. A zero
// inside a literal would end the text early, which is why the case that needs 0x00 lists its bytes
// as numbers.
Bytes B(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// One row of the golden table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct AcceptCase {
    const char* name;
    // Subtracted from a byte's position before the position is printed in the list of differences;
    // it does not move the dumps.
    int dataOffset;
    std::vector<Bytes> transmissions;
    // The output of all the transmissions together, not just of the last one.
    std::string expected;
};

// The comparator is declared after the capture, so it is destroyed first and its output file
// outlives it. The text is read while the comparator still exists, so only what Accept printed is
// expected.
std::string Feed(int dataOffset, const std::vector<Bytes>& transmissions) {
    CapturedOutput out;
    auto comparator = std::make_unique<TransmissionComparator>(dataOffset, out.file());
    for (const Bytes& t : transmissions) {
        // One comparator takes the whole list, since each result depends on what earlier calls
        // left stored.
        comparator->Accept(t.data(), static_cast<int>(t.size()));
    }
    return out.Text();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AcceptCase. Without it, a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.name;
}

// A first transmission yields only its copy line; a later one of equal length yields two dumps
// between rules, then the verdict. Differing bytes are green in both the hex and the text column,
// and unprintable ones appear as "_". Listed offsets are 32-bit hex of at least four digits, so a
// change before the data offset wraps: position 3 with offset 5 gives -2, printed as fffffffe.
const AcceptCase kAcceptCases[] = {
    {"FirstTransmission", 0, {B("ABCDEFGHIJ")}, "Copy 10 bytes into first buffer...\n"},
    {"IdenticalPair",
     0,
     {B("ABCD"), B("ABCD")},
     "Copy 4 bytes into first buffer...\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE
     "00000000    41 42 43 44                                         ABCD            \n" LONG_RULE
     "00000000    41 42 43 44                                         ABCD            \n" LONG_RULE
     "Buffers are equal.\n"},
    // The 12-byte transmission that meets a 10-byte reference is dropped, not kept.
    {"LengthChangeDropsTheReference",
     0,
     {B("aaaaaaaaaa"), B("bbbbbbbbbbbb"), B("0123456789AB"), B("0123456789AC")},
     "Copy 10 bytes into first buffer...\n"
     "Copy 12 bytes into second buffer...\n"
     "Buffer length is not equal. Resetting buffers.\n"
     "Copy 12 bytes into first buffer...\n"
     "Copy 12 bytes into second buffer...\n" LONG_RULE
     "00000000    30 31 32 33 34 35 36 37 38 39 41 " GREEN "42" RESET
     "                 0123456789A" GREEN "B" RESET "    \n" LONG_RULE
     "00000000    30 31 32 33 34 35 36 37 38 39 41 " GREEN "43" RESET
     "                 0123456789A" GREEN "C" RESET "    \n" LONG_RULE
     "Offset 000b: 42h (066) | 43h (067)\n"
     "1 bytes are different.\n"},
    {"OffsetZero",
     0,
     {B("ABCD"), B("XBCD")},
     "Copy 4 bytes into first buffer...\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    " GREEN "41" RESET
     " 42 43 44                                         " GREEN "A" RESET
     "BCD            \n" LONG_RULE "00000000    " GREEN "58" RESET
     " 42 43 44                                         " GREEN "X" RESET
     "BCD            \n" LONG_RULE "Offset 0000: 41h (065) | 58h (088)\n"
     "1 bytes are different.\n"},
    {"ChangeInsideTheHeader",
     5,
     {B("ABCDEFGH"), B("ABCdEFGH")},
     "Copy 8 bytes into first buffer...\n"
     "Copy 8 bytes into second buffer...\n" LONG_RULE "00000000    41 42 43 " GREEN "44" RESET
     " 45 46 47 48                             ABC" GREEN "D" RESET "EFGH        \n" LONG_RULE
     "00000000    41 42 43 " GREEN "64" RESET " 45 46 47 48                             ABC" GREEN
     "d" RESET "EFGH        \n" LONG_RULE "Offset fffffffe: 44h (068) | 64h (100)\n"
     "1 bytes are different.\n"},
    {"OffsetBeyondTheTransmission",
     100,
     {B("ABCD"), B("AbCd")},
     "Copy 4 bytes into first buffer...\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    41 " GREEN "42" RESET
     " 43 " GREEN "44" RESET "                                         A" GREEN "B" RESET "C" GREEN
     "D" RESET "            \n" LONG_RULE "00000000    41 " GREEN "62" RESET " 43 " GREEN "64" RESET
     "                                         A" GREEN "b" RESET "C" GREEN "d" RESET
     "            \n" LONG_RULE "Offset ffffff9d: 42h (066) | 62h (098)\n"
     "Offset ffffff9f: 44h (068) | 64h (100)\n"
     "2 bytes are different.\n"},
    {"LowestToHighestDataByte",
     0,
     {{0xF0, 0x00, 0xF7}, {0xF0, 0x7F, 0xF7}},
     "Copy 3 bytes into first buffer...\n"
     "Copy 3 bytes into second buffer...\n" LONG_RULE "00000000    F0 " GREEN "00" RESET
     " F7                                            _" GREEN "_" RESET "_             \n" LONG_RULE
     "00000000    F0 " GREEN "7F" RESET " F7                                            _" GREEN
     "_" RESET "_             \n" LONG_RULE "Offset 0001: 00h (000) | 7fh (127)\n"
     "1 bytes are different.\n"},
    // The third is compared with the second, so only its own change is listed.
    {"ComparedWithTheOneBefore",
     0,
     {B("ABCD"), B("AXCD"), B("AXCY")},
     "Copy 4 bytes into first buffer...\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    41 " GREEN "42" RESET
     " 43 44                                         A" GREEN "B" RESET "CD            \n" LONG_RULE
     "00000000    41 " GREEN "58" RESET " 43 44                                         A" GREEN
     "X" RESET "CD            \n" LONG_RULE "Offset 0001: 42h (066) | 58h (088)\n"
     "1 bytes are different.\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    41 58 43 " GREEN "44" RESET
     "                                         AXC" GREEN "D" RESET "            \n" LONG_RULE
     "00000000    41 58 43 " GREEN "59" RESET "                                         AXC" GREEN
     "Y" RESET "            \n" LONG_RULE "Offset 0003: 44h (068) | 59h (089)\n"
     "1 bytes are different.\n"},
    // Position minus offset must wrap, not overflow, for the most negative offset.
    {"MostNegativeOffset",
     INT_MIN,
     {B("ABCD"), B("ABCE")},
     "Copy 4 bytes into first buffer...\n"
     "Copy 4 bytes into second buffer...\n" LONG_RULE "00000000    41 42 43 " GREEN "44" RESET
     "                                         ABC" GREEN "D" RESET "            \n" LONG_RULE
     "00000000    41 42 43 " GREEN "45" RESET "                                         ABC" GREEN
     "E" RESET "            \n" LONG_RULE "Offset 80000003: 44h (068) | 45h (069)\n"
     "1 bytes are different.\n"},
};

class AcceptGolden : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptGolden, PrintsExactly) {
    // Compares the full text, so a changed space, colour code or line break in the report fails
    // the case.
    EXPECT_EQ(Feed(GetParam().dataOffset, GetParam().transmissions), GetParam().expected);
}

// Each row becomes a test of its own, such as Cases/AcceptGolden.PrintsExactly/OffsetZero, and can
// be run by that name.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptGolden, testing::ValuesIn(kAcceptCases),
                         [](const testing::TestParamInfo<AcceptCase>& info) {
                             return std::string(info.param.name);
                         });

// The largest transmission, every byte changed: positions past 0xFFFF never occur, the
// header offset shifts every position, and the count covers the whole buffer.
TEST(Accept, FullTransmissionEveryByteChanged) {
    Bytes first(65536), second(65536);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<unsigned char>(i);
        // Both values are taken modulo 256, so the pair differs even where the byte wraps: at
        // position 255 it is ff against 00.
        second[i] = static_cast<unsigned char>(i + 1);
    }
    std::string text = Feed(6, {first, second});
    // The last rule closes the second dump, so the list of differences starts right after it. The
    // sizeof counts the literal's terminating zero, hence the minus one.
    size_t differences = text.rfind(LONG_RULE) + sizeof(LONG_RULE) - 1;
    std::string tail = text.substr(differences);
    // Positions 0 and 1 less the offset of 6 are -6 and -5.
    const std::string start =
        "Offset fffffffa: 00h (000) | 01h (001)\n"
        "Offset fffffffb: 01h (001) | 02h (002)\n";
    EXPECT_EQ(tail.substr(0, start.size()), start);
    // Position 505 (0x1f9) holds f9, and 505 - 6 = 499 is 0x1f3.
    EXPECT_NE(tail.find("Offset 01f3: f9h (249) | fah (250)\n"), std::string::npos);
    // The last position, 65535, less 6 is 0xfff9.
    const std::string end =
        "Offset fff9: ffh (255) | 00h (000)\n"
        "65536 bytes are different.\n";
    EXPECT_EQ(tail.substr(tail.size() - end.size()), end);
    // One line for each of the 65536 differences, plus the summary line.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 65537);
}

// The report covers exactly the stored length: stale bytes of a longer, earlier
// transmission beyond it are never compared.
TEST(Accept, BytesBeyondTheLengthAreIgnored) {
    // Three short messages are needed: the first differs in length and only resets the buffers,
    // the second becomes the new reference, and the third is compared with it.
    std::string text = Feed(0, {B("ABCDEFGH"), B("ABCDEFGX"), B("AB"), B("AB"), B("AB")});
    // 19 is the length of the expected line with its line break.
    EXPECT_EQ(text.substr(text.size() - 19), "Buffers are equal.\n");
    // Equal first and last finds mean that the offset is listed no more than once. The eight-byte
    // pair accounts for that one, so the two-byte pair must not list it again.
    EXPECT_EQ(text.find("Offset 0007"), text.rfind("Offset 0007"));
}

}  // namespace
