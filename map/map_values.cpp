/*
 * Reads and writes the fields of a message, and compares, checks and prints messages in terms of a
 * map. MatchType picks the type by length and header; Locate then turns a field's byte into
 * message positions, and Get and Put move the value through them for Decode and Encode. FieldsAt
 * goes the other way, from a message position to the fields that hold its bits, and the change
 * reports and CheckDumps rest on it to tell named bits from unnamed ones. Encode leaves the
 * checksum alone, so ApplyChecksum has to run after the last edit.
 */
#include "map/map_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "common/position.h"
#include "common/values.h"

namespace {

// Where the i-th byte of a field lies, and for unpacked data where its top bit lies.
struct ByteAt {
    size_t index;     // the byte (the data byte, for unpacked data)
    size_t topIndex;  // unpacked only: the byte of its top bit
    unsigned topBit;  // unpacked only
    bool unpacked = false;
};

// Unpacked data lies in groups of eight: a byte of top bits, then seven data bytes. With the
// packing from 6, unpacked position 9 falls in the group at 6 + 9 / 7 * 8 = 14 as its data byte 2.
// It lies at 17, and its top bit is bit 2 of byte 14, or bit 4 in the other layout.
ByteAt Locate(const MessageType& t, const MapField& f, size_t record, size_t i) {
    size_t at = f.at + i;
    if (f.place == Place::Record)
        return {t.records.first + record * t.records.size + at, 0, 0, false};
    if (f.place == Place::Message)
        return {at, 0, 0, false};
    size_t g = t.packing.first + at / 7 * 8, j = at % 7;
    unsigned bit = static_cast<unsigned>(t.packing.layout == PackLayout::TopBitsFirst ? j : 6 - j);
    return {g + 1 + j, g, bit, true};
}

unsigned Get(const Message& m, const ByteAt& b) {
    unsigned v = m[b.index] & 0x7F;
    // A data byte 05h whose top bit is set in the group's first byte reads as 85h.
    if (b.unpacked)
        v |= ((m[b.topIndex] >> b.topBit) & 1u) << 7;
    return v;
}

void Put(Message& m, const ByteAt& b, unsigned v) {
    // Bit 7 is dropped, so the stored byte stays below 80h; for unpacked data that bit goes into
    // the group's first byte instead.
    m[b.index] = static_cast<unsigned char>(v & 0x7F);
    if (b.unpacked) {
        unsigned char& top = m[b.topIndex];
        // Replaces one bit and keeps the rest, which are the top bits of the other data bytes in
        // the group.
        top = static_cast<unsigned char>((top & ~(1u << b.topBit)) | (((v >> 7) & 1u) << b.topBit));
    }
}

// The largest value an encoding holds.
long long Most(const MapField& f) {
    int bits = f.place == Place::Unpacked ? 8 : 7;
    switch (f.encoding) {
        case Encoding::Bits:
            // Bits 2 to 4, for example, are three bits and hold up to 7.
            return (1LL << (f.highBit - f.lowBit + 1)) - 1;
        case Encoding::FourteenHigh:
        case Encoding::FourteenLow:
            // Two plain bytes hold up to 16383, two unpacked ones up to 65535.
            return (1LL << (2 * bits)) - 1;
        case Encoding::NibblesLow:
        case Encoding::NibblesHigh:
            return 255;
        default:
            return (1LL << bits) - 1;
    }
}

bool Printable(const std::string& s) {
    // Accepts 20h to 7Eh; an empty string passes.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool InChecksum(const MessageType& t, size_t index) {
    return t.checksum.rule != nullptr && index >= ChecksumPlace(t) &&
           index < ChecksumPlace(t) + static_cast<size_t>(t.checksum.rule->bytes);
}

std::string Named(const MapField& f) {
    return f.name;
}

// The field's name as decode shows it: NAME[K] for a record's.
std::string Shown(const MessageType& t, const MapField& f, size_t record) {
    // Records are numbered from 1, as FindField reads them back, and a record field has its number
    // even when there is a single record.
    return Repeats(t, f) > 1 || f.place == Place::Record
               ? Named(f) + "[" + std::to_string(record + 1) + "]"
               : Named(f);
}

}  // namespace

const MessageType* MatchType(const DeviceMap& map, const Message& message) {
    // Where several types fit, the first in the map's order wins. A type with an empty header fits
    // by its length alone.
    for (const MessageType& t : map.types) {
        if (message.size() != t.length)
            continue;
        bool same = true;
        // A negative header entry is a wildcard and matches whatever byte is there.
        for (size_t i = 0; same && i < t.header.size(); ++i)
            same = t.header[i] < 0 || message[i] == t.header[i];
        if (same)
            return &t;
    }
    return nullptr;
}

size_t Repeats(const MessageType& type, const MapField& field) {
    return field.place == Place::Record ? type.records.count : 1;
}

