#include "map/map_draft.h"

#include <algorithm>
#include <bit>
#include <set>
#include <sstream>
#include <utility>

#include "common/position.h"
#include "map/map_decode.h"

namespace {

std::string Evidence(const SeriesClaim& c, size_t dumps) {
    return c.label + " " + c.phrase + "; " + std::to_string(dumps) + " dumps";
}

// A field's placeholder: its position, with the place it counts in where that is not the
// message, so that fields of different places at one position keep apart.
std::string Placeholder(const DeviceMap& map, const MapField& f) {
    switch (f.place) {
        case Place::Unpacked:
            return "unnamed_unpacked_" + Position(f.at, 0);
        case Place::Record:
            return "unnamed_record_" + Position(f.at, 0);
        default:
            return "unnamed_" + MapPosition(map, f.at);
    }
}

// The bits a type's checksum and fields hold, and the fields' names. A new field is checked
// against these alone, not the whole type again, so that a draft of thousands of claims
// takes time in proportion to them.
class Holdings {
  public:
    Holdings(const DeviceMap& map, const MessageType& t) : map_(map), t_(t) {
        Reset();
    }

    // Takes the type's checksum and fields afresh: after its checksum, packing or records
    // changed.
    void Reset() {
        held_.assign(t_.length, 0);
        names_.clear();
        if (t_.checksum.rule != nullptr) {
            for (int b = 0; b < t_.checksum.rule->bytes; ++b)
                held_[ChecksumPlace(t_) + static_cast<size_t>(b)] = 0xFF;
        }
        for (const MapField& f : t_.fields)
            Take(f);
    }

    // Takes the field's bits and name where it fits the type, on bits that nothing holds.
    bool Take(const MapField& f) {
        MapError e;
        if (!FieldBits(map_, t_, f, bits_, e) ||
            std::any_of(bits_.begin(), bits_.end(),
                        [&](const auto& b) { return (held_[b.first] & b.second) != 0; }))
            return false;
        for (const auto& [index, mask] : bits_)
            held_[index] = static_cast<unsigned char>(held_[index] | mask);
        names_.insert(f.name);
        return true;
    }

    // Its bits are free again; its name stays taken.
    void Release(const MapField& f) {
        MapError e;
        if (FieldBits(map_, t_, f, bits_, e)) {
            for (const auto& [index, mask] : bits_)
                held_[index] = static_cast<unsigned char>(held_[index] & ~mask);
        }
    }

    // `name`, or where a field has it already the first of NAME_2, NAME_3, ... that none has.
    std::string FreeName(const std::string& name) const {
        std::string free = name;
        for (int k = 2; names_.count(free) > 0; ++k)
            free = name + "_" + std::to_string(k);
        return free;
    }

  private:
    const DeviceMap& map_;
    const MessageType& t_;
    std::vector<unsigned char> held_;  // per message position, the bits held
    std::set<std::string> names_;
    std::vector<std::pair<size_t, unsigned>> bits_;
};

// `change` made to `t` where the type then holds as a whole, and its holdings taken afresh;
// otherwise `t` stays as it was. For a checksum, packing or records: a few per type.
template <typename Change>
bool ChangeType(const DeviceMap& map, MessageType& t, Holdings& held, Change change) {
    MessageType trial = t;
    change(trial);
    DeviceMap m{map.device, map.dataOffset, {std::move(trial)}};
    MapError e;
    if (!ValidateMap(m, e))
        return false;
    t = std::move(m.types[0]);
    held.Reset();
    return true;
}

// The type's header: the bytes before the data, ?? where the dumps differ.
std::vector<int> HeaderOf(const SeriesGroup& g, int dataOffset) {
    size_t n = std::clamp<size_t>(static_cast<size_t>(std::max(dataOffset, 1)), 1, g.length - 2);
    std::vector<int> header;
    for (size_t i = 0; i < n; ++i) {
        int b = (*g.dumps[0].bytes)[i];
        for (const SeriesDump& d : g.dumps)
            b = (*d.bytes)[i] == (*g.dumps[0].bytes)[i] ? b : -1;
        header.push_back(b);
    }
    return header;
}

// A field placed on message positions, unpacked data or a record, as the claim gives it.
void Place(MapField& f, const SeriesClaim& c, size_t index) {
    if (!c.unpacked.empty()) {
        f.place = Place::Unpacked;
        f.at = c.unpacked.front();
    } else if (c.record.count > 0 && c.record.size > 0 && index >= c.record.first) {
        f.place = Place::Record;
        f.at = (index - c.record.first) % c.record.size;
    } else {
        f.at = index;
    }
}

// One type of the draft, claim by claim. A claim that would contradict what is drafted
// already is left to the person.
class TypeDraft {
  public:
    TypeDraft(const DeviceMap& map, const SeriesGroup& g, MessageType& t)
        : map_(map), g_(g), t_(t), held_(map, t) {}

