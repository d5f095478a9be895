#!/usr/bin/env python3
"""Writes property lists and keyed archives whose objects share one leaf many times.

A few kilobytes of shared references expand to gigabytes in a reader that copies the leaf for
every reference. With no argument it writes the corpus inputs: a 2 KiB leaf reached through
three levels of shared arrays (128 x 128 x 100 references, about 3 GiB expanded). With
--flat LEAF_KIB REFERENCES DIR it writes the flat form (one array referencing the leaf) into
DIR, for measuring a reader by hand.
"""
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NESTED = (128, 128, 100)  # references per level, innermost first


def leaf(size):
    return bytes(i % 251 for i in range(size))


def nested_list(data):
    # plistlib writes an object it meets again as a reference to its first copy.
    value = data
    for count in NESTED:
        value = [value] * count
    return value


def keyed_archive(leaf_ref_counts, data):
    """NSArrays nested as leaf_ref_counts says (innermost first), the leaf at the bottom."""
    levels = len(leaf_ref_counts)
    array_class = levels + 2
    objects = ["$null"]
    for i, count in enumerate(reversed(leaf_ref_counts)):
        objects.append({"$class": plistlib.UID(array_class),
                        "NS.objects": [plistlib.UID(i + 2)] * count})
    objects.append(data)
    objects.append({"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]})
    return {"$archiver": "NSKeyedArchiver", "$version": 100000,
            "$top": {"root": plistlib.UID(1)}, "$objects": objects}


def write(path, value):
    with open(path, "wb") as out:
        out.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))


def main(argv):
    if len(argv) == 5 and argv[1] == "--flat":
        data = leaf(int(argv[2]) * 1024)
        count = int(argv[3])
        write(os.path.join(argv[4], "flat-shared-leaf.bplist"), [data] * count)
        write(os.path.join(argv[4], "flat-shared-leaf-archive.bin"), keyed_archive([count], data))
        return 0
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    data = leaf(2048)
    write(os.path.join(HERE, "corpus/fuzz_property_list/shared-leaf.bplist"), nested_list(data))
    write(os.path.join(HERE, "corpus/fuzz_keyed_archive/shared-leaf.bin"),
          keyed_archive(list(NESTED), data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
