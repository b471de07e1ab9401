#include "platform/files.h"

bool WriteUserFile(const std::string& path, const std::string& bytes, bool replace,
                   std::string& error) {
    size_t slash = LastSeparator(path);
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string reason;
    WriteResult result = WriteWholeFile(dir, "." + name + ".tmp", name,
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), replace, reason);
    if (result == WriteResult::Written) {
        SyncDirectory(dir);
        return true;
    }
    error = result == WriteResult::NameTaken ? "exists already (--force replaces it)"
                                             : "cannot be written (" + reason + ")";
    return false;
}
