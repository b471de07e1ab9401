/*
 * Collects sysex bytes in partial_ from F0 to F7 across calls of Feed and hands each finished
 * message over; Clear returns it to waiting for the next F0.
 */
#include "platform/sysex_intake.h"

void SysexIntake::Feed(const unsigned char* bytes, size_t size,
                       std::vector<std::vector<unsigned char>>& completed) {
    for (size_t i = 0; i < size; ++i) {
        unsigned char b = bytes[i];
        if (b >= 0xF8) {
            continue;
        }
        if (b == 0xF0) {
            Clear();
            inSysex_ = true;
            partial_.push_back(b);
        } else if (!inSysex_) {
            continue;
        } else if (b < 0x80) {
            // Leaves one byte for the F7, so a finished message is at most MAX_MESSAGE bytes.
            if (partial_.size() < MAX_MESSAGE - 1) {
                partial_.push_back(b);
            } else {
                overflowed_ = true;
            }
        } else if (b == 0xF7) {
            if (!overflowed_) {
                partial_.push_back(b);
                completed.push_back(std::move(partial_));
            }
            // Also readies partial_ for reuse after the move.
            Clear();
        } else {
            Clear();
        }
    }
}

void SysexIntake::Clear() {
    partial_.clear();
    inSysex_ = false;
    overflowed_ = false;
}
