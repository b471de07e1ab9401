#include "analysis/series.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "analysis/length_findings.h"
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
void FindRows(SeriesGroup& g) {
    const size_t n = g.dumps.size();
    // Eight positions at a time: `changes` is not zero where some dump differs from the
    // first.
    std::vector<unsigned char> changes(g.length, 0);
    unsigned char* c = changes.data();
    const unsigned char* first = g.dumps[0].bytes->data();
    const size_t whole = g.length / 8 * 8;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char* d = g.dumps[k].bytes->data();
        for (size_t i = 0; i < whole; i += 8) {
            uint64_t a, b, was;
            std::memcpy(&a, d + i, 8);
            std::memcpy(&b, first + i, 8);
            std::memcpy(&was, c + i, 8);
            was |= a ^ b;
            std::memcpy(c + i, &was, 8);
        }
        for (size_t i = whole; i < g.length; ++i)
            c[i] |= d[i] ^ first[i];
    }
    for (size_t i = 0; i < g.length; ++i) {
        if (c[i])
            g.rows.push_back(i);
    }
    g.values.resize(g.rows.size() * n);
    // Sixteen dumps at a time, each read straight through: every row's values are written
    // together.
    for (size_t k0 = 0; k0 < n; k0 += 16) {
        size_t k1 = std::min(n, k0 + 16);
        const unsigned char* tile[16];
        for (size_t k = k0; k < k1; ++k)
            tile[k - k0] = g.dumps[k].bytes->data();
        unsigned char* to = g.values.data();
        for (size_t r = 0; r < g.rows.size(); ++r) {
            size_t i = g.rows[r];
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

void ClaimChecksum(const SeriesGroup& g, const LengthFindings& f, int dataOffset,
                   std::vector<SeriesClaim>& claims) {
    if (f.checksum == nullptr)
        return;
    SeriesClaim c{"checksum", {}, "", "", {}, {}};
    for (size_t i : g.rows) {
        if (InChecksum(f, i))
            c.indices.push_back(i);
    }
    if (c.indices.empty())
        return;
    c.label = Label(c.indices, dataOffset);
    c.phrase = "is the checksum: " + ChecksumText(f, g.length, dataOffset);
    claims.push_back(std::move(c));
}

}  // namespace

Series BuildSeries(const std::vector<DumpFile>& files, int dataOffset) {
    Series series;
    for (const DumpFile& f : files)
        series.notes.insert(series.notes.end(), f.notes.begin(), f.notes.end());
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
        FindRows(g);
        std::vector<const Dump*> bytes = Bytes(g);
        LengthFindings f = FindLengthFindings(bytes, g.length, dataOffset);
        ClaimChecksum(g, f, dataOffset, g.claims);
        EncodingRows rows{g.rows, g.values, g.dumps.size(), *g.dumps[0].bytes, dataOffset};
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
