/*
 * Reads a device map from TOML into a DeviceMap and writes one back. ReadMap first turns the text
 * into ASCII, parses it, then descends through ReadDevice, ReadType and ReadField, which take
 * their keys through a Keys object and throw a Fault with a line number; ReadMap catches it and
 * fills the caller's error. The data offset is read before anything that holds a position, since
 * positions are converted with it on the way in. Once all is read, the map is validated and its
 * owners indexed. WriteMap goes the other way, with matching writers that turn indexes back into
 * positions.
 */
#include "map/map_toml.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include "common/change_template.h"
#include "map/map_validate.h"
#include "map/toml.h"
#include "platform/sysex_intake.h"

namespace {

// Thrown by the readers below and caught in ReadMap, so none of them has to pass an error back up
// by hand. Code that runs outside ReadMap's second try block must not throw it.
struct Fault {
    int line;
    std::string message;
};

int LineOf(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

// Takes 1 to 8 digits, so the value fits 32 bits whatever the size of unsigned long. strtoul would
// skip leading spaces and accept a sign; the test of the first character refuses both, and the
// test of *end refuses trailing text.
bool ParseHex(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0' && std::isxdigit(static_cast<unsigned char>(text[0]));
}

// A position as the reports print it into a message index.
bool MessageIndex(const std::string& text, int dataOffset, long long& index) {
    unsigned long v;
    if (!ParseHex(text, v))
        return false;
    // Positions before the data offset are written as negative 32-bit numbers in hex. With an
    // offset of 8, "0010" gives 16 + 8 = 24 and "FFFFFFFE" gives -2 + 8 = 6. The result can still
    // be negative, so callers check the lower bound that suits them.
    index = static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(v))) + dataOffset;
    return true;
}

// Reads one table's keys, each once; what is left over is unknown.
class Keys {
  public:
    // Keeps a reference to the table and the bare pointer to the description, so both must outlive
    // this object; the callers pass literals.
    Keys(const toml::table& t, const char* what) : t_(t), what_(what) {}

    const toml::node* Get(const char* key) {
        // The key is noted even when the table lacks it. Reading a key through t_.get elsewhere
        // does not note it, and NoneUnknown would then refuse it.
        seen_.insert(key);
        return t_.get(key);
    }
    std::string String(const char* key, bool required, const std::string& fallback = "") {
        const toml::node* n = Get(key);
        if (n == nullptr) {
            if (required)
                throw Fault{LineOf(t_), std::string(what_) + " has no " + key};
            // An optional key that is absent gives the fallback, by default "", so callers that
            // test for an empty string treat a key written as "" like one left out.
            return fallback;
        }
        if (!n->is_string())
            throw Fault{LineOf(*n), std::string(key) + " is not a string"};
        return n->as_string()->get();
    }
    bool Integer(const char* key, bool required, long long& value) {
        const toml::node* n = Get(key);
        if (n == nullptr) {
            if (required)
                throw Fault{LineOf(t_), std::string(what_) + " has no " + key};
            // The value is left as it was when the key is absent, so the caller's initial value
            // serves as the default.
            return false;
        }
        if (!n->is_integer())
            throw Fault{LineOf(*n), std::string(key) + " is not a whole number"};
        value = n->as_integer()->get();
        return true;
    }
    // After the known keys were read.
    void NoneUnknown() const {
        for (auto&& [key, node] : t_) {
            if (seen_.count(std::string(key.str())) == 0)
                throw Fault{static_cast<int>(key.source().begin.line),
                            "unknown key '" + std::string(key.str()) + "' in " + what_};
        }
    }
    int Line() const {
        return LineOf(t_);
    }

  private:
    const toml::table& t_;
    const char* what_;
    std::set<std::string> seen_;
};

std::vector<int> ParseHeader(const std::string& text, int line) {
    std::vector<int> header;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        unsigned char b;
        if (w == "??") {
            header.push_back(-1);
        } else if (ParseHexByte(w, b)) {
            header.push_back(b);
        } else {
            throw Fault{line, "header byte '" + w + "' is not hex or ??"};
        }
    }
    // The emptiness test comes first because header[0] needs an entry. A varying first byte fails
    // too, as -1 is not F0.
    if (header.empty() || header[0] != 0xF0)
        throw Fault{line, "header does not start with F0"};
    return header;
}

// "FIRST-LAST" in the report's positions, both ends included.
bool ParseRange(const std::string& text, int dataOffset, long long& first, long long& last) {
    // The first dash can be the separator because positions never carry a minus sign; negative
    // ones are wrapped hex. With an offset of 8, "0000-000F" gives 8 and 23. A negative first
    // passes here and is left to the callers.
    size_t dash = text.find('-');
    return dash != std::string::npos && MessageIndex(text.substr(0, dash), dataOffset, first) &&
           MessageIndex(text.substr(dash + 1), dataOffset, last) && first <= last;
}

