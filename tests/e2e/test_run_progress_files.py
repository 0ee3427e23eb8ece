"""Progress across several files: each file's percentage, bar and log lines start afresh, and the
time left counts only what arrives during the run, measured against everything still to come.
Versions 88xx belong to this file."""
import os
import re
import time
import unittest

from harness import VK_RETURN
from test_run_support import COMPLETE_BOX, Run

MIB = 1 << 20
RATE = MIB  # bytes per second the server sends each throttled file at, at most
FILE_LINE = re.compile(r"Downloading: (one|two)\.bin \((\d+)%\)")
TOTAL_LINE = re.compile(r"Total progress: (\d+)/(\d+) MB(, .* left)?")


def seconds_left_at_most(suffix):
    """The largest time left in seconds that the total line's suffix can stand for."""
    for pattern, bound in ((r", (\d+) secs left", lambda n: int(n) + 0.5),
                           (r", 2 mins left", lambda: 180),  # 60 < L <= 120, or 120 < L < 180 truncated
                           (r", (\d+) mins left", lambda n: 60 * (int(n) + 1)),
                           (r", (\d+\.\d) hrs left", lambda h: (float(h) + 0.05) * 3600)):
        match = re.fullmatch(pattern, suffix)
        if match:
            return bound(*match.groups())
    raise AssertionError("unexpected time left %r" % suffix)


class ProgressAcrossFiles(unittest.TestCase):
    def test_each_file_starts_afresh_and_the_time_left_covers_all_that_is_still_to_come(self):
        run = Run(self, "8801")
        # A large file intact at the start, then about 24 s and 8 s of throttled transfer. The server
        # holds the second half of one.bin until the test has seen the time left during that file
        # (or for at most 15 s, well within the program's time-out for a silent server).
        base, one, two = os.urandom(16 * MIB), os.urandom(24 * MIB), os.urandom(8 * MIB)
        run.add_files([("base.bin", base), ("one.bin", one), ("two.bin", two)],
                      {"one.bin": [{"rate": RATE, "paced": 2}], "two.bin": [{"rate": RATE}]})
        run.bucket.release("one.bin", 1)
        run.place([("base.bin", base)])
        total = len(base) + len(one) + len(two)

        dialog = run.start()
        snapshots = []  # (file shown in line 124, line 125)
        held_since, released_all = None, False
        last_change, last_seen = time.monotonic(), None
        while not run.gui.message_boxes():
            window = dialog.refresh()
            if window is None:
                break
            file_line = window.child(124)["text"]
            match = FILE_LINE.fullmatch(file_line)
            if match:
                snapshots.append((match.group(1), window.child(125)["text"]))
                if held_since is None and match.group(1) == "one" and int(match.group(2)) >= 50:
                    held_since = time.monotonic()
            if held_since is not None and not released_all and (
                    time.monotonic() - held_since > 15 or
                    any(name == "one" and line.endswith(" left") for name, line in snapshots)):
                run.bucket.release("one.bin", 2)
                released_all = True
            if file_line != last_seen:
                last_change, last_seen = time.monotonic(), file_line
            self.assertLess(time.monotonic() - last_change, 60, "the download stopped at %r" % file_line)
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        # The rate is measured only over bytes that arrived during the run, so it never exceeds the
        # server's; the time left then never falls far below what all unreceived bytes take at that
        # rate. Counting the intact file or earlier files as received, or leaving out the files not
        # yet started, makes it several times shorter.
        with_time_left = [(name, line) for name, line in snapshots if line.endswith(" left")]
        for name, line in with_time_left:
            match = TOTAL_LINE.fullmatch(line)
            self.assertIsNotNone(match, line)
            self.assertEqual(int(match.group(2)), total >> 20, line)
            not_received = total - (int(match.group(1)) + 1) * MIB  # at least this much
            self.assertGreater(seconds_left_at_most(match.group(3)), not_received / (1.25 * RATE), line)
        self.assertIn("one", [name for name, _ in with_time_left], "no time left seen during the first file")

        progress, rest = run.log()
        self.assertEqual(rest, [])
        first, second = progress.get("one.bin", []), progress.get("two.bin", [])
        self.assertTrue(first and second, progress)
        # Lines show only rising percentages; the second file's start from its own low values.
        self.assertLess(second[0], first[-1], (first, second))
        self.assertEqual(second, sorted(set(second)), second)

        self.assertEqual(run.requested(), ["manifest.dat", "one.bin", "two.bin"])
        self.assertTrue((run.dest / "two.bin").read_bytes() == two)
        self.assertEqual(run.boxes(), [COMPLETE_BOX])


if __name__ == "__main__":
    unittest.main()
