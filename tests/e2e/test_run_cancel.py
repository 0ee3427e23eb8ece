"""The user's cancel while a file downloads (Cancel button, Escape key, close box): the "Download
canceled" box, no progress while it is open, and once it is closed the download is abandoned and
the program ends. Versions 285x belong to this file."""
import os
import sys
import time
import unittest

from harness import VK_ESCAPE, VK_RETURN, log_messages
from test_run_support import APP_NAME, CANCELED_BOX, STALLED_STEP_SECONDS, Feeder, Run

STEPS = 256
SIZE = STEPS * 64 * 1024  # steps of one of the program's 64 KiB reads each
# The server sends big.bin in steps the test releases, never the last: a stalled transfer gets a
# step every 20 s after the first tenth; a flowing one gets a step every 2 s in the background,
# however slow the test's looks (either way the server is never silent for the program's 30 s
# receive time-out), and a tenth more at once while the box is open.
PACED = {"paced": STEPS}


def part_file_size(run):
    """The size of the run's temporary file (0 before there is one)."""
    return sum(part.stat().st_size for part in run.dest.glob("*.part"))


class UserCancel(unittest.TestCase):
    """One test per way to cancel, so that the cases run in parallel (one ctest part each)."""

    def test_cancel_button_on_a_stalled_transfer(self):
        self.check_cancel("2851", "Cancel button", "stalled")

    def test_escape_key_on_a_flowing_transfer(self):
        self.check_cancel("2852", "Escape key", "flowing")

    def test_close_box_on_a_stalled_transfer(self):
        self.check_cancel("2853", "close box", "stalled")

    def check_cancel(self, version, how, transfer):
        """Cancels mid-download in the way given, and checks the box, the display held while it is
        open, and that the download is abandoned once it is closed."""
        run = Run(self, version)
        data = os.urandom(SIZE)
        run.add_files([("big.bin", data)], {"big.bin": [PACED]})
        if transfer == "stalled":
            feeder = Feeder(run.bucket, "big.bin", STEPS - 1, interval=STALLED_STEP_SECONDS, first=STEPS // 10)
        else:
            feeder = Feeder(run.bucket, "big.bin", STEPS - 1, interval=2.0, first=1)
        self.addCleanup(feeder.stop)

        dialog = run.start()
        run.wait_until(lambda: (dialog.text(124) or "").startswith("Downloading: big.bin ("),
                       "progress of big.bin shown")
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
            # A tenth more of the file arrives while the box is open (the worker writes it to the
            # temporary file); the display must not show it.
            size = part_file_size(run)
            feeder.more(STEPS // 10)
            run.wait_until(lambda: part_file_size(run) >= size + SIZE // 20,  # 64 KiB reads may wait for the rest
                           "more of big.bin written while the box is open")
            time.sleep(1)  # several ticks: they must change nothing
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
