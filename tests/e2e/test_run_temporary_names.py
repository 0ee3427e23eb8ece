"""Names of the program's temporary download files (<name>~<digits>.part): a manifest entry of that
form is refused before anything is downloaded, with every file in the folder kept; a name of one
character outside the BMP gets a temporary name that keeps the character whole, and downloads; a
leftover temporary file that another program holds open keeps its name and bytes, and the download
goes on under another name. Versions 67xx belong to this file."""
import os
import subprocess
import time
import unittest

import harness
from harness import VK_RETURN, build_dir, read_log, wine_env
from test_run_entry_names import check_refused, entry
from test_run_support import COMPLETE_BOX, Run, installer_bytes


class RefusedTemporaryName(unittest.TestCase):
    def test_an_entry_of_the_form_of_a_temporary_file_is_refused_and_nothing_is_lost(self):
        # A download deletes the temporary files of its own name that an ended run left behind:
        # data~1.part and se~1.part are such names of data.bin and setup.exe.
        setup = installer_bytes()
        for version, names in (("6701", ["setup.exe", "data~1.part", "data~2.part"]),
                               ("6702", ["se~1.part", "setup.exe"])):
            with self.subTest(names=names):
                files = [(name, setup if name == "setup.exe" else os.urandom(200_000)) for name in names]
                check_refused(self, version, files, [entry(name, data) for name, data in files], placed=files)


class NameOutsideTheBmp(unittest.TestCase):
    def test_a_short_name_of_a_character_outside_the_bmp_downloads(self):
        run = Run(self, "6711")
        name = "\U0001F600.bin"  # six UTF-16 units: its temporary name keeps the whole first character
        data = os.urandom(200_000)
        run.bucket.add_file(name, data)
        run.bucket.write_manifest(encoding="utf16")
        run.start()
        run.gui.wait_window(title="Download complete", timeout=60).key(VK_RETURN)
        run.finish()

        # One box, told by its window: on a busy machine its title can read as empty at first.
        boxes = run.gui.seen_boxes()
        self.assertEqual(len({box.hwnd for box in boxes}), 1, run.boxes())
        self.assertTrue(all((box.text, box.buttons) == COMPLETE_BOX[1:] for box in boxes), run.boxes())
        self.assertEqual(run.requested(), ["manifest.dat", name])
        self.assertEqual(sorted(os.listdir(run.dest)), sorted(["downloader.log", "manifest.dat", name]))
        self.assertEqual((run.dest / name).read_bytes(), data)
        raw, _ = read_log(run.dest)
        raw.decode("utf-16-le", "strict")  # raises on a character cut in half
        self.assertEqual(run.log()[1], [])


HOLD_LIMIT = 300  # a holder lets go by itself at the latest after this, should a test end early
HUNG = 180  # seconds only a hung program takes to show its first box


class HeldFile:
    """holdfile.exe holding one file of the destination folder open (reading, shared for reading
    only, as a virus scanner does) until release()."""

    def __init__(self, test, run, name):
        folder = run.program.run_dir
        self.held = folder / ("held-" + name)
        self.release_marker = folder / ("release-" + name)
        for marker in (self.held, self.release_marker):
            if marker.exists():
                marker.unlink()
        harness.ensure_wineserver()
        self.output = open(folder / ("holdfile-%s.txt" % name), "wb")
        self.process = subprocess.Popen(
            [str(build_dir() / "wine-run.sh"), str(build_dir() / "tools" / "holdfile.exe"), run.win_dest + name,
             self._windows(self.held), self._windows(self.release_marker), str(HOLD_LIMIT)],
            env=wine_env(), stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        test.addCleanup(self.release)
        while not self.held.exists():  # Wine starting the holder: bounded only by its own end
            test.assertIsNone(self.process.poll(), "holdfile ended without holding %s" % name)
            time.sleep(0.1)

    @staticmethod
    def _windows(path):
        return "Z:" + str(path).replace("/", "\\")

    def release(self):
        if self.process.poll() is None:
            self.release_marker.write_bytes(b"")
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


def first_box(test, run):
    """The first message box the program shows, waited for while the program runs."""
    deadline = time.monotonic() + HUNG
    while True:
        boxes = [w for w in run.gui.message_boxes() if w.complete and w.title]
        if boxes:
            return boxes[0]
        test.assertTrue(run.program.running(), "the program ended without a box")
        test.assertLess(time.monotonic(), deadline, "no box after %s s" % HUNG)
        time.sleep(harness.POLL_SECONDS)


class HeldLeftover(unittest.TestCase):
    def test_a_leftover_held_under_the_first_temporary_name_is_passed_over(self):
        # Temporary names are numbered per run: manifest.dat's takes 1 and data.bin's first is d~2.part.
        # Both d~1.part and d~2.part are held, so the first name tried is taken whatever its number.
        run = Run(self, "6721")
        data = os.urandom(300_000)
        run.add_files([("data.bin", data)])
        leftovers = [("d~1.part", os.urandom(1000)), ("d~2.part", os.urandom(2000))]
        run.place(leftovers)
        holders = [HeldFile(self, run, name) for name, _ in leftovers]
        run.start()
        box = first_box(self, run)
        self.assertEqual((box.title, box.message, tuple(box.buttons)), COMPLETE_BOX)
        box.key(VK_RETURN)
        run.finish()
        for holder in holders:
            holder.release()

        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"], "downloaded once")
        self.assertEqual(run.log()[1], [])
        self.assertEqual(sorted(os.listdir(run.dest)),
                         sorted(["data.bin", "downloader.log", "manifest.dat"] + [name for name, _ in leftovers]))
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)
        for name, leftover in leftovers:
            self.assertEqual((run.dest / name).read_bytes(), leftover, name)


if __name__ == "__main__":
    unittest.main()
