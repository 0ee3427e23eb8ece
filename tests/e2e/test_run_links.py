"""Symbolic links in the destination folder, made by the test as another program (or person) would:
a link named like a temporary file of a listed file, pointing at a document outside the folder or
at the listed installer, and a link named like the log. Under Wine such a link to a file looks like
a plain file, and deleting it deletes what it points at: the run must leave every link and its
target as they were, complete, and touch nothing else. Versions 68xx belong to this file."""
import os
import unittest

from harness import VK_RETURN
from test_run_support import COMPLETE_BOX, Run, installer_bytes


def listing(run):
    return sorted(os.listdir(run.dest))


class LinksAreNeverFollowed(unittest.TestCase):
    def outside_document(self, run):
        """A document outside the destination folder (in the program's own run folder)."""
        document = run.program.run_dir / "document.txt"
        document.write_bytes(b"a document of the user's, not a leftover")
        return document

    def test_a_link_shaped_like_a_leftover_pointing_outside_stays_and_so_does_its_target(self):
        run = Run(self, "6801")
        data = os.urandom(200_000)
        run.add_files([("data.bin", data)])
        document = self.outside_document(run)
        run.dest.mkdir(parents=True, exist_ok=True)
        os.symlink(document, run.dest / "d~1.part")

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(document.read_bytes(), b"a document of the user's, not a leftover")
        self.assertTrue(os.path.islink(run.dest / "d~1.part"), "the link itself stays")
        self.assertEqual(os.readlink(run.dest / "d~1.part"), str(document))
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)
        self.assertEqual(listing(run), sorted(["d~1.part", "data.bin", "downloader.log", "manifest.dat"]))
        self.assertEqual(run.log()[1], [])

    def test_a_link_shaped_like_a_leftover_pointing_at_the_listed_installer_leaves_it_intact(self):
        run = Run(self, "6802")
        installer, data = installer_bytes(), os.urandom(200_000)
        run.add_files([("setup.exe", installer), ("data.bin", data)])
        run.place([("setup.exe", installer)])  # already intact: not fetched again
        os.symlink("setup.exe", run.dest / "d~1.part")

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX], "the installer started: no error box")
        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"])
        self.assertEqual((run.dest / "setup.exe").read_bytes(), installer)
        self.assertTrue(os.path.islink(run.dest / "d~1.part"))
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)
        self.assertEqual(listing(run), sorted(["d~1.part", "data.bin", "downloader.log", "installer-ran.txt",
                                               "manifest.dat", "setup.exe"]))

    def test_a_link_named_like_the_log_is_never_written_through(self):
        run = Run(self, "6803")
        data = os.urandom(100_000)
        run.add_files([("data.bin", data)])
        document = self.outside_document(run)
        run.dest.mkdir(parents=True, exist_ok=True)
        os.symlink(document, run.dest / "downloader.log")

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(document.read_bytes(), b"a document of the user's, not a leftover")
        self.assertTrue(os.path.islink(run.dest / "downloader.log"))
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)
        self.assertEqual(listing(run), ["data.bin", "downloader.log", "manifest.dat"])


if __name__ == "__main__":
    unittest.main()
