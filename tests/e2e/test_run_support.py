"""What the download-run tests (test_run_*.py) share: one run of the program for one product version
with its remote folder, its emptied destination folder and a watcher of its boxes; the log split
into per-file progress lines and the rest; the sample installer's marker. The checks at the end
test these helpers themselves, without Wine."""
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

import harness
from harness import (HUNG_SECONDS, POLL_SECONDS, Bucket, Gui, Program, build_dir, dest_dir, downloads_dir, log_messages,
                     processes_naming, wait_until, windows_path)

APP_NAME = "Talvex Software Downloader"
ERROR_CAPTION = "Errore"
COMPLETE_BOX = ("Download complete", "Download complete. Press OK to start installer.", ("OK",))
CANCELED_BOX = (APP_NAME, "Download canceled", ("OK",))
FIREWALL_TEXT = ("The downloader was unable to reach the server.\n\n"
                 "This is usually caused by an antivirus program or firewall blocking Internet access to the "
                 "downloader.\n\n"
                 "If you continue to experience this error, please visit https://support.talvex.example and "
                 "click Support")
CONNECTION_TEXT = ("The downloader was unable to reach the server. Please check your Internet connection and try "
                   "again.\n\n"
                   "If you continue to experience this error, please contact Talvex Software for Support")
FIREWALL_BOX = (ERROR_CAPTION, FIREWALL_TEXT, ("Retry", "Cancel"))
CONNECTION_BOX = (ERROR_CAPTION, CONNECTION_TEXT, ("Retry", "Cancel"))
RETRYING = "Retrying..."

SC_MINIMIZE = 0xF020


def product_title(version):
    """The title of product code vrz for a four-digit version: "2401" -> "... 2024 Trial Version 24.01"."""
    return "Talvex Verdanto 20%s Trial Version %s.%s" % (version[:2], version[:2], version[2:])


def installer_bytes():
    """The sample installer: appends "<its own path>|<current folder>" to installer-ran.txt there."""
    return (build_dir() / "tools" / "sample-installer.exe").read_bytes()


# A stalled transfer gets one more step every 20 s after its first: its read waits nearly all the
# time, yet the server is never silent for the program's 30 s receive time-out, however slow the test.
STALLED_STEP_SECONDS = 20


class Feeder:
    """Lets the test server send a body served with the rule {"paced": K} step by step in the
    background, one more step every interval, up to `limit` steps, until stop(); more(n) releases n
    steps at once where a test wants the display to move before its next look. With a limit below K
    the body never arrives whole, however slow the test; with steps coming more often than the
    program's receive time-out (30 s), the server is never silent long enough to fail the download."""

    def __init__(self, bucket, name, limit, interval=0.2, first=0):
        self.bucket, self.name, self.limit, self.interval = bucket, name, limit, interval
        self.released = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._release(first)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def more(self, steps=1):
        self._release(self.released + steps)

    def _release(self, steps):
        with self._lock:
            self.released = min(self.limit, steps)
            self.bucket.release(self.name, self.released)

    def _run(self):
        while not self._stop.wait(self.interval) and self.released < self.limit:
            self.more()

    def stop(self):
        self._stop.set()
        self._thread.join()


def split_progress(messages, win_dest):
    """(progress, rest): progress maps each file name to the percentages of its lines
    "<win_dest><name> Downloading: <name> (N%)" in log order; rest holds every other message."""
    pattern = re.compile(re.escape(win_dest) + r"(.+) Downloading: \1 \((\d+)%\)")
    progress, rest = {}, []
    for message in messages:
        match = pattern.fullmatch(message)
        if match:
            progress.setdefault(match.group(1), []).append(int(match.group(2)))
        else:
            rest.append(message)
    return progress, rest


