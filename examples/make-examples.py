#!/usr/bin/env python3
"""Writes the example patch dumps of this folder. Each is one sysex message laid out like a
real single-patch dump: F0, the non-commercial manufacturer ID 7D, a device number, a model
ID, the command 20 (patch dump), 64 data bytes, a checksum, F7. The header is five bytes, so
`kolbex ID 5` counts positions from the first data byte. sweep/ holds the warm pad dumped with
its cutoff at 0, 32, 64, 96 and 127, as saved dumps (0001.syx, ...) for kolbex-diff --series;
bank.syx holds eight patches in one file. my-synth.syx is the patch of another model (02),
with a field of each encoding that a map can name: the one that the README's map by hand
describes."""

import os

NAMES = ["cutoff", "resonance", "env amount", "attack", "decay", "sustain", "release",
         "lfo rate", "lfo depth", "osc mix", "detune", "volume"]


def patch(name, **params):
    data = bytearray(name.ljust(10)[:10].encode("ascii"))
    values = dict(zip(NAMES, [0x40, 0x10, 0x30, 0x05, 0x40, 0x60, 0x20, 0x18, 0x00, 0x40,
                              0x08, 0x64]))
    for key, value in params.items():
        values[key.replace("_", " ")] = value
    data += bytes(values[n] for n in NAMES)
    data += bytes(64 - len(data))
    checksum = (128 - sum(data) % 128) % 128
    return bytes([0xF0, 0x7D, 0x10, 0x01, 0x20]) + bytes(data) + bytes([checksum, 0xF7])


DUMPS = {
    "warm-pad.syx": patch("Warm Pad"),
    "warm-pad-cutoff.syx": patch("Warm Pad", cutoff=0x52),
    "bass.syx": patch("Bass 1", attack=0x00, release=0x08, osc_mix=0x70),
    "bass-edited.syx": patch("Bass 2", attack=0x02, release=0x10, osc_mix=0x70),
}

SWEEP = [patch("Warm Pad", cutoff=value) for value in (0, 32, 64, 96, 127)]

# A bank: eight patches one after another in one file, as a librarian saves them.
BANK = [patch("Warm Pad"), patch("Bass 1", attack=0x00, release=0x08, osc_mix=0x70),
        patch("Glass Bell", attack=0x00, decay=0x50, sustain=0x00, release=0x38),
        patch("Soft Str", attack=0x30, release=0x48, lfo_depth=0x10),
        patch("Brass Hit", cutoff=0x58, env_amount=0x50, attack=0x02),
        patch("Sync Lead", cutoff=0x70, resonance=0x40, detune=0x0C),
        patch("Deep Sub", cutoff=0x18, osc_mix=0x00, volume=0x70),
        patch("Choir Ahh", attack=0x28, lfo_rate=0x0C, lfo_depth=0x08)]



def my_synth():
    """Model 02: a name, a cutoff, a wave in bits 0-1, a 14-bit tempo (high byte first), a
    level in two nibbles (low first), and 16 bytes packed eight into seven from 0030, whose
    fourth unpacked byte is a depth of 200."""
    data = bytearray(b"My Patch  ")
    data += bytes([100, 0x01, 120 >> 7, 120 & 0x7F, 0x5A & 0x0F, 0x5A >> 4])
    data += bytes(0x30 - len(data))
    unpacked = bytearray(14)
    unpacked[3] = 200
    for group in range(2):
        seven = unpacked[group * 7:group * 7 + 7]
        data.append(sum(((b >> 7) & 1) << k for k, b in enumerate(seven)))
        data += bytes(b & 0x7F for b in seven)
    checksum = (128 - sum(data) % 128) % 128
    return bytes([0xF0, 0x7D, 0x10, 0x02, 0x20]) + bytes(data) + bytes([checksum, 0xF7])


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for file_name, dump in DUMPS.items():
        with open(os.path.join(here, file_name), "wb") as out:
            out.write(dump)
    with open(os.path.join(here, "my-synth.syx"), "wb") as out:
        out.write(my_synth())
    with open(os.path.join(here, "bank.syx"), "wb") as out:
        out.write(b"".join(BANK))
    os.makedirs(os.path.join(here, "sweep"), exist_ok=True)
    for number, dump in enumerate(SWEEP, 1):
        with open(os.path.join(here, "sweep", "%04d.syx" % number), "wb") as out:
            out.write(dump)
