/*
 * Turns a device map into the text of a Python module for a patch librarian. KnobkraftExport picks
 * the Function entries that the device table has data for, notes a reason for those left out, then
 * writes the map as Python constants, the shared helpers of RUNTIME and the picked functions.
 * TypeData, Shape and Names write constants that the Python unpacks by position, so a changed
 * tuple needs the same change there. SamplePatches works out in C++ what the module should answer
 * for a sample file, and its result also decides whether the name and number functions are
 * exported.
 */
#include "map/map_knobkraft.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "map/map_decode.h"

namespace {

// What every module holds: reading the map's data below, whatever functions it exports.
const char* const RUNTIME = R"PY(

def _messages(data):
    """The messages of a flat list, F0 to F7 each; [] where it is not whole messages."""
    out, start = [], 0
    for i, b in enumerate(data):
        if b == 0xF7:
            if data[start] != 0xF0:
                return []
            out.append(list(data[start:i + 1]))
            start = i + 1
    return out if out and start == len(data) else []


def _flat(messages):
    return [b for m in messages for b in m]


def _type(message):
    """The first type whose length and header the message has, as kolbex-map matches it."""
    for name, t in _TYPES:
        if len(message) == t["length"] and all(
                h is None or message[i] == h for i, h in enumerate(t["header"])):
            return name
    return None


def _type_data(name):
    """The type's data; None for a message of no type."""
    return dict(_TYPES).get(name)


def _is(data, names):
    messages = _messages(data)
    return len(messages) == len(names) and all(
        _type(m) == n for m, n in zip(messages, names))


def _where(t, place, at, record=0):
    """The byte of a field's at-th byte, and for unpacked data the byte and bit of its top."""
    if place == "record":
        return t["records"][0] + record * t["records"][1] + at, None, 0
    if place == "message":
        return at, None, 0
    first, end, reversed_ = t["packing"]
    group, j = first + at // 7 * 8, at % 7
    return group + 1 + j, group, 6 - j if reversed_ else j


def _get(message, where):
    index, top, bit = where
    value = message[index] & 0x7F
    if top is not None:
        value |= ((message[top] >> bit) & 1) << 7
    return value


def _put(message, where, value):
    index, top, bit = where
    message[index] = value & 0x7F
    if top is not None:
        message[top] = (message[top] & ~(1 << bit)) | (((value >> 7) & 1) << bit)


def _name_bytes(message, t):
    place, at, length = t["name"]
    return [_where(t, place, at + i) for i in range(length)]


def _read_name(message, t):
    text = ""
    for where in _name_bytes(message, t):
        value = _get(message, where)
        if value == 0:
            break
        text += chr(value)
    return text


def _write_name(message, t, name):
    """Pads with spaces; a name that ended at a 00h ends at one again, what follows it kept,
    so that a patch renamed to its own name stays as it was."""
    wheres = _name_bytes(message, t)
    old = [_get(message, w) for w in wheres]
    ended = 0 in old
    text = [ord(c) if 0x20 <= ord(c) < 0x7F else ord("?") for c in name][:len(wheres)]
    for i, where in enumerate(wheres):
        if i < len(text):
            _put(message, where, text[i])
        elif not ended:
            _put(message, where, 0x20)
        elif i == len(text):
            _put(message, where, 0)


def _store_checksum(message, t):
    if t["checksum"] is None:
        return
    rule, first, last, at = t["checksum"]
    total, xor = sum(message[first:last + 1]), 0
    for b in message[first:last + 1]:
        xor ^= b
    values = {"twos": [(128 - total % 128) % 128], "sum": [total & 0x7F],
              "ones": [~total & 0x7F], "sum-a5": [(total + 0xA5) & 0x7F], "xor": [xor & 0x7F],
              "sum14-high": [(total >> 7) & 0x7F, total & 0x7F],
              "sum14-low": [total & 0x7F, (total >> 7) & 0x7F]}[rule]
    message[at:at + len(values)] = values


def _varies(t, at):
    """Whether header byte `at` varies in the type: where its channel or number goes."""
    return at is not None and at < len(t["header"]) and t["header"][at] is None


def _set_channel(message, channel):
    if _CHANNEL_AT is not None and channel is not None:
        message[_CHANNEL_AT] = (message[_CHANNEL_AT] & 0x70) | (channel & 0x0F)


def _convert(data, names, channel, program):
    """The dump as the messages of `names`: a message of another type of the same length is
    taken byte for byte, the fixed bytes of its header made the new type's."""
    messages = _messages(data)
    if len(messages) != len(names):
        raise ValueError("not a dump of %d messages" % len(names))
    for m, name in zip(messages, names):
        t = _type_data(name)
        if len(m) != t["length"]:
            raise ValueError("a message of %d bytes, not one of %s" % (len(m), name))
        for i, h in enumerate(t["header"]):
            if h is not None:
                m[i] = h
        _set_channel(m, channel)
        if program is not None and _varies(t, _PROGRAM_AT):
            m[_PROGRAM_AT] = program & 0x7F
        _store_checksum(m, t)
    return _flat(messages)


def _request(shape, channel, program):
    out = []
    for b in shape:
        if isinstance(b, tuple):
            out.append(b[1] | (channel & 0x0F))
        elif b == "program":
            out.append(program & 0x7F)
        else:
            out.append(b)
    return out
)PY";

