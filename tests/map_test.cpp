// The device map: reading and its refusals, decoding and encoding per encoding, the draft
// from a series and its update.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "map/device_map.h"
#include "map/map_check.h"
#include "map/map_decode.h"
#include "map/map_draft.h"
#include "map/map_dumps.h"
#include "map/map_encode.h"
#include "map/map_export.h"
#include "map/map_labels.h"
#include "map/map_set.h"
#include "tests/packed_data.h"

namespace {

// A message type of 20 bytes behind a 3-byte header, data offset 3: the data runs 0000-000e,
// a checksum would stand at 000f.
const std::string HEAD =
    "format = 1\noffset = 3\n[[message]]\nname = \"t\"\nlength = 20\n"
    "header = \"F0 7D ??\"\n";

std::string Field(const std::string& body) {
    return "[[message.field]]\n" + body;
}

// One text that must be refused. Line and message are compared exactly, so a changed wording in
// the reader has to be changed here too.
struct BadMap {
    std::string text;
    // Counted from 1 in `text`. A fault in one key gives that key's line, while a fault of
    // position, overlap or repeated name gives the line of the field's header: with HEAD's six
    // lines and a first field of five, a clash found in the second is reported at 12.
    int line;
    std::string message;
};

TEST(MapReading, RefusesWithTheLine) {
    const std::vector<BadMap> cases = {
        {"format = 2\n", 1, "format 2 is not 1, which this version reads"},
        {"format = 1\nofset = 3\n", 2, "unknown key 'ofset' in the map"},
        {HEAD + "colour = 1\n", 7, "unknown key 'colour' in a message"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nsize = 2\n"), 10,
         "unknown key 'size' in a field"},
        {HEAD + Field("name = \"a\"\nat = \"0010\"\n"), 7,
         "a: position 0010 and its 1 bytes lie outside the message"},
        {HEAD + Field("name = \"a\"\nat = \"000f\"\nencoding = \"14bit-high\"\n"), 7,
         "a: position 000f and its 2 bytes lie outside the message"},
        {HEAD + Field("name = \"a\"\nat = \"0002\"\nencoding = \"bits\"\nbits = \"0-3\"\n") +
             Field("name = \"b\"\nat = \"0002\"\nencoding = \"bits\"\nbits = \"3-4\"\n"),
         12, "'b' and 'a' share bit 3 of 0002"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nencoding = \"text\"\nlength = 4\n") +
             Field("name = \"b\"\nat = \"0003\"\n"),
         12, "'b' and 'a' share bit 0 of 0003"},
        {HEAD + "checksum = \"twos:0000-000f\"\n", 7,
         "t: the checksum's range 0000-000f holds the checksum itself"},
        {HEAD + "checksum = \"twos:0000-000e\"\n" + Field("name = \"a\"\nat = \"000f\"\n"), 8,
         "'a' and the checksum share bit 0 of 000f"},
        {HEAD + "checksum = \"twos:0000-000e\"\npacking = { range = \"0000-000f\" }\n", 8,
         "t: the packing range holds the checksum"},
        {HEAD + "checksum = \"crc:0000-000f\"\n", 7,
         "t: checksum rule 'crc' is unknown (twos, sum, ones, sum-a5, xor, sum14-high, "
         "sum14-low)"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nencoding = \"float\"\n"), 10,
         "a: unknown encoding 'float' (byte, bits, 14bit-high, 14bit-low, nibbles-low, "
         "nibbles-high, text)"},
        {HEAD + Field("name = \"a\"\nunpacked = \"0000\"\n"), 7,
         "a: unpacked, but the message has no packing"},
        {HEAD + "packing = { range = \"0000-000e\" }\n" +
             Field("name = \"a\"\nunpacked = \"000d\"\n"),
         8, "a: position unpacked 000d and its 1 bytes lie outside the unpacked data"},
        {HEAD + "packing = { range = \"0000-000e\" }\n" +
             Field("name = \"a\"\nunpacked = \"0000\"\n") + Field("name = \"b\"\nat = \"0000\"\n"),
         11, "'b' and 'a' share bit 0 of 0000"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nrange = [9, 2]\n"), 10,
         "a: range 9 to 2 is empty"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\n") + Field("name = \"a\"\nat = \"0001\"\n"), 10,
         "two fields are called 'a'"},
        {HEAD + Field("name = \"a\"\n"), 7, "a: give one of at, unpacked or record"},
        {HEAD + "records = { first = \"0000\", size = 4, count = 5 }\n", 7,
         "t: the records run past the message"},
        {HEAD + "header = \"F0\"\n", 7,
         "Error while parsing key-value pair: cannot redefine "
         "existing string 'header'"},
        // Longer than any message kolbex takes in.
        {"format = 1\n[[message]]\nname = \"t\"\nlength = 16777217\nheader = \"F0\"\n", 4,
         "t: length 16777217 is not that of a sysex message (3 to 16777216)"},
        {"format = 1\n[[message]]\nname = \"t\"\nlength = 1073741824\nheader = \"F0\"\n", 4,
         "t: length 1073741824 is not that of a sysex message (3 to 16777216)"},
        // A record field against a message field in the second record, either way round, and
        // two record fields.
        {HEAD + "records = { first = \"0000\", size = 4, count = 2 }\n" +
             Field("name = \"a\"\nrecord = \"0001\"\n") + Field("name = \"b\"\nat = \"0005\"\n"),
         11, "'b' and 'a' share bit 0 of 0005"},
        {HEAD + "records = { first = \"0000\", size = 4, count = 2 }\n" +
             Field("name = \"a\"\nat = \"0005\"\n") + Field("name = \"b\"\nrecord = \"0001\"\n"),
         11, "'b' and 'a' share bit 0 of 0005"},
        {HEAD + "records = { first = \"0000\", size = 4, count = 2 }\n" +
             Field("name = \"a\"\nrecord = \"0001\"\nencoding = \"14bit-low\"\n") +
             Field("name = \"b\"\nrecord = \"0002\"\n"),
         12, "'b' and 'a' share bit 0 of 0002"},
        // The message that sets a field, parsed as kolbex-probe parses --change.
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nchange = \"B0 4A\"\n"), 10,
         "a: change 'B0 4A': no place for the value (VV, or VH and VL)"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nchange = \"4A VV\"\n"), 10,
         "a: change '4A VV': must start with a status byte"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nchange = \"F0 7D VV CS F7\"\n"), 10,
         "a: change 'F0 7D VV CS F7': CS needs change_checksum RULE:FIRST-LAST for it"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nchange = \"F0 7D VV CS F7\"\n"
                      "change_checksum = \"crc:0001-0002\"\n"),
         10,
         "a: change_checksum crc:0001-0002: no rule crc (twos, sum, ones, sum-a5, xor, "
         "sum14-high, sum14-low)"},
        {HEAD + Field("name = \"a\"\nat = \"0000\"\nchange_checksum = \"twos:0001-0002\"\n"), 10,
         "a: change needs a template (B0 4A VV)"},
    };
    for (const BadMap& c : cases) {
        DeviceMap map;
        MapError e;
        EXPECT_FALSE(ReadMap(c.text, map, e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.message, c.message) << c.text;
    }
}

// The 20-byte type with a device table after it, from line 7.
std::string Device(const std::string& body) {
    return HEAD + "[device]\n" + body;
}

