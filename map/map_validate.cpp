/*
 * Checks a map for contradictions and reports the first one found as a line and a message.
 * ValidateMap takes the types through Validate and then the device table through ValidateDevice;
 * their checks throw a Fault, which the two public functions catch and turn into a MapError.
 * Within a type the order matters: the checksum, packing and record ranges are tested first, then
 * a field passes CheckPlace before its bits are claimed in Owners. FieldBits runs the same
 * placement check on a single field and lists its bits without looking for overlaps.
 */
#include "map/map_validate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/position.h"

namespace {

// Thrown so that a check nested in a callback can stop the whole walk at once; ValidateMap and
// FieldBits catch it.
struct Fault {
    int line;
    std::string message;
};

// Which field holds each bit: two on one bit contradict each other. Only the bytes fields
// hold are kept, and a record field's once for every record, so that a long message or many
// records cost nothing.
class Owners {
  public:
    Owners(const RecordSpan& records, int dataOffset) : records_(records), offset_(dataOffset) {}
    // Bits `mask` of message position `index`.
    void Take(size_t index, unsigned mask, const char* who, int line) {
        Claim(message_[index], mask, who, line, index);
        size_t at;
        // A message field that lies inside the records also meets the record fields repeated
        // there. With records from 10 of size 4, position 17 is position 3 of the second record,
        // so it is tested against record_ at 3.
        if (!InRecords(index, at))
            return;
        auto r = record_.find(at);
        if (r != record_.end())
            Refuse(r->second, mask, who, line, [&](const Bit&) { return index; });
        Byte& seen = inRecords_[at];
        for (int b = 0; b < 8; ++b) {
            Bit& first = seen[static_cast<size_t>(b)];
            // Message fields at the same place of different records do not clash with each other,
            // so one taker per bit is enough to refuse a later record field.
            if ((mask & (1u << b)) && first.who == nullptr)
                first = {who, index};
        }
    }
    // Bits `mask` of position `at` in every record.
    void TakeInRecord(size_t at, unsigned mask, const char* who, int line) {
        Claim(record_[at], mask, who, line, records_.first + at);
        auto m = inRecords_.find(at);
        // The mirror of the test in Take, so that a clash is found whichever of the two fields
        // comes first.
        if (m != inRecords_.end())
            Refuse(m->second, mask, who, line, [](const Bit& b) { return b.index; });
    }

  private:
    struct Bit {
        // Null while the bit is free. The text belongs to the caller and has to outlive this
        // object.
        const char* who = nullptr;
        size_t index = 0;  // the message position it was taken at
    };
    using Byte = std::array<Bit, 8>;

    bool InRecords(size_t index, size_t& at) const {
        // The comparison with first precedes the subtraction, which would wrap round for a smaller
        // index.
        if (records_.count == 0 || index < records_.first ||
            index - records_.first >= records_.size * records_.count)
            return false;
        at = (index - records_.first) % records_.size;
        return true;
    }
    template <typename Where>
    void Refuse(const Byte& byte, unsigned mask, const char* who, int line, Where where) const {
        for (int b = 0; b < 8; ++b) {
            const Bit& o = byte[static_cast<size_t>(b)];
            if ((mask & (1u << b)) && o.who != nullptr)
                throw Fault{line, std::string(who) + " and " + o.who + " share bit " +
                                      std::to_string(b) + " of " + Position(where(o), offset_)};
        }
    }
    void Claim(Byte& byte, unsigned mask, const char* who, int line, size_t index) const {
        Refuse(byte, mask, who, line, [&](const Bit&) { return index; });
        for (int b = 0; b < 8; ++b) {
            if (mask & (1u << b))
                byte[static_cast<size_t>(b)] = {who, index};
        }
    }

