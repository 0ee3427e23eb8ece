"""Start-up of the real program under Wine: names it refuses, the destination folder and its log,
the command-line path, and the free-space check. Versions 21xx belong to this file."""
import subprocess
import unittest

from harness import (VK_RETURN, Gui, Program, dest_dir, downloads_dir, log_messages, read_log,
                     testserver_env)

ERROR_CAPTION = "Errore"
APP_NAME = "Talvex Software Downloader"


def start_line_and_dest(title, url_tail):
    dest = "C:\\users\\%s\\Downloads\\%s\\" % (downloads_dir().parent.name, title)
    url = "https://localhost:%s/%s" % (testserver_env()["TEST_HTTPS_PORT"], url_tail)
    return ["Talvex Software Downloader (23.13 Jun 22 2023)", "Dest=%s, url=%s" % (dest, url)]


class RejectedNames(unittest.TestCase):
    CASES = [
        ("download_xyz_2101.exe", "Unknown Product"),
        ("download_vrz.exe", "Unknown Product"),
        ("download.exe", "Unknown Product"),
        ("download_xyz_21.exe", "Unknown Product"),
        ("download_vrz_1999.exe", "Invalid downloader filename"),
        ("download_vrz_21a4.exe", "Invalid downloader filename"),
        ("download_vrz_.exe", "Invalid downloader filename"),
    ]

    def test_each_name_shows_its_box_and_exits_1_without_a_folder_or_log(self):
        before = set(p.name for p in downloads_dir().iterdir())
        for index, (name, text) in enumerate(self.CASES):
            with self.subTest(name=name), Program("launcher-reject-%d" % index, name) as program:
                gui = Gui(name, program)
                program.start()
                box = gui.wait_window(title=ERROR_CAPTION, contains=text)
                self.assertEqual(box.message, text)
                self.assertEqual(box.buttons, ["OK"])
                box.key(VK_RETURN)
                self.assertEqual(program.wait(), 1)
                self.assertEqual([w for w in gui.windows() if w.title == APP_NAME], [])
        # Other tests create title folders meanwhile; a refused name may create nothing at all.
        created = set(p.name for p in downloads_dir().iterdir()) - before
        self.assertFalse(any(" Trial Version " not in n for n in created), created)
        self.assertFalse((downloads_dir() / "downloader.log").exists())


class AcceptedName(unittest.TestCase):
    def run_until_the_fetch_fails(self, program, gui, cmdline=None):
        program.start(cmdline)
        dialog = gui.wait_window(title=APP_NAME)
        # Nothing is served for this product: the manifest fetch fails and the Retry/Cancel box shows.
        prompt = gui.wait_window(title=ERROR_CAPTION, contains="unable to reach the server")
        prompt.click("Cancel")
        self.assertEqual(program.wait(), 0)
        return dialog

    def test_destination_folder_log_and_dialog(self):
        title = "Talvex Verdanto 2021 Trial Version 21.01"
        folder = dest_dir(title)
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "downloader.log").write_bytes("OLD LOG LINE\r\n".encode("utf-16-le"))
        (folder / "kept.txt").write_text("left by an earlier run")

        name = "download_vrz_cs_trial_2101.exe"
        with Program("launcher-accept", name) as program:
            gui = Gui(name, program)
            dialog = self.run_until_the_fetch_fails(program, gui)
        self.assertEqual(dialog.child(126)["text"], "Downloading " + title)

        raw, lines = read_log(folder)
        self.assertFalse(raw.startswith(b"\xff\xfe"), "no byte-order mark")
        messages = [m for _, m in lines]
        self.assertEqual(messages[:2], start_line_and_dest(title, "vrz/cs/trial/2101/"))
        self.assertNotIn("OLD LOG LINE", messages)
        self.assertTrue(all(t is not None for t, _ in lines), lines)
        self.assertTrue((folder / "kept.txt").exists(), "an existing folder is reused as it is")

    def test_quoted_full_path_on_the_command_line_names_the_product(self):
        title = "Talvex Aquenza 2021 Trial Version 21.02"
        with Program("launcher-cmdline", "whatever.exe") as program:
            gui = Gui("whatever.exe", program)
            self.run_until_the_fetch_fails(program, gui, cmdline="C:\\some folder\\download_aqz_2102.exe")
        self.assertEqual(log_messages(dest_dir(title))[:2], start_line_and_dest(title, "aqz/2102/"))


class LowDiskSpace(unittest.TestCase):
    def test_a_small_volume_shows_message_120_and_ends_without_the_dialog(self):
        title = "Talvex Verdanto 2021 Trial Version 21.03"
        folder = dest_dir(title)
        folder.mkdir(parents=True, exist_ok=True)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(folder)],
                               capture_output=True)
        if mount.returncode != 0:
            self.skipTest("cannot mount a small volume here: %s" % mount.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)])

        name = "download_vrz_2103.exe"
        expected = ("Drive C: does not have enough disk space to run this program. Please ensure C: has "
                    "at least 10 GB of free space and try again.")
        with Program("launcher-lowdisk", name) as program:
            gui = Gui(name, program)
            gui.watch()
            program.start()
            box = gui.wait_window(title=ERROR_CAPTION, contains="enough disk space")
            self.assertEqual(box.message, expected)
            self.assertEqual([w for w in gui.windows() if w.title == APP_NAME], [])
            box.key(VK_RETURN)
            self.assertEqual(program.wait(), 0)
            gui.stop_watch()
        # Had the dialog run, the failed fetch would have added its lines.
        self.assertEqual(log_messages(folder)[2:], [expected])


if __name__ == "__main__":
    unittest.main()
