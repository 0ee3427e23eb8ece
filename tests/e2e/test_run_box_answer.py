"""While a box of the run is open its answer alone decides how the run ends. The about box is opened
during the run; the completion box, the Retry/Cancel prompt or an error box opens over it, owned by
the dialog; closing the about box enables the dialog again. The dialog's Cancel button, Escape key,
close box and an IDOK command then do nothing: no "Download canceled" box, the dialog stays until
the box is answered, the completion still starts the installer once, and Retry in the prompt is
still honoured (test_run_prompt_answer.py). Versions 871x and 872x belong to this file."""
import os
import unittest

from harness import VK_ESCAPE, manifest_text, wait_until
from test_run_support import COMPLETE_BOX, ERROR_CAPTION, Run, installer_bytes

IDOK = 1
IDM_ABOUTBOX = 16
ABOUT_TITLE = "Info download"
EMPTY_MANIFEST = "empty.dat"
# Until the test switches the faults, manifest.dat leads to a manifest that lists no file, so the
# run waits, fetching it on every tick, until the about box is open.
WAITING = {"manifest.dat": [{"redirect": EMPTY_MANIFEST}]}

WAYS = [
    ("Cancel button", lambda dialog: dialog.click("Cancel")),
    ("Escape key", lambda dialog: dialog.key(VK_ESCAPE)),
    ("close box", lambda dialog: dialog.close()),
    ("IDOK command", lambda dialog: dialog.command(IDOK)),
]


def open_about(run, dialog):
    dialog.syscommand(IDM_ABOUTBOX)
    return run.gui.wait_window(title=ABOUT_TITLE)


def close_about(run, about):
    about.click("OK")
    run.gui.wait_gone(about)


def wait_until_handled(run, dialog):
    """Returns once the dialog has handled what was posted to it so far. Posted messages are taken in
    order: once an about box asked for after them has opened, they have been handled; once it has
    closed again, so has whatever they posted in turn (the close command posts Cancel)."""
    close_about(run, open_about(run, dialog))


def requests_after_waiting(run):
    """(file name, rule) of the requests the run made once the test had switched the faults."""
    return [(r.name, r.rule) for r in run.bucket.requests()
            if r.name != EMPTY_MANIFEST and r.rule != WAITING["manifest.dat"][0]]


class BehindBox:
    """What the tests of a box of the run share; mixed into a unittest.TestCase."""

    def run_behind_box(self, version, box_title, files, faults):
        """Starts a run, opens the about box, lets the run go on (faults) until its own box shows over
        the about box, then closes the about box. Returns (run, dialog, box)."""
        run = Run(self, version)
        run.add_files(files, WAITING)
        (run.bucket.dir / EMPTY_MANIFEST).write_bytes(manifest_text([], "ansi", (), 0))
        dialog = run.start()
        about = open_about(run, dialog)
        run.bucket.set_faults(faults)
        box = run.gui.wait_window(title=box_title)
        self.assertEqual(box.owner, dialog.hwnd, "the dialog owns the box")
        close_about(run, about)
        self.wait_for(lambda: getattr(dialog.refresh(), "enabled", False), "closing the about box enables its owner")
        return run, dialog, box

    def wait_for(self, condition, what):
        """Waits for the condition about the windows while the program runs (a look at them can fail
        now and then under load)."""
        wait_until(condition, what, interval=0.2)

    def try_to_cancel(self, run, dialog, box, act):
        """Uses one of the dialog's ways to cancel behind the box, then checks that it changed nothing:
        the dialog and the box are still shown, and no other box has opened."""
        act(dialog)
        wait_until_handled(run, dialog)
        shown = {(dialog.hwnd, False), (box.hwnd, True)}
        self.wait_for(lambda: {(w.hwnd, w.is_message_box()) for w in run.gui.windows()} == shown,
                      "only the dialog and its box are shown")
        self.assertEqual(run.gui.seen_boxes("Download canceled"), [])

    def boxes(self, run):
        return [b for b in run.boxes() if b[0] != ABOUT_TITLE]


def test_name(prefix, how):
    """The name of the test of one way to cancel, e.g. test_completion_box_escape_key. ctest runs
    the tests of each way as a test of its own (-k escape_key), so the ways run in parallel."""
    return "test_%s_%s" % (prefix, how.lower().replace(" ", "_"))


def add_tests_per_way(cls, prefix, check):
    """Adds to cls one test per way to cancel, each calling check(self, index of the way, act)."""
    for index, (how, act) in enumerate(WAYS):
        setattr(cls, test_name(prefix, how), lambda self, i=index, a=act: check(self, i, a))


class CompletionAndErrorBoxes(BehindBox, unittest.TestCase):
    def check_completion_box(self, index, act):
        big = os.urandom(600_000)
        trickle = {"rate": 300_000}
        run, dialog, box = self.run_behind_box(
            "87%02d" % (10 + index), "Download complete",
            [("big.bin", big), ("setup.exe", installer_bytes())], {"big.bin": [trickle]})
        self.try_to_cancel(run, dialog, box, act)
        box.click("OK")
        run.finish()

        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(self.boxes(run), [COMPLETE_BOX])
        self.assertEqual(run.log()[1], [])
        self.assertEqual(requests_after_waiting(run),
                         [("manifest.dat", "ok"), ("big.bin", trickle), ("setup.exe", "ok")])
        self.assertEqual((run.dest / "big.bin").read_bytes(), big)

    def check_error_box(self, index, act):
        refused = "Error downloading big.bin. Please contact support.talvex.example for assistance."
        corrupt = {"corrupt": True}
        run, dialog, box = self.run_behind_box(
            "87%02d" % (20 + index), ERROR_CAPTION,
            [("big.bin", os.urandom(300_000)), ("setup.exe", installer_bytes())], {"big.bin": [corrupt]})
        self.assertEqual((box.message, box.buttons), (refused, ["OK"]))
        self.try_to_cancel(run, dialog, box, act)
        box.click("OK")
        run.finish()

        self.assertEqual(self.boxes(run), [(ERROR_CAPTION, refused, ("OK",))])
        rest = run.log()[1]
        self.assertEqual(rest[3:], [refused])
        self.assertTrue(all(line.startswith("big.bin: File size/crc mismatch.") for line in rest[:3]), rest)
        self.assertEqual(requests_after_waiting(run), [("manifest.dat", "ok")] + [("big.bin", corrupt)] * 3)
        self.assertEqual(run.installer_runs(0), [])


add_tests_per_way(CompletionAndErrorBoxes, "completion_box", CompletionAndErrorBoxes.check_completion_box)
add_tests_per_way(CompletionAndErrorBoxes, "error_box", CompletionAndErrorBoxes.check_error_box)


if __name__ == "__main__":
    unittest.main()
