"""A checkout may sit in any folder: the shell files the build writes (the Wine runner, the test
server's settings) and the resource compiler take a path with spaces, quotes, "$", "`" and other
characters a shell treats specially, unchanged."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("TEST_SOURCE_DIR") or Path(__file__).resolve().parents[2])
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from harness import read_shell_env  # noqa: E402

# Left out: ";", a list separator to CMake, and "\\", a folder separator to CMake and to Windows.
AWKWARD_NAME = "a b$c'd\"e`f!g*(h)&i#j~k{l}$(m)|n<o>p?"


class AwkwardFolder(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = Path(scratch.name) / AWKWARD_NAME
        self.folder.mkdir()

    def write_shell_files(self):
        subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "-DOUT=%s" % self.folder, "-P",
                        str(SOURCE / "tests" / "host" / "write_shell_files.cmake")], check=True)

    def test_settings_file_reads_back_in_the_shell_and_in_the_harness(self):
        self.write_shell_files()
        expected = {"PORT": "44443", "FOLDER": "%s/bucket" % self.folder, "EMPTY": "", "ZERO": "0"}
        shell = subprocess.run(["bash", "-c", 'set -eu; source "$1"; printf "%s\\0" "$PORT" "$FOLDER" "$EMPTY" "$ZERO"',
                                "-", str(self.folder / "settings.env")], check=True, capture_output=True)
        self.assertEqual(shell.stdout.decode().split("\0")[:-1], list(expected.values()))
        self.assertEqual(read_shell_env(self.folder / "settings.env"), expected)

    def run_with_fake_wine(self, script, arguments):
        """Runs one of the written scripts with a stand-in `wine` that prints its WINEPREFIX, HOME and
        arguments, each ended by a NUL, and exits with status 3."""
        fake_bin = self.folder / "bin"
        fake_bin.mkdir(exist_ok=True)
        (fake_bin / "wine").write_text('#!/bin/sh\nprintf "%s\\0" "$WINEPREFIX" "$HOME" "$@"\nexit 3\n')
        (fake_bin / "wine").chmod(0o755)
        env = dict(os.environ, PATH="%s:%s" % (fake_bin, os.environ["PATH"]))
        return subprocess.run([str(self.folder / script)] + arguments, env=env, capture_output=True)

    def test_wine_runners_set_the_prefix_and_pass_arguments_and_status_unchanged(self):
        self.write_shell_files()
        arguments = ["prog.exe", "two words", "$HOME", "'"]
        for script in ("wine-run.sh", "wine-test.sh"):
            with self.subTest(script=script):
                result = self.run_with_fake_wine(script, arguments)
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stdout.decode().split("\0")[:-1],
                                 ["%s/wine/prefix" % self.folder, "%s/wine/home" % self.folder] + arguments)

    def test_resource_compiler_builds_from_there(self):
        sources, build = self.folder / "resources", self.folder / "build" / "resources"
        sources.mkdir()
        build.mkdir(parents=True)
        (sources / "values.h").write_text("#define GREETING \"hello\"\n")
        (sources / "data.bin").write_bytes(b"resource-bytes")
        (build / "variant.rc").write_text('#include "values.h"\n1 RCDATA "data.bin"\n'
                                          'STRINGTABLE\nBEGIN\n  2 GREETING\nEND\n')
        result = subprocess.run([str(SOURCE / "cmake" / "windres.sh"), "-O", "coff", "-I", str(sources),
                                 str(build / "variant.rc"), "variant.res"], cwd=build, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        compiled = (build / "variant.res").read_bytes()
        self.assertIn(b"resource-bytes", compiled)
        self.assertIn("hello".encode("utf-16-le"), compiled)



class BuildFolder(unittest.TestCase):
    def test_include_folders_stay_out_of_response_files(self):
        """CMake writes a "$" in a response file escaped for make, so GCC would misread a folder so named."""
        build = Path(os.environ["TEST_BUILD_DIR"])
        flag_files = [Path(folder) / "flags.make"
                      for folder in (build / "CMakeFiles" / "TargetDirectories.txt").read_text().splitlines()]
        flag_files = [path for path in flag_files if path.exists()]
        if not flag_files:
            self.skipTest("only Makefile builds keep their flags in flags.make")
        from_response_files = [str(path) for path in flag_files
                               if re.search(r"^\w+_INCLUDES = @", path.read_text(), re.M)]
        self.assertEqual(from_response_files, [])


if __name__ == "__main__":
    unittest.main()
