"""File names holding "%" reach the log, the messages and the server unchanged: nothing reads them
as a format. Versions 29xx belong to this file."""
import os
import unittest

from harness import VK_RETURN, checksum
from test_run_support import ERROR_CAPTION, Run


class PercentInNames(unittest.TestCase):
    def test_a_damaged_file_named_with_percent_signs_is_logged_and_refused_verbatim(self):
        run = Run(self, "2910")
        name = "notes 100%s %d%%.bin"
        data = os.urandom(20_000)
        run.add_files([(name, data)], {name: [{"corrupt": True}]})

        run.start()
        error = run.gui.wait_window(title=ERROR_CAPTION)
        expected = "Error downloading %s. Please contact support.talvex.example for assistance." % name
        self.assertEqual(error.message, expected)
        error.key(VK_RETURN)
        run.finish()

        damaged = bytes(b ^ 0x5A for b in data)
        mismatch = "%s: File size/crc mismatch. Received: (%u, %u), expected: (%u, %u)" % (
            name, len(damaged), checksum(damaged), len(data), checksum(data))
        self.assertEqual(run.requested(), ["manifest.dat"] + [name] * 3)
        self.assertEqual(run.log()[1], [mismatch] * 3 + [expected])


if __name__ == "__main__":
    unittest.main()
