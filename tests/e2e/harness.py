"""End-to-end test kit: runs the downloader under Wine, looks at and operates its windows through
tools/guidriver.exe, and fills the local test server's bucket.

Environment: TEST_BUILD_DIR (the build folder) and TEST_SOURCE_DIR (the checkout; defaults to
the folder two levels above this file). Windows need an X display (run under xvfb-run -a).

    prog = Program("t05")                       # BUILD/e2e-runs/t05/download_vrz_cs_trial_2314.exe
    gui = Gui(prog.exe_name)
    gui.watch()                                 # remember every message box shown
    prog.start()
    dlg = gui.wait_window(title="Talvex Software Downloader")
    dlg.click("Cancel")
    gui.wait_window(cls="#32770", contains="Download canceled").key(VK_RETURN)
    self.assertEqual(prog.wait(), 0)
"""
import collections
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("TEST_SOURCE_DIR") or Path(__file__).resolve().parents[2])
sys.path.insert(0, str(SOURCE_DIR / "tools"))
import make_manifest  # noqa: E402  (one checksum for the tools and the tests)

checksum = make_manifest.checksum
manifest_text = make_manifest.manifest_text

DEFAULT_FILE_NAME = "download_vrz_cs_trial_2314.exe"
DEFAULT_VARIANT = "downloader-test.exe"
DIALOG_CLASS = "#32770"
FILE_STATUS_ID = 124  # only the download dialog has it; message boxes do not

VK_RETURN = 13
VK_ESCAPE = 27
SC_CLOSE = 0xF060

POLL_SECONDS = 0.25  # each look starts a Wine process: looking more often loads the wineserver all tests share
# Waits are for states, not for the machine: they end when the state is reached or the program has
# ended. This limit is reached only by a program (or Wine) that hangs; it stays below ctest's limit
# for one test, so that a hung test still reports what it waited for.
HUNG_SECONDS = 240
DRIVER_TIMEOUT = HUNG_SECONDS  # one driver call; it never waits on a busy window for long itself


def build_dir():
    value = os.environ.get("TEST_BUILD_DIR")
    if not value:
        raise RuntimeError("TEST_BUILD_DIR is not set (the build folder of the program under test)")
    return Path(value)


def source_dir():
    return SOURCE_DIR


class ProgramEnded(AssertionError):
    """The program ended while a test still waited for it to reach a state. The message tells how
    each program this test started has ended (its exit code and the end of its Wine output)."""

    def __init__(self, message):
        super().__init__(message + "".join("\n" + program.ending() for program in _started if not program.running()))


_started = []  # every StartedProgram of this test process


def wait_until(condition, what, alive=None, timeout=None, interval=0.1):
    """condition()'s first true value, polled every interval seconds. Fails at once when alive()
    turns false (the program ended) before condition() holds; alive is asked before condition, so
    a state reached just before the end still counts. Fails after timeout seconds (default: the
    limit only a hung program reaches). what: the state waited for, for the failure message."""
    limit = HUNG_SECONDS if timeout is None else timeout
    deadline = time.monotonic() + limit
    while True:
        living = alive() if alive else True
        value = condition()
        if value:
            return value
        if not living:
            raise ProgramEnded("the program ended before %s" % what)
        if time.monotonic() > deadline:
            raise AssertionError("not after %ss: %s" % (limit, what))
        time.sleep(interval)


# --- Wine -----------------------------------------------------------------------------------------

def wine_env():
    """The environment of a Wine program of this build (its own prefix and HOME; DISPLAY kept)."""
    env = dict(os.environ)
    wine_root = build_dir() / "wine"
    env["WINEPREFIX"] = str(wine_root / "prefix")
    env["HOME"] = str(wine_root / "home")
    env["WINEDEBUG"] = "-all,err+all"  # only errors: a Wine program that ends early says why
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe="
    return env


_wine_ready = False
_wine_ready_lock = threading.Lock()


def ensure_wineserver():
    """Starts a persistent wineserver and Wine's background services once per test process, with
    their output going nowhere: a service started later by a captured run would otherwise hold the
    capture open, and each Wine start without a running server costs about a second."""
    global _wine_ready
    with _wine_ready_lock:
        if not _wine_ready:
            _start_wine()
            _wine_ready = True


