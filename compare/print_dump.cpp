#include "compare/print_dump.h"

#include <cctype>
#include <cstring>

#include "common/constants.h"
#include "common/output.h"
#include "compare/hex_text.h"

namespace {

// One byte's text in one column, plain or highlighted.
struct Cell {
    char text[16];
    int size;
};

struct CellTable {
    Cell hex[256];
    Cell hexChanged[256];
    Cell character[256];
    Cell characterChanged[256];
};

// `format` is always one of the literal formats below.
void Fill(Cell& cell, const char* format, int value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    cell.size = std::snprintf(cell.text, sizeof cell.text, format, value);
#pragma GCC diagnostic pop
}

void Fill(Cell& cell, const char* text) {
    cell.size = std::snprintf(cell.text, sizeof cell.text, "%s", text);
}

// A full report prints millions of cells; each is formatted once, here.
const CellTable& Cells() {
    static const CellTable table = [] {
        CellTable t{};
        for (int b = 0; b < 256; ++b) {
            Fill(t.hex[b], "%02X ", b);
            Fill(t.hexChanged[b], HIGHLIGHT_ON "%02X" HIGHLIGHT_OFF " ", b);
            if (std::isprint(b)) {
                Fill(t.character[b], "%c", b);
                Fill(t.characterChanged[b], HIGHLIGHT_ON "%c" HIGHLIGHT_OFF, b);
            } else {
                Fill(t.character[b], "_");
                Fill(t.characterChanged[b], HIGHLIGHT_ON "_" HIGHLIGHT_OFF);
            }
        }
        return t;
    }();
    return table;
}

// Copies the whole cell, whatever its size, so that the copy is a few fixed moves; the row
// has room past its end for that.
char* Put(char* at, const Cell& cell) {
    std::memcpy(at, cell.text, sizeof cell.text);
    return at + cell.size;
}

char* Put(char* at, const char* text, size_t size) {
    std::memcpy(at, text, size);
    return at + size;
}

// One column of the row starting at `r`: each byte's plain or highlighted cell, and
// `blank` for positions past the end.
char* PutColumn(char* at, const unsigned char* subject, const unsigned char* other, int r,
                int length, const Cell* plain, const Cell* changed, const char* blank) {
    for (int p = r; p < r + DUMP_ROW_BYTES; ++p) {
        if (p >= length) {
            at = Put(at, blank, std::strlen(blank));
        } else if (subject[p] == other[p]) {
            at = Put(at, plain[subject[p]]);
        } else {
            at = Put(at, changed[subject[p]]);
        }
    }
    return at;
}

}  // namespace

void PrintDump(const unsigned char* subject, const unsigned char* other, int length, FILE* out,
               bool color) {
    const CellTable& cells = Cells();
    const Cell* hexChanged = color ? cells.hexChanged : cells.hex;
    const Cell* characterChanged = color ? cells.characterChanged : cells.character;
    // Rows are gathered and written many at a time: large writes skip stdio's own copy.
    static char rows[1 << 16];
    // Widest row: every byte highlighted in both columns, and a cell's room past the end.
    const size_t widest =
        8 + 4 + DUMP_ROW_BYTES * 16 + 4 + DUMP_ROW_BYTES * 16 + 2 + sizeof(Cell::text);
    char* at = rows;
    for (int r = 0; r < length; r += DUMP_ROW_BYTES) {
        if (at + widest > rows + sizeof rows) {
            std::fwrite(rows, 1, static_cast<size_t>(at - rows), out);
            at = rows;
        }
        at = PutHex(at, static_cast<unsigned>(r), 8);
        at = Put(at, "    ", 4);
        at = PutColumn(at, subject, other, r, length, cells.hex, hexChanged, "   ");
        at = Put(at, "    ", 4);
        at = PutColumn(at, subject, other, r, length, cells.character, characterChanged, " ");
        at = Put(at, "\n", 1);
    }
    std::fwrite(rows, 1, static_cast<size_t>(at - rows), out);
}
