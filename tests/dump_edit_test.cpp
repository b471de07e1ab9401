#include "send/dump_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/explain.h"
#include "send/write_dumps.h"
#include "tests/device_dump.h"

namespace {

// The factor 11 is odd, so the first 128 bytes all differ; Data(64, 1) starts 05h, 10h, 1Bh. Equal
// arguments give equal bytes, so a test can rebuild a dump with a few bytes changed.
Message Data(size_t size, unsigned seed) {
    Message d(size);
    for (size_t i = 0; i < size; ++i)
        d[i] = static_cast<unsigned char>((seed * 5 + i * 11) & 0x7F);
    return d;
}

// What kolbex-diff says of the checksum between two dumps: the option at the end of its
// checksum explanation, without "--checksum=", or empty.
std::string DiffOption(const std::vector<const Message*>& corpusDumps, const Message& a,
                       const Message& b, int offset) {
    DumpCorpus corpus(corpusDumps, offset);
    for (const Explanation& e : Explain(corpus, a, b)) {
        // The search string has 24 characters, so the option starts at `at` + 24; the 25 also
        // drops the closing parenthesis, which must end the text.
        size_t at = e.text.find("(kolbex-send --checksum=");
        if (e.rule == "checksum" && at != std::string::npos)
            return e.text.substr(at + 24, e.text.size() - at - 25);
    }
    return "";
}

// The edits of the --set texts made in turn on a copy of `m`, as kolbex-send makes them, then
// checked and stored in `m` by EditDump.
std::string SetInTurn(Message& m, int offset, const char* packedText,
                      const std::vector<std::string>& sets) {
    PackedEdit packed;
    std::string error;
    if (packedText != nullptr)
        error = ParsePackedEdit(packedText, packed);
    std::vector<ByteEdit> edits;
    for (const std::string& set : sets) {
        if (error.empty())
            error = ParseByteEdits(set, edits);
    }
    if (error.empty())
        error = CheckPackedRange(packed, offset, m);
    if (!error.empty())
        return error;
    Message edited = m;
    std::vector<ByteEdit> made;
    for (const ByteEdit& edit : edits)
        MakeEdit(packed, offset, edit, edited, made);
    return EditDump(m, offset, made, ChecksumEdit{}, false);
}

struct RoundTrip {
    const char* rule;
    Message header;
    size_t start;  // the range's first index
    // Index of position 0000: index 5 with offset 8 is position -3, written fffffffd.
    int offset;
};

// For every rule: the option kolbex-diff prints for two dumps of the device is the one
// kolbex-send takes; the dump it edits explains as that rule again, and differs from the
// original only in the edited byte and the checksum.
TEST(DumpEdit, EveryRuleRoundTripsThroughKolbexDiff) {
    const RoundTrip cases[] = {
        {"twos", {0xF0, 0x7D, 0x10, 0x01, 0x20}, 5, 5},
        // Address and data, as a Roland set command: the range starts in the header.
        {"twos", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F}, 5, 8},
        {"sum", {0xF0, 0x7D, 0x02}, 3, 3},
        {"ones", {0xF0, 0x7D, 0x03}, 3, 3},
        {"sum-a5", {0xF0, 0x7D, 0x01, 0x20}, 4, 4},
        {"xor", {0xF0, 0x7D, 0x04, 0x11}, 2, 2},
        {"sum14-high", {0xF0, 0x7D, 0x05}, 1, 0},
        {"sum14-low", {0xF0, 0x7D, 0x06}, 1, 3},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " from " + std::to_string(c.start));
        // The second dump moves data bytes 3 and 9, the third byte 20 as well. The first two moves
        // add 40h and 31h, 113 modulo 128, so they do not cancel and the checksum moves with the
        // data.
        Message original = DeviceDump(c.header, Data(64, 1), c.start, c.rule);
        Message data = Data(64, 1);
        data[3] = (data[3] + 0x40) & 0x7F;
        data[9] = (data[9] + 0x31) & 0x7F;
        Message changed = DeviceDump(c.header, data, c.start, c.rule);
        data[20] = (data[20] + 1) & 0x7F;
        Message third = DeviceDump(c.header, data, c.start, c.rule);
        std::string option = DiffOption({&original, &changed, &third}, original, changed, c.offset);
        ASSERT_EQ(option.substr(0, option.find(':')), c.rule);

