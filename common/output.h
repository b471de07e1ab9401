// Output pieces. Macros, so that the formats built from them stay single literals.
#pragma once

// Ahead of every receipt line: 68 dashes.
#define SHORT_RULE "--------------------------------------------------------------------\n"
// Around the dumps and ahead of the difference lines: 80 dashes, a dump row's width.
#define LONG_RULE \
    "--------------------------------------------------------------------------------\n"
// Green foreground, and back to the default attributes.
#define HIGHLIGHT_ON "\x1b[32m"
#define HIGHLIGHT_OFF "\x1b[0m"
