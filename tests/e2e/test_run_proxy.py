"""Runs that follow the user's proxy settings (Internet Options) through a real forward proxy
(tinyproxy, fixture "testproxy"), whose log shows every tunnel: a named proxy, a proxy per scheme,
bypassed hosts, no proxy at all, a configuration script, a script missing or broken, a script that
gives the manifest and the files different proxies (the second one a proxy of this test's own,
tools/testproxy/tunnel_proxy.py), a script server that never answers, a failure through the proxy,
a proxy that asks for a sign-in, and Retry after the user mends the settings.

Every wait is for a state (a window, a proxy's CONNECT, the program's end) with a limit far above
what it takes on an idle machine: the limits are there only to end a broken run.

The settings hold for a whole Wine prefix, and the other end-to-end tests run at the same time in the
build's prefix. So this file runs in a prefix of its own: a copy of the build's (test CA already
trusted) under BUILD/proxy-e2e, made at the start and removed at the end, with its own wineserver
and Wine's null display driver, so its windows never cover those of tests that take screenshots.
Versions 83xx belong to this file."""
import os
import re
import shutil
import socket
import subprocess
import time
import unittest
from pathlib import Path

import harness
from harness import VK_RETURN, Bucket, testserver_env
from test_run_support import (ERROR_CAPTION, FIREWALL_BOX, FIREWALL_TEXT, RETRYING, Run, installer_bytes)
from testproxy import user_proxy
from testproxy.tunnel_proxy import TunnelProxy

REAL_BUILD = harness.build_dir()
PROXY_BUILD = REAL_BUILD / "proxy-e2e"  # its wine-run.sh is written by CMake
PROXY_LOG = REAL_BUILD / "testproxy" / "tinyproxy.log"
_CONNECT = re.compile(r"Request \(file descriptor \d+\): CONNECT (\S+) HTTP/1\.[01]")

# Limits of waits for a state; far above what each takes, so that they hold on a busy machine.
START_LIMIT = 180      # the dialog, shown once the manifest has arrived
SCRIPT_WAIT = 30       # how long the program waits for a configuration script's answer
BOX_LIMIT = 180        # a box that follows a request's answer or failure
EXIT_LIMIT = 120       # the program's end after its last box


def proxy_address():
    for line in (REAL_BUILD / "testproxy" / "testproxy.env").read_text().splitlines():
        if line.startswith("TEST_PROXY_PORT="):
            return "127.0.0.1:" + line.split("=", 1)[1].strip()
    raise RuntimeError("no TEST_PROXY_PORT in testproxy.env")


def https_port():
    return testserver_env()["TEST_HTTPS_PORT"]


# --- The prefix of this file --------------------------------------------------------------------

def _vanished(error):
    """True for a copy error about a file that a test running meanwhile removed."""
    source = error[0] if isinstance(error, tuple) else None
    return source is not None and not os.path.lexists(source)


def copy_prefix(source, target):
    """Copies a Wine prefix that other tests are using: the contents of Downloads and Temp folders
    (their files) are left out, and files that vanish while being copied are skipped."""
    def ignore(folder, names):
        return names if Path(folder).name in ("Downloads", "Temp", "temp") else []

    try:
        shutil.copytree(source, target, symlinks=True, ignore=ignore)
    except shutil.Error as error:
        serious = [e for e in error.args[0] if not _vanished(e)]
        if serious:
            raise


def use_null_display(prefix):
    """Gives the prefix Wine's null display driver: its windows exist for the GUI driver but never
    reach the X display, so they cannot cover the windows that other tests capture on screen.
    Written into the registry file before any Wine process uses the prefix."""
    with open(prefix / "user.reg", "a", encoding="utf-8") as registry:
        registry.write('\n[Software\\\\Wine\\\\Drivers] %d\n"Graphics"="null"\n' % int(time.time()))


def stop_wineserver(prefix):
    env = dict(os.environ, WINEPREFIX=str(prefix))
    for args in (["wineserver", "-k"], ["wineserver", "-w"]):
        subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)


