/*
 * Prints decoded dumps in two forms. DecodeText groups the dumps by message type, lists the
 * unmatched ones first, then collects all cells of a type before printing, because the column
 * widths depend on them. DecodeJson keeps the dumps in the order given and matches each one to its
 * type by itself. Both walk the fields and their records the same way, through Repeats, ShownName
 * and Decode, so their names and values agree.
 */
#include "map/map_table.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "map/map_decode.h"

namespace {

constexpr size_t WIDTH = 80;
constexpr size_t MOST_NAME = 20, MOST_VALUE = 22;

// Pads or cuts to exactly width bytes: "Resonance" at 6 gives "Reso..". The width must be at least
// 2, room for the two dots; the callers start from 5 and 2.
std::string Fit(const std::string& text, size_t width) {
    if (text.size() <= width)
        return text + std::string(width - text.size(), ' ');
    return text.substr(0, width - 2) + "..";
}

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

}  // namespace

std::string DecodeText(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    DumpsByType g = GroupByType(map, dumps);
    std::string out;
    for (const MapDump* d : g.unmatched)
        out += UnmatchedLine(map, *d) + "\n";
    for (const auto& [t, list] : g.types) {
        out += t->name + ", " + std::to_string(list.size()) +
               (list.size() == 1 ? " dump" : " dumps") + ":\n";
        for (size_t k = 0; k < list.size(); ++k)
            out += "  #" + std::to_string(k + 1) + " " + DumpName(*list[k]) + "\n";
        // Rows: every field (every record's), its value per dump.
        std::vector<std::string> names;
        // Runs parallel to names: cells[row][k] is the value of names[row] in dump k of the list.
        std::vector<std::vector<std::string>> cells;
        for (const MapField& f : t->fields) {
            for (size_t r = 0; r < Repeats(*t, f); ++r) {
                names.push_back(ShownName(*t, f, r));
                cells.emplace_back();
                for (const MapDump* d : list)
                    cells.back().push_back(ValueText(f, Decode(*t, f, *d->bytes, r)));
            }
        }
        size_t nameWidth = 5;
        size_t valueWidth = 2;
        for (size_t row = 0; row < names.size(); ++row) {
            nameWidth = std::max(nameWidth, std::min(names[row].size(), MOST_NAME));
            for (const std::string& c : cells[row])
                valueWidth = std::max(valueWidth, std::min(c.size(), MOST_VALUE));
        }
        // A value column takes its width and two spaces before it. With names at 20 and values at
        // 22, (80 - 20) / 24 gives 2 dumps a block, 68 columns. Further dumps go into further
        // blocks that repeat the names. The cap on nameWidth keeps the subtraction above zero.
        const size_t perBlock = std::max<size_t>(1, (WIDTH - nameWidth) / (valueWidth + 2));
        for (size_t k0 = 0; k0 < list.size(); k0 += perBlock) {
            size_t k1 = std::min(list.size(), k0 + perBlock);
            std::string line = Fit("Field", nameWidth);
            for (size_t k = k0; k < k1; ++k) {
                std::string heading = "#";
                heading += std::to_string(k + 1);
                line += "  ";
                line += Fit(heading, valueWidth);
            }
            out += Trim(line) + "\n";
            for (size_t row = 0; row < names.size(); ++row) {
                line = Fit(names[row], nameWidth);
                for (size_t k = k0; k < k1; ++k)
                    line += "  " + Fit(cells[row][k], valueWidth);
                out += Trim(line) + "\n";
            }
        }
    }
    return out;
}

std::string DecodeJson(const DeviceMap& map, const std::vector<MapDump>& dumps) {
    using nlohmann::json;
    json list = json::array();
    for (const MapDump& d : dumps) {
        json item = {{"file", d.source}, {"message", d.message}, {"length", d.bytes->size()}};
        const MessageType* t = MatchType(map, *d.bytes);
        if (t == nullptr) {
            // An unmatched dump stays in the list with a null type and no fields, so the output
            // has one entry per dump.
            item["type"] = nullptr;
            list.push_back(item);
            continue;
        }
        item["type"] = t->name;
        json fields = json::object(), names = json::object();
        for (const MapField& f : t->fields) {
            for (size_t r = 0; r < Repeats(*t, f); ++r) {
                FieldValue v = Decode(*t, f, *d.bytes, r);
                std::string key = ShownName(*t, f, r);
                if (v.isText)
                    fields[key] = v.text;
                else
                    fields[key] = v.number;
                // The raw number stays in "fields"; its name, if the map has one, goes into
                // "names" under the same key.
                for (const ValueName& n : f.names) {
                    if (!v.isText && n.value == v.number)
                        names[key] = n.name;
                }
            }
        }
        item["fields"] = fields;
        if (!names.empty())
            item["names"] = names;
        if (t->checksum.rule != nullptr) {
            size_t at = ChecksumPlace(*t);
            // Sums takes an end past the last byte, while the checksum's last is itself included,
            // hence the + 1.
            item["checksum"] = Holds(*t->checksum.rule, *d.bytes, at,
                                     Sums(*d.bytes, t->checksum.first, t->checksum.last + 1));
        }
        list.push_back(item);
    }
    json doc = {{"offset", map.dataOffset}, {"dumps", list}};
    // With the replace handler, bytes that are not UTF-8 come out as a replacement character; the
    // default handler would throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
