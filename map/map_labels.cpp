/*
 * Puts the difference between two messages into words by the map, for one byte position or for a
 * whole message. Both ways take the type from the later message and XOR the bytes, so that fields
 * sharing a byte are told apart by their masks. The fields that moved are then decoded from both
 * messages and compared as values. Messages of different length get an empty answer.
 */
#include "map/map_labels.h"

#include <algorithm>

#include "common/position.h"
#include "map/map_decode.h"

namespace {

std::string FieldLabel(const MessageType& t, const FieldHold& h, const Message& before,
                       const Message& after, bool values) {
    const MapField& f = *h.field;
    // Records count from 0 inside and from 1 in print: record 0 of a field Level reads Level[1].
    std::string name =
        f.place == Place::Record ? f.name + "[" + std::to_string(h.record + 1) + "]" : f.name;
    // A byte's own value is on the line already, and a name's characters are.
    bool plain = f.encoding == Encoding::Text ||
                 (f.encoding == Encoding::Byte && f.place != Place::Unpacked && f.names.empty() &&
                  f.unit.empty());
    if (plain || !values)
        return name;
    FieldValue a = Decode(t, f, before, h.record), b = Decode(t, f, after, h.record);
    if (a.isText ? a.text == b.text : a.number == b.number)
        return name;
    return name + ": " + ValueText(f, a) + " | " + ValueText(f, b);
}

}  // namespace

std::string ChangeLabel(const DeviceMap& map, const Message& before, const Message& after,
                        size_t index, bool values) {
    const MessageType* t = MatchType(map, after);
    // Equal lengths make one index check enough for both messages, so this has to stand before the
    // bytes are read.
    if (t == nullptr || before.size() != after.size() || index >= after.size())
        return "";
    // The fields whose bits changed: one byte of bit fields, or a packed group's first byte,
    // holds bits of several. An unchanged byte is named by all of its fields.
    const unsigned moved = before[index] ^ after[index];
    std::string label;
    // With masks 0x0F and 0x70 in one byte, a change from 0x12 to 0x32 moves 0x20 and names the
    // second field alone.
    for (const FieldHold& h : FieldsAt(*t, index)) {
        if (moved == 0 || (h.mask & moved) != 0)
            label += (label.empty() ? "" : "; ") + FieldLabel(*t, h, before, after, values);
    }
    if (!label.empty())
        return label;
    // Reached as well when fields lie in this byte but none of them holds a bit that moved.
    if (index < t->header.size())
        return "header";
    return InChecksum(*t, index) ? "checksum" : "not in the map";
}

size_t KindHeaderSize(const DeviceMap& map, const Message& message) {
    const MessageType* t = MatchType(map, message);
    return t != nullptr ? t->header.size() : 0;
}

// Two messages that match no type both have header size 0, so equal length alone makes them one
// kind.
bool SameKind(const DeviceMap& map, const Message& a, const Message& b) {
    size_t header = KindHeaderSize(map, a);
    return a.size() == b.size() && header == KindHeaderSize(map, b) &&
           std::equal(a.begin(), a.begin() + static_cast<long>(header), b.begin());
}

std::vector<std::string> NameChanges(const DeviceMap& map, const Message& before,
                                     const Message& after, int dataOffset) {
    std::vector<std::string> lines;
    const MessageType* t = MatchType(map, after);
    // An empty list therefore does not tell equal messages from messages of different length.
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
            // A field of two bytes turns up at both of them when both moved, and is kept once.
            bool seen = std::any_of(touched.begin(), touched.end(),
                                    [&](const FieldHold& o) { return same(o, h); });
            if ((h.mask & moved) != 0 && !seen)
                touched.push_back(h);
        }
    }
    // The scan found the fields by byte position; comparing the pointers gives the type's order as
    // long as its fields lie in one vector.
    std::stable_sort(touched.begin(), touched.end(), [](const FieldHold& a, const FieldHold& b) {
        return a.field != b.field ? a.field < b.field : a.record < b.record;
    });
    for (const FieldHold& h : touched) {
        const MapField& f = *h.field;
        FieldValue a = Decode(*t, f, before, h.record), b = Decode(*t, f, after, h.record);
        if (a.isText ? a.text == b.text : a.number == b.number)
            continue;
        lines.push_back(ShownName(*t, f, h.record) + ": " + ValueText(f, a) + " -> " +
                        ValueText(f, b));
        // Only fields with a printed value count as named; one whose bits moved without changing
        // its value leaves those bits to the pass below.
        named.push_back(h);
    }
    // A changed bit that no field named by its value holds is left to name.
    std::string positions;
    for (size_t i = t->header.size(); i < after.size(); ++i) {
        unsigned left = before[i] ^ after[i];
        if (left == 0 || InChecksum(*t, i))
            continue;
        for (const FieldHold& h : FieldsAt(*t, i)) {
            // If 0x30 moved and a named field holds 0x1F, then 0x20 stays and the position is
            // listed.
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
    // The null test comes first because ChecksumPlace may read the rule. The stored range includes
    // its last byte, hence the 1 added.
    if (t->checksum.rule != nullptr && !Holds(*t->checksum.rule, after, ChecksumPlace(*t),
                                              Sums(after, t->checksum.first, t->checksum.last + 1)))
        lines.push_back("Checksum " + t->checksum.text + " does not hold.");
    return lines;
}
