/*
 * Renders a device map as two texts, Markdown tables to read and a Kaitai Struct description to
 * compile. Both exports walk the map's message types in order, append to one string and leave the
 * map unchanged. The Markdown side orders a type's fields by place and position; its position and
 * encoding helpers also supply the doc lines of the Kaitai side. There, one KsyType per message
 * type, and another for its records, turns fields into YAML instances and collects the byte reads
 * and enums they refer to. Enums has something to return only after Fields has run on the same
 * object.
 */
#include "map/map_export.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace {

// Pads to at least four lower-case hex digits, so 31 gives 001f. The result is also part of the
// unpacked_ instance names in the .ksy, so another format here would rename them.
std::string Hex4(size_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04zx", v);
    return text;
}

// A Bits field of one bit reads "bit 3", a wider one "bits 2-4". The switch has no default, so a
// compiler that warns about unhandled enumerators can point here when Encoding grows; until a case
// is added, such a value gives an empty text.
std::string EncodingText(const MapField& f) {
    switch (f.encoding) {
        case Encoding::Byte:
            return "byte";
        case Encoding::Bits:
            return f.lowBit == f.highBit
                       ? "bit " + std::to_string(f.lowBit)
                       : "bits " + std::to_string(f.lowBit) + "-" + std::to_string(f.highBit);
        case Encoding::FourteenHigh:
            return "14-bit, high byte first";
        case Encoding::FourteenLow:
            return "14-bit, low byte first";
        case Encoding::NibblesLow:
            return "nibbles, low first";
        case Encoding::NibblesHigh:
            return "nibbles, high first";
        case Encoding::Text:
            return "text";
    }
    return "";
}

// Unpacked and record offsets print as stored, because they count from the start of the unpacked
// data or of the record. The other places go through MapPosition together with the map, whose
// dataOffset both exports name as the origin.
std::string PositionText(const DeviceMap& map, const MapField& f) {
    switch (f.place) {
        case Place::Unpacked:
            return "unpacked " + Hex4(f.at);
        case Place::Record:
            return "record + " + Hex4(f.at);
        default:
            return MapPosition(map, f.at);
    }
}

// A Markdown table cell: its bars escaped.
std::string Cell(const std::string& text) {
    // Names, units and value names are free text from the map; a bar in one of them would end its
    // cell early and push the rest of the row into the wrong columns.
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// Dereferences the checksum rule without a test, so the caller has to check it for null first, as
// MarkdownExport does. The range it prints includes both ends.
std::string ChecksumLine(const DeviceMap& map, const MessageType& t) {
    size_t at = ChecksumPlace(t);
    return "Checksum at " + MapPosition(map, at) +
           (t.checksum.rule->bytes == 2 ? " (2 bytes)" : "") + ": " + t.checksum.rule->name +
           " of " + MapPosition(map, t.checksum.first) + "..." + MapPosition(map, t.checksum.last) +
           " (`kolbex-send --checksum=" + t.checksum.text + "`).";
}

// "Bit 0 for the first" means that data byte j of a group, counted from 0, has its top bit in bit
// j; "bit 6 for the first" means bit 6 - j. The wording has to agree with the arithmetic in
// KsyType::Byte.
std::string Layout(const Packing& p) {
    return p.layout == PackLayout::TopBitsFirst
               ? "each group of eight bytes starts with the top bits of the next seven, bit 0 for "
                 "the first"
               : "each group of eight bytes starts with the top bits of the next seven, bit 6 for "
                 "the first";
}

}  // namespace

