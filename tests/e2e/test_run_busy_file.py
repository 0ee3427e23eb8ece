"""A file whose earlier copy another program holds open (as a virus scanner or a preview pane does:
reading, shared for reading only) while the new copy arrives: the new copy waits beside it and
takes its place once the copy is free; held for longer than the program waits, the run prompts
with the file's Retry/Cancel box, the earlier copy intact and no temporary file left; cancelled
while it waits, the new copy never takes the earlier one's place, even when the copy is let go
right after; the program killed meanwhile leaves no temporary file either. The hold starts before
the run and ends when the test says so.

Each of the program's attempts to move the new copy into place first opens the earlier copy for
deletion, which fails while it is held; the test sees those opens in the program's Wine trace of
the file channel (WINEDEBUG=trace+file): NtCreateFile of data.bin with access 0x110080 (DELETE,
SYNCHRONIZE, FILE_READ_ATTRIBUTES). A Windows program outside the process cannot tell a failed open
of the file it holds, so the test reads that trace: a hold is let go only after the program was
seen trying, whatever the machine's pace. Versions 66xx belong to this file."""
import os
import re
import sys
import time
import unittest
from unittest import mock

import harness
from harness import VK_RETURN, wait_until
from test_run_support import (APP_NAME, CANCELED_BOX, COMPLETE_BOX, CONNECTION_BOX, CONNECTION_TEXT, ERROR_CAPTION,
                              Holder, Run)

ATTEMPT = re.compile(rb'trace:file:NtCreateFile handle=\S+ access=00110080 name=L"[^"]*\\\\data\.bin"')


def whole_part_file(folder, size):
    """True once a temporary file (*.part) of the given size is in the folder."""
    for name in os.listdir(folder):
        if name.endswith(".part"):
            try:
                if os.stat(folder / name).st_size == size:
                    return True
            except OSError:
                pass
    return False


def traced_start(program):
    """Makes the program start with Wine's trace of its file calls in its output."""
    start, environment = program.start, harness.wine_env

    def start_traced(*args, **kwargs):
        with mock.patch.object(harness, "wine_env", lambda: dict(environment(), WINEDEBUG="trace+file")):
            return start(*args, **kwargs)

    program.start = start_traced


def attempts(run):
    """How often the program tried to move data.bin's new copy over the earlier one."""
    try:
        return len(ATTEMPT.findall((run.program.run_dir / "wine-output.txt").read_bytes()))
    except OSError:
        return 0


