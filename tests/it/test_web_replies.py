"""Reply in both web front ends (the mail-access service's web mail and the
web front end behind nginx, one installation): the reply form's To holds
every Reply-To mailbox when the message has one, else every From mailbox
(RFC 5322 3.6.2), as bare addresses however the field names them (display
names with commas, groups, encoded words, comments); its From is the
signed-in user's own address, never one of the message's. Over curl."""

import html
import os
import re
import subprocess
import unittest

from webfixture import WebSite, start_access

SMTP_USERS = "alice@example.test|alice|||0||\r\nalias@example.test|alice|||0||\r\nbob@example.test|bob|||0||\r\n"
ACCESS_KEYS = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
               "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}

# (header lines of the message, the reply's To, the reply's From)
CASES = [
    ("From: Alice <sender@example.org>\r\nTo: alice@example.test\r\nReply-To: list@example.org\r\n",
     "list@example.org", "alice@example.test"),
    ("From: a@example.org, b@example.org\r\nSender: a@example.org\r\nTo: alias@example.test\r\n",
     "a@example.org, b@example.org", "alias@example.test"),
    ("From: x@example.org\r\nTo: alice@example.test\r\n"
     "Reply-To: \"Doe, John\" <john@example.org>, \"Roe, Jane\" <jane@example.org>\r\n",
     "john@example.org, jane@example.org", "alice@example.test"),
    ("From: x@example.org\r\nTo: list@example.org\r\nCc: Alias <ALIAS@example.test>\r\n"
     "Reply-To: Team: t1@example.org, \"T, 2\" <t2@example.org>;, w@example.org\r\n",
     "t1@example.org, t2@example.org, w@example.org", "alias@example.test"),
    ("From: =?utf-8?q?L=C3=A9a=2C_Dupont?= <lea@example.org> (not <x@evil.test>)\r\nTo: alice@example.test\r\n",
     "lea@example.org", "alice@example.test"),
    # No To at all: the reply still comes from the user, not the Reply-To.
    ("From: s@example.org\r\nReply-To: =?iso-8859-1?q?R=E9ponses?= <answers@example.org>\r\n",
     "answers@example.org", "alice@example.test"),
    ("From: s@example.org\r\nTo: alice@example.test\r\nReply-To: undisclosed-recipients:;\r\n",
     "s@example.org", "alice@example.test"),
]


class Replies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = WebSite(smtp_keys={"Local Domain": "example.test"}, pop3_keys=ACCESS_KEYS,
                           config_files={"LocalUsers.txt": SMTP_USERS})
        try:
            cls.access = start_access(cls.site, ("HTTP",))["HTTP"]
            inbox = os.path.join(cls.site.inst.home, "Pop3Mail", "alice", "INBOX")
            os.makedirs(inbox, exist_ok=True)
            cls.names = []
            for number, (header, _, _) in enumerate(CASES):
                name = f"20261214000000000{number + 100:06d}.in"
                with open(os.path.join(inbox, name), "wb") as f:
                    f.write(header.encode() + b"Subject: case\r\n\r\nbody\r\n")
                cls.site.give(os.path.join(inbox, name))
                cls.names.append(name)
            cls.site.give(inbox)
        except Exception:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def fields(self, page, names):
        """The values of the named input fields of a form page."""
        values = {}
        for name in names:
            found = re.search(rb'<input[^>]*name="' + name.encode() + rb'"[^>]*value="([^"]*)"', page)
            self.assertTrue(found, page[:2000])
            values[name] = html.unescape(found.group(1).decode())
        return values

    def test_reply_addresses_in_both_front_ends(self):
        code, _, session = self.site.sign_in("alice", "alice-pw")
        self.assertTrue(session, code)
        cookie = f"QVUSERNAME=alice; QVSESSION={session}"
        jar = os.path.join(self.site.inst.home, "access.jar")
        access = f"http://127.0.0.1:{self.access}"

        def access_curl(path, *args):
            out = subprocess.run(["curl", "-s", "-b", jar, "-c", jar, *args, access + path], capture_output=True,
                                 timeout=60).stdout
            return out

        access_curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=alice", "--data-urlencode",
                    "QVPASSWORD=alice-pw")
        for name, (header, to, sender) in zip(self.names, CASES):
            with self.subTest(header=header):
                code, _, page = self.site.curl(f"/zrweb/newmessage.srf?QVFOLDER=INBOX&QVMESSAGE={name}",
                                               cookie=cookie)
                self.assertEqual(code, 200)
                self.assertEqual(self.fields(page, ["QVMESSAGETO", "QVMESSAGEFROM"]),
                                 {"QVMESSAGETO": to, "QVMESSAGEFROM": sender}, "web front end")
                page = access_curl(f"/INBOX/{name}?reply")
                self.assertEqual(self.fields(page, ["EMAIL", "FROM"]), {"EMAIL": to, "FROM": sender}, "web mail")


if __name__ == "__main__":
    unittest.main()
