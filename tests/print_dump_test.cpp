/*
 * Checks the exact text PrintDump writes for two buffers, down to colour escapes and padding. Dump
 * captures the output of a call as a string, which the parameterised suite compares with the
 * golden text in kDumpCases. Those golden strings are also measured for row width, so a miscounted
 * space in them shows up without PrintDump. The last tests go up to 65536 bytes, cutting the
 * output into rows with Lines and removing the colour with Visible before counting columns.
 */
#include "compare/print_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_output.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The count comes from subject alone, so other must hold at least as many bytes.
std::string Dump(const Bytes& subject, const Bytes& other) {
    CapturedOutput out;
    PrintDump(subject.data(), other.data(), static_cast<int>(subject.size()), out.file());
    return out.Text();
}

// The cast keeps the low eight bits, so long runs wrap: Range(0, 65536) repeats 00h to FFh 256
// times, and Range(1, 65536) ends in 00h.
Bytes Range(int from, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(from + i));
    return bytes;
}

struct DumpCase {
    const char* name;
    Bytes subject;
    Bytes other;
    std::string expected;
};

Bytes Mixed() {
    return {0xF0, 0xF7, 0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xA0, 0xFF, 0x30,
            0x31, 0x32, 0x33, 0x34, 0x35, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
            0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50};
}

// Differs from Mixed at 1, 4, 7, 16 and 31; the last two are the first and last columns of the
// second row, so colour is tested at both ends.
Bytes MixedChanged() {
    Bytes bytes = Mixed();
    // F7h and 00h both print as '_', yet the golden text colours that character too: the bytes
    // decide the highlight, not the shown character.
    bytes[1] = 0x00;
    bytes[4] = 0x21;
    bytes[7] = 0x00;
    bytes[16] = 0x00;
    bytes[31] = 0x51;
    return bytes;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a case
// would be shown as raw bytes.
void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

// The two ThirtyTwoBytes cases pass one pair in both orders: the same places are coloured, and the
// values shown are the subject's.
const DumpCase kDumpCases[] = {
    {"OneByte",
     {0x41},
     {0x41},
     "00000000    41                                                  A               \n"},
    {"SixteenControlBytes", Range(0, 16), Range(0, 16),
     "00000000    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ________________\n"},
    {"SeventeenBytesPadLastRow", Range(0x20, 17), Range(0x20, 17),
     "00000000    20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F      !\"#$%&'()*+,-./\n"
     "00000010    30                                                  0               \n"},
    // 'A' against a control byte: printable in the subject only, so it shows as itself.
    {"SubjectAloneDecidesTheCharacter",
     {0x41, 0x01, 0xF0, 0x20},
     {0x01, 0x41, 0xF7, 0x20},
     "00000000    " GREEN "41" RESET " " GREEN "01" RESET " " GREEN "F0" RESET
     " 20                                         " GREEN "A" RESET GREEN "_" RESET GREEN "_" RESET
     "             \n"},
    {"ThirtyTwoBytesOldValues", Mixed(), MixedChanged(),
     "00000000    F0 " GREEN "F7" RESET " 00 1F " GREEN "20" RESET " 7E 7F " GREEN "80" RESET
     " A0 FF 30 31 32 33 34 35     _" GREEN "_" RESET "__" GREEN " " RESET "~_" GREEN "_" RESET
     "__012345\n"
     "00000010    " GREEN "41" RESET " 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F " GREEN "50" RESET
     "     " GREEN "A" RESET "BCDEFGHIJKLMNO" GREEN "P" RESET "\n"},
    {"ThirtyTwoBytesNewValues", MixedChanged(), Mixed(),
     "00000000    F0 " GREEN "00" RESET " 00 1F " GREEN "21" RESET " 7E 7F " GREEN "00" RESET
     " A0 FF 30 31 32 33 34 35     _" GREEN "_" RESET "__" GREEN "!" RESET "~_" GREEN "_" RESET
     "__012345\n"
     "00000010    " GREEN "00" RESET " 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F " GREEN "51" RESET
     "     " GREEN "_" RESET "BCDEFGHIJKLMNO" GREEN "Q" RESET "\n"},
};

class PrintDumpGolden : public testing::TestWithParam<DumpCase> {};

TEST_P(PrintDumpGolden, PrintsExactly) {
    EXPECT_EQ(Dump(GetParam().subject, GetParam().other), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintDumpGolden, testing::ValuesIn(kDumpCases),
                         [](const testing::TestParamInfo<DumpCase>& info) {
                             return std::string(info.param.name);
                         });

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // After the loop start lies just past the last line end, so a tail without one, which is not
    // in lines, is caught here. Empty text passes with no lines.
    EXPECT_EQ(start, text.size()) << "output does not end with a line end";
    return lines;
}

// The line as the terminal shows it: the colour escapes take no column.
std::string Visible(const std::string& line) {
    std::string shown;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            // Leaves i on the 'm' that ends the escape; the loop's ++i then steps past it.
            i = line.find('m', i);
        } else {
            shown += line[i];
        }
    }
    return shown;
}

// Every row is 80 visible columns, whatever the mix of plain, highlighted and missing bytes.
TEST(PrintDump, EveryRowIsEightyColumnsWide) {
    for (const DumpCase& c : kDumpCases) {
        for (const std::string& line : Lines(c.expected)) {
            // 8 offset digits, 4 spaces, 47 columns for 16 hex pairs with single spaces between
            // them, 5 spaces and 16 characters make 80.
            EXPECT_EQ(Visible(line).size(), 80u) << c.name << ": " << line;
        }
    }
}

TEST(PrintDump, IdenticalBuffersPrintNoEscape) {
    Bytes all = Range(0, 65536);
    std::string text = Dump(all, all);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // 65536 bytes make 4096 rows of 16, each 80 columns and a line end.
    EXPECT_EQ(text.size(), 4096u * 81u);
}

// One escape pair per changed byte and column, even across a run of changed bytes.
TEST(PrintDump, FullBufferEveryByteChanged) {
    Bytes subject = Range(0, 65536);
    // One ahead of subject at each index, so the two differ everywhere, also at the wrap: FFh
    // against 00h.
    Bytes other = Range(1, 65536);
    std::vector<std::string> lines = Lines(Dump(subject, other));
    ASSERT_EQ(lines.size(), 4096u);
    for (const std::string& line : lines) {
        EXPECT_EQ(Visible(line).size(), 80u);
    }
    EXPECT_EQ(lines.back(),
              "0000fff0    " GREEN "F0" RESET " " GREEN "F1" RESET " " GREEN "F2" RESET " " GREEN
              "F3" RESET " " GREEN "F4" RESET " " GREEN "F5" RESET " " GREEN "F6" RESET " " GREEN
              "F7" RESET " " GREEN "F8" RESET " " GREEN "F9" RESET " " GREEN "FA" RESET " " GREEN
              "FB" RESET " " GREEN "FC" RESET " " GREEN "FD" RESET " " GREEN "FE" RESET " " GREEN
              "FF" RESET "     " GREEN "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN
              "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN
              "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN "_" RESET GREEN
              "_" RESET GREEN "_" RESET GREEN "_" RESET);
    EXPECT_EQ(Visible(lines[4]),
              "00000040    40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F     @ABCDEFGHIJKLMNO");
}

}  // namespace
