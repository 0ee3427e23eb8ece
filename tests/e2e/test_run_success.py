"""Runs that end well: every file already intact, and every file fetched from nothing. Each ends with
the completion box and the first listed ".exe" started in the destination folder. Versions 24xx
belong to this file."""
import os
import unittest

from harness import VK_RETURN
from test_run_support import COMPLETE_BOX, Run, installer_bytes


class CompletedRuns(unittest.TestCase):
    def test_every_file_intact_already_completes_without_a_download_and_starts_the_installer(self):
        run = Run(self, "2401")
        files = [("setup.exe", installer_bytes()), ("data.bin", os.urandom(200_000))]
        run.add_files(files)
        run.place(files)

        run.start()
        box = run.gui.wait_window(title="Download complete")
        self.assertEqual(run.requested(), ["manifest.dat"])
        box.key(VK_RETURN)
        run.finish()

        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.log(), ({}, []), "nothing downloaded, nothing logged")
        self.assertEqual(run.requested(), ["manifest.dat"])
        for name, data in files:
            self.assertEqual((run.dest / name).read_bytes(), data, name)

    def test_three_files_from_nothing_are_verified_and_only_the_first_exe_starts(self):
        run = Run(self, "2402")
        installer = installer_bytes()
        files = [("setup.exe", installer), ("data.bin", os.urandom(3_000_000)), ("second.exe", installer)]
        run.add_files(files)

        run.start()
        box = run.gui.wait_window(title="Download complete")
        box.key(VK_RETURN)
        run.finish()

        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")],
                         "setup.exe started once, in the destination folder; second.exe never")
        self.assertEqual(run.requested(), ["manifest.dat", "setup.exe", "data.bin", "second.exe"])
        for name, data in files:
            self.assertEqual((run.dest / name).read_bytes(), data, name)
        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.log()[1], [])


if __name__ == "__main__":
    unittest.main()
