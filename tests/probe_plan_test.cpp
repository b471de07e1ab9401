// kolbex-probe's plan: templates, value lists, and the line that says what a sweep moved.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "probe/probe_plan.h"
#include "tests/probe_answers.h"

namespace {

// A template, its checksum rule (empty when it has no CS), the value to put in, and the exact
// bytes that must come out.
struct AssembleCase {
    const char* change;
    const char* checksum;
    int value;
    Message bytes;
};

TEST(ProbeTemplate, PutsTheValueAndTheChecksumInPlace) {
    // A 14-bit value is split into seven bits each: 1000 is 7 * 128 + 104, so VH is 7 and VL 104.
    // The sum14 case adds 7D, 7F and 7F to 379, which is 2 * 128 + 123, so its single CS becomes
    // the two bytes 02 7B.
    const AssembleCase cases[] = {
        {"B0 4A VV", "", 100, {0xB0, 0x4A, 100}},
        {"b0 4a VV", "", 5, {0xB0, 0x4A, 5}},  // hex digits in either case
        {"B0 63 01 B0 62 05 B0 06 VH B0 26 VL",
         "",
         1000,
         {0xB0, 0x63, 0x01, 0xB0, 0x62, 0x05, 0xB0, 0x06, 7, 0xB0, 0x26, 104}},
        {"F0 7D 30 12 VH VL CS F7",
         "twos:0003-0005",
         300,
         // 12h + 02h + 2Ch = 40h; its two's complement 40h
         {0xF0, 0x7D, 0x30, 0x12, 0x02, 0x2C, 0x40, 0xF7}},
        {"F0 7D 30 VV CS F7",
         "xor:0001-0003",
         0x0F,
         {0xF0, 0x7D, 0x30, 0x0F, 0x7D ^ 0x30 ^ 0x0F, 0xF7}},
        // A 14-bit sum takes two bytes, high first.
        {"F0 7D 7F VV CS F7",
         "sum14-high:0001-0003",
         0x7F,
         {0xF0, 0x7D, 0x7F, 0x7F, 0x02, 0x7B, 0xF7}},
    };
    for (const AssembleCase& c : cases) {
        SCOPED_TRACE(c.change);
        ChangeTemplate t;
        // Assemble needs a template that was read, so a parse error ends the test before it.
        ASSERT_EQ(ParseTemplate(c.change, c.checksum, t), "");
        EXPECT_EQ(Assemble(t, c.value), c.bytes);
    }
}

// ParseTemplate returns its problem as text, and an empty string for success. The full messages
// are compared, as they are what the user gets to read.
TEST(ProbeTemplate, RefusesWhatCannotBeSent) {
    struct Refusal {
        const char* change;
        const char* checksum;
        const char* message;
    };
    // Checksum positions in a template count from its first byte, F0 included: F0 7D VV CS F7 has
    // five bytes, so 0000 to 0004 are its valid positions and a range up to 0009 is refused.
    const Refusal refusals[] = {
        {"", "", "--change needs a template (B0 4A VV)"},
        {"B0 4A 40", "", "--change 'B0 4A 40': no place for the value (VV, or VH and VL)"},
        {"B0 4A VV VH VL", "", "--change 'B0 4A VV VH VL': VV or VH VL, not both"},
        {"B0 06 VH", "", "--change 'B0 06 VH': a 14-bit value needs both VH and VL"},
        {"B0 4A ZZ", "", "--change 'B0 4A ZZ': 'ZZ' is not a hex byte, VV, VH, VL or CS"},
        {"4A VV", "", "--change '4A VV': must start with a status byte"},
        {"B0 VV", "", "--change 'B0 VV': a channel message cut short"},
        {"F0 7D VV", "", "--change 'F0 7D VV': a sysex message without its F7"},
        {"F0 7D VV CS F7", "",
         "--change 'F0 7D VV CS F7': CS needs --checksum RULE:FIRST-LAST for it"},
        {"B0 4A VV", "twos:0000-0001", "--checksum: the template has no CS"},
        {"F0 7D VV CS F7", "twos:0001-0009",
         "--checksum twos:0001-0009: the range is not inside the template (0000 to 0004)"},
        {"F0 7D VV CS CS F7", "twos:0001-0002",
         "--change 'F0 7D VV CS CS F7': one CS, where the checksum goes"},
    };
    for (const Refusal& r : refusals) {
        // A fresh template for each row, so that nothing left by one refusal reaches the next.
        ChangeTemplate t;
        EXPECT_EQ(ParseTemplate(r.change, r.checksum, t), r.message) << r.change;
    }
    ChangeTemplate t;
    // Just the part that names the unknown rule is looked for; the rest of the message is left
    // open.
    EXPECT_NE(ParseTemplate("F0 7D VV CS F7", "crc:0001-0002", t).find("no rule crc"),
              std::string::npos);
}

TEST(ProbeTemplate, SplitsBytesIntoMessagesAsAnOutputTakesThem) {
    std::vector<Message> messages;
    // Running status is filled in; a program change has one data byte.
    ASSERT_EQ(SplitMessages({0xB0, 0x63, 0x01, 0x62, 0x05, 0xC1, 0x07, 0xF0, 0x01, 0xF7}, messages),
              "");
    // The status B0 is repeated before 62 05, although the input gives it once. C1 07 ends after
    // one data byte, and the sysex runs to its F7.
    EXPECT_EQ(messages,
              (std::vector<Message>{
                  {0xB0, 0x63, 0x01}, {0xB0, 0x62, 0x05}, {0xC1, 0x07}, {0xF0, 0x01, 0xF7}}));
    // With no status byte before it, 40 cannot be completed by running status. Just the returned
    // problem is checked here, not what the vector holds after a failure.
    EXPECT_EQ(SplitMessages({0x40, 0x01}, messages), "a data byte without a status byte before it");
    EXPECT_EQ(SplitMessages({0xF8}, messages),
              "a system message where a channel message or sysex goes");
    Message request;
    EXPECT_EQ(ParseHexBytes("F0 7D 10 F7", "--request", request), "");
    EXPECT_EQ(request, (Message{0xF0, 0x7D, 0x10, 0xF7}));
    // The second argument is the option's name, which the message repeats ahead of the bytes as
    // typed.
    EXPECT_EQ(ParseHexBytes("F0 7D", "--request", request),
              "--request 'F0 7D': a sysex message without its F7");
}

TEST(ProbeValues, ListsAndRangesWithSteps) {
    // One --values text with the highest value allowed, 127 for a single byte or 16383 for VH and
    // VL. The problem is empty where the text must be accepted.
    struct Case {
        const char* text;
        int max;
        std::vector<int> values;
        const char* problem;
    };
    // A range stops at the last step that stays inside it and does not add its end: 0-127/32 gives
    // 96 last, as 128 is too high. Falling, 127-0/64 gives 127 and 63, as the next would be -1.
    const Case cases[] = {
        {"0,32,64,96,127", 127, {0, 32, 64, 96, 127}, ""},
        {"0-127/32", 127, {0, 32, 64, 96}, ""},
        {"3-6", 127, {3, 4, 5, 6}, ""},
        {"127-0/64", 127, {127, 63}, ""},  // falling
        {"0-16383/8192", 16383, {0, 8192}, ""},
        {"0,128", 127, {}, "--values '0,128': '128' is not a value (0 to 127)"},
        {"0-200/10", 127, {}, "--values '0-200/10': not FIRST-LAST or FIRST-LAST/STEP (0 to 127)"},
        {"0-10/0", 127, {}, "--values '0-10/0': not FIRST-LAST or FIRST-LAST/STEP (0 to 127)"},
        {"5", 127, {}, "--values '5': a sweep needs two values or more"},
        {"1,,2", 127, {}, "--values '1,,2': '' is not a value (0 to 127)"},
        {"1,+2", 127, {}, "--values '1,+2': '+2' is not a value (0 to 127)"},
    };
    for (const Case& c : cases) {
        std::vector<int> values;
        EXPECT_EQ(ParseValues(c.text, c.max, values), c.problem) << c.text;
        // The list is compared just for accepted texts; after a problem its content is not part of
        // the test.
        if (*c.problem == '\0') {
            EXPECT_EQ(values, c.values) << c.text;
        }
    }
}

// Rising values from first, with last included when a step lands on it: Range(0, 16383, 1500) ends
// at 15000, Range(0, 255, 17) at 255 itself. The step must be above zero, or the loop would not
// end properly.
std::vector<int> Range(int first, int last, int step) {
    std::vector<int> values;
    for (int v = first; v <= last; v += step)
        values.push_back(v);
    return values;
}

// Seven bits a byte at positions 0004 and 0005: 1500 is stored as 0B 5C, since 11 * 128 + 92 =
// 1500. Values up to 16383 fit.
void HighFirst(Message& m, int v) {
    m[7] = static_cast<unsigned char>(v >> 7);
    m[8] = static_cast<unsigned char>(v & 0x7F);
}

// Stores 45, which is 2D in hex, as 0D 02. The high half is not masked, so values must stay within
// 0 to 255 to leave a nibble. In steps of 17 both halves are equal, as in 34, hex 22, which is why
// the order cannot be told there.
void LowNibbleFirst(Message& m, int v) {
    m[7] = static_cast<unsigned char>(v & 0x0F);
    m[8] = static_cast<unsigned char>(v >> 4);
}

// Each case replaces the device by a function that stores the value in the dump. The expected line
// must give the place, the bits or the pair of bytes, the direction and, where one is found, the
// step.
TEST(ProbeAnswer, SaysWhereTheValueWentAndHowItIsStored) {
    struct Case {
        const char* name;
        std::vector<int> values;
        std::function<void(Message&, int)> store;
        const char* line;
    };
    const std::vector<int> sweep = {0, 18, 36, 54, 72, 90, 108, 126};
    // Shared by the cases that store through HighFirst in different steps: the step between the
    // values sent must not change the answer.
    const char* const highFirst =
        "B0 4A VV moves 0004...0005 (14bit, high byte first): rises with the value, step 1";
    // The bit field case keeps 5 in the low bits and stores v >> 4 above them, so 18 gives 15 in
    // hex and 126 gives 75. Its line names no step, as the field holds just the top three bits of
    // the value.
    const Case cases[] = {
        {"plain", sweep, [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "B0 4A VV moves 0001: rises with the value, step 1"},
        {"inverted", sweep, [](Message& m, int v) { m[4] = static_cast<unsigned char>(127 - v); },
         "B0 4A VV moves 0001: falls with the value, step 1"},
        {"bit field beside another", sweep,
         [](Message& m, int v) { m[5] = static_cast<unsigned char>(0x05 | (v >> 4) << 4); },
         "B0 4A VV moves 0002 (bits 4-6): rises with the value"},
        {"14-bit",
         {0, 100, 200, 300, 400, 500, 600},
         [](Message& m, int v) {
             // 600 is stored as 04 58, since 4 * 128 + 88 = 600. The high byte takes just the
             // values 0 to 4 over this sweep.
             m[7] = static_cast<unsigned char>(v >> 7);
             m[8] = static_cast<unsigned char>(v & 0x7F);
         },
         "B0 4A VV moves 0004...0005 (14bit, high byte first): rises with the value, step 1"},
        {"nibbles",
         {0, 10, 20, 30, 40, 50, 60, 70},
         [](Message& m, int v) {
             // 70 is 46 in hex, so it is stored as 06 04.
             m[7] = static_cast<unsigned char>(v & 0x0F);
             m[8] = static_cast<unsigned char>(v >> 4);
         },
         "B0 4A VV moves 0004...0005 (nibbles, low nibble first): rises with the value, step 1"},
        {"plain in steps of 8, only its bits 3-6 change",
         {0, 8, 16, 24, 32, 40, 48, 56},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "B0 4A VV moves 0001: rises with the value, step 1"},
        // Uneven steps over six dumps: the order rule cannot tell; the swept value can.
        {"uneven steps",
         {0, 18, 54, 72, 108, 126},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "B0 4A VV moves 0001: rises with the value, step 1"},
        // Steps that the rules of the series alone read as a byte in order and a bit field
        // beside it, or not at all: the pair read as the values sent.
        {"14-bit in steps of 1500", Range(0, 16383, 1500), HighFirst, highFirst},
        {"14-bit in steps of 1001", Range(0, 16383, 1001), HighFirst, highFirst},
        {"14-bit in steps of 2000", Range(0, 16383, 2000), HighFirst, highFirst},
        {"14-bit, low byte first", Range(0, 16383, 1500),
         [](Message& m, int v) {
             // The mirror of HighFirst: 1500 becomes 5C 0B, and the line must name the low byte
             // first.
             m[7] = static_cast<unsigned char>(v & 0x7F);
             m[8] = static_cast<unsigned char>(v >> 7);
         },
         "B0 4A VV moves 0004...0005 (14bit, low byte first): rises with the value, step 1"},
        // Each value's two nibbles alike: no sweep of these values can tell their order.
        {"nibbles in steps of 17", Range(0, 255, 17), LowNibbleFirst,
         "B0 4A VV moves 0004...0005 (nibbles, either nibble first): rises with the value, "
         "step 1"},
        {"nibbles in steps of 15", Range(0, 255, 15), LowNibbleFirst,
         "B0 4A VV moves 0004...0005 (nibbles, low nibble first): rises with the value, step 1"},
        // Three dumps: too few for the order rule, enough for the values sent.
        {"plain over three values",
         {0, 64, 100},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "B0 4A VV moves 0001: rises with the value, step 1"},
        {"a byte that does not go with the value",
         {0, 64, 100},
         [](Message& m, int v) {
             // The values 0, 64 and 100 give 3, 90 and 41: up and then down, so neither rising nor
             // falling fits.
             m[4] = static_cast<unsigned char>(v == 0 ? 3 : v == 64 ? 90 : 41);
         },
         "B0 4A VV moves 0001: changes, not explained"},
        {"a field as sent below a bit that stays", Range(0, 15, 3),
         [](Message& m, int v) { m[5] = static_cast<unsigned char>(0x10 | v); },
         "B0 4A VV moves 0002 (bits 0-3): rises with the value, step 1"},
        {"three times the value",
         {0, 10, 20, 30, 40},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(3 * v); },
         "B0 4A VV moves 0001: rises with the value, step 3"},
        // Twice the value is the value as sent in bits 1-6, above a bit that stays.
        {"twice the value",
         {0, 10, 20, 30, 40},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(2 * v); },
         "B0 4A VV moves 0001 (bits 1-6): rises with the value, step 1"},
        // The checksum falls by one with each value, without wrapping: it stays the checksum.
        {"beside a checksum that falls with it", Range(0, 5, 1),
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "B0 4A VV moves 0001: rises with the value, step 1"},
        {"ignored", sweep, [](Message&, int) {}, "B0 4A VV moves nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DumpFile> files = Answers(c.values, c.store);
        // The checksum byte moves in these dumps too, as DeviceDump sums the changed data. The
        // expected lines leave it out, so it must not be reported as a place the value went to.
        std::vector<Moved> moved = WhatMoved(BuildSeries(files, 3), files, c.values, 3);
        // The template text is just a label here, as no change is assembled or sent. That is why
        // the 14-bit cases, too, read B0 4A VV.
        EXPECT_EQ(AnswerLine("B0 4A VV", moved), c.line);
    }
}

// The first and last controller asked for, both included, and the controllers that are then swept.
struct EachCcCase {
    int first, last;
    std::vector<int> swept;
};

// Controllers 120 to 127 are MIDI's channel mode messages, such as all notes off. A range that
// crosses them is cut, 118-127 to 118 and 119, and 120-127 leaves nothing; a range of one,
// 121-121, is a request by name and is kept.
TEST(ProbeEachCc, LeavesOutChannelModeMessagesUnlessNamedAlone) {
    const EachCcCase cases[] = {
        {118, 127, {118, 119}}, {120, 127, {}},    {119, 120, {119}}, {121, 121, {121}},
        {127, 127, {127}},      {0, 2, {0, 1, 2}}, {119, 119, {119}},
    };
    for (const EachCcCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        EXPECT_EQ(EachCcControllers(c.first, c.last), c.swept);
    }
}

// Controllers that moved something, those that moved nothing, and all that were swept. The first
// two may add up to less than the third.
struct SummaryCase {
    size_t some, none, swept;
    const char* line;
};

TEST(ProbeEachCc, SummaryCountsWhatMovedAndWhatDidNot) {
    // The rest is swept less the other two: 5 - 2 - 1 gives the 2 with too few answers, and that
    // part is left out when it is zero. One controller is written in the singular, zero in the
    // plural.
    const SummaryCase cases[] = {
        {12, 3, 15, "12 controllers moved something, 3 nothing"},
        {1, 0, 1, "1 controller moved something, 0 nothing"},
        {0, 2, 2, "0 controllers moved something, 2 nothing"},
        // Too few answers: neither.
        {2, 1, 5, "2 controllers moved something, 1 nothing, 2 too few answers to tell"},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(EachCcSummary(c.some, c.none, c.swept), c.line);
}

}  // namespace
