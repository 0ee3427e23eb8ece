"""The download dialog's window under Wine: its controls, the banner, the three ways to cancel,
names shown verbatim, and the about box from the system menu. Versions 22xx belong to this file."""
import os
import shutil
import subprocess
import threading
import time
import unittest

from harness import (SC_CLOSE, VK_ESCAPE, VK_RETURN, Bucket, Gui, Program, all_windows, build_dir, dest_dir,
                     log_messages, screenshot, wait_painted, wait_until)
from test_run_support import Feeder

APP_NAME = "Talvex Software Downloader"
IDC_PROGRESS, IDC_FILE_STATUS, IDC_TOTAL_STATUS, IDC_HEADER, IDC_BANNER = 123, 124, 125, 126, 127
IDM_ABOUTBOX = 16
SS_NOPREFIX = 0x80
COPYRIGHT = "\u00a9 2023 Talvex Software"
# A body that keeps coming while a test looks: steps of 64 KiB (whole reads of the program), enough
# of them that the steady pace outlasts any run of the test; three steps are more than 1 % of it.
STEADY_STEPS = 256
STEPS_PER_LOOK = 3
ARTIFACTS = build_dir() / "e2e-artifacts"


def steady_body(bucket, name):
    """Feeds a body of STEADY_STEPS paced steps one step every 2 s, never the last: the server is
    never silent for the program's receive time-out, however slow the test's looks are."""
    return Feeder(bucket, name, STEADY_STEPS - 1, interval=2.0, first=8)


def idle_product(version):
    """A product whose manifest lists no file: the dialog stays open and fetches it every tick."""
    bucket = Bucket.for_program("vrz", ["dlg"], version)
    bucket.write_manifest(entries=[], count=0)
    shutil.rmtree(dest_dir(title_of(version)), ignore_errors=True)
    return bucket


def title_of(version):
    major, minor = int(version[:2]), int(version[2:4])
    return "Talvex Verdanto %d Trial Version %02d.%02d" % (2000 + major, major, minor)


def read_screen_pixels(path):
    """(width, height, bytes RGB) of an image, through ImageMagick's PPM output."""
    data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, offset = [], 0
    while len(fields) < 4:  # P6, width, height, maxval, separated by white space
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    return int(fields[1]), int(fields[2]), data[offset + 1:]


def windows_over(window):
    """Other programs' visible windows on the desktop whose rectangles meet the window's."""
    left, top, right, bottom = window.rect
    return [w for w in all_windows() if w.hwnd != window.hwnd and w.pid != window.pid
            and w.rect[0] < right and left < w.rect[2] and w.rect[1] < bottom and top < w.rect[3]]


