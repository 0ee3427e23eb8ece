#!/usr/bin/env python3
"""Writes manifest.dat for a folder of installer files: "Files=N", then one "name=size,checksum"
line per file, CR LF line ends; 8-bit text (Windows-1252) or, with --utf16, UTF-16LE with a
byte-order mark.

Usage: make_manifest.py DIR [--utf16]

Every regular file of DIR is listed in sorted order, except manifest.dat itself, downloader.log
and names starting with "_" (the test server's control files). The end-to-end tests import
checksum() and manifest_text() from here, so the program's checksum has one reference.
"""
import argparse
import itertools
import os
import sys

MANIFEST_NAME = "manifest.dat"
ANSI_CODEPAGE = "cp1252"  # the ANSI code page of an English Windows and of Wine's default prefix
_ZERO_MASK = bytes([1] + [0] * 255)  # translate table: zero bytes to 1, all others to 0


def checksum(data):
    """32-bit sum in which every non-zero byte counts with its value and every zero byte with its
    own offset in the file."""
    zero_offsets = itertools.compress(itertools.count(), bytes(data).translate(_ZERO_MASK))
    return (sum(data) + sum(zero_offsets)) & 0xFFFFFFFF


def manifest_text(entries, encoding="ansi", extra_lines=(), count=None):
    """The bytes of a manifest. entries: (name, size, checksum) tuples, or strings written as whole
    entry lines; count: the number after "Files=" (default: len(entries)); extra_lines: written
    after the entries; encoding: "ansi" or "utf16"."""
    lines = ["Files=%d" % (len(entries) if count is None else count)]
    for entry in entries:
        lines.append(entry if isinstance(entry, str) else "%s=%d,%d" % tuple(entry))
    lines.extend(extra_lines)
    text = "".join(line + "\r\n" for line in lines)
    if encoding == "ansi":
        return text.encode(ANSI_CODEPAGE)
    if encoding == "utf16":
        return b"\xff\xfe" + text.encode("utf-16-le")
    raise ValueError("encoding must be 'ansi' or 'utf16', not %r" % encoding)


def listed_files(folder):
    """Names of the files of folder that belong in its manifest, sorted."""
    names = []
    for name in sorted(os.listdir(folder)):
        if name.lower() in (MANIFEST_NAME, "downloader.log") or name.startswith("_"):
            continue
        if os.path.isfile(os.path.join(folder, name)) and not os.path.islink(os.path.join(folder, name)):
            names.append(name)
    return names


def folder_entries(folder):
    entries = []
    for name in listed_files(folder):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        entries.append((name, len(data), checksum(data)))
    return entries


def main(argv):
    parser = argparse.ArgumentParser(description="Write DIR/manifest.dat for the files in DIR.")
    parser.add_argument("folder", metavar="DIR")
    parser.add_argument("--utf16", action="store_true", help="write UTF-16LE with a byte-order mark")
    args = parser.parse_args(argv)
    entries = folder_entries(args.folder)
    data = manifest_text(entries, "utf16" if args.utf16 else "ansi")
    with open(os.path.join(args.folder, MANIFEST_NAME), "wb") as f:
        f.write(data)
    print("%s: %d files" % (os.path.join(args.folder, MANIFEST_NAME), len(entries)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
