/*
 * Explains the changed bytes of two equally long dumps by rules found over a whole corpus. The
 * corpus works out its findings on first request and keeps them, so references handed out stay
 * good while it lives. Explain walks the pair byte by byte and tries checksum, nibble pair, text
 * and packed range in that order; the first that covers a byte gives its one explanation. The
 * caches fill inside const methods without a lock, so threads sharing a corpus must take turns.
 */
#include "analysis/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "analysis/length_findings.h"
#include "analysis/series.h"
#include "common/position.h"

// The dumps are borrowed and must outlive the corpus. Neither they nor the offset may change once
// a result is cached, as nothing clears the caches.
DumpCorpus::DumpCorpus(std::vector<const Dump*> dumps, int dataOffset)
    : dumps(std::move(dumps)), dataOffset(dataOffset) {}

// Defined here because the header only declares the cached types, and unique_ptr needs them
// complete to delete them.
DumpCorpus::~DumpCorpus() = default;

const LengthFindings& DumpCorpus::For(size_t length) const {
    // A new length gets a null entry, which marks it as still to be worked out.
    auto& found = findings_[length];
    if (found) {
        return *found;
    }
    std::vector<const Dump*> same;
    for (const Dump* d : dumps) {
        if (d->size() == length)
            same.push_back(d);
    }
    found = std::make_unique<LengthFindings>(FindLengthFindings(same, length, dataOffset));
    return *found;
}

const std::vector<SeriesClaim>& DumpCorpus::ClaimsFor(size_t length) const {
    // Read for every length at once: a length's packing may show only beside another's.
    if (!claims_) {
        claims_ = std::make_unique<std::map<size_t, std::vector<SeriesClaim>>>();
        for (auto& [size, claims] : ClaimsByLength(dumps, dataOffset)) {
            std::vector<SeriesClaim>& kept = (*claims_)[size];
            for (SeriesClaim& c : claims) {
                if (c.rule == "text" || c.packing.found)
                    kept.push_back(std::move(c));
            }
        }
    }
    // Static, so that a length without claims can still be answered with a reference.
    static const std::vector<SeriesClaim> none;
    auto it = claims_->find(length);
    return it == claims_->end() ? none : it->second;
}

namespace {

std::string Character(unsigned char c) {
    char text[8];
    // An apostrophe would be unclear between quotes, so it comes out as 27h; 41h gives 'A'.
    if (c >= 0x20 && c <= 0x7E && c != '\'')
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "%02Xh", c);
    return text;
}

}  // namespace

