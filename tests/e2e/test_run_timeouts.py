"""Servers that hold the program up. A server that accepts the connection, reads the request and
then sends nothing at all: the manifest fetch and a listed file's download each end in their usual
Retry/Cancel prompt within the HTTP kit's time-out (30 s), and on Cancel the log names the time-out.
A server that trickles the manifest, a byte now and then, never long enough silent for that
time-out: the whole fetch ends within its own bound (60 s), also when the user pressed Cancel
meanwhile, and on Cancel the log names that bound.

Every bound is counted from the request's arrival at the test server, which logs it, to the moment
the program gave up, which it logs (to the second) as it opens the prompt: a test that is slow to
see the prompt on a busy machine does not count. All runs go at once, so the test waits about one
manifest bound. Versions 71xx belong to this file."""
import os
import sys
import time
import unittest

from harness import read_log
from test_run_support import (CONNECTION_BOX, CONNECTION_TEXT, ERROR_CAPTION, FIREWALL_BOX, FIREWALL_TEXT,
                              Run)

SILENT = {"silent": 150}  # longer than the test: only the client can end the wait
TRICKLE = {"rate": 0.05}  # a byte every 20 s: never silent for the kit's 30 s time-out
IDCANCEL = 2

# (earliest, latest) seconds from the request's arrival to the prompt's log line. The kit's clock
# starts a little before the request arrives (connection, TLS); a worker's failure reaches the
# window at its next tick.
TIMEOUT_WINDOW = (25, 30 + 15)   # the kit's 30 s time-out
MANIFEST_WINDOW = (50, 60 + 20)  # the whole manifest fetch's 60 s bound


def arrival(run, name):
    """When the server received the first GET of the file (seconds since 1970), or None yet."""
    log = run.bucket.dir / "_arrivals.log"
    if not log.exists():
        return None
    for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
        stamp, _connection, method, rest = line.split(" ", 3)
        if method == "GET" and rest.rsplit(" ", 1)[0] == name:
            return float(stamp)
    return None


def logged_at(run, message, near):
    """When the program logged the message first (seconds since 1970, to the second the log gives:
    the event lies within the second after it), the day taken as that of `near`; None if not yet."""
    try:
        lines = read_log(run.dest)[1]
    except FileNotFoundError:
        return None
    stamp = next((stamp for stamp, text in lines if text == message and stamp), None)
    if stamp is None:
        return None
    hours, minutes, seconds = (int(part) for part in stamp.split(":"))
    day = time.localtime(near)
    logged = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, hours, minutes, seconds, 0, 0, -1))
    return logged + 86400 if logged < near - 43200 else logged  # past midnight


def wait_for_arrival(run, name):
    return run.wait_until(lambda: arrival(run, name), "GET %s at the server" % name, interval=0.2)


class ServersThatHoldUp(unittest.TestCase):
    def test_each_wait_ends_in_the_prompt_within_its_bound_and_the_log_names_it(self):
        manifest_run = Run(self, "7101")
        manifest_run.add_files([("a.bin", os.urandom(10_000))], {"manifest.dat": [SILENT]})
        file_run = Run(self, "7102")
        file_run.add_files([("big.bin", os.urandom(300_000))], {"big.bin": [SILENT]})
        trickle_run = Run(self, "7103")
        trickle_run.add_files([("a.bin", os.urandom(10_000))], {"manifest.dat": [TRICKLE]})

        cases = [(manifest_run, "manifest.dat", TIMEOUT_WINDOW, FIREWALL_BOX, FIREWALL_TEXT,
                  "time-out: no answer from the server within 30 s", ["downloader.log"]),
                 (file_run, "big.bin", TIMEOUT_WINDOW, CONNECTION_BOX, CONNECTION_TEXT,
                  "time-out: no answer from the server within 30 s", ["downloader.log", "manifest.dat"]),
                 (trickle_run, "manifest.dat", MANIFEST_WINDOW, FIREWALL_BOX, FIREWALL_TEXT,
                  "time-out: the whole download did not end within 60 s", ["downloader.log"])]
        for run, *_ in cases:
            run.gui.watch()
            run.program.start()

        # While the manifest trickles in, the dialog's thread waits in the fetch: the user's Cancel
        # waits in its queue. It must not stop the fetch's bound from freeing the window.
        wait_for_arrival(trickle_run, "manifest.dat")
        dialog = trickle_run.gui.wait_window(cls="#32770", whole=False)  # its thread is busy
        dialog.command(IDCANCEL)

        # Every prompt is seen first, in the order they come, and only then answered: answering one
        # run takes a while, and must not count against the next run's bound.
        prompts = []
        for run, name, _window, _box, text, *_ in cases:
            arrived = wait_for_arrival(run, name)
            prompt = run.gui.wait_window(title=ERROR_CAPTION)
            logged = run.wait_until(lambda: logged_at(run, text, arrived), "the prompt's text in the log")
            prompts.append((prompt, logged - arrived))

        for (run, name, (earliest, latest), box, text, words, left), (prompt, seconds) in zip(cases, prompts):
            with self.subTest(waiting_for=name, version=run.bucket.path):
                sys.stderr.write("[%s %s: prompt logged %.0f-%.0f s after the request] "
                                 % (run.bucket.path, name, seconds, seconds + 1))
                self.assertGreaterEqual(seconds + 1, earliest)
                self.assertLess(seconds, latest)
                self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), box)
                prompt.click("Cancel")
                run.finish()

                self.assertEqual(run.requested()[-1], name)
                self.assertEqual(run.bucket.count(name), 1, "no retry without the user")
                rest = run.log()[1]
                self.assertEqual(rest[0], text)
                self.assertEqual(len(rest), 2, rest)
                self.assertIn(run.bucket.url + name, rest[1])
                self.assertIn(words, rest[1])
                # On a busy machine a box can be read while it is still being built: no title yet.
                self.assertEqual([b for b in run.boxes() if b[0]], [box], "no Download canceled box")
                self.assertEqual(sorted(os.listdir(run.dest)), left, "no temporary file left")

if __name__ == "__main__":
    unittest.main()
