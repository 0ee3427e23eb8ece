"""The user's cancel while a file downloads (Cancel button, Escape key, close box): the "Download
canceled" box, no progress while it is open, and once it is closed the download is abandoned and
the program ends. Versions 285x belong to this file."""
import os
import sys
import time
import unittest

from harness import VK_ESCAPE, VK_RETURN, log_messages
from test_run_support import APP_NAME, CANCELED_BOX, Run

SIZE = 4_000_000
STALL = {"stall_after": 1_000_000, "seconds": 120}
TRICKLE = {"rate": 200_000}  # about 20 s for the whole file: still running when the user cancels


class UserCancel(unittest.TestCase):
    CASES = [
        ("2851", "Cancel button", STALL),
        ("2852", "Escape key", TRICKLE),
        ("2853", "close box", STALL),
    ]

    def test_cancel_mid_download_shows_the_box_then_abandons_the_download(self):
        for version, how, rule in self.CASES:
            with self.subTest(how=how, rule=rule):
                run = Run(self, version)
                data = os.urandom(SIZE)
                run.add_files([("big.bin", data)], {"big.bin": [rule]})

                dialog = run.start()
                deadline = time.monotonic() + 30
                while not (dialog.text(124) or "").startswith("Downloading: big.bin ("):
                    self.assertLess(time.monotonic(), deadline, "no progress shown")
                    time.sleep(0.1)
                if how == "Cancel button":
                    dialog.click("Cancel")
                elif how == "Escape key":
                    dialog.key(VK_ESCAPE)
                else:
                    dialog.close()
                box = run.gui.wait_window(title=APP_NAME, contains="Download canceled")
                self.assertEqual((box.title, box.message, tuple(box.buttons)), CANCELED_BOX)
                # While the box is open the timer does no work: the display and the log stay put.
                shown = dialog.text(124), dialog.progress(123)
                logged = log_messages(run.dest)
                self.assertEqual((dialog.text(124), dialog.progress(123)), shown)
                closed = time.monotonic()
                box.key(VK_RETURN)
                run.finish()
                sys.stderr.write("[%s: the program ended %.2f s after the box was closed] " %
                                 (how, time.monotonic() - closed))

                self.assertEqual(log_messages(run.dest), logged, "nothing logged after the cancel")
                progress, rest = run.log()
                self.assertEqual(rest, [])
                self.assertTrue(progress.get("big.bin"), "progress was shown before the cancel")
                self.assertEqual(run.requested(), ["manifest.dat", "big.bin"])
                self.assertEqual(run.boxes(), [CANCELED_BOX])
                local = run.dest / "big.bin"
                self.assertFalse(local.exists() and local.read_bytes() == data, "the download was not finished")


if __name__ == "__main__":
    unittest.main()
