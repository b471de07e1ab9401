#include "analysis/series.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "analysis/length_findings.h"
#include "analysis/packing.h"
#include "analysis/records.h"
#include "analysis/text.h"
#include "analysis/value_encodings.h"
#include "common/maker_layouts.h"
#include "common/position.h"

namespace {

// Each dump of a group, as the rules read it.
std::vector<const Dump*> Bytes(const SeriesGroup& g) {
    std::vector<const Dump*> bytes;
    for (const SeriesDump& d : g.dumps)
        bytes.push_back(d.bytes);
    return bytes;
}

// The positions of the group that are not the same in every dump, and their values, read
// once: the rules look at these rows only.
void FindRows(const std::vector<const Dump*>& dumps, size_t length, std::vector<size_t>& rows,
              std::vector<unsigned char>& values) {
    const size_t n = dumps.size();
    // Eight positions at a time: `changes` is not zero where some dump differs from the
    // first.
    std::vector<unsigned char> changes(length, 0);
    unsigned char* c = changes.data();
    const unsigned char* first = dumps[0]->data();
    const size_t whole = length / 8 * 8;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char* d = dumps[k]->data();
        for (size_t i = 0; i < whole; i += 8) {
            uint64_t a, b, was;
            std::memcpy(&a, d + i, 8);
            std::memcpy(&b, first + i, 8);
            std::memcpy(&was, c + i, 8);
            was |= a ^ b;
            std::memcpy(c + i, &was, 8);
        }
        for (size_t i = whole; i < length; ++i)
            c[i] |= d[i] ^ first[i];
    }
    for (size_t i = 0; i < length; ++i) {
        if (c[i])
            rows.push_back(i);
    }
    values.resize(rows.size() * n);
    // Sixteen dumps at a time, each read straight through: every row's values are written
    // together.
    for (size_t k0 = 0; k0 < n; k0 += 16) {
        size_t k1 = std::min(n, k0 + 16);
        const unsigned char* tile[16];
        for (size_t k = k0; k < k1; ++k)
            tile[k - k0] = dumps[k]->data();
        unsigned char* to = values.data();
        for (size_t r = 0; r < rows.size(); ++r) {
            size_t i = rows[r];
            for (size_t k = k0; k < k1; ++k)
                to[r * n + k] = tile[k - k0][i];
        }
    }
}

std::string Label(const std::vector<size_t>& indices, int dataOffset) {
    std::string first = Position(indices.front(), dataOffset);
    if (indices.size() == 1)
        return first;
    std::string last = Position(indices.back(), dataOffset);
    bool contiguous = indices.back() - indices.front() + 1 == indices.size();
    return first + (contiguous ? "..." : " and ") + last;
}

void ClaimChecksum(const std::vector<size_t>& rows, size_t length, const LengthFindings& f,
                   int dataOffset, std::vector<SeriesClaim>& claims) {
    if (f.checksum == nullptr)
        return;
    SeriesClaim c{"checksum", {}, "", "", {}, {}};
    for (size_t i : rows) {
        if (InChecksum(f, i))
            c.indices.push_back(i);
    }
    // Of one dump, nothing changes: the checksum's own bytes.
    for (size_t b = 0; f.dumps == 1 && b < static_cast<size_t>(f.checksum->bytes); ++b)
        c.indices.push_back(f.checksumAt + b);
    if (c.indices.empty())
        return;
    c.label = Label(c.indices, dataOffset);
    c.phrase = (f.likely ? "may be the checksum: " : "is the checksum: ") +
               ChecksumText(f, length, dataOffset);
    c.checksum = {f.checksum, f.checksumStart, f.checksumAt - 1, f.checksumAt};
    c.oneIn = f.likely ? f.oneIn : 0;
    claims.push_back(std::move(c));
}

// Bytes made from each dump's (its unpacked data, or its records), each wrapped as a message,
// F0 ... F7, so that the rules read them as they read messages: index i is byte i - 1.
struct Made {
    std::vector<Dump> dumps;
    std::vector<size_t> rows;
    std::vector<unsigned char> values;
};

Dump Wrapped(const unsigned char* bytes, size_t size) {
    Dump d;
    d.reserve(size + 2);
    d.push_back(0xF0);
    d.insert(d.end(), bytes, bytes + size);
    d.push_back(0xF7);
    return d;
}

