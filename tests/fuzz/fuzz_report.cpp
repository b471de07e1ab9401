// The comparator and the dump: any series of transmissions of 1 to 65,536 bytes and any
// offset give report lines that read back to exactly the changed bytes, and dump rows that
// read back to the bytes dumped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/output.h"
#include "compare/transmission_comparator.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition) {
    // A plain abort rather than an assert holds in builds with NDEBUG too, and the fuzzer takes it
    // for a crash and keeps the input.
    if (!condition)
        std::abort();
}

// Cuts the text at each newline and leaves the newline out. Text after the last newline fails the
// check, so a report whose last line is cut short is caught; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    Check(start == text.size());
    return lines;
}

// Drops each escape sequence from ESC through its closing m, so that the length and columns of
// what is left are those seen on a terminal.
std::string Visible(const std::string& line) {
    std::string shown;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            size_t end = line.find('m', i);
            Check(end != std::string::npos);
            i = end;
        } else {
            shown += line[i];
        }
    }
    return shown;
}

// Reads a dump back: every row 80 columns, its hex column equal to `subject`, and green
// exactly where `subject` and `other` differ.
size_t CheckDump(const std::vector<std::string>& lines, size_t at, const Bytes& subject,
                 const Bytes& other) {
    // `other` must be at least as long as `subject`; the caller compares the lengths first. The
    // index returned is that of the line after the dump, where the caller reads on.
    for (size_t r = 0; r < subject.size(); r += 16, ++at) {
        Check(at < lines.size());
        const std::string& line = lines[at];
        std::string shown = Visible(line);
        Check(shown.size() == 80);
        unsigned start;
        Check(std::sscanf(shown.c_str(), "%08x", &start) == 1 && start == r);
        size_t greens = 0;
        for (size_t p = r; p < r + 16 && p < subject.size(); ++p) {
            unsigned value;
            // Hex pairs start at column 12 and take three columns each, so byte 5 of a row is read
            // at column 27. The check for 80 columns above keeps these reads inside the string.
            Check(std::sscanf(shown.c_str() + 12 + (p - r) * 3, "%2X", &value) == 1);
            Check(value == subject[p]);
            greens += subject[p] != other[p] ? 2 : 0;  // hex and character
        }
        size_t found = 0;
        for (size_t i = line.find(HIGHLIGHT_ON); i != std::string::npos;
             i = line.find(HIGHLIGHT_ON, i + 1)) {
            ++found;
        }
        Check(found == greens);
    }
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    int32_t offset;
    std::memcpy(&offset, data, 4);
    std::vector<Bytes> transmissions;
    // Each transmission is two length bytes, low byte first, then its content. The length is one
    // more than the number read, so 0F 00 gives 16 bytes and FF FF gives 65,536, and none is
    // empty. A lone last byte gives length 1, filled with 0x55.
    for (size_t at = 4; at < size && transmissions.size() < 8;) {
        size_t length = 1;
        if (at + 2 <= size)
            length = 1 + (data[at] | size_t{data[at + 1]} << 8);
        at += 2;
        // Short inputs stand for long transmissions by repeating their bytes.
        Bytes t(std::min<size_t>(length, 65536));
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = at < size ? data[at + i % (size - at)] : 0x55;
        at += std::min(t.size(), size > at ? size - at : 0);
        transmissions.push_back(std::move(t));
    }

    char* text = nullptr;
    size_t textSize = 0;
    FILE* out = open_memstream(&text, &textSize);
    auto comparator = std::make_unique<TransmissionComparator>(offset, out);
    Bytes reference;
    size_t read = 0;
    for (const Bytes& t : transmissions) {
        comparator->Accept(t.data(), static_cast<int>(t.size()));
        // The stream's text pointer and size are only current after a flush, and the text may move
        // as it grows. `read` marks where this transmission's lines begin.
        std::fflush(out);
        std::vector<std::string> lines = Lines(std::string(text + read, textSize - read));
        read = textSize;
        // An empty reference stands for no first buffer yet, which works because no transmission
        // is empty.
        if (reference.empty()) {
            Check(lines.size() == 1 &&
                  lines[0] == "Copy " + std::to_string(t.size()) + " bytes into first buffer...");
            reference = t;
            continue;
        }
        Check(lines[0] == "Copy " + std::to_string(t.size()) + " bytes into second buffer...");
        if (t.size() != reference.size()) {
            Check(lines.size() == 2 &&
                  lines[1] == "Buffer length is not equal. Resetting buffers.");
            reference.clear();
            continue;
        }
        size_t at = 1;
        Check(lines[at++] + "\n" == LONG_RULE);
        at = CheckDump(lines, at, reference, t);
        Check(lines[at++] + "\n" == LONG_RULE);
        at = CheckDump(lines, at, t, reference);
        Check(lines[at++] + "\n" == LONG_RULE);
        std::vector<size_t> changed;
        for (size_t i = 0; i < t.size(); ++i) {
            if (reference[i] != t[i])
                changed.push_back(i);
        }
        // After the last rule come one line per changed byte and the summary. With 16 bytes and 3
        // changes, `at` is 6 here and the report has 10 lines.
        Check(lines.size() == at + changed.size() + 1);
        for (size_t i : changed) {
            unsigned position, before, after;
            int beforeDecimal, afterDecimal;
            Check(std::sscanf(lines[at++].c_str(), "Offset %x: %xh (%d) | %xh (%d)", &position,
                              &before, &beforeDecimal, &after, &afterDecimal) == 5);
            // Unsigned arithmetic lets positions before the offset wrap: with offset 6, index 2
            // must read FFFFFFFC, and adding 6 gives 2 again.
            Check(position + static_cast<unsigned>(offset) == i);
            Check(before == reference[i] && beforeDecimal == reference[i]);
            Check(after == t[i] && afterDecimal == t[i]);
        }
        Check(lines[at] == (changed.empty()
                                ? std::string("Buffers are equal.")
                                : std::to_string(changed.size()) + " bytes are different."));
        // The newest transmission becomes the reference, so with A, B and C of one length, C is
        // compared with B.
        reference = t;
    }
    std::fclose(out);
    std::free(text);
    return 0;
}
