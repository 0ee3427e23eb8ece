"""The manifest fetch: a missing manifest prompts (Retry fetches it again on the next tick, every
other answer ends the run with the HTTP kit's error text in the log), and a manifest that lists no
file is fetched again on every tick until the user cancels. Versions 27xx belong to this file."""
import json
import os
import sys
import unittest

import harness
from harness import SC_CLOSE, VK_ESCAPE, VK_RETURN, ProgramEnded, log_messages
from test_run_support import (APP_NAME, CANCELED_BOX, COMPLETE_BOX, ERROR_CAPTION, FIREWALL_BOX, FIREWALL_TEXT,
                              RETRYING, Run)


def answer(box, how):
    if how == "Cancel button":
        box.click("Cancel")
    elif how == "Escape key":
        box.key(VK_ESCAPE)
    elif how == "close box":
        box.syscommand(SC_CLOSE)
    else:
        raise ValueError(how)


def wait_for_fetch_prompt(test, run, dialog):
    prompt = run.gui.wait_window(title=ERROR_CAPTION)
    test.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), FIREWALL_BOX)
    test.assertEqual(prompt.owner, dialog.hwnd, "the dialog owns the prompt")
    return prompt


class MissingManifest(unittest.TestCase):
    def test_retry_fetches_the_manifest_again_and_downloads_in_that_tick(self):
        for version, how in (("2701", "Retry button"), ("2702", "Enter key")):
            with self.subTest(how=how):
                files = [("a.bin", os.urandom(100_000)), ("b.bin", os.urandom(20_000))]
                run = self.answer_retry(version, how, files)
                run.gui.wait_window(title="Download complete").key(VK_RETURN)
                run.finish()

                requests = run.bucket.requests()
                self.assertEqual([(r.name, r.rule) for r in requests],
                                 [("manifest.dat", "ok"), ("manifest.dat", "ok"), ("a.bin", "ok"), ("b.bin", "ok")])
                self.assertEqual(run.log()[1], [FIREWALL_TEXT, RETRYING])
                self.assertEqual(run.boxes(), [FIREWALL_BOX, COMPLETE_BOX])
                for name, data in files:
                    self.assertEqual((run.dest / name).read_bytes(), data, name)

    def answer_retry(self, version, how, files):
        """Runs until the fetch prompt, then serves the files and answers Retry by the button or by
        Enter. Retry, the default button, has the focus whenever the box is active, so Enter answers
        it. When another test's window takes the focus before the key is handled, the box answers
        OK instead and the run is made again."""
        for _ in range(10):
            run = Run(self, version)
            prompt = wait_for_fetch_prompt(self, run, run.start())
            run.add_files(files)
            self.assertEqual(run.requested(), ["manifest.dat"], "nothing fetched while the prompt is open")
            if how == "Retry button":
                prompt.click("Retry")
                return run
            retry = next(c["hwnd"] for c in prompt.children if c["text"].replace("&", "") == "Retry")
            # Brought to the front and given Enter in one go, so that no other window comes between.
            code, out = harness._driver(["key", "--hwnd", prompt.hwnd, "--vk", VK_RETURN, "--focus"], check=False)
            if code != 0:  # other tests' windows kept taking the focus: this run ends unused
                prompt.click("Cancel")
            else:
                self.assertEqual(json.loads(out)["target"], retry, "Retry is the default button")
                if self.retried(run):
                    return run
            sys.stderr.write("[the prompt lost the focus before Enter; running again] ")
            run.finish()
        self.fail("the prompt kept losing the focus to other windows")

    def retried(self, run):
        """Whether the answer was Retry: "Retrying..." is logged, or else the program ends."""
        try:
            run.wait_until(lambda: RETRYING in log_messages(run.dest), "Retry taken")
        except ProgramEnded:
            return False
        return True

    def test_any_other_answer_ends_the_run_with_the_kit_error_text_logged(self):
        for version, how in (("2711", "Cancel button"), ("2712", "Escape key"), ("2713", "close box")):
            with self.subTest(how=how):
                run = Run(self, version)
                answer(wait_for_fetch_prompt(self, run, run.start()), how)
                run.finish()

                self.assertEqual(run.requested(), ["manifest.dat"])
                rest = run.log()[1]
                self.assertEqual(rest[0], FIREWALL_TEXT)
                self.assertEqual(len(rest), 2, rest)
                self.assertIn("404", rest[1])
                self.assertIn(run.bucket.url + "manifest.dat", rest[1])
                self.assertEqual(run.boxes(), [FIREWALL_BOX], "no Download canceled box")


class EmptyManifest(unittest.TestCase):
    def test_files_0_is_fetched_again_every_tick_until_the_user_cancels(self):
        run = Run(self, "2721")
        run.bucket.write_manifest([])
        dialog = run.start()
        # Fetched again and again (ticks come later on a busy machine, but they come).
        run.wait_until(lambda: run.bucket.count("manifest.dat") >= 5, "the manifest fetched five times")
        self.assertEqual(run.boxes(), [])
        self.assertEqual(dialog.text(124), "Connecting to server...")
        dialog.click("Cancel")
        box = run.gui.wait_window(title=APP_NAME, contains="Download canceled")
        self.assertEqual((box.title, box.message, tuple(box.buttons)), CANCELED_BOX)
        fetched = run.bucket.count("manifest.dat")
        box.key(VK_RETURN)
        run.finish()

        self.assertEqual(run.bucket.count("manifest.dat"), fetched, "no fetch once the user has cancelled")
        self.assertEqual(set(run.requested()), {"manifest.dat"})
        self.assertEqual(run.log(), ({}, []))
        self.assertEqual(run.boxes(), [CANCELED_BOX])


if __name__ == "__main__":
    unittest.main()