// The value rules' claims on the made bytes, labelled by their index in them; with the
// nibble runs of `findings` where given.
std::vector<SeriesClaim> ClaimsOnMade(Made& m, const LengthFindings* findings = nullptr) {
    std::vector<SeriesClaim> claims;
    if (m.dumps.size() < 2)
        return claims;
    std::vector<const Dump*> bytes;
    for (const Dump& d : m.dumps)
        bytes.push_back(&d);
    const size_t length = m.dumps[0].size();
    FindRows(bytes, length, m.rows, m.values);
    LengthFindings none;
    EncodingRows rows{m.rows, m.values, m.dumps.size(), m.dumps[0], 1, true};
    ClaimEncodings(rows, findings != nullptr ? *findings : none, claims);
    for (SeriesClaim& c : claims) {
        if (c.label.empty()) {
            c.label = Label(c.indices, 1);
            c.first = c.indices.front();
            c.last = c.indices.back();
        }
    }
    return claims;
}

std::string Hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%zxh", value);
    return text;
}

std::string Span(const std::vector<size_t>& indices, int dataOffset) {
    return Position(indices.front(), dataOffset) +
           (indices.size() > 1 ? "..." + Position(indices.back(), dataOffset) : "");
}

// Bytes in which the rules look for values: a group's messages themselves, or their unpacked
// data, with the message position of each byte.
struct Data {
    std::vector<Dump> unpacked;  // empty: the messages themselves
    std::vector<size_t> at;      // per unpacked index, its data byte in the message
    const Dump& Of(const std::vector<const Dump*>& bytes, size_t k) const {
        return unpacked.empty() ? *bytes[k] : unpacked[k];
    }
    size_t Position(size_t i) const {
        return unpacked.empty() ? i : at[i];
    }
};

// The records of every dump read as one series: claims of the value rules over the same
// offset in every record, and the checksum of each record.
std::vector<SeriesClaim> RecordClaims(const std::vector<const Dump*>& bytes, const Data& data,
                                      const RecordLayout& r, int dataOffset) {
    Made m;
    for (size_t k = 0; k < bytes.size(); ++k) {
        const Dump& d = data.Of(bytes, k);
        for (size_t j = 0; j < r.count; ++j)
            m.dumps.push_back(Wrapped(d.data() + r.first + j * r.size, r.size));
    }
    std::vector<SeriesClaim> claims;
    std::vector<const Dump*> records;
    for (const Dump& d : m.dumps)
        records.push_back(&d);
    LengthFindings f = FindLengthFindings(records, r.size + 2, 1);
    if (f.checksum != nullptr && data.unpacked.empty()) {
        size_t at = f.checksumAt - 1;  // record offset: index i of a record is byte i - 1
        for (size_t j = 0; j < r.count; ++j) {
            size_t base = r.first + j * r.size;
            size_t from = base + f.checksumStart - 1, to = base + at - 1;
            SeriesClaim c{"checksum", {}, "", "", {}, {}};
            for (size_t b = 0; b < static_cast<size_t>(f.checksum->bytes); ++b)
                c.indices.push_back(base + at + b);
            c.label = Span(c.indices, dataOffset);
            c.first = c.indices.front();
            c.last = c.indices.back();
            c.checksum = {f.checksum, from, to, base + at, true};
            c.phrase = "is the checksum of record " + std::to_string(j) + ": " + f.checksum->name +
                       " of " + Position(from, dataOffset) + "..." + Position(to, dataOffset) +
                       ", in " + std::to_string(bytes.size()) +
                       (bytes.size() == 1 ? " dump" : " dumps") + " (kolbex-send --checksum=" +
                       ChecksumOption(*f.checksum, from, to, base + at, dataOffset) + ")";
            claims.push_back(std::move(c));
        }
    }
    const size_t firstAt = data.Position(r.first);
    for (SeriesClaim& c : ClaimsOnMade(m, &f)) {
        std::vector<size_t> offsets = c.indices, at, unpacked;
        for (size_t j = 0; j < r.count; ++j) {
            for (size_t o : offsets) {
                size_t i = r.first + j * r.size + o - 1;
                at.push_back(data.Position(i));
                if (!data.unpacked.empty())
                    unpacked.push_back(i);
            }
        }
        std::vector<size_t> first(at.begin(), at.begin() + static_cast<long>(offsets.size()));
        c.indices = at;
        c.unpacked = unpacked;
        c.record = RecordSpan{firstAt, r.size, r.count};
        c.first = data.Position(r.first + c.first - 1);
        c.last = data.Position(r.first + c.last - 1);
        std::string k = ", k 0-" + std::to_string(r.count - 1);
        if (data.unpacked.empty()) {
            c.label = "Record k offset " + c.label + " (" + Span(first, dataOffset) + " + " +
                      Hex(r.size) + " k" + k + ")";
        } else {
            std::vector<size_t> u(unpacked.begin(),
                                  unpacked.begin() + static_cast<long>(offsets.size()));
            c.label = "Unpacked record k offset " + c.label + " (unpacked " + Span(u, 0) + " + " +
                      Hex(r.size) + " k" + k + "; " + Span(first, dataOffset) + " in record 0)";
        }
        claims.push_back(std::move(c));
    }
    return claims;
}