// One piece of Python that the module may get. `code` opens and closes with a newline, which the
// spacing at the end of KnobkraftExport counts on; `name` serves the notes on what was left out.
struct Function {
    const char* name;
    const char* code;
};

const Function DETECT_REQUEST = {"createDeviceDetectMessage", R"PY(
def createDeviceDetectMessage(channel):
    return _request(_IDENTITY_REQUEST, channel, 0)
)PY"};
// Compares the reply with the shape byte by byte; another length or a wrong fixed byte gives -1. A
// channel entry checks bits 4 to 6 and takes the low four bits as the channel: against ("channel",
// 0x30) the byte 35h gives channel 5. A matching shape without a channel entry answers 0.
const Function DETECT_REPLY = {"channelIfValidDeviceResponse", R"PY(
def channelIfValidDeviceResponse(message):
    if len(message) != len(_IDENTITY_REPLY):
        return -1
    channel = 0
    for b, s in zip(message, _IDENTITY_REPLY):
        if isinstance(s, tuple):
            if b & 0x70 != s[1]:
                return -1
            channel = b & 0x0F
        elif s is not None and b != s:
            return -1
    return channel
)PY"};
// The two stubs define the same Python names as the pair above, so a module gets one pair or the
// other. With the stubs no request is sent out and no reply is recognised.
const Function DETECT_STUB_REQUEST = {"createDeviceDetectMessage", R"PY(
def createDeviceDetectMessage(channel):
    return []
)PY"};
const Function DETECT_STUB_REPLY = {"channelIfValidDeviceResponse", R"PY(
def channelIfValidDeviceResponse(message):
    return -1
)PY"};
// True when the request has a channel entry, which makes its bytes differ from channel to channel.
const Function CHANNEL_SPECIFIC = {"needsChannelSpecificDetection", R"PY(
def needsChannelSpecificDetection():
    return any(isinstance(b, tuple) for b in _IDENTITY_REQUEST)
)PY"};
const Function WAIT = {"deviceDetectWaitMilliseconds", R"PY(
def deviceDetectWaitMilliseconds():
    return _DETECT_WAIT
)PY"};
const Function EDIT_REQUEST = {"createEditBufferRequest", R"PY(
def createEditBufferRequest(channel):
    return _request(_EDIT_BUFFER_REQUEST, channel, 0)
)PY"};
const Function IS_EDIT = {"isEditBufferDump", R"PY(
def isEditBufferDump(message):
    return _is(message, _EDIT_BUFFER)
)PY"};
// No program number is passed on, so where the header leaves that byte open it keeps what the
// source dump had.
const Function TO_EDIT = {"convertToEditBuffer", R"PY(
def convertToEditBuffer(channel, message):
    return _convert(message, _EDIT_BUFFER, channel, None)
)PY"};
const Function PROGRAM_REQUEST = {"createProgramDumpRequest", R"PY(
def createProgramDumpRequest(channel, patchNo):
    return _request(_PROGRAM_REQUEST, channel, patchNo)
)PY"};
const Function IS_PROGRAM = {"isSingleProgramDump", R"PY(
def isSingleProgramDump(message):
    return _is(message, _PROGRAM)
)PY"};
// _convert sets the fixed header bytes, the channel and the number before the checksum, since the
// sum may cover them. The number is cut to seven bits: 130 is stored as 2.
const Function TO_PROGRAM = {"convertToProgramDump", R"PY(
def convertToProgramDump(channel, message, program_number):
    return _convert(message, _PROGRAM, channel, program_number)
)PY"};
// Looks at the first message alone. The answer is 0 for data of no known type and for a type whose
// header fixes the byte at _PROGRAM_AT.
const Function NUMBER = {"numberFromDump", R"PY(
def numberFromDump(message):
    messages = _messages(message)
    t = _type_data(_type(messages[0])) if messages else None
    return messages[0][_PROGRAM_AT] if t is not None and _varies(t, _PROGRAM_AT) else 0
)PY"};
// _is wants as many messages as names, so two bank messages joined in one list do not pass as a
// part.
const Function BANK_PART = {"isPartOfBankDump", R"PY(
def isPartOfBankDump(message):
    return _is(message, [_BANK])
)PY"};
// Counts the bank messages among those received, so messages of other types in between do no harm
// and the order does not matter.
const Function BANK_DONE = {"isBankDumpFinished", R"PY(
def isBankDumpFinished(messages):
    return sum(1 for m in messages if isPartOfBankDump(m)) >= _BANK_MESSAGES
)PY"};
// A patch starts as zeros, then gets the target's header, with open bytes taken from the same
// place in the bank message, the record at _OFFSET, the closing F7, the channel and the number.
// The checksum comes last because it may cover what was set before it. `number` runs on over all
// bank messages in `message` and is cut to seven bits. RecordPatch has already made sure that
// header, record, checksum and F7 fill the target exactly.
const Function BANK_RECORDS = {"extractPatchesFromBank", R"PY(
def extractPatchesFromBank(message):
    """Each record a dump of the patch type: its header, the record, its checksum."""
    out, number = [], 0
    target = _type_data(_RECORD_PATCH)
    for m in _messages(message):
        if _type(m) != _BANK:
            continue
        first, size, count = _type_data(_BANK)["records"]
        for r in range(count):
            patch = [0] * target["length"]
            for i, h in enumerate(target["header"]):
                patch[i] = m[i] if h is None else h
            patch[_OFFSET:_OFFSET + size] = m[first + r * size:first + (r + 1) * size]
            patch[-1] = 0xF7
            _set_channel(patch, m[_CHANNEL_AT] if _CHANNEL_AT is not None else None)
            if _varies(target, _PROGRAM_AT):
                patch[_PROGRAM_AT] = number & 0x7F
            _store_checksum(patch, target)
            out += patch
            number += 1
    return out
)PY"};
// For banks that hold one patch a message. With None for channel and number, _convert keeps those
// of the bank message. It raises ValueError on a message of another length, so _BANK_AS_PROGRAM
// has to be False there, and the messages then pass through unchanged.
const Function BANK_MESSAGES = {"extractPatchesFromAllBankMessages", R"PY(
def extractPatchesFromAllBankMessages(messages):
    out = []
    for m in messages:
        if isPartOfBankDump(m):
            out += _convert(m, _PROGRAM, None, None) if _BANK_AS_PROGRAM else list(m)
    return out
)PY"};
// Two Python functions in one entry: both read the _BANKS pair, so they are exported or left out
// together.
const Function BANKS = {"numberOfBanks", R"PY(
def numberOfBanks():
    return _BANKS[0]


def numberOfPatchesPerBank():
    return _BANKS[1]
)PY"};
// Takes the first message whose type has a name field and ignores names in later ones; with no
// such message the answer is an empty string. _read_name stops at a 00h but keeps trailing spaces.
const Function NAME = {"nameFromDump", R"PY(
def nameFromDump(message):
    for m in _messages(message):
        t = _type_data(_type(m))
        if t is not None and t["name"] is not None:
            return _read_name(m, t)
    return ""
)PY"};
// Renames the same message that nameFromDump reads, then stores its checksum again, as the name
// may lie in the summed range. The other messages come back as they were.
const Function RENAME = {"renamePatch", R"PY(
def renamePatch(message, new_name):
    messages = _messages(message)
    for m in messages:
        t = _type_data(_type(m))
        if t is not None and t["name"] is not None:
            _write_name(m, t, new_name)
            _store_checksum(m, t)
            break
    return _flat(messages)
)PY"};
// Zeroing these bytes gives a patch the same hash under another name or program number. The
// checksum has to go as well, because it changes with the name. Its size is read off the rule's
// option, two bytes where that starts with "sum14" and one otherwise, so a new two-byte rule needs
// that prefix or a change here.
const Function FINGERPRINT = {"calculateFingerprint", R"PY(
def calculateFingerprint(message):
    """Over the data without the name, the checksum and the header bytes that vary."""
    messages = _messages(message)
    for m in messages:
        t = _type_data(_type(m))
        if t is None:
            continue
        if t["name"] is not None:
            for where in _name_bytes(m, t):
                _put(m, where, 0)
        if t["checksum"] is not None:
            rule, first, last, at = t["checksum"]
            m[at:at + (2 if rule.startswith("sum14") else 1)] = [0] * (
                2 if rule.startswith("sum14") else 1)
        for i, h in enumerate(t["header"]):
            if h is None:
                m[i] = 0
    return hashlib.md5(bytes(_flat(messages))).hexdigest()
)PY"};
// Reads _SAMPLE and _SAMPLE_PATCHES, which are written when a sample is given, so it may not be
// exported without one. The sample file is looked for in the module's own directory.
const Function TEST_DATA = {"make_test_data", R"PY(
class _TestData:
    """What the librarian's generic tests run against: the sample file, the patches it holds
    with their expected names and numbers (None where not exported), and their count."""

    def __init__(self, sysex, patches, expected_patch_count):
        self.sysex = sysex
        self.patches = patches
        self.expected_patch_count = expected_patch_count


def make_test_data():
    here = os.path.dirname(os.path.abspath(__file__))
    return _TestData(os.path.join(here, _SAMPLE), _SAMPLE_PATCHES, len(_SAMPLE_PATCHES))
)PY"};

