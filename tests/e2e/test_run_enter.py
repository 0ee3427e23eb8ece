"""Enter and the IDOK command while a file downloads. The dialog has no OK button: with no button
holding the default, the dialog manager turns Enter into IDOK (Wine does so with the focus on
Cancel). Neither ends the run, which goes on to its completion and starts the installer once. Once
Cancel holds the default (as a push button with the focus does on Windows), Enter does what Cancel
does. Versions 86xx belong to this file."""
import os
import re
import sys
import unittest

from harness import VK_RETURN
from test_run_support import CANCELED_BOX, COMPLETE_BOX, Feeder, Run, installer_bytes

IDOK = 1
VK_TAB = 9
SIZE = 2_400_000
STEPS = 24
# big.bin comes in steps: one more each time the test reads the dialog, never the last before the
# key has been handled, so the run is still downloading then however slow the machine is.
PACED = {"paced": STEPS}
# For the cancel: steps of one 64 KiB read each, one a second, never the last: the body keeps coming
# for longer than any wait of the test, so no receive time-out can end the run before the keys, and
# it never arrives whole.
FLOWING_STEPS = 400
FLOWING_SIZE = FLOWING_STEPS * 64 * 1024
FLOWING = {"paced": FLOWING_STEPS}
BS_TYPEMASK = 0xF
BS_DEFPUSHBUTTON = 1
IDCANCEL = 2
ENTER_TRIES = 5
PROGRESS = re.compile(r"Downloading: big\.bin \(\d+%\)")


class Pace:
    """Releases one more step of big.bin each time it is called, up to all but the last."""

    def __init__(self, run):
        self.run, self.released = run, 0

    def __call__(self):
        if self.released < STEPS - 1:
            self.released += 1
            self.run.bucket.release("big.bin", self.released)


def wait_for_new_progress(test, run, dialog, shown=None, feed=lambda: None):
    """The dialog's per-file line once it shows big.bin's progress and differs from shown; feed is
    called before each look."""
    def new_progress():
        feed()
        text = dialog.text(124)
        return text if text is not None and PROGRESS.fullmatch(text) and text != shown else None
    return run.wait_until(new_progress, "new progress of big.bin after %r" % shown)


def cancel_holds_the_default(dialog):
    """Whether the dialog's Cancel button is now its default push button."""
    window = dialog.refresh()
    cancel = window.child(IDCANCEL) if window else None
    return bool(cancel) and cancel["style"] & BS_TYPEMASK == BS_DEFPUSHBUTTON


def wait_until_handled(test, run, dialog, shown, feed):
    """Returns once the dialog has handled what was posted to it after its line read shown. A tick
    comes only when no posted message waits, and only a tick changes the line; the first change may
    come from a tick that was already running, the second cannot."""
    first = wait_for_new_progress(test, run, dialog, shown, feed=feed)
    wait_for_new_progress(test, run, dialog, first, feed=feed)


class EnterMidDownload(unittest.TestCase):
    def test_idok_and_enter_leave_the_run_going_to_its_installer(self):
        for version, how in (("8601", "IDOK command"), ("8602", "Enter key")):
            with self.subTest(how=how):
                run = Run(self, version)
                data = os.urandom(SIZE)
                run.add_files([("big.bin", data), ("setup.exe", installer_bytes())], {"big.bin": [PACED]})

                dialog = run.start()
                feed = Pace(run)
                shown = wait_for_new_progress(self, run, dialog, feed=feed)
                if how == "IDOK command":
                    dialog.command(IDOK)
                else:
                    dialog.key(VK_RETURN)
                wait_until_handled(self, run, dialog, shown, feed)
                self.assertEqual(run.boxes(), [], "the download goes on without a box")
                run.bucket.release("big.bin", STEPS)
                run.gui.wait_window(title="Download complete").click("OK")
                run.finish()

                self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
                self.assertEqual(run.boxes(), [COMPLETE_BOX])
                self.assertEqual(run.log()[1], [])
                self.assertEqual((run.dest / "big.bin").read_bytes(), data)

    def canceled_box_or_none(self, run, dialog, shown):
        """The "Download canceled" box once it shows, or None once the dialog has handled what was
        posted to it after its line read shown and no box came (see wait_until_handled)."""
        changes = []

        def outcome():
            boxes = run.gui.seen_boxes("Download canceled")
            if boxes:
                return "box"
            text = dialog.text(124)
            if text is not None and PROGRESS.fullmatch(text) and text != (changes[-1] if changes else shown):
                changes.append(text)
            return "handled" if len(changes) >= 2 else None

        if run.wait_until(outcome, "the Enter handled") == "handled":
            return None
        return run.gui.wait_window(contains="Download canceled")

    def test_enter_cancels_once_cancel_holds_the_default(self):
        run = Run(self, "8611")
        data = os.urandom(FLOWING_SIZE)
        run.add_files([("big.bin", data), ("setup.exe", installer_bytes())], {"big.bin": [FLOWING]})

        dialog = run.start()
        feeder = Feeder(run.bucket, "big.bin", limit=FLOWING_STEPS - 1, interval=1, first=1)
        self.addCleanup(feeder.stop)
        wait_for_new_progress(self, run, dialog)
        self.assertFalse(cancel_holds_the_default(dialog), "no button holds the default at first")
        dialog.key(VK_TAB)  # the dialog manager moves the focus to Cancel, which takes the default
        run.wait_until(lambda: cancel_holds_the_default(dialog), "Cancel holds the default after Tab")
        # Enter goes to the focused Cancel only while the dialog has the focus; another test's window
        # that comes forward between the look and the key takes it, and Enter then arrives as IDOK
        # (the dialog manager's default id), which changes nothing. Such a try is seen as handled
        # (two ticks after it) with no box, and the key is given again; a run that never cancels
        # fails after a few tries.
        box = None
        for attempt in range(ENTER_TRIES):
            shown = dialog.text(124)
            target = dialog.key(VK_RETURN, focus=True)
            box = self.canceled_box_or_none(run, dialog, shown)
            if box:
                break
            sys.stderr.write("[Enter (to %s) was handled with no cancel; the focus had moved on] " % target)
            self.assertTrue(cancel_holds_the_default(dialog), "Cancel still holds the default")
        self.assertIsNotNone(box, "Enter never cancelled in %d tries" % ENTER_TRIES)
        feeder.stop()
        self.assertEqual((box.title, box.message, tuple(box.buttons)), CANCELED_BOX)
        box.click("OK")
        run.finish()

        self.assertEqual(run.boxes(), [CANCELED_BOX])
        self.assertEqual(run.installer_runs(0), [])
        self.assertEqual(run.requested(), ["manifest.dat", "big.bin"])
        self.assertFalse((run.dest / "big.bin").exists() and (run.dest / "big.bin").read_bytes() == data)


if __name__ == "__main__":
    unittest.main()