        ChecksumEdit checksum;
        std::vector<ByteEdit> edits;
        ASSERT_EQ(ParseChecksumEdit(option, checksum), "");
        // Position 000a, to a value that moves the checksum's low 7 bits.
        size_t index = static_cast<size_t>(c.offset) + 10;
        // Adding 45h modulo 80h moves a sum by 69 modulo 128 whether or not the byte wraps, so its
        // low 7 bits must change; an xor changes with any one changed byte.
        unsigned char value = (original[index] + 0x45) & 0x7F;
        ASSERT_EQ(ParseByteEdits("000a=" + std::to_string(value), edits), "");
        Message edited = original;
        ASSERT_EQ(EditDump(edited, c.offset, edits, checksum, false), "");

        EXPECT_EQ(DiffOption({&original, &changed, &edited}, original, edited, c.offset), option);
        // Counts back from the F7 to the checksum's first byte: the first case has 5 + 64 + 1 + 1
        // = 71 bytes, so it is at index 69.
        size_t at = original.size() - 1 - checksum.rule->bytes;
        for (size_t i = 0; i < original.size(); ++i) {
            if (i != index && (i < at || i == original.size() - 1)) {
                EXPECT_EQ(edited[i], original[i]) << "at index " << i;
            }
        }
        // With the high byte first, the low 7 bits are in the second byte. The high byte is not
        // compared, as adding 69 need not carry into it.
        size_t low = at + (checksum.rule->highFirst ? 1 : 0);
        EXPECT_NE(edited[low], original[low]);
        EXPECT_EQ(edited[index], value);
    }
}

// A 14-bit sum before two bytes of the message's length, then the F7: the option kolbex-diff
// prints gives the checksum's place, and kolbex-send stores it there.
TEST(DumpEdit, AChecksumBeforeTheLengthGoesAtItsPlace) {
    // The length bytes are fixed at 20, so `data` must have 20 bytes. The sum leaves out the
    // program number, which differs between the dumps, so a range that took in index 9 would not
    // fit them all.
    auto dump = [](unsigned char program, const Message& data) {
        Message d = {0xF0, 0x00, 0x20, 0x3C, 0x0D, 0x00, 0x53, 0x01, 0x01, program};
        d.insert(d.end(), data.begin(), data.end());
        unsigned sum = 0;
        for (unsigned char b : data)
            sum += b;
        d.insert(d.end(), {static_cast<unsigned char>((sum >> 7) & 0x7F),
                           static_cast<unsigned char>(sum & 0x7F), 0x00, 0x14, 0xF7});
        return d;
    };
    Message data = Data(20, 4);
    Message a = dump(0, data);
    data[2] = 0x7F;
    Message b = dump(1, data);
    data[7] = 0x00;
    Message c = dump(2, data);
    std::string option = DiffOption({&a, &b, &c}, a, b, 0);
    ASSERT_EQ(option, "sum14-high:000a-001d@001e");
    ChecksumEdit checksum;
    ASSERT_EQ(ParseChecksumEdit(option, checksum), "");
    std::vector<ByteEdit> edits;
    ASSERT_EQ(ParseByteEdits("000c=01h", edits), "");
    Message edited = a;
    ASSERT_EQ(EditDump(edited, 0, edits, checksum, false), "");
    Message expected = a;
    expected[0x0c] = 0x01;
    // The 20 data bytes with the edit in them, for dump() to sum afresh: 2Ah becomes 01h, the sum
    // falls from 1210 to 1169, and 09h 11h is stored.
    Message body(expected.begin() + 10, expected.begin() + 30);
    EXPECT_EQ(edited, dump(0, body));

    // The message has 35 bytes: data at 000a to 001d, the sum at 001e, the length at 0020 and the
    // F7 at 0022. A two-byte checksum at 0021 would run into the F7, so 0020 is the last place
    // allowed.
    const std::pair<const char*, std::string> faults[] = {
        {"sum14-high:000a-001d@0021", "the checksum must go in the message's data (0001 to 0020)"},
        {"sum14-high:000a-001e@001e", "the range takes in the checksum's own place 001e"},
        {"sum14-high:000a-0022@0001",
         "the range must end in the message's data (at 0021 at the "
         "latest)"},
        {"sum14-high:001e-001d@0001", "the range must start in the message's data (0001 to 001d)"},
        {"sum14-high:000a-001d@", "not RULE:FIRST-LAST[@POS]"},
    };
    for (const auto& [text, error] : faults) {
        SCOPED_TRACE(text);
        ChecksumEdit wrong;
        std::string problem = ParseChecksumEdit(text, wrong);
        // Bounds that parse can only be judged against a message. Force is on, so the refusal
        // cannot come from a rule that fails on the old bytes.
        if (problem.empty()) {
            Message m = a;
            problem = EditDump(m, 0, {}, wrong, true);
            EXPECT_EQ(m, a);
        }
        EXPECT_NE(problem.find(error), std::string::npos) << problem;
    }
}