    void Claim(const SeriesClaim& c);

  private:
    const DeviceMap& map_;
    const SeriesGroup& g_;
    MessageType& t_;
    Holdings held_;
    // Refused once, refused again: not checked for every claim.
    bool packingTried_ = false;
    RecordSpan recordsRefused_;
};

void TypeDraft::Claim(const SeriesClaim& c) {
    const SeriesGroup& g = g_;
    MessageType& t = t_;
    const int offset = map_.dataOffset;
    MapField f;
    f.comment = Evidence(c, g.dumps.size());
    const Message& first = *g.dumps[0].bytes;
    if (c.rule == "checksum") {
        // A checksum in each record is more than the one checksum a type can say.
        const ClaimedChecksum& k = c.checksum;
        if (k.ofRecord || k.rule == nullptr || t.checksum.rule != nullptr)
            return;
        // Its place is said only where it is not right before the F7.
        size_t at = k.at + 1 + static_cast<size_t>(k.rule->bytes) == t.length ? 0 : k.at;
        ChangeType(map_, t, held_, [&](MessageType& trial) {
            trial.checksum = {k.rule, ChecksumOption(*k.rule, k.first, k.last, at, offset), k.first,
                              k.last, at};
        });
        return;
    }
    // The longer names' part of a name: its field goes on to the longest, each name to its
    // 00h.
    if (c.runsOn) {
        if (t.fields.empty() || t.fields.back().encoding != Encoding::Text)
            return;
        MapField& name = t.fields.back();
        size_t count = c.record.count > 0 ? c.record.count : 1, end = SIZE_MAX;
        if (name.place == Place::Unpacked && !c.unpacked.empty())
            end = c.unpacked[c.unpacked.size() / count - 1];
        else if (name.place == Place::Message && c.unpacked.empty() && c.record.count == 0)
            end = c.last;
        if (end == SIZE_MAX || end < name.at)
            return;
        held_.Release(name);
        size_t before = name.length;
        name.length = end - name.at + 1;
        if (!held_.Take(name)) {
            name.length = before;
            held_.Take(name);
        }
        return;
    }
    // Records inside unpacked data are more than a map says: such a claim gives its field in
    // the first record.
    if (c.record.count > 0 && c.unpacked.empty() && t.records.count == 0 &&
        (c.record.first != recordsRefused_.first || c.record.size != recordsRefused_.size ||
         c.record.count != recordsRefused_.count)) {
        if (!ChangeType(map_, t, held_, [&](MessageType& trial) { trial.records = c.record; }))
            recordsRefused_ = c.record;
    }
    if ((c.rule == "packed" || !c.unpacked.empty()) && !t.packing.present && !packingTried_) {
        // The range as the group's packed claim gives it to kolbex-send.
        for (const SeriesClaim& other : g.claims) {
            const PackedRange& r = other.packing;
            if (!r.found)
                continue;
            packingTried_ = true;
            ChangeType(map_, t, held_, [&](MessageType& trial) {
                trial.packing.present = true;
                trial.packing.first = r.first;
                trial.packing.end = r.last + 1;
                trial.packing.layout =
                    r.lowBitFirst ? PackLayout::TopBitsFirst : PackLayout::TopBitsFirstReversed;
            });
            break;
        }
    }
    if (c.rule == "packed" || (!c.unpacked.empty() && !t.packing.present) || c.crosses)
        return;
    size_t index = c.indices.front();
    if (c.rule == "nibbles" || c.rule == "text")
        index = c.first;
    Place(f, c, index);
    // Read only where the map would hold the field: a claim beyond it is left out.
    auto fits = [&](Encoding e) {
        MapField trial = f;
        trial.encoding = e;
        std::vector<std::pair<size_t, unsigned>> bits;
        MapError error;
        return FieldBits(map_, t, trial, bits, error);
    };
    if (!fits(c.rule == "14bit" || c.rule == "nibbles" ? Encoding::FourteenHigh : Encoding::Byte))
        return;
    // The field's bytes as the dumps hold them, read where the field is placed.
    auto byteValues = [&]() {
        MapField byte = f;
        byte.encoding = Encoding::Byte;
        std::vector<long long> values;
        for (const SeriesDump& d : g.dumps)
            values.push_back(Decode(t, byte, *d.bytes).number);
        return values;
    };
    if (c.rule == "order") {
        f.encoding = Encoding::Byte;
    } else if (c.rule == "14bit") {
        f.encoding = Encoding::FourteenHigh;
        if (!c.values.empty() && Decode(t, f, first).number != c.values[0])
            f.encoding = Encoding::FourteenLow;
    } else if (c.rule == "nibbles") {
        f.encoding = c.nibbleOrder < 0 ? Encoding::NibblesHigh : Encoding::NibblesLow;
        if (c.nibbleOrder == 0)
            f.comment += "; either order fits, low nibble first taken";
    } else if (c.rule == "bits") {
        std::vector<long long> values = byteValues();
        unsigned changed = 0;
        for (long long v : values)
            changed |= static_cast<unsigned>(v ^ values[0]);
        if (changed == 0)
            return;
        f.encoding = Encoding::Bits;
        f.lowBit = std::countr_zero(changed);
        f.highBit = std::bit_width(changed) - 1;
        f.hasRest = f.place == Place::Message;
        f.rest = static_cast<unsigned>(values[0]) & 0x7Fu &
                 ~(((1u << (f.highBit - f.lowBit + 1)) - 1) << f.lowBit);
    } else if (c.rule == "text") {
        f.encoding = Encoding::Text;
        // Of records in unpacked data, the field in the first record.
        size_t count = c.record.count > 0 ? c.record.count : 1;
        f.length = f.place == Place::Unpacked
                       ? c.unpacked[c.unpacked.size() / count - 1] - c.unpacked.front() + 1
                       : c.last - index + 1;
    } else {
        return;
    }
    f.name = held_.FreeName(Placeholder(map_, f));
    if (held_.Take(f))
        t.fields.push_back(f);
}

}  // namespace

