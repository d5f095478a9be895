#!/usr/bin/env python3
"""Writes property lists and keyed archives that are small but build far more than their size.

With no argument it writes the corpus inputs, each a few hundred bytes to a few dozen kilobytes:
  - binary lists whose arrays (or dictionaries) share one another, 2^21 values in about 150 bytes,
    and 2^19 values and keys, within the default bounds;
  - a pasteboard file (a binary list) holding such arrays, 1.6 million values in 150 bytes;
  - a keyed archive whose NSArrays share one another, and one that shares an NSDecimalNumber
    1.6 million times;
  - a keyed archive whose "$top" keys all share one long key.
With --large DIR it also writes, into DIR, the inputs of tens of megabytes used to measure a
reader by hand: a million distinct leaves, a million keys (binary and XML), an XML keyed archive
of 50 MB and the full-size shared "$top" key (100,000 entries, 1 MiB).
"""
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PLIST_CORPUS = os.path.join(HERE, "corpus/fuzz_property_list")
ARCHIVE_CORPUS = os.path.join(HERE, "corpus/fuzz_keyed_archive")


def binary(value):
    # plistlib writes a container it meets again as a reference to its first copy.
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def shared_arrays(levels):
    value = 1
    for _ in range(levels):
        value = [value, value]
    return value


def pasteboard_slot():
    """A pasteboard file whose own entries sit beside [A19, A18], each A holding the next twice:
    1.6 million values in 150 bytes."""
    a18 = shared_arrays(18)
    return {"persistent": True, "x": [[a18, a18], a18]}


def shared_dictionaries(levels):
    value = 1
    for _ in range(levels):
        value = {"a": value, "b": value}
    return value


