/*
 * Compares the messages of saved dump files and reports the differences as text or as one JSON
 * document. Walk chooses between OneFile and FilePairs, which decide what is compared with what
 * and hand each result to the three callbacks of a Visit; DiffJson and PrintDiff only fill in
 * those callbacks, so both outputs rest on the same pairs. Both walks first gather all messages as
 * Pieces and build one DumpCorpus from them, because an explanation draws on every dump of a
 * length and not just on the pair at hand. Pieces and corpus refer to the bytes without copying
 * them, so the files must outlive the walk.
 */
#include "diff/diff_report.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include "analysis/explain.h"
#include "common/constants.h"
#include "compare/transmission_comparator.h"

namespace {

using nlohmann::json;

// One message of one file, or of a message longer than kolbex's buffer one piece.
struct Piece {
    // Both `file` and `bytes` are borrowed: whatever holds the bytes must neither move nor free
    // them while the piece is in use.
    const DumpFile* file;
    size_t message;  // from 1
    const Dump& bytes;
    std::string name = "";  // one file's: the saved file it came from and its number there
};

// Expects two dumps of one length, as the loop bounds itself by `before` alone. Positions are
// signed here: index 3 with an offset of 7 gives -4, where the text report prints fffffffc.
json Changes(const Dump& before, const Dump& after, const DiffOptions& options) {
    json changes = json::array();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            changes.push_back({{"position", static_cast<long long>(i) - options.dataOffset},
                               {"old", before[i]},
                               {"new", after[i]}});
            // The false asks for the position's name without decoded values. The field is written
            // even when the label is empty.
            if (options.label)
                changes.back()["field"] = options.label(before, after, i, false);
        }
    }
    return changes;
}

// With --map, the labels of a pair's changed positions, as PrintComparisonReport takes them.
struct Labels {
    // `pointers` points into the strings of `texts`, so what Of returns holds only until the next
    // call or the end of this object.
    std::vector<std::string> texts;
    std::vector<const char*> pointers;

    const char* const* Of(const DiffOptions& options, const Dump& before, const Dump& after) {
        if (!options.label)
            return nullptr;
        // Both vectors get their full size before the loop: growing `texts` later could move its
        // strings and leave earlier pointers dangling.
        texts.assign(before.size(), "");
        pointers.assign(before.size(), nullptr);
        for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
            if (before[i] != after[i])
                texts[i] = options.label(before, after, i, true);
            // An empty label stays a null pointer, which makes the report print the position
            // without parentheses.
            if (!texts[i].empty())
                pointers[i] = texts[i].c_str();
        }
        return pointers.data();
    }
};

json Explanations(const std::vector<Explanation>& explained, int dataOffset) {
    json list = json::array();
    for (const Explanation& e : explained) {
        long long position = static_cast<long long>(e.index) - dataOffset;
        // "positions" as a series claim gives them, for scripts that read both documents.
        json item = {{"position", position},
                     {"positions", {position}},
                     {"rule", e.rule},
                     {"text", e.text},
                     {"dumps", e.dumps}};
        // A negative oldValue means that the explanation has no decoded values, so both keys are
        // left out.
        if (e.oldValue >= 0) {
            item["old"] = e.oldValue;
            item["new"] = e.newValue;
        }
        // A positive oneIn marks a finding that could also be coincidence: 256 gives a chance of
        // 0.00390625. Otherwise neither key appears.
        if (e.oneIn > 0) {
            item["confidence"] = "likely";
            item["chance"] = 1.0 / static_cast<double>(e.oneIn);
        }
        list.push_back(item);
    }
    return list;
}

std::string Names(const Piece& a, const Piece& b) {
    return a.file->path + " #" + std::to_string(a.message) + " and " + b.file->path + " #" +
           std::to_string(b.message);
}

