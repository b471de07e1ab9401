/*
 * Matches messages to the types of a map and turns the bytes of their fields into values.
 * LocateByte takes a field's own position to a message position, ByteValue reads the byte there,
 * Decode joins such bytes by the field's encoding, and ValueText words the result. FieldsAt goes
 * the other way, from a message position to the fields that hold its bits, through the lists kept
 * in the type. LocateByte and ByteValue check no bounds, so a message has to have the type's
 * length, which MatchType compares, before it is decoded.
 */
#include "map/map_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

const MessageType* MatchType(const DeviceMap& map, const Message& message) {
    for (const MessageType& t : map.types) {
        if (message.size() != t.length)
            continue;
        bool same = true;
        // A negative header entry is a wildcard and matches any byte.
        for (size_t i = 0; same && i < t.header.size(); ++i)
            same = t.header[i] < 0 || message[i] == t.header[i];
        if (same)
            return &t;
    }
    return nullptr;
}

namespace {

// What sets the message apart from the type of the map it comes nearest to: its length, or
// the header bytes that differ. Empty for a map of no types.
std::string NearestType(const DeviceMap& map, const Message& m) {
    const MessageType* nearest = nullptr;
    std::vector<size_t> differ;
    size_t best = 0;
    for (const MessageType& t : map.types) {
        std::vector<size_t> d;
        // A header byte beyond the end of a short message counts as differing.
        for (size_t i = 0; i < t.header.size(); ++i) {
            if (t.header[i] >= 0 && (i >= m.size() || m[i] != t.header[i]))
                d.push_back(i);
        }
        size_t apart = m.size() > t.length ? m.size() - t.length : t.length - m.size();
        // Header differences, plus one for a wrong length, weigh more than the distance in length,
        // which is capped to stay within the low 20 bits. Two differing bytes and a length 5 off
        // score 3 << 20 | 5; a right header with a length 300 off scores 1 << 20 | 300 and is
        // nearer.
        size_t score = (d.size() + (apart != 0)) << 20 | std::min<size_t>(apart, (1 << 20) - 1);
        // Strictly less, so the earlier type of the map wins a tie.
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

std::string Named(const MapField& f) {
    return f.name;
}

}  // namespace

std::string WhyNoType(const DeviceMap& map, const Message& m) {
    std::string nearest = NearestType(map, m);
    return "matches no message type of the map (" + std::to_string(m.size()) + " bytes" +
           (nearest.empty() ? "" : "; " + nearest) + ")";
}

ByteAt LocateByte(const MessageType& t, const MapField& f, size_t record, size_t i) {
    size_t at = f.at + i;
    // With records from 10 of 16 bytes each, position 3 of record 2 (counted from 0) is 10 + 32 +
    // 3 = 45.
    if (f.place == Place::Record)
        return {t.records.first + record * t.records.size + at, 0, 0, false};
    if (f.place == Place::Message)
        return {at, 0, 0, false};
    // Packed data stands in groups of eight: a byte of top bits, then seven data bytes. With the
    // packing at 6, unpacked position 9 gives g = 14 and j = 2: the data byte is 17, and its top
    // bit is bit 2 of byte 14, or bit 4 in the reversed layout.
    size_t g = t.packing.first + at / 7 * 8, j = at % 7;
    unsigned bit = static_cast<unsigned>(t.packing.layout == PackLayout::TopBitsFirst ? j : 6 - j);
    return {g + 1 + j, g, bit, true};
}

unsigned ByteValue(const Message& m, const ByteAt& b) {
    unsigned v = m[b.index] & 0x7F;
    if (b.unpacked)
        v |= ((m[b.topIndex] >> b.topBit) & 1u) << 7;
    return v;
}

long long MostValue(const MapField& f) {
    // An unpacked byte has its eighth bit back, so two of them reach 65535 where two plain ones
    // reach 16383. Nibble pairs give 255 in either place.
    int bits = f.place == Place::Unpacked ? 8 : 7;
    switch (f.encoding) {
        case Encoding::Bits:
            return (1LL << (f.highBit - f.lowBit + 1)) - 1;
        case Encoding::FourteenHigh:
        case Encoding::FourteenLow:
            return (1LL << (2 * bits)) - 1;
        case Encoding::NibblesLow:
        case Encoding::NibblesHigh:
            return 255;
        default:
            return (1LL << bits) - 1;
    }
}

// Bytes from 80h up fail whether char is signed or not. Empty text passes.
bool PrintableText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool InChecksum(const MessageType& t, size_t index) {
    // The null test comes first because the size is read through the rule.
    return t.checksum.rule != nullptr && index >= ChecksumPlace(t) &&
           index < ChecksumPlace(t) + static_cast<size_t>(t.checksum.rule->bytes);
}

// A record field is numbered even when there is just one record, as FindField accepts it by no
// other form.
std::string ShownName(const MessageType& t, const MapField& f, size_t record) {
    return Repeats(t, f) > 1 || f.place == Place::Record
               ? Named(f) + "[" + std::to_string(record + 1) + "]"
               : Named(f);
}

size_t Repeats(const MessageType& type, const MapField& field) {
    return field.place == Place::Record ? type.records.count : 1;
}

FieldValue Decode(const MessageType& t, const MapField& f, const Message& m, size_t record) {
    FieldValue v;
    auto at = [&](size_t i) { return ByteValue(m, LocateByte(t, f, record, i)); };
    const unsigned shift = f.place == Place::Unpacked ? 8 : 7;
    switch (f.encoding) {
        case Encoding::Byte:
            v.number = at(0);
            break;
        case Encoding::Bits:
            // With lowBit 2 and highBit 4, 5Ch shifts to 17h, and the mask 7 leaves 7.
            v.number = (at(0) >> f.lowBit) & static_cast<unsigned>(MostValue(f));
            break;
        case Encoding::FourteenHigh:
            // Bytes 01h 02h give 130 with a shift of 7 and 258 with the 8 of unpacked data.
            v.number = static_cast<long long>((at(0) << shift) | at(1));
            break;
        case Encoding::FourteenLow:
            v.number = static_cast<long long>((at(1) << shift) | at(0));
            break;
        case Encoding::NibblesLow:
            // Bytes 03h 0Ah give A3h here and 3Ah in the other order; the bits above each nibble
            // are dropped, and CheckDumps reports them.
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
        if (f.place == Place::Record && name.size() > f.name.size() + 2 &&
            name.compare(0, f.name.size() + 1, f.name + "[") == 0 && name.back() == ']') {
            // "level[3]" gives "3", and so record 2. The length test above leaves at least one
            // character between the brackets.
            std::string digits = name.substr(f.name.size() + 1, name.size() - f.name.size() - 2);
            char* end = nullptr;
            unsigned long k = std::strtoul(digits.c_str(), &end, 10);
            if (!digits.empty() && *end == '\0' && k >= 1 && k <= t.records.count) {
                record = k - 1;
                return &f;
            }
        }
    }
    return nullptr;
}

std::vector<FieldHold> FieldsAt(const MessageType& t, size_t index) {
    if (!t.indexed) {
        // A map made in memory, not read: indexed for this look alone.
        MessageType copy = t;
        // The call below recurses, so it relies on IndexOwners setting `indexed` in the copy.
        IndexOwners(copy);
        std::vector<FieldHold> found = FieldsAt(copy, index);
        // The holds point into the copy, which ends with this call; each is moved to the field of
        // the same position in `t`.
        for (FieldHold& h : found)
            h.field = &t.fields[static_cast<size_t>(h.field - copy.fields.data())];
        return found;
    }
    std::vector<FieldHold> found;
    auto collect = [&](const std::vector<HeldBits>& list, size_t at, size_t record) {
        // The binary search needs both lists sorted by `at`; equal entries stand together and are
        // all taken.
        auto it = std::lower_bound(list.begin(), list.end(), at,
                                   [](const HeldBits& h, size_t a) { return h.at < a; });
        for (; it != list.end() && it->at == at; ++it)
            found.push_back({&t.fields[it->field], record, it->mask});
    };
    collect(t.held, index, 0);
    const RecordSpan& r = t.records;
    // The inverse of LocateByte: index 45 with records from 10 of 16 bytes is position 3 of record
    // 2. A size of 0 fails the range test, so nothing is divided by it.
    if (r.count > 0 && index >= r.first && index - r.first < r.size * r.count)
        collect(t.heldInRecord, (index - r.first) % r.size, (index - r.first) / r.size);
    // All the pointers lead into t.fields, so address order is the type's field order, across both
    // lists.
    std::stable_sort(found.begin(), found.end(),
                     [](const FieldHold& a, const FieldHold& b) { return a.field < b.field; });
    return found;
}