std::string Quote(const std::string& s) {
    // A JSON string doubles as a Python literal: quotes, backslashes and control characters come
    // out escaped, and `true` keeps the output ASCII. With `replace`, invalid UTF-8 turns into a
    // replacement character where dump would otherwise throw.
    return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Text for the module's docstring: no quote or backslash that could end or bend it.
std::string DocText(const std::string& s) {
    std::string out;
    // The cast matters where char is signed: UTF-8 bytes from 80h up would be negative there, pass
    // the test for control characters and turn into question marks. A newline does become one.
    for (char c : s)
        out += c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out;
}

// The mask keeps the result at two digits, which fit the buffer: 7 gives 0x07.
std::string Hex(unsigned b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b & 0xFF);
    return text;
}

std::string Names(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + Quote(names[i]);
    return out + "]";
}

// Writes the forms that _request and channelIfValidDeviceResponse tell apart: 0xF0 for a fixed
// byte, None for one that may be anything, "program" for the number's place, and ("channel", 0x30)
// for a byte whose low four bits are the channel and whose other bits are the second item. An
// empty shape gives [].
std::string Shape(const std::vector<ShapeByte>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        const ShapeByte& b = shape[i];
        out += i ? ", " : "";
        out += b.kind == ShapeByte::Byte      ? Hex(b.value)
               : b.kind == ShapeByte::Any     ? "None"
               : b.kind == ShapeByte::Program ? "\"program\""
                                              : "(\"channel\", " + Hex(b.value) + ")";
    }
    return out + "]";
}