// Records in the group's bytes, flush with the end or one or two bytes before it (a checksum
// or two after them): the alignment whose records have checksums, else the one that holds
// the most records, else the one a checksum after the records marks, else the one before the
// group's own checksum, else flush.
bool ClaimRecords(const std::vector<const Dump*>& bytes, const Data& data, size_t from, size_t end,
                  size_t preferred, int dataOffset, std::vector<SeriesClaim>& claims,
                  RecordLayout& found) {
    const Dump& first = data.Of(bytes, 0);
    RecordLayout period = FindRecords(first.data(), from, end);
    if (!period.found)
        return false;
    auto summed = [&](const RecordLayout& r) {
        size_t at = r.first + r.count * r.size;
        for (const ChecksumRule& rule : CHECKSUM_RULES) {
            bool all = rule.bytes == 1 && at < first.size();
            for (size_t k = 0; all && k < bytes.size(); ++k) {
                const Dump& d = data.Of(bytes, k);
                all = Holds(rule, d, at, Sums(d, r.first, at));
            }
            if (all)
                return true;
        }
        return false;
    };
    // A misaligned reading may explain more, by the odd byte before the first record: only
    // checksums count.
    auto score = [](const std::vector<SeriesClaim>& c) {
        size_t s = 0;
        for (const SeriesClaim& x : c)
            s += x.rule == "checksum";
        return s;
    };
    std::vector<SeriesClaim> best;
    size_t bestScore = 0;
    int bestTie = -1;
    bool any = false;
    for (size_t back = 0; back < 3; ++back) {
        RecordLayout r = period;
        r.count = std::min(period.count, (end - back - from) / r.size);
        if (end < from + back + r.size * 4)
            continue;
        r.first = end - back - r.count * r.size;
        std::vector<SeriesClaim> c = RecordClaims(bytes, data, r, dataOffset);
        size_t s = score(c);
        int tie = static_cast<int>(r.count) * 4 + (summed(r) ? 2 : 0) +
                  (r.first + r.count * r.size == preferred ? 1 : 0);
        if (!any || s > bestScore || (s == bestScore && tie > bestTie)) {
            any = true;
            best = std::move(c);
            bestScore = s;
            bestTie = tie;
            found = r;
        }
    }
    if (!any)
        return false;
    for (SeriesClaim& c : best)
        claims.push_back(std::move(c));
    return true;
}