class Run:
    """One run of the program for one product version: its remote folder (bucket), its destination
    folder (removed first), its program copy and a watcher of its windows. Cleans up through the
    test's addCleanup."""

    def __init__(self, test, version):
        self.test = test
        self.bucket = Bucket.for_program("vrz", ["run"], version)
        self.title = product_title(version)
        self.dest = dest_dir(self.title)
        shutil.rmtree(self.dest, ignore_errors=True)
        self.win_dest = "C:\\users\\%s\\Downloads\\%s\\" % (downloads_dir().parent.name, self.title)
        self.program = Program("run-" + version, self.bucket.program_file_name)
        test.addCleanup(self.program.kill)
        self.gui = Gui(self.program.exe_name, self.program)
        test.addCleanup(self.gui.stop_watch)

    def add_files(self, files, faults=None):
        """Serves the files ((name, bytes) pairs) with a manifest listing them, and their fault rules."""
        for name, data in files:
            self.bucket.add_file(name, data)
        self.bucket.write_manifest()
        if faults:
            self.bucket.set_faults(faults)

    def place(self, files):
        """Puts files ((name, bytes) pairs) into the destination folder before the run."""
        self.dest.mkdir(parents=True, exist_ok=True)
        for name, data in files:
            (self.dest / name).write_bytes(data)

    def start(self, timeout=None):
        """Starts the program and returns its download dialog once shown (waiting as
        Gui.wait_window does)."""
        self.gui.watch()
        self.program.start()
        return self.gui.wait_window(title=APP_NAME, timeout=timeout)

    def alive(self):
        return self.program.running()

    def wait_until(self, condition, what, timeout=None, interval=0.1):
        """condition()'s first true value, while the program runs (see harness.wait_until)."""
        return wait_until(condition, what, self.alive, timeout, interval)

    def finish(self, timeout=HUNG_SECONDS):
        """Waits for the program's end: asserts the exit code 0 and stops watching. A message box
        that shows meanwhile (the run did not end by itself) fails at once."""
        before = len(self.gui.seen_boxes())
        deadline = time.monotonic() + timeout
        while self.program.wait(POLL_SECONDS) is None:
            new = self.gui.seen_boxes()[before:]
            self.test.assertEqual(new, [], "a box showed where the program was to end")
            self.test.assertLess(time.monotonic(), deadline, "the program did not end in %ss" % timeout)
        self.test.assertEqual(self.program.wait(), 0)
        self.gui.stop_watch()

    def boxes(self):
        """(title, text, buttons) of every message box seen, in the order they were found."""
        return [(b.title, b.text, b.buttons) for b in self.gui.seen_boxes()]

    def requested(self):
        """Names of the files requested from the remote folder, in order."""
        return [r.name for r in self.bucket.requests()]

    def log(self):
        """The log's messages after the two start-up lines, split as split_progress does; each
        percentage of the progress lines is checked to lie in 1..100."""
        messages = log_messages(self.dest)
        self.test.assertTrue(messages[1].startswith("Dest=" + self.win_dest), messages[:2])
        progress, rest = split_progress(messages[2:], self.win_dest)
        for name, percentages in progress.items():
            self.test.assertTrue(all(1 <= p <= 100 for p in percentages), (name, percentages))
        return progress, rest

    def installer_runs(self, at_least, timeout=HUNG_SECONDS):
        """The lines of installer-ran.txt in the destination folder, once it has at least that many
        and no program started from the destination folder is still running (a failure waits out
        timeout: a started installer may not show among the processes at once)."""
        marker = self.dest / "installer-ran.txt"
        deadline = time.monotonic() + timeout
        while True:
            running = processes_naming(self.title)
            lines = marker.read_text(encoding="utf-8").splitlines() if marker.exists() else []
            if len(lines) >= at_least and not running:
                return lines
            if time.monotonic() > deadline:
                self.test.fail("installer lines after %ss: %r; still running: %r" % (timeout, lines, running))
            time.sleep(0.1)

    def installer_line(self, name):
        """The marker line of the sample installer started as <destination>\\<name>."""
        return "%s%s|%s" % (self.win_dest, name, self.win_dest[:-1])


