/*
 * Splits the text of a --set option into pairs and applies one pair to a message. MapSetPairs
 * looks names up in the message's type so that commas inside a text value survive; SetByName then
 * finds the field of one pair and has Encode write the value. Successive calls share the message
 * and the list of changed bytes, so a later pair works on what the earlier ones left. NearestField
 * and Distance serve the refusal of an unknown name.
 */
#include "map/map_set.h"

#include <algorithm>
#include <cctype>

#include "map/map_decode.h"
#include "map/map_encode.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The edits that turn one name into the other: a character added, dropped, changed, or two
// side by side swapped.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b, so row and
    // column 0 cost i and j. The swap looks back two places: for "ab" and "ba", d[2][2] becomes
    // d[0][0] + 1 = 1, where two changes would cost 2.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The field `name` most likely meant, as --set would take it: the one of the same name in
// other case, else the nearest by a few edits; a record field with its records. Empty for
// none near.
std::string NearestField(const MessageType& t, const std::string& name) {
    size_t bracket = name.find('[');
    std::string base = Lower(name.substr(0, bracket));
    std::string record = bracket == std::string::npos ? "" : name.substr(bracket);
    const MapField* nearest = nullptr;
    // One more than the edits allowed, since the loop wants fewer: a name of 5 characters may be
    // off by 1, one of 9 by 3. On a tie the earlier field stays.
    size_t best = std::max<size_t>(1, base.size() / 3) + 1;
    for (const MapField& f : t.fields) {
        size_t d = Distance(base, Lower(f.name));
        if (d < best) {
            best = d;
            nearest = &f;
        }
    }
    if (nearest == nullptr)
        return "";
    if (nearest->place != Place::Record)
        return nearest->name;
    size_t k = 0;
    if (FindField(t, nearest->name + record, k) != nullptr)
        return nearest->name + record;
    // The record part as typed finds no field, so the valid ones are named: with 4 records,
    // "Level[9]" gets "Level[1] to Level[4]".
    return nearest->name + "[1] to " + nearest->name + "[" + std::to_string(t.records.count) + "]";
}

// A position in hex, as --set takes one beside names.
bool HexName(const std::string& name) {
    return !name.empty() && name.size() <= 8 &&
           name.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

std::vector<std::string> MapSetPairs(const MessageType* type, const std::string& text) {
    std::vector<std::string> pairs;
    bool inText = false;  // the last pair sets a text field
    for (size_t start = 0; start <= text.size();) {
        size_t comma = std::min(text.find(',', start), text.size());
        std::string piece = text.substr(start, comma - start);
        start = comma + 1;
        size_t equals = piece.find('='), record = 0;
        std::string name = piece.substr(0, equals);
        const MapField* f = type != nullptr ? FindField(*type, name, record) : nullptr;
        bool own = equals != std::string::npos && (f != nullptr || HexName(name));
        // With Name a text field, "Name=A,B,Level=3" gives "Name=A,B" and "Level=3" if Level is a
        // field, else one single pair. inText is set only after a push, so pairs.back() exists
        // here.
        if (inText && !own) {
            pairs.back() += "," + piece;
            continue;
        }
        pairs.push_back(piece);
        inText = own && f != nullptr && f->encoding == Encoding::Text;
    }
    return pairs;
}

std::string SetByName(const DeviceMap& map, const MessageType* type, Message& message,
                      const std::string& pair, std::vector<std::pair<size_t, unsigned char>>& bytes,
                      bool& position) {
    position = false;
    size_t equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    size_t record = 0;
    const MapField* f = type != nullptr ? FindField(*type, name, record) : nullptr;
    if (f == nullptr) {
        // The field lookup came first, so a field whose name reads as hex wins over the position.
        if (!HexName(name) || equals == std::string::npos) {
            if (type == nullptr)
                return "--set " + pair + ": the message " + WhyNoType(map, message);
            std::string nearest = NearestField(*type, name);
            return "--set " + pair + ": no field '" + name + "' in the map's " + type->name +
                   (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
                   " (kolbex-map decode MAP FILE.syx lists the fields)";
        }
        position = true;
        return "";
    }
    if (equals == std::string::npos)
        return "--set " + pair + ": not NAME=VALUE";
    // Encode changes the message in place; this copy shows afterwards which bytes differ. A byte
    // set to the value it already had is not reported.
    Message before = message;
    std::string why = Encode(*type, *f, message, pair.substr(equals + 1), record);
    if (!why.empty())
        return "--set " + pair + ": " + why;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != before[i])
            bytes.push_back({i, message[i]});
    }
    return "";
}
