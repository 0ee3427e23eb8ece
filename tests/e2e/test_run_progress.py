"""The progress display of a slow download: the per-file line, the bar and the log rise with the
file's percentage, files already on disk count as done, and the total line shows the time left
once more than 10 s of transfer have been sampled. Versions 28xx below 2850 belong to this file."""
import os
import re
import time
import unittest

from harness import HUNG_SECONDS, VK_RETURN
from test_run_support import COMPLETE_BOX, Run

MB = 1 << 20
STEPS = 20
STEP_SECONDS = 0.75
FILE_LINE = re.compile(r"Downloading: big\.bin \((\d+)%\)")
TOTAL_LINE = re.compile(r"Total progress: (\d+)/(\d+) MB(?:, (?:(\d+) secs|(\d+) mins|\d+\.\d hrs) left)?")


class SlowDownload(unittest.TestCase):
    def test_percentages_bar_log_and_time_left_rise_while_a_throttled_file_arrives(self):
        run = Run(self, "2801")
        base, big = os.urandom(1 * MB), os.urandom(5 * MB)
        # The server sends big.bin in 20 steps, the next only after the test has looked at the dialog
        # and no sooner than 0.75 s after the last: more than 10 s of transfer get sampled, and every
        # step is seen, however long a look takes.
        run.add_files([("base.bin", base), ("big.bin", big)], {"big.bin": [{"paced": STEPS}]})
        run.place([("base.bin", base)])
        total = len(base) + len(big)

        started = time.monotonic()
        dialog = run.start()
        snapshots = []  # (seconds since the start, percent in line 124, line 125, bar position)
        released, released_at = 0, time.monotonic()
        # One look per round; the boxes come from the run's watcher. The loop ends with the box that
        # ends the download, however long each look takes; a program that ends first fails.
        while not run.gui.seen_boxes():
            self.assertTrue(run.alive(), "the program ended during the download (step %d)" % released)
            window = dialog.refresh()
            if window is None:
                break
            file_line, total_line = window.child(124)["text"], window.child(125)["text"]
            match = FILE_LINE.fullmatch(file_line)
            if match:
                snapshots.append((time.monotonic() - started, int(match.group(1)), total_line,
                                  window.child(123)["pos"]))
            else:
                self.assertEqual(file_line, "Connecting to server...")
            if released < STEPS and time.monotonic() - released_at >= STEP_SECONDS:
                released, released_at = released + 1, time.monotonic()
                run.bucket.release("big.bin", released)
            self.assertLess(time.monotonic() - released_at, HUNG_SECONDS,
                            "the download did not go on after step %d" % released)
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertGreater(len(snapshots), 5, snapshots)
        percents = [s[1] for s in snapshots]
        bars = [s[3] for s in snapshots]
        self.assertEqual(percents, sorted(percents), snapshots)
        self.assertEqual(bars, sorted(bars), snapshots)
        self.assertGreater(percents[-1], percents[0], snapshots)
        self.assertGreater(bars[-1], bars[0], snapshots)
        with_time_left = []
        for seconds, percent, total_line, bar in snapshots:
            match = TOTAL_LINE.fullmatch(total_line)
            self.assertIsNotNone(match, total_line)
            now = len(base) + len(big) * percent // 100
            # Line 125 and the bar are read after line 124, so a tick in between can only raise them.
            self.assertGreaterEqual(bar, now * 100 // total, (percent, bar))
            self.assertLessEqual(bar, 100)
            self.assertGreaterEqual(int(match.group(1)), now >> 20, total_line)
            self.assertEqual(int(match.group(2)), total >> 20, total_line)
            if total_line.endswith(" left"):
                with_time_left.append(total_line)
                # What has been sampled never exceeds the time the program has been running.
                self.assertGreater(seconds, 10, total_line)
        self.assertTrue(with_time_left, [s[2] for s in snapshots])
        self.assertTrue(any(re.search(r", \d+ secs left$", line) for line in with_time_left), with_time_left)

        progress, rest = run.log()
        self.assertEqual(rest, [])
        self.assertEqual(list(progress), ["big.bin"], "nothing logged for a file found intact")
        logged = progress["big.bin"]
        self.assertGreater(len(logged), 10, logged)
        self.assertTrue(all(a < b for a, b in zip(logged, logged[1:])), logged)
        self.assertTrue(set(percents) <= set(logged), (percents, logged))

        self.assertEqual(run.requested(), ["manifest.dat", "big.bin"])
        self.assertEqual((run.dest / "big.bin").read_bytes(), big)
        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertFalse((run.dest / "installer-ran.txt").exists(), "no .exe listed, nothing started")


if __name__ == "__main__":
    unittest.main()
