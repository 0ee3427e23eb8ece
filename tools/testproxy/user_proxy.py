#!/usr/bin/env python3
"""Sets the user's proxy settings (Internet Options) in a Wine prefix: the binary registry value
DefaultConnectionSettings under HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet
Settings\\Connections, the one value WinHttpGetIEProxyConfigForCurrentUser reads under Wine.

Layout (little-endian DWORDs): 0x46, a change counter, flags (1 direct, 2 named proxy, 4 script
address, 8 auto-detect), then length + text of the proxy, of the bypass list and of the script
address, then 32 zero bytes.

    user_proxy.py WINE_RUN [--proxy P] [--bypass B] [--script URL] [--auto-detect]
    user_proxy.py WINE_RUN --remove          (Wine then reports auto-detect on, nothing else)

WINE_RUN: a script that runs a Windows program in the prefix (BUILD/wine-run.sh, or plain "wine"
with WINEPREFIX set). With no proxy, script or auto-detect the value says: direct only.
"""
import argparse
import struct
import subprocess
import sys

KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
VALUE = "DefaultConnectionSettings"

FLAG_DIRECT = 1
FLAG_PROXY = 2
FLAG_SCRIPT = 4
FLAG_AUTO_DETECT = 8


def connection_settings(proxy="", bypass="", script="", auto_detect=False, counter=1):
    """The bytes of DefaultConnectionSettings for these settings."""
    flags = FLAG_DIRECT
    if proxy:
        flags |= FLAG_PROXY
    if script:
        flags |= FLAG_SCRIPT
    if auto_detect:
        flags |= FLAG_AUTO_DETECT
    data = struct.pack("<III", 0x46, counter, flags)
    for text in (proxy, bypass, script):
        encoded = text.encode("ascii")
        data += struct.pack("<I", len(encoded)) + encoded
    return data + bytes(32)


def reg_command(settings):
    """The reg.exe arguments that write the value (None: remove it)."""
    if settings is None:
        return ["reg", "delete", KEY, "/v", VALUE, "/f"]
    return ["reg", "add", KEY, "/v", VALUE, "/t", "REG_BINARY", "/d", settings.hex(), "/f"]


def apply(wine_run, settings, env=None, timeout=60):
    """Writes (or, for None, removes) the value in the prefix wine_run works in. A removal of a value
    that is not there counts as done."""
    result = subprocess.run([str(wine_run)] + reg_command(settings), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    if result.returncode != 0 and settings is not None:
        raise RuntimeError("reg add failed (%d): %s" % (result.returncode, result.stderr.decode(errors="replace")))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("wine_run")
    parser.add_argument("--proxy", default="")
    parser.add_argument("--bypass", default="")
    parser.add_argument("--script", default="")
    parser.add_argument("--auto-detect", action="store_true")
    parser.add_argument("--remove", action="store_true")
    args = parser.parse_args(argv)
    settings = None if args.remove else connection_settings(args.proxy, args.bypass, args.script, args.auto_detect)
    apply(args.wine_run, settings)


if __name__ == "__main__":
    main(sys.argv[1:])