MapField ReadField(const toml::table& t, const DeviceMap& map, const MessageType& type) {
    Keys k(t, "a field");
    MapField f;
    f.line = k.Line();
    f.name = k.String("name", true);
    if (f.name.empty())
        throw Fault{f.line, "a field's name is empty"};
    int places = 0;
    // Exactly one of the three keys says where the field lies. places counts those with text, and
    // the check after the loop refuses none as well as two or three.
    for (const char* key : {"at", "unpacked", "record"}) {
        std::string pos = k.String(key, false);
        if (pos.empty())
            continue;
        ++places;
        // Safe to dereference: a position that is not empty came from this key, as no fallback is
        // given.
        const int line = LineOf(*t.get(key));
        unsigned long v;
        if (std::string(key) == "at") {
            long long index;
            if (!MessageIndex(pos, map.dataOffset, index))
                throw Fault{line, "'" + pos + "' is not a position in hex"};
            if (index < 0)
                throw Fault{line, f.name + ": position " + pos + " is before the message"};
            f.place = Place::Message;
            f.at = static_cast<size_t>(index);
        } else {
            // Unpacked and record positions count from the start of the unpacked data or of a
            // record, so the data offset is not added. With an offset of 8, at = "0010" gives 24
            // but record = "0010" gives 16.
            if (!ParseHex(pos, v))
                throw Fault{line, "'" + pos + "' is not a position in hex"};
            f.place = std::string(key) == "unpacked" ? Place::Unpacked : Place::Record;
            f.at = v;
        }
    }
    if (places != 1)
        throw Fault{f.line, f.name + ": give one of at, unpacked or record"};
    std::string encoding = k.String("encoding", false, "byte");
    if (!EncodingByName(encoding, f.encoding))
        throw Fault{LineOf(*t.get("encoding")),
                    f.name + ": unknown encoding '" + encoding +
                        "' (byte, bits, 14bit-high, 14bit-low, nibbles-low, nibbles-high, text)"};
    std::string bits = k.String("bits", f.encoding == Encoding::Bits);
    if (!bits.empty()) {
        if (f.encoding != Encoding::Bits)
            throw Fault{LineOf(*t.get("bits")), f.name + ": bits belong to the bits encoding"};
        int lo = -1, hi = -1;
        char end = 0;
        // The count of conversions tells the forms apart: "3" gives 1, "0-3" gives 2, and "0-3x"
        // gives 3 because %c picks up the extra character, which the check below refuses.
        int n = std::sscanf(bits.c_str(), "%d-%d%c", &lo, &hi, &end);
        if (n == 1)
            hi = lo;
        // A data byte inside a sysex message has seven bits, so its top bit is 6; an unpacked byte
        // has all eight.
        int top = f.place == Place::Unpacked ? 7 : 6;
        if ((n != 1 && n != 2) || lo < 0 || hi < lo || hi > top)
            throw Fault{
                LineOf(*t.get("bits")),
                f.name + ": bits '" + bits + "' are not M-N within 0-" + std::to_string(top)};
        f.lowBit = lo;
        f.highBit = hi;
    }
    long long length = 0;
    // The length is required for text and looked up for the other encodings too, so that one given
    // there is refused with a reason of its own instead of as an unknown key.
    if (k.Integer("length", f.encoding == Encoding::Text, length)) {
        if (f.encoding != Encoding::Text)
            throw Fault{LineOf(*t.get("length")), f.name + ": a length belongs to text"};
        if (length < 1 || length > 65536)
            throw Fault{LineOf(*t.get("length")), f.name + ": a text's length is 1 to 65536"};
        f.length = static_cast<size_t>(length);
    }
    if (const toml::node* r = k.Get("range")) {
        const toml::array* a = r->as_array();
        // The null test and the size test must come before the elements are looked at. Both bounds
        // belong to the range, so [5, 5] is valid and allows one value.
        if (a == nullptr || a->size() != 2 || !(*a)[0].is_integer() || !(*a)[1].is_integer())
            throw Fault{LineOf(*r), f.name + ": range is not [LEAST, MOST]"};
        f.hasRange = true;
        f.least = (*a)[0].as_integer()->get();
        f.most = (*a)[1].as_integer()->get();
        if (f.least > f.most)
            throw Fault{LineOf(*r), f.name + ": range " + std::to_string(f.least) + " to " +
                                        std::to_string(f.most) + " is empty"};
        if (f.encoding == Encoding::Text)
            throw Fault{LineOf(*r), f.name + ": text has no range"};
    }
    f.unit = k.String("unit", false);
    if (const toml::node* v = k.Get("values")) {
        const toml::table* names = v->as_table();
        if (names == nullptr)
            throw Fault{LineOf(*v), f.name + ": values is not a table of names"};
        for (auto&& [key, node] : *names) {
            char* end = nullptr;
            std::string digits(key.str());
            long long value = std::strtoll(digits.c_str(), &end, 10);
            // The empty key needs its own test: strtoll would leave end at the terminator and give
            // 0, as if the key were a number.
            if (digits.empty() || *end != '\0' || !node.is_string())
                throw Fault{static_cast<int>(key.source().begin.line),
                            f.name + ": values are NUMBER = \"NAME\""};
            f.names.push_back({value, node.as_string()->get()});
        }
        // The table hands its keys over in text order, where "10" comes before "2"; the sort puts
        // them in order of number.
        std::sort(f.names.begin(), f.names.end(),
                  [](const ValueName& a, const ValueName& b) { return a.value < b.value; });
    }
    long long rest = 0;
    if (k.Integer("rest", false, rest)) {
        if (f.encoding != Encoding::Bits)
            throw Fault{LineOf(*t.get("rest")), f.name + ": rest belongs to the bits encoding"};
        f.hasRest = true;
        // Only the low eight bits are kept, enough for one byte.
        f.rest = static_cast<unsigned>(rest & 0xFF);
    }
    f.change = k.String("change", false);
    f.changeChecksum = k.String("change_checksum", false);
    if (!f.change.empty() || !f.changeChecksum.empty()) {
        // The template is parsed here just to find mistakes while the line is known; the parsed
        // form is dropped and the field keeps the two texts.
        ChangeTemplate parsed;
        if (std::string why =
                ParseTemplate(f.change, f.changeChecksum, parsed, {"change", "change_checksum"});
            !why.empty())
            throw Fault{LineOf(t.get("change") ? *t.get("change") : *t.get("change_checksum")),
                        f.name + ": " + why};
    }
    k.NoneUnknown();
    (void)type;
    return f;
}

