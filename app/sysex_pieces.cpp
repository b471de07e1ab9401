/*
 * Gathers pieces in `partial` until an F7, a new F0 or a piece short of its header ends the
 * message, which then moves to `kept`.
 */
#include "app/sysex_pieces.h"

namespace {

void Keep(std::vector<unsigned char>& partial, bool cut, std::vector<KeptDump>& kept) {
    // Read before the move; `partial` must not be empty here.
    bool started = partial.front() == 0xF0;
    kept.push_back({std::move(partial), cut || !started});
    partial.clear();
}

}  // namespace

void JoinPiece(std::vector<unsigned char>& partial, const unsigned char* bytes, size_t count,
               bool full, std::vector<KeptDump>& kept) {
    if (count == 0)
        return;
    if (!partial.empty() && bytes[0] == 0xF0)
        Keep(partial, true, kept);
    partial.insert(partial.end(), bytes, bytes + count);
    if (bytes[count - 1] == 0xF7) {
        Keep(partial, false, kept);
    } else if (!full) {
        Keep(partial, true, kept);
    }
}
