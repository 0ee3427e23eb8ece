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
STEPS = 40
# The server sends big.bin in steps the test releases, never the last: a stalled transfer holds
# after the first tenth; a flowing one gets one more step for each look at the dialog, and more
# while the box is open.
PACED = {"paced": STEPS}


def part_file_size(run):
    """The size of the run's temporary file (0 before there is one)."""
    return sum(part.stat().st_size for part in run.dest.glob("*.part"))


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
                released = STEPS // 10 if transfer == "stalled" else 0
                run.bucket.release("big.bin", released)

                dialog = run.start()
                deadline = time.monotonic() + 30
                while not (dialog.text(124) or "").startswith("Downloading: big.bin ("):
                    self.assertLess(time.monotonic(), deadline, "no progress shown")
                    if transfer == "flowing" and released < STEPS // 2:
                        released += 1
                        run.bucket.release("big.bin", released)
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
                if transfer == "flowing":
                    # A tenth more of the file arrives while the box is open (the worker writes it
                    # to the temporary file); the display must not show it.
                    size = part_file_size(run)
                    run.bucket.release("big.bin", released + STEPS // 10)
                    deadline = time.monotonic() + 30
                    while part_file_size(run) < size + SIZE // 20:  # reads of 64 KiB may wait for the rest
                        self.assertLess(time.monotonic(), deadline, "no more of big.bin arrived")
                        time.sleep(0.1)
                    time.sleep(1)  # several ticks
                self.assertEqual((dialog.text(124), dialog.progress(123)), shown)
                closed = time.monotonic()
                box.key(VK_RETURN)
                run.finish()  # a run that still waited for the rest of big.bin would not end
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