class DialogWindow(unittest.TestCase):
    def test_controls_system_menu_and_banner(self):
        bucket = idle_product("2201")
        with Program("dialog-window", bucket.program_file_name) as program:
            gui = Gui(program.exe_name, program)
            program.start()
            dialog = gui.wait_window(title=APP_NAME)
            time.sleep(1)  # a few ticks: the banner is painted and nothing else changes
            dialog = dialog.refresh()

            self.assertEqual(dialog.child(IDC_HEADER)["text"], "Downloading " + title_of("2201"))
            self.assertEqual(dialog.child(IDC_FILE_STATUS)["text"], "Connecting to server...")
            self.assertEqual(dialog.child(IDC_TOTAL_STATUS)["text"], "")
            self.assertEqual((dialog.child(IDC_PROGRESS)["pos"], dialog.child(IDC_PROGRESS)["range"]), (0, [0, 100]))
            self.assertEqual(dialog.buttons, ["Cancel"])
            self.assertIn("Questions? support@talvex.example", dialog.message)
            banners = [c for c in dialog.children if c["id"] == IDC_BANNER]
            placeholder = [c for c in banners if c["class"] == "Static"]
            panel = [c for c in banners if c["class"] != "Static"]
            self.assertEqual([(c["visible"], c["enabled"]) for c in placeholder], [(False, False)])
            self.assertEqual([c["visible"] for c in panel], [True])

            menu = dialog.sysmenu
            self.assertEqual(menu[-2:], [{"id": 0, "text": ""},
                                         {"id": IDM_ABOUTBOX, "text": "&Info su Talvex Software Downloader..."}])

            # Other tests' windows open at the desktop's top left (dialogs) and centre (boxes without
            # an owner): take the picture in the bottom right corner, where none of them goes.
            # Their boxes still land there at times: the picture counts once no other window lay over
            # the dialog before and after it was taken.
            dialog.move(1024 - (dialog.rect[2] - dialog.rect[0]), 768 - (dialog.rect[3] - dialog.rect[1]))
            dialog = dialog.refresh()
            shot = ARTIFACTS / "dialog.png"

            def shot_of_the_dialog_alone():
                if windows_over(dialog):
                    return False
                wait_painted(dialog)
                self.assertTrue(screenshot(shot, dialog), "a screenshot of the dialog alone is kept as a test artefact")
                return not windows_over(dialog)

            wait_until(shot_of_the_dialog_alone, "a moment with no other window over the dialog", program.running,
                       interval=0.5)
            self.check_banner_pixels(shot)

            dialog.click("Cancel")
            gui.wait_window(contains="Download canceled").key(VK_RETURN)
            self.assertEqual(program.wait(), 0)

    def check_banner_pixels(self, shot):
        """Checks the banner in a picture of the dialog window alone."""
        width, height, rgb = read_screen_pixels(shot)

        def pixel(x, y):
            at = (y * width + x) * 3
            return rgb[at], rgb[at + 1], rgb[at + 2]

        left, top = 0, 0
        # The banner strip lies at the left of the client area, below the caption (about 20 px).
        strip = [pixel(left + x, top + y) for x in range(10, 120, 2) for y in range(40, 250, 2)]
        dark = sum(1 for r, g, b in strip if r + g + b < 3 * 128)
        self.assertGreater(dark / len(strip), 0.6, "the picture fills the panel, not the white class brush")
        white = [(x, y) for x in range(5, 130) for y in range(24, 200)
                 if min(pixel(left + x, top + y)) > 225]
        self.assertGreater(len(white), 100, "the title is drawn over the picture in white")
        first_text_row = min(y for _, y in white)
        # Client area starts about 20 px below the window's top; the text 60 px below that.
        self.assertGreaterEqual(first_text_row, 60 + 18)
        self.assertLessEqual(first_text_row, 60 + 40)


class CancelWays(unittest.TestCase):
    def test_cancel_button_escape_and_close_command_each_show_one_canceled_box(self):
        ways = [("button", lambda d: d.click("Cancel")), ("escape", lambda d: d.key(VK_ESCAPE)),
                ("close", lambda d: d.syscommand(SC_CLOSE))]
        for index, (way, act) in enumerate(ways):
            version = "22%02d" % (10 + index)
            bucket = idle_product(version)
            with self.subTest(way=way), Program("dialog-cancel-" + way, bucket.program_file_name) as program:
                gui = Gui(program.exe_name, program)
                gui.watch()
                program.start()
                dialog = gui.wait_window(title=APP_NAME)
                act(dialog)
                box = gui.wait_window(title=APP_NAME, contains="Download canceled")
                self.assertTrue(box.is_message_box())
                self.assertEqual(box.buttons, ["OK"])
                time.sleep(0.6)  # ticks arrive while the box is open; they must not open anything else
                box.key(VK_RETURN)
                self.assertEqual(program.wait(), 0)
                gui.stop_watch()
                self.assertEqual([b.text for b in gui.seen], ["Download canceled"])
            # Only the start lines: no error, no download.
            self.assertEqual(len(log_messages(dest_dir(title_of(version)))), 2)