DeviceMap DraftMap(const std::vector<DumpFile>& files, int dataOffset) {
    // Without an offset, the one a maker's layout gives: the header is then what comes before.
    if (dataOffset == 0)
        dataOffset = SuggestedOffset(files);
    return DraftFromSeries(BuildSeries(files, dataOffset), dataOffset);
}

DeviceMap DraftFromSeries(const Series& series, int dataOffset) {
    DeviceMap map;
    map.device = "unnamed device";
    map.dataOffset = dataOffset;
    for (const SeriesGroup& g : series.groups) {
        // An empty sysex (F0 F7) has nothing to map.
        if (g.length < 3)
            continue;
        MessageType t;
        t.name = "message_" + std::to_string(g.length);
        t.length = g.length;
        t.header = HeaderOf(g, dataOffset);
        t.comment = std::to_string(g.dumps.size()) +
                    (g.dumps.size() == 1 ? " dump of " : " dumps of ") + std::to_string(g.length) +
                    " bytes; " + std::to_string(g.unexplained.size()) +
                    " changing positions no rule explains";
        {
            TypeDraft draft(map, g, t);
            for (const SeriesClaim& c : g.claims)
                draft.Claim(c);
        }
        map.types.push_back(std::move(t));
    }
    return map;
}

namespace {

bool IsTypeHeader(const std::string& line) {
    // TOML lets spaces stand inside the brackets: "[[ message ]]".
    std::string bare;
    for (char c : line.substr(0, line.find('#'))) {
        if (c != ' ' && c != '\t' && c != '\r')
            bare += c;
    }
    return bare == "[[message]]";
}

// What holds bits of `f` in `t`: the first field on them, or the checksum.
std::string Holder(const DeviceMap& map, const MessageType& t, const MapField& f) {
    std::vector<std::pair<size_t, unsigned>> mine, theirs;
    MapError e;
    FieldBits(map, t, f, mine, e);
    for (const MapField& other : t.fields) {
        if (!FieldBits(map, t, other, theirs, e))
            continue;
        for (const auto& [at, mask] : mine) {
            for (const auto& [otherAt, otherMask] : theirs) {
                if (at == otherAt && (mask & otherMask) != 0)
                    return other.name;
            }
        }
    }
    return "the checksum";
}

bool IsBlankOrComment(const std::string& line) {
    size_t a = line.find_first_not_of(" \t\r");
    return a == std::string::npos || line[a] == '#';
}

}  // namespace