// Expects a message of type t, as MatchType finds it: positions are used without a length test.
FieldValue Decode(const MessageType& t, const MapField& f, const Message& m, size_t record) {
    FieldValue v;
    auto at = [&](size_t i) { return Get(m, Locate(t, f, record, i)); };
    // An unpacked byte carries 8 bits, a plain one 7. The bytes 01h 02h, high byte first,
    // therefore read as 1 * 128 + 2 = 130 when plain and as 1 * 256 + 2 = 258 when unpacked.
    const unsigned shift = f.place == Place::Unpacked ? 8 : 7;
    switch (f.encoding) {
        case Encoding::Byte:
            v.number = at(0);
            break;
        case Encoding::Bits:
            v.number = (at(0) >> f.lowBit) & static_cast<unsigned>(Most(f));
            break;
        case Encoding::FourteenHigh:
            v.number = static_cast<long long>((at(0) << shift) | at(1));
            break;
        case Encoding::FourteenLow:
            v.number = static_cast<long long>((at(1) << shift) | at(0));
            break;
        case Encoding::NibblesLow:
            // What lies above the nibbles is ignored here; CheckDumps looks at it. The bytes 05h
            // 0Ah give A5h in this order and 5Ah with the high nibble first.
            v.number = (at(0) & 0x0F) | ((at(1) & 0x0F) << 4);
            break;
        case Encoding::NibblesHigh:
            v.number = ((at(0) & 0x0F) << 4) | (at(1) & 0x0F);
            break;
        case Encoding::Text:
            // A name may end at a 00h, the rest of its field padding.
            v.isText = true;
            for (size_t i = 0; i < f.length && at(i) != 0; ++i)
                v.text += static_cast<char>(at(i));
            break;
    }
    return v;
}

std::string ValueText(const MapField& f, const FieldValue& v) {
    if (v.isText) {
        std::string shown = "\"";
        for (char c : v.text)
            shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        return shown + "\"";
    }
    std::string text = std::to_string(v.number);
    if (!f.unit.empty())
        text += " " + f.unit;
    // A named value keeps its number and unit in brackets, as in "Slow (3 ms)". The first name
    // listed for a value is used.
    for (const ValueName& n : f.names) {
        if (n.value == v.number)
            return n.name + " (" + text + ")";
    }
    return text;
}

const MapField* FindField(const MessageType& t, const std::string& name, size_t& record) {
    record = 0;
    for (const MapField& f : t.fields) {
        if (f.place != Place::Record && f.name == name)
            return &f;
        // A record field is found only with its record in brackets; its bare name matches nothing.
        // The size test makes sure that at least one character stands between the brackets.
        if (f.place == Place::Record && name.size() > f.name.size() + 2 &&
            name.compare(0, f.name.size() + 1, f.name + "[") == 0 && name.back() == ']') {
            // For LEVEL[3] this takes the 8 - 5 - 2 = 1 character after the bracket, and the
            // caller gets record 2, counted from 0.
            std::string digits = name.substr(f.name.size() + 1, name.size() - f.name.size() - 2);
            char* end = nullptr;
            unsigned long k = std::strtoul(digits.c_str(), &end, 10);
            // The whole text between the brackets has to be a number from 1 to the record count,
            // so LEVEL[0] and LEVEL[2x] are not found.
            if (!digits.empty() && *end == '\0' && k >= 1 && k <= t.records.count) {
                record = k - 1;
                return &f;
            }
        }
    }
    return nullptr;
}

