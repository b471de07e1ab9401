// Keeps every reported transmission as a file: DIR/0001.syx, 0002.syx, ... numbered on from
// the highest number already in DIR, with a message of several pieces joined into one file
// and one cut short kept as NNNN-cut.syx. The disk work runs on a thread of its own, so
// that a slow disk never holds up the watch loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows_midi.h"

// One transmission as the watch loop handed it over.
struct ReportedPiece {
    std::vector<unsigned char> bytes;
    bool full;  // it filled its header: the message may go on in the next
};

// Created once on the watching road and never destroyed; its thread runs until the process
// ends.
struct DumpSaver {
    std::string dir;
    unsigned long nextNumber = 1;        // saving thread only, once started
    std::vector<unsigned char> partial;  // saving thread only: a message still arriving
    std::mutex lock;                     // guards the two queues
    std::condition_variable wake;        // the saving thread waits on it
    std::deque<ReportedPiece> pieces;    // from the watch loop to the saving thread
    std::vector<std::string> failures;   // lines from the saving thread to the watch loop
    HANDLE hThread = nullptr;
};

// The numbered directory itself, for every program that saves into one: makes `dir` with its
// parents, checks that a file can be made in it and sets `next` past the highest number in
// it; a temporary file that a killed run left goes.
bool OpenSaveDirectory(const std::string& dir, unsigned long& next, std::string& reason);

// Saves `bytes` as the dump numbered `next`, or the next number free if another program took
// it meanwhile, whole or not at all; `next` moves past the number used, and `name` is the
// file's name (the last one tried on failure, with `reason`).
bool SaveNumbered(const std::string& dir, unsigned long& next,
                  const std::vector<unsigned char>& bytes, bool cut, std::string& name,
                  std::string& reason);

// Main thread, before the device is opened: makes `dir` with its parents, checks that a
// file can be made in it, finds the next number and starts the saving thread. On failure
// `reason` says why and nothing is started.
bool StartDumpSaver(DumpSaver& saver, const char* dir, std::string& reason);

// Main thread: hands one reported transmission over, copied. `full` as in ReportedPiece.
void SaveTransmission(DumpSaver& saver, const unsigned char* bytes, DWORD count, bool full);

// Main thread: prints a line for each transmission that could not be saved since the last
// call ("Could not save DIR/0007.syx: No space left on device").
void PrintSaveFailures(DumpSaver& saver);
