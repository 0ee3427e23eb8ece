"""The user's cancel while a file downloads (Cancel button, Escape key, close box): the "Download
canceled" box, no progress while it is open, and once it is closed the download is abandoned and
the program ends. Versions 285x belong to this file."""
import os
import sys
import time
import unittest

from harness import VK_ESCAPE, VK_RETURN, log_messages
from test_run_support import APP_NAME, CANCELED_BOX, Feeder, Run

SIZE = 4_000_000
STEPS = 40
# The server sends big.bin in steps the test releases: a stalled transfer holds after the first
# tenth; a flowing one gets one more step every 0.2 s but never the last before the box is closed.
PACED = {"paced": STEPS}


class UserCancel(unittest.TestCase):
    CASES = [
        ("2851", "Cancel button", "stalled"),
        ("2852", "Escape key", "flowing"),
        ("2853", "close box", "stalled"),
    ]

    def test_cancel_mid_download_shows_the_box_then_abandons_the_download(self):
        for version, how, transfer in self.CASES:
            with self.subTest(how=how, transfer=transfer):
                run = Run(self, version)
                data = os.urandom(SIZE)
                run.add_files([("big.bin", data)], {"big.bin": [PACED]})
                if transfer == "stalled":
                    feeder = Feeder(run.bucket, "big.bin", limit=STEPS // 10, interval=0, first=STEPS // 10)
                else:
                    feeder = Feeder(run.bucket, "big.bin", limit=STEPS - 1, first=1)
                self.addCleanup(feeder.stop)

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
                run.finish()  # a run that still waited for the rest of big.bin would never end
                feeder.stop()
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