std::string MarkdownExport(const DeviceMap& map) {
    std::string out = "# " + (map.device.empty() ? std::string("Device") : map.device) +
                      "\n\nPositions count from byte " + std::to_string(map.dataOffset) +
                      " of each message, the first after the header, in hex.\n";
    for (const MessageType& t : map.types) {
        out += "\n## " + t.name + "\n\n" + std::to_string(t.length) + " bytes: header `" +
               HeaderText(t) + "`" +
               (std::count(t.header.begin(), t.header.end(), -1) ? " (?? varies)" : "") +
               ", then the data, F7 last.\n\n";
        out += "| Position | Size | Name | Encoding | Range | Values |\n";
        out += "|---|---|---|---|---|---|\n";
        std::vector<const MapField*> fields;
        for (const MapField& f : t.fields)
            fields.push_back(&f);
        // Places sort in the order of their enum values, then positions within a place. Bit fields
        // of the same byte compare equal, and the stable sort keeps them in the map's order.
        // Sorting pointers leaves the map itself alone.
        std::stable_sort(fields.begin(), fields.end(), [](const MapField* a, const MapField* b) {
            return std::make_pair(a->place, a->at) < std::make_pair(b->place, b->at);
        });
        for (const MapField* f : fields) {
            // A range of 0 to 127 with the unit ms prints "0-127 ms". Without a range only the
            // unit is left, without a unit only the range, and without both the cell is empty.
            std::string range =
                f->hasRange ? std::to_string(f->least) + "-" + std::to_string(f->most) : "";
            if (!f->unit.empty())
                range += (range.empty() ? "" : " ") + f->unit;
            std::string values;
            for (const ValueName& n : f->names)
                values += (values.empty() ? "" : ", ") + std::to_string(n.value) + " = " + n.name;
            out += "| " + PositionText(map, *f) + " | " + std::to_string(FieldSize(*f)) + " | " +
                   Cell(f->name) + " | " + EncodingText(*f) + " | " + Cell(range) + " | " +
                   Cell(values) + " |\n";
        }
        out += "\n";
        if (t.checksum.rule != nullptr)
            out += ChecksumLine(map, t) + "\n";
        // packing.end lies one past the last packed byte, so 1 is taken off to print a range that
        // includes both ends.
        if (t.packing.present)
            out += "Packed eight into seven: " + MapPosition(map, t.packing.first) + "..." +
                   MapPosition(map, t.packing.end - 1) + "; " + Layout(t.packing) +
                   ". Unpacked positions count from 0 in the unpacked data.\n";
        if (t.records.count > 0)
            out += std::to_string(t.records.count) + " records of " +
                   std::to_string(t.records.size) + " bytes from " +
                   MapPosition(map, t.records.first) +
                   "; record positions count from each record's first byte.\n";
    }
    return out;
}

// Each run of bytes other than ASCII letters and digits becomes one underscore, and those at
// either end are dropped: "Filter (Cutoff)" gives filter_cutoff. Different names can give the same
// id, so callers that need distinct ones add numbers themselves.
std::string KaitaiId(const std::string& name) {
    std::string id;
    for (char c : name) {
        char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        bool ok = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9');
        if (ok)
            id += l;
        else if (!id.empty() && id.back() != '_')
            id += '_';
    }
    while (!id.empty() && id.back() == '_')
        id.pop_back();
    // A Kaitai identifier has to begin with a letter, so "2nd Osc" becomes f_2nd_osc, and a name
    // without any letter or digit becomes just f_.
    if (id.empty() || !(id[0] >= 'a' && id[0] <= 'z'))
        id = "f_" + id;
    return id;
}

namespace {

// A JSON string is also a valid double-quoted YAML scalar, so colons, quotes and line breaks in a
// name cannot break the document. Characters outside ASCII are escaped, and invalid UTF-8 is
// replaced where dump would otherwise throw.
std::string Quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// One type's instances, in YAML, indented by `indent`.
class KsyType {
  public:
    // Holds references to the map and the type, so both must outlive the object. With a null
    // rawOnly the reasons for raw fields still appear in their doc lines.
    KsyType(const DeviceMap& map, const MessageType& t, std::vector<std::string>* rawOnly)
        : map_(map), t_(t), rawOnly_(rawOnly) {}

