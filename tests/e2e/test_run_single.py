"""One run per destination folder: a second start of the same product while a run goes on brings
that run's dialog back to the front and ends at once without touching anything (no log line, no
request, no box, no file), while another product still runs beside it. Versions 64xx belong to
this file."""
import json
import os
import subprocess
import time
import unittest

import harness
from harness import FILE_STATUS_ID, HUNG_SECONDS, VK_RETURN, Program, StartedProgram, build_dir, read_log, wine_env
from test_run_support import (COMPLETE_BOX, CONNECTION_BOX, CONNECTION_TEXT, ERROR_CAPTION, RETRYING, SC_MINIMIZE,
                              Run, installer_bytes)


def start_again(test, program):
    """Starts the program's own copy once more, as a second click on it would."""
    second = StartedProgram(program.path, [], program.run_dir / "second-start-output.txt",
                            program.run_dir / "second-exit-code.txt")
    test.addCleanup(second.kill)
    return second


def download_dialogs(run):
    return [w for w in run.gui.windows() if w.child(FILE_STATUS_ID) is not None]


def shown_as(window, rect):
    """Whether the window covers rect now (a minimised one is parked elsewhere: off the screen on
    Windows, as a small bar at the foot of Wine's desktop)."""
    return window.refresh().rect == rect


def wait_until(test, condition, what, timeout=HUNG_SECONDS):
    deadline = time.monotonic() + timeout
    while not condition():
        test.assertLess(time.monotonic(), deadline, "not after %s s: %s" % (timeout, what))
        time.sleep(0.1)


