"""The run's Retry/Cancel prompt (after a missing manifest, or a file whose transfer breaks), opened
over the about box: once the about box is closed, the dialog's Cancel button, Escape key, close box
and an IDOK command do nothing, and Retry in the prompt is honoured afterwards: the run downloads,
completes and starts the installer once. Versions 873x and 874x belong to this file."""
import os
import unittest

from test_run_box_answer import WAYS, BehindBox, requests_after_waiting
from test_run_support import (COMPLETE_BOX, CONNECTION_BOX, CONNECTION_TEXT, FIREWALL_BOX, FIREWALL_TEXT, RETRYING,
                              installer_bytes)


class RetryCancelPrompt(BehindBox, unittest.TestCase):
    def test_retry_cancel_prompt_then_retry(self):
        missing, ok, dropped = {"status": 404}, {"ok": True}, {"drop_after": 100_000}
        prompts = [
            ("manifest 404", 30, {"manifest.dat": [missing, ok]}, FIREWALL_BOX, FIREWALL_TEXT,
             [("manifest.dat", missing), ("manifest.dat", ok), ("big.bin", "ok"), ("setup.exe", "ok")]),
            ("dropped file", 40, {"big.bin": [dropped, ok]}, CONNECTION_BOX, CONNECTION_TEXT,
             [("manifest.dat", "ok"), ("big.bin", dropped), ("big.bin", ok), ("setup.exe", "ok")]),
        ]
        for prompt, first_version, faults, prompt_box, prompt_text, requested in prompts:
            for index, (how, act) in enumerate(WAYS):
                with self.subTest(prompt=prompt, how=how):
                    big = os.urandom(300_000)
                    run, dialog, box = self.run_behind_box(
                        "87%02d" % (first_version + index), prompt_box[0],
                        [("big.bin", big), ("setup.exe", installer_bytes())], faults)
                    self.assertEqual((box.message, tuple(box.buttons)), prompt_box[1:])
                    self.try_to_cancel(run, dialog, box, act)
                    box.click("Retry")
                    run.gui.wait_window(title="Download complete", timeout=60).click("OK")
                    run.finish()

                    self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
                    self.assertEqual(self.boxes(run), [prompt_box, COMPLETE_BOX])
                    self.assertEqual(run.log()[1], [prompt_text, RETRYING])
                    self.assertEqual(requests_after_waiting(run), requested)
                    self.assertEqual((run.dest / "big.bin").read_bytes(), big)


if __name__ == "__main__":
    unittest.main()