TEST(MapReading, RefusesADeviceTableWithTheLine) {
    const std::vector<BadMap> cases = {
        {Device("edit-buffer = \"u\"\n"), 7,
         "the device table names 'u', no message type of the map"},
        {Device("program = [\"t\", 3]\n"), 8, "program is not a type's name or a list of them"},
        {Device("detect = \"no\"\n"), 8, "detect is not true or false"},
        {Device("detect = false\nidentity-request = \"F0 7E 7F 06 01 F7\"\n"
                "identity-reply = \"F0 7E ?? 06 02 F7\"\n"),
         7, "the device table: detect = false, yet an identity request or reply"},
        {Device("identity-request = \"F0 7E 7F 06 01 F7\"\n"), 7,
         "the device table: an identity request needs the shape of its reply, and the reply "
         "its request"},
        {Device("identity-request = \"F0 7E ?? 06 01 F7\"\n"), 8,
         "identity-request has no place for ??"},
        {Device("identity-request = \"F0 7E 7F 06 01\"\n"), 8,
         "identity-request is not a sysex message, F0 to F7 with 7-bit bytes between"},
        {Device("identity-request = \"F0 7E 80 06 01 F7\"\n"), 8,
         "identity-request is not a sysex message, F0 to F7 with 7-bit bytes between"},
        {Device("edit-buffer = \"t\"\nedit-buffer-request = \"F0 7D {program} F7\"\n"), 9,
         "edit-buffer-request has no place for {program}"},
        {Device("program-request = \"F0 7D 8{channel} F7\"\n"), 8,
         "program-request: '8{channel}' is not a hex byte, {channel} or {program}"},
        {Device("identity-request = \"F0 7E 7F 06 01 F7\"\n"
                "identity-reply = \"F0 7E {channel} {channel} F7\"\n"),
         7, "the device table: the identity reply holds {channel} more than once"},
        {Device("program-request = \"F0 7D {program} F7\"\n"), 7,
         "the device table: a program request or number, but no program type"},
        {Device("edit-buffer = \"t\"\nchannel = \"fffffffe\"\n"), 7,
         "channel fffffffe is not a ?? byte of the header of t"},
        {Device("edit-buffer = \"t\"\nchannel = \"0001\"\n"), 7,
         "channel 0001 is not a ?? byte of the header of t"},
        {Device("program = \"t\"\nchannel = \"ffffffff\"\nprogram-number = \"ffffffff\"\n"), 7,
         "the device table: the channel and the program number are one byte"},
        {Device("channel = \"fffffffd\"\n"), 8,
         "channel: 'fffffffd' is not a position after the F0, in hex"},
        {Device("banks = { count = 0, size = 4 }\n"), 8,
         "banks need a count and a size of 1 to 65536"},
        {Device("bank = \"t\"\nbanks = { count = 1 }\n"), 9, "the banks has no size"},
        {Device("edit = \"t\"\n"), 8, "unknown key 'edit' in the device table"},
        {"format = 1\ndevice = 3\n", 2, "device is not a name or a table"},
    };
    for (const BadMap& c : cases) {
        DeviceMap map;
        MapError e;
        EXPECT_FALSE(ReadMap(c.text, map, e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.message, c.message) << c.text;
    }
}

TEST(MapReading, WritesTheDeviceTableItReads) {
    const std::string text =
        "format = 1\noffset = 3\n[device]\nname = \"Synth\"\n"
        "identity-request = \"F0 7E {channel} 06 01 F7\"\n"
        "identity-reply = \"F0 7E 1{channel} 06 02 ?? F7\"\ndetect-wait = 200\n"
        "edit-buffer = [\"t\", \"u\"]\nedit-buffer-request = \"F0 7D 2{channel} 10 F7\"\n"
        "program = \"t\"\nprogram-request = \"F0 7D {channel} 11 {program} F7\"\nbank = \"u\"\n"
        "channel = \"fffffffe\"\nprogram-number = \"ffffffff\"\n"
        "banks = { count = 2, size = 64 }\n"
        "[[message]]\nname = \"t\"\nlength = 20\nheader = \"F0 ?? ??\"\n"
        "[[message]]\nname = \"u\"\nlength = 30\nheader = \"F0 ?? 00\"\n";
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(text, map, e)) << e.line << ": " << e.message;
    EXPECT_EQ(map.device, "Synth");
    EXPECT_EQ(map.table.editBuffer, (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(map.table.channelAt, 1u);
    EXPECT_EQ(map.table.programAt, 2u);
    ASSERT_EQ(map.table.identityReply.size(), 7u);
    EXPECT_EQ(map.table.identityReply[2].kind, ShapeByte::Channel);
    EXPECT_EQ(map.table.identityReply[2].value, 0x10u);
    EXPECT_EQ(map.table.identityReply[5].kind, ShapeByte::Any);
    DeviceMap again;
    ASSERT_TRUE(ReadMap(WriteMap(map), again, e)) << e.message << "\n" << WriteMap(map);
    EXPECT_EQ(WriteMap(again), WriteMap(map));
    EXPECT_NE(WriteMap(map).find("\n[device]\nname = \"Synth\"\n"), std::string::npos);
    EXPECT_NE(WriteMap(map).find("program-request = \"F0 7D {channel} 11 {program} F7\"\n"),
              std::string::npos);

    // Without the table, the map says in comments what it can tell of one: the header bytes
    // that vary, and reads back as it was.
    map.table = DeviceTable{};
    map.device = "Synth";
    const std::string draft = WriteMap(map);
    EXPECT_NE(draft.find("device = \"Synth\"\n"), std::string::npos) << draft;
    EXPECT_NE(draft.find("# [device]\n# name = \"Synth\"\n# detect = false\n"
                         "# edit-buffer = \"t\"\n# varying in the header of t: fffffffe "
                         "ffffffff\n# varying in the header of u: fffffffe\n"
                         "# channel = \"fffffffe\"\n"),
              std::string::npos)
        << draft;
    ASSERT_TRUE(ReadMap(draft, again, e)) << e.message;
    EXPECT_FALSE(again.table.present);
}

// The escapes are UTF-8, two bytes for the accented letter and three for the last character. They
// must come back byte for byte. The text also shows that a map without any message type is
// accepted.
TEST(MapReading, TakesTextOutsideAsciiInStringsAndComments) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(
        ReadMap("format = 1  # \xc3\xa9t\xc3\xa9\ndevice = \"Caf\xc3\xa9 \xe3\x83\x94\"\n", map, e))
        << e.message;
    EXPECT_EQ(map.device, "Caf\xc3\xa9 \xe3\x83\x94");
}

TEST(MapReading, WritesWhatItReads) {
    const std::string text =
        HEAD + "checksum = \"twos:0000-000e\"\npacking = { range = \"0008-000e\" }\n" +
        Field(
            "name = \"Wave\"\nat = \"0000\"\nencoding = \"bits\"\nbits = \"0-1\"\nrest = 0x40\n"
            "values = { 0 = \"Saw\", 1 = \"Square\" }\n") +
        Field("name = \"Name\"\nat = \"0001\"\nencoding = \"text\"\nlength = 4\n") +
        Field("name = \"Depth\"\nunpacked = \"0002\"\nrange = [0, 200]\nunit = \"%\"\n") +
        Field("name = \"CC 74\"\nat = \"0005\"\nchange = \"B0 4A VV\"\n") +
        Field(
            "name = \"Level\"\nat = \"0006\"\nchange = \"F0 7D 10 VV CS F7\"\n"
            "change_checksum = \"twos:0001-0003\"\n");
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(text, map, e)) << e.line << ": " << e.message;
    DeviceMap again;
    ASSERT_TRUE(ReadMap(WriteMap(map), again, e)) << WriteMap(map);
    EXPECT_EQ(WriteMap(again), WriteMap(map));
    EXPECT_NE(WriteMap(map).find("values = { 0 = \"Saw\", 1 = \"Square\" }\n"), std::string::npos);
    EXPECT_NE(WriteMap(map).find("name = \"Level\"\nat = \"0006\"\nencoding = \"byte\"\n"
                                 "change = \"F0 7D 10 VV CS F7\"\n"
                                 "change_checksum = \"twos:0001-0003\"\n"),
              std::string::npos);
}

// A message of the 20-byte type, data bytes from `data`.
Message Of(const std::vector<unsigned char>& data) {
    Message m(20, 0);
    m[0] = 0xF0;
    m[1] = 0x7D;
    m[2] = 0x10;
    for (size_t i = 0; i < data.size(); ++i)
        m[3 + i] = data[i];
    m[19] = 0xF7;
    return m;
}

// One encoding, checked in both directions: `value` must turn the message into `data`, and
// decoding that message must give `number`.
struct Codec {
    // Appended after the name key, so it must hold whole lines, each with its newline.
    std::string field;                // the field's keys
    std::string value;                // as --set takes it
    std::vector<unsigned char> data;  // the data bytes it makes, from 0000
    // The plain number behind `value`, which may be written in hex with a trailing h or as a
    // value's name: 7Fh gives 127 and Square gives 3.
    long long number;
};