std::string Encode(const MessageType& t, const MapField& f, Message& m, const std::string& value,
                   size_t record) {
    if (m.size() != t.length)
        return f.name + ": the message is not of type " + t.name;
    // Edits go to a copy that replaces the message only at the end, so a refused value leaves the
    // message as it was.
    Message edited = m;
    auto put = [&](size_t i, unsigned v) { Put(edited, Locate(t, f, record, i), v); };
    auto get = [&](size_t i) { return Get(edited, Locate(t, f, record, i)); };
    if (f.encoding == Encoding::Text) {
        if (value.size() > f.length)
            return f.name + ": '" + value + "' is longer than its " + std::to_string(f.length) +
                   " characters";
        if (!Printable(value))
            return f.name + ": '" + value + "' is not printable text";
        // Short text is filled with spaces to the field's full length, which also wipes the end of
        // a longer text that stood there. An empty value gives all spaces.
        std::string padded = value + std::string(f.length - value.size(), ' ');
        for (size_t i = 0; i < f.length; ++i)
            put(i, static_cast<unsigned char>(padded[i]));
        m = edited;
        return "";
    }
    long long number = 0;
    bool found = false;
    // Names come before numbers, so a value name that looks like a number is taken as the name.
    for (const ValueName& n : f.names) {
        if (n.name == value) {
            number = n.value;
            found = true;
        }
    }
    if (!found && !ReadValue(value, number)) {
        if (f.names.empty())
            return f.name + ": '" + value + "' is not a number: " + ValueSpellings(value);
        std::string names;
        for (const ValueName& n : f.names)
            names += (names.empty() ? "" : ", ") + n.name;
        return f.name + ": '" + value + "' is not a number or a name of its values (" + names + ")";
    }
    // Both bounds are tested on the wide signed number, before it is narrowed to unsigned below;
    // otherwise a negative or huge number could turn into one that fits.
    if (number < 0 || number > Most(f))
        return f.name + ": " + value + " does not fit its encoding (" + EncodingName(f.encoding) +
               ", 0 to " + std::to_string(Most(f)) + ")";
    // The map's own range can be narrower than what the encoding holds, so it is a separate
    // refusal with its own message.
    if (f.hasRange && (number < f.least || number > f.most))
        return f.name + ": " + value + " is outside its range, " + std::to_string(f.least) +
               " to " + std::to_string(f.most);
    const unsigned v = static_cast<unsigned>(number);
    const unsigned shift = f.place == Place::Unpacked ? 8 : 7, low = (1u << shift) - 1;
    switch (f.encoding) {
        case Encoding::Byte:
            put(0, v);
            break;
        case Encoding::Bits: {
            // The byte's other bits may belong to other fields and are kept. Writing 5 to bits 4
            // to 6 of 0Fh uses the mask 70h and gives 5Fh.
            unsigned mask = static_cast<unsigned>(Most(f)) << f.lowBit;
            put(0, (get(0) & ~mask) | (v << f.lowBit));
            break;
        }
        // The value 130 is stored as 01h 02h in plain bytes, the reverse of Decode.
        case Encoding::FourteenHigh:
            put(0, v >> shift);
            put(1, v & low);
            break;
        case Encoding::FourteenLow:
            put(0, v & low);
            put(1, v >> shift);
            break;
        case Encoding::NibblesLow:
            put(0, v & 0x0F);
            put(1, v >> 4);
            break;
        case Encoding::NibblesHigh:
            put(0, v >> 4);
            put(1, v & 0x0F);
            break;
        case Encoding::Text:
            break;
    }
    m = edited;
    return "";
}

bool ApplyChecksum(const MessageType& t, Message& m) {
    // False tells the caller that nothing was written, either for want of a checksum or because
    // the message has another length.
    if (t.checksum.rule == nullptr || m.size() != t.length)
        return false;
    unsigned char bytes[2];
    // The type's range includes its last byte while Sums takes the position after it, hence the +
    // 1. The buffer holds two bytes, so a rule may have no more than that.
    ChecksumBytes(*t.checksum.rule, Sums(m, t.checksum.first, t.checksum.last + 1), bytes);
    size_t at = ChecksumPlace(t);
    for (int b = 0; b < t.checksum.rule->bytes; ++b)
        m[at + static_cast<size_t>(b)] = bytes[b];
    return true;
}

std::vector<FieldHold> FieldsAt(const MessageType& t, size_t index) {
    if (!t.indexed) {
        // A map made in memory, not read: indexed for this look alone.
        MessageType copy = t;
        // This has to mark the copy as indexed, or the call below would copy again without end.
        IndexOwners(copy);
        std::vector<FieldHold> found = FieldsAt(copy, index);
        // The holds point into the copy, which ends with this block, so they are moved to the
        // field of the same number in t.
        for (FieldHold& h : found)
            h.field = &t.fields[static_cast<size_t>(h.field - copy.fields.data())];
        return found;
    }
    std::vector<FieldHold> found;
    auto collect = [&](const std::vector<HeldBits>& list, size_t at, size_t record) {
        // The binary search needs the list sorted by position. Several fields may share a byte, so
        // the loop collects all entries at that position.
        auto it = std::lower_bound(list.begin(), list.end(), at,
                                   [](const HeldBits& h, size_t a) { return h.at < a; });
        for (; it != list.end() && it->at == at; ++it)
            found.push_back({&t.fields[it->field], record, it->mask});
    };
    collect(t.held, index, 0);
    const RecordSpan& r = t.records;
    // One entry in heldInRecord stands for all records. With records from 10 of size 4, index 17
    // looks up position 3 and reports record 1, counted from 0.
    if (r.count > 0 && index >= r.first && index - r.first < r.size * r.count)
        collect(t.heldInRecord, (index - r.first) % r.size, (index - r.first) / r.size);
    // The pointers all go into t.fields, so ordering by address gives the type's own field order.
    std::stable_sort(found.begin(), found.end(),
                     [](const FieldHold& a, const FieldHold& b) { return a.field < b.field; });
    return found;
}

namespace {

std::string FieldLabel(const MessageType& t, const FieldHold& h, const Message& before,
                       const Message& after, bool values) {
    const MapField& f = *h.field;
    std::string name =
        f.place == Place::Record ? f.name + "[" + std::to_string(h.record + 1) + "]" : f.name;
    // A byte's own value is on the line already, and a name's characters are.
    bool plain = f.encoding == Encoding::Text ||
                 (f.encoding == Encoding::Byte && f.place != Place::Unpacked && f.names.empty() &&
                  f.unit.empty());
    if (plain || !values)
        return name;
    FieldValue a = Decode(t, f, before, h.record), b = Decode(t, f, after, h.record);
    // Bits can change without changing the value, for example behind the 00h that ends a text, and
    // then the name alone is given.
    if (a.isText ? a.text == b.text : a.number == b.number)
        return name;
    return name + ": " + ValueText(f, a) + " | " + ValueText(f, b);
}

}  // namespace