// Builds one message type from its table. Sizes, header and positions are checked one by one as
// they are read; the data offset in map must already be set. The nested tables get a Keys of their
// own, so an unknown key inside them is reported as theirs.
MessageType ReadType(const toml::table& t, const DeviceMap& map) {
    Keys k(t, "a message");
    MessageType type;
    type.line = k.Line();
    type.name = k.String("name", true);
    long long length = 0;
    k.Integer("length", true, length);
    // Longer than kolbex takes in, it is a typo, and one no dump can match.
    const auto longest = static_cast<long long>(SysexIntake::MAX_MESSAGE);
    // The least length has room for F0, one byte and F7.
    if (length < 3 || length > longest)
        throw Fault{LineOf(*t.get("length")), type.name + ": length " + std::to_string(length) +
                                                  " is not that of a sysex message (3 to " +
                                                  std::to_string(longest) + ")"};
    type.length = static_cast<size_t>(length);
    std::string header = k.String("header", true);
    type.header = ParseHeader(header, LineOf(*t.get("header")));
    // The header must be shorter than the message, so at least one byte follows it.
    if (type.header.size() >= type.length)
        throw Fault{LineOf(*t.get("header")), type.name + ": header longer than the message"};
    std::string checksum = k.String("checksum", false);
    if (!checksum.empty()) {
        // Set before the parse, because the Fault below takes its line from here and
        // ParseChecksumText does not fill it in.
        type.checksum.line = LineOf(*t.get("checksum"));
        std::string why = ParseChecksumText(checksum, map.dataOffset, type.checksum);
        if (!why.empty())
            throw Fault{type.checksum.line, type.name + ": checksum " + why};
    }
    if (const toml::node* p = k.Get("packing")) {
        const toml::table* pt = p->as_table();
        if (pt == nullptr)
            throw Fault{LineOf(*p), "packing is not a table"};
        Keys pk(*pt, "the packing");
        type.packing.present = true;
        type.packing.line = LineOf(*p);
        std::string range = pk.String("range", true);
        long long first, last;
        // Index 0 is the F0 that opens the message, so packed data can start at 1 at the earliest.
        if (!ParseRange(range, map.dataOffset, first, last) || first < 1)
            throw Fault{type.packing.line, "packing range '" + range + "' is not FIRST-LAST"};
        type.packing.first = static_cast<size_t>(first);
        // The text names the last byte, while end is one past it. With an offset of 8, "0000-0007"
        // gives first 8 and end 16; Range subtracts the one again when writing.
        type.packing.end = static_cast<size_t>(last) + 1;
        // With top-bits-first, written or by default, nothing is assigned and the layout that
        // MessageType starts with stays.
        std::string layout = pk.String("layout", false, "top-bits-first");
        if (layout == "top-bits-reversed")
            type.packing.layout = PackLayout::TopBitsFirstReversed;
        else if (layout != "top-bits-first")
            throw Fault{type.packing.line, "packing layout '" + layout +
                                               "' is not top-bits-first or top-bits-reversed"};
        pk.NoneUnknown();
    }
    if (const toml::node* r = k.Get("records")) {
        const toml::table* rt = r->as_table();
        if (rt == nullptr)
            throw Fault{LineOf(*r), "records is not a table"};
        Keys rk(*rt, "the records");
        type.recordsLine = LineOf(*r);
        long long first, ignored, size = 0, count = 0;
        std::string at = rk.String("first", true);
        if (!MessageIndex(at, map.dataOffset, first) || first < 1)
            throw Fault{type.recordsLine, "records' first '" + at + "' is not a position"};
        (void)ignored;
        rk.Integer("size", true, size);
        rk.Integer("count", true, count);
        // The upper limits keep size times count at 2^60 or less, so the product fits 64 bits.
        if (size < 1 || count < 1 || size > (1LL << 30) || count > (1LL << 30))
            throw Fault{type.recordsLine, "records need a size and a count of at least 1"};
        type.records = {static_cast<size_t>(first), static_cast<size_t>(size),
                        static_cast<size_t>(count)};
        rk.NoneUnknown();
    }
    if (const toml::node* fields = k.Get("field")) {
        const toml::array* a = fields->as_array();
        if (a == nullptr || !a->is_array_of_tables())
            throw Fault{LineOf(*fields), "field is not a list of [[message.field]] tables"};
        // Fields keep the order of the file, and WriteType writes them in that order.
        for (const toml::node& f : *a)
            type.fields.push_back(ReadField(*f.as_table(), map, type));
    }
    k.NoneUnknown();
    return type;
}

