"""The web server's administration over real sockets: the admin pages and
the statistics document for the administrator only, the document well
formed (xmllint) with its 64 counters and 16 tables and the style sheet
chosen by User-Agent, the service commands run as a sibling program only
when posted from this site with the token (never on a read), the overview
and services pages with each service's state and the last command's
outcome (why it failed, in the program's words; a stop of a stand-in
service through the real SMTP program), and the whois page with fake whois
servers: a mailbox user's query goes to the configured server alone, the
administrator's to the server named when it is configured or public,
answers shown escaped."""

import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import httpfixture
import zrfixture
from httpfixture import ADMIN_PASSWORD, HttpServer
from webfixture import install_stand_in, service_state, stop_stand_in
from zrfixture import find_program


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Administration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # ZRPop3 copied into a folder of its own, beside a stub ZRSmtp that
        # records how it was started.
        cls.bin = tempfile.mkdtemp(prefix="zrhttpbin.")
        source = os.path.dirname(find_program("ZRPop3"))
        for name in os.listdir(source):
            if name == "ZRPop3" or name.endswith(".so"):
                shutil.copy2(os.path.join(source, name), cls.bin)
        shutil.copytree(os.path.join(source, "Html"), os.path.join(cls.bin, "Html"))
        cls.record = os.path.join(cls.bin, "started.txt")
        # With the file "fail" beside it, the stub fails as the real program
        # does: its banner, then why on stderr, exit code 1.
        stub = os.path.join(cls.bin, "ZRSmtp")
        cls.fail = os.path.join(cls.bin, "fail")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\necho "$0 $*" >> {cls.record}\nif [ -e {cls.fail} ]; then\n'
                    f'  echo "Smtp Service - Stopping..."\n'
                    f'  echo "Smtp Service - the service did not stop: <Access> is denied; its log says why" >&2\n'
                    f'  exit 1\nfi\n')
        os.chmod(stub, 0o755)
        cls.server = HttpServer(program_dir=cls.bin)
        cls.admin, _, _, _ = cls.server.sign_in("Administrator", ADMIN_PASSWORD)
        cls.user, _, _, _ = cls.server.sign_in("alice")
        cls.prefix, _, _, _ = cls.server.sign_in("ADMINISTRATORx", ADMIN_PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.bin, ignore_errors=True)

    def started(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def test_other_users_get_the_login_failure(self):
        pages = ["/admin.html", "/admin_left.html", "/admin_top.html", "/admin_main.html", "/admin_bottom.html",
                 "/admin_services.html", "/xmlstats.html", "/restartsmtp.html", "/stopsmtp.html",
                 "/restartpop3.html"]
        before = self.started()
        for jar in (self.user, self.prefix, None):
            for page in pages:
                with self.subTest(jar=jar, page=page):
                    body = self.server.curl(page, "-X", "POST", jar=jar)[2]
                    self.assertIn(b"Sign-in failed", body)
        # A page answers once its command has run to its end: nothing ran.
        self.assertEqual(self.started(), before)
        self.assertIn(b"Stop the SMTP service", self.server.curl("/admin_services.html", jar=self.admin)[2])

    def test_statistics_document(self):
        cases = [(["-A", "Mozilla/5.0"], "OvaStatsMozilla.xsl"),
                 (["-A", "Mozilla/4.0 (compatible; MSIE 6.0)"], "OvaStats.xsl"),
                 (["-H", "User-Agent:"], "OvaStats.xsl")]
        for args, sheet in cases:
            with self.subTest(sheet=sheet, args=args):
                status, headers, body = self.server.curl("/xmlstats.html", *args, jar=self.admin)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertIn("Content-Type: text/xml; charset=utf-8", headers)
                lint = subprocess.run(["xmllint", "--noout", "-"], input=body, capture_output=True)
                self.assertEqual(lint.returncode, 0, lint.stderr)
                text = body.decode()
                self.assertIn(f'<?xml-stylesheet href="{sheet}"', text)
                self.assertEqual(text.count("<CountersValues>"), 64)
                self.assertEqual(text.count("<ProtocolList>"), 16)
                # This very connection is in the HTTP table (3).
                self.assertIn("<Address>127.0.0.1</Address><Table>3</Table>", text)

    def test_commands_run_the_sibling_only_when_posted_from_this_site_with_the_token(self):
        before = self.started()
        status, _, body = self.server.curl("/restartsmtp.html", jar=self.admin)
        self.assertIn(b"admin_left.html", body)
        token = self.server.token(self.admin)
        host = f"127.0.0.1:{self.server.port}"
        # Another site's form, or one of ours without the session's token
        # (a link inside a mail): refused, nothing started.
        for args in (["-H", "Origin: http://evil.test", "-d", f"QVTOKEN={token}"],
                     ["-H", f"Origin: http://{host}", "-d", "x=1"],
                     ["-d", "QVTOKEN=" + "0" * len(token)]):
            with self.subTest(args=args):
                status = self.server.curl("/restartsmtp.html", *args, jar=self.admin)[0]
                self.assertEqual(status, "HTTP/1.1 403 Forbidden")
        # Reads start nothing, whatever the URL carries.
        for page in ("/restartsmtp.html", "/stopsmtp.html", "/restartpop3.html"):
            for args in (["--head"], ["-X", "OPTIONS"], ["-X", "PROPFIND"], []):
                with self.subTest(page=page, args=args):
                    status = self.server.curl(f"{page}?QVTOKEN={token}", *args, jar=self.admin)[0]
                    self.assertEqual(status, "HTTP/1.1 200 OK")
        # Each page answered after its work: nothing ran.
        self.assertEqual(self.started(), before)
        # The services page carries the token in its forms.
        self.assertIn(f'name="QVTOKEN" value="{token}"'.encode(), self.server.curl("/admin_services.html",
                                                                                  jar=self.admin)[2])
        body = self.server.curl("/restartsmtp.html", "-H", f"Origin: http://{host}", "-d", f"QVTOKEN={token}",
                                jar=self.admin)[2]
        self.assertIn(b"admin_left.html", body)
        self.assertTrue(wait_for(lambda: len(self.started()) == len(before) + 1))
        self.server.curl("/stopsmtp.html", "-d", f"QVTOKEN={token}", jar=self.admin)
        self.assertTrue(wait_for(lambda: len(self.started()) == len(before) + 2))
        stub = os.path.join(self.bin, "ZRSmtp")
        self.assertEqual(self.started()[len(before):], [f"{stub} -restart", f"{stub} -stop"])

    def test_the_pages_show_the_last_commands_outcome_and_why_it_failed(self):
        token = self.server.token(self.admin)
        # The outcome is known when the answer comes: the program has ended.
        self.server.curl("/restartsmtp.html", "-d", f"QVTOKEN={token}", jar=self.admin)
        for page in ("/admin_main.html", "/admin_services.html"):
            body = self.server.curl(page, jar=self.admin)[2]
            self.assertRegex(body, rb'<span id="last-command">Restart the SMTP service \(ADMINISTRATOR, '
                                   rb'[^)]* GMT\): done\.</span>')
            # No service record here: the pages say so rather than guess.
            self.assertIn(b'<td id="smtp-state">not installed as a service</td>', body)
            self.assertIn(b'<td id="pop3-state">running, not as an installed service</td>', body)
        with open(self.fail, "w"):
            pass
        self.addCleanup(os.remove, self.fail)
        self.server.curl("/stopsmtp.html", "-d", f"QVTOKEN={token}", jar=self.admin)
        body = self.server.curl("/admin_main.html", jar=self.admin)[2]
        self.assertIn(b"Stop the SMTP service (ADMINISTRATOR, ", body)
        self.assertIn(b"): failed: Smtp Service - the service did not stop: &lt;Access&gt; is denied; "
                      b"its log says why.</span>", body)
        self.assertNotIn(b"[[", body)
        # Another user sees none of it.
        self.assertNotIn(b"last-command", self.server.curl("/admin_main.html", jar=self.user)[2])


class StandInSite:
    """What webfixture's service helpers read of a site."""

    def __init__(self, server):
        self.inst = server.inst
        self.root_user = False


class ServiceStates(unittest.TestCase):
    def test_a_stop_from_the_page_stops_the_service_and_the_page_shows_it(self):
        # ZRPop3 beside the real SMTP program, which stops a stand-in
        # registered under the local service back-end.
        folder = tempfile.mkdtemp(prefix="zrhttpbin.")
        self.addCleanup(shutil.rmtree, folder, True)
        source = os.path.dirname(find_program("ZRPop3"))
        for name in os.listdir(source):
            if name in ("ZRPop3", "ZRSmtp") or name.endswith(".so"):
                shutil.copy2(os.path.join(source, name), folder)
        shutil.copytree(os.path.join(source, "Html"), os.path.join(folder, "Html"))
        server = HttpServer(program_dir=folder)
        self.addCleanup(server.close)
        site = StandInSite(server)
        install_stand_in(site, "ZRSmtp", start=True)
        self.addCleanup(stop_stand_in, site, "ZRSmtp")
        admin, _, _, _ = server.sign_in("ADMINISTRATOR", ADMIN_PASSWORD)
        body = server.curl("/admin_services.html", jar=admin)[2]
        self.assertIn(b'<td id="smtp-state">running</td>', body)
        self.assertIn(b"No service command since this service started.", body)
        token = server.token(admin)
        status, _, body = server.curl("/stopsmtp.html", "-d", f"QVTOKEN={token}", jar=admin)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b'src="/admin_main.html"', body)
        self.assertEqual(service_state(site, "ZRSmtp"), "1")
        body = server.curl("/admin_main.html", jar=admin)[2]
        self.assertIn(b'<td id="smtp-state">stopped</td>', body)
        self.assertRegex(body, rb"Stop the SMTP service \(ADMINISTRATOR, [^)]*\): done\.")


