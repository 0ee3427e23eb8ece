"""The run's Retry/Cancel prompt (after a missing manifest, or a file whose transfer breaks), opened
over the about box: once the about box is closed, the dialog's Cancel button, Escape key, close box
and an IDOK command do nothing, and Retry in the prompt is honoured afterwards: the run downloads,
completes and starts the installer once. Versions 873x and 874x belong to this file."""
import os
import unittest

from test_run_box_answer import BehindBox, add_tests_per_way, requests_after_waiting
from test_run_support import (COMPLETE_BOX, CONNECTION_BOX, CONNECTION_TEXT, FIREWALL_BOX, FIREWALL_TEXT, RETRYING,
                              installer_bytes)


MISSING, OK, DROPPED = {"status": 404}, {"ok": True}, {"drop_after": 100_000}
PROMPTS = {
    "manifest_404": (30, {"manifest.dat": [MISSING, OK]}, FIREWALL_BOX, FIREWALL_TEXT,
                     [("manifest.dat", MISSING), ("manifest.dat", OK), ("big.bin", "ok"), ("setup.exe", "ok")]),
    "dropped_file": (40, {"big.bin": [DROPPED, OK]}, CONNECTION_BOX, CONNECTION_TEXT,
                     [("manifest.dat", "ok"), ("big.bin", DROPPED), ("big.bin", OK), ("setup.exe", "ok")]),
}


class RetryCancelPrompt(BehindBox, unittest.TestCase):
    def check_prompt_then_retry(self, prompt, index, act):
        first_version, faults, prompt_box, prompt_text, requested = PROMPTS[prompt]
        big = os.urandom(300_000)
        run, dialog, box = self.run_behind_box(
            "87%02d" % (first_version + index), prompt_box[0],
            [("big.bin", big), ("setup.exe", installer_bytes())], faults)
        self.assertEqual((box.message, tuple(box.buttons)), prompt_box[1:])
        self.try_to_cancel(run, dialog, box, act)
        box.click("Retry")
        run.gui.wait_window(title="Download complete").click("OK")
        run.finish()

        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(self.boxes(run), [prompt_box, COMPLETE_BOX])
        self.assertEqual(run.log()[1], [prompt_text, RETRYING])
        self.assertEqual(requests_after_waiting(run), requested)
        self.assertEqual((run.dest / "big.bin").read_bytes(), big)


for _prompt in PROMPTS:
    add_tests_per_way(RetryCancelPrompt, _prompt,
                      lambda self, index, act, prompt=_prompt: self.check_prompt_then_retry(prompt, index, act))


if __name__ == "__main__":
    unittest.main()