// A TOML basic string; JSON's escapes are TOML's.
std::string Quote(const std::string& s) {
    // Asks for ASCII output, so a character such as U+00E9 is written as an escape, and the
    // replace handler keeps text that is not valid UTF-8 from throwing. The result includes its
    // own quotes.
    return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// A key in the values table: bare where it can be.
std::string Comment(const std::string& text) {
    // Puts "# " before each line, so a text of several lines cannot run out of the comment into
    // the map. An empty text gives nothing, not an empty comment line.
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        out += "# " + line + "\n";
    return out;
}

std::string Range(const DeviceMap& map, size_t first, size_t end) {
    // end is one past the last byte, so the position written is that of end - 1; the range must
    // not be empty.
    return MapPosition(map, first) + "-" + MapPosition(map, end - 1);
}

char Hex4(size_t v, char* text) {
    // The buffer must hold 16 characters. Shorter numbers are padded to four digits, as 16 to
    // "0010", and longer ones keep all their digits; a position read from a map has at most eight.
    std::snprintf(text, 16, "%04zx", v);
    return text[0];
}

// The code point of the UTF-8 sequence at text[i], and its length; 0 where none starts.
size_t Utf8At(const std::string& text, size_t i, uint32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    // The lead byte gives the length. C0 and C1 could only begin overlong forms and F5 upward lies
    // past U+10FFFF, so these give 0, as do ASCII and continuation bytes. AsciiText handles ASCII
    // before it calls this.
    size_t n = b >= 0xF0 && b < 0xF5   ? 4
               : b >= 0xE0 && b < 0xF0 ? 3
               : b >= 0xC2 && b < 0xE0 ? 2
                                       : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    // The mask keeps the payload bits of the lead byte: five for a length of 2, four for 3, three
    // for 4. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
    cp = b & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // A value that would fit a shorter sequence is refused, as E0 80 80 is, and so are the
    // surrogates. cp holds a usable value only when the result is not 0.
    bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    return shortest && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? n : 0;
}

// A request, or the identity reply's shape: hex bytes from F0 to F7, with {channel} (or
// N{channel}, N the high hex digit), {program} and ?? where `allowed` lets them stand.
std::vector<ShapeByte> ParseShape(const std::string& text, int line, const std::string& what,
                                  const std::string& allowed) {
    std::vector<ShapeByte> shape;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        ShapeByte b;
        unsigned char value;
        size_t brace = w.find("{channel}");
        if (w == "??") {
            // The 9 is the length of "{channel}", so nothing may follow it and at most one digit
            // may come before. "3{channel}" gives the value 0x30, which leaves the low four bits
            // to the channel. The digit stops at 7 because a data byte must stay below 0x80.
            b.kind = ShapeByte::Any;
        } else if (brace != std::string::npos && brace + 9 == w.size() && brace <= 1 &&
                   (brace == 0 || (w[0] >= '0' && w[0] <= '7'))) {
            b.kind = ShapeByte::Channel;
            b.value = brace == 0 ? 0 : static_cast<unsigned>(w[0] - '0') << 4;
        } else if (w == "{program}") {
            b.kind = ShapeByte::Program;
        } else if (ParseHexByte(w, value)) {
            b.value = value;
        } else {
            throw Fault{line, what + ": '" + w + "' is not a hex byte" +
                                  (allowed.empty() ? "" : ", " + allowed)};
        }
        const char* name = b.kind == ShapeByte::Any       ? "??"
                           : b.kind == ShapeByte::Channel ? "{channel}"
                           : b.kind == ShapeByte::Program ? "{program}"
                                                          : "";
        // The text in allowed is both the wording of the error and the permission: a placeholder
        // is accepted if its name occurs in it. A fixed byte has an empty name and skips the test.
        if (*name != '\0' && allowed.find(name) == std::string::npos)
            throw Fault{line, what + " has no place for " + name};
        shape.push_back(b);
    }
    // The size is tested first, so front and back are not called on an empty shape. Placeholders
    // between the ends are not held to the 7-bit limit, since their value is not known yet.
    bool framed = shape.size() >= 2 && shape.front().kind == ShapeByte::Byte &&
                  shape.front().value == 0xF0 && shape.back().kind == ShapeByte::Byte &&
                  shape.back().value == 0xF7;
    for (size_t i = 1; framed && i + 1 < shape.size(); ++i)
        framed = shape[i].kind != ShapeByte::Byte || shape[i].value < 0x80;
    if (!framed)
        throw Fault{line, what + " is not a sysex message, F0 to F7 with 7-bit bytes between"};
    return shape;
}