class ForegroundWatch:
    """Every window that has the foreground on the build's desktop from now on, however briefly, as
    the GUI driver sees it looking every 10 ms (for at most `seconds`, or until `until` has it)."""

    def __init__(self, test, seconds, until):
        self.path = build_dir() / "e2e-runs" / ("foreground-%d.txt" % os.getpid())
        self._output = open(self.path, "wb")
        test.addCleanup(self._output.close)
        harness.ensure_wineserver()
        self.process = subprocess.Popen(
            [str(build_dir() / "wine-run.sh"), str(build_dir() / "tools" / "guidriver.exe"), "foreground",
             "--watch", str(seconds), "--until", until],
            env=wine_env(), stdin=subprocess.DEVNULL, stdout=self._output, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        wait_until(test, lambda: self.seen() or self.process.poll() is not None, "the foreground watch started")

    def seen(self):
        lines = self.path.read_text(encoding="utf-8", errors="replace").splitlines()
        return [json.loads(line)["hwnd"] for line in lines if line.strip().endswith("}")]

    def finish(self, timeout):
        self.process.wait(timeout)
        return self.seen()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def folder_state(folder):
    """Every file of the folder with its size and modification time."""
    return {entry.name: (entry.stat().st_size, entry.stat().st_mtime_ns) for entry in os.scandir(folder)}


class SecondStart(unittest.TestCase):
    def test_a_second_start_in_the_middle_of_a_run_touches_nothing(self):
        run = Run(self, "6401")
        data = os.urandom(300_000)
        run.add_files([("setup.exe", installer_bytes()), ("data.bin", data)],
                      {"data.bin": [{"status": 500}, {"ok": True}]})
        dialog = run.start()
        # The Retry/Cancel prompt holds the first run between two downloads.
        prompt = run.gui.wait_window(title=ERROR_CAPTION)
        self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), CONNECTION_BOX)
        log_before = read_log(run.dest)[0]
        requests_before = run.requested()
        folder_before = folder_state(run.dest)

        self.assertEqual(start_again(self, run.program).wait(HUNG_SECONDS), 0)
        # A copy under another name of the same product and version shares the destination folder.
        copy = Program("run-6401-copy", "download_vrz_en_6401.exe")
        self.addCleanup(copy.kill)
        self.assertEqual(copy.start().wait(), 0)

        self.assertEqual(read_log(run.dest)[0], log_before, "the second start wrote or deleted no log line")
        self.assertEqual(run.requested(), requests_before, "the second start fetched nothing")
        self.assertEqual(folder_state(run.dest), folder_before)
        self.assertEqual([d.hwnd for d in download_dialogs(run)], [dialog.hwnd], "one dialog")
        self.assertEqual(run.boxes(), [CONNECTION_BOX], "the second start showed no box")

        # The first run goes on to its end and starts the installer once.
        self.assertTrue(run.program.running())
        prompt.click("Retry")
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()
        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(run.log()[1], [CONNECTION_TEXT, RETRYING], "one start, its lines unbroken")
        self.assertEqual(run.requested(), ["manifest.dat", "setup.exe", "data.bin", "data.bin"])
        self.assertEqual(run.boxes(), [CONNECTION_BOX, COMPLETE_BOX])
        self.assertEqual((run.dest / "data.bin").read_bytes(), data)

    def test_a_second_start_brings_the_minimised_dialog_back(self):
        run = Run(self, "6402")
        run.bucket.write_manifest([])  # an empty list: the first run asks again on every tick, logging nothing
        dialog = run.start()
        dialog.syscommand(SC_MINIMIZE)
        wait_until(self, lambda: not shown_as(dialog, dialog.rect), "the dialog is minimised")
        log_before = read_log(run.dest)[0]

        second = start_again(self, run.program)
        self.assertEqual(second.wait(HUNG_SECONDS), 0, "a run with an empty list never ends by itself: this is the second")

        wait_until(self, lambda: shown_as(dialog, dialog.rect), "the dialog is shown again")
        self.assertEqual([d.hwnd for d in download_dialogs(run)], [dialog.hwnd], "one dialog")
        self.assertEqual(read_log(run.dest)[0], log_before)
        self.assertEqual(run.boxes(), [])

        # The first run picks up the files once they are listed, and starts the installer once.
        files = [("setup.exe", installer_bytes()), ("data.bin", os.urandom(100_000))]
        run.add_files(files)
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()
        self.assertEqual(run.installer_runs(1), [run.installer_line("setup.exe")])
        self.assertEqual(run.log()[1], [])
        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        self.assertEqual([name for name in run.requested() if name != "manifest.dat"], ["setup.exe", "data.bin"])
        for name, data in files:
            self.assertEqual((run.dest / name).read_bytes(), data, name)

    def test_a_second_start_brings_the_open_prompt_forward_not_the_dialog_behind_it(self):
        run = Run(self, "6421")
        run.add_files([("data.bin", os.urandom(50_000))], {"data.bin": [{"status": 500}]})
        dialog = run.start()
        prompt = run.gui.wait_window(title=ERROR_CAPTION)
        # Another product's idle dialog takes the foreground whenever that product is started again.
        other = Run(self, "6422")
        other.bucket.write_manifest([])
        other.start()

        # Starting the other product again takes the foreground from the prompt. Programs of tests
        # running at the same time take it too as their windows open: an attempt counts only when
        # the prompt did not have it right before the second start. Every window that has it
        # afterwards, even for a moment, is seen by a watch started first.
        seen = []
        for _ in range(3):
            self.assertEqual(start_again(self, other.program).wait(HUNG_SECONDS), 0)
            watch = ForegroundWatch(self, 120, prompt.hwnd)  # it ends once the prompt has it
            self.assertTrue(watch.seen(), "the foreground watch did not start")
            if watch.seen()[0] == prompt.hwnd:
                watch.stop()
                seen.append("the prompt still in front")
                continue
            self.assertEqual(start_again(self, run.program).wait(HUNG_SECONDS), 0)
            after = watch.finish(HUNG_SECONDS)[1:]
            before_prompt = after[:after.index(prompt.hwnd)] if prompt.hwnd in after else after
            self.assertNotIn(dialog.hwnd, before_prompt, "the disabled dialog came forward: %r" % after)
            if prompt.hwnd in after:
                break
            seen.append(("after the second start", after))
        else:
            self.fail("the prompt %s never came forward: %r" % (prompt.hwnd, seen))
        self.assertEqual(run.boxes(), [CONNECTION_BOX], "the second start showed no box")
        self.assertEqual([d.hwnd for d in download_dialogs(run)], [dialog.hwnd], "one dialog")

    def test_another_product_runs_beside_a_running_one(self):
        held = Run(self, "6411")
        held.add_files([("data.bin", os.urandom(50_000))], {"data.bin": [{"status": 500}, {"ok": True}]})
        held.start()
        prompt = held.gui.wait_window(title=ERROR_CAPTION)

        other = Run(self, "6412")
        files = [("setup.exe", installer_bytes()), ("other.bin", os.urandom(80_000))]
        other.add_files(files)
        other.start()
        other.gui.wait_window(title="Download complete").key(VK_RETURN)
        other.finish()
        self.assertEqual(other.installer_runs(1), [other.installer_line("setup.exe")])
        self.assertEqual(other.boxes(), [COMPLETE_BOX])
        for name, data in files:
            self.assertEqual((other.dest / name).read_bytes(), data, name)

        self.assertTrue(held.program.running())
        prompt.click("Retry")
        held.gui.wait_window(title="Download complete").key(VK_RETURN)
        held.finish()
        self.assertEqual(held.boxes(), [CONNECTION_BOX, COMPLETE_BOX])


if __name__ == "__main__":
    unittest.main()
