#include "app/dump_saver.h"

#include <cstdio>

#include "app/sysex_pieces.h"
#include "common/saved_dump_names.h"
#include "platform/files.h"

namespace {

// Only a file that another program put there meanwhile takes a name (another run saving into
// the same directory, numbering from the same listing); give up long before the numbers run
// out.
constexpr int NAME_TRIES = 1000;

// Whether the dump was saved; a line for the watch loop if not.
bool Keep(DumpSaver& saver, const KeptDump& dump) {
    std::string name, reason;
    if (SaveNumbered(saver.dir, saver.nextNumber, dump.bytes, dump.cut, name, reason))
        return true;
    std::string line = "Could not save " + DumpFilePath(saver.dir, name) + ": " + reason + "\n";
    std::lock_guard<std::mutex> guard(saver.lock);
    saver.failures.push_back(line);
    return false;
}

DWORD WINAPI SaverThreadEntry(LPVOID parameter) {
    DumpSaver& saver = *static_cast<DumpSaver*>(parameter);
    std::deque<ReportedPiece> batch;
    std::vector<KeptDump> kept;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(saver.lock);
            saver.wake.wait(guard, [&] { return !saver.pieces.empty(); });
            batch.swap(saver.pieces);
        }
        // All that came meanwhile, with one flush of the directory for the lot.
        bool saved = false;
        for (const ReportedPiece& piece : batch)
            JoinPiece(saver.partial, piece.bytes.data(), piece.bytes.size(), piece.full, kept);
        for (const KeptDump& dump : kept)
            saved = Keep(saver, dump) || saved;
        if (saved)
            SyncDirectory(saver.dir);
        batch.clear();
        kept.clear();
    }
}

}  // namespace

bool SaveNumbered(const std::string& dir, unsigned long& next,
                  const std::vector<unsigned char>& bytes, bool cut, std::string& name,
                  std::string& reason) {
    // Written and flushed once, under a temporary name of its own; a number taken meanwhile
    // only moves it on to the next.
    name = SavedDumpName(next++, cut);
    std::string temporary;
    if (!WriteTemporaryFile(dir, name, bytes.data(), bytes.size(), temporary, reason))
        return false;
    WriteResult result = NameTemporaryFile(dir, temporary, name, false, reason);
    for (int tries = 1; tries < NAME_TRIES && result == WriteResult::NameTaken; ++tries) {
        name = SavedDumpName(next++, cut);
        result = NameTemporaryFile(dir, temporary, name, false, reason);
    }
    if (result != WriteResult::Written)
        RemoveFile(dir, temporary);
    return result == WriteResult::Written;
}

bool OpenSaveDirectory(const std::string& dir, unsigned long& next, std::string& reason) {
    std::vector<std::string> names;
    if (!MakeDirectories(dir, reason) || !CheckWritable(dir, reason) ||
        !ListNames(dir, names, reason))
        return false;
    // After the highest of either kind, so that no run reuses a number. A dump's temporary
    // file that a killed run left goes; one of a run still saving here stays.
    for (const std::string& name : names) {
        unsigned long number;
        bool cut;
        std::string hint;
        if (ParseSavedDumpName(name, number, cut) && number >= next)
            next = number + 1;
        if (IsLeftTemporary(name, hint) && ParseSavedDumpName(hint, number, cut))
            RemoveFile(dir, name);
    }
    return true;
}

bool StartDumpSaver(DumpSaver& saver, const char* dir, std::string& reason) {
    saver.dir = dir;
    if (!OpenSaveDirectory(saver.dir, saver.nextNumber, reason))
        return false;
    DWORD threadId = 0;
    saver.hThread = CreateThread(nullptr, 0, SaverThreadEntry, &saver, 0, &threadId);
    if (saver.hThread == nullptr) {
        reason = "no thread to save with";
        return false;
    }
    return true;
}

void SaveTransmission(DumpSaver& saver, const unsigned char* bytes, DWORD count, bool full) {
    ReportedPiece piece{std::vector<unsigned char>(bytes, bytes + count), full};
    {
        std::lock_guard<std::mutex> guard(saver.lock);
        saver.pieces.push_back(std::move(piece));
    }
    saver.wake.notify_one();
}

void PrintSaveFailures(DumpSaver& saver) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(saver.lock);
        lines.swap(saver.failures);
    }
    for (const std::string& line : lines)
        std::printf("%s", line.c_str());
    if (!lines.empty())
        std::fflush(stdout);
}