    // The instances of the fields in `place`, positions relative to the stream they read.
    std::string Fields(Place place, size_t base, const std::string& indent) {
        std::string body;
        for (const MapField& f : t_.fields) {
            if (f.place != place)
                continue;
            std::string id = Unique(KaitaiId(f.name));
            std::string doc = PositionText(map_, f) + ", " + EncodingText(f);
            if (f.hasRange)
                doc += ", " + std::to_string(f.least) + "-" + std::to_string(f.most);
            if (!f.unit.empty())
                doc += " " + f.unit;
            std::string head =
                indent + id + ":\n" + indent + "  -orig-id: " + Quoted(f.name) + "\n";
            if (f.encoding == Encoding::Text) {
                if (place == Place::Unpacked) {
                    // Kaitai reads a string from the stream only, not from computed bytes.
                    std::string why =
                        "text inside packed data: Kaitai reads strings from the "
                        "stream only, so these are its raw packed bytes";
                    if (rawOnly_ != nullptr)
                        rawOnly_->push_back(t_.name + "." + f.name + ": " + why);
                    // Runs from the top-bits byte of the first character's group to the data byte
                    // of the last character. With packing.first 6, at 5 and length 4, the
                    // characters 5 to 8 touch two groups: first is 6, last is 6 + 8 + 1 + 1 = 16,
                    // and the size is 11.
                    size_t first = t_.packing.first + f.at / 7 * 8;
                    size_t last = t_.packing.first + (f.at + f.length - 1) / 7 * 8 + 1 +
                                  (f.at + f.length - 1) % 7;
                    body += head + indent + "  pos: " + std::to_string(first) + "\n" + indent +
                            "  size: " + std::to_string(last - first + 1) + "\n" + indent +
                            "  doc: " + Quoted(doc + "; " + why) + "\n";
                    continue;
                }
                // strz ends the string at a zero byte inside the fixed size, which matches how
                // Decode reads a text field.
                body += head + indent + "  pos: " + std::to_string(base + f.at) + "\n" + indent +
                        "  size: " + std::to_string(f.length) + "\n" + indent + "  type: strz\n" +
                        indent + "  encoding: ASCII\n" + indent + "  doc: " + Quoted(doc) + "\n";
                continue;
            }
            // Besides returning the name of the instance that reads a byte, b adds that instance
            // to raw_ if this object has not made it yet.
            auto b = [&](size_t i) { return Byte(place, base, f.at + i, indent); };
            std::string v;
            // The weight of the high byte: unpacked bytes carry eight bits, sysex data bytes
            // seven. High 2 and low 5 make 517 in unpacked data and 261 in a message.
            const std::string shift = place == Place::Unpacked ? "256" : "128";
            switch (f.encoding) {
                case Encoding::Byte:
                    v = b(0);
                    break;
                case Encoding::Bits:
                    // The mask has one bit for each bit of the field: bits 2-4 give a shift of 2
                    // and a mask of (1 << 3) - 1 = 7.
                    v = "(" + b(0) + " >> " + std::to_string(f.lowBit) + ") & " +
                        std::to_string((1 << (f.highBit - f.lowBit + 1)) - 1);
                    break;
                case Encoding::FourteenHigh:
                    v = b(0) + " * " + shift + " + " + b(1);
                    break;
                case Encoding::FourteenLow:
                    v = b(1) + " * " + shift + " + " + b(0);
                    break;
                case Encoding::NibblesLow:
                    v = "(" + b(0) + " & 15) | ((" + b(1) + " & 15) << 4)";
                    break;
                case Encoding::NibblesHigh:
                    v = "((" + b(0) + " & 15) << 4) | (" + b(1) + " & 15)";
                    break;
                default:
                    break;
            }
            body += head + indent + "  value: " + v + "\n";
            if (!f.names.empty())
                body += indent + "  enum: " + Enum(id, f) + "\n";
            body += indent + "  doc: " + Quoted(doc) + "\n";
        }
        std::string raw;
        // Takes the byte reads gathered during this call and leaves raw_ empty for the next one.
        // ids_ is kept, so a later call may refer to reads returned earlier; the texts of both
        // calls have to end up in the same Kaitai type.
        raw.swap(raw_);
        return raw + body;
    }