// 1000 is 7 * 128 + 104, so its halves are 07h and 68h, in the order the encoding names. On
// unpacked data the halves have eight bits each: 33000 is 80E8h, so the bytes 80h and E8h are
// stored as 00h and 68h with their top bits in bits 0 and 1 of the group's first byte. That byte
// already holds 05h, whose bit 2 is kept, and becomes 07h.
TEST(MapValues, EncodesAndDecodesEveryEncoding) {
    const std::vector<Codec> cases = {
        {"at = \"0000\"\n", "100", {100}, 100},
        {"at = \"0000\"\n", "7Fh", {0x7F}, 127},
        {"at = \"0000\"\nencoding = \"bits\"\nbits = \"4-5\"\n", "2", {0x25}, 2},
        {"at = \"0000\"\nencoding = \"bits\"\nbits = \"6-6\"\n", "1", {0x45}, 1},
        {"at = \"0000\"\nencoding = \"14bit-high\"\n", "1000", {0x07, 0x68}, 1000},
        {"at = \"0000\"\nencoding = \"14bit-low\"\n", "1000", {0x68, 0x07}, 1000},
        {"at = \"0000\"\nencoding = \"nibbles-low\"\n", "A5h", {0x05, 0x0A}, 0xA5},
        {"at = \"0000\"\nencoding = \"nibbles-high\"\n", "A5h", {0x0A, 0x05}, 0xA5},
        // Unpacked byte 1 of the packing at 0000: its top bit is bit 1 of the group's first.
        {"unpacked = \"0001\"\n", "200", {0x02 | 0x05, 0x00, 200 - 128}, 200},
        {"unpacked = \"0000\"\nencoding = \"14bit-high\"\n", "33000", {0x07, 0x00, 0x68}, 33000},
        {"at = \"0000\"\nvalues = { 3 = \"Square\" }\n", "Square", {3}, 3},
    };
    for (const Codec& c : cases) {
        DeviceMap map;
        MapError e;
        // Every case gets the packing, even those that use plain positions. A plain field may lie
        // inside the packed range as long as no unpacked field shares its bits.
        std::string text =
            HEAD + "packing = { range = \"0000-000e\" }\n" + Field("name = \"f\"\n" + c.field);
        ASSERT_TRUE(ReadMap(text, map, e)) << c.field << e.message;
        const MessageType& t = map.types[0];
        // 05h in the first data byte: bits beside a bit field, and a packed group's top bits,
        // which the edit keeps.
        Message m = Of({0x05});
        // Encode edits the message in place and returns an empty string on success, otherwise the
        // text of the refusal. For bits 4-5 and the value 2 it sets 20h beside the 05h already
        // there, which makes 25h.
        ASSERT_EQ(Encode(t, t.fields[0], m, c.value), "") << c.field;
        Message expected = Of(c.data);
        // The whole message is compared, so a byte changed outside the field fails the case as
        // well.
        EXPECT_EQ(m, expected) << c.field;
        EXPECT_EQ(Decode(t, t.fields[0], m).number, c.number) << c.field;
    }
}

TEST(MapValues, RefusesValuesNamingTheField) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(
        ReadMap(HEAD + Field("name = \"Cutoff\"\nat = \"0000\"\nrange = [0, 100]\n") +
                    Field("name = \"Wave\"\nat = \"0001\"\nencoding = \"bits\"\nbits = "
                          "\"0-1\"\nvalues = { 0 = \"Saw\", 1 = \"Square\" }\n") +
                    Field("name = \"Name\"\nat = \"0002\"\nencoding = \"text\"\nlength = 3\n"),
                map, e));
    const MessageType& t = map.types[0];
    const std::vector<std::pair<std::pair<size_t, std::string>, std::string>> cases = {
        {{0, "101"}, "Cutoff: 101 is outside its range, 0 to 100"},
        {{0, "high"}, "Cutoff: 'high' is not a number: hex is written 52h or 0x52, decimal 82"},
        {{0, "-1"}, "Cutoff: '-1' is not a number: hex is written 52h or 0x52, decimal 82"},
        {{0, "5A"}, "Cutoff: '5A' is not a number: hex is written 5Ah or 0x5A, decimal 90"},
        {{1, "Sqare"}, "Wave: 'Sqare' is not a number or a name of its values (Saw, Square)"},
        {{1, "4"}, "Wave: 4 does not fit its encoding (bits, 0 to 3)"},
        {{2, "Pads"}, "Name: 'Pads' is longer than its 3 characters"},
    };
    for (const auto& [edit, message] : cases) {
        Message m = Of({});
        EXPECT_EQ(Encode(t, t.fields[edit.first], m, edit.second), message);
        EXPECT_EQ(m, Of({}));
    }
    Message m = Of({});
    ASSERT_EQ(Encode(t, t.fields[2], m, "Ab"), "");
    EXPECT_EQ(Decode(t, t.fields[2], m).text, "Ab ");
    // A name that ends at a 00h: the rest of its field is padding.
    m[t.header.size() + 3] = 'C';
    m[t.header.size() + 4] = 0x00;
    EXPECT_EQ(Decode(t, t.fields[2], m).text, "AC");
}

// kolbex-send --map's pairs, each set on the message as the pairs before it left it: two bit
// fields of one byte, two unpacked fields of one group's top-bit byte, a field set twice. The
// bytes each pair reports, stored in turn on the message as it came, give the same message.
TEST(MapValues, SetByNameSetsEachFieldOnTheOneBefore) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(
        HEAD + "packing = { range = \"0008-000e\" }\n" +
            Field("name = \"Wave\"\nat = \"0002\"\nencoding = \"bits\"\nbits = \"0-1\"\n"
                  "values = { 2 = \"Triangle\" }\n") +
            Field("name = \"Octave\"\nat = \"0002\"\nencoding = \"bits\"\nbits = \"2-4\"\n") +
            Field("name = \"Attack\"\nunpacked = \"0000\"\n") +
            Field("name = \"Decay\"\nunpacked = \"0001\"\n"),
        map, e))
        << e.message;
    const MessageType& t = map.types[0];
    struct Case {
        std::vector<std::string> pairs;
        std::vector<unsigned char> data;  // from 0000, as the pairs leave it
        std::string error;                // of the last pair
        bool position = false;            // the last pair is a position, for --set
    };
    const std::vector<Case> cases = {
        {{"Wave=Triangle", "Octave=3"}, {0, 0, 0x4E}, ""},
        {{"Octave=3", "Wave=Triangle", "Octave=1"}, {0, 0, 0x46}, ""},
        {{"Attack=200", "Decay=200"}, {0, 0, 0x40, 0, 0, 0, 0, 0, 0x03, 0x48, 0x48}, ""},
        {{"Attack=200", "Attack=5"}, {0, 0, 0x40, 0, 0, 0, 0, 0, 0x00, 0x05}, ""},
        {{"Wave=Triangle", "Octave=8"},
         {0, 0, 0x42},
         "--set Octave=8: Octave: 8 does not fit its encoding (bits, 0 to 7)"},
        {{"Wave=Triangle", "0002=00h"}, {0, 0, 0x42}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs.back());
        const Message original = Of({0, 0, 0x40});
        Message m = original, stored = original;
        for (size_t p = 0; p < c.pairs.size(); ++p) {
            std::vector<std::pair<size_t, unsigned char>> bytes;
            bool position = false;
            bool last = p + 1 == c.pairs.size();
            EXPECT_EQ(SetByName(map, &t, m, c.pairs[p], bytes, position), last ? c.error : "");
            EXPECT_EQ(position, last && c.position);
            for (const auto& [index, value] : bytes)
                stored[index] = value;
        }
        EXPECT_EQ(m, Of(c.data));
        EXPECT_EQ(stored, m);
    }
    Message m = Of({});
    std::vector<std::pair<size_t, unsigned char>> bytes;
    bool position = false;
    EXPECT_EQ(SetByName(DeviceMap{}, nullptr, m, "Wave=1", bytes, position),
              "--set Wave=1: the message matches no message type of the map (" +
                  std::to_string(m.size()) + " bytes)");
    EXPECT_EQ(SetByName(map, &t, m, "Wav=1", bytes, position),
              "--set Wav=1: no field 'Wav' in the map's t; did you mean Wave? (kolbex-map decode "
              "MAP FILE.syx lists the fields)");
    EXPECT_EQ(SetByName(map, &t, m, "Pitch=1", bytes, position),
              "--set Pitch=1: no field 'Pitch' in the map's t (kolbex-map decode MAP FILE.syx "
              "lists the fields)");
    EXPECT_EQ(SetByName(map, &t, m, "Wave", bytes, position), "--set Wave: not NAME=VALUE");
    EXPECT_EQ(m, Of({}));
    EXPECT_TRUE(bytes.empty());
}

// One --set's pairs with --map: a text field's value keeps what follows a comma unless it is
// a pair of its own, a field's or a position's.
TEST(MapValues, SetPairsKeepCommasInText) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(
        ReadMap(HEAD + Field("name = \"Cutoff\"\nat = \"0000\"\n") +
                    Field("name = \"Name\"\nat = \"0002\"\nencoding = \"text\"\nlength = 6\n"),
                map, e))
        << e.message;
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Name=Hi, you", {"Name=Hi, you"}},
        {"Cutoff=1,Name=a,x=y,", {"Cutoff=1", "Name=a,x=y,"}},
        {"Name=a,Cutoff=2", {"Name=a", "Cutoff=2"}},
        {"Name=a,0003=1", {"Name=a", "0003=1"}},
        {"Cutoff=1,,Cutoff=2", {"Cutoff=1", "", "Cutoff=2"}},
        {"Name", {"Name"}},
    };
    for (const auto& [text, pairs] : cases)
        EXPECT_EQ(MapSetPairs(&map.types[0], text), pairs) << text;
    EXPECT_EQ(MapSetPairs(nullptr, "Name=a,b"), (std::vector<std::string>{"Name=a", "b"}));
}

