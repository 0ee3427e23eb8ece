"""Checks of the end-to-end kit itself: the reference checksum and manifest bytes the other tests
compare the program with, the log and request-log readers, and the GUI driver against a small
dialog program of its own (tools/guidriver-target.exe), so that a broken driver or a changed Wine
shows up here and not as puzzling failures elsewhere."""
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import VK_ESCAPE, VK_RETURN  # noqa: E402


class ChecksumTest(unittest.TestCase):
    def test_worked_examples(self):
        cases = [
            (b"", 0),
            (b"\x00", 0),
            (b"abc", 294),
            (bytes([0, 1, 0, 2]), 5),
            (bytes(5), 10),
            (b"\xff\x00\xff", 511),
            (bytes(16385), 134225920),  # the offset runs on into the second 16 KiB block
            (bytes(131072), 4294901760),  # wraps at 2^32
        ]
        for data, expected in cases:
            with self.subTest(size=len(data), head=data[:4]):
                self.assertEqual(harness.checksum(data), expected)


class ManifestTextTest(unittest.TestCase):
    def test_bytes(self):
        cases = [
            ("ansi", [("setup.exe", 734, 512), ("notes.txt", 4, 5)], (), None,
             b"Files=2\r\nsetup.exe=734,512\r\nnotes.txt=4,5\r\n"),
            ("utf16", [("a.bin", 1, 0)], (), None,
             b"\xff\xfe" + "Files=1\r\na.bin=1,0\r\n".encode("utf-16-le")),
            ("ansi", ["dir,x=4,5"], ["anything"], 3, b"Files=3\r\ndir,x=4,5\r\nanything\r\n"),
            ("ansi", [("caf\u00e9.txt", 2, 3)], (), None, b"Files=1\r\ncaf\xe9.txt=2,3\r\n"),
        ]
        for encoding, entries, extra, count, expected in cases:
            with self.subTest(encoding=encoding, entries=entries):
                self.assertEqual(harness.manifest_text(entries, encoding, extra, count), expected)

    def test_make_manifest_lists_the_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            files = {"b.exe": b"abc", "a.cab": bytes([0, 1, 0, 2]), "_faults.json": b"{}",
                     "_requests.log": b"", "downloader.log": b"x", "manifest.dat": b"old"}
            for name, data in files.items():
                Path(folder, name).write_bytes(data)
            os.mkdir(os.path.join(folder, "sub"))
            tool = harness.source_dir() / "tools" / "make_manifest.py"
            for flag, encoding in (([], "ansi"), (["--utf16"], "utf16")):
                with self.subTest(encoding=encoding):
                    subprocess.run([sys.executable, str(tool), folder] + flag, check=True,
                                   stdout=subprocess.DEVNULL)
                    self.assertEqual(Path(folder, "manifest.dat").read_bytes(),
                                     harness.manifest_text([("a.cab", 4, 5), ("b.exe", 3, 294)], encoding))


class ReadersTest(unittest.TestCase):
    def test_read_log(self):
        with tempfile.TemporaryDirectory() as folder:
            raw = "12:00:01 first 100%\r\n12:00:02 \r\nbroken\r\n12:00:03 no end".encode("utf-16-le")
            Path(folder, "downloader.log").write_bytes(raw)
            self.assertEqual(harness.read_log(folder),
                             (raw, [("12:00:01", "first 100%"), ("12:00:02", ""), (None, "broken"),
                                    (None, "12:00:03 no end")]))

    def test_requests(self):
        bucket = harness.Bucket("selfcheck/requests")
        bucket.dir.joinpath("_requests.log").write_text(
            "GET manifest.dat 48443 ok\n"
            "GET my file.exe 48443 {\"drop_after\":10}\n"
            "HEAD my file.exe 48080 {\"status\":404}\n")
        self.assertEqual(bucket.requests(), [
            harness.Request("GET", "manifest.dat", 48443, "ok"),
            harness.Request("GET", "my file.exe", 48443, {"drop_after": 10}),
            harness.Request("HEAD", "my file.exe", 48080, {"status": 404}),
        ])
        self.assertEqual(bucket.count("my file.exe"), 1)

    def test_bucket_for_program(self):
        bucket = harness.Bucket.for_program("vrz", ["t05"], "2305")
        self.assertEqual(bucket.dir, harness.bucket_root() / "vrz" / "t05" / "2305")
        self.assertEqual(bucket.program_file_name, "download_vrz_t05_2305.exe")
        self.assertTrue(bucket.url.startswith("https://localhost:"))
        self.assertTrue(bucket.url.endswith("/vrz/t05/2305/"))
        bucket.add_file("x.bin", b"abc")
        self.assertEqual(bucket.write_manifest(), b"Files=1\r\nx.bin=3,294\r\n")