std::string ChangeLabel(const DeviceMap& map, const Message& before, const Message& after,
                        size_t index, bool values) {
    // The type is taken from the later message. The length test that follows keeps the earlier one
    // long enough to be decoded with the same type.
    const MessageType* t = MatchType(map, after);
    if (t == nullptr || before.size() != after.size() || index >= after.size())
        return "";
    // The fields whose bits changed: one byte of bit fields, or a packed group's first byte,
    // holds bits of several. An unchanged byte is named by all of its fields.
    const unsigned moved = before[index] ^ after[index];
    std::string label;
    for (const FieldHold& h : FieldsAt(*t, index)) {
        // If a byte went from 12h to 13h, the moved bit is 01h: a field with mask 0Fh is named,
        // one with mask 70h is not.
        if (moved == 0 || (h.mask & moved) != 0)
            label += (label.empty() ? "" : "; ") + FieldLabel(*t, h, before, after, values);
    }
    if (!label.empty())
        return label;
    // Reached when no field was named, so a header byte that a field holds goes by the field's
    // name instead.
    if (index < t->header.size())
        return "header";
    return InChecksum(*t, index) ? "checksum" : "not in the map";
}

size_t KindHeaderSize(const DeviceMap& map, const Message& message) {
    const MessageType* t = MatchType(map, message);
    return t != nullptr ? t->header.size() : 0;
}

bool SameKind(const DeviceMap& map, const Message& a, const Message& b) {
    size_t header = KindHeaderSize(map, a);
    return a.size() == b.size() && header == KindHeaderSize(map, b) &&
           std::equal(a.begin(), a.begin() + static_cast<long>(header), b.begin());
}

