"""A server that accepts the connection, reads the request and then sends nothing at all: the
manifest fetch and a listed file's download each end in their usual Retry/Cancel prompt within the
HTTP kit's time-out (30 s), and on Cancel the log names the time-out. Both runs go at once, so the
test waits about one time-out. Versions 71xx belong to this file."""
import os
import sys
import time
import unittest

from test_run_support import CONNECTION_BOX, CONNECTION_TEXT, ERROR_CAPTION, FIREWALL_BOX, FIREWALL_TEXT, Run

SILENT = {"silent": 120}  # longer than the test: only the client can end the wait
BOUND = 45  # seconds from the start to the prompt: the kit's 30 s time-out, start-up and a loaded machine


class SilentServer(unittest.TestCase):
    def test_the_prompt_comes_within_the_timeout_and_the_log_names_it(self):
        manifest_run = Run(self, "7101")
        manifest_run.add_files([("a.bin", os.urandom(10_000))], {"manifest.dat": [SILENT]})
        file_run = Run(self, "7102")
        file_run.add_files([("big.bin", os.urandom(300_000))], {"big.bin": [SILENT]})

        # While the manifest is fetched the dialog's thread waits and its title cannot be read, so
        # the manifest run is watched for its prompt alone.
        cases = [(manifest_run, "manifest.dat", FIREWALL_BOX, FIREWALL_TEXT, ["downloader.log"]),
                 (file_run, "big.bin", CONNECTION_BOX, CONNECTION_TEXT, ["downloader.log", "manifest.dat"])]
        started = time.monotonic()
        for run, *_ in cases:
            run.gui.watch()
            run.program.start()
        for run, name, box, text, left in cases:
            with self.subTest(waiting_for=name):
                prompt = run.gui.wait_window(title=ERROR_CAPTION, timeout=BOUND + 15)
                seconds = time.monotonic() - started
                sys.stderr.write("[%s: prompt after %.1f s] " % (name, seconds))
                self.assertLess(seconds, BOUND)
                self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), box)
                prompt.click("Cancel")
                run.finish()

                self.assertEqual(run.requested()[-1], name)
                self.assertEqual(run.bucket.count(name), 1, "no retry without the user")
                rest = run.log()[1]
                self.assertEqual(rest[0], text)
                self.assertEqual(len(rest), 2, rest)
                self.assertIn(run.bucket.url + name, rest[1])
                self.assertIn("time-out: no answer from the server within 30 s", rest[1])
                self.assertEqual(run.boxes(), [box], "no Download canceled box")
                self.assertEqual(sorted(os.listdir(run.dest)), left, "no temporary file left")


if __name__ == "__main__":
    unittest.main()
