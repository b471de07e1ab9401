"""What kolbex prints for a series of completed transmissions: an independent model of its
output, used to spell out the expected text of the end-to-end runs."""

SHORT_RULE = "-" * 68 + "\n"
LONG_RULE = "-" * 80 + "\n"
GREEN = "\x1b[32m"
RESET = "\x1b[0m"
HEADER_SIZE = 65536
HEADERS = 64  # the program's ring of sysex headers


def dump(subject, other):
    out = []
    for r in range(0, len(subject), 16):
        hexes, chars = "", ""
        for p in range(r, r + 16):
            if p >= len(subject):
                hexes += "   "
                chars += " "
                continue
            b = subject[p]
            h = "%02X" % b
            c = chr(b) if 0x20 <= b <= 0x7E else "_"
            if b == other[p]:
                hexes += h + " "
                chars += c
            else:
                hexes += GREEN + h + RESET + " "
                chars += GREEN + c + RESET
        out.append("%08x    %s    %s\n" % (r, hexes, chars))
    return "".join(out)


def report(ref, data, offset):
    """One comparison: both dumps, a line for every changed byte, and the count."""
    out = [LONG_RULE, dump(ref, data), LONG_RULE, dump(data, ref), LONG_RULE]
    changed = 0
    for i, (a, b) in enumerate(zip(ref, data)):
        if a != b:
            out.append("Offset %04x: %02xh (%03d) | %02xh (%03d)\n"
                       % ((i - offset) & 0xFFFFFFFF, a, a, b, b))
            changed += 1
    out.append("%d bytes are different.\n" % changed if changed else "Buffers are equal.\n")
    return "".join(out)


class Model:
    """kolbex's comparator; with `kind`, as with a map: each transmission is compared with the
    last one whose kind(data) is the same, under a heading(earlier, later, length) where the
    two are not neighbours (numbers count transmissions from 1), and each report is followed
    by names(reference, data)."""

    def __init__(self, offset, kind=None, heading=None, names=lambda reference, data: ""):
        self.offset = offset
        self.reference = None
        self.kind, self.heading, self.names = kind, heading, names
        self.last = {}  # kind: (number, data)
        self.count = 0

    def accept(self, data):
        if self.kind is not None:
            return self.accept_by_kind(data)
        out = []
        if self.reference is None:
            out.append("Copy %d bytes into first buffer...\n" % len(data))
            self.reference = data
            return "".join(out)
        out.append("Copy %d bytes into second buffer...\n" % len(data))
        if len(data) != len(self.reference):
            out.append("Buffer length is not equal. Resetting buffers.\n")
            self.reference = None
            return "".join(out)
        out.append(report(self.reference, data, self.offset))
        self.reference = data
        return "".join(out)

    def accept_by_kind(self, data):
        self.count += 1
        before = self.last.get(self.kind(data))
        self.last[self.kind(data)] = (self.count, data)
        if before is None:
            return "Copy %d bytes into first buffer...\n" % len(data)
        number, reference = before
        out = [self.heading(number, self.count, len(data))] if number + 1 != self.count else []
        out.append("Copy %d bytes into second buffer...\n" % len(data))
        out.append(report(reference, data, self.offset))
        out.append(self.names(reference, data))
        return "".join(out)

    def receive(self, sysex):
        """The lines for one sysex as sent: real-time bytes never reach the header, and a
        message longer than the header continues in the next one."""
        data = bytes(b for b in sysex if b < 0xF8)
        out = []
        for start in range(0, len(data), HEADER_SIZE):
            piece = data[start:start + HEADER_SIZE]
            out.append("Incoming: %d bytes actual, %d bytes recorded\n" % (HEADER_SIZE, len(piece)))
            out.append(SHORT_RULE)
            out.append("Sysex data received: %d bytes\n" % len(piece))
            out.append(self.accept(piece))
        return "".join(out)


