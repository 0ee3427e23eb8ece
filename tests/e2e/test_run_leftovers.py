"""What a run leaves in the destination folder: after every kind of end (completion, a failed
transfer, the user's cancel during a stalled or a slow download, the program killed outright) the
folder holds exactly the log, the manifest and the files that arrived whole, never a temporary
file; temporary files that a killed run left behind go when the same file is downloaded again; and
a file whose name has 250 characters downloads. Versions 72xx belong to this file."""
import os
import unittest

from harness import VK_RETURN, wait_until
from test_run_support import (APP_NAME, CANCELED_BOX, COMPLETE_BOX, CONNECTION_BOX, ERROR_CAPTION, STALLED_STEP_SECONDS,
                              Feeder, Run)

SIZE = 4_000_000
STALL = {"stall_after": 1_000_000, "seconds": 120}
# Sent in steps the test releases, never the last: never whole before the cancel. A stalled
# transfer gets a step every 20 s after its first quarter, a flowing one a step every 2 s, so that
# the server is never silent for the program's 30 s receive time-out, however slow the test.
STEPS = 256
PACED = {"paced": STEPS}


def listing(run):
    return sorted(os.listdir(run.dest))


def wait_for_progress(run, dialog, name):
    run.wait_until(lambda: (dialog.text(124) or "").startswith("Downloading: %s (" % name),
                   "progress of %s shown" % name)


class NothingLeftBehind(unittest.TestCase):
    def test_the_user_cancels_a_stalled_or_slow_download(self):
        for version, transfer in (("7201", "stalled"), ("7202", "flowing")):
            with self.subTest(transfer=transfer):
                run = Run(self, version)
                run.add_files([("small.bin", os.urandom(20_000)), ("big.bin", os.urandom(SIZE))], {"big.bin": [PACED]})
                if transfer == "stalled":
                    feeder = Feeder(run.bucket, "big.bin", STEPS - 1, interval=STALLED_STEP_SECONDS, first=STEPS // 4)
                else:
                    feeder = Feeder(run.bucket, "big.bin", STEPS - 1, interval=2.0, first=1)
                self.addCleanup(feeder.stop)
                dialog = run.start()
                wait_for_progress(run, dialog, "big.bin")
                dialog.click("Cancel")
                run.gui.wait_window(title=APP_NAME, contains="Download canceled").key(VK_RETURN)
                run.finish()
                feeder.stop()

                self.assertEqual(run.boxes(), [CANCELED_BOX])
                self.assertEqual(listing(run), ["downloader.log", "manifest.dat", "small.bin"])

    def test_a_failed_transfer_the_user_gives_up(self):
        run = Run(self, "7203")
        run.add_files([("big.bin", os.urandom(SIZE))], {"big.bin": [{"drop_after": 1_500_000}]})
        run.start()
        run.gui.wait_window(title=ERROR_CAPTION).click("Cancel")
        run.finish()

        self.assertEqual(run.boxes(), [CONNECTION_BOX])
        self.assertEqual(listing(run), ["downloader.log", "manifest.dat"])

    def test_the_program_killed_outright_during_a_download(self):
        run = Run(self, "7204")
        run.add_files([("big.bin", os.urandom(SIZE))], {"big.bin": [STALL]})
        dialog = run.start()
        wait_for_progress(run, dialog, "big.bin")
        run.program.kill()
        run.gui.stop_watch()

        # The system deletes the temporary file as the process goes.
        wait_until(lambda: listing(run) == ["downloader.log", "manifest.dat"],
                   "the temporary file deleted; the folder holds %r" % listing(run))


class NamesAndStaleFiles(unittest.TestCase):
    def test_temporary_files_of_a_killed_run_go_and_a_250_character_name_downloads(self):
        run = Run(self, "7211")
        long_name = "L" * 246 + ".bin"
        files = [("big.bin", os.urandom(300_000)), (long_name, os.urandom(200_000))]
        run.add_files(files)
        # As a run that lost its power in mid-download leaves them: temporary files of big.bin and
        # of the long name, and a temporary file of a file this manifest does not list.
        stale = ["b~1.part", "b~7.part", "L" * 243 + "~2.part"]
        kept = ["o~1.part", "big.bin.old"]
        run.place([(name, b"left behind") for name in stale + kept])

        run.start()
        run.gui.wait_window(title="Download complete").key(VK_RETURN)
        run.finish()

        self.assertEqual(run.boxes(), [COMPLETE_BOX])
        for name, data in files:
            self.assertEqual((run.dest / name).read_bytes(), data, name[:20])
        self.assertEqual(listing(run), sorted(["downloader.log", "manifest.dat", "big.bin", long_name] + kept))
        self.assertEqual(run.log()[1], [])


if __name__ == "__main__":
    unittest.main()
