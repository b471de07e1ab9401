/*
 * Joins the messages back to back and writes them with one WriteUserFile call, putting the path
 * before any error.
 */
#include "send/write_dumps.h"

#include "platform/files.h"

std::string WriteDumps(const std::string& path, const std::vector<Message>& messages,
                       bool overwrite) {
    std::string bytes;
    for (const Message& message : messages)
        bytes.append(message.begin(), message.end());
    std::string error;
    return WriteUserFile(path, bytes, overwrite, error) ? "" : path + ": " + error;
}
