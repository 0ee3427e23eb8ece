#!/usr/bin/env python3
"""Local test server: serves a bucket folder over HTTPS (trusted test CA), HTTPS (untrusted CA)
and plain HTTP on 127.0.0.1, and misbehaves on request.

Faults: ROOT/<folder>/_faults.json maps a file name of that folder to a list of rules. Each request
for the file takes the next rule; once the list is used up the last rule repeats. The file is read
again on every request; writing it anew starts the list from its first rule again.

  {"ok": true}                       serve normally
  {"status": 404}                    answer that status with a short body
  {"drop_after": N}                  send headers and N body bytes, then reset the connection
  {"short_after": N}                 send headers and N body bytes, then close cleanly
  {"corrupt": true}                  same length, every byte XOR 0x5A
  {"rate": BYTES_PER_SEC}            trickle the body in chunks every ~50 ms; under 20 bytes/s, one
                                     byte at a time (0.05: a byte every 20 s)
  {"stall_after": N, "seconds": S}   send N bytes, then nothing for S s (120) or until the client leaves
  {"redirect": "URL", "code": 302}   redirect (relative or absolute URL)
  {"delay": S}                       wait S seconds first; combines with any other rule
  {"silent": S}                      read the request, then send nothing at all for S s or until the
                                     client leaves
  {"changed": true}                  answer as if the file had changed since the last request: other
                                     validators, so an If-Range no longer matches
  {"paced": K}                       the test sets the pace: the body goes in K steps, step i only
                                     once the file _release_<file name> in the folder holds a number of
                                     at least i (written by the test; none means 0); until then nothing
                                     is sent, for up to 300 s or until the client leaves. Each step ends
                                     on a multiple of 64 KiB of the body (the last at its end): under
                                     Wine a read of the program returns only once its 64 KiB buffer is
                                     full, so a step that ended elsewhere would hold back the bytes it
                                     sent. Combines with "rate", which then trickles each step

Files are served with ETag, Last-Modified and Accept-Ranges; a request with "Range: bytes=A-" or
"bytes=A-B" (one range) gets 206 with Content-Range, unless an If-Range names other validators;
a range that starts past the end gets 416. The rules above then apply to the part sent.

Every request appends "<METHOD> <file name> <port> <rule as compact JSON or ok>" to
ROOT/<folder>/_requests.log, and "<arrival, seconds since 1970> <connection serial> <METHOD> <file
name> <Range header or ->" to ROOT/<folder>/_arrivals.log: when each request came, and which of
them shared a connection (serials count connections from 1 in each server process).
"""
import itertools
import argparse
import email.utils
import http.server
import json
import os
import re
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

CHUNK = 256 * 1024
RATE_TICK = 0.05
PACE_HOLD_SECONDS = 300
CLIENT_READ_SIZE = 64 * 1024
CORRUPT = bytes(b ^ 0x5A for b in range(256))


class Slice:
    """Reads at most `length` bytes from a file, from where it stands."""

    def __init__(self, f, length):
        self.f = f
        self.left = length

    def read(self, size):
        chunk = self.f.read(min(size, self.left)) if self.left > 0 else b""
        self.left -= len(chunk)
        return chunk


def validators(stat, changed):
    """(ETag, Last-Modified) of a file; `changed` gives others, as a newer copy would have."""
    stamp = stat.st_mtime_ns + (1_000_000_000 if changed else 0)
    etag = '"%x-%x"' % (stat.st_size, stamp)
    return etag, email.utils.formatdate(stamp / 1e9, usegmt=True)


