/*
 * Turns the moves of a sweep into map fields and merges them into the text of a device map.
 * SweepFields makes a ProbeField of each move that a map can say and notes the message it lies in.
 * ProbeMapText uses that index to put the field on a type of a map drafted from the answers, then
 * has the draft merged into the existing text, or into its own text when there is none.
 */
#include "probe/probe_map.h"

#include <algorithm>
#include <cstdio>

#include "map/device_map.h"
#include "map/map_decode.h"
#include "map/map_draft.h"

std::string ChangeName(const ChangeTemplate& t) {
    const std::vector<TemplatePart>& p = t.parts;
    if (p.size() == 3 && p[0].slot == Slot::Byte && (p[0].byte & 0xF0) == 0xB0 &&
        p[1].slot == Slot::Byte && p[2].slot == Slot::Value)
        return "CC " + std::to_string(p[1].byte);
    // A non-registered parameter: controllers 99 and 98 give its number and stay put, 6 (and
    // 38 for the low bits) carry the value; all on one channel.
    std::vector<Message> low, high;
    // The template is assembled with its lowest and its highest value; a message that differs
    // between the two carries the value. For "B0 63 01 B0 62 05 B0 06 VV", controllers 99 and 98
    // stay at 1 and 5 and controller 6 moves, which gives "NRPN 01 05".
    SplitMessages(Assemble(t, 0), low);
    SplitMessages(Assemble(t, MaxValue(t)), high);
    int msb = -1, lsb = -1;
    bool entry = false;
    for (size_t i = 0; i < low.size(); ++i) {
        const Message& m = low[i];
        if (m.size() != 3 || (m[0] & 0xF0) != 0xB0 || m[0] != low[0][0])
            return t.text;
        bool moves = high[i] != m;
        if (m[1] == 99 && !moves)
            msb = m[2];
        else if (m[1] == 98 && !moves)
            lsb = m[2];
        else if ((m[1] == 6 || m[1] == 38) && moves)
            entry = true;
        else
            return t.text;
    }
    if (msb < 0 || lsb < 0 || !entry)
        return t.text;
    char text[32];
    std::snprintf(text, sizeof text, "NRPN %02X %02X", msb, lsb);
    return text;
}

namespace {

std::string Hex(unsigned char b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// The evidence: what the change moved, the values sent, and the bytes seen at the field's
// positions, dump by dump.
std::string Evidence(const Moved& m, const ChangeTemplate& t, const std::vector<DumpFile>& answers,
                     const std::vector<int>& sent) {
    std::string values, bytes;
    // An answer that lacks the message is left out of both lists, so the nth value still goes with
    // the nth group of bytes.
    for (size_t k = 0; k < answers.size() && k < sent.size(); ++k) {
        const std::vector<Message>& messages = answers[k].messages;
        if (m.message >= messages.size())
            continue;
        const Message& message = messages[m.message];
        if (!values.empty()) {
            values += ", ";
            bytes += ", ";
        }
        values += std::to_string(sent[k]);
        for (size_t i = 0; i < FieldSize(m.field); ++i) {
            size_t at = m.field.at + i;
            if (i > 0)
                bytes += ' ';
            bytes += at < message.size() ? Hex(message[at]) : std::string("--");
        }
    }
    return AnswerLine(t.text, {m}) + "\nvalues sent: " + values + "\nbytes seen: " + bytes;
}

}  // namespace

std::vector<ProbeField> SweepFields(const std::vector<Moved>& moved, const std::string& name,
                                    const ChangeTemplate& t, const std::string& checksum,
                                    const std::vector<DumpFile>& answers,
                                    const std::vector<int>& sent) {
    std::vector<ProbeField> fields;
    for (const Moved& m : moved) {
        if (!m.mapped)
            continue;
        ProbeField p{m.field, m.message};
        MapField& f = p.field;
        // The number counts fields kept, not moves seen, so a skipped move leaves no gap: the
        // second field is NAME_2.
        f.name = fields.empty() ? name : name + "_" + std::to_string(fields.size() + 1);
        f.change = t.text;
        f.changeChecksum = t.rule != nullptr ? checksum : "";
        if (m.fitted) {
            // What the reading gives over every value the change can send, as far as the
            // field's bits go.
            long long a = m.start, b = m.start + m.step * MaxValue(t);
            f.hasRange = true;
            // A falling reading has its ends swapped: start 127 and step -1 over 0 to 127 give a =
            // 127 and b = 0. A step of 2 from 0 would reach 254, which the clamp cuts to what the
            // field can hold.
            f.least = std::clamp(std::min(a, b), 0LL, MostValue(f));
            f.most = std::clamp(std::max(a, b), 0LL, MostValue(f));
        }
        f.comment = Evidence(m, t, answers, sent);
        // `f` refers into `p`, so the move has to come after its last use.
        fields.push_back(std::move(p));
    }
    return fields;
}

namespace {

std::string Count(size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

bool ProbeMapText(const std::string& path, const std::string* existing,
                  const std::vector<DumpFile>& answers, const std::vector<ProbeField>& fields,
                  int dataOffset, std::string& text, std::vector<std::string>& lines,
                  std::string& error) {
    text.clear();
    lines.clear();
    DeviceMap map;
    MapError e;
    if (existing != nullptr && !ReadMap(*existing, map, e)) {
        error = path + ":" + std::to_string(e.line) + ": " + e.message;
        return false;
    }
    // The answers' types as kolbex-map draft makes them, the sweep's fields in place of what
    // the series' rules claim.
    DeviceMap draft = DraftMap(answers, existing != nullptr ? map.dataOffset : dataOffset);
    for (MessageType& t : draft.types)
        t.fields.clear();
    // Written before the sweep's fields are added, so that a new map goes through the same update
    // as an existing one and its fields are counted as added.
    std::string before = existing != nullptr ? *existing : WriteMap(draft);
    if (existing == nullptr && !ReadMap(before, map, e)) {
        error = path + ": the draft would not read back (line " + std::to_string(e.line) + ": " +
                e.message + ")";
        return false;
    }
    for (const ProbeField& p : fields) {
        if (answers.empty() || p.message >= answers[0].messages.size())
            continue;
        // The pointer is into draft.types, and its distance from the start is the index through
        // which the type can be changed.
        const MessageType* type = MatchType(draft, answers[0].messages[p.message]);
        if (type != nullptr)
            draft.types[static_cast<size_t>(type - draft.types.data())].fields.push_back(p.field);
    }
    MapUpdate update;
    std::string after = UpdateMapText(before, map, draft, true, update);
    for (const std::string& kept : update.kept)
        lines.push_back(path + ": " + kept + ", left alone");
    // True with an empty `text` means that there is nothing to write.
    if (update.fields == 0) {
        lines.push_back(path + (existing != nullptr ? ": no field added, left as it was"
                                                    : ": no field to write, not drafted"));
        return true;
    }
    DeviceMap check;
    // `text` is set only after the new map has been read back, so a failure leaves it empty.
    if (!ReadMap(after, check, e)) {
        error = path + ": the update would not read back (line " + std::to_string(e.line) + ": " +
                e.message + ")";
        return false;
    }
    text = std::move(after);
    if (existing == nullptr) {
        lines.push_back(path + ": drafted, " + Count(update.fields, "field"));
        return true;
    }
    std::string line = path + ": " + Count(update.fields, "field") + " added";
    if (update.types > 0)
        line += ", " + Count(update.types, "message type") + " with them";
    lines.push_back(line);
    return true;
}