// The type a message of no type comes nearest to, and what sets them apart.
TEST(MapValues, NoTypeNamesTheNearest) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(HEAD + Field("name = \"Cutoff\"\nat = \"0000\"\n"), map, e)) << e.message;
    // Another model's byte 1, a dump cut short, and both.
    Message header = Of({}), shorter(header.begin(), header.begin() + 6), both = Of({});
    header[1] = 0x7C;
    shorter.push_back(0xF7);
    both[1] = 0x7C;
    both.insert(both.end() - 1, 0x00);
    struct Case {
        Message message;
        std::string nearest;
    };
    const std::vector<Case> cases = {
        {header, "whose header byte 1 is 7Dh, not 7Ch"},
        {shorter, "of 20 bytes"},
        {both, "of 20 bytes, whose header byte 1 is 7Dh, not 7Ch"},
    };
    for (const Case& c : cases) {
        std::vector<MapDump> dumps = {{"x.syx", 1, &c.message}};
        std::vector<std::string> faults, unnamed;
        CheckDumps(map, dumps, faults, unnamed);
        EXPECT_EQ(faults,
                  std::vector<std::string>{"x.syx #1: matches no message type of the map (" +
                                           std::to_string(c.message.size()) +
                                           " bytes; nearest: t, " + c.nearest + ")"});
    }
}

// Two dumps of the 20-byte type each, data bytes from `before` and `after`.
struct CheckCase {
    std::string type;  // the type's keys after HEAD: packing, records, fields
    std::vector<unsigned char> before, after;
    std::vector<std::string> faults;
    std::vector<std::string> unnamed;
};

TEST(MapCheck, BitsBesideOtherFieldsAndTopBits) {
    const std::string packing = "packing = { range = \"0000-0007\" }\n";
    const std::string records = "records = { first = \"0000\", size = 2, count = 3 }\n";
    const std::vector<CheckCase> cases = {
        // A record's bits hold its rest in every record.
        {records + Field("name = \"Flag\"\nrecord = \"0000\"\nencoding = \"bits\"\n"
                         "bits = \"0-1\"\nrest = 0x40\n"),
         {0x41, 0, 0x41, 0, 0x41, 0},
         {0x41, 0, 0x01, 0, 0x42, 0},
         {"b.syx #1: Flag[2]: the bits outside its fields are 00h, not 40h"},
         {"t: 0002"}},
        // An unpacked byte's rest takes in its top bit.
        {packing + Field("name = \"Mode\"\nunpacked = \"0000\"\nencoding = \"bits\"\n"
                         "bits = \"0-3\"\nrest = 0x80\n"),
         {0x01, 0x03},
         {0x00, 0x03},
         {"b.syx #1: Mode: the bits outside its fields are 00h, not 80h"},
         {"t: 0000"}},
        // Bits beside a nibble's high half: the nibble is not outside the bits' fields, nor
        // are the bits, or the rest they say, more than the nibble.
        {Field("name = \"Level\"\nat = \"0000\"\nencoding = \"nibbles-low\"\n") +
             Field("name = \"Mode\"\nat = \"0001\"\nencoding = \"bits\"\nbits = \"4-5\"\n"
                   "rest = 0x40\n"),
         {0x05, 0x7A},
         {0x05, 0x5A},
         {},
         {}},
        {Field("name = \"Level\"\nat = \"0000\"\nencoding = \"nibbles-low\"\n"),
         {0x05, 0x0A},
         {0x05, 0x1A},
         {"b.syx #1: Level: byte 0001 is more than a nibble"},
         {"t: 0001"}},
        // Unpacked nibbles: another byte's top bit in the group's first byte is not theirs,
        // their own is.
        {packing + Field("name = \"Big\"\nunpacked = \"0004\"\n") +
             Field("name = \"Level\"\nunpacked = \"0001\"\nencoding = \"nibbles-low\"\n"),
         {0x10, 0, 0x0A, 0x05, 0, 0x01},
         {0x10, 0, 0x0A, 0x05, 0, 0x02},
         {},
         {}},
        {packing + Field("name = \"Level\"\nunpacked = \"0001\"\nencoding = \"nibbles-low\"\n"),
         {0x00, 0, 0x0A, 0x05},
         {0x02, 0, 0x0A, 0x05},
         {"b.syx #1: Level: byte 0002 is more than a nibble"},
         {"t: 0000"}},
        // What changes in no field: a top bit of a byte no field holds, the bits beside a
        // bit field.
        {packing + Field("name = \"Attack\"\nunpacked = \"0000\"\n") +
             Field("name = \"Wave\"\nat = \"0008\"\nencoding = \"bits\"\nbits = \"0-1\"\n"),
         {0x01, 0x05, 0, 0, 0, 0, 0, 0, 0x01},
         {0x21, 0x05, 0, 0, 0, 0, 0, 0, 0x11},
         {},
         {"t: 0000 0008"}},
    };
    for (const CheckCase& c : cases) {
        DeviceMap map;
        MapError e;
        ASSERT_TRUE(ReadMap(HEAD + c.type, map, e)) << c.type << e.message;
        const Message before = Of(c.before), after = Of(c.after);
        std::vector<std::string> faults, unnamed;
        CheckDumps(map, {{"a.syx", 1, &before}, {"b.syx", 1, &after}}, faults, unnamed);
        EXPECT_EQ(faults, c.faults) << c.type;
        EXPECT_EQ(unnamed, c.unnamed) << c.type;
    }
}

struct LabelCase {
    std::vector<unsigned char> before, after;
    size_t at;  // the data position
    bool values;
    std::string label;
};

TEST(MapValues, LabelsNameTheFieldsWhoseBitsChanged) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(
        HEAD + "packing = { range = \"0000-0007\" }\n" +
            "records = { first = \"000b\", size = 2, count = 2 }\n" +
            Field("name = \"Attack\"\nunpacked = \"0000\"\n") +
            Field("name = \"Decay\"\nunpacked = \"0001\"\n") +
            Field("name = \"Wave\"\nat = \"0008\"\nencoding = \"bits\"\nbits = \"0-1\"\n"
                  "values = { 2 = \"Triangle\" }\n") +
            Field("name = \"Octave\"\nat = \"0008\"\nencoding = \"bits\"\nbits = \"2-4\"\n") +
            Field("name = \"Cutoff\"\nat = \"0009\"\n") +
            Field("name = \"Step\"\nrecord = \"0000\"\n"),
        map, e))
        << e.message;
    // Attack 05h and Decay 10h, their top bits 0 and 1 of 0000; Wave 2, Octave 3.
    const std::vector<unsigned char> base = {0x00, 0x05, 0x10, 0, 0, 0, 0, 0, 0x0E};
    auto with = [&](size_t at, unsigned char value) {
        std::vector<unsigned char> data = base;
        data.resize(std::max(data.size(), at + 1));
        data[at] = value;
        return data;
    };
    const std::vector<LabelCase> cases = {
        {base, with(0, 0x02), 0, true, "Decay: 16 | 144"},
        {base, with(0, 0x02), 0, false, "Decay"},
        {base, with(0, 0x03), 0, true, "Attack: 5 | 133; Decay: 16 | 144"},
        {base, with(0, 0x20), 0, true, "not in the map"},
        {base, with(2, 0x11), 2, true, "Decay: 16 | 17"},
        {base, with(8, 0x12), 8, true, "Octave: 3 | 4"},
        {base, with(8, 0x11), 8, true, "Wave: Triangle (2) | 1; Octave: 3 | 4"},
        {base, with(9, 0x40), 9, true, "Cutoff"},
        {base, with(0x0d, 0x40), 0x0d, true, "Step[2]"},
        {base, with(0x0a, 0x40), 0x0a, true, "not in the map"},
        // Asked of a byte that did not change: every field it holds.
        {base, base, 8, false, "Wave; Octave"},
    };
    for (const LabelCase& c : cases) {
        EXPECT_EQ(ChangeLabel(map, Of(c.before), Of(c.after), 3 + c.at, c.values), c.label)
            << c.at << " " << c.label;
    }
}

