"""Several web sessions of one user at once, in both front ends of one
installation (the web host behind nginx and the mail-access service's web
mail), with the users table in each program ("Use Active Template" 0) and
in the data server (1): two web mail sign-ins and two web host sign-ins of
alice all stay signed in, each used in turn; a sign-out ends its own
session alone; a password change ends every other session of the user in
both front ends and keeps the one that asked for it; the administrator's
sign-out ends the administrator's own session alone. With curl."""

import os
import re
import subprocess
import unittest

from webfixture import WebSite, start_access, token_of
from zrfixture import find_program

MAIL_ACCESS = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
               "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}


def register(inst):
    """OvaData's activation record; the first program's call starts it."""
    result = subprocess.run([find_program("OvaData"), "-RegServer"], env=inst.env(), capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


class WebMail:
    """One browser of the web mail: its own cookie jar."""

    def __init__(self, base, jar):
        self.base, self.jar = base, jar
        self.session = ""

    def curl(self, path, *args):
        result = subprocess.run(["curl", "-s", "-i", "--max-time", "30", "-b", self.jar, "-c", self.jar, *args,
                                 self.base + path], capture_output=True, timeout=60)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        return head.decode("latin-1"), body

    def sign_in(self, password):
        head, _ = self.curl("webmaillogin.html", "--data-urlencode", "QVUSERNAME=alice",
                            "--data-urlencode", f"QVPASSWORD={password}")
        match = re.search(r"Set-Cookie: QVSESSION=([0-9a-f]+);", head)
        assert match, head
        self.session = match.group(1)
        return self

    def token(self):
        return token_of(f"QVSESSION={self.session}")

    def signed_in(self):
        return b"<h1>New message</h1>" in self.curl("newmessage.html")[1]

    def sign_out(self):
        _, body = self.curl("logout.html", "-d", f"QVTOKEN={self.token()}")
        assert b"<h1>Signed out</h1>" in body, body

    def change_password(self, old, new):
        head, _ = self.curl("changepassword.html", "--data-urlencode", f"QVTOKEN={self.token()}",
                            "--data-urlencode", f"OLDPASSWORD={old}", "--data-urlencode", f"NEWPASSWORD={new}",
                            "--data-urlencode", f"CONFIRMPASSWORD={new}")
        assert head.startswith("HTTP/1.1 200"), head


class WebHost:
    """One browser of the web host: the cookies its sign-in set."""

    def __init__(self, site, user="alice"):
        self.site, self.user = site, user
        self.cookie = ""

    def sign_in(self, password, page="/zrweb/listofmessages.srf"):
        code, _, session = self.site.sign_in(self.user, password, page)
        assert session, code
        self.cookie = f"QVUSERNAME={self.user}; QVSESSION={session}"
        return self

    def signed_in(self, page="/zrweb/listofmessages.srf"):
        return self.site.curl(page, cookie=self.cookie)[0] == 200

    def sign_out(self, page="/zrweb/logout.srf"):
        code, _, _ = self.site.curl(page, "--data", f"QVTOKEN={token_of(self.cookie)}", cookie=self.cookie)
        assert code == 200, code

    def change_password(self, old, new):
        code, _, body = self.site.curl("/zrweb/dopassword.srf", "--data-urlencode", f"QVTOKEN={token_of(self.cookie)}",
                                       "--data-urlencode", f"OLDPASSWORD={old}",
                                       "--data-urlencode", f"NEWPASSWORD={new}",
                                       "--data-urlencode", f"CONFIRMPASSWORD={new}", cookie=self.cookie)
        assert code == 200 and b"Success: Password has Been Changed" in body, body


class SessionsApart:
    """The same story with the users table where ACTIVE_TEMPLATE says."""

    ACTIVE_TEMPLATE = "0"

    def setUp(self):
        on = self.ACTIVE_TEMPLATE == "1"
        self.site = WebSite(pop3_keys=MAIL_ACCESS, smtp_keys={"Use Active Template": self.ACTIVE_TEMPLATE},
                            prepare=register if on else None)
        self.addCleanup(self.site.close)
        # The web host's first call starts the data server, when it is on.
        self.assertTrue(self.site.sign_in("bob", "bob-pw")[2])
        self.access = f"http://127.0.0.1:{start_access(self.site, ('HTTP',))['HTTP']}/"
        self.jars = 0

    def web_mail(self, password):
        self.jars += 1
        return WebMail(self.access, os.path.join(self.site.inst.root, f"mail-jar-{self.jars}")).sign_in(password)

    def web_host(self, password):
        return WebHost(self.site).sign_in(password)

    def states(self, sessions):
        # Each asked twice, in turn: a use of one never ends another.
        first = [s.signed_in() for s in sessions]
        return [a and s.signed_in() for a, s in zip(first, sessions)]

    def test_each_session_stays_until_its_own_end(self):
        mail = [self.web_mail("alice-pw"), self.web_mail("alice-pw")]
        host = [self.web_host("alice-pw"), self.web_host("alice-pw")]
        self.assertEqual(len({m.session for m in mail} | {token_of(h.cookie) for h in host}), 4)
        self.assertEqual(self.states(mail + host), [True] * 4, "two sign-ins in each front end")

        # A sign-out ends its own session alone.
        mail[0].sign_out()
        self.assertEqual(self.states(mail + host), [False, True, True, True], "after a web mail sign-out")
        host[0].sign_out()
        self.assertEqual(self.states(mail + host), [False, True, False, True], "after a web host sign-out")

        # A password change in the web mail: the changer's session goes on,
        # every other one of the user ends.
        mail[0] = self.web_mail("alice-pw")
        host[0] = self.web_host("alice-pw")
        self.assertEqual(self.states(mail + host), [True] * 4)
        mail[1].change_password("alice-pw", "alice-new")
        self.assertEqual(self.states(mail + host), [False, True, False, False], "after the web mail's change")

        # And one in the web host.
        mail[0] = self.web_mail("alice-new")
        host = [self.web_host("alice-new"), self.web_host("alice-new")]
        self.assertEqual(self.states(mail + host), [True] * 4)
        host[0].change_password("alice-new", "alice-third")
        self.assertEqual(self.states(mail + host), [False, False, True, False], "after the web host's change")

    def test_the_administrators_sign_out_ends_its_own_session_alone(self):
        admin = [WebHost(self.site, "ADMINISTRATOR").sign_in("admin-pw", "/zrweb/admin_state.srf")
                 for _ in range(2)]
        alice = self.web_host("alice-pw")
        page = "/zrweb/admin_state.srf"
        self.assertEqual([a.signed_in(page) for a in admin], [True, True])
        admin[0].sign_out("/zrweb/admin_logout.srf")
        self.assertEqual([a.signed_in(page) for a in admin] + [alice.signed_in()], [False, True, True])


class SessionsApartInEachProgram(SessionsApart, unittest.TestCase):
    ACTIVE_TEMPLATE = "0"


class SessionsApartInTheDataServer(SessionsApart, unittest.TestCase):
    ACTIVE_TEMPLATE = "1"


if __name__ == "__main__":
    unittest.main()