    RecordSpan records_;
    int offset_;
    std::map<size_t, Byte> message_;    // by message position
    std::map<size_t, Byte> record_;     // the record fields', by position in a record
    std::map<size_t, Byte> inRecords_;  // message positions' inside the records, by position
                                        // in a record: the first of each bit
};

std::string Hex4Text(size_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%04zx", v);
    return text;
}

size_t UnpackedSize(const Packing& p) {
    // A packed group is one byte of top bits and up to seven data bytes, so 19 packed bytes give 2
    // * 7 + 2 = 16. A single leftover byte is top bits without data and adds nothing.
    size_t n = p.end - p.first;
    return n / 8 * 7 + (n % 8 ? n % 8 - 1 : 0);
}

// Refuses a field placed outside the type: outside the message, its record or the unpacked
// data, or in a place the type does not have.
void CheckPlace(const DeviceMap& map, const MessageType& t, const MapField& f) {
    const size_t last = t.length - 1;  // the F7
    size_t size = FieldSize(f);
    // The first position past the place. For a message that is the F7: with 10 bytes, a one-byte
    // field may lie at 8 but not at 9.
    size_t room = f.place == Place::Message  ? last
                  : f.place == Place::Record ? t.records.size
                                             : (t.packing.present ? UnpackedSize(t.packing) : 0);
    if (f.place == Place::Unpacked && !t.packing.present)
        throw Fault{f.line, f.name + ": unpacked, but the message has no packing"};
    if (f.place == Place::Record && t.records.count == 0)
        throw Fault{f.line, f.name + ": in a record, but the message has no records"};
    if (f.place == Place::Message && f.at < 1)
        throw Fault{f.line, f.name + ": position " + MapPosition(map, f.at) +
                                " is the F0, outside the data"};
    if (f.at + size > room)
        throw Fault{f.line, f.name + ": position " +
                                (f.place == Place::Message    ? MapPosition(map, f.at)
                                 : f.place == Place::Unpacked ? "unpacked " + Hex4Text(f.at)
                                                              : "record " + Hex4Text(f.at)) +
                                " and its " + std::to_string(size) + " bytes lie outside the " +
                                (f.place == Place::Message  ? "message"
                                 : f.place == Place::Record ? "record"
                                                            : "unpacked data")};
}

void Validate(const DeviceMap& map, const MessageType& t) {
    const size_t last = t.length - 1;  // the F7
    if (t.checksum.rule != nullptr) {
        size_t at = ChecksumPlace(t);
        // The range includes its last byte, so it may end at most on the byte before the F7, and
        // it may not start on the F0.
        if (t.checksum.first < 1 || t.checksum.last >= last)
            throw Fault{t.checksum.line, t.name + ": the checksum's range is outside the message"};
        if (at + static_cast<size_t>(t.checksum.rule->bytes) > last)
            throw Fault{t.checksum.line, t.name + ": the checksum is placed outside the message"};
        // The range includes its last byte while the checksum's bytes end before at plus their
        // count: a checksum at 20 clashes with the range 1 to 20, not with 1 to 19. The message
        // quotes the part of the text after the colon.
        if (t.checksum.last >= at &&
            t.checksum.first < at + static_cast<size_t>(t.checksum.rule->bytes))
            throw Fault{t.checksum.line, t.name + ": the checksum's range " +
                                             t.checksum.text.substr(t.checksum.text.find(':') + 1) +
                                             " holds the checksum itself"};
    }
    // Unlike the checksum's last, the packing's end is the position after its last byte, so it may
    // equal the F7's position.
    if (t.packing.present && t.packing.end > last)
        throw Fault{t.packing.line, t.name + ": the packing range is outside the message"};
    if (t.packing.present && t.checksum.rule != nullptr &&
        t.packing.first < ChecksumPlace(t) + static_cast<size_t>(t.checksum.rule->bytes) &&
        t.packing.end > ChecksumPlace(t))
        throw Fault{t.packing.line, t.name + ": the packing range holds the checksum"};
    if (t.records.count > 0 && t.records.first + t.records.size * t.records.count > last)
        throw Fault{t.recordsLine, t.name + ": the records run past the message"};
    Owners owners(t.records, map.dataOffset);
    std::vector<std::string> whos;
    // Owners keeps pointers into these strings. If the vector grew, they could move and leave the
    // pointers dangling, so room for the fields and the checksum is reserved beforehand.
    whos.reserve(t.fields.size() + 1);
    if (t.checksum.rule != nullptr) {
        whos.push_back("the checksum");
        // The checksum claims its whole bytes before the fields do, so a clash is reported at the
        // field's line.
        for (int b = 0; b < t.checksum.rule->bytes; ++b)
            owners.Take(ChecksumPlace(t) + static_cast<size_t>(b), 0xFF, whos.back().c_str(),
                        t.checksum.line);
    }
    std::set<std::string> names;
    for (const MapField& f : t.fields) {
        if (!names.insert(f.name).second)
            throw Fault{f.line, "two fields are called '" + f.name + "'"};
        whos.push_back("'" + f.name + "'");
        const char* who = whos.back().c_str();
        CheckPlace(map, t, f);
        // Positions count from the start of a record for a record field and from the start of the
        // message otherwise, hence the two calls.
        ForEachHeld(t, f, [&](size_t at, unsigned mask) {
            if (f.place == Place::Record)
                owners.TakeInRecord(at, mask, who, f.line);
            else
                owners.Take(at, mask, who, f.line);
        });
    }
}

// A position of the device table: a byte that varies in the header of each of `types`.
void VaryingInHeaders(const DeviceMap& map, size_t at, const std::vector<std::string>& types,
                      const char* key) {
    for (const std::string& name : types) {
        const MessageType* t = FindType(map, name);
        if (at >= t->header.size() || t->header[at] >= 0)
            throw Fault{map.table.line, std::string(key) + " " + MapPosition(map, at) +
                                            " is not a ?? byte of the header of " + name};
    }
}

void ValidateDevice(const DeviceMap& map) {
    const DeviceTable& d = map.table;
    if (!d.present)
        return;
    std::vector<std::string> all = d.editBuffer;
    all.insert(all.end(), d.program.begin(), d.program.end());
    if (!d.bank.empty())
        all.push_back(d.bank);
    for (const std::string& name : all) {
        if (FindType(map, name) == nullptr)
            throw Fault{d.line,
                        "the device table names '" + name + "', no message type of the map"};
    }
    auto fault = [&](const std::string& why) { throw Fault{d.line, "the device table: " + why}; };
    if (!d.detect && !(d.identityRequest.empty() && d.identityReply.empty()))
        fault("detect = false, yet an identity request or reply");
    if (d.identityRequest.empty() != d.identityReply.empty())
        fault("an identity request needs the shape of its reply, and the reply its request");
    if (std::count_if(d.identityReply.begin(), d.identityReply.end(),
                      [](const ShapeByte& b) { return b.kind == ShapeByte::Channel; }) > 1)
        fault("the identity reply holds {channel} more than once");
    if (!d.editBufferRequest.empty() && d.editBuffer.empty())
        fault("an edit-buffer-request, but no edit-buffer type");
    if ((!d.programRequest.empty() || d.hasProgram) && d.program.empty())
        fault("a program request or number, but no program type");
    if (d.hasChannel)
        VaryingInHeaders(map, d.channelAt, all, "channel");
    if (d.hasProgram) {
        // The program number has to vary in the program types alone, the channel in all types the
        // table names.
        VaryingInHeaders(map, d.programAt, d.program, "program-number");
        if (d.hasChannel && d.channelAt == d.programAt)
            fault("the channel and the program number are one byte");
    }
}

}  // namespace

bool ValidateMap(const DeviceMap& map, MapError& error) {
    try {
        for (const MessageType& t : map.types)
            Validate(map, t);
        ValidateDevice(map);
    } catch (const Fault& f) {
        // The caller gets the first fault; on success error is left as it was.
        error = {f.line, f.message};
        return false;
    }
    return true;
}

bool FieldBits(const DeviceMap& map, const MessageType& type, const MapField& field,
               std::vector<std::pair<size_t, unsigned>>& bits, MapError& error) {
    bits.clear();
    try {
        CheckPlace(map, type, field);
    } catch (const Fault& f) {
        error = {f.line, f.message};
        return false;
    }
    for (size_t r = 0; r < (field.place == Place::Record ? type.records.count : 1); ++r) {
        // With records from 10, size 4 and count 3, position 1 of a record becomes 11, 15 and 19.
        size_t from = field.place == Place::Record ? type.records.first + r * type.records.size : 0;
        ForEachHeld(type, field,
                    [&](size_t at, unsigned mask) { bits.emplace_back(from + at, mask); });
    }
    return true;
}
