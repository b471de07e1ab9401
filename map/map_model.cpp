/*
 * Works out which bits and bytes a map's fields hold, and spells encodings, headers and shapes as
 * the map writes them. The index of owners rests on FieldMask and FieldSize, through ForEachHeld,
 * so a new encoding needs both to be right. That index is a copy of what the fields say and has to
 * be made again when they change.
 */
#include "map/map_model.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/position.h"

namespace {

// In the order of enum Encoding: the lookups both ways cast between the enum's value and the index
// here.
const char* const ENCODINGS[] = {"byte",        "bits",         "14bit-high", "14bit-low",
                                 "nibbles-low", "nibbles-high", "text"};

}  // namespace

unsigned FieldMask(const MapField& f) {
    // Bits 4 to 6 are three wide: 7 shifted left by 4 gives 0x70. The high bit must not be below
    // the low one.
    if (f.encoding == Encoding::Bits)
        return ((1u << (f.highBit - f.lowBit + 1)) - 1) << f.lowBit;
    if (f.encoding == Encoding::NibblesLow || f.encoding == Encoding::NibblesHigh)
        return 0x0F;
    return 0xFF;
}

void IndexOwners(MessageType& t) {
    // Cleared first, so that indexing a type again does not list its fields twice.
    t.held.clear();
    t.heldInRecord.clear();
    for (size_t k = 0; k < t.fields.size(); ++k) {
        const MapField& f = t.fields[k];
        auto& list = f.place == Place::Record ? t.heldInRecord : t.held;
        ForEachHeld(t, f, [&](size_t at, unsigned mask) { list.push_back({at, k, mask}); });
    }
    auto byPosition = [](const HeldBits& a, const HeldBits& b) { return a.at < b.at; };
    // Stable, so that fields sharing a byte stay in the order of the type's fields.
    std::stable_sort(t.held.begin(), t.held.end(), byPosition);
    std::stable_sort(t.heldInRecord.begin(), t.heldInRecord.end(), byPosition);
    t.indexed = true;
}

const char* EncodingName(Encoding e) {
    return ENCODINGS[static_cast<int>(e)];
}

bool EncodingByName(const std::string& name, Encoding& e) {
    auto found = std::find(std::begin(ENCODINGS), std::end(ENCODINGS), name);
    // An unknown name leaves `e` as it was.
    if (found == std::end(ENCODINGS))
        return false;
    e = static_cast<Encoding>(found - std::begin(ENCODINGS));
    return true;
}

size_t FieldSize(const MapField& f) {
    switch (f.encoding) {
        case Encoding::FourteenHigh:
        case Encoding::FourteenLow:
        case Encoding::NibblesLow:
        case Encoding::NibblesHigh:
            return 2;
        case Encoding::Text:
            return f.length;
        default:
            return 1;
    }
}

std::string MapPosition(const DeviceMap& map, size_t index) {
    return Position(index, map.dataOffset);
}

std::string HeaderText(const MessageType& t) {
    std::string out;
    for (size_t i = 0; i < t.header.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", t.header[i] & 0xFF);
        // Appended piece by piece: GCC 12 warns wrongly of "..." + std::string&&.
        if (i > 0)
            out += ' ';
        out += t.header[i] < 0 ? "??" : b;
    }
    return out;
}

size_t ChecksumPlace(const MessageType& t) {
    if (t.checksum.at != 0)
        return t.checksum.at;
    // With length 20 and a checksum of one byte this is 18, right before the F7 at 19. The rule
    // must not be null here.
    return t.length - 1 - static_cast<size_t>(t.checksum.rule->bytes);
}

const MessageType* FindType(const DeviceMap& map, const std::string& name) {
    for (const MessageType& t : map.types) {
        // The first of equal names wins, and the pointer lasts only while the map's types stay in
        // place.
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

std::string ShapeText(const std::vector<ShapeByte>& shape) {
    std::string out;
    // A channel byte with value 0x90 prints as 9{channel}, and one with value 0 as {channel}
    // alone.
    for (const ShapeByte& b : shape) {
        char text[24];
        if (b.kind == ShapeByte::Byte)
            std::snprintf(text, sizeof text, "%02X", b.value);
        else if (b.kind == ShapeByte::Channel && b.value != 0)
            std::snprintf(text, sizeof text, "%X{channel}", b.value >> 4);
        else
            std::snprintf(text, sizeof text, "%s",
                          b.kind == ShapeByte::Any       ? "??"
                          : b.kind == ShapeByte::Channel ? "{channel}"
                                                         : "{program}");
        if (!out.empty())
            out += ' ';
        out += text;
    }
    return out;
}