    std::string Enums(const std::string& indent) const {
        std::string out;
        for (const auto& [id, values] : enums_) {
            out += indent + id + ":\n";
            for (const auto& [value, name] : values)
                out += indent + "  " + std::to_string(value) + ": " + name + "\n";
        }
        return out;
    }

    // The insertion is itself the test, so the returned name is reserved at once. The first
    // "level" stays as it is, the next becomes level_2, then level_3.
    std::string Unique(std::string id) {
        std::string tried = id;
        for (int n = 2; !ids_.insert(tried).second; ++n)
            tried = id + "_" + std::to_string(n);
        return tried;
    }

  private:
    // The name of the instance that reads a byte: a message byte, or one of unpacked data.
    std::string Byte(Place place, size_t base, size_t at, const std::string& indent) {
        if (place != Place::Unpacked)
            return Raw(base + at, indent);
        // Unpacked byte 9 with packing.first 6 is the third data byte of the second group: g is
        // 14, j is 2, and the data byte is 17. With TopBitsFirst the value becomes raw_17 |
        // ((raw_14 >> 2) & 1) << 7.
        size_t g = t_.packing.first + at / 7 * 8, j = at % 7;
        size_t bit = t_.packing.layout == PackLayout::TopBitsFirst ? j : 6 - j;
        std::string id = "unpacked_" + Hex4(at);
        if (ids_.insert(id).second) {
            // The right side is built in full before it is appended, so the entries that the two
            // Raw calls add to raw_ come out ahead of this one and not in the middle of it.
            raw_ += indent + id + ":\n" + indent + "  value: " + Raw(g + 1 + j, indent) + " | ((" +
                    Raw(g, indent) + " >> " + std::to_string(bit) + ") & 1) << 7\n";
        }
        return id;
    }
    // The position counts from the start of the stream the type reads: the whole message, or a
    // single record. raw_3 therefore means a different byte in a record type than in its message
    // type.
    std::string Raw(size_t pos, const std::string& indent) {
        std::string id = "raw_" + std::to_string(pos);
        if (ids_.insert(id).second)
            raw_ += indent + id + ":\n" + indent + "  pos: " + std::to_string(pos) + "\n" + indent +
                    "  type: u1\n";
        return id;
    }
    // Distinct value names can turn into the same id, and each id may stand only once in an enum:
    // "Saw 1" and "saw-1" give saw_1 and saw_1_2.
    std::string Enum(const std::string& id, const MapField& f) {
        std::string name = KaitaiId(t_.name) + "_" + id;
        auto& values = enums_[name];
        std::set<std::string> used;
        for (const ValueName& n : f.names) {
            std::string v = KaitaiId(n.name);
            for (int k = 2; !used.insert(v).second; ++k)
                v = KaitaiId(n.name) + "_" + std::to_string(k);
            values.push_back({n.value, v});
        }
        return name;
    }

    const DeviceMap& map_;
    const MessageType& t_;
    std::vector<std::string>* rawOnly_;
    // The ids given out so far, for fields and byte reads alike. It lasts as long as the object,
    // so a byte shared by several fields is read by one instance.
    std::set<std::string> ids_;
    std::string raw_;
    std::map<std::string, std::vector<std::pair<long long, std::string>>> enums_;
};

}  // namespace

