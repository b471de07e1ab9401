/*
 * Checks how sysex is read from bytes, from a .syx file and from a directory of saved dumps, and
 * how such dumps are named. Plain ParseSysex refuses input at its first fault, while
 * SyxReading::Saved keeps the whole messages and reports the cut ones through CutMessage and
 * CutNote. The directory tests build on both the naming rules and the tolerant reading. Error
 * texts are compared word for word, so a changed wording has to be changed here too. The file
 * tests write real files under GoogleTest's temporary directory and remove them at the end.
 */
#include "common/syx.h"

#include "common/saved_dump_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An empty error marks a case that must parse; otherwise the parse must fail with exactly that
// text.
struct SysexCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<Message> messages;  // when it parses
    std::string error;              // when it does not
};

void PrintTo(const SysexCase& c, std::ostream* os) {
    *os << c.name;
}

// Offsets count from 0 and name the offending byte, except in NoEnd: there the position is that of
// the F0 left open (byte 3), not the end of the input. Input without a message is an error too,
// and a clock byte inside a message is refused here, unlike in a saved reading.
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
    // After a failure the content of messages is left unchecked, so this test promises callers
    // nothing about it.
    if (parsed) {
        EXPECT_EQ(messages, GetParam().messages);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SysexCases, testing::ValuesIn(kSysexCases),
                         [](const testing::TestParamInfo<SysexCase>& info) {
                             return std::string(info.param.name);
                         });

