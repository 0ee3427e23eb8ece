"""The installer start after a completed run: which listed files count as installers, and a listed
".exe" that the shell cannot start. Versions 25xx belong to this file."""
import os
import unittest

from harness import VK_RETURN
from test_run_support import COMPLETE_BOX, ERROR_CAPTION, Run, installer_bytes

# What Wine's ShellExecuteW answers for a file named .exe that is no program (ERROR_BAD_FORMAT).
BAD_FORMAT = 11


class InstallerStart(unittest.TestCase):
    def test_only_a_name_ending_in_exe_in_any_letter_case_is_started(self):
        run = Run(self, "2501")
        installer = installer_bytes()
        # Each of these would leave a line in installer-ran.txt if it were handed to the shell and ran.
        files = [(name, installer) for name in ("setup.exe.txt", "setup.ex", "setupexe", "Setup.EXE", "z.exe")]
        run.add_files(files)

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.installer_runs(1), [run.installer_line("Setup.EXE")])
        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual(run.log()[1], [])

    def test_an_exe_that_cannot_start_shows_the_error_and_the_walk_goes_on_to_the_next(self):
        run = Run(self, "2502")
        files = [("readme.txt", b"read me\r\n"), ("bad.exe", b"this is not a program\r\n" * 40),
                 ("setup.exe", installer_bytes())]
        run.add_files(files)

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        error = run.gui.wait_window(title=ERROR_CAPTION)
        expected = "Error %d starting %sbad.exe" % (BAD_FORMAT, run.win_dest)
        self.assertEqual((error.message, error.buttons), (expected, ["OK"]))
        self.assertEqual(run.installer_runs(0), [], "the next .exe waits for the error box")
        error.key(VK_RETURN)
        run.finish()

        # The error ends the run through the cancel path without its box, yet the walk still hands
        # the next ".exe" to the shell.
        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(run.boxes(), [COMPLETE_BOX, (ERROR_CAPTION, expected, ("OK",))])
        self.assertEqual(run.log()[1], [expected])
        self.assertEqual(sorted(os.listdir(run.dest)),
                         sorted(["bad.exe", "downloader.log", "installer-ran.txt", "manifest.dat", "readme.txt",
                                 "setup.exe"]))


if __name__ == "__main__":
    unittest.main()