// The field a patch's name is read from: the type's first text field of its own bytes.
const MapField* NameField(const MessageType& t) {
    for (const MapField& f : t.fields) {
        if (f.encoding == Encoding::Text && f.place != Place::Record)
            return &f;
    }
    return nullptr;
}

// The counterpart of NameField for text inside a bank's records. NameField passes these over,
// since such a field has one value per record, not one per message.
const MapField* RecordNameField(const MessageType& t) {
    for (const MapField& f : t.fields) {
        if (f.encoding == Encoding::Text && f.place == Place::Record)
            return &f;
    }
    return nullptr;
}

// Writes a type as the Python dict that the helpers read. A negative header entry, a byte that
// varies, becomes None, and so does a checksum, packing, records or name the type lacks. The order
// inside each tuple is the order in which the Python unpacks it.
std::string TypeData(const MessageType& t) {
    std::string header = "[";
    for (size_t i = 0; i < t.header.size(); ++i)
        header += (i ? ", " : "") + (t.header[i] < 0 ? std::string("None") : Hex(t.header[i]));
    header += "]";
    std::string checksum = "None";
    // The option is looked up as a key in _store_checksum, so a new rule needs an entry there too.
    // `last` is still inside the range; the Python slices to last + 1.
    if (t.checksum.rule != nullptr)
        checksum = "(\"" + std::string(t.checksum.rule->option) + "\", " +
                   std::to_string(t.checksum.first) + ", " + std::to_string(t.checksum.last) +
                   ", " + std::to_string(ChecksumPlace(t)) + ")";
    std::string packing = "None";
    // _where reads this as groups of eight bytes, the top bits' byte first. Byte 9 of the unpacked
    // data lies in the group at first + 8, at first + 11, and its top bit is bit 2 of the group's
    // first byte, or bit 4 where the last item is True.
    if (t.packing.present)
        packing = "(" + std::to_string(t.packing.first) + ", " + std::to_string(t.packing.end) +
                  ", " + (t.packing.layout == PackLayout::TopBitsFirst ? "False" : "True") + ")";
    std::string records = "None";
    if (t.records.count > 0)
        records = "(" + std::to_string(t.records.first) + ", " + std::to_string(t.records.size) +
                  ", " + std::to_string(t.records.count) + ")";
    std::string name = "None";
    // NameField skips record fields, so a place other than Message means the unpacked data here.
    if (const MapField* f = NameField(t))
        name = std::string("(\"") + (f->place == Place::Message ? "message" : "unpacked") + "\", " +
               std::to_string(f->at) + ", " + std::to_string(f->length) + ")";
    return "{\"length\": " + std::to_string(t.length) + ",\n      \"header\": " + header +
           ",\n      \"checksum\": " + checksum + ",\n      \"packing\": " + packing +
           ",\n      \"records\": " + records + ",\n      \"name\": " + name + "}";
}