std::vector<Explanation> Explain(const DumpCorpus& corpus, const Dump& before, const Dump& after) {
    std::vector<Explanation> out;
    const size_t length = before.size();
    if (after.size() != length || length < 4) {
        return out;
    }
    const LengthFindings& f = corpus.For(length);
    const int offset = corpus.dataOffset;
    auto pos = [offset](size_t i) { return Position(i, offset); };
    // Per position, the last claim of a name over it, and of a packed range.
    std::vector<const SeriesClaim*> nameAt, rangeAt;
    // The first and last bytes frame the message and are skipped. A changed byte that no rule
    // covers gets no entry.
    for (size_t i = 1; i + 1 < length; ++i) {
        if (before[i] == after[i]) {
            continue;
        }
        if (f.checksum != nullptr) {
            size_t at = f.checksumAt;
            if (InChecksum(f, i)) {
                // With highFirst false and the checksum at 20, byte 21 gives false == false, so it
                // is the high one.
                std::string what = f.checksum->bytes == 1 ? "the checksum: "
                                   : (i == at) == f.checksum->highFirst
                                       ? "the high byte of the checksum: "
                                       : "the low byte of the checksum: ";
                out.push_back({i, "checksum",
                               "Offset " + pos(i) + (f.likely ? " may be " : " is ") + what +
                                   ChecksumText(f, length, offset),
                               f.dumps, -1, -1, f.likely ? f.oneIn : 0});
                continue;
            }
        }
        if (f.nibble[i]) {
            size_t a = f.nibblePair[i];
            // Bytes 03h 04h read as 43h low nibble first and as 34h high nibble first.
            auto low = [a](const Dump& d) { return d[a] | (d[a + 1] << 4); };
            auto high = [a](const Dump& d) { return (d[a] << 4) | d[a + 1]; };
            char text[160];
            std::snprintf(text, sizeof text,
                          "Offset %s is half of the nibble-split byte %s...%s: %02Xh -> %02Xh "
                          "low nibble first, %02Xh -> %02Xh high nibble first, in %d dumps",
                          pos(i).c_str(), pos(a).c_str(), pos(a + 1).c_str(), low(before),
                          low(after), high(before), high(after), f.dumps);
            // The value fields carry the low-first reading. If both halves changed, each gets an
            // entry with the same values.
            out.push_back({i, "nibbles", text, f.dumps, low(before), low(after)});
            continue;
        }
        // Of the series rules: a character of a name, a byte of a packed range. Each
        // position's claims are set out once, on the first byte that needs them, so that a
        // pair whose every byte changed takes time in proportion to its length.
        if (nameAt.empty()) {
            nameAt.assign(length, nullptr);
            rangeAt.assign(length, nullptr);
            // The tables keep pointers into the cached vector, so it must be bound by reference,
            // not copied.
            for (const SeriesClaim& c : corpus.ClaimsFor(length)) {
                for (size_t k : c.indices) {
                    if (c.rule == "text" && k < length)
                        nameAt[k] = &c;
                }
                for (size_t k = c.packing.first; c.packing.found && k <= c.packing.last; ++k)
                    rangeAt[k] = &c;
            }
        }
        const SeriesClaim* name = nameAt[i];
        const SeriesClaim* range = rangeAt[i];
        if (name != nullptr) {
            out.push_back({i, "text",
                           "Offset " + pos(i) + " is a character of the text " + name->label +
                               ": " + Character(before[i]) + " -> " + Character(after[i]),
                           f.dumps});
            continue;
        }
        if (range != nullptr) {
            const PackedRange& r = range->packing;
            // Groups count from the range's first byte: with first 10 and i 21, top is 10 + 11 / 8
            // * 8 = 18.
            size_t top = r.first + (i - r.first) / 8 * 8;
            // Bit 2 of top byte 18 belongs to byte 21 low bit first, to byte 23 otherwise.
            auto dataOf = [&](unsigned bit) { return top + 1 + (r.lowBitFirst ? bit : 6 - bit); };
            char text[200];
            if (i == top) {
                std::string bits, bytes;
                for (unsigned bit = 0; bit < 7; ++bit) {
                    // The last group may be short, so bits whose data byte would lie past the
                    // range are passed over.
                    if (((before[i] ^ after[i]) >> bit & 1) && dataOf(bit) <= r.last) {
                        bits += (bits.empty() ? "" : ", ") + std::to_string(bit);
                        bytes += (bytes.empty() ? "" : ", ") + pos(dataOf(bit));
                    }
                }
                bool one = bits.find(',') == std::string::npos;
                std::snprintf(text, sizeof text,
                              "Offset %s is packed eight into seven (%s...%s): its %s %s the "
                              "top %s of %s",
                              pos(i).c_str(), pos(r.first).c_str(), pos(r.last).c_str(),
                              ((one ? "bit " : "bits ") + bits).c_str(), one ? "is" : "are",
                              one ? "bit" : "bits", bytes.c_str());
                // No values, as this byte serves up to seven others. A data byte whose top bit
                // alone moved is itself unchanged, so it is named here and gets no entry.
                out.push_back({i, "packed", text, f.dumps});
            } else {
                unsigned b = static_cast<unsigned>(i - top - 1);
                unsigned bit = r.lowBitFirst ? b : 6 - b;
                // Both parts must come from the same dump: 05h with bit 2 of a top byte 04h set
                // becomes 85h, or 133.
                int oldValue = before[i] | (((before[top] >> bit) & 1) << 7);
                int newValue = after[i] | (((after[top] >> bit) & 1) << 7);
                std::snprintf(text, sizeof text,
                              "Offset %s is packed eight into seven (%s...%s), its top bit in bit "
                              "%u of %s: %02Xh (%03d) -> %02Xh (%03d) unpacked",
                              pos(i).c_str(), pos(r.first).c_str(), pos(r.last).c_str(), bit,
                              pos(top).c_str(), oldValue, oldValue, newValue, newValue);
                out.push_back({i, "packed", text, f.dumps, oldValue, newValue});
            }
        }
    }
    return out;
}