class Holder:
    """tools/holdfile.exe holding one file of the run's destination folder open (reading, shared for
    reading only, as a virus scanner or a preview pane does) until release(). Returns once the file
    is held; released in the test's clean-up at the latest."""

    LIMIT = 600  # the holder lets go by itself at the latest after this, should a test end early

    def __init__(self, test, run, name):
        folder = run.program.run_dir
        self.held = folder / ("held-" + name)
        self.release_marker = folder / ("release-" + name)
        for marker in (self.held, self.release_marker):
            if marker.exists():
                marker.unlink()
        harness.ensure_wineserver()
        self.output = open(folder / ("holdfile-%s.txt" % name), "wb")
        self.process = subprocess.Popen(
            [str(build_dir() / "wine-run.sh"), str(build_dir() / "tools" / "holdfile.exe"), run.win_dest + name,
             windows_path(self.held), windows_path(self.release_marker), str(self.LIMIT)],
            env=harness.wine_env(), stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        test.addCleanup(self.release)
        wait_until(self.held.exists, "holdfile holds %s" % name, lambda: self.process.poll() is None)

    def release(self):
        """Lets go of the file and waits for the holder's end."""
        if self.process.poll() is None:
            self.release_marker.write_bytes(b"")
            try:
                self.process.wait(HUNG_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self.output.closed:
            self.output.close()


def iter_tests(suite):
    """The single tests of a (nested) test suite."""
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iter_tests(item)
        else:
            yield item


class SupportSelfCheck(unittest.TestCase):
    def test_product_title(self):
        self.assertEqual(product_title("2401"), "Talvex Verdanto 2024 Trial Version 24.01")
        self.assertEqual(product_title("2899"), "Talvex Verdanto 2028 Trial Version 28.99")

    def test_split_progress(self):
        dest = "C:\\users\\u\\Downloads\\T 1\\"
        messages = [dest + "a.bin Downloading: a.bin (3%)", "Retrying...", dest + "a.bin Downloading: a.bin (40%)",
                    dest + "b.bin Downloading: a.bin (5%)", "C:\\other\\a.bin Downloading: a.bin (7%)",
                    dest + "b b Downloading: b b (100%)"]
        progress, rest = split_progress(messages, dest)
        self.assertEqual(progress, {"a.bin": [3, 40], "b b": [100]})
        self.assertEqual(rest, ["Retrying...", dest + "b.bin Downloading: a.bin (5%)",
                                "C:\\other\\a.bin Downloading: a.bin (7%)"])

    def test_every_test_of_a_file_run_in_parts_is_in_exactly_one_part(self):
        cmake = (harness.source_dir() / "tests" / "e2e" / "CMakeLists.txt").read_text(encoding="utf-8")
        split = re.findall(r"^set\(e2e_parts_(\w+) ([^)]*)\)", cmake, re.M)
        self.assertGreaterEqual(len(split), 2, "the lists of parts were not found")
        for module, parts in split:
            ids = [test.id() for test in iter_tests(unittest.defaultTestLoader.loadTestsFromName(module))]
            self.assertTrue(ids, module)
            for test_id in ids:
                self.assertEqual(len([part for part in parts.split() if part in test_id]), 1, (test_id, parts))

    def test_processes_naming_counts_only_the_prefix_given(self):
        # This process runs in no Wine prefix; a sleeper with a prefix of its own stands for another
        # build's program.
        marker = "marker-%d" % os.getpid()
        env = dict(os.environ, WINEPREFIX="/elsewhere/prefix")
        sleeper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(30)", marker], env=env)
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        deadline = time.monotonic() + 30  # until the sleeper has started, its command line is ours
        while processes_naming(marker, "/elsewhere/prefix") != [sleeper.pid]:
            self.assertLess(time.monotonic(), deadline, "the sleeper was never found")
            time.sleep(0.05)
        self.assertEqual(processes_naming(marker, "/elsewhere/prefix2"), [])
        self.assertEqual(processes_naming(marker, "/elsewhere"), [])


if __name__ == "__main__":
    unittest.main()