// `a` is the earlier message and `b` the later, and each two-element array keeps that order.
// Messages count from 1 within their file, so two pieces cut from one long message carry the same
// number.
json Pair(const Piece& a, const Piece& b, const DiffOptions& options,
          const std::vector<Explanation>& explained) {
    const int dataOffset = options.dataOffset;
    return {{"files", {a.file->path, b.file->path}},
            {"messages", {a.message, b.message}},
            {"length", a.bytes.size()},
            {"hex", {UppercaseHex(a.bytes), UppercaseHex(b.bytes)}},
            {"changes", Changes(a.bytes, b.bytes, options)},
            {"explanations", Explanations(explained, dataOffset)}};
}

void PrintExplanations(const std::vector<Explanation>& explained, FILE* out) {
    for (const Explanation& e : explained) {
        std::fprintf(out, "%s\n", e.text.c_str());
    }
}

// The corpus receives pointers to the pieces' bytes, so those bytes must stay in place for as long
// as Explain is called with it.
DumpCorpus CorpusOf(const std::vector<Piece>& pieces, int dataOffset) {
    std::vector<const Dump*> dumps;
    for (const Piece& p : pieces)
        dumps.push_back(&p.bytes);
    return DumpCorpus(dumps, dataOffset);
}

// What a walk through the files meets, in order; the text and the document are two readers
// of the one walk.
struct Visit {
    // One file: each message, or piece, as it comes, with the last before it of its kind (or
    // null) and whether that is the one just before it.
    std::function<void(const Piece&, const Piece* before, bool neighbours)> piece;
    // A remark on something that was not compared, such as messages of unequal length.
    std::function<void(const std::string&)> note;
    // Two messages of one length; `explained` is empty when they are equal.
    std::function<void(const Piece&, const Piece&, const std::vector<Explanation>&)> pair;
};

// With kindHeader, both dumps must have the same header size and agree in those first bytes; a
// header of 6 compares bytes 0 to 5. Without it `header` is 0, std::equal sees an empty range, and
// equal length is enough.
bool SameKind(const DiffOptions& options, const Dump& a, const Dump& b) {
    if (a.size() != b.size())
        return false;
    size_t header = options.kindHeader ? options.kindHeader(a) : 0;
    return (!options.kindHeader || header == options.kindHeader(b)) &&
           std::equal(a.begin(), a.begin() + static_cast<long>(header), b.begin());
}

// As kolbex receives them: a message longer than its buffer arrives in pieces. Each is
// compared with the last piece before it of its kind.
void OneFile(const DumpFile& file, const DiffOptions& options, const Visit& visit) {
    std::vector<Piece> pieces;
    // A deque, because emplace_back leaves references to its existing elements valid; in a vector,
    // growth would break the `bytes` of pieces already made.
    std::deque<Dump> cut;  // the pieces of longer messages
    std::string source;
    size_t number = 0;  // in `source`
    for (size_t m = 0; m < file.messages.size(); ++m) {
        const Message& message = file.messages[m];
        std::string from = m < file.sources.size() ? file.sources[m] : file.path;
        // Numbering restarts when the source changes: messages from 0001.syx, 0001.syx and
        // 0002.syx become #1, #2 and #1. Piece::message goes on counting through the whole file.
        number = m > 0 && from == source ? number + 1 : 1;
        source = from;
        std::string name = source + " #" + std::to_string(number);
        if (message.size() <= SYSEX_BUFFER_SIZE) {
            pieces.push_back({&file, m + 1, message, name});
            continue;
        }
        // With a buffer of 65,536 bytes, a message of 150,000 becomes pieces of 65,536, 65,536 and
        // 18,928. The cut also keeps each piece within the comparator's fixed arrays, into which
        // it is copied without a check of its length.
        for (size_t start = 0; start < message.size(); start += SYSEX_BUFFER_SIZE) {
            size_t end = std::min(message.size(), start + SYSEX_BUFFER_SIZE);
            cut.emplace_back(message.begin() + static_cast<long>(start),
                             message.begin() + static_cast<long>(end));
            pieces.push_back({&file, m + 1, cut.back(), name});
        }
    }
    DumpCorpus corpus = CorpusOf(pieces, options.dataOffset);
    // One entry per kind, holding the index of its latest piece. For lengths 10, 20, 10 the third
    // piece finds entry 0, which is not its neighbour (0 + 1 is not 2), and then replaces it.
    std::vector<size_t> lastOfKind;  // into `pieces`
    for (size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        size_t k = 0;
        while (k < lastOfKind.size() &&
               !SameKind(options, pieces[lastOfKind[k]].bytes, piece.bytes))
            ++k;
        const Piece* before = k < lastOfKind.size() ? &pieces[lastOfKind[k]] : nullptr;
        // Called before `note` and `pair`, so that in the text output the report of a piece comes
        // ahead of its explanations.
        visit.piece(piece, before, before != nullptr && lastOfKind[k] + 1 == p);
        if (before == nullptr) {
            // The very first piece gets no note, as nothing came before it that it could have been
            // compared with.
            if (p > 0)
                visit.note("message " + std::to_string(piece.message) + " (" +
                           std::to_string(piece.bytes.size()) +
                           " bytes) is the first of its kind: compared with none");
            lastOfKind.push_back(p);
            continue;
        }
        visit.pair(*before, piece, Explain(corpus, before->bytes, piece.bytes));
        lastOfKind[k] = p;
    }
}

