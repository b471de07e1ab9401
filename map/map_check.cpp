#include "map/map_check.h"

#include <cstdio>
#include <set>

#include "map/map_decode.h"

namespace {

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
        if (h.field != f || h.record != record) {
            o.bits |= bits;
            o.rest = o.rest || h.field->hasRest;
        }
    };
    for (const FieldHold& h : FieldsAt(t, b.index))
        add(h, h.mask & 0x7Fu);
    for (const FieldHold& h : b.unpacked ? FieldsAt(t, b.topIndex) : std::vector<FieldHold>{}) {
        if ((h.mask >> b.topBit) & 1u)
            add(h, 0x80u);
    }
    return o;
}

}  // namespace

size_t CheckDumps(const DeviceMap& map, const std::vector<MapDump>& dumps,
                  std::vector<std::string>& faults, std::vector<std::string>& unnamed) {
    DumpsByType g = GroupByType(map, dumps);
    for (const MapDump* d : g.unmatched)
        faults.push_back(UnmatchedLine(map, *d));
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
                    std::string who = DumpName(*d) + ": " + ShownName(*t, f, r) + ": ";
                    if (v.isText && !PrintableText(v.text))
                        faults.push_back(who + ValueText(f, v) + " is not printable text");
                    if (!v.isText && f.hasRange && (v.number < f.least || v.number > f.most))
                        faults.push_back(who + std::to_string(v.number) + " is outside " +
                                         std::to_string(f.least) + " to " + std::to_string(f.most));
                    bool nibbles =
                        f.encoding == Encoding::NibblesLow || f.encoding == Encoding::NibblesHigh;
                    for (size_t i = 0; nibbles && i < FieldSize(f); ++i) {
                        // Above the nibble, in the byte as unpacked: the bits no other field
                        // holds, unless a field of the byte says what they hold.
                        ByteAt b = LocateByte(*t, f, r, i);
                        Others others = HeldByOthers(*t, b, &f, r);
                        unsigned above = (b.unpacked ? 0xF0u : 0x70u) & ~others.bits;
                        if (!others.rest && (ByteValue(m, b) & above))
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
                    ByteAt b = LocateByte(*t, f, r, 0);
                    if (!restChecked.insert(b.index).second)
                        continue;
                    unsigned outside =
                        (b.unpacked ? 0xFFu : 0x7Fu) & ~HeldByOthers(*t, b, nullptr, 0).bits;
                    unsigned value = ByteValue(m, b);
                    if ((value & outside) != (f.rest & outside)) {
                        char text[64];
                        std::snprintf(text, sizeof text,
                                      "the bits outside its fields are %02Xh, not %02Xh",
                                      value & outside, f.rest & outside);
                        faults.push_back(DumpName(*d) + ": " + ShownName(*t, f, r) + ": " + text);
                    }
                }
            }
        }
        // What changes across the dumps of this type in bits no field holds.
        std::string positions;
        // The header's wildcards are known to vary.
        for (size_t i = t->header.size(); i + 1 < t->length; ++i) {
            unsigned moved = 0;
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
    return faults.size();
}