// Packed data as a whole: one claim over its top-bit bytes, then the rules on the unpacked
// bytes (as records where they are a bank), each claim naming its unpacked indices and the
// message positions of their data.
void ClaimPackedRange(const std::vector<const Dump*>& bytes, const PackedRange& range,
                      int dataOffset, std::vector<SeriesClaim>& claims) {
    SeriesClaim packed{"packed", TopBitBytes(range), "", "", {}, {}};
    packed.label = Position(range.first, dataOffset) + "..." + Position(range.last, dataOffset);
    packed.phrase = PackedRangeText(range, dataOffset);
    packed.first = range.first;
    packed.last = range.last;
    packed.packing = range;
    claims.push_back(std::move(packed));
    Data data;
    Made m;
    for (const Dump* d : bytes) {
        data.unpacked.push_back(Unpack(*d, range, data.unpacked.empty() ? &data.at : nullptr));
        m.dumps.push_back(Wrapped(data.unpacked.back().data(), data.unpacked.back().size()));
    }
    RecordLayout records;
    const size_t size = data.unpacked[0].size();
    if (ClaimRecords(bytes, data, 0, size, size, dataOffset, claims, records))
        return;
    for (SeriesClaim& c : ClaimsOnMade(m)) {
        std::vector<size_t> at;
        for (size_t i : c.indices) {
            c.unpacked.push_back(i - 1);
            at.push_back(data.at[i - 1]);
        }
        c.indices = at;
        c.first = data.at[c.first - 1];
        c.last = data.at[c.last - 1];
        c.label = "Unpacked " + c.label + " (" + Span(c.indices, dataOffset) + ")";
        claims.push_back(std::move(c));
    }
}

void SortClaims(SeriesGroup& g, int dataOffset) {
    for (SeriesClaim& c : g.claims) {
        if (c.label.empty()) {
            c.label = Label(c.indices, dataOffset);
            c.first = c.indices.front();
            c.last = c.indices.back();
        }
    }
    std::stable_sort(g.claims.begin(), g.claims.end(),
                     [](const SeriesClaim& a, const SeriesClaim& b) {
                         return a.indices.front() < b.indices.front();
                     });
}

// A bank in one message, packed eight into seven: no other dump shows how its top bits move,
// but its packed bytes repeat at the period its unpacked records make, where the unpacked
// bytes, read from the right byte, repeat at the records' own.
PackedRange PackedBank(const Dump& message, size_t data) {
    PackedRange best;
    if (message.size() < data + 1024)
        return best;
    RecordLayout raw = FindRecords(message.data(), data, message.size() - 1);
    if (!raw.found || raw.size % 8 != 0)
        return best;
    double sharpest = 0;
    size_t shortest = SIZE_MAX;
    for (size_t first = data; first < data + 8; ++first) {
        for (bool lowBitFirst : {true, false}) {
            PackedRange r{true, first, message.size() - 2, lowBitFirst};
            Dump unpacked = Unpack(message, r, nullptr);
            // (Only records of raw.size / 8 count: lags to twice that show them.)
            RecordLayout records = FindRecords(unpacked.data(), 0, unpacked.size(), raw.size / 4);
            // Records of R unpacked bytes, R not a multiple of 7, repeat in the packed ones
            // every 8R. (A bank of 7-bit records of P bytes read unpacked repeats every 7P/8.)
            // Misread, seven records at once may seem one: the shortest, the sharpest.
            if (records.found && records.size % 7 != 0 && records.size * 8 == raw.size &&
                (records.size < shortest ||
                 (records.size == shortest && records.sharpness > sharpest))) {
                shortest = records.size;
                sharpest = records.sharpness;
                best = r;
            }
        }
    }
    return best;
}

// The claims of every rule on the dumps of one length, two or more: the table of their changing
// positions, and what explains them. Returns the packed range found, tried only in `layout`'s
// grouping when one is given.
PackedRange ReadGroup(const std::vector<const Dump*>& bytes, size_t length, int dataOffset,
                      std::vector<size_t>& rowsOut, std::vector<unsigned char>& values,
                      std::vector<SeriesClaim>& claims, const PackedRange* layout = nullptr) {
    const size_t data = static_cast<size_t>(std::max(dataOffset, 1));
    FindRows(bytes, length, rowsOut, values);
    LengthFindings f = FindLengthFindings(bytes, length, dataOffset);
    ClaimChecksum(rowsOut, length, f, dataOffset, claims);
    EncodingRows rows{rowsOut, values, bytes.size(), *bytes[0], dataOffset};
    PackedRange range;
    if (!rowsOut.empty()) {
        size_t end = f.checksum != nullptr ? f.checksumAt : length - 1;
        // With a layout, the range starts where it does in the other length.
        size_t from = layout != nullptr ? layout->first : std::max({rowsOut.front(), data});
        range = FindPackedRange(bytes, length, rowsOut, from, end, layout);
        RecordLayout records;
        const size_t claimed = claims.size();
        if (range.found) {
            ClaimPackedRange(bytes, range, dataOffset, claims);
            rows.leaveFrom = range.first;
            rows.leaveTo = range.last + 1;
        } else if (ClaimRecords(bytes, Data{}, data, length - 1, end, dataOffset, claims,
                                records) &&
                   claims.size() > claimed) {
            // Records that the dumps say nothing of leave their bytes to the group's rules.
            rows.leaveFrom = records.first;
            rows.leaveTo = records.first + records.count * records.size;
        }
    }
    ClaimEncodings(rows, f, claims);
    return range;
}