// Compares along the chain: file 2 with file 1, file 3 with file 2, and so on. Messages are not
// cut here, whatever their length. The corpus spans all the files, so a checksum or nibble rule
// must hold in each of their dumps of that length.
void FilePairs(const std::vector<DumpFile>& files, int dataOffset, const Visit& visit) {
    std::vector<Piece> all;
    for (const DumpFile& f : files) {
        for (size_t m = 0; m < f.messages.size(); ++m)
            all.push_back({&f, m + 1, f.messages[m]});
    }
    DumpCorpus corpus = CorpusOf(all, dataOffset);
    size_t first = 0;  // index in `all` of the earlier file's first message
    for (size_t i = 1; i < files.size(); ++i) {
        const DumpFile& a = files[i - 1];
        const DumpFile& b = files[i];
        // `all` is flat, so each file's messages start where the previous file's end: with 3, 2
        // and 4 messages the pairs of starts are 0 and 3, then 3 and 5.
        size_t second = first + a.messages.size();
        if (a.messages.size() != b.messages.size()) {
            visit.note(a.path + " holds " + std::to_string(a.messages.size()) + " messages, " +
                       b.path + " " + std::to_string(b.messages.size()) + ": only the first " +
                       std::to_string(std::min(a.messages.size(), b.messages.size())) +
                       " are compared");
        }
        for (size_t k = 0; k < std::min(a.messages.size(), b.messages.size()); ++k) {
            const Piece& x = all[first + k];
            const Piece& y = all[second + k];
            // Only this pair is dropped; the following messages still meet by number.
            if (x.bytes.size() != y.bytes.size()) {
                visit.note(Names(x, y) + ": not compared, " + std::to_string(x.bytes.size()) +
                           " and " + std::to_string(y.bytes.size()) + " bytes long");
                continue;
            }
            std::vector<Explanation> explained;
            if (x.bytes != y.bytes)
                explained = Explain(corpus, x.bytes, y.bytes);
            visit.pair(x, y, explained);
        }
        first = second;
    }
}

// An empty list also goes to FilePairs, whose loops then do nothing, so no callback is called.
void Walk(const std::vector<DumpFile>& files, const DiffOptions& options, const Visit& visit) {
    if (files.size() == 1) {
        OneFile(files[0], options, visit);
    } else {
        FilePairs(files, options.dataOffset, visit);
    }
}

}  // namespace

