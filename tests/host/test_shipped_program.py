"""What users download carries no debug info: the program, and its test and demo variants built the
same way, keep it in <name>.exe.debug beside them, named by a debug link, and it still reads a code
address back to its function and source line."""
import os
import struct
import subprocess
import unittest
import zlib
from pathlib import Path

BUILD = Path(os.environ["TEST_BUILD_DIR"])
PROGRAMS = ["downloader.exe", "downloader-test.exe", "downloader-demo.exe"]


def run(tool, *args):
    return subprocess.run([os.environ[tool]] + [str(a) for a in args], check=True, capture_output=True,
                          text=True).stdout


def sections(path):
    """{name: (size, file offset)} of a PE file's sections."""
    found = {}
    for line in run("OBJDUMP", "-h", path).splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit():
            found[fields[1]] = (int(fields[2], 16), int(fields[5], 16))
    return found


def symbol_count(path):
    """NumberOfSymbols of the PE file header (after "PE\\0\\0": machine, section count, time stamp,
    symbol table offset, then the count)."""
    data = path.read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[header:header + 4] == b"PE\0\0", path
    return struct.unpack_from("<I", data, header + 16)[0]


def debug_link(path):
    """(file name, CRC-32) that the program's .gnu_debuglink section names, or None."""
    size, offset = sections(path).get(".gnu_debuglink", (0, 0))
    if not size:
        return None
    raw = path.read_bytes()[offset:offset + size]
    return raw.split(b"\0", 1)[0].decode(), struct.unpack_from("<I", raw, size - 4)[0]


class ShippedProgram(unittest.TestCase):
    def test_programs_carry_no_debug_info(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                program = BUILD / name
                self.assertEqual([s for s in sections(program) if s.startswith(".debug")], [])
                self.assertEqual(symbol_count(program), 0, "no symbol table")
                print("%s: %d bytes, %s: %d bytes" % (name, program.stat().st_size, name + ".debug",
                                                      (BUILD / (name + ".debug")).stat().st_size))

    def test_debug_file_is_linked_by_name_and_checksum(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                debug_file = BUILD / (name + ".debug")
                self.assertEqual(debug_link(BUILD / name), (debug_file.name, zlib.crc32(debug_file.read_bytes())))
                self.assertTrue({".debug_info", ".debug_line"} <= set(sections(debug_file)))

    def test_debug_file_reads_an_address_back_to_function_and_line(self):
        debug_file = BUILD / "downloader.exe.debug"
        symbols = {}
        for line in run("NM", debug_file).splitlines():
            fields = line.split()  # address, type, name
            if len(fields) == 3:
                symbols[fields[2]] = fields[0]
        address = symbols["_ZN9PanelCtrl4DrawEP3CDC"]
        function, place = run("ADDR2LINE", "-f", "-C", "-e", debug_file, "0x" + address).splitlines()
        self.assertEqual(function, "PanelCtrl::Draw(CDC*)")
        self.assertRegex(place, r"dialog/panel_ctrl\.cpp:\d+$")


if __name__ == "__main__":
    unittest.main()
