"""Manifest entries that name one file in more than one way: an entry for the program's own log or
manifest copy, an entry of the form of a temporary download file, and two entries for one file with
different sizes or checksums, are refused as malformed before anything is downloaded, and the run's
log stays whole. A name of one character outside the BMP downloads. Versions 63xx belong to this
file."""
import os
import unittest

from harness import VK_RETURN, checksum, read_log
from test_run_support import APP_NAME, COMPLETE_BOX, ERROR_CAPTION, Run, installer_bytes


def entry(name, data):
    return (name, len(data), checksum(data))


class RefusedManifest(unittest.TestCase):
    def refuse(self, version, files, entries, placed=()):
        """Serves files ((name, bytes) pairs, each under its own name) with a manifest of entries, runs
        the program to its "Error reading" box and checks what the refusal leaves; placed: files put
        into the destination folder first, which must stay as they were."""
        run = Run(self, version)
        run.place(placed)
        for name, data in files:
            (run.bucket.dir / name).write_bytes(data)
        manifest = run.bucket.write_manifest(entries)
        run.start()
        box = run.gui.wait_window(title=ERROR_CAPTION, timeout=60)
        expected = "Error reading %smanifest.dat" % run.win_dest
        self.assertEqual((box.message, box.buttons), (expected, ["OK"]))
        log_while_shown = read_log(run.dest)[0]
        box.click("OK")
        run.finish()

        self.assertEqual(run.requested(), ["manifest.dat"], "nothing listed is fetched")
        self.assertEqual(run.boxes(), [(ERROR_CAPTION, expected, ("OK",))])
        raw, lines = read_log(run.dest)
        self.assertEqual(raw, log_while_shown, "nothing is written to the log after the error")
        self.assertTrue(all(time is not None for time, _ in lines), lines)
        self.assertTrue(lines[0][1].startswith(APP_NAME), lines[0])
        self.assertEqual(run.log()[1], [expected])
        self.assertEqual(sorted(os.listdir(run.dest)), sorted(["downloader.log", "manifest.dat"] +
                                                              [name for name, _ in placed]))
        self.assertEqual((run.dest / "manifest.dat").read_bytes(), manifest)
        for name, data in placed:
            self.assertEqual((run.dest / name).read_bytes(), data, name)

    def test_an_entry_for_the_log_or_the_manifest_in_any_spelling_is_refused(self):
        # Windows matches names without regard to case and drops trailing dots and spaces.
        payload = b"bytes that would replace the file\r\n" * 50
        for version, name in (("6301", "downloader.log"), ("6302", "DOWNLOADER.LOG. "), ("6303", "Manifest.Dat"),
                              ("6304", "DOWN~HWU.LOG")):  # the short name Wine gives downloader.log
            with self.subTest(name=name):
                first = os.urandom(5000)
                self.refuse(version, [("a.bin", first), (name, payload)], [entry("a.bin", first), entry(name, payload)])

    def test_an_entry_of_the_form_of_a_temporary_file_is_refused_and_nothing_is_lost(self):
        # A download deletes the temporary files of its own name that an ended run left behind:
        # data~1.part and se~1.part are such names of data.bin and setup.exe.
        setup = installer_bytes()
        for version, names in (("6305", ["setup.exe", "data~1.part", "data~2.part"]),
                               ("6306", ["se~1.part", "setup.exe"])):
            with self.subTest(names=names):
                files = [(name, setup if name == "setup.exe" else os.urandom(200_000)) for name in names]
                self.refuse(version, files, [entry(name, data) for name, data in files], placed=files)

    def test_one_file_listed_twice_with_another_size_or_checksum_is_refused(self):
        small, big = os.urandom(5000), os.urandom(7000)
        other = bytes([small[0] ^ 1]) + small[1:]
        for version, files in (("6311", [("a.bin", small), ("A.BIN", big)]),
                               ("6312", [("a.bin", small), ("A.bin", other)])):
            with self.subTest(second=files[1][0], size=len(files[1][1])):
                self.refuse(version, files, [entry(name, data) for name, data in files])


class RepeatedEntry(unittest.TestCase):
    def test_an_exact_repeat_in_another_letter_case_is_downloaded_as_before(self):
        run = Run(self, "6321")
        data = os.urandom(5000)
        for name in ("a.bin", "A.BIN"):
            (run.bucket.dir / name).write_bytes(data)
        run.bucket.write_manifest([entry("a.bin", data), entry("A.BIN", data)])
        run.start()
        run.gui.wait_window(title="Download complete", timeout=60).key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.log()[1], [])
        self.assertEqual(sorted(os.listdir(run.dest)), ["a.bin", "downloader.log", "manifest.dat"])
        self.assertEqual((run.dest / "a.bin").read_bytes(), data)


class NameOutsideTheBmp(unittest.TestCase):
    def test_a_short_name_of_a_character_outside_the_bmp_downloads(self):
        run = Run(self, "6331")
        name = "\U0001F600.bin"  # six UTF-16 units: its temporary name keeps the whole first character
        data = os.urandom(200_000)
        run.bucket.add_file(name, data)
        run.bucket.write_manifest(encoding="utf16")
        run.start()
        run.gui.wait_window(title="Download complete", timeout=60).key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.requested(), ["manifest.dat", name])
        self.assertEqual(sorted(os.listdir(run.dest)), sorted(["downloader.log", "manifest.dat", name]))
        self.assertEqual((run.dest / name).read_bytes(), data)
        raw, _ = read_log(run.dest)
        raw.decode("utf-16-le", "strict")  # raises on a character cut in half
        self.assertEqual(run.log()[1], [])


if __name__ == "__main__":
    unittest.main()
