/*
 * Writes a file under a temporary name first and gives it its real name only once it is whole.
 * Both user-file calls and the byte-buffer overload end in the piecewise WriteTemporaryFile, which
 * picks names until WriteNewFile accepts one. IsLeftTemporary takes such names apart again, so the
 * pattern built there and the one parsed here must change together.
 */
#include "platform/files.h"

#include <atomic>

namespace {

// Temporary files this process has named, so that no two calls take the same name.
std::atomic<unsigned long> g_temporaries{0};

// Only a file that another program put there meanwhile takes a temporary name.
constexpr int TEMPORARY_TRIES = 100;

constexpr char TEMPORARY_END[] = ".tmp";

// The machine, as part of a temporary name: a shared directory may have writers on several
// machines, whose process ids say nothing here. Its name up to any domain, in the letters a
// file name takes everywhere.
const std::string& MachineTag() {
    // Worked out on the first call and kept: "studio-pc.local" gives "studio-pc".
    static const std::string tag = [] {
        std::string name = MachineName(), kept;
        for (char c : name.substr(0, name.find('.'))) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '-')
                kept += c;
        }
        // A name with no usable letter still needs a tag, and the cap of 32 keeps file names
        // short.
        return kept.empty() ? std::string("machine") : kept.substr(0, 32);
    }();
    return tag;
}

bool IsNumber(const std::string& digits) {
    // Nine digits at most, so the value fits an unsigned long even where that has 32 bits.
    return !digits.empty() && digits.size() <= 9 &&
           digits.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool WriteTemporaryFile(const std::string& dir, const std::string& hint,
                        const PieceProducer& produce, std::string& temporary, std::string& reason) {
    for (int tries = 0; tries < TEMPORARY_TRIES; ++tries) {
        // The counter moves on with each try, so a retry never asks for the name just refused.
        temporary = "." + hint + "." + MachineTag() + "-" + std::to_string(ProcessId()) + "-" +
                    std::to_string(++g_temporaries) + TEMPORARY_END;
        WriteResult result = WriteNewFile(dir, temporary, produce, reason);
        // Only a taken name is worth another try; a failure ends the loop with its reason.
        if (result != WriteResult::NameTaken)
            return result == WriteResult::Written;
    }
    return false;
}

bool WriteTemporaryFile(const std::string& dir, const std::string& hint, const unsigned char* bytes,
                        size_t size, std::string& temporary, std::string& reason) {
    return WriteTemporaryFile(
        dir, hint,
        [&](const std::function<void(std::string_view)>& put) {
            put({reinterpret_cast<const char*>(bytes), size});
        },
        temporary, reason);
}

bool IsLeftTemporary(const std::string& name, std::string& hint) {
    const std::string end = TEMPORARY_END, machine = "." + MachineTag() + "-";
    // The length test comes first, as the compare and the cut below would otherwise start before
    // the name.
    if (name.size() < 1 + end.size() || name[0] != '.' ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    std::string stem = name.substr(1, name.size() - 1 - end.size());  // HINT.MACHINE-PID-N
    // Searched from the right, as the hint may itself contain the tag. "a.syx.host-412-3" on
    // machine "host" splits into hint "a.syx" and rest "412-3".
    size_t at = stem.rfind(machine);
    if (at == std::string::npos || at == 0)
        return false;
    std::string rest = stem.substr(at + machine.size());
    size_t dash = rest.find('-');
    if (dash == std::string::npos || !IsNumber(rest.substr(0, dash)) ||
        !IsNumber(rest.substr(dash + 1)))
        return false;
    unsigned long process = 0;
    for (size_t i = 0; i < dash; ++i)
        process = process * 10 + static_cast<unsigned long>(rest[i] - '0');
    // This process's own files may still be in use, so they never count as left.
    if (process == ProcessId() || !ProcessHasEnded(process))
        return false;
    hint = stem.substr(0, at);
    return true;
}

bool WriteUserFile(const std::string& path, const std::string& bytes, bool replace,
                   std::string& error) {
    return WriteUserFileInPieces(
        path, [&bytes](const std::function<void(std::string_view)>& put) { put(bytes); }, replace,
        error);
}

bool WriteUserFileInPieces(const std::string& path, const PieceProducer& produce, bool replace,
                           std::string& error) {
    size_t slash = LastSeparator(path);
    // The separator stays on the directory, so "/a.syx" gives "/" and not an empty name.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary, reason;
    if (!WriteTemporaryFile(dir, name, produce, temporary, reason)) {
        error = "cannot be written (" + reason + ")";
        return false;
    }
    WriteResult result = NameTemporaryFile(dir, temporary, name, replace, reason);
    if (result == WriteResult::Written) {
        // Comes after the naming, since it is the new name that has to reach the disk.
        SyncDirectory(dir);
        return true;
    }
    // A refused naming leaves the temporary file in place, so it is removed here.
    RemoveFile(dir, temporary);
    error = result == WriteResult::NameTaken ? "exists already (--force replaces it)"
                                             : "cannot be written (" + reason + ")";
    return false;
}
