"""A small stand-in for the KnobKraft Orm librarian, to run an adaptation module the way the
librarian calls it: detection first, then the messages that come in sorted into edit
buffers, programs and banks, then each patch's name, number, rename and fingerprint. It
knows the adaptation only through the functions it exports."""

import importlib.util


def load(path, name="adaptation"):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def split(data):
    """A flat list of bytes as its messages, F0 to F7 each."""
    out, start = [], 0
    for i, b in enumerate(data):
        if b == 0xF7:
            out.append(list(data[start:i + 1]))
            start = i + 1
    return out


def detect(module, device):
    """The channel the device answers on, None when none answers; "skipped" when the module
    asks for no detection. `device` takes a request and gives its reply, or None."""
    wait = getattr(module, "deviceDetectWaitMilliseconds", lambda: 0)()
    if wait < 0:
        return "skipped"
    specific = getattr(module, "needsChannelSpecificDetection", lambda: False)()
    for channel in range(16) if specific else [0]:
        reply = device(module.createDeviceDetectMessage(channel))
        if reply is not None:
            found = module.channelIfValidDeviceResponse(reply)
            if found >= 0:
                return found
    return None


def has(module, name):
    return callable(getattr(module, name, None))


def patches_of(module, flat):
    """The patches in a flat list of messages that the module gave: each a dump it takes
    for an edit buffer or a program, messages in order."""
    out, pending = [], []
    for m in split(flat):
        pending += m
        if (has(module, "isEditBufferDump") and module.isEditBufferDump(pending)) or \
                (has(module, "isSingleProgramDump") and module.isSingleProgramDump(pending)):
            out.append(pending)
            pending = []
    assert not pending, "messages left over that make no patch"
    return out


def sort(module, messages, longest=8):
    """Messages as they come in, sorted as the librarian does: (kind, patch) for each edit
    buffer, program, and patch of a finished bank. A dump of several messages is waited for;
    messages that begin no dump are dropped once `longest` have gone by."""
    found, pending, bank = [], [], []
    for m in messages:
        if has(module, "isPartOfBankDump") and module.isPartOfBankDump(m):
            bank.append(m)
            pending = []
            if module.isBankDumpFinished(bank):
                if has(module, "extractPatchesFromBank"):
                    flat = module.extractPatchesFromBank([b for x in bank for b in x])
                else:
                    flat = module.extractPatchesFromAllBankMessages(bank)
                found += [("bank", p) for p in patches_of(module, flat)]
                bank = []
            continue
        pending = (pending + [m])[-longest:]
        # The longest run of the latest messages that makes a dump.
        for start in range(len(pending)):
            flat = [b for x in pending[start:] for b in x]
            kind = None
            if has(module, "isEditBufferDump") and module.isEditBufferDump(flat):
                kind = "edit buffer"
            elif has(module, "isSingleProgramDump") and module.isSingleProgramDump(flat):
                kind = "program"
            if kind:
                found.append((kind, flat))
                pending = []
                break
    return found


def names(module, patches, new_name):
    """Per patch: its name and number where the module reads them, whether a rename to its own
    name gives it back byte for byte, the patch renamed to `new_name` and the name read back,
    and whether the fingerprint stayed."""
    out = []
    for kind, patch in patches:
        row = {"kind": kind, "patch": patch}
        if has(module, "nameFromDump"):
            row["name"] = module.nameFromDump(patch)
            row["same"] = module.renamePatch(patch, row["name"]) == patch
            renamed = module.renamePatch(patch, new_name)
            row["renamed"] = renamed
            row["name after"] = module.nameFromDump(renamed)
            row["fingerprint kept"] = \
                module.calculateFingerprint(renamed) == module.calculateFingerprint(patch)
        if has(module, "numberFromDump"):
            row["number"] = module.numberFromDump(patch)
        out.append(row)
    return out
