"""The web server's administration over real sockets: the admin pages and
the statistics document for the administrator only, the document well
formed (xmllint) with its 64 counters and 16 tables and the style sheet
chosen by User-Agent, the service commands run as a sibling program only
when posted from this site with the token (never on a read), and the whois
page with fake whois servers: a mailbox user's query goes to the configured
server alone, the administrator's to the server named, answers shown
escaped."""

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
        stub = os.path.join(cls.bin, "ZRSmtp")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\necho "$0 $*" >> {cls.record}\n')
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
        time.sleep(0.5)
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
        time.sleep(0.5)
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
            configured = FakeWhois(configured_address, b"inetnum: 192.0.2.0 - 192.0.2.255\r\nnetname: CONFIGURED\r\n")
            chosen = FakeWhois(chosen_address, b"inetnum: 192.0.2.0 - 192.0.2.255\r\nnetname: <b>bold</b>\r\n")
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
            status, _, body = server.curl("/whois.html", *form, jar=jar)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn(b"netname: CONFIGURED", body)
            self.assertNotIn(b'name="SERVER"', body)
            self.assertTrue(configured.queries and b"192.0.2.7" in configured.queries[0])
            self.assertEqual(chosen.queries, [])
            # The administrator asks the server named, with the texts around
            # the address; its answer is shown escaped.
            admin, _, _, _ = server.sign_in("ADMINISTRATOR", ADMIN_PASSWORD)
            status, _, body = server.curl("/whois.html", *form, jar=admin)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn(b"netname: &lt;b&gt;bold&lt;/b&gt;", body)
            self.assertNotIn(b"<b>bold", body)
            self.assertIn(b'value="&quot;&gt;&lt;x"', body)
            self.assertIn(f'name="SERVER" value="{chosen_address}"'.encode(), body)
            self.assertIn(b'value="192.0.2.7"', body)
            self.assertTrue(chosen.queries and b"192.0.2.7" in chosen.queries[0])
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