std::vector<std::string> NameChanges(const DeviceMap& map, const Message& before,
                                     const Message& after, int dataOffset) {
    std::vector<std::string> lines;
    const MessageType* t = MatchType(map, after);
    // Messages of different lengths give no lines at all, since a position in one need not mean
    // the same in the other.
    if (before.size() != after.size())
        return lines;
    if (t == nullptr) {
        if (before != after) {
            std::string line = "No message type of the map is of these ";
            line += std::to_string(after.size());
            lines.push_back(line + " bytes.");
        }
        return lines;
    }
    // The fields whose bits changed, each once, in the type's order; those whose value changed
    // are named. The header's open bytes and the checksum are known to vary.
    auto same = [](const FieldHold& a, const FieldHold& b) {
        return a.field == b.field && a.record == b.record;
    };
    std::vector<FieldHold> touched, named;
    for (size_t i = t->header.size(); i < after.size(); ++i) {
        const unsigned moved = before[i] ^ after[i];
        for (const FieldHold& h : moved != 0 ? FieldsAt(*t, i) : std::vector<FieldHold>{}) {
            bool seen = std::any_of(touched.begin(), touched.end(),
                                    [&](const FieldHold& o) { return same(o, h); });
            // A field of several bytes turns up at each of its changed positions but is kept once.
            if ((h.mask & moved) != 0 && !seen)
                touched.push_back(h);
        }
    }
    // Positions were walked in message order; this puts the report into the order of the type's
    // fields, then of the records.
    std::stable_sort(touched.begin(), touched.end(), [](const FieldHold& a, const FieldHold& b) {
        return a.field != b.field ? a.field < b.field : a.record < b.record;
    });
    for (const FieldHold& h : touched) {
        const MapField& f = *h.field;
        FieldValue a = Decode(*t, f, before, h.record), b = Decode(*t, f, after, h.record);
        // A field whose value reads the same stays out of named, so its changed bits end up in the
        // line of unnamed positions below.
        if (a.isText ? a.text == b.text : a.number == b.number)
            continue;
        lines.push_back(Shown(*t, f, h.record) + ": " + ValueText(f, a) + " -> " + ValueText(f, b));
        named.push_back(h);
    }
    // A changed bit that no field named by its value holds is left to name.
    std::string positions;
    for (size_t i = t->header.size(); i < after.size(); ++i) {
        unsigned left = before[i] ^ after[i];
        if (left == 0 || InChecksum(*t, i))
            continue;
        for (const FieldHold& h : FieldsAt(*t, i)) {
            if (std::any_of(named.begin(), named.end(),
                            [&](const FieldHold& o) { return same(o, h); }))
                left &= ~h.mask;
        }
        if (left != 0) {
            positions += positions.empty() ? "" : " ";
            positions += Position(i, dataOffset);
        }
    }
    if (!positions.empty())
        lines.push_back("Not in the map: " + positions);
    // Tests the later message alone; whether the earlier one's checksum held is not reported.
    if (t->checksum.rule != nullptr && !Holds(*t->checksum.rule, after, ChecksumPlace(*t),
                                              Sums(after, t->checksum.first, t->checksum.last + 1)))
        lines.push_back("Checksum " + t->checksum.text + " does not hold.");
    return lines;
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The edits that turn one name into the other: a character added, dropped, changed, or two
// side by side swapped.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i characters of a and the first j of b; the
    // first row and column are plain additions or removals.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap of neighbours counts as one edit, so "pna" is 1 away from "pan" rather than
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The field `name` most likely meant, as --set would take it: the one of the same name in
// other case, else the nearest by a few edits; a record field with its records. Empty for
// none near.
std::string NearestField(const MessageType& t, const std::string& name) {
    size_t bracket = name.find('[');
    std::string base = Lower(name.substr(0, bracket));
    std::string record = bracket == std::string::npos ? "" : name.substr(bracket);
    const MapField* nearest = nullptr;
    // Up to a third of the name may differ, and at least one edit is allowed: 2 edits for a name
    // of 6 letters, 1 for one of 4. The + 1 is there because the test below is strict, which also
    // lets the first field win a tie.
    size_t best = std::max<size_t>(1, base.size() / 3) + 1;
    for (const MapField& f : t.fields) {
        size_t d = Distance(base, Lower(f.name));
        if (d < best) {
            best = d;
            nearest = &f;
        }
    }
    if (nearest == nullptr)
        return "";
    if (nearest->place != Place::Record)
        return nearest->name;
    size_t k = 0;
    // The record as typed is kept if it exists; otherwise the answer shows the range of records
    // that can be given.
    if (FindField(t, nearest->name + record, k) != nullptr)
        return nearest->name + record;
    return nearest->name + "[1] to " + nearest->name + "[" + std::to_string(t.records.count) + "]";
}

// What sets the message apart from the type of the map it comes nearest to: its length, or
// the header bytes that differ. Empty for a map of no types.
std::string NearestType(const DeviceMap& map, const Message& m) {
    const MessageType* nearest = nullptr;
    std::vector<size_t> differ;
    size_t best = 0;
    for (const MessageType& t : map.types) {
        std::vector<size_t> d;
        for (size_t i = 0; i < t.header.size(); ++i) {
            // A header position past the end of a short message counts as different, and the text
            // below shows it as "none".
            if (t.header[i] >= 0 && (i >= m.size() || m[i] != t.header[i]))
                d.push_back(i);
        }
        size_t apart = m.size() > t.length ? m.size() - t.length : t.length - m.size();
        // The count of differences sits above bit 20 and the length gap below it, capped so that
        // it cannot spill over. One wrong header byte scores 1048576 and a length off by 3 scores
        // 1048579, so the first type is nearer.
        size_t score = (d.size() + (apart != 0)) << 20 | std::min<size_t>(apart, (1 << 20) - 1);
        if (nearest == nullptr || score < best) {
            nearest = &t;
            differ = d;
            best = score;
        }
    }
    if (nearest == nullptr)
        return "";
    std::string text = "nearest: " + nearest->name;
    if (nearest->length != m.size())
        text += ", of " + std::to_string(nearest->length) + " bytes";
    if (!differ.empty()) {
        // Appended piece by piece: GCC 12 warns wrongly of "text" + a temporary here.
        std::string at, theirs, ours;
        for (size_t i : differ) {
            char byte[8];
            at += at.empty() ? "" : ", ";
            at += std::to_string(i);
            std::snprintf(byte, sizeof byte, "%02Xh", static_cast<unsigned>(nearest->header[i]));
            theirs += theirs.empty() ? "" : " ";
            theirs += byte;
            if (i < m.size())
                std::snprintf(byte, sizeof byte, "%02Xh", m[i]);
            else
                std::snprintf(byte, sizeof byte, "none");
            ours += ours.empty() ? "" : " ";
            ours += byte;
        }
        text += ", whose header " + std::string(differ.size() == 1 ? "byte " : "bytes ") + at +
                (differ.size() == 1 ? " is " : " are ") + theirs + ", not " + ours;
    }
    return text;
}

// A position in hex, as --set takes one beside names.
bool HexName(const std::string& name) {
    return !name.empty() && name.size() <= 8 &&
           name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Why no type of the map matches the message: its length and the nearest type.
std::string NoType(const DeviceMap& map, const Message& m) {
    std::string nearest = NearestType(map, m);
    return "matches no message type of the map (" + std::to_string(m.size()) + " bytes" +
           (nearest.empty() ? "" : "; " + nearest) + ")";
}

}  // namespace

std::vector<std::string> MapSetPairs(const MessageType* type, const std::string& text) {
    std::vector<std::string> pairs;
    bool inText = false;  // the last pair sets a text field
    // The bound is inclusive, so empty text gives one empty pair, and a trailing comma is not
    // lost.
    for (size_t start = 0; start <= text.size();) {
        size_t comma = std::min(text.find(',', start), text.size());
        std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        size_t equals = piece.find('='), record = 0;
        std::string name = piece.substr(0, equals);
        const MapField* f = type != nullptr ? FindField(*type, name, record) : nullptr;
        // A piece opens a pair of its own if it has an equals sign after a known field name or a
        // hex position. Without a type there are no text fields, and every comma separates.
        bool own = equals != std::string::npos && (f != nullptr || HexName(name));
        if (inText && !own) {
            // The comma belonged to a text value. With NAME a text field, "NAME=Big, Bad,LEVEL=5"
            // gives "NAME=Big, Bad" and "LEVEL=5".
            pairs.back() += "," + piece;
            continue;
        }
        pairs.push_back(piece);
        inText = own && f != nullptr && f->encoding == Encoding::Text;
    }
    return pairs;
}

std::string SetByName(const DeviceMap& map, const MessageType* type, Message& message,
                      const std::string& pair, std::vector<std::pair<size_t, unsigned char>>& bytes,
                      bool& position) {
    position = false;
    size_t equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    size_t record = 0;
    // Field names are looked up before hex positions, so a field called "add" is reached by its
    // name.
    const MapField* f = type != nullptr ? FindField(*type, name, record) : nullptr;
    if (f == nullptr) {
        if (!HexName(name) || equals == std::string::npos) {
            if (type == nullptr)
                return "--set " + pair + ": the message " + NoType(map, message);
            std::string nearest = NearestField(*type, name);
            return "--set " + pair + ": no field '" + name + "' in the map's " + type->name +
                   (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
                   " (kolbex-map decode MAP FILE.syx lists the fields)";
        }
        // An empty result with position set means that nothing was changed here: the pair names a
        // position and is left to the caller.
        position = true;
        return "";
    }
    // Has to come before the value is cut out: npos + 1 is 0, and the whole pair would be taken as
    // the value.
    if (equals == std::string::npos)
        return "--set " + pair + ": not NAME=VALUE";
    Message before = message;
    std::string why = Encode(*type, *f, message, pair.substr(equals + 1), record);
    if (!why.empty())
        return "--set " + pair + ": " + why;
    // Comparing with the earlier copy also finds a changed top-bits byte, which lies apart from
    // the field's data byte. Entries are appended, and setting a value that is already there adds
    // none.
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != before[i])
            bytes.push_back({i, message[i]});
    }
    return "";
}

