"""Manifest entries whose names are no text: a UTF-16 name holding half of a character (a surrogate
without its partner) is refused before anything is downloaded, with the folder kept as it was and
the log still valid UTF-16. Versions 69xx belong to this file."""
import os
import unittest

from harness import checksum, read_log
from test_run_support import ERROR_CAPTION, Run


def utf16_manifest(entries):
    """A UTF-16 manifest of (name, data) entries; a name may hold a lone surrogate, written as it is."""
    text = "Files=%d\r\n" % len(entries)
    text += "".join("%s=%d,%d\r\n" % (name, len(data), checksum(data)) for name, data in entries)
    return b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")


class HalfACharacter(unittest.TestCase):
    def test_a_name_holding_a_lone_surrogate_is_refused_and_nothing_is_downloaded(self):
        placed = [("a.bin", os.urandom(3000))]
        for version, name in (("6901", "a\ud83d.bin"),      # a high half followed by no low one
                              ("6902", "a\ude00.bin"),      # a low half alone
                              ("6903", "\ude00\ud83d.bin")):  # both halves, in the wrong order
            with self.subTest(name=name.encode("utf-16-le", "surrogatepass").hex()):
                run = Run(self, version)
                run.place(placed)
                whole = ("\U0001F600.bin", os.urandom(4000))
                broken = (name, os.urandom(5000))
                run.bucket.add_file(whole[0], whole[1])
                # What the system would make of the name on its way to the server (the replacement
                # character): served too, so that a run which let the name through would download it.
                run.bucket.add_file(name.encode("utf-16", "surrogatepass").decode("utf-16", "replace"), broken[1])
                manifest = utf16_manifest([whole, broken])
                (run.bucket.dir / "manifest.dat").write_bytes(manifest)
                run.start()
                box = run.gui.wait_window(title=ERROR_CAPTION)
                expected = "Error reading %smanifest.dat" % run.win_dest
                self.assertEqual((box.message, box.buttons), (expected, ["OK"]))
                box.click("OK")
                run.finish()

                self.assertEqual(run.requested(), ["manifest.dat"], "nothing listed is fetched")
                self.assertEqual(run.boxes(), [(ERROR_CAPTION, expected, ("OK",))])
                self.assertEqual(sorted(os.listdir(run.dest)), ["a.bin", "downloader.log", "manifest.dat"])
                self.assertEqual((run.dest / "manifest.dat").read_bytes(), manifest)
                self.assertEqual((run.dest / "a.bin").read_bytes(), placed[0][1])
                raw, _ = read_log(run.dest)
                raw.decode("utf-16-le", errors="strict")  # raises on half a character
                self.assertEqual(run.log()[1], [expected])


if __name__ == "__main__":
    unittest.main()
