/*
 * Puts the text into a hidden temporary file beside the target, syncs it, and only then gives it
 * the target's name, so that a reader of that name finds the old content or all of the new.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diff/whole_file.h"

namespace {

bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal that arrives before a byte is written is no failure; the same rest is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& text, bool replace,
                    std::string& error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = dir + "." + name + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file readable by its owner alone; the page is an ordinary file.
    mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one goes straight back; a mask of 022
    // gives the page mode 0644.
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text);
    // Kept here because close and unlink may overwrite errno before the message is built.
    int saved = errno;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        error = std::string("cannot be written: ") + std::strerror(saved);
        return false;
    }
    // A new name is linked only where none exists; rename would replace it.
    bool placed = replace ? rename(temporary.c_str(), path.c_str()) == 0
                          : link(temporary.c_str(), path.c_str()) == 0;
    saved = errno;
    // After link this drops the second name; after a successful rename the temporary name is
    // already gone and the call changes nothing.
    unlink(temporary.c_str());
    if (!placed) {
        error = saved == EEXIST ? "exists (--force replaces it)"
                                : std::string("cannot be written: ") + std::strerror(saved);
        return false;
    }
    return true;
}
