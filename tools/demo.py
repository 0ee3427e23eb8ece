#!/usr/bin/env python3
"""Serves the sample product over HTTPS on this machine and runs the downloader on it.
Started by tools/demo.sh, which builds everything and prepares the Wine prefix first."""
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

BUILD = Path(sys.argv[1]).resolve()
SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
import harness  # noqa: E402

PROGRAM_NAME = "download_vrz_cs_trial_2314.exe"
TITLE = "Talvex Verdanto 2023 Trial Version 23.14"
APP_NAME = "Talvex Software Downloader"
HEADLESS = os.environ.get("DEMO_HEADLESS") == "1"


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def make_sample_product(folder):
    """The installer (our sample program), a data file and release notes, with their manifest."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    shutil.copyfile(BUILD / "tools" / "sample-installer.exe", folder / "TalvexVerdantoSetup.exe")
    data = random.Random(2314).randbytes(12 * 1024 * 1024)
    (folder / "verdanto-data.bin").write_bytes(data)
    (folder / "release-notes.txt").write_text("Talvex Verdanto 2023, trial version 23.14.\r\n")
    subprocess.run([sys.executable, str(SOURCE / "tools" / "make_manifest.py"), str(folder)], check=True)
    # A gentle pace, so that the progress of the large file can be watched.
    (folder / "_faults.json").write_text('{"verdanto-data.bin": [{"rate": 1500000}]}')


def start_server(root):
    port = int(cache_value("DEMO_HTTPS_PORT"))
    log = open(BUILD / "demo-server.log", "ab")
    server = subprocess.Popen(
        [sys.executable, str(SOURCE / "tools" / "testserver" / "server.py"), "--root", str(root),
         "--certs", str(BUILD / "certs"), "--https-port", str(port), "--untrusted-port", str(port + 1),
         "--http-port", str(port + 2)], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    for _ in range(100):
        try:
            import socket
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return server, port
        except OSError:
            time.sleep(0.1)
    server.kill()
    raise SystemExit("the demo server did not start (see %s)" % (BUILD / "demo-server.log"))


def drive_headless(program):
    """Watches the window like a user would, keeps two screenshots and presses OK at the end."""
    gui = harness.Gui(PROGRAM_NAME)
    dialog = gui.wait_window(title=APP_NAME, timeout=60)
    shots = BUILD / "demo"
    deadline = time.monotonic() + 120
    progress_shot = False
    while time.monotonic() < deadline:
        boxes = gui.message_boxes()
        if boxes:
            break
        line = dialog.text(124) or ""
        if not progress_shot and "(" in line and "%)" in line and not line.endswith("(100%)"):
            time.sleep(1.0)
            progress_shot = harness.screenshot(shots / "screenshot-progress.png")
            print("   %s | %s" % (dialog.text(124), dialog.text(125)))
        time.sleep(0.3)
    box = gui.wait_window(cls="#32770", contains="Download complete", timeout=60)
    harness.screenshot(shots / "screenshot-complete.png")
    print("   box: %s" % box.message)
    box.click("OK")
    print("== screenshots in %s" % shots)


def main():
    bucket = BUILD / "demo-bucket"
    product = bucket / "vrz" / "cs" / "trial" / "2314"
    make_sample_product(product)
    server, port = start_server(bucket)
    try:
        run_dir = BUILD / "demo"
        run_dir.mkdir(exist_ok=True)
        program_path = run_dir / PROGRAM_NAME
        shutil.copyfile(BUILD / "downloader-demo.exe", program_path)
        destination = harness.dest_dir(TITLE)
        shutil.rmtree(destination, ignore_errors=True)

        print("== serving the sample product at https://localhost:%d/vrz/cs/trial/2314/" % port)
        print("== starting %s under Wine" % program_path)
        harness.ensure_wineserver()
        program = subprocess.Popen([str(BUILD / "wine-run.sh"), str(program_path)], cwd=run_dir,
                                   env=harness.wine_env(), stdin=subprocess.DEVNULL)
        if HEADLESS:
            drive_headless(program)
        code = program.wait(300)
        print("== the downloader ended with exit code %d" % code)
    finally:
        server.terminate()
        server.wait()

    print("== destination folder: %s" % destination)
    for path in sorted(destination.iterdir()):
        print("   %10d  %s" % (path.stat().st_size, path.name))
    print("== its log (downloader.log, UTF-16):")
    messages = harness.log_messages(destination)
    shown = messages if len(messages) <= 10 else messages[:4] + ["..."] + messages[-5:]
    for message in shown:
        print("   " + message.replace("\n", " "))
    marker = destination / "installer-ran.txt"
    if marker.exists():
        print("== the sample installer ran: %s" % marker.read_text(errors="replace").strip())
    else:
        raise SystemExit("the sample installer did not run")


if __name__ == "__main__":
    main()
