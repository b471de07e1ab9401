// Turns the messages a MIDI backend delivers into complete sysex messages.
#pragma once

#include <cstddef>
#include <vector>

// A byte-stream parser across backend messages, so that a sysex split over several of them
// (as JACK senders may do) is joined. Real-time bytes (0xF8 and up) may fall anywhere and
// are never part of a sysex. A message ends at F7; one cut short by any other status byte,
// a new F0 included, is dropped, as is anything outside F0 ... F7.
class SysexIntake {
  public:
    // Longest sysex it assembles; a longer one is dropped whole.
    static constexpr size_t MAX_MESSAGE = 16u << 20;

    // Appends every sysex that `bytes` completes to `completed`, F0 and F7 included.
    void Feed(const unsigned char* bytes, size_t size,
              std::vector<std::vector<unsigned char>>& completed);
    // Forgets a sysex in progress.
    void Clear();

  private:
    std::vector<unsigned char> partial_;
    bool inSysex_ = false;
    bool overflowed_ = false;
};