def setUpModule():
    wine = PROXY_BUILD / "wine"
    if (wine / "prefix").exists():
        stop_wineserver(wine / "prefix")  # left by a run that was killed
    shutil.rmtree(wine, ignore_errors=True)
    copy_prefix(REAL_BUILD / "wine" / "prefix", wine / "prefix")
    use_null_display(wine / "prefix")
    (wine / "home").mkdir(parents=True)
    for name in ("downloader-test.exe", "tools", "testserver.env"):
        link = PROXY_BUILD / name
        if not link.is_symlink():
            link.symlink_to(REAL_BUILD / name)
    os.environ["TEST_BUILD_DIR"] = str(PROXY_BUILD)


def tearDownModule():
    os.environ["TEST_BUILD_DIR"] = str(REAL_BUILD)
    stop_wineserver(PROXY_BUILD / "wine" / "prefix")
    shutil.rmtree(PROXY_BUILD / "wine", ignore_errors=True)


# --- One run ------------------------------------------------------------------------------------

def set_user_proxy(**settings):
    """Writes the user's proxy settings of this file's prefix (user_proxy.connection_settings)."""
    result = harness.run_wine(user_proxy.reg_command(user_proxy.connection_settings(**settings)))
    if result.returncode != 0:
        raise RuntimeError("reg add failed (%d): %s" % (result.returncode, result.stderr))


class ProxyLog:
    """The hosts that the proxy opened tunnels to since this object was made."""

    def __init__(self):
        self.start = PROXY_LOG.stat().st_size if PROXY_LOG.exists() else 0

    def tunnels(self):
        with open(PROXY_LOG, "rb") as log:
            log.seek(self.start)
            text = log.read().decode("utf-8", "replace")
        return _CONNECT.findall(text)


def serve_script(version, body, faults=None):
    """Serves a configuration script (with fault rules) from a folder of its own; returns its
    address and the folder."""
    scripts = Bucket("proxy-scripts/" + version)
    scripts.add_file("proxy.pac", body.encode())
    if faults:
        scripts.set_faults(faults)
    return scripts.url + "proxy.pac", scripts


def refused_port():
    """A loopback socket that is bound but does not listen: connections to its port are refused for
    as long as it is open, and no other program can take the port meanwhile."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    return sock


class ProxyRunCase(unittest.TestCase):
    def complete_run(self, version, start_timeout=START_LIMIT):
        """Runs the program for a product of two files to its end; returns the proxy's tunnels."""
        run = Run(self, version)
        files = self.serve_two_files(run)
        log = ProxyLog()
        run.start(start_timeout)
        self.finish_complete(run, files)
        return log.tunnels()

    def serve_two_files(self, run):
        files = [("setup.exe", installer_bytes()), ("data.bin", os.urandom(300_000))]
        run.add_files(files)
        return files

    def finish_complete(self, run, files):
        """Answers "Download complete" and checks the run's requests, installer and files."""
        run.gui.wait_window(title="Download complete", timeout=BOX_LIMIT).key(VK_RETURN)
        run.finish(EXIT_LIMIT)
        self.assertEqual(run.requested(), ["manifest.dat"] + [name for name, _ in files])
        self.assertEqual(run.installer_runs(1, timeout=EXIT_LIMIT), [run.installer_line("setup.exe")])
        for name, data in files:
            self.assertEqual((run.dest / name).read_bytes(), data, name)

    def assertRoute(self, tunnels, proxied=True):
        """The run's requests went through the proxy (its tunnels lead to the test server), or
        directly (no tunnel)."""
        if proxied:
            self.assertTrue(tunnels, "no tunnel through the proxy")
            self.assertEqual(set(tunnels), {"localhost:" + https_port()})
        else:
            self.assertEqual(tunnels, [], "tunnels through the proxy")


class NamedProxy(ProxyRunCase):
    def test_every_request_goes_through_the_users_proxy(self):
        set_user_proxy(proxy=proxy_address())
        self.assertRoute(self.complete_run("8301"))

    def test_a_list_per_scheme_gives_https_its_own_proxy(self):
        with refused_port() as wrong:
            set_user_proxy(proxy="http=127.0.0.1:%d;https=%s" % (wrong.getsockname()[1], proxy_address()))
            self.assertRoute(self.complete_run("8302"))

    def test_hosts_on_the_bypass_list_go_direct(self):
        for version, bypass in (("8303", "localhost"), ("8304", "<local>"), ("8305", "*.example;local*")):
            with self.subTest(bypass=bypass):
                set_user_proxy(proxy=proxy_address(), bypass=bypass)
                self.assertRoute(self.complete_run(version), proxied=False)

    def test_with_no_proxy_configured_requests_go_direct(self):
        set_user_proxy()
        self.assertRoute(self.complete_run("8306"), proxied=False)