TEST(DumpEdit, ValuesAndPositionsAsTheReportPrintsThem) {
    struct Case {
        const char* text;
        int32_t position;
        unsigned char value;
    };
    const Case cases[] = {{"000a=52h", 0x0a, 0x52},   {"a=82", 0x0a, 82},  {"0A=082", 0x0a, 82},
                          {"fffffffd=7Fh", -3, 0x7F}, {"0040=0", 0x40, 0}, {"1=7fH", 1, 0x7F},
                          {"000a=0x52", 0x0a, 0x52},  {"b=0X7f", 0x0b, 0x7F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ByteEdit> edits;
        ASSERT_EQ(ParseByteEdits(c.text, edits), "");
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(edits[0].position, c.position);
        EXPECT_EQ(edits[0].value, c.value);
    }
    std::vector<ByteEdit> edits;
    ASSERT_EQ(ParseByteEdits("0001=01h,0002=2,fffffffe=03h", edits), "");
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[2].position, -2);
    // A header position with the data offset: fffffffe of offset 5 is index 3.
    Message m = {0xF0, 0x7D, 0x10, 0x01, 0x20, 0x00, 0x00, 0x00, 0xF7};
    ASSERT_EQ(EditDump(m, 5, edits, ChecksumEdit{}, false), "");
    EXPECT_EQ(m, (Message{0xF0, 0x7D, 0x10, 0x03, 0x20, 0x00, 0x01, 0x02, 0xF7}));
}