// The one-message type a record of the bank becomes: the program type, else the edit buffer's,
// whose data from the data offset is one record, then its checksum, then the F7.
const MessageType* RecordPatch(const DeviceMap& map, std::string& why) {
    // Expects that the bank and the type named for the patch are in the map, as what FindType
    // returns is used directly. `why` is set in the cases that return null.
    const DeviceTable& d = map.table;
    const MessageType* bank = FindType(map, d.bank);
    // Each record is turned into a single message, so a program spread over several messages
    // cannot be the target and the edit buffer is tried instead.
    const std::vector<std::string>& names = d.program.size() == 1 ? d.program : d.editBuffer;
    if (names.size() != 1) {
        why = "the map has no program or edit buffer type of one message for its records";
        return nullptr;
    }
    const MessageType* t = FindType(map, names[0]);
    const size_t offset = static_cast<size_t>(map.dataOffset);
    const size_t sum =
        t->checksum.rule != nullptr ? static_cast<size_t>(t->checksum.rule->bytes) : 0;
    // With a data offset of 6, records of 100 bytes and a one-byte checksum, `t` must be 6 + 100 +
    // 1 + 1 = 108 bytes long and have its checksum at 106. With another layout the copied record
    // would run over the checksum or the F7, or leave a gap before them.
    if (t->header.size() != offset || offset + bank->records.size + sum + 1 != t->length ||
        (sum > 0 && ChecksumPlace(*t) != offset + bank->records.size)) {
        why = "a record of " + bank->name + " is not the data of " + t->name;
        return nullptr;
    }
    return t;
}

// One patch of the sample: its expected name and number, "None" where there is none.
struct Expected {
    // Both hold Python source, a quoted string or digits, and not the bare value. A patch that is
    // really called None carries its quotes, so the comparisons with "None" do not take it for a
    // missing name.
    std::string name = "None", number = "None";
};

