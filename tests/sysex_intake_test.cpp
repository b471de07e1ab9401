/*
 * Feeds chunks of MIDI bytes to a SysexIntake and compares what it completed with the sysex
 * expected. The table cases send all chunks of a case through one intake into one vector, so a
 * message may span calls and earlier results must stay. The remaining tests cover Clear and both
 * sides of MAX_MESSAGE.
 */
#include "platform/sysex_intake.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct IntakeCase {
    const char* name;
    std::vector<Bytes> messages;  // as the backend hands them over
    std::vector<Bytes> expected;  // complete sysex, in order
};

// GoogleTest finds this overload by argument type, so a failing case prints its name instead of a
// dump of the struct.
void PrintTo(const IntakeCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty expected list means that nothing may complete. In ChannelMessageCutsItShort the 0x90
// discards F0 01, so the later 02 F7 has no start to belong to.
const IntakeCase kIntakeCases[] = {
    {"Whole", {{0xF0, 0x7D, 0x01, 0xF7}}, {{0xF0, 0x7D, 0x01, 0xF7}}},
    {"TwoInOneMessage",
     {{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}},
     {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
    {"SplitOverMessages", {{0xF0, 0x01}, {0x02}, {0x03, 0xF7}}, {{0xF0, 0x01, 0x02, 0x03, 0xF7}}},
    {"ClockInsideIsStripped",
     {{0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xFF, 0xF7}},
     {{0xF0, 0x01, 0x02, 0xF7}}},
    {"ClockBetweenPieces", {{0xF0, 0x01}, {0xF8}, {0x02, 0xF7}}, {{0xF0, 0x01, 0x02, 0xF7}}},
    {"StrayDataIgnored", {{0x01, 0x02}, {0xF0, 0x03, 0xF7}, {0x04}}, {{0xF0, 0x03, 0xF7}}},
    {"EndWithoutStartIgnored", {{0xF7}, {0x01, 0xF7}}, {}},
    {"NewStartDropsTheUnfinished", {{0xF0, 0x01, 0x02}, {0xF0, 0x03, 0xF7}}, {{0xF0, 0x03, 0xF7}}},
    {"ChannelMessageCutsItShort", {{0xF0, 0x01, 0x90, 0x40, 0x7F, 0x02, 0xF7}}, {}},
    {"ChannelMessagesAlone", {{0x90, 0x40, 0x7F}, {0xB0, 0x07, 0x64}, {0xC0, 0x05}}, {}},
    {"ShortestSysex", {{0xF0, 0xF7}}, {{0xF0, 0xF7}}},
    {"StartWithoutEndNeverCompletes", {{0xF0, 0x01, 0x02}}, {}},
};

class IntakeCases : public testing::TestWithParam<IntakeCase> {};

TEST_P(IntakeCases, YieldsExactlyTheSysex) {
    SysexIntake intake;
    std::vector<Bytes> completed;
    for (const Bytes& m : GetParam().messages)
        intake.Feed(m.data(), m.size(), completed);
    EXPECT_EQ(completed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntakeCases, testing::ValuesIn(kIntakeCases),
                         [](const testing::TestParamInfo<IntakeCase>& info) {
                             // GoogleTest builds the test name from this, so names must be unique
                             // and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(SysexIntake, ClearForgetsTheUnfinished) {
    SysexIntake intake;
    std::vector<Bytes> completed;
    Bytes start = {0xF0, 0x01}, rest = {0x02, 0xF7};
    intake.Feed(start.data(), start.size(), completed);
    // Without this the second chunk would complete F0 01 02 F7.
    intake.Clear();
    intake.Feed(rest.data(), rest.size(), completed);
    EXPECT_TRUE(completed.empty());
}

// Past the bound a message is dropped whole, and the next one comes through intact.
TEST(SysexIntake, OverlongMessageIsDropped) {
    SysexIntake intake;
    std::vector<Bytes> completed;
    // The size counts F0 and F7, so this message is ten bytes over the bound.
    Bytes huge(SysexIntake::MAX_MESSAGE + 10, 0x55);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    Bytes next = {0xF0, 0x09, 0xF7};
    intake.Feed(huge.data(), huge.size(), completed);
    intake.Feed(next.data(), next.size(), completed);
    EXPECT_EQ(completed, std::vector<Bytes>{next});
}

TEST(SysexIntake, LargestMessageComesThrough) {
    SysexIntake intake;
    std::vector<Bytes> completed;
    // Exactly at the bound, F0 and F7 included: the limit itself is still accepted.
    Bytes largest(SysexIntake::MAX_MESSAGE, 0x55);
    largest.front() = 0xF0;
    largest.back() = 0xF7;
    intake.Feed(largest.data(), largest.size(), completed);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].size(), SysexIntake::MAX_MESSAGE);
}

}  // namespace