class FakeWhois(threading.Thread):
    """A whois server on <address>:43 that answers every query once."""

    def __init__(self, address, answer):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 43))
        self.listener.listen()
        self.answer = answer
        self.queries = []

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with client:
                self.queries.append(client.recv(4096))
                client.sendall(self.answer)

    def close(self):
        self.listener.close()


class WhoIs(unittest.TestCase):
    def test_a_server_of_ones_choice_is_the_administrators(self):
        def loopback():
            return f"127.{random.randint(1, 250)}.{random.randint(1, 250)}.{random.randint(2, 250)}"

        configured_address, chosen_address = loopback(), loopback()
        try:
            configured = FakeWhois(configured_address,
                                   b"inetnum: 192.0.2.0 - 192.0.2.255\r\nnetname: CONFIGURED <b>bold</b>\r\n")
            chosen = FakeWhois(chosen_address, b"inetnum: 192.0.2.0 - 192.0.2.255\r\nnetname: CHOSEN\r\n")
        except PermissionError:
            self.skipTest("port 43 needs root")
        configured.start()
        chosen.start()

        class Installation(zrfixture.Installation):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                with open(os.path.join(self.config, "InternicServers.txt"), "w", newline="") as f:
                    f.write(f"{configured_address}||||\r\n")

        saved, httpfixture.Installation = httpfixture.Installation, Installation
        try:
            server = HttpServer()
        finally:
            httpfixture.Installation = saved
        try:
            form = ["--data-urlencode", "IPADDRESS=192.0.2.7", "--data-urlencode", f"SERVER={chosen_address}",
                    "--data-urlencode", 'PARAMETER1="><x']
            # A mailbox user's query goes to the configured server alone,
            # and the page offers no server field.
            jar, _, _, _ = server.sign_in()
            status, _, body = server.curl("/whois.html", *form, "--data-urlencode", f"QVTOKEN={server.token(jar)}",
                                          jar=jar)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn(b"netname: CONFIGURED", body)
            self.assertNotIn(b'name="SERVER"', body)
            self.assertTrue(configured.queries and b"192.0.2.7" in configured.queries[0])
            self.assertEqual(chosen.queries, [])
            # The administrator's server of choice is asked only at a public
            # address: a loopback (or private) one that is no configured
            # server is not reached, as the web host's page refuses it.
            admin, _, _, _ = server.sign_in("ADMINISTRATOR", ADMIN_PASSWORD)
            token = server.token(admin)
            status, _, body = server.curl("/whois.html", *form, "--data-urlencode", f"QVTOKEN={token}", jar=admin)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(chosen.queries, [])
            self.assertNotIn(b"CHOSEN", body)
            self.assertIn(f"{chosen_address} was not asked: {chosen_address} is not a public address".encode(), body)
            self.assertIn(f'name="SERVER" value="{chosen_address}"'.encode(), body)
            self.assertIn(b'value="&quot;&gt;&lt;x"', body)
            # A configured server named by the administrator is asked, with
            # the texts around the address; its answer is shown escaped.
            asked = len(configured.queries)
            status, _, body = server.curl("/whois.html", "--data-urlencode", "IPADDRESS=192.0.2.8",
                                          "--data-urlencode", f"SERVER={configured_address}",
                                          "--data-urlencode", "PARAMETER1=-B", "--data-urlencode",
                                          f"QVTOKEN={token}", jar=admin)
            self.assertIn(b"netname: CONFIGURED &lt;b&gt;bold&lt;/b&gt;", body)
            self.assertNotIn(b"<b>bold", body)
            self.assertIn(b'value="192.0.2.8"', body)
            self.assertTrue(len(configured.queries) > asked and b"-B 192.0.2.8" in configured.queries[asked])
            # Without an address the page shows every marker empty.
            body = server.curl("/whois.html", jar=admin)[2]
            self.assertIn(b'name="IPADDRESS" value=""', body)
            self.assertNotIn(b"[[", body)
        finally:
            server.close()
            configured.close()
            chosen.close()


if __name__ == "__main__":
    unittest.main()