def paced_step_end(length, steps, step):
    """Where step `step` of a body of `length` sent in `steps` steps ends: the step's equal share
    rounded up to a whole client read."""
    if step >= steps:
        return length
    share = length * step // steps
    return min(length, -(-share // CLIENT_READ_SIZE) * CLIENT_READ_SIZE)


class RuleBook:
    """Hands out the next fault rule of a file; counters restart whenever _faults.json is rewritten."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counters = {}

    def next_rule(self, folder, name):
        faults = os.path.join(folder, "_faults.json")
        try:
            stamp = os.stat(faults).st_mtime_ns
            with open(faults, "rb") as f:
                content = f.read()
            rules = json.loads(content).get(name)
        except (OSError, ValueError, AttributeError):
            return None
        if not rules:
            return None
        key = (faults, stamp, content, name)
        with self.lock:
            index = self.counters.get(key, 0)
            self.counters[key] = index + 1
        return rules[min(index, len(rules) - 1)]


RULES = RuleBook()
CONNECTION_SERIALS = itertools.count(1)
LOG_LOCK = threading.Lock()
LOG_FILE = None


def log(port, text):
    out = LOG_FILE or sys.stderr
    out.write(f"{time.strftime('%H:%M:%S')} :{port} {text}\n")
    out.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1.0"
    root = "."

    def setup(self):
        super().setup()
        with LOG_LOCK:
            self.connection_serial = next(CONNECTION_SERIALS)

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.realpath(os.path.join(self.root, rel))
        if not path.startswith(self.root + os.sep):
            return self.send_status(404 if path == self.root else 403, send_body)
        folder, name = os.path.split(path)
        rule = RULES.next_rule(folder, name) or {}
        self.log_request_line(folder, name, rule)

        if "delay" in rule:
            time.sleep(float(rule["delay"]))
        if "silent" in rule:
            self.wait_for_client_to_leave(float(rule["silent"]))
            return self.close_connection_now()
        if "status" in rule:
            return self.send_status(int(rule["status"]), send_body)
        if "redirect" in rule:
            self.send_response(int(rule.get("code", 302)))
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            return self.end_headers()
        if not os.path.isfile(path):
            return self.send_status(404, send_body)

        stat = os.stat(path)
        size = stat.st_size
        etag, modified = validators(stat, rule.get("changed", False))
        start, end = self.requested_range(size, etag, modified)
        if start is not None and start >= size:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            return self.end_headers()
        self.send_response(200 if start is None else 206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        if start is None:
            start, end = 0, size - 1
        else:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.send_header("Content-Length", str(end + 1 - start))
        self.end_headers()
        if not send_body:
            return
        with open(path, "rb") as whole:
            whole.seek(start)
            f = Slice(whole, end + 1 - start)
            if "drop_after" in rule:
                self.send_part(f, int(rule["drop_after"]))
                self.reset_connection()
            elif "short_after" in rule:
                self.send_part(f, int(rule["short_after"]))
                self.close_connection_now()
            elif "stall_after" in rule:
                self.send_part(f, int(rule["stall_after"]))
                self.wait_for_client_to_leave(float(rule.get("seconds", 120)))
                self.close_connection_now()
            elif "paced" in rule:
                self.send_paced(f, end + 1 - start, int(rule["paced"]), os.path.join(folder, "_release_" + name),
                                float(rule.get("rate", 0)))
            elif "rate" in rule:
                self.trickle(f, float(rule["rate"]))
            else:
                corrupt = rule.get("corrupt", False)
                while chunk := f.read(CHUNK):
                    self.wfile.write(chunk.translate(CORRUPT) if corrupt else chunk)

    def requested_range(self, size, etag, modified):
        """(first, last) byte of a single "bytes=" range the request asks for and may have, else
        (None, None). A range that starts past the end comes back as (start, None)."""
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", (self.headers.get("Range") or "").strip())
        if not match:
            return None, None
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range.strip() not in (etag, modified):
            return None, None
        start = int(match.group(1))
        if start >= size:
            return start, None
        end = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
        if end < start:
            return None, None
        return start, end

    def send_status(self, code, send_body):
        body = f"{code} {self.responses.get(code, ('',))[0]}\n".encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def send_part(self, f, count):
        while count > 0 and (chunk := f.read(min(CHUNK, count))):
            self.wfile.write(chunk)
            count -= len(chunk)

    def trickle(self, f, rate):
        per_tick = max(1, int(rate * RATE_TICK))
        while chunk := f.read(per_tick):
            self.wfile.write(chunk)
            time.sleep(max(RATE_TICK, per_tick / rate))

    def send_paced(self, f, length, steps, release_file, rate):
        """Sends the body in `steps` parts, each once the release file allows it."""
        for step in range(1, steps + 1):
            if not self.wait_for_release(release_file, step, PACE_HOLD_SECONDS):
                return self.close_connection_now()
            part = Slice(f, paced_step_end(length, steps, step) - paced_step_end(length, steps, step - 1))
            if rate:
                self.trickle(part, rate)
            else:
                self.send_part(part, part.left)

    def wait_for_release(self, release_file, step, seconds):
        """True once the release file holds a number of at least step; False when the client left
        or the time is up."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(release_file) as released:
                    if int(released.read().strip() or 0) >= step:
                        return True
            except (OSError, ValueError):
                pass
            if self.client_left(RATE_TICK):
                return False
        return False

    def client_left(self, seconds):
        """Whether the client closed the connection within the seconds (data it sends is dropped)."""
        readable, _, _ = select.select([self.connection], [], [], seconds)
        if not readable:
            return False
        try:
            return not self.connection.recv(4096)
        except ssl.SSLWantReadError:
            return False
        except OSError:
            return True

    def wait_for_client_to_leave(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if not readable:
                continue
            try:
                if not self.connection.recv(4096):
                    return
            except ssl.SSLWantReadError:
                continue
            except OSError:
                return

    def reset_connection(self):
        # Linger 0 makes close() send RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()

    def close_connection_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.connection.close()

    def log_request_line(self, folder, name, rule):
        if not os.path.isdir(folder):
            return
        arrival = time.time()
        text = json.dumps(rule, separators=(",", ":")) if rule else "ok"
        line = f"{self.command} {name} {self.server.server_address[1]} {text}\n"
        span = (self.headers.get("Range") or "-").replace(" ", "")
        with LOG_LOCK:
            with open(os.path.join(folder, "_requests.log"), "a") as log:
                log.write(line)
            with open(os.path.join(folder, "_arrivals.log"), "a") as log:
                log.write(f"{arrival:.3f} {self.connection_serial} {self.command} {name} {span}\n")

    def log_message(self, fmt, *args):
        log(self.server.server_address[1], fmt % args)


class TlsServer(http.server.ThreadingHTTPServer):
    """Threaded server whose connections are TLS; the handshake runs in the connection's thread."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # Clients that hang up mid-transfer are part of the tests; keep the log short.
        log(self.server_address[1], f"connection ended: {sys.exc_info()[1]!r}")


def tls_context(certs, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--https-port", type=int, required=True)
    parser.add_argument("--untrusted-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--pidfile")
    parser.add_argument("--log")
    args = parser.parse_args()

    global LOG_FILE
    Handler.root = os.path.realpath(args.root)
    if args.log:
        LOG_FILE = open(args.log, "a")
    servers = [
        TlsServer(("127.0.0.1", args.https_port), Handler, tls_context(args.certs, "server")),
        TlsServer(("127.0.0.1", args.untrusted_port), Handler, tls_context(args.certs, "rogue-server")),
        TlsServer(("127.0.0.1", args.http_port), Handler, None),
    ]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    # Written once every port is bound: the control script tries the ports only after that.
    if args.pidfile:
        with open(args.pidfile, "w") as f:
            f.write(f"{os.getpid()}\n")

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print(f"serving {Handler.root} on 127.0.0.1:{args.https_port} (https), :{args.untrusted_port} "
          f"(https, untrusted), :{args.http_port} (http)", flush=True)
    while not stop.wait(0.1):
        pass
    # Serving threads are daemons: leaving main ends them, mid-transfer or not.
    if args.pidfile:
        try:
            os.remove(args.pidfile)
        except OSError:
            pass


if __name__ == "__main__":
    main()
