"""Manifest entries that name one file in more than one way: an entry for the program's own log or
manifest copy, and two entries for one file with different sizes or checksums, are refused as
malformed before anything is downloaded, and the run's log stays whole. Versions 63xx belong to
this file."""
import os
import unittest

from harness import VK_RETURN, checksum, read_log
from test_run_support import APP_NAME, COMPLETE_BOX, ERROR_CAPTION, Run


def entry(name, data):
    return (name, len(data), checksum(data))


def check_refused(test, version, files, entries, placed=()):
    """Serves files ((name, bytes) pairs, each under its own name) with a manifest of entries, runs
    the program to its "Error reading" box and checks what the refusal leaves; placed: files put
    into the destination folder first, which must stay as they were."""
    run = Run(test, version)
    run.place(placed)
    for name, data in files:
        (run.bucket.dir / name).write_bytes(data)
    manifest = run.bucket.write_manifest(entries)
    run.start()
    box = run.gui.wait_window(title=ERROR_CAPTION)
    expected = "Error reading %smanifest.dat" % run.win_dest
    test.assertEqual((box.message, box.buttons), (expected, ["OK"]))
    log_while_shown = read_log(run.dest)[0]
    box.click("OK")
    run.finish()

    test.assertEqual(run.requested(), ["manifest.dat"], "nothing listed is fetched")
    test.assertEqual(run.boxes(), [(ERROR_CAPTION, expected, ("OK",))])
    raw, lines = read_log(run.dest)
    test.assertEqual(raw, log_while_shown, "nothing is written to the log after the error")
    test.assertTrue(all(time is not None for time, _ in lines), lines)
    test.assertTrue(lines[0][1].startswith(APP_NAME), lines[0])
    test.assertEqual(run.log()[1], [expected])
    test.assertEqual(sorted(os.listdir(run.dest)), sorted(["downloader.log", "manifest.dat"] +
                                                          [name for name, _ in placed]))
    test.assertEqual((run.dest / "manifest.dat").read_bytes(), manifest)
    for name, data in placed:
        test.assertEqual((run.dest / name).read_bytes(), data, name)


class RefusedManifest(unittest.TestCase):
    def test_an_entry_for_the_log_or_the_manifest_in_any_spelling_is_refused(self):
        # Windows matches names without regard to case and drops trailing dots and spaces.
        payload = b"bytes that would replace the file\r\n" * 50
        for version, name in (("6301", "downloader.log"), ("6302", "DOWNLOADER.LOG. "), ("6303", "Manifest.Dat"),
                              ("6304", "DOWN~HWU.LOG")):  # the short name Wine gives downloader.log
            with self.subTest(name=name):
                first = os.urandom(5000)
                check_refused(self, version, [("a.bin", first), (name, payload)], [entry("a.bin", first), entry(name, payload)])

    def test_one_file_listed_twice_with_another_size_or_checksum_is_refused(self):
        small, big = os.urandom(5000), os.urandom(7000)
        other = bytes([small[0] ^ 1]) + small[1:]
        for version, files in (("6311", [("a.bin", small), ("A.BIN", big)]),
                               ("6312", [("a.bin", small), ("A.bin", other)])):
            with self.subTest(second=files[1][0], size=len(files[1][1])):
                check_refused(self, version, files, [entry(name, data) for name, data in files])


class RepeatedEntry(unittest.TestCase):
    def test_an_exact_repeat_in_another_letter_case_is_downloaded_as_before(self):
        run = Run(self, "6321")
        data = os.urandom(5000)
        for name in ("a.bin", "A.BIN"):
            (run.bucket.dir / name).write_bytes(data)
        run.bucket.write_manifest([entry("a.bin", data), entry("A.BIN", data)])
        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.log()[1], [])
        self.assertEqual(sorted(os.listdir(run.dest)), ["a.bin", "downloader.log", "manifest.dat"])
        self.assertEqual((run.dest / "a.bin").read_bytes(), data)


if __name__ == "__main__":
    unittest.main()