std::vector<MapDump> DumpsOf(const std::vector<DumpFile>& files) {
    std::vector<MapDump> dumps;
    for (const DumpFile& f : files) {
        std::string previous;
        size_t number = 0;
        for (size_t m = 0; m < f.messages.size(); ++m) {
            std::string source = m < f.sources.size() ? f.sources[m] : f.path;
            // Numbers start again at 1 when the source changes, so messages from a, a, b are
            // numbered 1, 2, 1.
            number = m > 0 && source == previous ? number + 1 : 1;
            previous = source;
            // The dump points at the message inside files, which therefore has to outlive the
            // result.
            dumps.push_back({source, number, &f.messages[m]});
        }
    }
    return dumps;
}

namespace {

std::string DumpName(const MapDump& d) {
    return d.source + " #" + std::to_string(d.message);
}

// The dumps of each type, types in the order of their first dump.
struct Grouped {
    // The pointers go into the map and the caller's dumps, so both must outlive the groups.
    std::vector<std::pair<const MessageType*, std::vector<const MapDump*>>> types;
    std::vector<const MapDump*> unmatched;
};

Grouped Group(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    Grouped g;
    for (const MapDump& d : dumps) {
        const MessageType* t = MatchType(map, *d.bytes);
        if (t == nullptr) {
            g.unmatched.push_back(&d);
            continue;
        }
        auto it = std::find_if(g.types.begin(), g.types.end(),
                               [t](const auto& p) { return p.first == t; });
        if (it == g.types.end()) {
            g.types.push_back({t, {}});
            // Adding an element can move the vector's storage, so the iterator is taken anew.
            it = g.types.end() - 1;
        }
        it->second.push_back(&d);
    }
    return g;
}

// What the fields other than record `record` of `f` (every field, for a null `f`) say of the
// byte `b` locates: the bits they hold, bit 7 of an unpacked byte being its top bit in its
// group's first byte, and whether one of them gives the rest of the byte.
struct Others {
    unsigned bits = 0;
    bool rest = false;
};

Others HeldByOthers(const MessageType& t, const ByteAt& b, const MapField* f, size_t record) {
    Others o;
    auto add = [&](const FieldHold& h, unsigned bits) {
        // With a null f this is true for all holds, since a hold points at a field.
        if (h.field != f || h.record != record) {
            o.bits |= bits;
            o.rest = o.rest || h.field->hasRest;
        }
    };
    for (const FieldHold& h : FieldsAt(t, b.index))
        add(h, h.mask & 0x7Fu);
    for (const FieldHold& h : b.unpacked ? FieldsAt(t, b.topIndex) : std::vector<FieldHold>{}) {
        // The group's first byte serves up to seven data bytes, so a holder counts only if it has
        // this byte's own bit.
        if ((h.mask >> b.topBit) & 1u)
            add(h, 0x80u);
    }
    return o;
}

std::string Unmatched(const DeviceMap& map, const MapDump& d) {
    return DumpName(d) + ": " + NoType(map, *d.bytes);
}

}  // namespace

