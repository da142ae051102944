"""The mail-access HTTP server keeps the rule the mail protocols keep: while
its HTTPS pair can be used, a form that carries a password (the web mail
and administrator sign-in, both password pages) from a client outside the
loopback (192.0.2.10) over plain HTTP is refused with a page that sends
it to HTTPS, and the password is never looked at; from 127.0.0.1 plain
HTTP signs in as before; over HTTPS the sign-in works from anywhere and
every answer carries Strict-Transport-Security. The module runs in a
private network namespace (zrfixture.namespace_unittests)."""

import os
import socket
import subprocess
import sys
import unittest

from zrfixture import Installation, namespace_unittests, run_namespace_unittests, wait_for

CLIENT = "192.0.2.10"
SERVER = "192.0.2.1"
PASSWORD = "p@ss-w0rd"
ADMIN_PASSWORD = "admin-Secret1"


def free_port(address):
    s = socket.socket()
    s.bind((address, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class HttpPasswordsInClearTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installation()
        cert, key = cls.inst.certificate("localhost")
        cls.http, cls.https = free_port("0.0.0.0"), free_port(SERVER)
        keys = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": str(cls.http),
                "Pop3 Service IP": "0.0.0.0", "Mail Debug Enable": "0", "Pop3 Enable DNS BL Threading": "0",
                "CA - Cert Auth HTTPS Cert": cert, "CA - Cert Auth HTTPS Key": key}
        cls.inst.configure_access(keys)
        with open(os.path.join(cls.inst.config, "AddressAndPort.txt"), "w", newline="") as f:
            f.write(f"HTTPS|{SERVER}|{cls.https}||\r\n")
        with open(os.path.join(cls.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for user, password in (("alice", PASSWORD), ("ADMINISTRATOR", ADMIN_PASSWORD)):
                f.write(f"{user}|{password}||0|||0|0|0\r\n")
        cls.inst.start("ZRPop3", "-debug", expect_listening=False)

        def up(address, port):
            try:
                socket.create_connection((address, port), timeout=1).close()
                return True
            except OSError:
                return False

        assert wait_for(lambda: up("127.0.0.1", cls.http) and up(SERVER, cls.https), 30)

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def curl(self, url, *args, source=CLIENT):
        """(status code, headers text, body) of one curl request."""
        run = subprocess.run(["curl", "-s", "-k", "-i", "--max-time", "30", "--interface", source, *args, url],
                             capture_output=True, timeout=60)
        head, _, body = run.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        return int(lines[0].split()[1]), "\r\n".join(lines[1:]).lower(), body

    def users_row(self, user):
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), errors="replace") as f:
            for line in f:
                if line.split("|", 1)[0].lower() == user.lower():
                    return line.rstrip("\r\n").split("|")
        return None

    def test_forms_with_passwords(self):
        plain = f"http://{SERVER}:{self.http}"
        secure = f"https://{SERVER}:{self.https}"
        cases = [
            # name, url, form, source, status, session cookie set
            ("web mail sign-in from outside", plain + "/webmaillogin.html",
             f"QVUSERNAME=alice&QVPASSWORD={PASSWORD}", CLIENT, 403, False),
            ("administrator sign-in from outside", plain + "/admin.html",
             f"QVUSERNAME=ADMINISTRATOR&QVPASSWORD={ADMIN_PASSWORD}", CLIENT, 403, False),
            ("password change from outside", plain + "/dochangeuserpassword.html",
             f"USERNAME=alice&OLDPASSWORD={PASSWORD}&NEWPASSWORD=changed-1&CONFIRMPASSWORD=changed-1", CLIENT, 403,
             False),
            ("web mail sign-in on the loopback", f"http://127.0.0.1:{self.http}/webmaillogin.html",
             f"QVUSERNAME=alice&QVPASSWORD={PASSWORD}", "127.0.0.1", 200, True),
            ("web mail sign-in over HTTPS", secure + "/webmaillogin.html",
             f"QVUSERNAME=alice&QVPASSWORD={PASSWORD}", CLIENT, 200, True),
            ("administrator sign-in over HTTPS", secure + "/webmaillogin.html",
             f"QVUSERNAME=ADMINISTRATOR&QVPASSWORD={ADMIN_PASSWORD}", CLIENT, 200, True),
        ]
        for name, url, form, source, status, cookie in cases:
            with self.subTest(name):
                code, headers, body = self.curl(url, "--data", form, source=source)
                self.assertEqual(code, status, body[:300])
                self.assertEqual("set-cookie: qvsession=" in headers and "max-age=0" not in headers, cookie)
                if status == 403:
                    self.assertIn(b"https://", body)
                self.assertEqual("strict-transport-security: max-age=" in headers, url.startswith("https:"))
        # The refused change changed nothing.
        self.assertEqual(self.users_row("alice")[1], PASSWORD)
        self.assertIn(f"THT: Password in Clear From {CLIENT} Refused", self.inst.log())
        # Pages without a password are served over plain HTTP from outside.
        code, headers, _ = self.curl(plain + "/index.html")
        self.assertEqual(code, 200)
        self.assertNotIn("strict-transport-security", headers)


load_tests = namespace_unittests(__file__, [HttpPasswordsInClearTest], addresses=(CLIENT, SERVER))

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        run_namespace_unittests(sys.argv[2], sys.modules[__name__])
    else:
        unittest.main()