// Whether the messages of `b` begin as those of `a`, packed in `range`, do: the same bytes
// before the range wherever neither group's dumps differ. Such are one device's messages
// whose length varies (with a name's, say), and their data is packed alike.
bool PackedAlike(const SeriesGroup& a, const PackedRange& range, const SeriesGroup& b) {
    if (b.length < range.first + 16)
        return false;
    const Dump& x = *a.dumps[0].bytes;
    const Dump& y = *b.dumps[0].bytes;
    for (size_t i = 0; i < range.first; ++i) {
        bool varies = std::binary_search(a.rows.begin(), a.rows.end(), i) ||
                      std::binary_search(b.rows.begin(), b.rows.end(), i);
        if (!varies && x[i] != y[i])
            return false;
    }
    return true;
}

// Reads the groups at `read`, each of two dumps or more. Too few dumps of one length may not
// show their packing alone: a layout found in another length of the same messages is tried in
// them.
void ReadGroups(std::vector<SeriesGroup>& groups, const std::vector<size_t>& read, int dataOffset) {
    std::vector<std::pair<PackedRange, size_t>> ranges;  // per group read: its packing, index
    for (size_t at : read) {
        SeriesGroup& g = groups[at];
        ranges.push_back(
            {ReadGroup(Bytes(g), g.length, dataOffset, g.rows, g.values, g.claims), at});
    }
    for (auto& [range, at] : ranges) {
        if (range.found)
            continue;
        SeriesGroup& g = groups[at];
        std::vector<std::pair<size_t, bool>> tried;  // the layouts tried: first byte, order
        for (const auto& [other, from] : ranges) {
            std::pair<size_t, bool> layout{other.first, other.lowBitFirst};
            if (!other.found || !PackedAlike(groups[from], other, g) ||
                std::find(tried.begin(), tried.end(), layout) != tried.end())
                continue;
            tried.push_back(layout);
            std::vector<size_t> rows;
            std::vector<unsigned char> values;
            std::vector<SeriesClaim> claims;
            PackedRange found =
                ReadGroup(Bytes(g), g.length, dataOffset, rows, values, claims, &other);
            if (found.found) {
                g.claims = std::move(claims);
                break;
            }
        }
    }
}

}  // namespace

namespace {

// The layout every message of `files` is of, with the same start, or null.
const MakerLayout* LayoutOfAll(const std::vector<DumpFile>& files, size_t& start) {
    const MakerLayout* layout = nullptr;
    for (const DumpFile& f : files) {
        for (const Message& m : f.messages) {
            size_t at = 0;
            const MakerLayout* l = FindMakerLayout(m, at);
            if (l == nullptr || (layout != nullptr && (l != layout || at != start)))
                return nullptr;
            layout = l;
            start = at;
        }
    }
    return layout;
}

}  // namespace

int SuggestedOffset(const std::vector<DumpFile>& files) {
    size_t start = 0;
    return LayoutOfAll(files, start) != nullptr ? static_cast<int>(start) : 0;
}