class ConfigurationScript(ProxyRunCase):
    def test_the_script_chooses_the_proxy_or_direct_over_the_named_proxy(self):
        cases = (("8311", 'return "PROXY %s";' % proxy_address(), True),
                 ("8312", 'return host == "localhost" ? "DIRECT" : "PROXY %s";' % proxy_address(), False))
        for version, rule, proxied in cases:
            with self.subTest(rule=rule):
                script, scripts = serve_script(version, "function FindProxyForURL(url, host) { %s }\n" % rule)
                # The named proxy is a dead end: only the script's choice can complete the run.
                with refused_port() as dead:
                    set_user_proxy(proxy="127.0.0.1:%d" % dead.getsockname()[1], script=script)
                    self.assertRoute(self.complete_run(version), proxied)
                self.assertGreaterEqual(scripts.count("proxy.pac"), 1)

    def test_a_script_missing_or_broken_passes_on_to_the_named_proxy_or_direct(self):
        missing = {"proxy.pac": [{"status": 404}]}
        broken = "function FindProxyForURL(url, host) { return (;\n"
        cases = (("8313", "", missing, proxy_address(), True), ("8314", "", missing, "", False),
                 ("8315", broken, None, proxy_address(), True))
        for version, body, faults, proxy, proxied in cases:
            with self.subTest(body=body, faults=faults, proxy=proxy):
                script, scripts = serve_script(version, body, faults)
                set_user_proxy(proxy=proxy, script=script)
                self.assertRoute(self.complete_run(version), proxied)
                self.assertGreaterEqual(scripts.count("proxy.pac"), 1)

    def test_a_script_whose_server_never_answers_passes_on_to_the_named_proxy(self):
        script, scripts = serve_script("8316", "", {"proxy.pac": [{"silent": 300}]})
        set_user_proxy(proxy=proxy_address(), script=script)
        # The manifest's fetch waits for the script as long as for any answer before the dialog shows.
        self.assertRoute(self.complete_run("8316", start_timeout=SCRIPT_WAIT + START_LIMIT))
        self.assertEqual(scripts.count("proxy.pac"), 1, "a script that failed is not asked for again")

    def test_retry_waits_for_the_lookup_still_under_way_instead_of_asking_again(self):
        # The script's server stays silent for longer than the test; the named proxy first refuses,
        # then, for the Retry, works. The program ends while the lookup still waits for the script.
        script, scripts = serve_script("8318", "", {"proxy.pac": [{"silent": 600}]})
        run = Run(self, "8318")
        files = self.serve_two_files(run)
        with refused_port() as dead:
            set_user_proxy(proxy="127.0.0.1:%d" % dead.getsockname()[1], script=script)
            run.start(SCRIPT_WAIT + START_LIMIT)
            prompt = run.gui.wait_window(title=ERROR_CAPTION, timeout=BOX_LIMIT)
        self.assertEqual(run.requested(), [])
        set_user_proxy(proxy=proxy_address(), script=script)
        log = ProxyLog()
        prompt.click("Retry")
        self.finish_complete(run, files)
        self.assertRoute(log.tunnels())
        self.assertEqual(scripts.count("proxy.pac"), 1, "the lookup under way was asked for the script again")
        self.assertEqual(run.log()[1], [FIREWALL_TEXT, RETRYING])

    def test_the_script_gives_the_manifest_and_the_files_each_their_own_proxy(self):
        with TunnelProxy(hold=True) as files_proxy:
            rule = 'return url.indexOf("manifest.dat") >= 0 ? "PROXY %s" : "PROXY %s";' % (
                proxy_address(), files_proxy.address)
            script, scripts = serve_script("8317", "function FindProxyForURL(url, host) { %s }\n" % rule)
            set_user_proxy(script=script)
            run = Run(self, "8317")
            files = self.serve_two_files(run)
            manifest_log = ProxyLog()
            run.start(START_LIMIT)
            # The files' proxy holds their tunnels: only the manifest can have reached the server yet,
            # through the other proxy.
            files_proxy.wait_connects(1, timeout=BOX_LIMIT)
            self.assertEqual(run.requested(), ["manifest.dat"])
            files_proxy.release()
            self.finish_complete(run, files)
            self.assertRoute(manifest_log.tunnels())
            self.assertEqual(len(manifest_log.tunnels()), 1, "the files went through the manifest's proxy")
            self.assertEqual(set(files_proxy.connects()), {"localhost:" + https_port()})


