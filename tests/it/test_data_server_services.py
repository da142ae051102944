"""The running services with their tables in the data server ("Use Active
Template" 1, OvaData registered): a user added with ZRSmtp -usersettings
while ZRSmtp and ZRPop3 run gets the mail sent to it with smtplib in its own
INBOX (not the postmaster's), reads it with imaplib and poplib, signs in to
web mail and keeps the session, and logs in over NNTP with AUTHINFO; a user
removed the same way is refused everywhere at once; and one table of the
other look-ups of both services (SMTP AUTH, a local part at any domain, IMAP
AUTHENTICATE, NNTP GROUP, a web mail password change saved by the data
server)."""

import glob
import imaplib
import os
import poplib
import re
import smtplib
import socket
import subprocess
import time
import unittest

from zrfixture import Installation, announced_ports, find_program

DOMAIN = "local.test"
PASSWORD = "p1-Secret"


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class ServicesOnTheDataServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN,
                           "Local Host Name": "mx", "Consider MX Not Local": "0", "Sleep On DNS Black List": "0",
                           "Check Email DnsBL": "0", "Archive Mails": "0", "Use Active Template": "1"}.items():
            inst.set_key("ZRSmtpServer", key, value)
        for key, value in {"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Imap Enable": "1", "Imap port": "0",
                           "Http Enable": "1", "Http port": "0", "News Enable": "1", "News Port": "0",
                           "Pop3 Enable DNS BL Threading": "0", "Use DNSBL for NEWS": "0",
                           "News Feed Every": "86400", "Sleep Before News Collector": "86400"}.items():
            inst.set_key("ZRPop3Server", key, value)
        inst.set_key("ZRSmtpServer", "Accept Mails Without Domain", "1")
        # Rows the data server loads: any domain's "alias" is mailbox "wild";
        # one news group with its folder.
        with open(os.path.join(inst.config, "LocalUsers.txt"), "w", newline="") as f:
            f.write("alias@*|wild|||0||\r\n")
        with open(os.path.join(inst.config, "NewsGroups.txt"), "w", newline="") as f:
            f.write("local.news|Public Post|0\r\n")
        os.makedirs(os.path.join(inst.home, "Pop3Mail", "NEWS", "local.news"))
        assert cls.run_program("OvaData", "-RegServer").returncode == 0
        smtp = inst.start("ZRSmtp", "-debug")
        cls.smtp_port = smtp.port
        pop3 = inst.start("ZRPop3", "-debug", expect_listening=False)
        cls.ports = announced_ports(pop3, {"POP3", "IMAP", "HTTP", "NEWS"})
        # Both services run before the user exists.
        cls.add_user("v1")

    @classmethod
    def tearDownClass(cls):
        for program in cls.inst.programs:
            program.stop()
        subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"], env=cls.inst.env())
        wait_for(lambda: "STP: Stopper Thread Waking for Exit" in cls.inst.log(), 10)
        cls.inst.close()

    @classmethod
    def run_program(cls, name, *args):
        return subprocess.run([find_program(name), *args], env=cls.inst.env(), capture_output=True, text=True,
                              timeout=60)

    @classmethod
    def add_user(cls, name):
        result = cls.run_program("ZRSmtp", "-usersettings", "add", "mailbox", name, "localuser", name,
                                 "localpassword", PASSWORD, "mail", f"{name}@{DOMAIN}")
        assert result.returncode == 0, result.stdout + result.stderr

    def inbox(self, mailbox):
        return sorted(glob.glob(os.path.join(self.inst.home, "Pop3Mail", mailbox, "INBOX", "*.in*")))

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def send(self, name, subject):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as s:
            s.sendmail("ext@remote.test", [f"{name}@{DOMAIN}"], f"Subject: {subject}\r\n\r\nbody\r\n")

    def nntp_login(self, user, password):
        sock = socket.create_connection(("127.0.0.1", self.ports["NEWS"]), timeout=20)
        with sock, sock.makefile("rb") as f:
            f.readline()
            sock.sendall(f"AUTHINFO USER {user}\r\n".encode())
            f.readline()
            sock.sendall(f"AUTHINFO PASS {password}\r\n".encode())
            answer = f.readline()
            sock.sendall(b"QUIT\r\n")
            return answer.decode(errors="replace")

    def curl(self, path, *args, jar):
        command = ["curl", "-s", "-i", "--max-time", "30", "-b", jar, "-c", jar, *args,
                   f"http://127.0.0.1:{self.ports['HTTP']}{path}"]
        out = subprocess.run(command, capture_output=True, timeout=60).stdout
        head, _, body = out.partition(b"\r\n\r\n")
        return head.decode("latin-1").split("\r\n")[0], body

    def test_mail_reaches_the_added_users_inbox_and_every_login_reads_it(self):
        self.send("v1", "to v1")
        self.assertEqual(len(wait_for(lambda: self.inbox("v1"))), 1)
        self.assertNotIn(b"Subject: to v1", b"".join(self.read(p) for p in self.inbox("POSTMASTER")))

        imap = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"], timeout=30)
        self.assertEqual(imap.login("v1", PASSWORD)[0], "OK")
        self.assertEqual(imap.select("INBOX"), ("OK", [b"1"]))
        typ, data = imap.fetch("1", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK")
        self.assertIn(b"Subject: to v1", data[0][1])
        imap.logout()

        pop = poplib.POP3("127.0.0.1", self.ports["POP3"], timeout=30)
        pop.user("v1")
        pop.pass_(PASSWORD)
        self.assertEqual(pop.stat()[0], 1)
        self.assertIn(b"Subject: to v1", pop.retr(1)[1])
        pop.quit()

    def test_web_mail_sign_in_keeps_its_session(self):
        jar = os.path.join(self.inst.root, "jar")
        status, _ = self.curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=v1", "--data-urlencode",
                              f"QVPASSWORD={PASSWORD}", jar=jar)
        self.assertRegex(status, r"^HTTP/1\.1 (200|30\d) ")
        with open(jar) as f:
            self.assertRegex(f.read(), r"\t[0-9A-Fa-f]{16,}\s*$", "a session cookie")
        # The next request finds its session by the cookie alone.
        status, body = self.curl("/newmessage.html", jar=jar)
        self.assertTrue(status.startswith("HTTP/1.1 200"), status)
        self.assertRegex(body, rb'name="QVTOKEN" value="[0-9a-f]+"')
        status, _ = self.curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=v1", "--data-urlencode",
                              "QVPASSWORD=wrong", jar=os.path.join(self.inst.root, "jar2"))
        self.assertIn(" 200 ", status)

    def test_nntp_authinfo(self):
        self.assertTrue(self.nntp_login("v1", PASSWORD).startswith("281"))
        self.assertTrue(self.nntp_login("v1", "wrong").startswith("481"))

    def test_a_user_added_and_removed_while_running_is_seen_at_once(self):
        self.add_user("v2")
        self.send("v2", "to v2")
        self.assertEqual(len(wait_for(lambda: self.inbox("v2"))), 1)
        self.assertTrue(self.nntp_login("v2", PASSWORD).startswith("281"))
        result = self.run_program("ZRSmtp", "-usersettings", "remove", "mailbox", "v2", "localuser", "v2", "mail",
                                  f"v2@{DOMAIN}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(self.nntp_login("v2", PASSWORD).startswith("481"))
        imap = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"], timeout=30)
        with self.assertRaises(imaplib.IMAP4.error):
            imap.login("v2", PASSWORD)
        imap.logout()
        # Its address is no local user's any more: the postmaster's mail.
        postmaster = len(self.inbox("POSTMASTER"))
        self.send("v2", "after removal")
        self.assertTrue(wait_for(lambda: len(self.inbox("POSTMASTER")) > postmaster))
        self.assertEqual(len(self.inbox("v2")), 1)

    def test_each_services_lookups(self):
        self.add_user("v3")

        def smtp_auth():
            with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as s:
                return s.login("v3", PASSWORD)[0] == 235

        def local_part_at_any_domain():
            self.send("alias", "to the alias")
            return wait_for(lambda: self.inbox("wild"))

        def imap_authenticate_plain():
            imap = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"], timeout=30)
            try:
                return imap.authenticate("PLAIN", lambda _: f"\0v3\0{PASSWORD}".encode())[0] == "OK"
            finally:
                imap.logout()

        def nntp_group():
            with socket.create_connection(("127.0.0.1", self.ports["NEWS"]), timeout=20) as sock, \
                    sock.makefile("rb") as f:
                f.readline()
                sock.sendall(b"GROUP local.news\r\n")
                return f.readline().startswith(b"211 ")

        def web_password_change():
            users = os.path.join(self.inst.config, "LocalPop3Users.txt")
            before = self.read(users)
            form = f"USERNAME=v3&OLDPASSWORD={PASSWORD}&NEWPASSWORD=changed-1&CONFIRMPASSWORD=changed-1"
            page = self.curl("/dochangeuserpassword.html", "--data-raw", form,
                             jar=os.path.join(self.inst.root, "jar3"))[1]
            pop = poplib.POP3("127.0.0.1", self.ports["POP3"], timeout=30)
            pop.user("v3")
            pop.pass_("changed-1")
            pop.quit()
            return b"The password has been changed." in page and self.read(users) != before

        for name, lookup in [("SMTP AUTH", smtp_auth), ("a local part at any domain", local_part_at_any_domain),
                             ("IMAP AUTHENTICATE PLAIN", imap_authenticate_plain), ("NNTP GROUP", nntp_group),
                             ("web mail password change, saved", web_password_change)]:
            with self.subTest(name):
                self.assertTrue(lookup())

    def test_no_operation_fell_back_to_the_services_own_rows(self):
        self.send("v1", "again")
        wait_for(lambda: len(self.inbox("v1")) >= 2)
        log = self.inst.log()
        self.assertEqual(log.count("could not be called with COM"), 0)
        self.assertEqual(re.findall(r"CCL: .*", log), [])


if __name__ == "__main__":
    unittest.main()
