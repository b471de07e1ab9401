#include "common/syx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct SysexCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<Message> messages;  // when it parses
    std::string error;              // when it does not
};

void PrintTo(const SysexCase& c, std::ostream* os) {
    *os << c.name;
}

const SysexCase kSysexCases[] = {
    {"One", {0xF0, 0x7D, 0x01, 0xF7}, {{0xF0, 0x7D, 0x01, 0xF7}}, ""},
    {"Several",
     {0xF0, 0x01, 0xF7, 0xF0, 0xF7, 0xF0, 0x7F, 0x00, 0xF7},
     {{0xF0, 0x01, 0xF7}, {0xF0, 0xF7}, {0xF0, 0x7F, 0x00, 0xF7}},
     ""},
    {"Empty", {}, {}, "holds no sysex message"},
    {"StrayByteFirst",
     {0x41, 0xF0, 0xF7},
     {},
     "at byte 0: not the start of a sysex message (0x41)"},
    {"StrayByteBetween",
     {0xF0, 0xF7, 0x00},
     {},
     "at byte 2: not the start of a sysex message (0x00)"},
    {"EndWithoutStart", {0xF7}, {}, "at byte 0: not the start of a sysex message (0xF7)"},
    {"StatusInside",
     {0xF0, 0x01, 0x02, 0x90, 0xF7},
     {},
     "at byte 3: status byte inside a sysex message (0x90)"},
    {"NewStartInside",
     {0xF0, 0x01, 0xF0, 0xF7},
     {},
     "at byte 2: status byte inside a sysex message (0xF0)"},
    {"ClockInside",
     {0xF0, 0x01, 0xF8, 0xF7},
     {},
     "at byte 2: status byte inside a sysex message (0xF8)"},
    {"NoEnd",
     {0xF0, 0x01, 0xF7, 0xF0, 0x02},
     {},
     "at byte 3: sysex message without its end (F7) (0xF0)"},
};

class SysexCases : public testing::TestWithParam<SysexCase> {};

TEST_P(SysexCases, ParseOrSayWhere) {
    std::vector<Message> messages;
    std::string error;
    bool parsed = ParseSysex(GetParam().bytes, messages, error);
    EXPECT_EQ(parsed, GetParam().error.empty());
    EXPECT_EQ(error, GetParam().error);
    if (parsed) {
        EXPECT_EQ(messages, GetParam().messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SysexCases, testing::ValuesIn(kSysexCases),
                         [](const testing::TestParamInfo<SysexCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HexByte, Forms) {
    const std::pair<const char*, int> cases[] = {
        {"F0", 0xF0}, {"f7", 0xF7}, {"0", 0x00}, {"7f", 0x7F}, {"0x43", 0x43}, {"0X1c", 0x1C},
        {"", -1},     {"G1", -1},   {"100", -1}, {"0x", -1},   {"-1", -1},     {"1 ", -1},
    };
    for (auto [text, expected] : cases) {
        unsigned char value = 0;
        bool parsed = ParseHexByte(text, value);
        EXPECT_EQ(parsed, expected >= 0) << text;
        if (parsed) {
            EXPECT_EQ(value, expected) << text;
        }
    }
}

TEST(SyxFile, ReadsEveryMessageOrNamesTheFault) {
    std::string path = testing::TempDir() + "syx_test.syx";
    FILE* file = std::fopen(path.c_str(), "wb");
    const unsigned char bytes[] = {0xF0, 0x7D, 0x01, 0xF7, 0xF0, 0x7D, 0x02, 0xF7};
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    std::vector<Message> messages;
    std::string error;
    ASSERT_TRUE(ReadSyxFile(path, messages, error)) << error;
    EXPECT_EQ(messages, (std::vector<Message>{{0xF0, 0x7D, 0x01, 0xF7}, {0xF0, 0x7D, 0x02, 0xF7}}));
    std::remove(path.c_str());
    messages.clear();
    EXPECT_FALSE(ReadSyxFile(path, messages, error));
    EXPECT_EQ(error, "cannot be read");
}

}  // namespace
