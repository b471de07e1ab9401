#include "diff/diff_report.h"

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "compare/transmission_comparator.h"
#include "diff/explain.h"

namespace {

using nlohmann::json;

// One message of one file, or of a message longer than kolbex's buffer one piece.
struct Piece {
    const DumpFile* file;
    size_t message;  // from 1
    const Dump& bytes;
};

json Changes(const Dump& before, const Dump& after, int dataOffset) {
    json changes = json::array();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            changes.push_back({{"position", static_cast<long long>(i) - dataOffset},
                               {"old", before[i]},
                               {"new", after[i]}});
        }
    }
    return changes;
}

json Explanations(const std::vector<Explanation>& explained, int dataOffset) {
    json list = json::array();
    for (const Explanation& e : explained) {
        json item = {{"position", static_cast<long long>(e.index) - dataOffset},
                     {"rule", e.rule},
                     {"text", e.text},
                     {"dumps", e.dumps}};
        if (e.oldValue >= 0) {
            item["old"] = e.oldValue;
            item["new"] = e.newValue;
        }
        list.push_back(item);
    }
    return list;
}

json Pair(const Piece& a, const Piece& b, int dataOffset,
          const std::vector<Explanation>& explained) {
    return {{"files", {a.file->path, b.file->path}},
            {"messages", {a.message, b.message}},
            {"length", a.bytes.size()},
            {"changes", Changes(a.bytes, b.bytes, dataOffset)},
            {"explanations", Explanations(explained, dataOffset)}};
}

void PrintExplanations(const std::vector<Explanation>& explained, FILE* out) {
    for (const Explanation& e : explained) {
        std::fprintf(out, "%s\n", e.text.c_str());
    }
}

DumpCorpus CorpusOf(const std::vector<Piece>& pieces, int dataOffset) {
    std::vector<const Dump*> dumps;
    for (const Piece& p : pieces)
        dumps.push_back(&p.bytes);
    return DumpCorpus(dumps, dataOffset);
}

// As kolbex receives them: a message longer than its buffer arrives in pieces.
void OneFile(const DumpFile& file, const DiffOptions& options, FILE* out, json& doc) {
    std::vector<Piece> pieces;
    std::deque<Dump> cut;  // the pieces of longer messages
    for (size_t m = 0; m < file.messages.size(); ++m) {
        const Message& message = file.messages[m];
        if (message.size() <= SYSEX_BUFFER_SIZE) {
            pieces.push_back({&file, m + 1, message});
            continue;
        }
        for (size_t start = 0; start < message.size(); start += SYSEX_BUFFER_SIZE) {
            size_t end = std::min(message.size(), start + SYSEX_BUFFER_SIZE);
            cut.emplace_back(message.begin() + static_cast<long>(start),
                             message.begin() + static_cast<long>(end));
            pieces.push_back({&file, m + 1, cut.back()});
        }
    }
    DumpCorpus corpus = CorpusOf(pieces, options.dataOffset);
    auto comparator =
        std::make_unique<TransmissionComparator>(options.dataOffset, out, options.color);
    const Piece* reference = nullptr;
    for (const Piece& piece : pieces) {
        if (!options.json) {
            comparator->Accept(piece.bytes.data(), static_cast<int>(piece.bytes.size()));
        }
        if (reference == nullptr) {
            reference = &piece;
        } else if (reference->bytes.size() != piece.bytes.size()) {
            if (options.json) {
                doc["notes"].push_back("message " + std::to_string(piece.message) + " (" +
                                       std::to_string(piece.bytes.size()) +
                                       " bytes) differs in length from the one before: the "
                                       "next one is compared with it");
            }
            reference = nullptr;
        } else {
            std::vector<Explanation> explained = Explain(corpus, reference->bytes, piece.bytes);
            if (options.json) {
                doc["pairs"].push_back(Pair(*reference, piece, options.dataOffset, explained));
            } else {
                PrintExplanations(explained, out);
            }
            reference = &piece;
        }
    }
}

void FilePairs(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out,
               json& doc) {
    std::vector<Piece> all;
    for (const DumpFile& f : files) {
        for (size_t m = 0; m < f.messages.size(); ++m)
            all.push_back({&f, m + 1, f.messages[m]});
    }
    DumpCorpus corpus = CorpusOf(all, options.dataOffset);
    size_t first = 0;  // index in `all` of the earlier file's first message
    for (size_t i = 1; i < files.size(); ++i) {
        const DumpFile& a = files[i - 1];
        const DumpFile& b = files[i];
        size_t second = first + a.messages.size();
        auto note = [&](const std::string& text) {
            if (options.json) {
                doc["notes"].push_back(text);
            } else {
                std::fprintf(out, "%s\n", text.c_str());
            }
        };
        if (a.messages.size() != b.messages.size()) {
            note(a.path + " holds " + std::to_string(a.messages.size()) + " messages, " + b.path +
                 " " + std::to_string(b.messages.size()) + ": only the first " +
                 std::to_string(std::min(a.messages.size(), b.messages.size())) + " are compared");
        }
        for (size_t k = 0; k < std::min(a.messages.size(), b.messages.size()); ++k) {
            const Piece& x = all[first + k];
            const Piece& y = all[second + k];
            std::string names = a.path + " #" + std::to_string(k + 1) + " and " + b.path + " #" +
                                std::to_string(k + 1);
            if (x.bytes.size() != y.bytes.size()) {
                note(names + ": not compared, " + std::to_string(x.bytes.size()) + " and " +
                     std::to_string(y.bytes.size()) + " bytes long");
                continue;
            }
            bool equal = x.bytes == y.bytes;
            std::vector<Explanation> explained;
            if (!equal)
                explained = Explain(corpus, x.bytes, y.bytes);
            if (options.json) {
                doc["pairs"].push_back(Pair(x, y, options.dataOffset, explained));
                continue;
            }
            std::fprintf(out, "%s, %zu bytes:\n", names.c_str(), x.bytes.size());
            if (equal) {
                std::fputs("The messages are equal.\n", out);
                continue;
            }
            PrintComparisonReport(x.bytes.data(), y.bytes.data(), static_cast<int>(x.bytes.size()),
                                  options.dataOffset, out, options.color);
            PrintExplanations(explained, out);
        }
        first = second;
    }
}

}  // namespace

void PrintDiff(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out) {
    json doc = {{"files", json::array()},
                {"offset", options.dataOffset},
                {"pairs", json::array()},
                {"notes", json::array()}};
    for (const DumpFile& f : files)
        doc["files"].push_back(f.path);
    if (files.size() == 1) {
        OneFile(files[0], options, out, doc);
    } else {
        FilePairs(files, options, out, doc);
    }
    if (options.json) {
        // Paths and texts are whatever bytes the user has; never fail on them.
        std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    }
}