size_t CheckDumps(const DeviceMap& map, const std::vector<MapDump>& dumps,
                  std::vector<std::string>& faults, std::vector<std::string>& unnamed) {
    // Faults come with the unmatched dumps first, then type by type and dump by dump. Both lists
    // are appended to.
    Grouped g = Group(map, dumps);
    for (const MapDump* d : g.unmatched)
        faults.push_back(Unmatched(map, *d));
    for (const auto& [t, list] : g.types) {
        for (const MapDump* d : list) {
            const Message& m = *d->bytes;
            if (t->checksum.rule != nullptr) {
                size_t at = ChecksumPlace(*t);
                if (!Holds(*t->checksum.rule, m, at,
                           Sums(m, t->checksum.first, t->checksum.last + 1)))
                    faults.push_back(DumpName(*d) + ": checksum: " + t->checksum.text +
                                     " does not hold");
            }
            for (const MapField& f : t->fields) {
                for (size_t r = 0; r < Repeats(*t, f); ++r) {
                    FieldValue v = Decode(*t, f, m, r);
                    std::string who = DumpName(*d) + ": " + Shown(*t, f, r) + ": ";
                    if (v.isText && !Printable(v.text))
                        faults.push_back(who + ValueText(f, v) + " is not printable text");
                    if (!v.isText && f.hasRange && (v.number < f.least || v.number > f.most))
                        faults.push_back(who + std::to_string(v.number) + " is outside " +
                                         std::to_string(f.least) + " to " + std::to_string(f.most));
                    bool nibbles =
                        f.encoding == Encoding::NibblesLow || f.encoding == Encoding::NibblesHigh;
                    for (size_t i = 0; nibbles && i < FieldSize(f); ++i) {
                        // Above the nibble, in the byte as unpacked: the bits no other field
                        // holds, unless a field of the byte says what they hold.
                        ByteAt b = Locate(*t, f, r, i);
                        Others others = HeldByOthers(*t, b, &f, r);
                        // A plain nibble 35h has 30h above it and is reported, unless other fields
                        // hold bits 4 and 5. If one of them states the rest of the byte, the pass
                        // below compares those bits instead.
                        unsigned above = (b.unpacked ? 0xF0u : 0x70u) & ~others.bits;
                        if (!others.rest && (Get(m, b) & above))
                            faults.push_back(who + "byte " + MapPosition(map, b.index) +
                                             " is more than a nibble");
                    }
                }
            }
            // The bits of a byte that no field of it holds stay as the map says; each byte
            // once, by its first field that says so.
            std::set<size_t> restChecked;
            for (const MapField& f : t->fields) {
                if (!f.hasRest)
                    continue;
                for (size_t r = 0; r < Repeats(*t, f); ++r) {
                    ByteAt b = Locate(*t, f, r, 0);
                    if (!restChecked.insert(b.index).second)
                        continue;
                    // If the fields hold bits 0 to 3 of a plain byte, 70h is outside. With a rest
                    // of 40h, the byte 45h passes and 55h is reported as 50h, not 40h.
                    unsigned outside =
                        (b.unpacked ? 0xFFu : 0x7Fu) & ~HeldByOthers(*t, b, nullptr, 0).bits;
                    unsigned value = Get(m, b);
                    if ((value & outside) != (f.rest & outside)) {
                        char text[64];
                        std::snprintf(text, sizeof text,
                                      "the bits outside its fields are %02Xh, not %02Xh",
                                      value & outside, f.rest & outside);
                        faults.push_back(DumpName(*d) + ": " + Shown(*t, f, r) + ": " + text);
                    }
                }
            }
        }
        // What changes across the dumps of this type in bits no field holds.
        std::string positions;
        // The header's wildcards are known to vary.
        for (size_t i = t->header.size(); i + 1 < t->length; ++i) {
            unsigned moved = 0;
            // Gathers the bits in which some dump differs from the first: 10h, 11h and 14h give
            // 01h | 04h = 05h. A type with a single dump therefore yields nothing.
            for (const MapDump* d : list)
                moved |= (*d->bytes)[i] ^ (*list[0]->bytes)[i];
            if (moved == 0 || InChecksum(*t, i))
                continue;
            for (const FieldHold& h : FieldsAt(*t, i))
                moved &= ~h.mask;
            if (moved != 0)
                positions += (positions.empty() ? "" : " ") + MapPosition(map, i);
        }
        if (!positions.empty())
            unnamed.push_back(t->name + ": " + positions);
    }
    // Counts what the list holds now, including entries the caller had put there before.
    return faults.size();
}