def archive(objects, top):
    return {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": top, "$objects": objects}


def class_description(name, *supers):
    return {"$classname": name, "$classes": [name, *supers, "NSObject"]}


def shared_nsarrays(levels):
    """NSArrays each holding the next twice; the last holds a string."""
    array_class = levels + 2
    objects = ["$null"]
    for i in range(levels):
        objects.append({"$class": plistlib.UID(array_class),
                        "NS.objects": [plistlib.UID(i + 2)] * 2})
    objects[-1]["NS.objects"] = [plistlib.UID(levels + 1)]
    objects.append("leaf")
    objects.append(class_description("NSArray"))
    return archive(objects, {"root": plistlib.UID(1)})


def shared_decimal(fanouts):
    """NSArrays nested as fanouts says (outermost first) over one NSDecimalNumber of 10^127."""
    array_class = len(fanouts) + 2
    objects = ["$null"]
    for i, count in enumerate(fanouts):
        objects.append({"$class": plistlib.UID(array_class),
                        "NS.objects": [plistlib.UID(i + 2)] * count})
    objects.append({"$class": plistlib.UID(array_class + 1), "NS.exponent": 127, "NS.length": 1,
                    "NS.isNegative": False, "NS.isCompact": True,
                    "NS.mantissa": bytes([1] + [0] * 15), "NS.mantissa.bo": 1})
    objects.append(class_description("NSArray"))
    objects.append(class_description("NSDecimalNumber", "NSNumber", "NSValue"))
    return archive(objects, {"root": plistlib.UID(1)})


def shared_top_key(entries, key_bytes):
    """A "$top" of entries keys that are all one long key object, then "root"."""
    key = "k" * key_bytes
    top = [(key, plistlib.UID(1))] * entries + [("root", plistlib.UID(1))]
    # A dictionary cannot repeat a key, so the list is written with distinct placeholder keys
    # and the key references are pointed at the long key afterwards.
    placeholders = {f"#{i:07d}": uid for i, (_, uid) in enumerate(top[:-1])}
    placeholders["root"] = plistlib.UID(1)
    data = bytearray(binary(archive(["$null", "value", key], placeholders)))
    return retarget_keys(data, [f"#{i:07d}" for i in range(entries)], key)


def retarget_keys(data, placeholders, key):
    """Points the references to the placeholder keys at the object of key."""
    offset_size, ref_size = data[-26], data[-25]
    count = int.from_bytes(data[-24:-16], "big")
    table = int.from_bytes(data[-8:], "big")
    offsets = [int.from_bytes(data[table + i * offset_size:table + (i + 1) * offset_size], "big")
               for i in range(count)]

    def text_at(ref):
        at = offsets[ref]
        marker = data[at]
        if marker >> 4 != 0x5:
            return None
        length, at = marker & 0xF, at + 1
        if length == 0xF:
            width = 1 << (data[at] & 0xF)
            length = int.from_bytes(data[at + 1:at + 1 + width], "big")
            at += 1 + width
        return data[at:at + length].decode("ascii")

    refs = {text_at(ref): ref for ref in range(count)}
    target = refs[key].to_bytes(ref_size, "big")
    wanted = {refs[p].to_bytes(ref_size, "big") for p in placeholders}
    # The "$top" dictionary holds the placeholder references one after another.
    for ref in range(count):
        at = offsets[ref]
        if data[at] >> 4 != 0xD:
            continue
        length, at = data[at] & 0xF, at + 1
        if length == 0xF:
            width = 1 << (data[at] & 0xF)
            length = int.from_bytes(data[at + 1:at + 1 + width], "big")
            at += 1 + width
        for i in range(length):
            slot = data[at + i * ref_size:at + (i + 1) * ref_size]
            if bytes(slot) in wanted:
                data[at + i * ref_size:at + (i + 1) * ref_size] = target
    return bytes(data)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def corpus():
    write(os.path.join(PLIST_CORPUS, "shared-arrays.bplist"), binary(shared_arrays(20)))
    write(os.path.join(PLIST_CORPUS, "shared-dictionaries.bplist"),
          binary(shared_dictionaries(19)))
    # 524,000 values and keys in 151 bytes: within the default bounds, a second of work with the
    # sanitizers that once timed the fuzzer out on a busy machine.
    write(os.path.join(PLIST_CORPUS, "shared-dictionaries-within-bounds.bplist"),
          binary(shared_dictionaries(17)))
    write(os.path.join(PLIST_CORPUS, "pasteboard-slot.bplist"),
          binary(pasteboard_slot()))
    write(os.path.join(ARCHIVE_CORPUS, "shared-arrays.bin"), binary(shared_nsarrays(20)))
    write(os.path.join(ARCHIVE_CORPUS, "shared-decimal.bin"), binary(shared_decimal([128, 128, 100])))
    write(os.path.join(ARCHIVE_CORPUS, "shared-top-key.bin"), shared_top_key(4000, 16 * 1024))


def large(directory):
    os.makedirs(directory, exist_ok=True)
    leaves = [f"{i:010d}-" + "x" * 37 for i in range(1_000_000)]
    write(os.path.join(directory, "million-leaves.bplist"), binary(leaves))
    keys = {f"{i:010d}-" + "k" * 9: f"{i:010d}-" + "v" * 9 for i in range(1_000_000)}
    write(os.path.join(directory, "million-keys.bplist"), binary(keys))
    small_keys = {f"k{i:07d}": i % 10 for i in range(1_000_000)}
    write(os.path.join(directory, "million-keys.xml"), plistlib.dumps(small_keys))
    strings = [f"entry {i:08d}" for i in range(400_000)]
    # The XML form writes a UID as {"CF$UID": n}.
    objects = ["$null", {"$class": {"CF$UID": 2}, "NS.objects":
                         [{"CF$UID": i + 3} for i in range(len(strings))]},
               class_description("NSArray"), *strings]
    write(os.path.join(directory, "archive.xml"),
          plistlib.dumps(archive(objects, {"root": {"CF$UID": 1}})))
    write(os.path.join(directory, "shared-top-key.bin"), shared_top_key(100_000, 1 << 20))
    write(os.path.join(directory, "shared-arrays.bplist"), binary(shared_arrays(20)))
    write(os.path.join(directory, "shared-dictionaries.bplist"), binary(shared_dictionaries(19)))
    write(os.path.join(directory, "pasteboard-slot.bplist"),
          binary(pasteboard_slot()))
    write(os.path.join(directory, "shared-arrays.bin"), binary(shared_nsarrays(20)))
    write(os.path.join(directory, "shared-decimal.bin"), binary(shared_decimal([128, 128, 100])))


def main(argv):
    if len(argv) == 3 and argv[1] == "--large":
        corpus()
        large(argv[2])
        return 0
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    corpus()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