std::string UpdateMapText(const std::string& text, const DeviceMap& map,
                          const std::vector<DumpFile>& files, size_t& added) {
    MapUpdate update;
    std::string out = UpdateMapText(text, map, DraftMap(files, map.dataOffset), false, update);
    added = update.added;
    return out;
}

std::string UpdateMapText(const std::string& text, const DeviceMap& map, const DeviceMap& draft,
                          bool keepNames, MapUpdate& update) {
    update = {};
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    // Type k runs from its [[message]] line to the comments ahead of the next one.
    std::vector<size_t> starts;
    for (size_t i = 0; i < lines.size(); ++i)
        if (IsTypeHeader(lines[i]))
            starts.push_back(i);
    std::vector<size_t> ends;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : lines.size();
        while (end > starts[k] + 1 && IsBlankOrComment(lines[end - 1]))
            --end;
        ends.push_back(end);
    }
    // What goes after line i (and before line i + 1); SIZE_MAX-free: the end of the file
    // collects new types.
    std::vector<std::string> after(lines.size() + 1);
    std::string newTypes;
    DeviceMap updated = map;
    for (const MessageType& dt : draft.types) {
        Message sample(dt.length, 0);
        for (size_t i = 0; i < dt.header.size(); ++i)
            sample[i] = static_cast<unsigned char>(dt.header[i] < 0 ? 0 : dt.header[i]);
        const MessageType* found = nullptr;
        size_t k = 0;
        for (; k < updated.types.size(); ++k) {
            const MessageType& t = updated.types[k];
            bool same = t.length == dt.length;
            for (size_t i = 0; same && i < t.header.size(); ++i)
                same = t.header[i] < 0 || i >= dt.header.size() || dt.header[i] < 0 ||
                       t.header[i] == dt.header[i];
            if (same) {
                found = &t;
                break;
            }
        }
        if (found == nullptr || k >= starts.size()) {
            newTypes += "\n" + WriteTypeText(draft, dt);
            ++update.added;
            ++update.types;
            update.fields += dt.fields.size();
            continue;
        }
        MessageType& t = updated.types[k];
        std::string& typeLines = after[starts[k]];
        Holdings held(map, t);
        if (t.checksum.rule == nullptr && dt.checksum.rule != nullptr &&
            ChangeType(map, t, held, [&](MessageType& trial) { trial.checksum = dt.checksum; })) {
            typeLines += "checksum = \"" + dt.checksum.text + "\"\n";
            ++update.added;
        }
        if (!t.packing.present && dt.packing.present &&
            ChangeType(map, t, held, [&](MessageType& trial) { trial.packing = dt.packing; })) {
            typeLines += PackingLine(map, dt.packing);
            ++update.added;
        }
        if (t.records.count == 0 && dt.records.count > 0 &&
            ChangeType(map, t, held, [&](MessageType& trial) { trial.records = dt.records; })) {
            typeLines += "records = { first = \"" + MapPosition(map, dt.records.first) +
                         "\", size = " + std::to_string(dt.records.size) +
                         ", count = " + std::to_string(dt.records.count) + " }\n";
            ++update.added;
        }
        for (MapField f : dt.fields) {
            const std::string name = f.name;
            // A name the user gave another field already keeps them apart.
            f.name = held.FreeName(f.name);
            if (keepNames && f.name != name) {
                update.kept.push_back(name + ": a field of that name is there");
                continue;
            }
            if (!held.Take(f)) {
                if (keepNames)
                    update.kept.push_back(name + " at " + MapPosition(map, f.at) + ": " +
                                          Holder(map, t, f) + " is there");
                continue;
            }
            t.fields.push_back(f);
            after[ends[k] - 1] += "\n" + WriteField(map, f);
            ++update.added;
            ++update.fields;
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i)
        out += lines[i] + "\n" + after[i];
    return out + newTypes;
}
