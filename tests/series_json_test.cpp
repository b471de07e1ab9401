#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diff_report.h"
#include "diff/html_report.h"
#include "diff/json_writer.h"
#include "diff/series_report.h"
#include "tests/device_dump.h"

namespace {

using nlohmann::json;

// Writes `value` member by member, as the reports do, down to its numbers and strings.
void Write(const json& value, JsonWriter& out) {
    if (value.is_object()) {
        out.BeginObject();
        for (const auto& [key, member] : value.items()) {
            out.Key(key);
            Write(member, out);
        }
        out.End();
    } else if (value.is_array()) {
        out.BeginArray();
        for (const json& item : value)
            Write(item, out);
        out.End();
    } else if (value.is_number_integer()) {
        out.Number(value.get<long long>());
    } else {
        out.Value(value);
    }
}

std::string Written(const std::function<void(JsonWriter&)>& write, int indent) {
    std::string text;
    JsonWriter out([&text](std::string_view piece) { text += piece; }, indent);
    write(out);
    out.Finish();
    return text;
}

// Scripts read the streamed document as they read the library's: the same bytes, pretty or
// on one line, whether it is written piece by piece or a whole value at a time.
TEST(JsonWriter, LaysOutADocumentAsTheLibraryDoes) {
    const json documents[] = {
        json::object(),
        json::array(),
        json::parse(R"({"a": [], "b": {}, "c": [[], {}], "d": [1, -2, 3], "e": {"f": {"g": 0}}})"),
        json::parse(R"([{"x": "tab\there", "y": "quote\" and \\ and \n"}, [[[1]]], "é ü ☃"])"),
        {{"name", "bad\xFF byte"}, {"separator", "\xE2\x80\xA8"}, {"control", "\x01\x1F"}},
        {{"positions", json::array({-5, 0, 4000000000LL})}, {"record", {{"count", 32}}}},
    };
    for (const json& doc : documents) {
        SCOPED_TRACE(doc.dump(-1, ' ', false, json::error_handler_t::replace));
        for (int indent : {2, -1}) {
            std::string expected = doc.dump(indent, ' ', false, json::error_handler_t::replace);
            EXPECT_EQ(Written([&](JsonWriter& out) { Write(doc, out); }, indent), expected);
            EXPECT_EQ(Written([&](JsonWriter& out) { out.Value(doc); }, indent), expected);
            // A whole value inside one written piece by piece takes its place's indentation.
            json outer = {{"inner", doc}, {"list", {doc, 1}}};
            EXPECT_EQ(Written(
                          [&](JsonWriter& out) {
                              out.BeginObject();
                              out.Key("inner");
                              out.Value(doc);
                              out.Key("list");
                              out.BeginArray();
                              out.Value(doc);
                              out.Number(1);
                              out.End();
                              out.End();
                          },
                          indent),
                      outer.dump(indent, ' ', false, json::error_handler_t::replace));
        }
    }
    std::vector<unsigned char> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(Written([&](JsonWriter& out) { out.Hex(bytes); }, 2),
              json(UppercaseHex(bytes)).dump());
}

