/*
 * Flattens dump files into numbered messages and sorts these by the map type that matches each.
 * DumpsOf comes first, GroupByType takes its list, and UnmatchedLine words one message that was
 * set aside. Message bytes are not copied: a MapDump points into the files, and a group into the
 * dumps and the map, so these must outlive it.
 */
#include "map/map_dumps.h"

#include <algorithm>

#include "map/map_decode.h"

std::vector<MapDump> DumpsOf(const std::vector<DumpFile>& files) {
    std::vector<MapDump> dumps;
    for (const DumpFile& f : files) {
        std::string previous;
        size_t number = 0;
        for (size_t m = 0; m < f.messages.size(); ++m) {
            std::string source = m < f.sources.size() ? f.sources[m] : f.path;
            // The count restarts when the source differs from that of the message before: sources
            // a, a, b give 1, 2, 1.
            number = m > 0 && source == previous ? number + 1 : 1;
            previous = source;
            dumps.push_back({source, number, &f.messages[m]});
        }
    }
    return dumps;
}

std::string DumpName(const MapDump& d) {
    return d.source + " #" + std::to_string(d.message);
}

DumpsByType GroupByType(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    DumpsByType g;
    for (const MapDump& d : dumps) {
        const MessageType* t = MatchType(map, *d.bytes);
        if (t == nullptr) {
            g.unmatched.push_back(&d);
            continue;
        }
        auto it = std::find_if(g.types.begin(), g.types.end(),
                               [t](const auto& p) { return p.first == t; });
        if (it == g.types.end()) {
            g.types.push_back({t, {}});
            it = g.types.end() - 1;
        }
        it->second.push_back(&d);
    }
    return g;
}

std::string UnmatchedLine(const DeviceMap& map, const MapDump& d) {
    return DumpName(d) + ": " + WhyNoType(map, *d.bytes);
}
