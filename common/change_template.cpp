/*
 * Turns template text into slots, fills them for a value, and cuts byte strings into single MIDI
 * messages. ParseTemplate ends by assembling the template with value 0 and splitting the result;
 * filled slots stay below 80h whatever the value, so that one trial settles the message structure.
 * Assemble relies on the parse: a rule is set exactly when there is a CS, and its range lies
 * inside the assembled bytes. Problems come back as text, an empty string meaning success.
 */
#include "common/change_template.h"

#include <sstream>

#include "common/position.h"

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Data bytes of each channel message, by the high nibble of its status.
size_t DataBytes(unsigned char status) {
    // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
    // messages two.
    unsigned char kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

std::string ParseTemplate(const std::string& text, const std::string& checksum, ChangeTemplate& t,
                          const TemplateNames& names) {
    // Clears what an earlier parse left, so a reused object keeps no old parts or rule.
    t = ChangeTemplate{};
    t.text = text;
    const std::string what = std::string(names.change) + " '" + text + "'";
    const std::string sum = names.checksum;
    std::vector<std::string> words = Words(text);
    if (words.empty())
        return std::string(names.change) + " needs a template (B0 4A VV)";
    bool high = false, low = false, value = false, cs = false;
    for (const std::string& w : words) {
        TemplatePart part{Slot::Byte, 0};
        if (w == "VV") {
            part.slot = Slot::Value;
            value = true;
        } else if (w == "VH") {
            part.slot = Slot::High;
            high = true;
        } else if (w == "VL") {
            part.slot = Slot::Low;
            low = true;
        } else if (w == "CS") {
            if (cs)
                return what + ": one CS, where the checksum goes";
            part.slot = Slot::Checksum;
            cs = true;
        } else if (!ParseHexByte(w, part.byte)) {
            return what + ": '" + w + "' is not a hex byte, VV, VH, VL or CS";
        }
        t.parts.push_back(part);
    }
    if (!value && !high && !low)
        return what + ": no place for the value (VV, or VH and VL)";
    if (value && (high || low))
        return what + ": VV or VH VL, not both";
    if (high != low)
        return what + ": a 14-bit value needs both VH and VL";
    if (t.parts[0].slot != Slot::Byte || t.parts[0].byte < 0x80)
        return what + ": must start with a status byte";
    // A CS and a checksum rule come together or not at all.
    if (cs != !checksum.empty())
        return cs ? what + ": CS needs " + sum + " RULE:FIRST-LAST for it"
                  : sum + ": the template has no CS";
    if (cs) {
        // A refusal starts with the option's name; that is cut off and the caller's own name for
        // the checksum put there.
        ChecksumEdit edit;
        // Its messages name kolbex-send's option.
        if (std::string problem = ParseChecksumEdit(checksum, edit); !problem.empty())
            return sum + problem.substr(std::string("--checksum").size());
        t.rule = edit.rule;
        t.first = static_cast<uint32_t>(edit.first);
        t.last = static_cast<uint32_t>(edit.last);
        // CS is one part but may take two bytes: B0 4A VV CS with a 14-bit sum makes 4 + 2 - 1 = 5
        // bytes, so `last` can be 4 at most.
        size_t size = t.parts.size() + static_cast<size_t>(t.rule->bytes) - 1;
        if (t.first > t.last || t.last >= size)
            return sum + " " + checksum + ": the range is not inside the template (0000 to " +
                   Position(size - 1, 0) + ")";
    }
    std::vector<Message> messages;
    if (std::string problem = SplitMessages(Assemble(t, 0), messages); !problem.empty())
        return what + ": " + problem;
    return "";
}

// The first value slot decides, as the parse refuses VV together with VH or VL.
int MaxValue(const ChangeTemplate& t) {
    for (const TemplatePart& p : t.parts) {
        if (p.slot == Slot::Value)
            return 127;
        if (p.slot == Slot::High)
            return 16383;
    }
    return 0;
}

Message Assemble(const ChangeTemplate& t, int value) {
    Message bytes;
    size_t checksumAt = 0;
    for (const TemplatePart& p : t.parts) {
        switch (p.slot) {
            case Slot::Byte:
                bytes.push_back(p.byte);
                break;
            case Slot::Value:
                bytes.push_back(static_cast<unsigned char>(value & 0x7F));
                break;
            case Slot::High:
                // 1000 is split into 07 here and 68 in the low slot: 7 * 128 + 104.
                bytes.push_back(static_cast<unsigned char>((value >> 7) & 0x7F));
                break;
            case Slot::Low:
                bytes.push_back(static_cast<unsigned char>(value & 0x7F));
                break;
            case Slot::Checksum:
                // Zeros hold the place until every other byte is known, so the range may also
                // cover bytes after the CS.
                checksumAt = bytes.size();
                bytes.insert(bytes.end(), static_cast<size_t>(t.rule->bytes), 0);
                break;
        }
    }
    if (t.rule != nullptr) {
        // The range's own checksum bytes count as zero, as they are not known yet.
        unsigned char cs[2] = {0, 0};
        // `last` is included in the range, while Sums stops before its end.
        ChecksumBytes(*t.rule, Sums(bytes, t.first, t.last + 1), cs);
        for (int i = 0; i < t.rule->bytes; ++i)
            bytes[checksumAt + static_cast<size_t>(i)] = cs[i];
    }
    return bytes;
}

// `status` carries running status: B0 4A 10 4A 20 gives B0 4A 10 and B0 4A 20. A sysex clears it,
// so the data after an F7 needs a new status byte. On failure `messages` holds those split so far.
std::string SplitMessages(const Message& bytes, std::vector<Message>& messages) {
    messages.clear();
    unsigned char status = 0;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = bytes[i];
        if (b == 0xF0) {
            size_t end = i + 1;
            // Stops at the first byte of 80h or more, and only F7 is accepted there.
            while (end < bytes.size() && bytes[end] < 0x80)
                ++end;
            if (end == bytes.size() || bytes[end] != 0xF7)
                return "a sysex message without its F7";
            messages.emplace_back(bytes.begin() + static_cast<long>(i),
                                  bytes.begin() + static_cast<long>(end + 1));
            i = end + 1;
            status = 0;
            continue;
        }
        if (b >= 0xF0)
            return "a system message where a channel message or sysex goes";
        Message m;
        if (b >= 0x80) {
            status = b;
            ++i;
        } else if (status == 0) {
            return "a data byte without a status byte before it";
        }
        m.push_back(status);
        // `i` is at the first data byte here, whether the status was read or carried over.
        for (size_t n = 0; n < DataBytes(status); ++n, ++i) {
            if (i >= bytes.size() || bytes[i] >= 0x80)
                return "a channel message cut short";
            m.push_back(bytes[i]);
        }
        messages.push_back(std::move(m));
    }
    return "";
}

// The split only checks the bytes: its messages are dropped, and `bytes` stays as written, with
// running status not filled in.
std::string ParseHexBytes(const std::string& text, const std::string& what, Message& bytes) {
    bytes.clear();
    for (const std::string& w : Words(text)) {
        unsigned char b;
        if (!ParseHexByte(w, b))
            return what + " '" + text + "': '" + w + "' is not a hex byte";
        bytes.push_back(b);
    }
    if (bytes.empty())
        return what + " needs hex bytes";
    std::vector<Message> messages;
    if (std::string problem = SplitMessages(bytes, messages); !problem.empty())
        return what + " '" + text + "': " + problem;
    return "";
}
