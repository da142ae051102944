"""The web front end with its tables in the data server ("Use Active
Template" 1, OvaData registered and started by the web host's first call):
every page that saves (forward, reply, password change, table editor,
settings editor) stores its change at once and says so, and the file holds
what the page said; with the data server stopped (SIGSTOP) every page and
sign-in, ten at once included, answers 503 with Retry-After within the
data server's bound, never the sign-in failure page, and after SIGCONT the
pages answer normally again at once."""

import concurrent.futures
import os
import re
import signal
import subprocess
import time
import unittest

from webfixture import USERS, WebSite, token_of
from zrfixture import find_program

# A caller's bound of one call to the data server
# (ZRDataClient::kServiceCallBoundMs). nginx gives up on the host at twice
# that (504), where its default is 60 s: a 503 from the host is the
# evidence that the host answered within the bound and its room, not the
# time measured here.
BOUND = 10
NGINX_WAIT = f"fastcgi_read_timeout {2 * BOUND}s;\n"
USERS_HERE = USERS + [("carol", "carol-pw", "carol", 0), ("dave", "dave-pw", "dave", 0)]
SMTP_USERS = "carol@example.test|carol|||0||\r\ncarol2@example.test|carol|||0||\r\n"


def register(inst):
    """OvaData's activation record, written while the installation is still
    the test's own; the web host's first call starts the server."""
    result = subprocess.run([find_program("OvaData"), "-RegServer"], env=inst.env(), capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class FrontEndOnTheDataServer(unittest.TestCase):
    def setUp(self):
        self.site = WebSite(users=USERS_HERE, smtp_keys={"Use Active Template": "1", "Local Domain": "example.test"},
                            config_files={"LocalUsers.txt": SMTP_USERS}, prepare=register,
                            nginx_extra=NGINX_WAIT)
        self.addCleanup(self.site.close)
        self.addCleanup(self.end_server)
        code, _, session = self.site.sign_in("ADMINISTRATOR", "admin-pw", "/zrweb/admin_state.srf")
        self.assertTrue(session, code)
        self.admin = f"QVUSERNAME=ADMINISTRATOR; QVSESSION={session}"

    def server_pid(self):
        out = subprocess.run(["pgrep", "-f", "-x", f"{find_program('OvaData')}.*"], capture_output=True,
                             text=True).stdout.split()
        # Only the server of this installation: its environment names it.
        for pid in out:
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if self.site.inst.root.encode() in f.read():
                        return int(pid)
            except OSError:
                pass
        return 0

    def end_server(self):
        pid = self.server_pid()
        if pid:
            os.kill(pid, signal.SIGCONT)
            os.kill(pid, signal.SIGKILL)

    def post(self, page, fields, cookie=None):
        cookie = cookie or self.admin
        args = ["--data-urlencode", f"QVTOKEN={token_of(cookie)}"]
        for name, value in fields.items():
            args += ["--data-urlencode", f"{name}={value}"]
        return self.site.curl(page, *args, cookie=cookie)

    def read(self, name):
        with open(os.path.join(self.site.inst.config, name), "rb") as f:
            return f.read()

    def test_every_page_that_saves_stores_its_change_within_the_bound(self):
        _, _, carol_session = self.site.sign_in("carol", "carol-pw", "/zrweb/settings.srf")
        self.assertTrue(carol_session)
        carol = f"QVUSERNAME=carol; QVSESSION={carol_session}"
        self.assertTrue(self.server_pid(), "the web host's calls started the data server")
        pages = [
            # (what, page, fields, cookie, what the page says, whether the file holds it)
            ("forward", "/zrweb/settings_forward.srf", {"QVFORWARDEMAIL": "away@example.net"}, carol,
             b"Forward Mode is Now <b>Enabled</b>",
             lambda: self.read("LocalUsers.txt").count(b"|away@example.net|") == 2),
            ("auto-reply", "/zrweb/settings_set.srf", {"QVREPLYMESSAGE": "Back monday", "QVREPLYENABLED": "1"}, carol,
             b"Reply Mode is Now <b>Enabled</b>",
             lambda: self.read("LocalUsers.txt").count(b"|carol_mailreply.template|") == 2),
            ("table editor", "/zrweb/admin_datatable.srf",
             {"QVDATASET": "Host Denied", "QVDATAACTION": "add", "QVCOL00": "203.0.113.9"}, None,
             b"<td>203.0.113.9</td>", None),
            ("table editor save", "/zrweb/admin_datatable.srf", {"QVDATASET": "Host Denied", "QVDATAACTION": "save"},
             None, b"<td>203.0.113.9</td>", lambda: b"203.0.113.9" in self.read("HostsDenied.txt")),
            ("settings editor", "/zrweb/admin_settings.srf",
             {"QVSETTINGACTION": "modify", "QVSETTINGFILE": "ZRSmtpServer", "QVSETTINGLABEL": "Local Host Name",
              "QVSETTINGVALUE": "mx.example.test"}, None, b'value="mx.example.test"',
             lambda: re.search(rb"(?im)^Local Host Name\s*=\s*mx\.example\.test\s*$", self.read("ZRSmtpServer.ini"))),
        ]
        for what, page, fields, cookie, said, stored in pages:
            with self.subTest(what):
                code, _, body = self.post(page, fields, cookie)
                self.assertEqual(code, 200, body[:500])
                self.assertIn(said, body)
                self.assertNotIn(b"Not Changed", body)
                self.assertNotIn(b"Unable to Save", body)
                if stored:
                    self.assertTrue(stored(), what)
        # The password change on the public form: stored, so the new
        # password signs in and the old one no longer does.
        code, _, body = self.site.curl("/zrweb/ZRWebDoChangePassword.srf", "--data-urlencode", "USERNAME=dave",
                                         "--data-urlencode", "OLDPASSWORD=dave-pw", "--data-urlencode",
                                         "NEWPASSWORD=dave-new", "--data-urlencode", "CONFIRMPASSWORD=dave-new")
        self.assertIn(b"Success: Password has Been Changed", body)
        self.assertEqual(self.site.sign_in("dave", "dave-pw")[2], "")
        self.assertNotEqual(self.site.sign_in("dave", "dave-new")[2], "")
        self.assertNotIn("Locking problem", self.site.inst.log())

    def test_a_stopped_data_server_makes_every_page_unavailable_within_the_bound(self):
        _, _, alice_session = self.site.sign_in("alice", "alice-pw")
        alice = f"QVUSERNAME=alice; QVSESSION={alice_session}"
        pid = self.server_pid()
        self.assertTrue(pid)
        os.kill(pid, signal.SIGSTOP)
        try:
            # Ten sign-ins at once, before the host knows the server is
            # silent: none holds a thread of the host past the bound, each is
            # answered, and a page that asks nothing at once after.
            with concurrent.futures.ThreadPoolExecutor(10) as pool:
                answers = list(pool.map(
                    lambda _: self.site.curl("/zrweb/listofmessages.srf", "--data-urlencode", "QVUSERNAME=bob",
                                             "--data-urlencode", "QVPASSWORD=bob-pw"), range(10)))
            self.assertEqual([code for code, _, _ in answers], [503] * 10)
            self.assertEqual(self.site.curl("/zrweb/index.srf")[0], 200)
            asked = [
                ("sign-in", "/zrweb/listofmessages.srf",
                 ["--data-urlencode", "QVUSERNAME=bob", "--data-urlencode", "QVPASSWORD=bob-pw"], None),
                ("session", "/zrweb/listofmessages.srf", [], alice),
                ("table editor", "/zrweb/admin_datatable.srf",
                 ["--data-urlencode", "QVDATASET=Local Pop3 Users", "--data-urlencode", "QVDATAACTION=list"],
                 self.admin),
                ("forward", "/zrweb/settings_forward.srf",
                 ["--data-urlencode", f"QVTOKEN={token_of(alice)}", "--data-urlencode", "QVFORWARDEMAIL=x@y.test"],
                 alice),
            ]
            for what, page, args, cookie in asked:
                with self.subTest(what):
                    code, headers, body = self.site.curl(page, *args, cookie=cookie)
                    self.assertEqual(code, 503, body[:300])
                    self.assertRegex(headers, r"(?im)^Retry-After: \d+")
                    self.assertIn(b"The Data Server OvaData Did Not Answer", body)
                    self.assertNotIn("loginfailure", headers)
        finally:
            os.kill(pid, signal.SIGCONT)
        # Back: the session lived on, sign-ins work, once the client's look
        # found the server answering again.
        self.assertTrue(wait_for(lambda: self.site.curl("/zrweb/listofmessages.srf", cookie=alice)[0] == 200, BOUND))
        self.assertNotEqual(self.site.sign_in("bob", "bob-pw")[2], "")


if __name__ == "__main__":
    unittest.main()