// What a live report's changes mean: a line per field whose value changed, its values as
// decode prints them, then the changed bytes that no field holds, then a checksum that fails.
TEST(MapValues, NameChangesSaysWhatEachChangeIs) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(
        HEAD +
            "checksum = \"twos:0000-000e\"\nrecords = { first = \"0009\", size = 2, count = 2 }\n" +
            Field("name = \"Cutoff\"\nat = \"0000\"\n") +
            Field("name = \"Wave\"\nat = \"0001\"\nencoding = \"bits\"\nbits = \"0-1\"\n"
                  "values = { 0 = \"Saw\", 1 = \"Square\" }\n") +
            Field("name = \"Octave\"\nat = \"0001\"\nencoding = \"bits\"\nbits = \"2-3\"\n") +
            Field("name = \"Tempo\"\nat = \"0002\"\nencoding = \"14bit-high\"\nunit = \"bpm\"\n") +
            Field("name = \"Name\"\nat = \"0004\"\nencoding = \"text\"\nlength = 3\n") +
            Field("name = \"Level\"\nrecord = \"0000\"\n"),
        map, e))
        << e.line << ": " << e.message;
    const MessageType& t = map.types[0];
    auto closed = [&](Message m) {
        ApplyChecksum(t, m);
        return m;
    };
    const Message before = closed(Of({64, 0x00, 0x00, 120, 'A', 'b', 'c', 0, 0, 10, 0, 20}));
    struct Case {
        std::vector<std::pair<size_t, unsigned char>> edits;  // data position, new byte
        bool close;                                           // the checksum made to hold
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{}, true, {}},
        {{{0, 80}}, true, {"Cutoff: 64 -> 80"}},
        {{{1, 0x01}}, true, {"Wave: Saw (0) -> Square (1)"}},
        // Two fields of one byte, each on its own line; a 14-bit value's two bytes on one.
        {{{1, 0x09}, {2, 0x01}, {3, 0x00}},
         true,
         {"Wave: Saw (0) -> Square (1)", "Octave: 0 -> 2", "Tempo: 120 bpm -> 128 bpm"}},
        {{{5, 'x'}}, true, {"Name: \"Abc\" -> \"Axc\""}},
        {{{11, 21}}, true, {"Level[2]: 20 -> 21"}},
        // Bits of a byte that no field of it holds, and a byte of no field.
        {{{1, 0x40}, {7, 0x33}}, true, {"Not in the map: 0001 0007"}},
        {{{0, 65}}, false, {"Cutoff: 64 -> 65", "Checksum twos:0000-000e does not hold."}},
    };
    for (const Case& c : cases) {
        Message after = before;
        for (const auto& [at, value] : c.edits)
            after[3 + at] = value;
        if (c.close)
            after = closed(after);
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        EXPECT_EQ(NameChanges(map, before, after, 3), c.lines);
    }
    // Positions count from the report's offset; a message of no type says so.
    Message after = before;
    after[10] = 0x33;
    EXPECT_EQ(NameChanges(map, before, closed(after), 0),
              std::vector<std::string>{"Not in the map: 000a"});
    // A packed group's first byte holds the top bit of each of its seven: only the field whose
    // top bit moved is named, and nothing is left.
    DeviceMap packed;
    ASSERT_TRUE(ReadMap(HEAD + "packing = { range = \"0000-000e\" }\n" +
                            Field("name = \"Attack\"\nunpacked = \"0000\"\n") +
                            Field("name = \"Decay\"\nunpacked = \"0001\"\n"),
                        packed, e))
        << e.message;
    EXPECT_EQ(NameChanges(packed, Of({0x00, 100, 20}), Of({0x02, 100, 20}), 3),
              std::vector<std::string>{"Decay: 20 -> 148"});
    EXPECT_EQ(NameChanges(packed, Of({0x00, 100, 20}), Of({0x10, 100, 20}), 3),
              std::vector<std::string>{"Not in the map: 0000"});
    Message other(21, 0), changed(21, 0);
    changed[5] = 1;
    EXPECT_EQ(NameChanges(map, other, changed, 3),
              std::vector<std::string>{"No message type of the map is of these 21 bytes."});
    EXPECT_TRUE(NameChanges(map, other, other, 3).empty());
}

// Which messages a report compares: one length, and by a type's header, its open bytes too.
TEST(MapValues, SameKindByLengthAndHeader) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(HEAD, map, e)) << e.message;
    Message tone1 = Of({1}), tone2 = Of({2});
    tone2[2] = 0x11;  // the header's open byte: another address
    Message loose(21, 1), looseToo(21, 2), shorter(20, 1);
    const std::vector<std::tuple<Message, Message, bool>> cases = {
        {tone1, Of({9}), true},   // the same type and address
        {tone1, tone2, false},    // another address
        {loose, looseToo, true},  // no type: the length alone
        {shorter, tone1, false},  // no type and a type, of one length
        {loose, shorter, false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(SameKind(map, a, b), same);
        EXPECT_EQ(SameKind(map, b, a), same);
    }
}

// Eight dumps of 30 bytes, offset 5: a name at 0000-0005, a 14-bit value low byte first at
// 0008 that carries, bits 4-5 of 000a beside a constant bit 0, a rising byte at 000c, and the
// two's complement checksum of 0000-0017.
std::vector<DumpFile> SeriesFiles() {
    // Each name is padded to six characters, so the bytes after it stand at the same position in
    // every dump.
    const char* names[] = {"Mango ", "Apple ", "Peach ", "Lemon ",
                           "Grape ", "Olive ", "Berry ", "Cocoa "};
    std::vector<DumpFile> files;
    for (int k = 0; k < 8; ++k) {
        std::vector<unsigned char> data(24, 0);
        for (int i = 0; i < 6; ++i)
            data[i] = static_cast<unsigned char>(names[k][i]);
        // Runs from 100 to 520. The first step goes from 100 to 160, that is from 64h 00h to 20h
        // 01h: the low byte falls while the high one goes up, which ties the two bytes together as
        // one value.
        int v = 100 + 60 * k;
        data[8] = static_cast<unsigned char>(v & 0x7F);
        data[9] = static_cast<unsigned char>(v >> 7);
        // (k * 5) % 4 runs 0, 1, 2, 3 and starts again, so the byte goes 01h, 11h, 21h, 31h. Bit 0
        // stays set in all of them and must turn up in the draft as the field's rest.
        data[10] = static_cast<unsigned char>(0x01 | (((k * 5) % 4) << 4));
        // Ends at 10 + 13 * 7 = 101, so it stays within a data byte and never wraps.
        data[12] = static_cast<unsigned char>(10 + 13 * k);
        unsigned sum = 0;
        for (unsigned char b : data)
            sum += b;
        // Five header bytes, 24 data bytes, the checksum at index 29 and the F7 at 30. A position
        // in the map is the index less 5, so the checksum stands at 0018.
        Message m(31, 0);
        const unsigned char header[] = {0xF0, 0x7D, 0x10, 0x01, 0x20};
        std::copy(std::begin(header), std::end(header), m.begin());
        std::copy(data.begin(), data.end(), m.begin() + 5);
        // Data and checksum together give 0 modulo 128. The outer modulo matters when the sum is
        // itself a multiple of 128: 128 - 0 would be 80h, which is no data byte, and it turns that
        // into 0.
        m[29] = static_cast<unsigned char>((128 - sum % 128) % 128);
        m[30] = 0xF7;
        // Names built piece by piece: GCC 12's Release build warns wrongly of
        // "..." + std::string&&.
        std::string name = "d";
        name += std::to_string(k);
        name += ".syx";
        files.push_back(DumpFile{name, {m}, {}});
    }
    return files;
}

// The fields are flattened into one text, a line each, so that a missing, extra or misplaced field
// shows in a single comparison. Byte 0009 must have no line of its own, as it is the high half of
// the value at 0008.
TEST(MapDraft, DraftsEveryClaim) {
    DeviceMap map = DraftMap(SeriesFiles(), 5);
    ASSERT_EQ(map.types.size(), 1u);
    const MessageType& t = map.types[0];
    EXPECT_EQ(t.checksum.text, "twos:0000-0017");
    std::string fields;
    for (const MapField& f : t.fields) {
        fields += f.name + " " + EncodingName(f.encoding);
        if (f.encoding == Encoding::Bits) {
            fields += ' ';
            fields += std::to_string(f.lowBit);
            fields += '-';
            fields += std::to_string(f.highBit);
            fields += " rest ";
            fields += std::to_string(f.rest);
        }
        if (f.encoding == Encoding::Text) {
            fields += ' ';
            fields += std::to_string(f.length);
        }
        fields += "\n";
    }
    EXPECT_EQ(fields,
              "unnamed_0000 text 6\nunnamed_0008 14bit-low\nunnamed_000a bits 4-5 rest 1\n"
              "unnamed_000c byte\n");
    // The draft reads back, and holds on its own dumps.
    DeviceMap again;
    MapError e;
    // The check below uses the map as read back, not the drafted one, so it also covers what
    // writing and reading make of the draft.
    ASSERT_TRUE(ReadMap(WriteMap(map), again, e)) << e.message << "\n" << WriteMap(map);
    std::vector<DumpFile> files = SeriesFiles();
    std::vector<std::string> faults, unnamed;
    EXPECT_EQ(CheckDumps(again, DumpsOf(files), faults, unnamed), 0u);
    EXPECT_TRUE(unnamed.empty());
}

