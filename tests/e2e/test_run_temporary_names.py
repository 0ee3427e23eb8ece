"""Names of the program's temporary download files (<name>~<digits>.part): a manifest entry of that
form is refused before anything is downloaded, with every file in the folder kept; a name of one
character outside the BMP gets a temporary name that keeps the character whole, and downloads; a
leftover temporary file that another program holds open keeps its name and bytes, and the download
goes on under another name. Versions 67xx belong to this file."""
import os
import unittest

from harness import VK_RETURN, read_log
from test_run_entry_names import check_refused, entry
from test_run_support import COMPLETE_BOX, Holder, Run, installer_bytes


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
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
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


class HeldLeftover(unittest.TestCase):
    def test_a_leftover_held_under_the_first_temporary_name_is_passed_over(self):
        # Temporary names are numbered per run: manifest.dat's takes 1 and data.bin's first is d~2.part.
        # Both d~1.part and d~2.part are held, so the first name tried is taken whatever its number.
        run = Run(self, "6721")
        data = os.urandom(300_000)
        run.add_files([("data.bin", data)])
        leftovers = [("d~1.part", os.urandom(1000)), ("d~2.part", os.urandom(2000))]
        run.place(leftovers)
        holders = [Holder(self, run, name) for name, _ in leftovers]
        run.start()
        box = run.wait_until(lambda: next((w for w in run.gui.message_boxes() if not w.torn()), None), "a message box")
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