class WaitsTest(unittest.TestCase):
    def test_a_wait_ends_at_once_when_the_program_has_ended(self):
        started = time.monotonic()
        with self.assertRaises(harness.ProgramEnded) as caught:
            harness.wait_until(lambda: False, "the box", alive=lambda: False)
        self.assertIn("the program ended before the box", str(caught.exception))
        self.assertLess(time.monotonic() - started, harness.HUNG_SECONDS / 2)

    def test_a_state_reached_just_before_the_end_counts(self):
        looks = []
        self.assertEqual(harness.wait_until(lambda: looks.append(1) or len(looks) >= 3 and "seen",
                                            "the state", alive=lambda: len(looks) < 2, interval=0), "seen")

    def test_a_torn_snapshot_is_not_taken_as_the_window(self):
        def window(title, texts, complete=True):
            return harness.Window({"hwnd": "0x1", "pid": 1, "exe": "x.exe", "class": "#32770", "title": title,
                                   "owner": "0x0", "enabled": True, "rect": [0, 0, 1, 1], "complete": complete,
                                   "children": [{"id": i, "class": "Static", "text": t} for i, t in enumerate(texts)]})
        self.assertFalse(window("Box", ["", "Text"]).torn())
        self.assertTrue(window("Box", ["", "Text"], complete=False).torn())
        self.assertTrue(window("", ["Text"]).torn())
        self.assertTrue(window("Box", ["", ""]).torn())


class DriverUsageTest(unittest.TestCase):
    def test_exit_codes(self):
        driver = harness.build_dir() / "tools" / "guidriver.exe"
        cases = [
            ([], 2),
            (["frobnicate"], 2),
            (["click", "--hwnd", "0x1"], 2),
            (["command", "--hwnd", "0x1"], 2),
            (["command", "--hwnd", "0x7ffffff0", "--id", "1"], 1),
            (["click", "--hwnd", "0x7ffffff0", "--id", "2"], 1),
            (["dump", "--exe", "no-such-program.exe"], 0),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(harness.run_wine([driver] + args).returncode, expected)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (run under xvfb-run -a)")
class DriverTest(unittest.TestCase):
    """Drives guidriver-target.exe the way the downloader's tests drive the downloader."""

    def setUp(self):
        self.program = harness.Program("harness-selfcheck", "guidriver-target.exe", "tools/guidriver-target.exe")
        self.addCleanup(self.program.kill)
        self.gui = harness.Gui(self.program.exe_name, self.program)
        self.addCleanup(self.gui.stop_watch)
        self.gui.watch()
        self.program.start()

    def test_drive_a_dialog_and_its_boxes(self):
        box = self.gui.wait_window(title="Errore")
        self.assertEqual((box.message, box.buttons), ("Download failed", ["Retry", "Cancel"]))
        dialog = self.gui.wait_window(title="Driver Target")
        self.assertEqual(box.owner, dialog.hwnd)
        self.assertFalse(dialog.enabled, "a modal box disables its owner")
        self.assertEqual([w.hwnd for w in self.gui.message_boxes()], [box.hwnd])
        with self.assertRaises(AssertionError):  # nobody can press a button of a disabled window
            dialog.click("Later", timeout=0)

        box.click("retry")
        self.gui.wait_gone(box)
        self.assertEqual(dialog.text(124), "Retry chosen")
        self.assertEqual(dialog.progress(123), (40, (0, 100)))
        dialog.command(1)  # IDOK
        self._wait_for(lambda: dialog.text(124) == "OK command")
        dialog.click(1000)
        self._wait_for(lambda: dialog.text(124) == "Later pressed")
        self.assertEqual(dialog.progress(123), (75, (0, 100)))

        self.assertIn({"id": 16, "text": "&Info su Driver Target..."}, dialog.sysmenu)
        dialog.syscommand(16)
        info = self.gui.wait_window(title="Info")
        pixels = harness.wait_painted(info)
        self.assertTrue(harness.screenshot(self.program.run_dir / "screen.png"))
        left, top, right, bottom = info.rect
        self.assertEqual((len(pixels[0]), len(pixels)), (right - left, bottom - top))
        self.assertGreater(len(set(p for row in pixels for p in row)), 2, "the box, not an empty screen")
        info.close()
        self.gui.wait_gone(info)

        dialog.key(VK_ESCAPE)
        canceled = self.gui.wait_window(contains="Download canceled")
        canceled.key(VK_RETURN)
        self.assertEqual(self.program.wait(), 10 + 1)  # IDOK

        self.gui.stop_watch()
        self.assertEqual([(b.title, b.text, b.buttons) for b in self.gui.seen], [
            ("Errore", "Download failed", ("Retry", "Cancel")),
            ("Info", "Driver Target self-check", ("OK",)),
            ("Driver Target", "Download canceled", ("OK",)),
        ])

    def _wait_for(self, condition):
        harness.wait_until(condition, "the dialog's state", self.program.running)


if __name__ == "__main__":
    unittest.main()