// One type's name or a list of them, the messages of one dump in order.
std::vector<std::string> TypeNames(const toml::node* n, const char* key) {
    std::vector<std::string> names;
    if (n == nullptr)
        return names;
    if (n->is_string()) {
        names.push_back(n->as_string()->get());
        return names;
    }
    const toml::array* a = n->as_array();
    if (a != nullptr) {
        for (const toml::node& e : *a) {
            // Stopping early leaves names shorter than the array, and the size test below turns
            // that into the refusal. An empty list is refused as well, while an absent key
            // returned an empty result above.
            if (!e.is_string())
                break;
            names.push_back(e.as_string()->get());
        }
    }
    if (a == nullptr || a->empty() || names.size() != a->size())
        throw Fault{LineOf(*n), std::string(key) + " is not a type's name or a list of them"};
    return names;
}

// Fills map.table and map.device in place. It converts positions with map.dataOffset, so ReadMap
// calls it after the offset is read. Keys that are absent leave the table's initial values
// untouched.
void ReadDevice(const toml::table& t, DeviceMap& map) {
    Keys k(t, "the device table");
    DeviceTable& d = map.table;
    d.present = true;
    d.line = k.Line();
    map.device = k.String("name", false);
    if (const toml::node* n = k.Get("detect")) {
        if (!n->is_boolean())
            throw Fault{LineOf(*n), "detect is not true or false"};
        d.detect = n->as_boolean()->get();
    }
    auto shape = [&](const char* key, std::vector<ShapeByte>& into, const std::string& allowed) {
        std::string text = k.String(key, false);
        if (!text.empty())
            into = ParseShape(text, LineOf(*t.get(key)), key, allowed);
    };
    shape("identity-request", d.identityRequest, "{channel}");
    shape("identity-reply", d.identityReply, "?? or {channel}");
    shape("edit-buffer-request", d.editBufferRequest, "{channel}");
    shape("program-request", d.programRequest, "{channel} or {program}");
    // The limits are tested only when the key is present. The initial value is kept otherwise, and
    // WriteDevice takes a negative one to mean that nothing was given.
    if (k.Integer("detect-wait", false, d.detectWait) && (d.detectWait < 0 || d.detectWait > 60000))
        throw Fault{LineOf(*t.get("detect-wait")), "detect-wait is not 0 to 60000 milliseconds"};
    d.editBuffer = TypeNames(k.Get("edit-buffer"), "edit-buffer");
    d.program = TypeNames(k.Get("program"), "program");
    d.bank = k.String("bank", false);
    for (const char* key : {"channel", "program-number"}) {
        std::string pos = k.String(key, false);
        if (pos.empty())
            continue;
        long long index;
        // Index 0 is the F0, which can hold neither a channel nor a program number.
        if (!MessageIndex(pos, map.dataOffset, index) || index < 1)
            throw Fault{LineOf(*t.get(key)), std::string(key) + ": '" + pos +
                                                 "' is not a position after the F0, in hex"};
        // Picks which pair of members the two assignments below fill; the flag tells a place that
        // was given from one that was not.
        bool channel = std::string(key) == "channel";
        (channel ? d.hasChannel : d.hasProgram) = true;
        (channel ? d.channelAt : d.programAt) = static_cast<size_t>(index);
    }
    if (const toml::node* b = k.Get("banks")) {
        const toml::table* bt = b->as_table();
        if (bt == nullptr)
            throw Fault{LineOf(*b), "banks is not a table"};
        Keys bk(*bt, "the banks");
        long long count = 0, size = 0;
        bk.Integer("count", true, count);
        bk.Integer("size", true, size);
        if (count < 1 || size < 1 || count > 65536 || size > 65536)
            throw Fault{LineOf(*b), "banks need a count and a size of 1 to 65536"};
        d.bankCount = static_cast<size_t>(count);
        d.bankSize = static_cast<size_t>(size);
        bk.NoneUnknown();
    }
    k.NoneUnknown();
}

// One type's name, or a list of them.
std::string TypeList(const std::vector<std::string>& names) {
    // One name is written as a plain string, more as an array, the two forms TypeNames reads. An
    // empty list would give "[]", which TypeNames refuses, so the caller tests for that first.
    if (names.size() == 1)
        return Quote(names[0]);
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + Quote(names[i]);
    return out + "]";
}