// Each refusal on one line, and the message left as it was.
TEST(DumpEdit, RefusalsLeaveTheDumpAlone) {
    const std::string rules = "twos, sum, ones, sum-a5, xor, sum14-high, sum14-low";
    const std::string syntax =
        "not POS=VALUE (POS in hex as the report prints it, VALUE as 52h or 82)";
    struct Case {
        const char* set;       // --set, or null
        const char* checksum;  // --checksum, or null
        bool force;
        std::string error;
    };
    const Case cases[] = {
        {"000a=80h", nullptr, false, "--set 000a=80h: 80h is not a data byte (00h to 7Fh)"},
        {"000a=128", nullptr, false, "--set 000a=128: 128 is not a data byte (00h to 7Fh)"},
        {"000a", nullptr, false, "--set '000a': " + syntax},
        {"=5", nullptr, false, "--set '=5': " + syntax},
        {"000g=5", nullptr, false, "--set '000g=5': " + syntax},
        {"100000000=5", nullptr, false, "--set '100000000=5': " + syntax},
        // A value that is no value says how one is written, of plain hex digits as hex.
        {"000a=7F", nullptr, false,
         "--set 000a=7F: '7F' is not a value: hex is written 7Fh or 0x7F, decimal 127"},
        {"000a=", nullptr, false,
         "--set 000a=: '' is not a value: hex is written 52h or 0x52, decimal 82"},
        {"000a=5x", nullptr, false,
         "--set 000a=5x: '5x' is not a value: hex is written 52h or 0x52, decimal 82"},
        {"000a=-1", nullptr, false,
         "--set 000a=-1: '-1' is not a value: hex is written 52h or 0x52, decimal 82"},
        {"0001=1,", nullptr, false, "--set '': " + syntax},
        {"0042=01h", nullptr, false,
         "--set 0042=01h: position 0042 is outside the message (fffffffb to 0041)"},
        {"fffffffa=01h", nullptr, false,
         "--set fffffffa=01h: position fffffffa is outside the message (fffffffb to 0041)"},
        {"fffffffb=01h", nullptr, false,
         "--set fffffffb=01h: position fffffffb is the message's F0"},
        {"0041=01h", nullptr, false, "--set 0041=01h: position 0041 is the message's F7"},
        {"0040=01h", "twos:0000-003f", false,
         "--set 0040=01h: position 0040 is the checksum, which --checksum computes"},
        {nullptr, "twos", false,
         "--checksum 'twos': not RULE:FIRST-LAST[@POS] (RULE one of " + rules + ")"},
        {nullptr, "twos:0000", false,
         "--checksum 'twos:0000': not RULE:FIRST-LAST[@POS] (RULE one of " + rules + ")"},
        {nullptr, "twos:x-003f", false,
         "--checksum 'twos:x-003f': not RULE:FIRST-LAST[@POS] (RULE one of " + rules + ")"},
        {nullptr, "crc:0000-003f", false, "--checksum crc:0000-003f: no rule crc (" + rules + ")"},
        {nullptr, "twos:0000-003e", false,
         "--checksum twos:0000-003e: the range must end at 003f, right before the checksum, "
         "which goes right before the F7 (or where @POS puts it)"},
        {nullptr, "sum14-high:0000-003f", false,
         "--checksum sum14-high:0000-003f: the range must end at 003e, right before the "
         "checksum, which goes right before the F7 (or where @POS puts it)"},
        {nullptr, "twos:fffffffb-003f", false,
         "--checksum twos:fffffffb-003f: the range must start in the message's data "
         "(fffffffc to 003f)"},
        {nullptr, "twos:0040-003f", false,
         "--checksum twos:0040-003f: the range must start in the message's data "
         "(fffffffc to 003f)"},
        // The rule of the wrong kind, a range one byte short, or a file edited by hand.
        {"000a=7fh", "sum:0000-003f", false,
         "--checksum sum:0000-003f: the rule does not hold on the file as it is (the range or "
         "rule is wrong, or the file was already edited; --force computes it afresh)"},
        {nullptr, "twos:0001-003f", true,
         "--checksum twos:0001-003f: the rule does not hold on the file as it is (the range or "
         "rule is wrong, or the file was already edited; --force computes it afresh)"},
    };
    Message original = DeviceDump({0xF0, 0x7D, 0x10, 0x01, 0x20}, Data(64, 2), 5, "twos");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<ByteEdit> edits;
        ChecksumEdit checksum;
        std::string error;
        if (c.set != nullptr)
            error = ParseByteEdits(c.set, edits);
        if (error.empty() && c.checksum != nullptr)
            error = ParseChecksumEdit(c.checksum, checksum);
        Message m = original;
        if (c.force) {
            // Where --force goes on, the checksum is computed afresh over the range given.
            ASSERT_EQ(EditDump(m, 5, edits, checksum, true), "");
            m = original;
        }
        if (error.empty())
            error = EditDump(m, 5, edits, checksum, false);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(m, original);
    }
}

TEST(DumpEdit, AMessageTooShortForItsChecksumIsRefused) {
    ChecksumEdit checksum;
    ASSERT_EQ(ParseChecksumEdit("sum14-high:0001-0001", checksum), "");
    // A 14-bit sum would take both bytes between F0 and F7 and leave none to sum, so even force is
    // refused.
    Message m = {0xF0, 0x01, 0x02, 0xF7};
    EXPECT_EQ(EditDump(m, 0, {}, checksum, true),
              "--checksum sum14-high:0001-0001: the message has no room for the checksum and a "
              "range");
    EXPECT_EQ(m, (Message{0xF0, 0x01, 0x02, 0xF7}));
}

