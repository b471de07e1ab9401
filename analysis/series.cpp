#include "analysis/series.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "analysis/length_findings.h"
#include "analysis/packing.h"
#include "analysis/value_encodings.h"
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
    size_t at = length - 1 - static_cast<size_t>(f.checksum->bytes);
    SeriesClaim c{"checksum", {}, "", "", {}, {}};
    for (size_t i : rows) {
        if (i >= at && i + 1 < length)
            c.indices.push_back(i);
    }
    if (c.indices.empty())
        return;
    c.label = Label(c.indices, dataOffset);
    c.phrase = "is the checksum: " + ChecksumText(f, length, dataOffset);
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

// The value rules' claims on the made bytes, labelled by their index in them.
std::vector<SeriesClaim> ClaimsOnMade(Made& m) {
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
    ClaimEncodings(rows, none, claims);
    for (SeriesClaim& c : claims) {
        if (c.label.empty())
            c.label = Label(c.indices, 1);
    }
    return claims;
}

// Packed data as a whole: one claim over its top-bit bytes, then the rules on the unpacked
// bytes, each claim naming its unpacked indices and the message positions of their data.
void ClaimPackedRange(const SeriesGroup& g, const std::vector<const Dump*>& bytes,
                      const PackedRange& range, int dataOffset, std::vector<SeriesClaim>& claims) {
    SeriesClaim packed{"packed", TopBitBytes(range), "", "", {}, {}};
    packed.label = Position(range.first, dataOffset) + "..." + Position(range.last, dataOffset);
    packed.phrase = PackedRangeText(range);
    claims.push_back(std::move(packed));
    Made m;
    std::vector<size_t> positions;
    for (const Dump* d : bytes) {
        Dump data = Unpack(*d, range, m.dumps.empty() ? &positions : nullptr);
        m.dumps.push_back(Wrapped(data.data(), data.size()));
    }
    (void)g;
    for (SeriesClaim& c : ClaimsOnMade(m)) {
        std::vector<size_t> at;
        for (size_t i : c.indices) {
            c.unpacked.push_back(i - 1);
            at.push_back(positions[i - 1]);
        }
        c.indices = at;
        c.label = "Unpacked " + c.label + " (" + Position(c.indices.front(), dataOffset) +
                  (c.indices.size() > 1 ? "..." + Position(c.indices.back(), dataOffset) : "") +
                  ")";
        claims.push_back(std::move(c));
    }
}

}  // namespace

Series BuildSeries(const std::vector<DumpFile>& files, int dataOffset) {
    Series series;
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
    for (SeriesGroup& g : groups) {
        if (g.dumps.size() < 2) {
            const SeriesDump& d = g.dumps[0];
            series.notes.push_back(d.source + " #" + std::to_string(d.message) + ": the only " +
                                   "dump of " + std::to_string(g.length) +
                                   " bytes, compared with none");
            continue;
        }
        std::vector<const Dump*> bytes = Bytes(g);
        FindRows(bytes, g.length, g.rows, g.values);
        LengthFindings f = FindLengthFindings(bytes, g.length, dataOffset);
        ClaimChecksum(g.rows, g.length, f, dataOffset, g.claims);
        EncodingRows rows{g.rows, g.values, g.dumps.size(), *g.dumps[0].bytes, dataOffset};
        if (!g.rows.empty()) {
            size_t end = f.checksum != nullptr
                             ? g.length - 1 - static_cast<size_t>(f.checksum->bytes)
                             : g.length - 1;
            size_t from = std::max({g.rows.front(), static_cast<size_t>(std::max(dataOffset, 1))});
            PackedRange range = FindPackedRange(bytes, g.length, from, end);
            if (range.found) {
                ClaimPackedRange(g, bytes, range, dataOffset, g.claims);
                rows.leaveFrom = range.first;
                rows.leaveTo = range.last + 1;
            }
        }
        ClaimEncodings(rows, f, g.claims);
        for (SeriesClaim& c : g.claims) {
            if (c.label.empty())
                c.label = Label(c.indices, dataOffset);
        }
        std::stable_sort(g.claims.begin(), g.claims.end(),
                         [](const SeriesClaim& a, const SeriesClaim& b) {
                             return a.indices.front() < b.indices.front();
                         });
        std::vector<unsigned char> explained(g.length, 0);
        for (const SeriesClaim& c : g.claims) {
            for (size_t i : c.indices)
                explained[i] = 1;
        }
        for (size_t i : g.rows) {
            if (!explained[i])
                g.unexplained.push_back(i);
        }
        series.groups.push_back(std::move(g));
    }
    return series;
}