// Writes the device table with the keys ReadDevice reads. The name is written even when empty,
// detect only when it is off, and the rest only when set, so that values left at their defaults do
// not appear in the file.
std::string WriteDevice(const DeviceMap& map) {
    const DeviceTable& d = map.table;
    std::string out = "[device]\nname = " + Quote(map.device) + "\n";
    if (!d.detect)
        out += "detect = false\n";
    auto shape = [&](const char* key, const std::vector<ShapeByte>& s) {
        if (!s.empty())
            out += std::string(key) + " = \"" + ShapeText(s) + "\"\n";
    };
    shape("identity-request", d.identityRequest);
    shape("identity-reply", d.identityReply);
    if (d.detectWait >= 0)
        out += "detect-wait = " + std::to_string(d.detectWait) + "\n";
    if (!d.editBuffer.empty())
        out += "edit-buffer = " + TypeList(d.editBuffer) + "\n";
    shape("edit-buffer-request", d.editBufferRequest);
    if (!d.program.empty())
        out += "program = " + TypeList(d.program) + "\n";
    shape("program-request", d.programRequest);
    if (!d.bank.empty())
        out += "bank = " + Quote(d.bank) + "\n";
    if (d.hasChannel)
        out += "channel = \"" + MapPosition(map, d.channelAt) + "\"\n";
    if (d.hasProgram)
        out += "program-number = \"" + MapPosition(map, d.programAt) + "\"\n";
    // ReadDevice requires both banks keys and a count of at least 1, so a count of 0 means there
    // was no banks table.
    if (d.bankCount > 0)
        out += "banks = { count = " + std::to_string(d.bankCount) +
               ", size = " + std::to_string(d.bankSize) + " }\n";
    return out;
}

// A map without a device table gets one in comments, with what the messages tell: the header
// bytes that vary, where a channel, device ID or program number may be.
std::string DeviceDraft(const DeviceMap& map) {
    // The draft names the first type as the edit buffer, so it needs at least one type.
    if (map.types.empty())
        return "";
    std::string out =
        "\n# For kolbex-map export --knobkraft, a [device] table in place of the device line\n"
        "# above; see kolbex-map(5).\n# [device]\n# name = " +
        Quote(map.device) + "\n# detect = false\n# edit-buffer = " + Quote(map.types[0].name) +
        "\n";
    // The first varying header byte of the whole map, offered as the channel's place. It stays
    // empty when no header varies, and the channel line is then left out.
    std::string first;
    for (const MessageType& t : map.types) {
        std::string at;
        for (size_t i = 0; i < t.header.size(); ++i) {
            if (t.header[i] >= 0)
                continue;
            // Appended piece by piece: GCC 12 warns wrongly of "..." + std::string&&.
            at += ' ';
            at += MapPosition(map, i);
            if (first.empty())
                first = MapPosition(map, i);
        }
        if (!at.empty())
            out += "# varying in the header of " + t.name + ":" + at + "\n";
    }
    if (!first.empty())
        out += "# channel = \"" + first + "\"\n";
    return out;
}