// A file edited by hand, its checksum then wrong: --force makes it hold again.
TEST(DumpEdit, ForceComputesTheChecksumAfresh) {
    Message original = DeviceDump({0xF0, 0x7D, 0x10, 0x01, 0x20}, Data(64, 3), 5, "twos");
    Message byHand = original;
    // Index 15 is position 000a, inside the range: the sum becomes 97 modulo 128, which needs 1Fh,
    // while 20h stays stored.
    byHand[15] = (byHand[15] + 1) & 0x7F;
    ChecksumEdit checksum;
    ASSERT_EQ(ParseChecksumEdit("twos:0000-003f", checksum), "");
    std::vector<ByteEdit> edits;
    ASSERT_EQ(ParseByteEdits("0001=01h", edits), "");
    Message m = byHand;
    EXPECT_NE(EditDump(m, 5, edits, checksum, false), "");
    ASSERT_EQ(EditDump(m, 5, edits, checksum, true), "");
    // Keeps the hand edit and drops header, old checksum and F7. With 1Ah then set to 01h the data
    // sums to 72 modulo 128, so the new checksum is 38h.
    Message data(byHand.begin() + 5, byHand.end() - 2);
    data[1] = 0x01;
    EXPECT_EQ(m, DeviceDump({0xF0, 0x7D, 0x10, 0x01, 0x20}, data, 5, "twos"));
}

// Gives each test an empty directory, so Names() shows just what the test and WriteDumps left
// there, a stray temporary file included.
class WriteDumpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() /
            ("kolbex-write-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name can repeat in a later run, and create_directory accepts a directory that
        // exists, so old files have to go first.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
    }

    // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty
    // string.
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
};

TEST_F(WriteDumpsTest, WritesEveryMessageAndLeavesNoTemporaryFile) {
    std::string path = (dir_ / "out.syx").string();
    ASSERT_EQ(WriteDumps(path, {{0xF0, 0x01, 0xF7}, {0xF0, 0x7F, 0xF7}}, false), "");
    // This std::string constructor stops at a 00h, so the messages here must contain none.
    EXPECT_EQ(Read("out.syx"), std::string("\xF0\x01\xF7\xF0\x7F\xF7"));
    EXPECT_EQ(Names(), std::vector<std::string>{"out.syx"});
}

TEST_F(WriteDumpsTest, ReplacesAFileOnlyWhenTold) {
    std::string path = (dir_ / "out.syx").string();
    // The unnamed stream closes at the end of this statement, so WriteDumps finds the content
    // complete.
    std::ofstream(path) << "keep";
    EXPECT_EQ(WriteDumps(path, {{0xF0, 0x01, 0xF7}}, false),
              path + ": exists already (--force replaces it)");
    EXPECT_EQ(Read("out.syx"), "keep");
    ASSERT_EQ(WriteDumps(path, {{0xF0, 0x01, 0xF7}}, true), "");
    EXPECT_EQ(Read("out.syx"), std::string("\xF0\x01\xF7"));
    EXPECT_EQ(Names(), std::vector<std::string>{"out.syx"});
}

TEST_F(WriteDumpsTest, AFileThatCannotBeWrittenLeavesNothing) {
    std::string path = (dir_ / "missing" / "out.syx").string();
    std::string error = WriteDumps(path, {{0xF0, 0x01, 0xF7}}, false);
    EXPECT_EQ(error.rfind(path + ": cannot be written (", 0), 0u) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

}  // namespace