json DiffJson(const std::vector<DumpFile>& files, const DiffOptions& options) {
    json doc = {{"files", json::array()},
                {"offset", options.dataOffset},
                {"pairs", json::array()},
                {"notes", json::array()}};
    for (const DumpFile& f : files) {
        doc["files"].push_back(f.path);
        for (const std::string& note : f.notes)
            doc["notes"].push_back(note);
    }
    Visit visit;
    // Does nothing but must be set: OneFile calls it for each piece, and calling an empty
    // std::function throws.
    visit.piece = [](const Piece&, const Piece*, bool) {};
    visit.note = [&](const std::string& text) { doc["notes"].push_back(text); };
    visit.pair = [&](const Piece& a, const Piece& b, const std::vector<Explanation>& explained) {
        doc["pairs"].push_back(Pair(a, b, options, explained));
    };
    Walk(files, options, visit);
    return doc;
}

void PrintDiff(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out) {
    if (options.json) {
        // Paths and texts are whatever bytes the user has; never fail on them.
        std::string text =
            DiffJson(files, options).dump(2, ' ', false, json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
        return;
    }
    // The messages left out of cut files, before the report.
    for (const DumpFile& f : files) {
        for (const std::string& note : f.notes)
            std::fprintf(out, "%s\n", note.c_str());
    }
    Visit visit;
    // The callbacks run in Walk, after this block has ended, so they hold the comparator and
    // labels through shared pointers. That also gives the copyable callable std::function needs
    // and keeps the large buffers off the stack.
    if (files.size() == 1) {
        // kolbex's own report of each transmission, and of each pair the explanations.
        auto comparator =
            std::make_shared<TransmissionComparator>(options.dataOffset, out, options.color);
        auto labels = std::make_shared<Labels>();
        visit.piece = [comparator, labels, out, &options](const Piece& piece, const Piece* before,
                                                          bool neighbours) {
            const int length = static_cast<int>(piece.bytes.size());
            if (before != nullptr && !neighbours)
                std::fprintf(out, "%s and %s, %d bytes:\n", before->name.c_str(),
                             piece.name.c_str(), length);
            // The comparator compares with its reference: the last of the kind, or none.
            comparator->referenceLength = 0;
            // Filling the reference directly prints no "first buffer" line and is needed each
            // time, as the comparator's own last message may be of another kind. Equal lengths,
            // which SameKind ensures, make Accept print the report instead of resetting. Without a
            // predecessor Accept returns before it reads `labels`, so old pointers there do no
            // harm.
            if (before != nullptr) {
                std::memcpy(comparator->reference, before->bytes.data(),
                            static_cast<size_t>(length));
                comparator->referenceLength = length;
                comparator->labels = labels->Of(options, before->bytes, piece.bytes);
            }
            comparator->Accept(piece.bytes.data(), length);
        };
        // Dropped in this report, where Accept's "first buffer" line already shows a message that
        // is compared with none.
        visit.note = [](const std::string&) {};
        visit.pair = [out](const Piece&, const Piece&, const std::vector<Explanation>& explained) {
            PrintExplanations(explained, out);
        };
    } else {
        visit.piece = [](const Piece&, const Piece*, bool) {};
        visit.note = [out](const std::string& text) { std::fprintf(out, "%s\n", text.c_str()); };
        visit.pair = [&](const Piece& x, const Piece& y,
                         const std::vector<Explanation>& explained) {
            std::fprintf(out, "%s, %zu bytes:\n", Names(x, y).c_str(), x.bytes.size());
            // Equal messages get one line in place of both dumps; returning here also skips the
            // labels.
            if (x.bytes == y.bytes) {
                std::fputs("The messages are equal.\n", out);
                return;
            }
            Labels labels;
            PrintComparisonReport(x.bytes.data(), y.bytes.data(), static_cast<int>(x.bytes.size()),
                                  options.dataOffset, out, options.color,
                                  labels.Of(options, x.bytes, y.bytes));
            PrintExplanations(explained, out);
        };
    }
    Walk(files, options, visit);
}

// The high nibble comes first: 3Ch becomes "3C". The result has exactly twice as many characters
// as there are bytes, and none for an empty dump.
std::string UppercaseHex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}
