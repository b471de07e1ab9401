// The message that sets a control's value, as kolbex-probe sends it and a map field keeps it
// for later tools: hex bytes with places for the value and a checksum.
#pragma once

#include <string>
#include <vector>

#include "common/checksum_rules.h"
#include "common/syx.h"

// One piece of a template: a byte as it is, or a place the value or the checksum goes.
enum class Slot { Byte, Value, High, Low, Checksum };

struct TemplatePart {
    Slot slot;
    unsigned char byte;  // for Slot::Byte
};

// The message that sets a value: hex bytes, VV for a 7-bit value, VH VL for the high and
// low 7 bits of a 14-bit one, CS where the checksum goes (two bytes for a 14-bit sum).
struct ChangeTemplate {
    std::string text;
    std::vector<TemplatePart> parts;
    const ChecksumRule* rule = nullptr;  // with CS: the rule, over [first, last] of the bytes
    size_t first = 0, last = 0;
};

// What the messages call the template and its checksum: kolbex-probe's options, or a map
// field's keys.
struct TemplateNames {
    const char* change = "--change";
    const char* checksum = "--checksum";
};

// Parses `text` ("B0 4A VV"). With a CS, `checksum` ("RULE:FIRST-LAST", positions in hex
// from the template's first byte) must be given, as kolbex-send's --checksum names rules.
// Empty on success, otherwise the message.
std::string ParseTemplate(const std::string& text, const std::string& checksum, ChangeTemplate& t,
                          const TemplateNames& names = {});
// The largest value the template can carry: 127 with VV, 16383 with VH VL, 0 with neither.
int MaxValue(const ChangeTemplate& t);
// The template's bytes for `value`, its checksum computed.
Message Assemble(const ChangeTemplate& t, int value);
// Splits bytes into MIDI messages: channel messages by their length, sysex from F0 to F7
// (running status is filled in). A MIDI output takes one message at a time.
std::string SplitMessages(const Message& bytes, std::vector<Message>& messages);

// Plain hex bytes ("F0 7D 2A 10 10 F7"), for --request.
std::string ParseHexBytes(const std::string& text, const std::string& what, Message& bytes);