class FailureThroughProxy(unittest.TestCase):
    def test_the_error_names_the_proxy_and_the_certificate_is_still_checked_through_the_tunnel(self):
        run = Run(self, "8321")
        untrusted = run.bucket.url_for("TEST_UNTRUSTED_PORT") + "manifest.dat"
        run.add_files([("data.bin", os.urandom(1000))], {"manifest.dat": [{"redirect": untrusted}]})
        set_user_proxy(proxy=proxy_address())
        log = ProxyLog()

        run.start(START_LIMIT)
        prompt = run.gui.wait_window(title=ERROR_CAPTION, timeout=BOX_LIMIT)
        self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), FIREWALL_BOX)
        prompt.click("Cancel")
        run.finish(EXIT_LIMIT)

        untrusted_port = int(testserver_env()["TEST_UNTRUSTED_PORT"])
        self.assertEqual([r.port for r in run.bucket.requests() if r.port == untrusted_port], [],
                         "nothing was asked of the server whose certificate is not trusted")
        self.assertIn("localhost:%d" % untrusted_port, log.tunnels())
        messages = run.log()[1]
        self.assertEqual(messages[0], FIREWALL_TEXT)
        self.assertEqual(len(messages), 2, messages)
        self.assertIn("(redirected to %s) through proxy %s failed: " % (untrusted, proxy_address()), messages[1])
        self.assertIn("certificate", messages[1])
        self.assertNotIn("sign-in", messages[1])

    def test_a_proxy_that_asks_for_a_sign_in_is_named_in_the_log_not_the_certificate(self):
        run = Run(self, "8323")
        run.add_files([("data.bin", os.urandom(1000))])
        with TunnelProxy(refuse_with_407=True) as proxy:
            set_user_proxy(proxy=proxy.address)
            run.start(START_LIMIT)
            prompt = run.gui.wait_window(title=ERROR_CAPTION, timeout=BOX_LIMIT)
            self.assertEqual((prompt.title, prompt.message, tuple(prompt.buttons)), FIREWALL_BOX)
            prompt.click("Cancel")
            run.finish(EXIT_LIMIT)
            self.assertEqual(set(proxy.connects()), {"localhost:" + https_port()})
        self.assertEqual(run.requested(), [])
        messages = run.log()[1]
        self.assertEqual(messages[0], FIREWALL_TEXT)
        self.assertEqual(len(messages), 2, messages)
        self.assertIn("through proxy %s failed: the proxy refused the connection and may want a sign-in" % proxy.address,
                      messages[1])
        for blame in ("certificate", "TLS", "secure"):
            self.assertNotIn(blame, messages[1])

    def test_retry_reads_the_settings_again(self):
        run = Run(self, "8322")
        run.add_files([("data.bin", os.urandom(1000))])
        with refused_port() as dead:
            set_user_proxy(proxy="127.0.0.1:%d" % dead.getsockname()[1])
            run.start(START_LIMIT)
            prompt = run.gui.wait_window(title=ERROR_CAPTION, timeout=BOX_LIMIT)
        self.assertEqual(run.requested(), [])
        set_user_proxy(proxy=proxy_address())
        log = ProxyLog()
        prompt.click("Retry")
        run.gui.wait_window(title="Download complete", timeout=BOX_LIMIT).key(VK_RETURN)
        run.finish(EXIT_LIMIT)

        self.assertEqual(run.requested(), ["manifest.dat", "data.bin"])
        self.assertEqual(run.log()[1], [FIREWALL_TEXT, RETRYING])
        self.assertTrue(log.tunnels(), "after Retry the run went through the proxy now set")


if __name__ == "__main__":
    unittest.main()
