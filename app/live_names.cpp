/*
 * Keeps the latest bytes of each kind of transmission and steers the comparator to them. The map
 * decides which stored entry is of the same kind; its bytes become the comparator's reference, and
 * the map's lines follow the report. The stored bytes are replaced last, because both the
 * comparison and the naming of changes still need the old ones.
 */
#include "app/live_names.h"

#include <cstdio>
#include <cstring>

#include "map/map_labels.h"

bool ReadLiveMap(LiveNames& names, const char* path, std::string& reason) {
    return ReadMapFile(path, names.map, reason);
}

void AcceptNamed(LiveNames& names, TransmissionComparator& comparator, const unsigned char* data,
                 int length) {
    const unsigned long number = ++names.count;
    std::vector<unsigned char> now(data, data + length);
    LastOfKind* last = nullptr;
    for (size_t k = 0; last == nullptr && k < names.kinds.size(); ++k) {
        if (SameKind(names.map, names.kinds[k].bytes, now))
            last = &names.kinds[k];
    }
    // Messages 3 and 4 get no heading; 3 and 7 do.
    if (last != nullptr && last->number + 1 != number)
        std::fprintf(comparator.out, "Message %lu and message %lu, %d bytes:\n", last->number,
                     number, length);
    // The comparator compares with its reference: the last of the kind, or none.
    comparator.referenceLength = 0;
    if (last != nullptr) {
        std::memcpy(comparator.reference, last->bytes.data(), static_cast<size_t>(length));
        comparator.referenceLength = length;
    }
    comparator.Accept(data, length);
    if (last == nullptr) {
        names.kinds.push_back({std::move(now), number});
        return;
    }
    for (const std::string& line : NameChanges(names.map, last->bytes, now, comparator.dataOffset))
        std::fprintf(comparator.out, "%s\n", line.c_str());
    last->bytes = std::move(now);
    last->number = number;
}