// A file saved from a transfer that was cut: each whole message is read, and each one cut
// short (by another status byte, as MIDI ends a message, or by the end of the file) is left
// out and said where. Real-time bytes are no cut.
TEST(SavedReading, LeavesOutMessagesCutShort) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::vector<Message> messages;
        std::vector<std::string> notes;
        std::string error;
    };
    // In AnotherStartEndsIt the stray 00 is passed over without a note. The F0 at byte 3 both cuts
    // the message from byte 1 and starts one of its own, which ends whole at byte 5. F6 then cuts
    // the message from byte 6, and the one from byte 9 runs into the end. NoWholeMessage expects
    // no notes although two messages are cut: the error speaks for them and names the first.
    const Case cases[] = {
        {"NoEndAtTheEnd",
         {0xF0, 0x01, 0xF7, 0xF0, 0x02},
         {{0xF0, 0x01, 0xF7}},
         {"bank.syx: the message at byte 3 is cut short (it has no F7): left out"},
         ""},
        {"ANoteOnEndsIt",
         {0xF0, 0x01, 0x90, 0x40, 0x7F, 0xF0, 0x02, 0xF7},
         {{0xF0, 0x02, 0xF7}},
         {"bank.syx: the message at byte 0 is cut short (90h at byte 2 ends it before its F7): "
          "left out"},
         ""},
        {"AnotherStartEndsIt",
         {0x00, 0xF0, 0x01, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF6, 0xF0, 0x04},
         {{0xF0, 0x02, 0xF7}},
         {"bank.syx: the message at byte 1 is cut short (F0h at byte 3 ends it before its F7): "
          "left out",
          "bank.syx: the message at byte 6 is cut short (F6h at byte 8 ends it before its F7): "
          "left out",
          "bank.syx: the message at byte 9 is cut short (it has no F7): left out"},
         ""},
        {"RealTimeBytesAreNoCut",
         {0xF0, 0x01, 0xF8, 0xFE, 0x02, 0xF7},
         {{0xF0, 0x01, 0x02, 0xF7}},
         {},
         ""},
        {"NoWholeMessage",
         {0xF0, 0x01, 0x90, 0xF0, 0x02},
         {},
         {},
         "holds no whole sysex message: the one at byte 0 is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Message> messages;
        std::vector<CutMessage> cut;
        std::string error;
        EXPECT_EQ(ParseSysex(c.bytes, messages, error, SyxReading::Saved, &cut), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(messages, c.messages);
        std::vector<std::string> notes;
        for (const CutMessage& m : cut)
            notes.push_back(CutNote("bank.syx", m));
        EXPECT_EQ(notes, c.notes);
        // Read for sending, the same bytes are refused where they are first cut.
        if (!c.notes.empty() || !c.error.empty()) {
            messages.clear();
            // Leaving out the reading mode selects the strict one. RealTimeBytesAreNoCut has
            // neither notes nor an error, so it does not get here.
            EXPECT_FALSE(ParseSysex(c.bytes, messages, error));
        }
    }
}

TEST(HexByte, Forms) {
    // One or two hex digits in either case, with an optional 0x or 0X. The expected value is an
    // int so that -1, for text to be refused, stays apart from the bytes 0 to 255.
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
    // Closing flushes the buffered bytes, so the read below sees the whole file.
    std::fclose(file);
    std::vector<Message> messages;
    std::string error;
    ASSERT_TRUE(ReadSyxFile(path, messages, error)) << error;
    EXPECT_EQ(messages, (std::vector<Message>{{0xF0, 0x7D, 0x01, 0xF7}, {0xF0, 0x7D, 0x02, 0xF7}}));
    // With the file gone, the same path now serves as the unreadable one.
    std::remove(path.c_str());
    messages.clear();
    EXPECT_FALSE(ReadSyxFile(path, messages, error));
    EXPECT_EQ(error, "cannot be read");
}

// Numbers are padded to four digits and grow beyond that without padding. Parsing accepts only
// what writing would produce: 00012.syx is refused because 12 is written 0012.syx. Zero is a valid
// number, which is why -1 marks the refused names.
TEST(SavedDumpNames, OnlyTheSpellingWeWrite) {
    EXPECT_EQ(SavedDumpName(1, false), "0001.syx");
    EXPECT_EQ(SavedDumpName(12345, false), "12345.syx");
    EXPECT_EQ(SavedDumpName(7, true), "0007-cut.syx");
    struct {
        const char* name;
        long number;  // -1: not ours
        bool cut;
    } cases[] = {
        {"0001.syx", 1, false},   {"0042-cut.syx", 42, true}, {"12345.syx", 12345, false},
        {"0000.syx", 0, false},   {"123.syx", -1, false},     {"00012.syx", -1, false},
        {"0001.SYX", -1, false},  {"+001.syx", -1, false},    {"0001.syx.tmp", -1, false},
        {".0001.syx", -1, false}, {"abcd.syx", -1, false},    {"0001-cut", -1, false},
        {"-cut.syx", -1, false},  {".syx", -1, false},        {"9999999999.syx", -1, false},
    };
    for (const auto& c : cases) {
        unsigned long number = 0;
        bool cut = false;
        bool ours = ParseSavedDumpName(c.name, number, cut);
        EXPECT_EQ(ours, c.number >= 0) << c.name;
        if (ours) {
            EXPECT_EQ(number, static_cast<unsigned long>(c.number)) << c.name;
            EXPECT_EQ(cut, c.cut) << c.name;
        }
    }
}

// Replaces a file of the same name and closes it, so the bytes can be read back as soon as this
// returns.
void WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen(path.string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST(SavedDumps, ADirectoryReadsAsOneFileInNumberOrder) {
    std::filesystem::path dir = testing::TempDir() + "saved_dumps_test";
    // A run that stopped at a failed ASSERT leaves its files behind, and they would spoil the
    // check of the empty directory. A missing directory is no error here.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<Message> messages;
    std::string error;
    EXPECT_FALSE(ReadDumps(dir.string(), messages, error));
    EXPECT_EQ(error, "holds no saved dump (0001.syx, ...)");

    // Number 10 is written before number 2, so the order of creation cannot pass for the order of
    // numbers.
    WriteFile(dir / "0010.syx", {0xF0, 0x0A, 0xF7});
    WriteFile(dir / "0002.syx", {0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7});
    WriteFile(dir / "0003-cut.syx", {0xF0, 0x04});  // skipped: never whole
    WriteFile(dir / "notes.txt", {'h', 'i'});
    WriteFile(dir / ".0011.syx.tmp", {0xF0});
    ASSERT_TRUE(ReadDumps(dir.string(), messages, error)) << error;
    // 0002.syx gives two messages and 0010.syx one. The files with other names, the temporary one
    // among them, neither add messages nor make the reading fail.
    EXPECT_EQ(messages,
              (std::vector<Message>{{0xF0, 0x02, 0xF7}, {0xF0, 0x03, 0xF7}, {0xF0, 0x0A, 0xF7}}));

    // A saved file cut short: its whole messages are read, the cut one noted.
    WriteFile(dir / "0004.syx", {0xF0, 0x05, 0xF7, 0xF0, 0x06});
    messages.clear();
    std::vector<std::string> sources, notes;
    ASSERT_TRUE(ReadDumps(dir.string(), messages, error, SyxReading::Saved, &sources, &notes))
        << error;
    // Three messages from before and the whole one of 0004.syx. 0003-cut.syx adds neither a
    // message nor a note, as it is not opened for its content.
    EXPECT_EQ(messages.size(), 4u);
    EXPECT_EQ(notes, (std::vector<std::string>{(dir / "0004.syx").string() +
                                               ": the message at byte 3 is cut short (it has no "
                                               "F7): left out"}));
    // One with no whole message is refused.
    WriteFile(dir / "0005.syx", {0xF0, 0x05});
    messages.clear();
    // One such file fails the whole directory, though others hold good messages. 0004.syx comes
    // first and is cut as well, yet the error names 0005.syx: without a reading mode ReadDumps
    // still tolerates cut messages, unlike ParseSysex.
    EXPECT_FALSE(ReadDumps(dir.string(), messages, error));
    EXPECT_EQ(error, "0005.syx: holds no whole sysex message: the one at byte 0 is cut short");
    std::filesystem::remove_all(dir);
}

}  // namespace