// Unpacked values go into packed data: the low seven bits at the data byte's position, the
// top bit in its group's first byte, either bit order; two values of one group share that
// byte; a value above 7Fh anywhere else is refused as before.
TEST(DumpEdit, SetsValuesInPackedData) {
    // Header of 3, then groups of eight from 0003: top-bit byte, seven data bytes.
    Message m = {0xF0, 0x7D, 0x01, 0x00, 0x10, 0x11, 0x12, 0x13,
                 0x14, 0x15, 0x16, 0x05, 0x20, 0x21, 0x22, 0xF7};
    struct Case {
        const char* packed;
        const char* set;
        Message expected;
        std::string error;
    };
    const Case cases[] = {
        {"0003-000e",
         "0005=C1h",
         {0xF0, 0x7D, 0x01, 0x02, 0x10, 0x41, 0x12, 0x13, 0x14, 0x15, 0x16, 0x05, 0x20, 0x21, 0x22,
          0xF7},
         ""},
        {"0003-000e:reversed",
         "0005=C1h",
         {0xF0, 0x7D, 0x01, 0x20, 0x10, 0x41, 0x12, 0x13, 0x14, 0x15, 0x16, 0x05, 0x20, 0x21, 0x22,
          0xF7},
         ""},
        // Bit 0 of 000b cleared and bit 2 set; a 7-bit value there clears its top bit.
        {"0003-000e",
         "000c=20h,000e=FFh",
         {0xF0, 0x7D, 0x01, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x04, 0x20, 0x21, 0x7F,
          0xF7},
         ""},
        {nullptr, "0005=C1h", m, "--set 0005=C1h: C1h is not a data byte (00h to 7Fh)"},
        {"0003-000e", "000b=80h", m, "--set 000b=80h: 80h is not a data byte (00h to 7Fh)"},
        {"0003-000f", "0005=01h", m,
         "--packed 0003-000f: the range must lie in the message's data (0001 to 000e)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        Message edited = m;
        EXPECT_EQ(SetInTurn(edited, 0, c.packed, {c.set}), c.error);
        EXPECT_EQ(edited, c.expected);
    }
    PackedEdit packed;
    EXPECT_EQ(ParsePackedEdit("0003", packed),
              "--packed '0003': not FIRST-LAST or FIRST-LAST:reversed");
    EXPECT_EQ(ParsePackedEdit("0003-000e:lsb", packed),
              "--packed '0003-000e:lsb': not FIRST-LAST or FIRST-LAST:reversed");
}

// Each edit is made on the message as the edits before it left it, in one --set or several:
// a top-bit byte set and then a value's top bit put into it, or the other way round; a value
// set twice.
TEST(DumpEdit, EachEditIsMadeOnTheOneBefore) {
    // Header of 3, then a group of eight from 0000 (offset 3): its top-bit byte 00h, seven
    // data bytes.
    const Message m = {0xF0, 0x7D, 0x01, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xF7};
    struct Case {
        const char* packed;
        std::vector<std::string> sets;
        std::vector<std::pair<size_t, unsigned char>> changes;  // by index
    };
    const Case cases[] = {
        {"0000-0007", {"0000=04h,0001=85h"}, {{3, 0x05}, {4, 0x05}}},
        {"0000-0007", {"0000=04h", "0001=85h"}, {{3, 0x05}, {4, 0x05}}},
        {"0000-0007", {"0001=85h", "0000=04h"}, {{3, 0x04}, {4, 0x05}}},
        {"0000-0007:reversed", {"0000=04h,0001=85h"}, {{3, 0x44}, {4, 0x05}}},
        {"0000-0007", {"0001=85h", "0002=86h"}, {{3, 0x03}, {4, 0x05}, {5, 0x06}}},
        {"0000-0007", {"0001=85h,0001=05h"}, {{4, 0x05}}},
        {"0000-0007", {"0000=7Fh,0001=05h"}, {{3, 0x7E}, {4, 0x05}}},
        {nullptr, {"0001=01h", "0001=02h,0002=03h"}, {{4, 0x02}, {5, 0x03}}},
    };
    for (const Case& c : cases) {
        std::string sets;
        for (const std::string& set : c.sets)
            sets += " --set " + set;
        SCOPED_TRACE((c.packed != nullptr ? std::string("--packed ") + c.packed : "") + sets);
        Message edited = m;
        ASSERT_EQ(SetInTurn(edited, 3, c.packed, c.sets), "");
        Message expected = m;
        for (const auto& [index, value] : c.changes)
            expected[index] = value;
        EXPECT_EQ(edited, expected);
    }
}
