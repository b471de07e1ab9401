// kolbex-probe --map: the field a sweep writes into a device map, its default name, and a map
// drafted or updated with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "map/map_toml.h"
#include "probe/probe_map.h"
#include "tests/probe_answers.h"

namespace {

// The controller number goes from hex to decimal, 4A to 74, and the channel does not show in the
// name: B3 07 gives CC 7. The two numbers of an NRPN stay in hex, as 01 05.
TEST(ProbeMap, NamesAFieldByWhatMovedIt) {
    const struct {
        const char* change;
        const char* name;
    } cases[] = {
        {"B0 4A VV", "CC 74"},
        {"B3 07 VV", "CC 7"},
        {"B0 63 01 B0 62 05 B0 06 VH B0 26 VL", "NRPN 01 05"},
        {"B0 63 01 62 05 06 VV", "NRPN 01 05"},  // running status
        // A registered parameter, a program change, a sysex: the template.
        {"B0 65 00 B0 64 00 B0 06 VV", "B0 65 00 B0 64 00 B0 06 VV"},
        {"C0 VV", "C0 VV"},
        {"F0 7D 10 VV F7", "F0 7D 10 VV F7"},
        // The number of an NRPN that moves with the value is not a parameter's number.
        {"B0 63 VV B0 62 05 B0 06 VV", "B0 63 VV B0 62 05 B0 06 VV"},
    };
    for (const auto& c : cases) {
        ChangeTemplate t;
        // A failed parse ends the test here, since a name taken from a template that was not read
        // would tell nothing.
        ASSERT_EQ(ParseTemplate(c.change, "", t), "");
        EXPECT_EQ(ChangeName(t), c.name) << c.change;
    }
}

// One sweep into a map that is not there yet, or into `existing`.
struct Written {
    bool ok;
    // The text is the whole map to write. It stays empty when no field was added, so ok with an
    // empty text means that there is nothing to write.
    std::string text, error;
    std::vector<std::string> lines;
};

// Runs a sweep without a device: Answers makes one dump for each value, WhatMoved sets the dumps
// against the values, SweepFields turns the result into fields, and ProbeMapText drafts a map, or
// updates `existing` when it is not null. An empty name falls back to ChangeName; an empty
// checksum goes with a template that has no CS.
Written Probe(const std::string& change, const std::string& checksum, const std::string& name,
              const std::vector<int>& values, const std::function<void(Message&, int)>& store,
              const std::string* existing = nullptr) {
    ChangeTemplate t;
    // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and do not compile in
    // a function that has to return one.
    EXPECT_EQ(ParseTemplate(change, checksum, t), "");
    std::vector<DumpFile> files = Answers(values, store);
    // The 3 is the data offset of the dumps that Answers builds. BuildSeries, WhatMoved and
    // ProbeMapText must get the same number, or their positions would not agree.
    std::vector<Moved> moved = WhatMoved(BuildSeries(files, 3), files, values, 3);
    std::vector<ProbeField> fields =
        SweepFields(moved, name.empty() ? ChangeName(t) : name, t, checksum, files, values);
    Written w;
    w.ok = ProbeMapText("m.toml", existing, files, fields, 3, w.text, w.lines, w.error);
    return w;
}

// Eight values 18 apart, up to 7 * 18 = 126, so that each fits the seven bits of a data byte. The
// dump count in DRAFT_HEAD and the evidence lines expected below depend on them.
const std::vector<int> SWEEP = {0, 18, 36, 54, 72, 90, 108, 126};

// Byte 4 of the message is position 0001, as positions count from offset 3. The value must stay
// within 0 to 127 to remain a data byte inside a sysex.
void Plain(Message& m, int v) {
    m[4] = static_cast<unsigned char>(v);
}

// What a draft from SWEEP holds ahead of its field. The length 13 is three header bytes, eight
// data bytes, the checksum and F7; the data lies at 0000 to 0007, the range the checksum rule
// names. The text ends with the checksum line, as the tests append the blank line and the field
// themselves.
const char* const DRAFT_HEAD =
    "# A device map for kolbex-map, kolbex-diff --map and kolbex-send --map; see\n"
    "# kolbex-map(5). Positions count from the data offset, as the reports print them.\n"
    "format = 1\n"
    "device = \"unnamed device\"\n"
    "offset = 3\n"
    "\n"
    "# For kolbex-map export --knobkraft, a [device] table in place of the device line\n"
    "# above; see kolbex-map(5).\n"
    "# [device]\n"
    "# name = \"unnamed device\"\n"
    "# detect = false\n"
    "# edit-buffer = \"message_13\"\n"
    "\n"
    "# 8 dumps of 13 bytes; 0 changing positions no rule explains\n"
    "[[message]]\n"
    "name = \"message_13\"\n"
    "length = 13\n"
    "header = \"F0 7D 01\"\n"
    "checksum = \"twos:0000-0007\"\n";

TEST(ProbeMap, DraftsAMapWithTheFieldItsChangeAndTheEvidence) {
    Written w = Probe("B0 4A VV", "", "", SWEEP, Plain);
    ASSERT_TRUE(w.ok) << w.error;
    // The whole text is compared, comments included. The bytes seen are the values sent in hex: 18
    // reads 12 and 126 reads 7E.
    EXPECT_EQ(w.text, std::string(DRAFT_HEAD) +
                          "\n"
                          "# B0 4A VV moves 0001: rises with the value, step 1\n"
                          "# values sent: 0, 18, 36, 54, 72, 90, 108, 126\n"
                          "# bytes seen: 00, 12, 24, 36, 48, 5A, 6C, 7E\n"
                          "[[message.field]]\n"
                          "name = \"CC 74\"\n"
                          "at = \"0001\"\n"
                          "encoding = \"byte\"\n"
                          "range = [0, 127]\n"
                          "change = \"B0 4A VV\"\n");
    EXPECT_EQ(w.lines, std::vector<std::string>{"m.toml: drafted, 1 field"});
}

TEST(ProbeMap, TheFieldsEncodingAndRangeComeFromTheFitToTheValuesSent) {
    const struct {
        const char* what;
        const char* change;
        const char* checksum;
        // Empty for the default name, which ChangeName takes from the template.
        const char* name;
        std::vector<int> values;
        std::function<void(Message&, int)> store;
        const char* field;  // from its name on
    } cases[] = {
        {"--name", "B0 4A VV", "", "Cutoff", SWEEP, Plain,
         "name = \"Cutoff\"\nat = \"0001\"\nencoding = \"byte\"\nrange = [0, 127]\n"
         "change = \"B0 4A VV\"\n"},
        {"falling", "B0 4A VV", "", "", SWEEP,
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(127 - v); },
         "name = \"CC 74\"\nat = \"0001\"\nencoding = \"byte\"\nrange = [0, 127]\n"
         "change = \"B0 4A VV\"\n"},
        // A step of its own: the range as far as the byte goes.
        {"three times",
         "B0 4A VV",
         "",
         "",
         {0, 10, 20, 30, 40},
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(3 * v); },
         "name = \"CC 74\"\nat = \"0001\"\nencoding = \"byte\"\nrange = [0, 127]\n"
         "change = \"B0 4A VV\"\n"},
        // A field of four bits: the range as far as they go.
        {"bits",
         "B0 4A VV",
         "",
         "",
         {0, 3, 6, 9, 12, 15},
         [](Message& m, int v) { m[5] = static_cast<unsigned char>(0x10 | v); },
         "name = \"CC 74\"\nat = \"0002\"\nencoding = \"bits\"\nbits = \"0-3\"\n"
         "range = [0, 15]\nchange = \"B0 4A VV\"\n"},
        {"14 bits by NRPN",
         "B0 63 01 B0 62 05 B0 06 VH B0 26 VL",
         "",
         "",
         {0, 1500, 3000, 4500, 6000, 7500, 9000},
         [](Message& m, int v) {
             // 9000 is stored as 70 and 40, since 70 * 128 + 40 = 9000. Bytes 7 and 8 are
             // positions 0004 and 0005, and the field is placed at the first, the high one.
             m[7] = static_cast<unsigned char>(v >> 7);
             m[8] = static_cast<unsigned char>(v & 0x7F);
         },
         "name = \"NRPN 01 05\"\nat = \"0004\"\nencoding = \"14bit-high\"\n"
         "range = [0, 16383]\nchange = \"B0 63 01 B0 62 05 B0 06 VH B0 26 VL\"\n"},
        {"a sysex change with a checksum", "F0 7D 10 VV CS F7", "twos:0003-0003", "Level", SWEEP,
         [](Message& m, int v) { m[4] = static_cast<unsigned char>(v); },
         "name = \"Level\"\nat = \"0001\"\nencoding = \"byte\"\nrange = [0, 127]\n"
         "change = \"F0 7D 10 VV CS F7\"\nchange_checksum = \"twos:0003-0003\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Written w = Probe(c.change, c.checksum, c.name, c.values, c.store);
        ASSERT_TRUE(w.ok) << w.error;
        // The one field comes last in a draft, so what follows its heading runs to the end of the
        // text and can be compared whole.
        size_t at = w.text.find("[[message.field]]\n");
        ASSERT_NE(at, std::string::npos) << w.text << w.lines[0];
        // 18 is the length of the heading with its line break.
        EXPECT_EQ(w.text.substr(at + 18), c.field);
    }
}

