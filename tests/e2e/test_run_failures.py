"""Files that arrive damaged or not at all: automatic restarts after a size/checksum mismatch up to
three starts, the connection-error prompt after a broken transfer, and Retry. Versions 26xx belong
to this file."""
import os
import unittest

from harness import VK_RETURN, checksum
from test_run_support import (COMPLETE_BOX, CONNECTION_BOX, CONNECTION_TEXT, ERROR_CAPTION, RETRYING, Run)

CORRUPT = {"corrupt": True}


def mismatch_line(name, data):
    """The log line of a download of data that the server sent with every byte XOR 0x5A."""
    damaged = bytes(b ^ 0x5A for b in data)
    return "%s: File size/crc mismatch. Received: (%u, %u), expected: (%u, %u)" % (
        name, len(damaged), checksum(damaged), len(data), checksum(data))


class DamagedFiles(unittest.TestCase):
    def test_a_file_always_damaged_is_fetched_three_times_then_refused(self):
        run = Run(self, "2601")
        first, data = os.urandom(50_000), os.urandom(300_000)
        run.add_files([("first.bin", first), ("data.bin", data)], {"data.bin": [CORRUPT]})

        run.start()
        error = run.gui.wait_window(title=ERROR_CAPTION)
        expected = "Error downloading data.bin. Please contact support.talvex.example for assistance."
        self.assertEqual((error.message, error.buttons), (expected, ["OK"]))
        error.key(VK_RETURN)
        run.finish()

        self.assertEqual(run.requested(), ["manifest.dat", "first.bin"] + ["data.bin"] * 3)
        self.assertEqual(run.log()[1], [mismatch_line("data.bin", data)] * 3 + [expected])
        self.assertEqual(run.boxes(), [(ERROR_CAPTION, expected, ("OK",))], "no Download canceled box")
        self.assertFalse((run.dest / "data.bin").exists(), "a damaged file is deleted")
        self.assertEqual((run.dest / "first.bin").read_bytes(), first)

    def test_retry_after_a_failed_transfer_gives_the_file_three_more_starts(self):
        run = Run(self, "2602")
        data = os.urandom(200_000)
        # Two mismatches spend two of the three starts; the failed third transfer asks the user.
        rules = [CORRUPT, CORRUPT, {"status": 500}, CORRUPT, CORRUPT, {"ok": True}]
        run.add_files([("data.bin", data)], {"data.bin": rules})

        run.start()
        prompt = run.gui.wait_window(title=ERROR_CAPTION)
        self.assertEqual(prompt.message, CONNECTION_TEXT)
        self.assertEqual(run.bucket.count("data.bin"), 3)
        prompt.click("Retry")
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.requested(), ["manifest.dat"] + ["data.bin"] * 6)
        mismatch = mismatch_line("data.bin", data)
        self.assertEqual(run.log()[1], [mismatch, mismatch, CONNECTION_TEXT, RETRYING, mismatch, mismatch])
        self.assertEqual(run.boxes(), [CONNECTION_BOX, COMPLETE_BOX])
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)


class BrokenTransfer(unittest.TestCase):
    def test_a_dropped_connection_prompts_and_retry_fetches_only_that_file_again(self):
        run = Run(self, "2603")
        one, two, three = os.urandom(100_000), os.urandom(2_000_000), os.urandom(10_000)
        run.add_files([("one.bin", one), ("two.bin", two), ("three.bin", three)],
                      {"two.bin": [{"drop_after": 500_000}, {"ok": True}]})

        dialog = run.start()
        prompt = run.gui.wait_window(title=ERROR_CAPTION)
        self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), CONNECTION_BOX)
        self.assertEqual(prompt.owner, dialog.hwnd, "the dialog owns the prompt")
        self.assertEqual(run.requested(), ["manifest.dat", "one.bin", "two.bin"], "no retry without the user")
        prompt.click("Retry")
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.requested(), ["manifest.dat", "one.bin", "two.bin", "two.bin", "three.bin"])
        self.assertEqual(run.log()[1], [CONNECTION_TEXT, RETRYING])
        self.assertEqual(run.boxes(), [CONNECTION_BOX, COMPLETE_BOX])
        for name, data in (("one.bin", one), ("two.bin", two), ("three.bin", three)):
            self.assertEqual((run.dest / name).read_bytes(), data, name)


if __name__ == "__main__":
    unittest.main()