// The page's data goes out in pieces, each escaped on its own: over many pieces, nothing that
// ends the data or a line of script gets through, and the document reads back whole.
TEST(HtmlPage, DataWrittenInPiecesIsEscapedThroughout) {
    json doc = {{"files", json::array()}};
    for (int k = 0; k < 20000; ++k)
        doc["files"].push_back("\xE2\x80\xA8</script>\xE2\x80\xA9&" + std::to_string(k));
    std::string page;
    size_t pieces = 0;
    WritePage([&doc](JsonWriter& out) { Write(doc, out); },
              [&](std::string_view piece) {
                  page += piece;
                  ++pieces;
              });
    EXPECT_GT(pieces, 4u);  // the data in several
    EXPECT_EQ(page, HtmlPage(doc));
    const std::string start = "id=\"report-data\">";
    size_t from = page.find(start) + start.size();
    std::string data = page.substr(from, page.find("</script>", from) - from);
    for (const char* raw : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        EXPECT_EQ(data.find(raw), std::string::npos) << raw;
    EXPECT_EQ(json::parse(data), doc);
}

// A sweep of one value behind a header, in a file whose name needs escaping.
std::vector<DumpFile> Sweep() {
    std::vector<Message> dumps;
    for (unsigned char v : {0x00, 0x20, 0x40, 0x60, 0x7F}) {
        Message d = {0xF0, 0x7D, 0x10, 0x01, 0x20};
        for (int i = 0; i < 16; ++i)
            d.push_back(i == 3 ? v : 0x11);
        d.push_back(0xF7);
        dumps.push_back(d);
    }
    return {DumpFile{"\"quoted\" \\ é\xFF.syx", dumps, {}}};
}

// Every claim says where it lies: its message positions, and for claims on unpacked data or
// on the records of a bank in one message, the indices into the data and the records' span.
// Claims without them keep the members they had.
TEST(SeriesJson, ClaimsGiveTheirPlacesEveryWay) {
    std::vector<DumpFile> files = Sweep();
    const int offset = 5;
    Series series = BuildSeries(files, offset);
    ASSERT_EQ(series.groups.size(), 1u);
    std::vector<SeriesClaim>& claims = series.groups[0].claims;
    ASSERT_EQ(claims.size(), 1u);  // the order of 0003
    SeriesClaim unpacked{"text",      {17, 18, 20}, "0000...0002 of the unpacked data",
                         "is a name", {},           {"ab\x01", "cd", "ef", "gh", "ij"},
                         {0, 1, 2}};
    SeriesClaim records{"14bit",
                        {6, 7, 38, 39},
                        "0001...0002 of each record",
                        "is a 14-bit value",
                        {100, 200},
                        {},
                        {},
                        RecordSpan{5, 32, 2}};
    SeriesClaim both{"checksum", {9, 41}, "0004 of each record", "is the checksum", {},
                     {},         {3, 35}, RecordSpan{5, 32, 2}};
    claims.insert(claims.end(), {unpacked, records, both});

    std::string text = Written(
        [&](JsonWriter& out) { WriteSeriesJson(series, files, {.dataOffset = offset}, out); }, 2);
    json doc = json::parse(text);
    // Laid out as the library lays out what it reads back, file name and texts included.
    EXPECT_EQ(text, doc.dump(2, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(doc["files"][0], "\"quoted\" \\ \xC3\xA9\xEF\xBF\xBD.syx");
    const json expected = json::parse(R"json([
      {"rule": "order", "positions": [3], "values": [0, 32, 64, 96, 127],
       "text": "0003 rises with every dump"},
      {"rule": "text", "positions": [12, 13, 15], "unpacked": [0, 1, 2],
       "values": ["ab\u0001", "cd", "ef", "gh", "ij"],
       "text": "0000...0002 of the unpacked data is a name"},
      {"rule": "14bit", "positions": [1, 2, 33, 34], "record": {"first": 0, "size": 32, "count": 2},
       "values": [100, 200], "text": "0001...0002 of each record is a 14-bit value"},
      {"rule": "checksum", "positions": [4, 36], "unpacked": [3, 35],
       "record": {"first": 0, "size": 32, "count": 2},
       "text": "0004 of each record is the checksum"}])json");
    EXPECT_EQ(doc["groups"][0]["claims"], expected) << doc["groups"][0]["claims"].dump(2);
    EXPECT_EQ(doc["groups"][0]["summary"]["explained"]["text"], 3);
}

// A likely claim says so and how often noise makes it; a firm one carries neither member.
// One Roland DT1 message is likely (its maker's place, 7 bits), two are firm.
TEST(SeriesJson, LikelyClaimsSayHowLikely) {
    auto dt1 = [](unsigned char value) {
        return DeviceDump({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x00}, {value}, 5, "twos");
    };
    struct {
        std::vector<std::vector<unsigned char>> dumps;
        bool likely;
    } cases[] = {{{dt1(0x20)}, true}, {{dt1(0x20), dt1(0x31)}, false}};
    for (const auto& c : cases) {
        std::vector<DumpFile> files = {DumpFile{"dt1.syx", c.dumps, {}}};
        std::string text = Written(
            [&](JsonWriter& out) { WriteSeriesJson(BuildSeries(files, 0), files, {}, out); }, 2);
        json doc = json::parse(text);
        EXPECT_EQ(text, doc.dump(2, ' ', false, json::error_handler_t::replace));
        ASSERT_EQ(doc["groups"].size(), 1u) << text;
        const json& claim = doc["groups"][0]["claims"].back();
        EXPECT_EQ(claim["rule"], "checksum");
        EXPECT_EQ(claim["positions"], json::array({9}));
        if (c.likely) {
            EXPECT_EQ(claim["confidence"], "likely");
            EXPECT_DOUBLE_EQ(claim["chance"].get<double>(), 0.01);
        } else {
            EXPECT_FALSE(claim.contains("confidence"));
            EXPECT_FALSE(claim.contains("chance"));
        }
    }
    // A pair's explanation of a likely checksum says so too: two dumps whose range starts
    // at 0002, one start of sixteen that sum apart.
    std::vector<std::vector<unsigned char>> pair;
    for (unsigned char value : {0x11, 0x35}) {
        std::vector<unsigned char> d = {0xF0, 0x7D, 0x05, 0x02};
        for (unsigned i = 0; i < 40; ++i)
            d.push_back(static_cast<unsigned char>(i == 20 ? value : (i * 7 + 3) & 0x7F));
        unsigned sum = 0;
        for (size_t i = 2; i < d.size(); ++i)
            sum += d[i];
        d.push_back(static_cast<unsigned char>((128 - sum % 128) % 128));
        d.push_back(0xF7);
        pair.push_back(d);
    }
    json doc = DiffJson({DumpFile{"pair.syx", pair, {}}}, {});
    const json& explained = doc["pairs"][0]["explanations"];
    ASSERT_EQ(explained.size(), 1u) << doc.dump(2);
    EXPECT_EQ(explained[0]["rule"], "checksum");
    EXPECT_EQ(explained[0]["confidence"], "likely");
    EXPECT_GT(explained[0]["chance"].get<double>(), 0.0001);
    EXPECT_LT(explained[0]["chance"].get<double>(), 0.01);
    EXPECT_NE(explained[0]["text"].get<std::string>().find(" may be the checksum: "),
              std::string::npos);
}

}  // namespace