// Names that end at a 00h with the next field right after them, which the series says in two
// parts: the draft makes one field up to the longest name, which decodes each dump's name
// whole.
const char* const NAMES[] = {"Warm Pad", "Bass 1", "Strings", "Brass", "Lead Synth", "Organ"};

// One file with six messages, where SeriesFiles gives eight files with one each. Every message is
// 46 bytes long whatever its name, because the moving part is written over a filler of fixed
// length.
DumpFile NamesFile() {
    const unsigned char next[] = {0x03, 0x11, 0x40, 0x12, 0x05, 0x66, 0x01, 0x09};
    DumpFile file{"names.syx", {}, {}};
    for (const char* name : NAMES) {
        Message m = {0xF0, 0x7D, 0x10, 0x01, 0x20};
        // The filler reaches to index 44. The longest name needs 15 + 10 + 1 + 8 = 34 bytes, so
        // nothing is written past it and the F7 lands at index 45 each time.
        m.resize(45, 0x7F);
        size_t p = 15;
        for (const char* c = name; *c != 0; ++c)
            m[p++] = static_cast<unsigned char>(*c);
        // The bytes that follow start right behind this 00h, at index 21 after "Brass" but at 26
        // after "Lead Synth".
        m[p++] = 0x00;
        for (unsigned char b : next)
            m[p++] = b;
        m.push_back(0xF7);
        file.messages.push_back(m);
    }
    return file;
}

TEST(MapDraft, ANameThatMovesWhatFollowsIsOneField) {
    DumpFile file = NamesFile();
    DeviceMap map = DraftMap({file}, 5);
    ASSERT_EQ(map.types.size(), 1u);
    const MessageType& t = map.types[0];
    std::vector<const MapField*> text;
    for (const MapField& f : t.fields) {
        if (f.encoding == Encoding::Text)
            text.push_back(&f);
    }
    ASSERT_EQ(text.size(), 1u);
    // Counted from the F0, so 15 is position 000a at offset 5.
    EXPECT_EQ(text[0]->at, 15u);
    // The length of "Lead Synth", whose 00h lies just outside the field. For "Brass" the field
    // also takes in the 00h and four bytes of what follows, and decoding must stop at the 00h.
    EXPECT_EQ(text[0]->length, 10u);
    for (size_t k = 0; k < file.messages.size(); ++k)
        EXPECT_EQ(Decode(t, *text[0], file.messages[k]).text, NAMES[k]);
}

// Nibble-split names: each pair is drafted in the order in which the name reads, and decodes
// to its letters.
TEST(MapDraft, NibblesInTheOrderTheNameReads) {
    const char* names[] = {"HEAVEN BRASS", "BRASS SECT 2", "ORGAN 1 FULL", "STRINGS SOFT"};
    for (bool highFirst : {true, false}) {
        SCOPED_TRACE(highFirst ? "high nibble first" : "low nibble first");
        DumpFile file{"nibbles.syx", {}, {}};
        for (const char* name : names) {
            Message m = {0xF0, 0x7D, 0x10, 0x01, 0x20};
            for (const char* c = name; *c != 0; ++c) {
                auto high = static_cast<unsigned char>(*c >> 4);
                auto low = static_cast<unsigned char>(*c & 0x0F);
                m.insert(m.end(), {highFirst ? high : low, highFirst ? low : high});
            }
            m.push_back(0xF7);
            file.messages.push_back(m);
        }
        DeviceMap map = DraftMap({file}, 5);
        ASSERT_EQ(map.types.size(), 1u);
        const MessageType& t = map.types[0];
        ASSERT_FALSE(t.fields.empty());
        for (const MapField& f : t.fields) {
            EXPECT_EQ(f.encoding, highFirst ? Encoding::NibblesHigh : Encoding::NibblesLow);
            size_t letter = (f.at - 5) / 2;
            for (size_t k = 0; k < file.messages.size(); ++k)
                EXPECT_EQ(Decode(t, f, file.messages[k]).number, names[k][letter]) << f.name;
        }
    }
}

// A name in two-byte characters is left to the person: a text field would read its 00h
// bytes as the name's end.
TEST(MapDraft, LeavesANameInTwoByteCharacters) {
    DumpFile file{"wide.syx", {}, {}};
    for (const char* name : {"Warm Pad", "Bass 1  ", "Strings ", "Brass   "}) {
        Message m = {0xF0, 0x7D, 0x10, 0x01, 0x20};
        for (const char* c = name; *c != 0; ++c)
            m.insert(m.end(), {static_cast<unsigned char>(*c), static_cast<unsigned char>(0)});
        m.push_back(0xF7);
        file.messages.push_back(m);
    }
    const std::vector<DumpFile> files = {file};
    Series series = BuildSeries(files, 5);
    ASSERT_EQ(series.groups.size(), 1u);
    ASSERT_EQ(series.groups[0].claims.size(), 1u);
    EXPECT_EQ(series.groups[0].claims[0].rule, "text");
    DeviceMap map = DraftFromSeries(series, 5);
    ASSERT_EQ(map.types.size(), 1u);
    EXPECT_TRUE(map.types[0].fields.empty()) << WriteMap(map);
}

// The draft takes what it places from the claims themselves: with their label and phrase
// blank it is the same, but for the comments that quote them.
TEST(MapDraft, ReadsTheClaimsNotTheirText) {
    // Two constant bytes are put between the checksum and the F7. The checksum is then no longer
    // the last byte before the F7, so its rule has to name its place, hence the @0018 in the
    // second case.
    std::vector<DumpFile> later = SeriesFiles();
    for (DumpFile& f : later)
        f.messages[0].insert(f.messages[0].end() - 1, {0x00, 0x1F});
    struct Case {
        std::vector<DumpFile> files;
        // Empty for the series that has no checksum to look for.
        std::string checksum;
    };
    const Case cases[] = {
        {SeriesFiles(), "twos:0000-0017"},
        {later, "twos:0000-0017@0018"},
        {{NamesFile()}, ""},
    };
    for (const Case& c : cases) {
        Series series = BuildSeries(c.files, 5);
        // Takes the map by value, so only the copy loses its comments. They quote the claims'
        // words and would differ once those are blanked.
        auto uncommented = [](DeviceMap map) {
            for (MessageType& t : map.types) {
                for (MapField& f : t.fields)
                    f.comment.clear();
            }
            return WriteMap(map);
        };
        // Must be drafted before the loop below, which blanks the claims in the series itself.
        std::string drafted = uncommented(DraftFromSeries(series, 5));
        for (SeriesGroup& g : series.groups) {
            for (SeriesClaim& claim : g.claims) {
                claim.label.clear();
                claim.phrase.clear();
            }
        }
        EXPECT_EQ(uncommented(DraftFromSeries(series, 5)), drafted);
        // Without a text field in the draft, two drafts that placed nothing would also be equal
        // and prove little.
        EXPECT_NE(drafted.find("\"text\""), std::string::npos) << drafted;
        if (!c.checksum.empty()) {
            EXPECT_NE(drafted.find("checksum = \"" + c.checksum + "\""), std::string::npos)
                << drafted;
        }
    }
}