Series BuildSeries(const std::vector<DumpFile>& files, int dataOffset) {
    Series series;
    for (const DumpFile& f : files)
        series.notes.insert(series.notes.end(), f.notes.begin(), f.notes.end());
    // Where the layout tells where the data starts, and the offset given is another: the
    // header every message shares up to there, ?? where they differ, and the option.
    size_t start = 0;
    const MakerLayout* layout = LayoutOfAll(files, start);
    if (layout != nullptr && static_cast<int>(start) != dataOffset) {
        const Message& first = files[0].messages[0];
        std::string header;
        for (size_t i = 0; i < start; ++i) {
            bool same = true;
            for (const DumpFile& f : files) {
                for (const Message& m : f.messages)
                    same = same && m[i] == first[i];
            }
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", first[i]);
            header += same ? hex : " ??";
        }
        series.notes.push_back("Every message is a " + std::string(layout->name) + ", header" +
                               header + ": the data may start after it (--offset " +
                               std::to_string(start) + ")");
    }
    std::map<size_t, size_t> byLength;  // length -> index in `groups`
    std::vector<SeriesGroup> groups;
    for (const DumpFile& f : files) {
        std::string previous;
        size_t number = 0;
        for (size_t m = 0; m < f.messages.size(); ++m) {
            const Message& message = f.messages[m];
            auto [it, added] = byLength.emplace(message.size(), groups.size());
            if (added)
                groups.push_back(SeriesGroup{message.size(), {}, {}, {}, {}, {}});
            std::string source = m < f.sources.size() ? f.sources[m] : f.path;
            // Numbered within the saved file it came from.
            number = m > 0 && source == previous ? number + 1 : 1;
            previous = source;
            groups[it->second].dumps.push_back({&f, source, number, &message});
        }
    }
    std::vector<size_t> read;  // the groups of two dumps or more
    for (SeriesGroup& g : groups) {
        std::vector<const Dump*> bytes = Bytes(g);
        const size_t data = static_cast<size_t>(std::max(dataOffset, 1));
        if (g.dumps.size() < 2) {
            // A bank in one message is a series of its records.
            RecordLayout records;
            // A maker's usual layout may show its checksum even in one dump.
            ClaimChecksum({}, g.length, FindLengthFindings(bytes, g.length, dataOffset), dataOffset,
                          g.claims);
            PackedRange packed = PackedBank(*bytes[0], data);
            if (packed.found) {
                ClaimPackedRange(bytes, packed, dataOffset, g.claims);
            } else if (g.length > data + 1 &&
                       !ClaimRecords(bytes, Data{}, data, g.length - 1, g.length - 1, dataOffset,
                                     g.claims, records)) {
                // Records read their names as a series; a patch's own is read from its bytes.
                ClaimTextOfOne(*bytes[0], data, g.length - 1, dataOffset, g.claims);
            }
            if (!g.claims.empty()) {
                SortClaims(g, dataOffset);
                series.groups.push_back(std::move(g));
                continue;
            }
            const SeriesDump& d = g.dumps[0];
            series.notes.push_back(d.source + " #" + std::to_string(d.message) + ": the only " +
                                   "dump of " + std::to_string(g.length) +
                                   " bytes, compared with none");
            continue;
        }
        read.push_back(series.groups.size());
        series.groups.push_back(std::move(g));
    }
    ReadGroups(series.groups, read, dataOffset);
    for (size_t at : read) {
        SeriesGroup& g = series.groups[at];
        SortClaims(g, dataOffset);
        std::vector<unsigned char> explained(g.length, 0);
        for (const SeriesClaim& c : g.claims) {
            for (size_t i : c.indices)
                explained[i] = 1;
        }
        for (size_t i : g.rows) {
            if (!explained[i])
                g.unexplained.push_back(i);
        }
    }
    return series;
}

std::map<size_t, std::vector<SeriesClaim>> ClaimsByLength(const std::vector<const Dump*>& dumps,
                                                          int dataOffset) {
    std::map<size_t, size_t> byLength;  // length -> index in `groups`
    std::vector<SeriesGroup> groups;
    for (const Dump* d : dumps) {
        auto [it, added] = byLength.emplace(d->size(), groups.size());
        if (added)
            groups.push_back(SeriesGroup{d->size(), {}, {}, {}, {}, {}});
        groups[it->second].dumps.push_back({nullptr, "", 0, d});
    }
    std::vector<size_t> read;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].dumps.size() >= 2 && groups[i].length >= 4)
            read.push_back(i);
    }
    ReadGroups(groups, read, dataOffset);
    std::map<size_t, std::vector<SeriesClaim>> claims;
    for (size_t at : read) {
        for (SeriesClaim& c : groups[at].claims) {
            if (c.label.empty())
                c.label = Label(c.indices, dataOffset);
        }
        claims[groups[at].length] = std::move(groups[at].claims);
    }
    return claims;
}