std::string KaitaiExport(const DeviceMap& map, std::vector<std::string>* rawOnly) {
    std::string id = KaitaiId(map.device.empty() ? "device" : map.device);
    // size-eos gives the message a substream of its own that spans the whole input, so the pos
    // values of a message type count from its F0 at 0, not from the map's data offset.
    std::string out = "meta:\n  id: " + id +
                      "\n  title: " + Quoted(map.device.empty() ? "Device" : map.device) +
                      "\n  file-extension: syx\n  endian: be\n" + "doc: " +
                      Quoted(
                          "One sysex message of the device, F0 to F7. Made by kolbex-map "
                          "export --ksy from its map; positions in the docs count from byte " +
                          std::to_string(map.dataOffset) + ".") +
                      "\nseq:\n  - id: message\n    size-eos: true\n";
    std::set<size_t> lengths;
    std::string cases, types, enums;
    std::set<std::string> typeIds;
    for (const MessageType& t : map.types) {
        std::string tid = KaitaiId(t.name);
        for (int n = 2; !typeIds.insert(tid).second; ++n)
            tid = KaitaiId(t.name) + "_" + std::to_string(n);
        // Kaitai picks by one value: the length. A second type of the same length is
        // described, but only the first is picked.
        if (lengths.insert(t.length).second)
            cases += "        " + std::to_string(t.length) + ": " + tid + "\n";
        KsyType k(map, t, rawOnly);
        types += "  " + tid + ":\n    doc: " +
                 Quoted(std::to_string(t.length) + " bytes, header " + HeaderText(t)) +
                 "\n    instances:\n";
        std::string body = k.Fields(Place::Message, 0, "      ");
        body += k.Fields(Place::Unpacked, 0, "      ");
        if (t.checksum.rule != nullptr) {
            size_t at = ChecksumPlace(t);
            std::string why =
                "Kaitai has no sum over a range of bytes, so the checksum is read "
                "here and not checked";
            if (rawOnly != nullptr)
                rawOnly->push_back(t.name + ".checksum: " + why);
            // The id is taken after the fields have theirs, so a field called checksum keeps its
            // name and this instance becomes checksum_2. The doc quotes the part of the checksum
            // text between the colon and the at sign as the summed range.
            body += "      " + k.Unique("checksum") + ":\n        pos: " + std::to_string(at) +
                    "\n        size: " + std::to_string(t.checksum.rule->bytes) +
                    "\n        doc: " +
                    Quoted(std::string(t.checksum.rule->name) + " of " +
                           t.checksum.text.substr(
                               t.checksum.text.find(':') + 1,
                               t.checksum.text.find('@') - t.checksum.text.find(':') - 1) +
                           "; " + why) +
                    "\n";
        }
        if (t.records.count > 0) {
            std::string rid = tid + "_record";
            typeIds.insert(rid);
            body +=
                "      " + k.Unique("records") +
                ":\n        pos: " + std::to_string(t.records.first) +
                "\n        size: " + std::to_string(t.records.size) + "\n        type: " + rid +
                "\n        repeat: expr\n        repeat-expr: " + std::to_string(t.records.count) +
                "\n";
            // Record fields need their own KsyType because their positions start again at 0 in
            // each record; sharing k would make them refer to reads of the message's first bytes.
            KsyType r(map, t, rawOnly);
            std::string rbody = r.Fields(Place::Record, 0, "      ");
            // The message type's instances must be written out before the record type's heading,
            // or they would land under the record type. body is then emptied so that the append at
            // the end of the loop does not repeat them.
            types += body;
            body.clear();
            types += "  " + rid + ":\n    doc: " +
                     Quoted("One of " + std::to_string(t.records.count) + " records of " +
                            std::to_string(t.records.size) + " bytes") +
                     "\n" + (rbody.empty() ? "" : "    instances:\n" + rbody);
            enums += r.Enums("  ");
        }
        // The instances key has already been written, and with nothing below it YAML would read it
        // as null. A type about which nothing is known gets its length as the single instance.
        if (body.empty() && t.records.count == 0 && t.fields.empty() && t.checksum.rule == nullptr)
            body = "      length:\n        value: _io.size\n";
        types += body;
        enums += k.Enums("  ");
    }
    // A map without types leaves out the switch as well, and the message then stays a plain run of
    // bytes.
    if (!cases.empty())
        out += "    type:\n      switch-on: _io.size\n      cases:\n" + cases;
    if (!types.empty())
        out += "types:\n" + types;
    if (!enums.empty())
        out += "enums:\n" + enums;
    return out;
}