// Claims on unpacked data and on records, as the rules give them: the draft places them so
// that they decode to the claims' values.
TEST(MapDraft, PlacesClaimsOnPackedDataAndRecords) {
    // 30 bytes, offset 5: three groups of eight packed from 0000; unpacked bytes 2 and 3 a
    // 14-bit value of eight-bit halves, high first.
    std::vector<Message> packed;
    // The three values cover the top bits: 300 is 012Ch and sets neither, 700 is 02BCh and sets
    // the low half's, 40000 is 9C40h and sets the high half's.
    const long long spans[] = {300, 700, 40000};
    for (long long v : spans) {
        Message m(30, 0);
        m[0] = 0xF0;
        m[29] = 0xF7;
        unsigned hi = static_cast<unsigned>(v >> 8), lo = static_cast<unsigned>(v & 0xFF);
        // The group's first byte collects the top bits, bit 2 for unpacked byte 2 and bit 3 for
        // byte 3. For 700 it is 08h, followed at indexes 8 and 9 by 02h and 3Ch.
        m[5] = static_cast<unsigned char>(((hi >> 7) << 2) | ((lo >> 7) << 3));
        m[8] = static_cast<unsigned char>(hi & 0x7F);
        m[9] = static_cast<unsigned char>(lo & 0x7F);
        packed.push_back(m);
    }
    // 40 bytes, offset 5: four records of 8 from 0000, byte 2 of each rising.
    std::vector<Message> bank;
    // Byte 2 of record r holds 10 * k + r, so a decoded value tells both its dump and its record.
    for (unsigned char k = 0; k < 4; ++k) {
        Message m(40, 0);
        m[0] = 0xF0;
        m[39] = 0xF7;
        for (size_t r = 0; r < 4; ++r)
            m[5 + r * 8 + 2] = static_cast<unsigned char>(10 * k + r);
        bank.push_back(m);
    }
    DumpFile file{"f.syx", {}, {}};
    Series series;
    SeriesGroup a{30, {}, {}, {}, {}, {}};
    // The dumps point into `packed`, so it had to be complete first: a later push_back could move
    // its messages. The file and both vectors must also outlive the series.
    for (const Message& m : packed)
        a.dumps.push_back({&file, "p.syx", a.dumps.size() + 1, &m});
    // The packed range as the series names it, then a value on the unpacked data.
    SeriesClaim range{"packed", {5, 13, 21}, "0000...0017", "is packed eight into seven", {}, {}};
    // First and last byte of the range as message indexes, 0000 and 0017 at offset 5. The map
    // keeps the end one past the last byte, hence the 29 expected below.
    range.packing = {true, 5, 28, true};
    a.claims.push_back(range);
    SeriesClaim span{"14bit", {8, 9}, "0003 and 0004", "is a 14-bit value", {300, 700, 40000}, {}};
    // The same two bytes, counted in the unpacked data. The indexes 8 and 9 above count in the
    // message, where the group's first byte comes before them.
    span.unpacked = {2, 3};
    a.claims.push_back(span);
    SeriesGroup b{40, {}, {}, {}, {}, {}};
    for (const Message& m : bank)
        b.dumps.push_back({&file, "b.syx", b.dumps.size() + 1, &m});
    SeriesClaim step{"order", {7, 15, 23, 31}, "0002", "rises with every dump", {0, 10, 20, 30},
                     {}};
    // First record at index 5, 8 bytes each, 4 of them. The claim's indexes 7, 15, 23 and 31 are
    // byte 2 of each, and the draft must make a single field of them.
    step.record = {5, 8, 4};
    b.claims.push_back(step);
    series.groups = {a, b};

    DeviceMap map = DraftFromSeries(series, 5);
    DeviceMap read;
    MapError e;
    ASSERT_TRUE(ReadMap(WriteMap(map), read, e)) << e.message << "\n" << WriteMap(map);
    ASSERT_EQ(read.types.size(), 2u);
    const MessageType& p = read.types[0];
    ASSERT_TRUE(p.packing.present);
    EXPECT_EQ(p.packing.first, 5u);
    EXPECT_EQ(p.packing.end, 29u);
    // The claim about the range becomes the message's packing and not a field, which leaves the
    // 14-bit value alone.
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_EQ(p.fields[0].place, Place::Unpacked);
    EXPECT_EQ(p.fields[0].encoding, Encoding::FourteenHigh);
    for (size_t k = 0; k < packed.size(); ++k)
        EXPECT_EQ(Decode(p, p.fields[0], packed[k]).number, spans[k]);
    const MessageType& r = read.types[1];
    EXPECT_EQ(r.records.count, 4u);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].place, Place::Record);
    EXPECT_EQ(r.fields[0].at, 2u);
    // Records are counted from 0: dump 3, record 2 holds 10 * 3 + 2.
    EXPECT_EQ(Decode(r, r.fields[0], bank[3], 2).number, 32);
}

// A bank of 16 records of 32 bytes in one message, from 0000 at offset 5: in each a byte
// at 0002 that moves and a name at offset 20.
DumpFile BankFile() {
    const char* names[] = {"Glass Bell", "Soft Pad", "Warm Bass", "Brass Hit"};
    Message m = {0xF0, 0x7D, 0x10, 0x01, 0x20};
    for (unsigned k = 0; k < 16; ++k) {
        Message record(32, 0);
        for (unsigned j = 0; j < 20; ++j)
            record[j] = static_cast<unsigned char>(j % 7 == 2 ? (k * 13 + j) % 100 : j % 30 + 10);
        std::string name = names[k % 4];
        name.resize(10, ' ');
        name[9] = static_cast<char>('A' + k);
        std::copy(name.begin(), name.end(), record.begin() + 20);
        m.insert(m.end(), record.begin(), record.end());
    }
    m.push_back(0xF7);
    return DumpFile{"bank.syx", {m}, {}};
}

// The bank's name is drafted in the records, its own length long.
TEST(MapDraft, PlacesANameInEachRecord) {
    DumpFile file = BankFile();
    const Message& m = file.messages[0];
    DeviceMap map = DraftMap({file}, 5);
    ASSERT_EQ(map.types.size(), 1u);
    const MessageType& t = map.types[0];
    const MapField* name = nullptr;
    for (const MapField& f : t.fields) {
        if (f.encoding == Encoding::Text)
            name = &f;
    }
    ASSERT_NE(name, nullptr) << WriteMap(map);
    EXPECT_EQ(name->place, Place::Record);
    EXPECT_EQ(name->at, 20u);
    EXPECT_EQ(name->length, 10u);
    EXPECT_EQ(Decode(t, *name, m, 5).text, "Soft Pad F");
}

// Claims at one position in different places, or on different bits of one byte: each
// keeps its field, under a name no other field of the type has.
TEST(MapDraft, EveryClaimedFieldHasANameOfItsOwn) {
    // 40 bytes, offset 5: a byte at 0003, packing over 0008-000f with a byte at unpacked
    // 0003, records of 4 from 0010 with a byte at 0003 of each; the low nibbles of 0018 and
    // 0019, and bits 4-5 of 0018.
    std::vector<Message> dumps;
    for (unsigned char k = 0; k < 3; ++k) {
        Message m(40, 0);
        m[0] = 0xF0;
        m[39] = 0xF7;
        m[8] = static_cast<unsigned char>(10 * k);
        m[17] = static_cast<unsigned char>(5 * k);
        for (size_t r = 0; r < 4; ++r)
            m[24 + 4 * r] = static_cast<unsigned char>(k + r);
        m[29] = static_cast<unsigned char>(0x10 * k);
        m[30] = k;
        dumps.push_back(m);
    }
    SeriesClaim message{"order", {8}, "0003", "rises", {0, 10, 20}, {}};
    SeriesClaim range{"packed", {13}, "0008...000f", "is packed", {}, {}};
    range.packing = {true, 13, 20, true};
    SeriesClaim unpacked{"order", {17}, "Unpacked 0003", "rises", {0, 5, 10}, {}};
    unpacked.unpacked = {3};
    SeriesClaim record{"order", {24, 28, 32, 36}, "Record k offset 0003", "rises", {}, {}};
    record.record = {21, 4, 4};
    SeriesClaim nibbles{"nibbles", {29, 30}, "0018 and 0019", "are nibbles", {0, 1, 2}, {}};
    nibbles.first = 29;
    nibbles.last = 30;
    SeriesClaim bits{"bits", {29}, "0018", "changes only in bits 4-5", {0, 1, 2}, {}};
    struct Case {
        std::vector<SeriesClaim> claims;
        std::string fields;  // name, place, position
    };
    const Case cases[] = {
        {{message, range, unpacked, record},
         "unnamed_0003 at 8\nunnamed_unpacked_0003 unpacked 3\nunnamed_record_0003 record 3\n"},
        {{nibbles, bits}, "unnamed_0018 at 29\nunnamed_0018_2 at 29\n"},
    };
    DumpFile file{"f.syx", {}, {}};
    for (const Case& c : cases) {
        Series series;
        SeriesGroup g{40, {}, {}, {}, c.claims, {}};
        for (const Message& m : dumps)
            g.dumps.push_back({&file, "f.syx", g.dumps.size() + 1, &m});
        series.groups = {g};
        DeviceMap map = DraftFromSeries(series, 5);
        DeviceMap read;
        MapError e;
        ASSERT_TRUE(ReadMap(WriteMap(map), read, e)) << e.message << "\n" << WriteMap(map);
        std::string fields;
        for (const MapField& f : read.types[0].fields) {
            const char* place = f.place == Place::Unpacked ? " unpacked "
                                : f.place == Place::Record ? " record "
                                                           : " at ";
            fields += f.name + place + std::to_string(f.at) + "\n";
        }
        EXPECT_EQ(fields, c.fields) << WriteMap(map);
    }
}

