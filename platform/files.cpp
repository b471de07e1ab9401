#include "platform/files.h"

WriteResult WriteWholeFile(const std::string& dir, const std::string& temporary,
                           const std::string& name, const unsigned char* bytes, size_t size,
                           bool replace, std::string& reason) {
    return WriteWholeFileInPieces(
        dir, temporary, name,
        [&](const std::function<void(std::string_view)>& put) {
            put({reinterpret_cast<const char*>(bytes), size});
        },
        replace, reason);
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
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string reason;
    WriteResult result =
        WriteWholeFileInPieces(dir, "." + name + ".tmp", name, produce, replace, reason);
    if (result == WriteResult::Written) {
        SyncDirectory(dir);
        return true;
    }
    error = result == WriteResult::NameTaken ? "exists already (--force replaces it)"
                                             : "cannot be written (" + reason + ")";
    return false;
}
