#!/usr/bin/env python3
"""A forward proxy for the tests, run inside a test's own process on a free loopback port: it
answers CONNECT only, opens tunnels to loopback addresses only, and records each tunnel's target.

    with TunnelProxy() as proxy:                   # tunnels every CONNECT
    with TunnelProxy(hold=True) as proxy:          # keeps each CONNECT waiting until proxy.release()
    with TunnelProxy(refuse_with_407=True) as p:   # asks for a sign-in (407) instead of tunnelling

proxy.address is "127.0.0.1:<port>"; proxy.connects() lists the targets asked for so far, held ones
included; proxy.wait_connects(n) waits until there are n of them."""
import select
import socket
import threading
import time

LOOPBACK_HOSTS = ("localhost", "127.0.0.1", "::1", "[::1]")

REFUSAL_407 = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
               b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
               b"Content-Length: 0\r\nConnection: close\r\n\r\n")


def _read_head(conn):
    """The request head (up to the blank line), or None when the client left first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data


def _pump(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            continue
        for source in readable:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


class TunnelProxy:
    def __init__(self, hold=False, refuse_with_407=False):
        self._refuse = refuse_with_407
        self._released = threading.Event()
        if not hold:
            self._released.set()
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._connects = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.address = "127.0.0.1:%d" % self._listener.getsockname()[1]
        self._closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def connects(self):
        with self._lock:
            return list(self._connects)

    def wait_connects(self, count, timeout):
        """The targets once there are at least count of them; AssertionError on time-out."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._connects) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("proxy %s: %d CONNECTs after %ss, not %d: %r"
                                         % (self.address, len(self._connects), timeout, count, self._connects))
                self._changed.wait(left)
            return list(self._connects)

    def release(self):
        """Lets held CONNECTs, and every later one, through."""
        self._released.set()

    def close(self):
        self._closing = True
        self._released.set()
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while not self._closing:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            head = _read_head(conn)
            if head is None:
                return
            words = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            if len(words) != 3 or words[0] != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            target = words[1]
            with self._changed:
                self._connects.append(target)
                self._changed.notify_all()
            if self._refuse:
                conn.sendall(REFUSAL_407)
                return
            self._released.wait()
            host, _, port = target.rpartition(":")
            if host not in LOOPBACK_HOSTS or self._closing:
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            try:
                address = "127.0.0.1" if host == "localhost" else host.strip("[]")
                upstream = socket.create_connection((address, int(port)), timeout=30)
            except (OSError, ValueError):
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            with upstream:
                upstream.settimeout(None)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                try:
                    _pump(conn, upstream)
                except OSError:
                    pass