TEST(ProbeMap, AnUpdateAddsTheFieldAndLeavesWhatIsThereAlone) {
    // A map of 24 lines whose field gives no encoding or range. Its comment "# mine" shows whether
    // an update keeps text that is not data.
    const std::string mine = std::string(DRAFT_HEAD) +
                             "\n"
                             "# mine\n"
                             "[[message.field]]\n"
                             "name = \"Cutoff\"\n"
                             "at = \"0001\"\n";
    // Its bits held: left alone, said in one line.
    Written w = Probe("B0 4A VV", "", "", SWEEP, Plain, &mine);
    ASSERT_TRUE(w.ok) << w.error;
    // Finding the place taken is no failure: ok holds, and the empty text says not to write the
    // file.
    EXPECT_EQ(w.text, "");
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{"m.toml: CC 74 at 0001: Cutoff is there, left alone",
                                        "m.toml: no field added, left as it was"}));
    // Its name taken, elsewhere.
    auto other = [](Message& m, int v) { m[6] = static_cast<unsigned char>(v); };
    w = Probe("B0 07 VV", "", "Cutoff", SWEEP, other, &mine);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.lines,
              (std::vector<std::string>{"m.toml: Cutoff: a field of that name is there, left alone",
                                        "m.toml: no field added, left as it was"}));
    // Free: added after what is there, which stays byte for byte.
    w = Probe("B0 07 VV", "", "", SWEEP, other, &mine);
    ASSERT_TRUE(w.ok) << w.error;
    // The old text has to be the exact beginning of the new one, so an update that laid the map
    // out afresh would fail here.
    EXPECT_EQ(w.text, mine +
                          "\n"
                          "# B0 07 VV moves 0003: rises with the value, step 1\n"
                          "# values sent: 0, 18, 36, 54, 72, 90, 108, 126\n"
                          "# bytes seen: 00, 12, 24, 36, 48, 5A, 6C, 7E\n"
                          "[[message.field]]\n"
                          "name = \"CC 7\"\n"
                          "at = \"0003\"\n"
                          "encoding = \"byte\"\n"
                          "range = [0, 127]\n"
                          "change = \"B0 07 VV\"\n");
    EXPECT_EQ(w.lines, std::vector<std::string>{"m.toml: 1 field added"});
    // A map that does not read is not written.
    const std::string broken = mine + "colour = 1\n";
    w = Probe("B0 07 VV", "", "", SWEEP, other, &broken);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, "m.toml:25: unknown key 'colour' in a field");
}

}  // namespace