// The sample's patches, as the librarian sorts its messages: whole edit buffer and program
// dumps, and each record (or message) of a bank.
std::vector<Expected> SamplePatches(const DeviceMap& map, const std::vector<Message>& messages,
                                    const MessageType* recordPatch) {
    const DeviceTable& d = map.table;
    // Runs parallel to `messages`; null where no type matches.
    std::vector<const MessageType*> types;
    for (const Message& m : messages)
        types.push_back(MatchType(map, m));
    // Whether the messages from `i` on have the types `names`, in that order. An empty list has to
    // answer no: a dump of no messages would match at each position, and the loop below would stop
    // advancing.
    auto startsWith = [&](size_t i, const std::vector<std::string>& names) {
        if (names.empty() || i + names.size() > types.size())
            return false;
        for (size_t k = 0; k < names.size(); ++k) {
            if (types[i + k] == nullptr || types[i + k]->name != names[k])
                return false;
        }
        return true;
    };
    // Tests what _varies tests for numberFromDump, but a missing number is None here, where the
    // Python answers 0.
    auto number = [&](const MessageType& t, const Message& m) {
        return d.hasProgram && d.programAt < t.header.size() && t.header[d.programAt] < 0
                   ? std::to_string(m[d.programAt])
                   : std::string("None");
    };
    // Follows nameFromDump: the first message with a name field decides. The types in the range
    // must not be null, which both callers have checked.
    auto nameOf = [&](size_t first, size_t count) {
        for (size_t k = first; k < first + count; ++k) {
            if (const MapField* f = NameField(*types[k]))
                return Quote(Decode(*types[k], *f, messages[k]).text);
        }
        return std::string("None");
    };
    std::vector<Expected> patches;
    // Counts on from one bank message to the next, as `number` does in extractPatchesFromBank:
    // after a first message of 32 records the second begins at 32. Cut to seven bits below, record
    // 128 is number 0 again.
    size_t recordNumber = 0;
    for (size_t i = 0; i < messages.size();) {
        // The edit buffer is tried first. Where both lists name the same types, the dump counts as
        // an edit buffer and has no number, which also keeps numberFromDump out of the module.
        const std::vector<std::string>* dump = startsWith(i, d.editBuffer) ? &d.editBuffer
                                               : startsWith(i, d.program)  ? &d.program
                                                                           : nullptr;
        if (dump != nullptr) {
            patches.push_back({nameOf(i, dump->size()), dump == &d.program
                                                            ? number(*types[i], messages[i])
                                                            : std::string("None")});
            i += dump->size();
            continue;
        }
        // Not the start of a whole dump: either a bank message or one that yields no patch, taken
        // one at a time.
        const MessageType* t = types[i];
        if (t != nullptr && t->name == d.bank && t->records.count > 0 && recordPatch != nullptr) {
            const MapField* f = RecordNameField(*t);
            // The target's header decides, not the bank's, because the number is written into the
            // extracted patch.
            bool numbered = d.hasProgram && d.programAt < recordPatch->header.size() &&
                            recordPatch->header[d.programAt] < 0;
            for (size_t r = 0; r < t->records.count; ++r, ++recordNumber)
                patches.push_back({f != nullptr ? Quote(Decode(*t, *f, messages[i], r).text)
                                                : std::string("None"),
                                   numbered ? std::to_string(recordNumber & 0x7F) : "None"});
        } else if (t != nullptr && t->name == d.bank && t->records.count == 0) {
            // Without records the bank message is itself the patch, so its own name and number are
            // expected.
            patches.push_back({nameOf(i, 1), number(*t, messages[i])});
        }
        ++i;
    }
    return patches;
}

}  // namespace