// 24 programs of 64 eight-bit values packed behind a header with the program number, offset
// 6, and a 12-byte name at unpacked 0014.
DumpFile PackedFile() {
    const char* names[] = {"Warm Pad", "Bass 1", "Strings", "Brass", "Lead", "Organ"};
    DumpFile file{"packed.syx", {}, {}};
    for (unsigned k = 0; k < 24; ++k) {
        std::vector<unsigned> data(64);
        for (unsigned j = 0; j < 64; ++j)
            data[j] = (k * 37 + j * 11 + (k * j) % 7 * 50) % 256;
        std::string name = names[k % 6];
        name.resize(11, ' ');
        name += static_cast<char>('A' + k);
        std::copy(name.begin(), name.end(), data.begin() + 20);
        Message m = {0xF0, 0x01, 0x2C, 0x02, 0x00, static_cast<unsigned char>(k)};
        Message packed = Packed(data);
        m.insert(m.end(), packed.begin(), packed.end());
        m.push_back(0xF7);
        file.messages.push_back(m);
    }
    return file;
}

// A map of the type alone: the update adds the checksum, packing or records line, every field,
// and counts each.
TEST(MapDraft, UpdateCountsEveryLineItAdds) {
    struct Case {
        DumpFile file;
        int offset;
        std::string line;
    };
    std::vector<DumpFile> series = SeriesFiles();
    DumpFile checksummed{"series.syx", {}, {}};
    for (const DumpFile& f : series)
        checksummed.messages.push_back(f.messages[0]);
    const Case cases[] = {
        {checksummed, 5, "checksum = \"twos:0000-0017\"\n"},
        {PackedFile(), 6, "packing = { range = \"0000-0049\", layout = \"top-bits-first\" }\n"},
        {BankFile(), 5, "records = { first = \"0000\", size = 32, count = 16 }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DeviceMap draft = DraftMap({c.file}, c.offset);
        ASSERT_EQ(draft.types.size(), 1u);
        const MessageType& dt = draft.types[0];
        ASSERT_FALSE(dt.fields.empty());
        const std::string text =
            "format = 1\noffset = " + std::to_string(c.offset) +
            "\n[[message]]\nname = \"p\"\nlength = " + std::to_string(dt.length) + "\nheader = \"" +
            HeaderText(dt) + "\"\n";
        DeviceMap map;
        MapError e;
        ASSERT_TRUE(ReadMap(text, map, e)) << e.message;
        size_t added = 0;
        std::string updated = UpdateMapText(text, map, {c.file}, added);
        EXPECT_NE(updated.find("\n" + c.line), std::string::npos) << updated;
        EXPECT_EQ(added, 1 + dt.fields.size()) << updated;
        ASSERT_TRUE(ReadMap(updated, map, e)) << e.message << "\n" << updated;
        EXPECT_EQ(map.types[0].fields.size(), dt.fields.size());
    }
}

TEST(MapDraft, UpdateKeepsEveryLineAndAddsTheRest) {
    // The user's map names the name; the draft adds the checksum and the other three fields.
    const std::string text =
        "# my synth\nformat = 1\noffset = 5\n\n[[message]]\nname = \"p\"\n"
        "length = 31\nheader = \"F0 7D 10 01 20\"\n\n"
        "[[message.field]]\nname = \"Title\"  # shown on the panel\n"
        "at = \"0000\"\nencoding = \"text\"\nlength = 6\n";
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(text, map, e)) << e.message;
    size_t added = 0;
    std::string updated = UpdateMapText(text, map, SeriesFiles(), added);
    EXPECT_EQ(added, 4u);
    ASSERT_TRUE(ReadMap(updated, map, e)) << e.message << "\n" << updated;
    EXPECT_EQ(map.types[0].checksum.text, "twos:0000-0017");
    ASSERT_EQ(map.types[0].fields.size(), 4u);
    EXPECT_EQ(map.types[0].fields[0].name, "Title");
    // Every line of the user's is there, in its order.
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at + 1);
        EXPECT_NE(updated.find(line), std::string::npos) << line;
    }
    std::string again = UpdateMapText(updated, map, SeriesFiles(), added);
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(again, updated);
}

// Blanks inside the brackets and a comment behind them are valid TOML. The update must find this
// header and put its fields under it; a second type for the same dumps would make the count 2. No
// field is named yet, so all four are added.
TEST(MapDraft, UpdateFindsATypeWrittenWithSpaces) {
    const std::string text =
        "format = 1\noffset = 5\n[[ message ]]  # the patch\nname = \"p\"\n"
        "length = 31\nheader = \"F0 7D 10 01 20\"\n";
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(ReadMap(text, map, e)) << e.message;
    size_t added = 0;
    std::string updated = UpdateMapText(text, map, SeriesFiles(), added);
    ASSERT_TRUE(ReadMap(updated, map, e)) << e.message << "\n" << updated;
    EXPECT_EQ(map.types.size(), 1u);
    EXPECT_EQ(map.types[0].fields.size(), 4u);
}

TEST(MapExport, KaitaiNamesWhatItCannotExpress) {
    DeviceMap map;
    MapError e;
    ASSERT_TRUE(
        ReadMap(HEAD + "checksum = \"twos:0000-000e\"\npacking = { range = \"0000-000e\" }\n" +
                    Field("name = \"Patch Name\"\nunpacked = \"0000\"\nencoding = \"text\"\n"
                          "length = 4\n"),
                map, e))
        << e.message;
    // Collects a line for each thing the export leaves raw or unchecked, the field first and then
    // the checksum.
    std::vector<std::string> raw;
    std::string ksy = KaitaiExport(map, &raw);
    EXPECT_EQ(raw, (std::vector<std::string>{
                       "t.Patch Name: text inside packed data: Kaitai reads strings from the "
                       "stream only, so these are its raw packed bytes",
                       "t.checksum: Kaitai has no sum over a range of bytes, so the checksum is "
                       "read here and not checked"}));
    EXPECT_NE(ksy.find("      patch_name:\n"), std::string::npos);
    // Capitals become small and blanks become underscores. An identifier in Kaitai must begin with
    // a letter, so a name that starts with a digit gets f_ in front.
    EXPECT_EQ(KaitaiId("LFO 1 Rate"), "lfo_1_rate");
    EXPECT_EQ(KaitaiId("3rd"), "f_3rd");
}

}  // namespace

// Drafted without an offset, dumps of a maker's documented layout get the offset right after
// its manufacturer ID, model and command, and the header before it, ?? where the dumps
// differ (the Kawai program number); dumps of no maker's layout keep offset 0 and "F0".
TEST(MapDraft, HeaderAndOffsetFromAMakersLayout) {
    auto dump = [](std::vector<unsigned char> header, unsigned char value) {
        std::vector<unsigned char> d = header;
        for (unsigned i = 0; i < 24; ++i)
            d.push_back(static_cast<unsigned char>(i == 9 ? value : (i * 5 + 1) & 0x7F));
        d.push_back(0x00);  // no checksum of any rule here: the layout alone tells the header
        d.push_back(0xF7);
        return d;
    };
    struct {
        const char* name;
        std::vector<unsigned char> first, second;
        int offset;
        std::vector<int> header;
    } cases[] = {
        {"RolandDT1",
         {0xF0, 0x41, 0x10, 0x42, 0x12},
         {0xF0, 0x41, 0x10, 0x42, 0x12},
         5,
         {0xF0, 0x41, 0x10, 0x42, 0x12}},
        {"KawaiProgramNumber",
         {0xF0, 0x40, 0x00, 0x20, 0x00, 0x04, 0x00, 0x01},
         {0xF0, 0x40, 0x00, 0x20, 0x00, 0x04, 0x00, 0x02},
         8,
         {0xF0, 0x40, 0x00, 0x20, 0x00, 0x04, 0x00, -1}},
        {"NoMakersLayout",
         {0xF0, 0x7D, 0x10, 0x01, 0x20},
         {0xF0, 0x7D, 0x10, 0x01, 0x20},
         0,
         {0xF0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DumpFile file{"layout.syx", {dump(c.first, 10), dump(c.second, 90)}, {}};
        DeviceMap map = DraftMap({file}, 0);
        EXPECT_EQ(map.dataOffset, c.offset);
        ASSERT_EQ(map.types.size(), 1u);
        EXPECT_EQ(map.types[0].header, c.header);
    }
}