def sysex(length, seed=0, changes=()):
    """A sysex of `length` bytes with data bytes counting from `seed`; `changes` maps
    positions to new values."""
    data = bytearray((seed + i) & 0x7F for i in range(length))
    data[0], data[-1] = 0xF0, 0xF7
    for position, value in dict(changes).items():
        data[position] = value
    return bytes(data)


# The scripted scenario both end-to-end suites run, with a data offset of 6: a change inside
# and after the header, a repeat, length changes, a clock byte inside a sysex, the largest
# transmission, and one longer than the header.
SCRIPTED_OFFSET = 6
SCRIPTED = [
    sysex(10, 1),
    sysex(10, 1, {3: 0x55, 8: 0x00}),
    sysex(10, 1, {3: 0x55, 8: 0x00}),
    sysex(1000, 2),
    sysex(1000, 2),
    sysex(1000, 2, {500: 0x7F, 998: 0x00}),
    bytes([0xF0, 0x7D, 0x01, 0xF8, 0x02, 0xF7]),
    sysex(16384, 3),
    sysex(16384, 3, {6: 0x11}),
    sysex(65536, 4),
    sysex(65536, 4, {0x1F3 + 6: 0x00, 65534: 0x7F}),
    sysex(70000, 5),  # 65,536 bytes, then 4,464
]

# A bank dump as a librarian replays it: 64 dumps of 200 bytes, BANK_GAP seconds apart
# (about six times a DIN cable's speed), each changing one byte of the one before.
BANK = [sysex(200, 9, {20: i}) for i in range(64)]
BANK_GAP = 0.010


# A patch as many devices send it: a common block, then four tones, two of each length, each
# at its own address in the header. Positions count from 4, past F0 7D 10 and the address.
PATCH_MAP = """format = 1
device = "Test patch"
offset = 4

[[message]]
name = "Common"
length = 30
header = "F0 7D 10 00"

[[message.field]]
name = "Volume"
at = "0000"

[[message]]
name = "Tone"
length = 40
header = "F0 7D 10 ??"

[[message.field]]
name = "Cutoff"
at = "0003"

[[message]]
name = "Long tone"
length = 50
header = "F0 7D 10 ??"

[[message.field]]
name = "Cutoff"
at = "0003"

[[message.field]]
name = "Wave"
at = "0004"
values = { 0 = "Saw", 1 = "Square" }
"""


def patch_message(address, length, cutoff=64):
    data = bytearray((address * 9 + i) & 0x7F for i in range(length))
    data[0:4] = bytes([0xF0, 0x7D, 0x10, address])
    data[7], data[8], data[-1] = cutoff, 0, 0xF7
    return bytes(data)


def patch(cutoff3=64):
    return [patch_message(0, 30), patch_message(1, 40), patch_message(2, 40),
            patch_message(3, 50, cutoff3), patch_message(4, 50)]


def patch_kind(message):
    """Which messages the map puts together: one length, one header with its address."""
    return len(message), message[:4]


def live_heading(earlier, later, length):
    """Above a comparison of two transmissions that are not neighbours, with a map."""
    return "Message %d and message %d, %d bytes:\n" % (earlier, later, length)


def expected_output(offset, messages, **kinds):
    """Everything a watching kolbex prints for `messages` after its announcement; `kinds` as
    Model takes them, for a kolbex with a map."""
    model = Model(offset, **kinds)
    return "".join(model.receive(m) for m in messages)


def by_thread(text):
    """The callback's "Incoming" lines and the main thread's lines, apart. The callback prints
    as each header completes, so its lines may fall anywhere before their own receipt; the
    third item says whether every receipt came after its Incoming line."""
    incoming, main, receipts, ordered = [], [], 0, True
    for line in text.splitlines(keepends=True):
        if line.startswith("Incoming: "):
            incoming.append(line)
        else:
            main.append(line)
            if line.startswith("Sysex data received: "):
                receipts += 1
                ordered = ordered and receipts <= len(incoming)
    return "".join(incoming), "".join(main), ordered