std::string KnobkraftExport(const DeviceMap& map, const KnobkraftSample* sample) {
    const DeviceTable& d = map.table;
    std::vector<const Function*> out;
    std::vector<std::string> omitted;  // "NAME: why"
    auto omit = [&](const std::string& names, const std::string& why) {
        // The reason on a line of its own where one line would pass 79 columns.
        omitted.push_back(names + (names.size() + why.size() + 6 > 79 ? ":\n#     " : ": ") + why);
    };
    const char* const BANK_FUNCTIONS =
        "isPartOfBankDump, isBankDumpFinished, extractPatchesFromBank or "
        "extractPatchesFromAllBankMessages";

    // Detection: stubs where the map cannot tell.
    const bool detect = d.detect && !d.identityRequest.empty();
    // `detect` is used again when _DETECT_WAIT is written, so functions and constant agree.
    if (detect) {
        out.push_back(&DETECT_REQUEST);
        out.push_back(&DETECT_REPLY);
        out.push_back(&CHANNEL_SPECIFIC);
        if (d.detectWait >= 0)
            out.push_back(&WAIT);
    } else {
        out.push_back(&DETECT_STUB_REQUEST);
        out.push_back(&DETECT_STUB_REPLY);
        // Answers -1 in this case, the value _DETECT_WAIT gets when `detect` is false.
        out.push_back(&WAIT);
    }

    // Edit buffers, programs, banks.
    if (d.editBuffer.empty()) {
        omit("isEditBufferDump, convertToEditBuffer, createEditBufferRequest",
             "the device table names no edit-buffer type");
    } else {
        out.push_back(&IS_EDIT);
        out.push_back(&TO_EDIT);
        if (!d.editBufferRequest.empty())
            out.push_back(&EDIT_REQUEST);
        else
            omit(EDIT_REQUEST.name, "the device table gives no edit-buffer-request");
    }
    if (d.program.empty()) {
        omit("isSingleProgramDump, convertToProgramDump, createProgramDumpRequest",
             "the device table names no program type");
    } else {
        out.push_back(&IS_PROGRAM);
        out.push_back(&TO_PROGRAM);
        if (!d.programRequest.empty())
            out.push_back(&PROGRAM_REQUEST);
        else
            omit(PROGRAM_REQUEST.name, "the device table gives no program-request");
    }
    // A table without a bank and a bank name the map does not hold both end up as null and share
    // one note below.
    const MessageType* bank = d.bank.empty() ? nullptr : FindType(map, d.bank);
    const MessageType* recordPatch = nullptr;
    size_t bankMessages = 0;
    bool bankAsProgram = false;
    if (bank == nullptr) {
        omit(BANK_FUNCTIONS, "the device table names no bank type");
    } else if (bank->records.count > 0) {
        std::string why;
        recordPatch = RecordPatch(map, why);
        // Rounds up, so a last message that is partly used still counts: 100 patches at 32 a
        // message take (100 + 31) / 32 = 4. Where the table gives no size, one message is taken as
        // the whole bank.
        bankMessages =
            d.bankSize > 0 ? (d.bankSize + bank->records.count - 1) / bank->records.count : 1;
        if (recordPatch != nullptr) {
            out.push_back(&BANK_PART);
            out.push_back(&BANK_DONE);
            out.push_back(&BANK_RECORDS);
        } else {
            omit(BANK_FUNCTIONS, why);
        }
    } else if (d.bankSize == 0) {
        // The count of messages would be 0 here, and isBankDumpFinished would report the end
        // before the first one arrived.
        omit(BANK_FUNCTIONS, "a bank of one patch a message, and no banks' size to tell its end");
    } else {
        bankMessages = d.bankSize;
        const MessageType* program = d.program.size() == 1 ? FindType(map, d.program[0]) : nullptr;
        // _convert refuses a message of another length, so bank messages become program dumps
        // where the lengths agree and are otherwise handed on as they are.
        bankAsProgram = program != nullptr && program->length == bank->length;
        out.push_back(&BANK_PART);
        out.push_back(&BANK_DONE);
        out.push_back(&BANK_MESSAGES);
    }
    if (d.bankCount > 0)
        out.push_back(&BANKS);
    else
        omit("numberOfBanks, numberOfPatchesPerBank", "the device table gives no banks");

    // Names and numbers, each only where the tests have values to expect.
    bool named = false;
    for (const MessageType& t : map.types)
        named = named || NameField(t) != nullptr;
    std::vector<Expected> patches;
    if (sample != nullptr)
        patches = SamplePatches(map, sample->messages, recordPatch);
    // Without patches both are false, so an empty sample exports neither names nor numbers. One
    // patch with a gap is enough to leave the function out for the whole sample.
    bool allNamed = !patches.empty(), allNumbered = !patches.empty();
    for (const Expected& e : patches) {
        allNamed = allNamed && e.name != "None";
        allNumbered = allNumbered && e.number != "None";
    }
    // The tests expect only what the module exports.
    for (Expected& e : patches) {
        // Clears the expectation for all patches at once, on the same conditions that export NAME,
        // RENAME and NUMBER below. Change the two places together, or the tests expect answers
        // from functions the module lacks.
        e.name = named && allNamed ? e.name : "None";
        e.number = d.hasProgram && allNumbered ? e.number : "None";
    }
    if (!named)
        omit("nameFromDump, renamePatch", "no message type of the map has a text field");
    else if (sample == nullptr)
        omit("nameFromDump, renamePatch", "no --test-data to give the names its tests expect");
    else if (!allNamed)
        omit("nameFromDump, renamePatch", "not every patch of " + sample->file + " has a name");
    else {
        out.push_back(&NAME);
        out.push_back(&RENAME);
    }
    if (!d.hasProgram)
        omit(NUMBER.name, "the device table gives no program-number");
    else if (sample == nullptr)
        omit(NUMBER.name, "no --test-data to give the numbers its tests expect");
    else if (!allNumbered)
        omit(NUMBER.name, "not every patch of " + sample->file + " has a program number");
    else
        out.push_back(&NUMBER);
    // Goes without a sample, unlike names and numbers, as no expected value belongs to it.
    if (!d.editBuffer.empty() || !d.program.empty() || bank != nullptr)
        out.push_back(&FINGERPRINT);
    if (sample != nullptr && !patches.empty())
        out.push_back(&TEST_DATA);
    else
        omit(TEST_DATA.name, sample == nullptr ? "no --test-data" : "no patch in " + sample->file);

    // The module: what it is, the map as data, the reading, then the functions.
    const std::string device = map.device.empty() ? std::string("Device") : map.device;
    // The device's name appears twice in the module, made harmless for each place: DocText in the
    // docstring, Quote in name(). hashlib and os are imported even where the functions that use
    // them are left out.
    std::string py = "\"\"\"A KnobKraft Orm adaptation for " + DocText(device) +
                     ".\n\nWritten by kolbex-map export --knobkraft from the device's map; it "
                     "uses the Python\nstandard library only.\"\"\"\n\n"
                     "import hashlib\nimport os\n\n";
    if (!omitted.empty()) {
        py += "# Left out, and why:\n";
        for (const std::string& o : omitted)
            py += "#   " + o + "\n";
        py += "\n";
    }
    py +=
        "# The map's message types: length, header (None where a byte varies), checksum (rule,\n"
        "# range and place), packing (first, end, top bits reversed), records (first, size,\n"
        "# count) and the name's field (where, first byte, length). Positions from the F0.\n";
    py += "_TYPES = [\n";
    // The order of the map has to be kept, because _type returns the first type that fits a
    // message.
    for (const MessageType& t : map.types)
        py += "    (" + Quote(t.name) + ",\n     " + TypeData(t) + "),\n";
    py += "]\n";
    // These constants are written whichever functions were picked. What the table lacks comes out
    // as [], None or 0; the helpers themselves test _CHANNEL_AT and _PROGRAM_AT for None.
    py += "_EDIT_BUFFER = " + Names(d.editBuffer) + "\n";
    py += "_PROGRAM = " + Names(d.program) + "\n";
    py += "_BANK = " + (d.bank.empty() ? std::string("None") : Quote(d.bank)) + "\n";
    py += "_BANK_MESSAGES = " + std::to_string(bankMessages) + "\n";
    py += std::string("_BANK_AS_PROGRAM = ") + (bankAsProgram ? "True" : "False") + "\n";
    py +=
        "_RECORD_PATCH = " + (recordPatch ? Quote(recordPatch->name) : std::string("None")) + "\n";
    py += "_BANKS = (" + std::to_string(d.bankCount) + ", " + std::to_string(d.bankSize) + ")\n";
    py += "_OFFSET = " + std::to_string(map.dataOffset) + "\n";
    py += "_CHANNEL_AT = " + (d.hasChannel ? std::to_string(d.channelAt) : "None") + "\n";
    py += "_PROGRAM_AT = " + (d.hasProgram ? std::to_string(d.programAt) : "None") + "\n";
    py += "_IDENTITY_REQUEST = " + Shape(d.identityRequest) + "\n";
    py += "_IDENTITY_REPLY = " + Shape(d.identityReply) + "\n";
    py += "_DETECT_WAIT = " + std::to_string(detect ? d.detectWait : -1) + "\n";
    py += "_EDIT_BUFFER_REQUEST = " + Shape(d.editBufferRequest) + "\n";
    py += "_PROGRAM_REQUEST = " + Shape(d.programRequest) + "\n";
    if (sample != nullptr) {
        py += "_SAMPLE = " + Quote(sample->file) + "\n_SAMPLE_PATCHES = [\n";
        // Name and number are Python source already; quoting them here would turn None and the
        // numbers into strings.
        for (const Expected& e : patches)
            py += "    {\"name\": " + e.name + ", \"number\": " + e.number + "},\n";
        py += "]\n";
    }
    py += RUNTIME;
    py += "\n\ndef name():\n    return " + Quote(device) + "\n";
    // Each code text brings its own newline at both ends, so the single one added here makes the
    // second blank line.
    for (const Function* f : out) {
        py += '\n';  // two blank lines between functions
        py += f->code;
    }
    return py;
}