// The text with every character outside ASCII written as an escape inside a basic string and
// as '?' in a comment, where it means nothing: toml++ 3.3 tells whitespace outside ASCII by a
// table with holes (U+00A1 to U+0499 among them) where it reaches code it marks unreachable,
// so it must never see such a character. Lines stay where they were. Elsewhere (in a literal
// string, a key) such a character is refused.
bool AsciiText(const std::string& text, std::string& ascii, MapError& error) {
    // Tracks what kind of text the position is in, just closely enough to know where an escape is
    // allowed. It does not check the syntax; mistakes in it are left to toml::parse, which sees
    // the same line numbers because newlines are kept.
    enum { Plain, Basic, MultiBasic, Literal, MultiLiteral, Comment } state = Plain;
    const std::string threeQuotes(3, '"'), threeApostrophes(3, '\'');
    int line = 1;
    ascii.clear();
    ascii.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        auto ahead = [&](const std::string& s) { return text.compare(i, s.size(), s) == 0; };
        if (static_cast<unsigned char>(c) < 0x80) {
            size_t n = 1;
            if (c == '\n') {
                ++line;
                // Comments and single-line strings end with their line. An unclosed quote thus
                // cannot change how the following lines are read, and the parser reports it.
                if (state == Comment || state == Basic || state == Literal)
                    state = Plain;
            } else if (state == Plain && c == '#') {
                // The test for Plain matters: a # inside a string is part of its text.
                state = Comment;
            } else if (state == Plain && (ahead(threeQuotes) || ahead(threeApostrophes))) {
                state = c == '"' ? MultiBasic : MultiLiteral;
                n = 3;
            } else if (state == Plain && (c == '"' || c == '\'')) {
                state = c == '"' ? Basic : Literal;
            } else if ((state == Basic || state == MultiBasic) && c == '\\') {
                // An escaped ASCII character is taken with its backslash.
                bool next = i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 &&
                            text[i + 1] != '\n';
                n = next ? 2 : 1;
            } else if ((state == Basic && c == '"') || (state == Literal && c == '\'')) {
                state = Plain;
            } else if ((state == MultiBasic && ahead(threeQuotes)) ||
                       (state == MultiLiteral && ahead(threeApostrophes))) {
                state = Plain;
                n = 3;
            }
            ascii.append(text, i, n);
            i += n;
            continue;
        }
        uint32_t cp = 0;
        size_t n = Utf8At(text, i, cp);
        // An error in the encoding is reported wherever it stands, even in a comment.
        if (n == 0) {
            error = {line, "not UTF-8 text"};
            return false;
        }
        if (state == Comment) {
            ascii += '?';
        } else if (state == Basic || state == MultiBasic) {
            char escape[16];
            std::snprintf(escape, sizeof escape, cp > 0xFFFF ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(cp));
            ascii += escape;
        } else {
            error = {line, state == Plain ? "a character outside ASCII, not in a string"
                                          : "a character outside ASCII in a literal string: "
                                            "write it in double quotes"};
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

// Reads RULE:FIRST-LAST with an optional @PLACE. With an offset of 8, "xor:0000-000F@0010" gives
// first 8, last 23 and at 24. It returns the reason for a refusal instead of throwing, so it can
// be called outside ReadMap. The rule is stored before the rest is checked, so after a refusal the
// checksum must not be used.
std::string ParseChecksumText(const std::string& text, int dataOffset, MapChecksum& checksum) {
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return "'" + text + "' is not RULE:FIRST-LAST";
    checksum.rule = FindChecksumRule(text.substr(0, colon));
    if (checksum.rule == nullptr)
        return "rule '" + text.substr(0, colon) +
               "' is unknown (twos, sum, ones, sum-a5, xor, sum14-high, sum14-low)";
    // at stays 0 when no place is given. A given place must be at least 1, so the two cases cannot
    // be confused.
    long long first, last, at = 0;
    std::string range = text.substr(colon + 1);
    size_t atSign = range.find('@');
    if (atSign != std::string::npos) {
        if (!MessageIndex(range.substr(atSign + 1), dataOffset, at) || at < 1)
            return "place '" + range.substr(atSign + 1) + "' is not a position in hex";
        // The place is cut off before the range is parsed, because the hex parser refuses trailing
        // text.
        range.resize(atSign);
    }
    if (!ParseRange(range, dataOffset, first, last) || first < 0)
        return "range '" + range + "' is not FIRST-LAST";
    checksum.first = static_cast<size_t>(first);
    checksum.last = static_cast<size_t>(last);
    checksum.at = static_cast<size_t>(at);
    // The text is kept as given, since WriteType writes it back instead of building it from the
    // numbers.
    checksum.text = text;
    return "";
}

bool ReadMap(const std::string& text, DeviceMap& map, MapError& error) {
    // Starts from an empty map, so nothing of an earlier one remains. After a failure the map may
    // be partly filled and is not to be used.
    map = DeviceMap{};
    toml::table root;
    std::string ascii;
    if (!AsciiText(text, ascii, error))
        return false;
    // Syntax errors come from the parser as its own exception; faults in the content are thrown as
    // Fault from the second block. The root table is declared outside both, as Keys refers to it.
    try {
        root = toml::parse(ascii);
    } catch (const toml::parse_error& e) {
        error = {static_cast<int>(e.source().begin.line), std::string(e.description())};
        return false;
    }
    try {
        Keys k(root, "the map");
        long long format = 0;
        k.Integer("format", true, format);
        // The format is checked before the other keys, so a map of another format gets this
        // message and not one about some key it has or lacks.
        if (format != MAP_FORMAT)
            throw Fault{LineOf(*root.get("format")), "format " + std::to_string(format) +
                                                         " is not " + std::to_string(MAP_FORMAT) +
                                                         ", which this version reads"};
        // Fetched here but read after the offset, because a device table holds positions. An
        // absent device is accepted and leaves the name empty.
        const toml::node* device = k.Get("device");
        long long offset = 0;
        if (k.Integer("offset", false, offset)) {
            if (offset < 0 || offset > 65536)
                throw Fault{LineOf(*root.get("offset")),
                            "offset " + std::to_string(offset) + " is not 0 to 65536"};
            map.dataOffset = static_cast<int>(offset);
        }
        // The device's name, or the table that holds it and what a librarian needs.
        if (device != nullptr && device->is_string())
            map.device = device->as_string()->get();
        else if (device != nullptr && device->is_table())
            ReadDevice(*device->as_table(), map);
        else if (device != nullptr)
            throw Fault{LineOf(*device), "device is not a name or a table"};
        if (const toml::node* types = k.Get("message")) {
            const toml::array* a = types->as_array();
            if (a == nullptr || !a->is_array_of_tables())
                throw Fault{LineOf(*types), "message is not a list of [[message]] tables"};
            for (const toml::node& t : *a)
                map.types.push_back(ReadType(*t.as_table(), map));
        }
        k.NoneUnknown();
    } catch (const Fault& f) {
        error = {f.line, f.message};
        return false;
    }
    // Runs after everything is read, as its checks take the whole map; the index of owners is
    // built only for a map that passed them.
    if (!ValidateMap(map, error))
        return false;
    for (MessageType& t : map.types)
        IndexOwners(t);
    return true;
}

bool ReadMapFile(const std::string& path, DeviceMap& map, std::string& error, std::string* text) {
    // Opened as binary so that the bytes arrive unchanged; with text returned, the caller gets
    // exactly what the file holds.
    std::ifstream in(path, std::ios::binary);
    std::string read;
    if (in)
        read.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    MapError e;
    if (!ReadMap(read, map, e)) {
        // Gives "PATH:12: message", or "PATH: message" when the error has no line.
        error = path + ":" + (e.line > 0 ? std::to_string(e.line) + ":" : "") + " " + e.message;
        return false;
    }
    // Handed over only on success, and optional: text may be null. The move is fine because read
    // is not used again.
    if (text != nullptr)
        *text = std::move(read);
    return true;
}

// Writes one field with the keys ReadField reads, leaving out those that do not apply to its
// encoding or were not given. ReadField refuses bits, length or rest with the wrong encoding, so
// the conditions here must match its rules.
std::string WriteField(const DeviceMap& map, const MapField& f) {
    std::string out = Comment(f.comment) + "[[message.field]]\nname = " + Quote(f.name) + "\n";
    char text[16];
    switch (f.place) {
        case Place::Message:
            out += "at = \"" + MapPosition(map, f.at) + "\"\n";
            break;
        case Place::Unpacked:
            // Written without the data offset, as ReadField reads it without one; the same holds
            // for a record position.
            Hex4(f.at, text);
            out += std::string("unpacked = \"") + text + "\"\n";
            break;
        case Place::Record:
            Hex4(f.at, text);
            out += std::string("record = \"") + text + "\"\n";
            break;
    }
    out += std::string("encoding = \"") + EncodingName(f.encoding) + "\"\n";
    if (f.encoding == Encoding::Bits)
        out += "bits = \"" + std::to_string(f.lowBit) + "-" + std::to_string(f.highBit) + "\"\n";
    if (f.encoding == Encoding::Text)
        out += "length = " + std::to_string(f.length) + "\n";
    if (f.hasRest) {
        // A TOML integer may be written in hex, so Integer reads this back as a number.
        std::snprintf(text, sizeof text, "0x%02X", f.rest);
        out += std::string("rest = ") + text + "\n";
    }
    if (f.hasRange)
        out += "range = [" + std::to_string(f.least) + ", " + std::to_string(f.most) + "]\n";
    if (!f.unit.empty())
        out += "unit = " + Quote(f.unit) + "\n";
    if (!f.change.empty())
        out += "change = " + Quote(f.change) + "\n";
    if (!f.changeChecksum.empty())
        out += "change_checksum = " + Quote(f.changeChecksum) + "\n";
    if (!f.names.empty()) {
        out += "values = { ";
        // A negative number is written as a quoted key, "-1" = "Low", and others as bare keys;
        // ReadField sees the same key text either way.
        for (size_t i = 0; i < f.names.size(); ++i)
            out += (i ? ", " : "") + std::string(f.names[i].value < 0 ? "\"" : "") +
                   std::to_string(f.names[i].value) + (f.names[i].value < 0 ? "\"" : "") + " = " +
                   Quote(f.names[i].name);
        out += " }\n";
    }
    return out;
}

std::string PackingLine(const DeviceMap& map, const Packing& p) {
    return "packing = { range = \"" + Range(map, p.first, p.end) + "\", layout = \"" +
           (p.layout == PackLayout::TopBitsFirst ? "top-bits-first" : "top-bits-reversed") +
           "\" }\n";
}

std::string WriteType(const DeviceMap& map, const MessageType& t) {
    std::string out = Comment(t.comment) + "[[message]]\nname = " + Quote(t.name) +
                      "\nlength = " + std::to_string(t.length) + "\nheader = \"" + HeaderText(t) +
                      "\"\n";
    // Uses the stored text, so a checksum filled in by other code needs its text set too, not just
    // the rule and the range.
    if (t.checksum.rule != nullptr)
        out += "checksum = \"" + t.checksum.text + "\"\n";
    if (t.packing.present)
        out += PackingLine(map, t.packing);
    // A count of 0 means the type has no records, as ReadType accepts none below 1.
    if (t.records.count > 0)
        out += "records = { first = \"" + MapPosition(map, t.records.first) +
               "\", size = " + std::to_string(t.records.size) +
               ", count = " + std::to_string(t.records.count) + " }\n";
    // The fields must come last: after a [[message.field]] heading, a key would belong to that
    // field and no longer to the message.
    for (const MapField& f : t.fields) {
        out += '\n';
        out += WriteField(map, f);
    }
    return out;
}

// Writes the top-level keys first, because TOML assigns a key after a table heading to that table.
// The name goes either into the device line or into the [device] table; both together would define
// the same key twice. Without a table, the draft follows as comments, which change nothing when
// the map is read back.
std::string WriteMap(const DeviceMap& map) {
    std::string out =
        "# A device map for kolbex-map, kolbex-diff --map and kolbex-send --map; see\n"
        "# kolbex-map(5). Positions count from the data offset, as the reports print them.\n"
        "format = " +
        std::to_string(MAP_FORMAT) + "\n";
    if (!map.table.present)
        out += "device = " + Quote(map.device) + "\n";
    out += "offset = " + std::to_string(map.dataOffset) + "\n";
    out += map.table.present ? "\n" + WriteDevice(map) : DeviceDraft(map);
    for (const MessageType& t : map.types) {
        out += '\n';
        out += WriteType(map, t);
    }
    return out;
}

std::string WriteTypeText(const DeviceMap& map, const MessageType& t) {
    // The map is still needed for a single type, because its positions are written relative to the
    // map's data offset.
    return WriteType(map, t);
}