def _start_wine():
    subprocess.run(["wineserver", "-p"], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # 2 when one already runs
    subprocess.run([str(build_dir() / "wine-run.sh"), "cmd", "/c", "exit"], env=wine_env(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)


WineResult = collections.namedtuple("WineResult", "returncode stdout stderr")


class WineRun:
    """A Windows program (args[0]: its path or a Wine built-in) started under Wine; result() waits
    for its end. Output goes through files, not pipes, so a Wine process that outlives the program
    cannot hold the call open."""

    def __init__(self, args):
        ensure_wineserver()
        self._out, self._err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.process = subprocess.Popen([str(build_dir() / "wine-run.sh")] + [str(a) for a in args],
                                        env=wine_env(), stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err)

    def output_so_far(self):
        """What the program has written to its standard output up to now."""
        return os.pread(self._out.fileno(), 1 << 20, 0).decode("utf-8", "replace")

    def result(self, timeout=60):
        """WineResult(returncode, stdout text, stderr text); raises subprocess.TimeoutExpired (the
        program is killed then)."""
        try:
            returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self._out.seek(0)
            self._err.seek(0)
            out, err = self._out.read(), self._err.read()
            self._out.close()
            self._err.close()
        return WineResult(returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


# What Wine without its preloader says when now and then it cannot lay out a new process's memory;
# the process ends with status 1 before the program ran at all, and the start is made again.
WINE_START_FAILED = "failed to map the shared user data"


def run_wine(args, timeout=60):
    """Runs a Windows program under Wine to its end; see WineRun. A start that Wine itself failed
    (WINE_START_FAILED) is made again, up to three times in all."""
    for _ in range(3):
        result = WineRun(args).result(timeout)
        if result.returncode != 1 or WINE_START_FAILED not in result.stderr:
            break
    return result


def _processes_of_prefix(prefix=None):
    """(id, command-line words as bytes) of every process of this build's Wine prefix (or of the
    prefix given). Programs of another build, which run in a prefix of their own, are never among them."""
    wanted = b"WINEPREFIX=" + os.fsencode(str(prefix or wine_env()["WINEPREFIX"]))
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    yield int(entry), words
        except OSError:
            pass


def processes_naming(text, prefix=None):
    """Ids of the processes of this build's Wine prefix (or of the prefix given) whose command line
    holds text (a Windows program under Wine shows its own path there)."""
    return [pid for pid, words in _processes_of_prefix(prefix) if text.encode() in b"\0".join(words)]


def processes_started_as(program):
    """Ids of the processes of this build's Wine prefix whose program is the Windows path given (a
    Windows program under Wine shows it as the first word of its command line)."""
    return [pid for pid, words in _processes_of_prefix() if words[0] == program.encode()]


def windows_path(path):
    """A Unix path as a Wine program reaches it, through the Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


# --- Folders and the log --------------------------------------------------------------------------

def downloads_dir():
    """C:\\users\\<user>\\Downloads of the build's prefix, as a Unix path."""
    users = build_dir() / "wine" / "prefix" / "drive_c" / "users"
    candidates = sorted(p for p in users.iterdir() if p.is_dir() and p.name.lower() != "public")
    for name in (os.environ.get("USER"), os.environ.get("LOGNAME")):
        if name and (users / name).is_dir():
            return users / name / "Downloads"
    with_downloads = [p for p in candidates if (p / "Downloads").exists()]
    chosen = (with_downloads or candidates)[0]
    return chosen / "Downloads"


def dest_dir(title):
    """The destination folder of a product title, e.g. dest_dir("Talvex Verdanto 2023 Trial Version 23.14")."""
    return downloads_dir() / title


_LOG_LINE = re.compile(r"(\d\d:\d\d:\d\d) (.*)", re.S)


def read_log(folder):
    """(raw bytes, [(time "HH:MM:SS", message)]) of folder/downloader.log, read as UTF-16LE lines
    ended by CR LF. A line not of that form, and text after the last CR LF, come back as
    (None, text). Raises FileNotFoundError when there is no log."""
    raw = (Path(folder) / "downloader.log").read_bytes()
    parts = raw.decode("utf-16-le", "replace").split("\r\n")
    tail = parts.pop()  # "" when the log ends with CR LF
    lines = []
    for part in parts:
        match = _LOG_LINE.fullmatch(part)
        lines.append((match.group(1), match.group(2)) if match else (None, part))
    if tail:
        lines.append((None, tail))
    return raw, lines


def log_messages(folder):
    """Just the messages of the log's lines, in order."""
    return [message for _, message in read_log(folder)[1]]


def screenshot(path, window=None):
    """Saves the X screen, or only the window's rectangle (Wine's virtual desktop sits at the
    screen's origin), with ImageMagick's import; the file name's extension picks the format.
    False when there is no display or the capture failed."""
    if not os.environ.get("DISPLAY"):
        return False
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    crop = []
    if window is not None:
        left, top, right, bottom = window.rect
        crop = ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
    result = subprocess.run(["import", "-window", "root"] + crop + [str(path)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return result.returncode == 0 and Path(path).exists()


def screen_pixels(window=None):
    """The screen (or the window's rectangle) as rows of (r, g, b) tuples, or None without a display."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "screen.ppm"
        if not screenshot(path, window):
            return None
        data = path.read_bytes()
    # binary PPM: "P6" width height maxval, each after white space, then one white-space byte
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[len(data) - width * height * 3:]
    return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]



def wait_painted(window, timeout=20):
    """The window's rectangle as screen_pixels gives it, once it is painted: more than two colours,
    the same in two captures a moment apart. Windows paint after they show, later still on a busy
    machine. When the time is up, the last capture comes back and the caller's checks tell."""
    deadline = time.monotonic() + timeout
    previous = None
    while True:
        pixels = screen_pixels(window)
        painted = pixels is not None and len(set(p for row in pixels for p in row)) > 2
        if (painted and pixels == previous) or time.monotonic() > deadline:
            return pixels
        previous = pixels if painted else None
        time.sleep(0.3)

# --- The program under test -----------------------------------------------------------------------

class StartedProgram:
    """A program of the run folder started under Wine, in that folder, through tools/exitcode.exe,
    which records its exit code in code_file: under Wine the program's own Unix exit status can read
    as killed (-9) although it ended with its code, when the wineserver finds its Unix side slow to
    exit on a busy machine. The Wine output of both goes to output_file."""

    def __init__(self, path, args, output_file, code_file):
        ensure_wineserver()
        self.path = Path(path)
        self.output_file, self.code_file = output_file, code_file
        if code_file.exists():
            code_file.unlink()
        self._out = open(output_file, "wb")
        self.process = subprocess.Popen(
            [str(build_dir() / "wine-run.sh"), str(build_dir() / "tools" / "exitcode.exe"),
             windows_path(code_file), windows_path(self.path)] + list(args),
            cwd=self.path.parent, env=wine_env(), stdin=subprocess.DEVNULL, stdout=self._out, stderr=subprocess.STDOUT)
        _started.append(self)

    def wait(self, timeout=HUNG_SECONDS):
        """The program's exit code, or None when it is still running after timeout seconds."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        try:
            return int(self.code_file.read_text())
        except (OSError, ValueError):
            return status  # no code recorded: the program was killed, or could not start

    def running(self):
        return self.process.poll() is None

    def kill(self):
        """Ends the program outright, and its starter first: once that is gone it starts nothing more."""
        if self.running():
            self.process.kill()
            self.process.wait()
            for pid in processes_started_as(windows_path(self.path)):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self._out.close()

    def ending(self):
        """How the program ended, for a failure message: the starter's status, the recorded code
        and the end of the Wine output."""
        try:
            recorded = self.code_file.read_text()
        except OSError:
            recorded = "(none)"
        try:
            output = self.output_file.read_bytes()[-1500:].decode("utf-8", "replace")
        except OSError:
            output = ""
        return "%s: starter status %r, recorded exit code %r, Wine output: %r" % (
            self.path.name, self.process.poll(), recorded, output)


class Program:
    """One copy of a build variant of the program, under the file name a test chooses, in the test's
    own run folder BUILD/e2e-runs/<test_id>/ (emptied first). Use as a context manager, or call
    kill() in a clean-up, so that no program outlives its test."""

    def __init__(self, test_id, file_name=DEFAULT_FILE_NAME, variant=DEFAULT_VARIANT):
        self.run_dir = build_dir() / "e2e-runs" / test_id
        shutil.rmtree(self.run_dir, ignore_errors=True)
        self.run_dir.mkdir(parents=True)
        source = build_dir() / variant
        if not source.exists():
            raise FileNotFoundError("build variant %s is missing" % source)
        self.path = self.run_dir / file_name
        shutil.copyfile(source, self.path)
        self.exe_name = file_name
        self.started = None

    def start(self, cmdline=None):
        """Starts the program under Wine in its run folder (see StartedProgram), its Wine output in
        wine-output.txt there. cmdline: None, one string (passed as one argument; Wine quotes it
        when it holds a space), or a list of arguments."""
        args = [] if cmdline is None else [cmdline] if isinstance(cmdline, str) else list(cmdline)
        self.started = StartedProgram(self.path, args, self.run_dir / "wine-output.txt",
                                      self.run_dir / "exit-code.txt")
        return self

    def wait(self, timeout=HUNG_SECONDS):
        """The program's exit code, or None when it is still running after timeout seconds (by
        default the limit only a hung program reaches)."""
        return self.started.wait(timeout)

    def running(self):
        return self.started is not None and self.started.running()

    def kill(self):
        """Ends the program outright (as the system kills a process)."""
        if self.started is not None:
            self.started.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def sample_installer_bytes():
    """The stand-in installer (BUILD/tools/sample-installer.exe) to serve as a listed .exe."""
    return (build_dir() / "tools" / "sample-installer.exe").read_bytes()


def installer_runs(folder):
    """[(its own path, its current folder)] for every start of the sample installer whose current
    folder was folder (it appends a line "path|folder" to installer-ran.txt there)."""
    path = Path(folder) / "installer-ran.txt"
    if not path.exists():
        return []
    return [tuple(line.split("|", 1)) for line in path.read_text(encoding="utf-8").splitlines() if line]


# --- Windows, through the GUI driver --------------------------------------------------------------

MessageBoxSeen = collections.namedtuple("MessageBoxSeen", "hwnd title text buttons")


def _run_driver(args):
    return run_wine([build_dir() / "tools" / "guidriver.exe"] + [str(a) for a in args], DRIVER_TIMEOUT)


def _driver_failure(args, result):
    return AssertionError("guidriver %s: exit %d: %s" % (" ".join(map(str, args)), result.returncode,
                                                         result.stderr.strip()))


def _driver(args, check=True):
    """Runs guidriver.exe; returns (exit code, stdout). check: raise AssertionError on a non-zero
    exit code, with the driver's message."""
    result = _run_driver(args)
    if check and result.returncode != 0:
        raise _driver_failure(args, result)
    return result.returncode, result.stdout


def _parse_dump(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


class Window:
    """A snapshot of one top-level window; text(), progress() and sysmenu read afresh."""

    def __init__(self, info):
        self.info = info
        self.hwnd = info["hwnd"]
        self.pid = info["pid"]
        self.exe = info["exe"]
        self.cls = info["class"]
        self.title = info["title"]
        self.owner = info["owner"]
        self.enabled = info["enabled"]
        self.rect = info["rect"]
        self.children = info["children"]
        # False when the driver could not read every text and position (the window's thread was
        # busy past the driver's time-out, or the window was going): its texts are not to be trusted.
        self.complete = info.get("complete", True)

    def __repr__(self):
        return "Window(%s %r %r %r)" % (self.hwnd, self.cls, self.title, self.message or self.buttons)

    def child(self, control_id):
        """The child control's snapshot (dict) with that id, or None."""
        return next((c for c in self.children if c["id"] == control_id), None)

    @property
    def buttons(self):
        """Texts of the push buttons, '&' removed."""
        return [c["text"].replace("&", "") for c in self.children if c["class"].lower() == "button"]

    @property
    def message(self):
        """The non-empty texts of the static controls joined by newlines (a message box's text)."""
        return "\n".join(c["text"] for c in self.children if c["class"].lower() == "static" and c["text"])

    def all_text(self):
        return "\n".join([self.title] + [c["text"] for c in self.children])

    def torn(self):
        """True when this snapshot is not to be taken as the window's state: the driver could not
        read it whole, or it lacks the title or every text (a busy wineserver can answer so, and a
        window is read so while it is being made)."""
        return (not self.complete or not self.title
                or not any(c["text"] for c in self.children))

    def is_message_box(self):
        """A dialog-class window other than the download dialog, with at least one button (a box
        read while it was being torn down can show none)."""
        return self.cls == DIALOG_CLASS and self.child(FILE_STATUS_ID) is None and bool(self.buttons)

    def refresh(self, timeout=None):
        """A new whole snapshot of this window, or None when it is gone. A torn snapshot (see torn())
        is taken again while the window exists, for up to timeout seconds (by default the limit only
        a hung program reaches); then the last one comes back."""
        deadline = time.monotonic() + (HUNG_SECONDS if timeout is None else timeout)
        while True:
            code, out = _driver(["dump", "--hwnd", self.hwnd], check=False)
            windows = _parse_dump(out) if code == 0 else []
            if not windows:
                return None
            window = Window(windows[0])
            if not window.torn() or time.monotonic() > deadline:
                return window
            time.sleep(POLL_SECONDS)

    def _act(self, args, timeout=None):
        """Runs a driver command that needs the window to take input. While the window exists but is
        disabled or hidden (a box of its own is open, or it is still being shown), the command is
        given again once it takes input, up to timeout seconds (by default the limit only a hung
        program reaches). Fails when the window is gone or the driver refuses for another reason."""
        deadline = time.monotonic() + (HUNG_SECONDS if timeout is None else timeout)
        while True:
            result = _run_driver(args)
            if result.returncode == 0:
                return result.stdout
            waiting = "the window is hidden or disabled" in result.stderr
            if not waiting or time.monotonic() > deadline:
                raise _driver_failure(args, result)
            code, out = _driver(["dump", "--hwnd", self.hwnd], check=False)
            if code != 0 or not _parse_dump(out):
                raise AssertionError("guidriver %s: the window is gone" % " ".join(map(str, args)))
            time.sleep(POLL_SECONDS)

    def text(self, control_id):
        """The control's current text (None when the window or the control is gone)."""
        fresh = self.refresh()
        control = fresh.child(control_id) if fresh else None
        return control["text"] if control else None

    def progress(self, control_id):
        """(position, (low, high)) of a progress bar now (None when gone)."""
        fresh = self.refresh()
        control = fresh.child(control_id) if fresh else None
        return (control["pos"], tuple(control["range"])) if control and "pos" in control else None

    @property
    def sysmenu(self):
        """The system menu's items as [{"id": N, "text": "..."}] (separators have id 0 and no text);
        None when it cannot be read. Reading loads the driver's hook library into the program."""
        code, out = _driver(["dump", "--hwnd", self.hwnd, "--sysmenu"], check=False)
        windows = _parse_dump(out) if code == 0 else []
        return windows[0].get("sysmenu") if windows else None

    def click(self, button, timeout=None):
        """Presses a child button given by its id (int) or its text (str, '&' and case ignored),
        once the window takes input. Fails when the button is missing, hidden or disabled, or when
        the window is gone or still takes no input after timeout seconds (see _act)."""
        if isinstance(button, int):
            self._act(["click", "--hwnd", self.hwnd, "--id", button], timeout)
        else:
            self._act(["click", "--hwnd", self.hwnd, "--button", button], timeout)

    def click_on_signal(self, button):
        """A click of the button (by its text) that lands when signal() of the returned
        SignalledClick is called: the driver is started now and waits, so the click follows the
        signal within milliseconds however slowly a Wine program starts on a busy machine."""
        return SignalledClick(self, button)

    def syscommand(self, command):
        _driver(["syscommand", "--hwnd", self.hwnd, "--cmd", command])

    def command(self, command_id):
        """Posts WM_COMMAND with the id and no control (as the dialog manager sends IDOK for Enter)."""
        _driver(["command", "--hwnd", self.hwnd, "--id", command_id])

    def key(self, vk, focus=False, timeout=None):
        """A key press (e.g. VK_ESCAPE, VK_RETURN) into the control that has the focus, once the
        window takes input (see _act). focus: first bring the window forward until one of its
        controls has the focus, as a user typing would. Returns the handle of the window the key
        went to (the focused control, else the window)."""
        out = self._act(["key", "--hwnd", self.hwnd, "--vk", vk] + (["--focus"] if focus else []), timeout)
        lines = _parse_dump(out)
        return lines[0].get("target") if lines else None

    def move(self, x, y):
        """Moves the window (keeping its size) to x, y and raises it above its siblings."""
        _driver(["move", "--hwnd", self.hwnd, "--x", x, "--y", y])

    def close(self):
        """The close command (as the title bar's close box or Alt+F4 gives it)."""
        _driver(["close", "--hwnd", self.hwnd])


class SignalledClick:
    """See Window.click_on_signal. The driver gives up by itself once the window is gone."""

    def __init__(self, window, button):
        self._signal = build_dir() / "e2e-runs" / ("click-%d-%s" % (os.getpid(), window.hwnd))
        if self._signal.exists():
            self._signal.unlink()
        self._args = ["click", "--hwnd", window.hwnd, "--button", button, "--when", windows_path(self._signal)]
        self._run = WineRun([build_dir() / "tools" / "guidriver.exe"] + self._args)

    def wait_ready(self):
        """Waits until the driver has found the button's window and waits for the signal."""
        wait_until(lambda: "waiting" in self._run.output_so_far(), "guidriver waits to click",
                   lambda: self._run.process.poll() is None, interval=0.05)

    def signal(self):
        self._signal.touch()

    def done(self):
        """Waits until the click was made; fails as Window.click fails."""
        result = self._run.result(DRIVER_TIMEOUT)
        self._signal.unlink()
        if result.returncode != 0:
            raise _driver_failure(self._args, result)


def all_windows():
    """Snapshots of every visible top-level window on the build's desktop, of any program."""
    code, out = _driver(["dump"], check=False)
    return [Window(info) for info in _parse_dump(out)] if code == 0 else []


class Gui:
    """The visible top-level windows of the processes whose image name is exe_name. program: the
    Program whose windows these are, so that a wait ends at once when it has ended; without one,
    waits end only at their time limit (a look at the processes is no sure sign: a Wine program
    starting up can show under no name for a moment)."""

    def __init__(self, exe_name, program=None):
        self.exe_name = exe_name
        self.program = program
        self.seen = []  # MessageBoxSeen of every distinct message box that any look found
        self._seen_keys = set()
        self._lock = threading.Lock()
        self._watching = None

    def alive(self):
        """Whether the program is still running."""
        return self.program is None or self.program.running()

    def windows(self):
        code, out = _driver(["dump", "--exe", self.exe_name], check=False)
        windows = [Window(info) for info in _parse_dump(out)] if code == 0 else []
        self._remember(windows)
        return windows

    def message_boxes(self):
        """Dialog-class windows with buttons that are not the download dialog."""
        return [w for w in self.windows() if w.is_message_box()]

    def wait_window(self, title=None, cls=None, contains=None, timeout=None, whole=True):
        """The first window whose title equals title, whose class equals cls and whose title or
        control texts contain the text contains (each when given), in a whole snapshot: a torn one
        (see Window.torn) is looked at again, unless whole is False (a window whose thread is meant
        to be busy). Waits while the program runs, up to timeout seconds (by default the limit only
        a hung program reaches); AssertionError when it ended or the time is up."""
        limit = HUNG_SECONDS if timeout is None else timeout
        deadline = time.monotonic() + limit
        last = []
        while True:
            living = self.alive()  # asked before the look: a window shown just before the end counts
            last = self.windows()
            for window in last:
                if title is not None and window.title != title:
                    continue
                if cls is not None and window.cls != cls:
                    continue
                if whole and window.torn():
                    continue
                if contains is not None and contains not in window.all_text():
                    continue
                return window
            what = "window title=%r cls=%r contains=%r; windows: %r" % (title, cls, contains, last)
            if not living:
                raise ProgramEnded("the program ended before it showed a " + what)
            if time.monotonic() > deadline:
                raise AssertionError("no %s after %ss" % (what, limit))
            time.sleep(POLL_SECONDS)

    def wait_gone(self, window, timeout=None):
        """Waits until the window no longer exists (or is hidden), up to timeout seconds (by
        default the limit only a hung program reaches). AssertionError on timeout."""
        limit = HUNG_SECONDS if timeout is None else timeout
        deadline = time.monotonic() + limit
        while any(w.hwnd == window.hwnd for w in self.windows()):
            if time.monotonic() > deadline:
                raise AssertionError("window %r still there after %ss" % (window, limit))
            time.sleep(POLL_SECONDS)

    def watch(self, interval=0.5):
        """Looks at the windows in a background thread until stop_watch(), so that self.seen holds
        every message box shown meanwhile, including those a test never waited for."""
        if self._watching:
            return
        stop = threading.Event()

        def run():
            while not stop.is_set():
                try:
                    self.windows()
                except Exception:  # a look that fails (Wine busy, time-out) is simply retried
                    pass
                stop.wait(interval)

        thread = threading.Thread(target=run, daemon=True)
        self._watching = (stop, thread)
        thread.start()

    def stop_watch(self):
        if self._watching:
            stop, thread = self._watching
            stop.set()
            thread.join()
            self._watching = None

    def seen_boxes(self, contains=None):
        """The message boxes seen so far whose title or text contains the text contains."""
        with self._lock:
            return [b for b in self.seen
                    if contains is None or contains in b.title or contains in b.text]

    def _remember(self, windows):
        with self._lock:
            for window in windows:
                if not window.complete or not window.is_message_box():
                    continue
                box = MessageBoxSeen(window.hwnd, window.title, window.message, tuple(window.buttons))
                if box not in self._seen_keys:
                    self._seen_keys.add(box)
                    self.seen.append(box)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_watch()


# --- The remote side: folders of the test server's bucket -----------------------------------------

def testserver_env():
    """KEY=VALUE pairs of BUILD/testserver.env (ports, BUCKET, CERTS)."""
    return read_shell_env(build_dir() / "testserver.env")


def read_shell_env(path):
    """The KEY=VALUE lines of a file that sh sources, each value one shell word (quoted as sh
    quotes it), as a dict."""
    values = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if "=" in line and not line.lstrip().startswith("#"):
            key, value = line.split("=", 1)
            words = shlex.split(value)
            values[key.strip()] = words[0] if words else ""
    return values


def bucket_root():
    return Path(testserver_env().get("BUCKET") or build_dir() / "bucket")


def program_file_name(code, segments, version):
    """download_<code>_<segments...>_<version>.exe"""
    return "_".join(["download", code] + list(segments) + [version]) + ".exe"


Request = collections.namedtuple("Request", "method name port rule")
_REQUEST_LINE = re.compile(r"(\S+) (.*?) (\d+) (ok|\{.*\})")


class Bucket:
    """One remote folder BUILD/bucket/<path>/ (emptied first) that the test server serves."""

    def __init__(self, path):
        self.path = path.strip("/")
        self.dir = bucket_root() / self.path
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.files = []  # (name, size, checksum) in add order
        self.program_file_name = None

    @classmethod
    def for_program(cls, code, segments, version):
        """The folder that a program named download_<code>_<segments>_<version>.exe fetches from:
        for_program("vrz", ["t05"], "2305") is bucket/vrz/t05/2305/."""
        bucket = cls("/".join([code] + list(segments) + [version]))
        bucket.program_file_name = program_file_name(code, segments, version)
        return bucket

    def url_for(self, port_key="TEST_HTTPS_PORT", scheme="https"):
        port = testserver_env()[port_key]
        return "%s://localhost:%s/%s/" % (scheme, port, self.path)

    @property
    def url(self):
        """The folder's HTTPS address on the trusted port, ending in a slash."""
        return self.url_for()

    def add_file(self, name, data):
        """Writes a file into the folder and lists it for the default manifest. Returns its path."""
        path = self.dir / name
        path.write_bytes(data)
        self.files.append((name, len(data), checksum(data)))
        return path

    def write_manifest(self, entries=None, encoding="ansi", extra_lines=(), count=None):
        """Writes manifest.dat: by default every added file with its size and checksum, in add order.
        entries: (name, size, checksum) tuples or whole entry lines (str). Returns the bytes."""
        data = manifest_text(self.files if entries is None else entries, encoding, extra_lines, count)
        (self.dir / "manifest.dat").write_bytes(data)
        return data

    def set_faults(self, rules):
        """Writes _faults.json: {file name: [rule, ...]}; the server reads it on every request. The new
        file is renamed over the old one, so a run that is fetching meanwhile never sees half of it."""
        fresh = self.dir / "_faults.json.new"
        fresh.write_text(json.dumps(rules))
        os.replace(fresh, self.dir / "_faults.json")

    def release(self, name, steps):
        """Lets the server send the first `steps` steps of a body served with the rule {"paced": K}."""
        fresh = self.dir / ("_release_%s.new" % name)
        fresh.write_text(str(steps))
        os.replace(fresh, self.dir / ("_release_" + name))

    def requests(self):
        """Requests that the server logged for this folder, as Request(method, name, port, rule)."""
        log = self.dir / "_requests.log"
        if not log.exists():
            return []
        parsed = []
        for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
            if not line.strip():
                continue
            match = _REQUEST_LINE.fullmatch(line)
            if not match:
                raise ValueError("unexpected line in %s: %r" % (log, line))
            method, name, port, rule = match.groups()
            parsed.append(Request(method, name, int(port), rule if rule == "ok" else json.loads(rule)))
        return parsed

    def count(self, name, method="GET"):
        """How often the file was requested."""
        return sum(1 for r in self.requests() if r.name == name and r.method == method)