namespace {

constexpr size_t WIDTH = 80;
constexpr size_t MOST_NAME = 20, MOST_VALUE = 22;

std::string Fit(const std::string& text, size_t width) {
    if (text.size() <= width)
        return text + std::string(width - text.size(), ' ');
    // "Resonance" at width 6 becomes "Reso..". The width has to be at least 2, or the subtraction
    // would wrap round.
    return text.substr(0, width - 2) + "..";
}

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

}  // namespace

std::string DecodeText(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    Grouped g = Group(map, dumps);
    std::string out;
    for (const MapDump* d : g.unmatched)
        out += Unmatched(map, *d) + "\n";
    for (const auto& [t, list] : g.types) {
        out += t->name + ", " + std::to_string(list.size()) +
               (list.size() == 1 ? " dump" : " dumps") + ":\n";
        for (size_t k = 0; k < list.size(); ++k)
            out += "  #" + std::to_string(k + 1) + " " + DumpName(*list[k]) + "\n";
        // Rows: every field (every record's), its value per dump.
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> cells;
        for (const MapField& f : t->fields) {
            for (size_t r = 0; r < Repeats(*t, f); ++r) {
                names.push_back(Shown(*t, f, r));
                cells.emplace_back();
                for (const MapDump* d : list)
                    cells.back().push_back(ValueText(f, Decode(*t, f, *d->bytes, r)));
            }
        }
        // Starts at the length of the heading "Field", while the value column starts at 2, the
        // least that Fit can cut to. Long names and values are capped so that one of them cannot
        // take up the whole line.
        size_t nameWidth = 5;
        size_t valueWidth = 2;
        for (size_t row = 0; row < names.size(); ++row) {
            nameWidth = std::max(nameWidth, std::min(names[row].size(), MOST_NAME));
            for (const std::string& c : cells[row])
                valueWidth = std::max(valueWidth, std::min(c.size(), MOST_VALUE));
        }
        // The 2 is the gap before a column. With names 12 wide and values 8 wide, (80 - 12) / 10 =
        // 6 dumps stand side by side, and further ones go into another block with the field names
        // repeated.
        const size_t perBlock = std::max<size_t>(1, (WIDTH - nameWidth) / (valueWidth + 2));
        for (size_t k0 = 0; k0 < list.size(); k0 += perBlock) {
            size_t k1 = std::min(list.size(), k0 + perBlock);
            std::string line = Fit("Field", nameWidth);
            for (size_t k = k0; k < k1; ++k) {
                std::string heading = "#";
                heading += std::to_string(k + 1);
                line += "  ";
                line += Fit(heading, valueWidth);
            }
            out += Trim(line) + "\n";
            for (size_t row = 0; row < names.size(); ++row) {
                line = Fit(names[row], nameWidth);
                for (size_t k = k0; k < k1; ++k)
                    line += "  " + Fit(cells[row][k], valueWidth);
                out += Trim(line) + "\n";
            }
        }
    }
    return out;
}

std::string DecodeJson(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    using nlohmann::json;
    // Keeps the dumps in the order given, without grouping them by type as DecodeText does.
    json list = json::array();
    for (const MapDump& d : dumps) {
        json item = {{"file", d.source}, {"message", d.message}, {"length", d.bytes->size()}};
        const MessageType* t = MatchType(map, *d.bytes);
        if (t == nullptr) {
            // An unmatched dump stays in the list with a null type and no fields, so the entries
            // still line up with the dumps.
            item["type"] = nullptr;
            list.push_back(item);
            continue;
        }
        item["type"] = t->name;
        json fields = json::object(), names = json::object();
        for (const MapField& f : t->fields) {
            for (size_t r = 0; r < Repeats(*t, f); ++r) {
                FieldValue v = Decode(*t, f, *d.bytes, r);
                std::string key = Shown(*t, f, r);
                if (v.isText)
                    fields[key] = v.text;
                else
                    fields[key] = v.number;
                // The fields keep the bare number, and its name goes into a separate object that
                // is left out when no value has one.
                for (const ValueName& n : f.names) {
                    if (!v.isText && n.value == v.number)
                        names[key] = n.name;
                }
            }
        }
        item["fields"] = fields;
        if (!names.empty())
            item["names"] = names;
        if (t->checksum.rule != nullptr) {
            size_t at = ChecksumPlace(*t);
            item["checksum"] = Holds(*t->checksum.rule, *d.bytes, at,
                                     Sums(*d.bytes, t->checksum.first, t->checksum.last + 1));
        }
        list.push_back(item);
    }
    json doc = {{"offset", map.dataOffset}, {"dumps", list}};
    // By default dump throws on text that is not valid UTF-8, which an unpacked text field with
    // bytes above 7Fh can hold; replace puts a substitute character there instead.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
