/*
 * Writes one field value into a message and, as a separate step, stores the checksum anew. Encode
 * turns the string into padded text or a number, checks it against the field and puts its bytes
 * where LocateByte says; it leaves the checksum alone. So ApplyChecksum has to follow the last
 * Encode, or the stored sum no longer fits the bytes it covers.
 */
#include "map/map_encode.h"

#include "common/values.h"
#include "map/map_decode.h"

namespace {

// The byte itself keeps seven bits; for packed data bit 7 goes into the group's top byte, whose
// other bits stay. With v C1h and topBit 2, the byte becomes 41h and bit 2 of the top byte is set.
void Put(Message& m, const ByteAt& b, unsigned v) {
    m[b.index] = static_cast<unsigned char>(v & 0x7F);
    if (b.unpacked) {
        unsigned char& top = m[b.topIndex];
        top = static_cast<unsigned char>((top & ~(1u << b.topBit)) | (((v >> 7) & 1u) << b.topBit));
    }
}

}  // namespace

std::string Encode(const MessageType& t, const MapField& f, Message& m, const std::string& value,
                   size_t record) {
    if (m.size() != t.length)
        return f.name + ": the message is not of type " + t.name;
    Message edited = m;
    auto put = [&](size_t i, unsigned v) { Put(edited, LocateByte(t, f, record, i), v); };
    auto get = [&](size_t i) { return ByteValue(edited, LocateByte(t, f, record, i)); };
    if (f.encoding == Encoding::Text) {
        if (value.size() > f.length)
            return f.name + ": '" + value + "' is longer than its " + std::to_string(f.length) +
                   " characters";
        if (!PrintableText(value))
            return f.name + ": '" + value + "' is not printable text";
        std::string padded = value + std::string(f.length - value.size(), ' ');
        for (size_t i = 0; i < f.length; ++i)
            put(i, static_cast<unsigned char>(padded[i]));
        m = edited;
        return "";
    }
    long long number = 0;
    bool found = false;
    // Names go before numbers, so a name spelt like a number wins. The loop runs on after a match:
    // of two equal names the later one's value counts.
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
    if (number < 0 || number > MostValue(f))
        return f.name + ": " + value + " does not fit its encoding (" + EncodingName(f.encoding) +
               ", 0 to " + std::to_string(MostValue(f)) + ")";
    if (f.hasRange && (number < f.least || number > f.most))
        return f.name + ": " + value + " is outside its range, " + std::to_string(f.least) +
               " to " + std::to_string(f.most);
    const unsigned v = static_cast<unsigned>(number);
    // A half of a split value is seven bits in the plain message and eight in unpacked data: 300
    // is stored as 2 and 44 in the first, as 1 and 44 in the second.
    const unsigned shift = f.place == Place::Unpacked ? 8 : 7, low = (1u << shift) - 1;
    switch (f.encoding) {
        case Encoding::Byte:
            put(0, v);
            break;
        case Encoding::Bits: {
            // The largest value doubles as the mask: 7 at lowBit 4 gives 70h, and the neighbouring
            // bits survive.
            unsigned mask = static_cast<unsigned>(MostValue(f)) << f.lowBit;
            put(0, (get(0) & ~mask) | (v << f.lowBit));
            break;
        }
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
    if (t.checksum.rule == nullptr || m.size() != t.length)
        return false;
    unsigned char bytes[2];
    // `last` is part of the summed range, hence the + 1. The buffer holds a rule of at most two
    // bytes.
    ChecksumBytes(*t.checksum.rule, Sums(m, t.checksum.first, t.checksum.last + 1), bytes);
    size_t at = ChecksumPlace(t);
    for (int b = 0; b < t.checksum.rule->bytes; ++b)
        m[at + static_cast<size_t>(b)] = bytes[b];
    return true;
}
