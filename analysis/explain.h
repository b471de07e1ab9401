// Says which changed bytes of a pair of dumps are not parameters of their own: checksums,
// halves of nibble-split bytes, bytes of data packed eight into seven, characters of names.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

using Dump = std::vector<unsigned char>;

// One changed byte that a rule explains.
struct Explanation {
    size_t index;       // in the message, from its F0
    std::string rule;   // "checksum", "nibbles", "packed" or "text"
    std::string text;   // what it is, positions counted from the data offset
    int dumps;          // in how many dumps of that length the rule holds
    int oldValue = -1;  // the combined or unpacked byte, where the rule makes one
    int newValue = -1;
    long long oneIn = 0;  // a likely claim: noise makes it once in this many groups
};

struct LengthFindings;
struct SeriesClaim;

// Every dump the files hold: a rule is claimed only where it holds in all dumps of a length,
// and in at least two with different values at the position. What holds for a length is
// worked out once, on first use.
struct DumpCorpus {
    DumpCorpus(std::vector<const Dump*> dumps, int dataOffset);
    ~DumpCorpus();
    const LengthFindings& For(size_t length) const;
    // What the series rules that two dumps can bear out (text, a packed range) claim of
    // that length.
    const std::vector<SeriesClaim>& ClaimsFor(size_t length) const;

    std::vector<const Dump*> dumps;
    int dataOffset;

  private:
    mutable std::map<size_t, std::unique_ptr<LengthFindings>> findings_;
    mutable std::unique_ptr<std::map<size_t, std::vector<SeriesClaim>>> claims_;
};

// The explanations for the changed bytes of `before` and `after` (of one length), in order
// of position.
std::vector<Explanation> Explain(const DumpCorpus& corpus, const Dump& before, const Dump& after);