class BusyEarlierCopy(unittest.TestCase):
    def assert_one_box(self, run, expected):
        """Exactly one message box was shown, with the expected text and buttons. On a busy machine a
        box's title can read as empty at first, so the box is told by its window."""
        boxes = run.gui.seen_boxes()
        self.assertEqual(len({box.hwnd for box in boxes}), 1, run.boxes())
        self.assertTrue(all((box.text, box.buttons) == expected[1:] for box in boxes), run.boxes())

    def start_held(self, version, faults=None):
        """A run whose data.bin replaces an earlier copy that a holder keeps open, started; returns
        the run, the holder, the earlier and the new bytes. The run's dialog is self.dialog."""
        run = Run(self, version)
        earlier, new = os.urandom(150_000), os.urandom(400_000)
        run.add_files([("data.bin", new)], faults)
        run.place([("data.bin", earlier)])
        holder = Holder(self, run, "data.bin")
        traced_start(run.program)
        self.dialog = run.start()
        return run, holder, earlier, new

    def start_with_held_copy(self, version):
        """start_held, returning once the whole new copy waits beside the earlier one."""
        run, holder, earlier, new = self.start_held(version)
        run.wait_until(lambda: whole_part_file(run.dest, len(new)), "the whole new copy waits beside the earlier one")
        return run, holder, earlier, new

    def wait_for_a_failed_attempt(self, run):
        """Waits until the program has tried once to move data.bin's new copy over the held one:
        with the copy still held, that attempt failed and the new copy waits."""
        run.wait_until(lambda: attempts(run) >= 1, "an attempt to replace the held copy, seen in the trace",
                       interval=0.05)

    def test_a_copy_held_for_a_few_seconds_is_replaced_once_free(self):
        run, holder, earlier, new = self.start_with_held_copy("6601")
        self.wait_for_a_failed_attempt(run)
        self.assertEqual((run.dest / "data.bin").read_bytes(), earlier, "replaced while held")
        self.assertEqual(run.boxes(), [], "no prompt while the copy is held")
        holder.release()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertGreaterEqual(attempts(run), 2, "replaced by a later attempt than the first")
        self.assert_one_box(run, COMPLETE_BOX)
        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"], "downloaded once")
        self.assertEqual(run.log()[1], [])
        self.assertEqual(sorted(os.listdir(run.dest)), ["data.bin", "downloader.log", "manifest.dat"])
        self.assertEqual((run.dest / "data.bin").read_bytes(), new)

    def test_a_download_cancelled_while_it_waits_never_replaces_the_earlier_copy(self):
        # The program waits only so long for the copy, and a driver can be slow to start on a busy
        # machine: the click is made ready, only then is the body's last half let go, and the click
        # lands the moment an attempt was seen.
        run, holder, earlier, _ = self.start_held("6604", {"data.bin": [{"paced": 2}]})
        run.bucket.release("data.bin", 1)
        cancel = self.dialog.click_on_signal("Cancel")
        cancel.wait_ready()
        run.bucket.release("data.bin", 2)
        self.wait_for_a_failed_attempt(run)
        cancel.signal()
        cancel.done()
        run.gui.wait_window(title=APP_NAME, contains="Download canceled").key(VK_RETURN)
        # The task is cancelled as the box closes, before the dialog ends; the waiting copy is let
        # go of only then, while the program may still be winding down.
        run.gui.wait_gone(self.dialog)
        holder.release()
        run.finish()

        self.assertEqual(run.boxes(), [CANCELED_BOX])
        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"])
        self.assertEqual(run.log()[1], [])
        self.assertEqual(sorted(os.listdir(run.dest)), ["data.bin", "downloader.log", "manifest.dat"])
        self.assertEqual((run.dest / "data.bin").read_bytes(), earlier)

    def test_a_copy_held_past_the_wait_prompts_and_keeps_its_bytes(self):
        run, holder, earlier, _ = self.start_with_held_copy("6602")
        arrived = time.monotonic()
        prompt = run.gui.wait_window(title=ERROR_CAPTION)
        sys.stderr.write("[prompt %.1f s after the whole new copy was seen] " % (time.monotonic() - arrived))
        self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), CONNECTION_BOX)
        left = sorted(os.listdir(run.dest))
        holder.release()
        self.assertEqual(left, ["data.bin", "downloader.log", "manifest.dat"], "no temporary file left")
        prompt.click("Cancel")
        run.finish()

        self.assert_one_box(run, CONNECTION_BOX)
        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"])
        rest = run.log()[1]
        self.assertEqual(rest[0], CONNECTION_TEXT)
        self.assertEqual(len(rest), 2, rest)
        self.assertIn("cannot replace %sdata.bin" % run.win_dest, rest[1])
        self.assertEqual(sorted(os.listdir(run.dest)), ["data.bin", "downloader.log", "manifest.dat"])
        self.assertEqual((run.dest / "data.bin").read_bytes(), earlier)

    def test_the_program_killed_while_the_new_copy_waits_leaves_the_earlier_copy_alone(self):
        run, holder, earlier, _ = self.start_with_held_copy("6603")
        run.program.kill()
        run.gui.stop_watch()

        # The system deletes the waiting copy as the process goes.
        wait_until(lambda: sorted(os.listdir(run.dest)) == ["data.bin", "downloader.log", "manifest.dat"],
                   "the waiting copy deleted")
        holder.release()
        self.assertEqual((run.dest / "data.bin").read_bytes(), earlier)


if __name__ == "__main__":
    unittest.main()