class NamesVerbatim(unittest.TestCase):
    def test_a_file_named_with_an_ampersand_shows_verbatim_in_the_status_line(self):
        bucket = Bucket.for_program("vrz", ["dlg"], "2230")
        name = "R&D notes.bin"
        bucket.add_file(name, os.urandom(STEADY_STEPS * 64 * 1024))
        bucket.write_manifest()
        # Still coming when the test cancels, however slow the test: no connection prompt comes first.
        bucket.set_faults({name: [{"paced": STEADY_STEPS}]})
        body = steady_body(bucket, name)
        self.addCleanup(body.stop)
        shutil.rmtree(dest_dir(title_of("2230")), ignore_errors=True)

        with Program("dialog-ampersand", bucket.program_file_name) as program:
            gui = Gui(program.exe_name, program)
            program.start()
            dialog = gui.wait_window(title=APP_NAME, contains="Downloading: " + name)
            self.assertRegex(dialog.child(IDC_FILE_STATUS)["text"], r"^Downloading: R&D notes\.bin \(\d+%\)$")
            # The statics show their text as it is: "&" marks no mnemonic and is drawn as itself.
            for control in (IDC_FILE_STATUS, IDC_TOTAL_STATUS, IDC_HEADER):
                self.assertTrue(dialog.child(control)["style"] & SS_NOPREFIX, "control %d" % control)

            dialog.click("Cancel")
            gui.wait_window(contains="Download canceled").key(VK_RETURN)
            self.assertEqual(program.wait(), 0)


class AboutBox(unittest.TestCase):
    def test_about_box_opens_from_the_system_menu_while_the_download_goes_on(self):
        bucket = Bucket.for_program("vrz", ["dlg"], "2220")
        bucket.add_file("payload.bin", os.urandom(STEADY_STEPS * 64 * 1024))
        bucket.write_manifest()
        bucket.set_faults({"payload.bin": [{"paced": STEADY_STEPS}]})
        body = steady_body(bucket, "payload.bin")
        self.addCleanup(body.stop)
        shutil.rmtree(dest_dir(title_of("2220")), ignore_errors=True)

        with Program("dialog-about", bucket.program_file_name) as program:
            gui = Gui(program.exe_name, program)
            program.start()
            dialog = gui.wait_window(title=APP_NAME)
            gui.wait_window(title=APP_NAME, contains="Downloading: payload.bin")

            for command in (IDM_ABOUTBOX, IDM_ABOUTBOX + 1):
                dialog.syscommand(command)
                about = gui.wait_window(title="Info download")
                self.assertEqual(about.buttons, ["OK"])
                self.assertIn("Talvex Software Downloader", about.message.split("\n"))
                self.assertIn(COPYRIGHT, about.message.split("\n"))
                if command == IDM_ABOUTBOX:
                    self.keep_screenshot(about)
                self.assertFalse(dialog.refresh().enabled, "the about box is modal to the dialog")
                before = dialog.text(IDC_FILE_STATUS)

                def moved_on():
                    # A box other than the about box (a failed download's prompt) ends the wait.
                    others = [box.message for box in gui.message_boxes() if box.hwnd != about.hwnd]
                    if others:
                        self.fail("the download goes on meanwhile: the status stayed %r (other boxes: %r)"
                                  % (before, others))
                    body.more(STEPS_PER_LOOK)
                    return dialog.text(IDC_FILE_STATUS) != before

                wait_until(moved_on, "the download goes on meanwhile: the status leaves %r" % before,
                           program.running, interval=0.3)
                about.click("OK")
                gui.wait_gone(about)
                wait_until(lambda: getattr(dialog.refresh(), "enabled", False),
                           "closing the about box enables the dialog again", program.running)

            dialog.click("Cancel")
            gui.wait_window(contains="Download canceled").key(VK_RETURN)
            self.assertEqual(program.wait(), 0)

    def keep_screenshot(self, about):
        """about.png: the box alone, in the corner no other test's window uses."""
        width, height = about.rect[2] - about.rect[0], about.rect[3] - about.rect[1]
        about.move(1024 - width, 768 - height)
        about = about.refresh()
        wait_painted(about)
        self.assertTrue(screenshot(ARTIFACTS / "about.png", about), "a screenshot of the about box is kept")


if __name__ == "__main__":
    unittest.main()
