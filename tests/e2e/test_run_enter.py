"""Enter and the IDOK command while a file downloads. The dialog has no OK button: with no button
holding the default, the dialog manager turns Enter into IDOK (Wine does so with the focus on
Cancel). Neither ends the run, which goes on to its completion and starts the installer once. Once
Cancel holds the default (as a push button with the focus does on Windows), Enter does what Cancel
does. Versions 86xx belong to this file."""
import os
import re
import time
import unittest

from harness import VK_RETURN
from test_run_support import CANCELED_BOX, COMPLETE_BOX, Run, installer_bytes

IDOK = 1
VK_TAB = 9
SIZE = 2_400_000
TRICKLE = {"rate": 200_000}  # about 12 s for the whole file: still running when the key has been handled
STALL = {"stall_after": 500_000, "seconds": 120}
PROGRESS = re.compile(r"Downloading: big\.bin \(\d+%\)")


def wait_for_new_progress(test, run, dialog, shown=None, timeout=60):
    """The dialog's per-file line once it shows big.bin's progress and differs from shown."""
    deadline = time.monotonic() + timeout
    while True:
        text = dialog.text(124)
        if text is not None and PROGRESS.fullmatch(text) and text != shown:
            return text
        test.assertTrue(run.program.running(), "the program has ended")
        test.assertLess(time.monotonic(), deadline, "no new progress of big.bin; the line reads %r" % text)
        time.sleep(0.1)


def wait_until_handled(test, run, dialog, shown):
    """Returns once the dialog has handled what was posted to it after its line read shown. A tick
    comes only when no posted message waits, and only a tick changes the line; the first change may
    come from a tick that was already running, the second cannot."""
    wait_for_new_progress(test, run, dialog, wait_for_new_progress(test, run, dialog, shown))


class EnterMidDownload(unittest.TestCase):
    def test_idok_and_enter_leave_the_run_going_to_its_installer(self):
        for version, how in (("8601", "IDOK command"), ("8602", "Enter key")):
            with self.subTest(how=how):
                run = Run(self, version)
                data = os.urandom(SIZE)
                run.add_files([("big.bin", data), ("setup.exe", installer_bytes())], {"big.bin": [TRICKLE]})

                dialog = run.start()
                shown = wait_for_new_progress(self, run, dialog)
                if how == "IDOK command":
                    dialog.command(IDOK)
                else:
                    dialog.key(VK_RETURN)
                wait_until_handled(self, run, dialog, shown)
                self.assertEqual(run.boxes(), [], "the download goes on without a box")
                run.gui.wait_window(title="Download complete", timeout=60).click("OK")
                run.finish()

                self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
                self.assertEqual(run.boxes(), [COMPLETE_BOX])
                self.assertEqual(run.log()[1], [])
                self.assertEqual((run.dest / "big.bin").read_bytes(), data)

    def test_enter_cancels_once_cancel_holds_the_default(self):
        run = Run(self, "8611")
        data = os.urandom(SIZE)
        run.add_files([("big.bin", data), ("setup.exe", installer_bytes())], {"big.bin": [STALL]})

        dialog = run.start()
        wait_for_new_progress(self, run, dialog)
        dialog.key(VK_TAB)  # the dialog manager moves the focus to Cancel, which takes the default
        dialog.key(VK_RETURN)
        box = run.gui.wait_window(contains="Download canceled")
        self.assertEqual((box.title, box.message, tuple(box.buttons)), CANCELED_BOX)
        box.click("OK")
        run.finish()

        self.assertEqual(run.boxes(), [CANCELED_BOX])
        self.assertEqual(run.installer_runs(0), [])
        self.assertEqual(run.requested(), ["manifest.dat", "big.bin"])
        self.assertFalse((run.dest / "big.bin").exists() and (run.dest / "big.bin").read_bytes() == data)


if __name__ == "__main__":
    unittest.main()
