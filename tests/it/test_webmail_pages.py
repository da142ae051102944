"""Web mail over real sockets with curl: sending into the SMTP queue (the
pair in Received, the copy in "Sent Messages", the sender checked, header
injection refused, the Origin and token checks), ticked messages deleted
into Pop3Done and names that would leave the folder refused, actions that
move mail only with the session's token, the message view with its
attachments (RFC 2231 and unnamed parts offered, unsafe names cleaned,
downloads never served as pages, links that leave the mailbox refused, the
page's policy and no-store headers), the text view's charset, and the
password change (the ban count of a wrong old password, the new one
through imaplib, old sessions ended). Nothing acts on GET, HEAD, OPTIONS
or PROPFIND, nor on a POST without the session's token."""

import base64
import glob
import html
import imaplib
import os
import re
import socket
import time
import unittest
import urllib.parse

import httpfixture
import zrfixture
from httpfixture import PASSWORD, HttpServer

STEM = "202612140900000000000"
# Both front ends' message views send this one policy.
POLICY = ("Content-Security-Policy: default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
          "frame-ancestors 'self'")


class _Installation(zrfixture.Installation):
    """An installation that holds the SMTP users table before the start."""

    tables = {}

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        for name, text in self.tables.items():
            with open(os.path.join(self.config, name), "w", newline="") as f:
                f.write(text)


httpfixture.Installation = _Installation
_Installation.tables = {"LocalUsers.txt": "alice@example.test|alice|||0||\r\n"
                                          "Alice Two <al2@example.test>|alice|||0||\r\n"
                                          "bob@example.test|bob|||0||\r\n"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode()


MIME = crlf("""From: "Eve" <eve@evil.test>
To: alice@example.test
Subject: =?utf-8?Q?=22=3E=3Cscript=3Ealert(1)=3C/script=3E?=
Date: Mon, 14 Dec 2026 09:05:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/html; charset=utf-8

<p id="greeting">Hello</p><script>document.title='pwned'</script><img src=x onerror="alert(1)">
--b1
Content-Type: text/html; name="evil.html"
Content-Disposition: attachment; filename="evil.html"

<script>alert(document.cookie)</script>
--b1
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64

AAEC/w==
--b1--
""")


class WebMail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.imap_port = free_port()
        cls.server = HttpServer(keys={"Html Message Mode": "2", "Imap Enable": "1", "Imap port": str(cls.imap_port),
                                      "Archive Mails": "0"},
                                smtp_keys={"Banned Treatment": "2", "Banned Max Count": "2"},
                                users=[("alice", PASSWORD, ""), ("bob", "bob-old-1", ""), ("carol", "c-pw", "")])
        cls.home = cls.server.inst.home
        cls.jar = cls.server.sign_in()[0]
        cls.token = cls.server.token(cls.jar)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def folder(self, *parts):
        path = os.path.join(self.home, "Pop3Mail", *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def put(self, folder, number, data):
        name = f"{STEM}{number:02d}.in"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        return name

    def queued(self):
        return sorted(os.listdir(os.path.join(self.home, "Received")))

    def send(self, *form, jar=None):
        args = ["--data-raw", f"QVTOKEN={self.token}"]
        for field in form:
            args += ["--data-raw", field]
        return self.server.curl("/sendmessage.html", *args, jar=jar or self.jar)

    def test_sendmessage_queues_the_pair_and_a_sent_copy(self):
        before = self.queued()
        body = "x" * 5000 + "\r\nplus+and%20percent"
        status, _, page = self.send("FROM=boss%40bank.test", "EMAIL=bob%40remote.test%3Bcarol%40remote.test",
                                    "SUBJECT=Hello+there",
                                    "MESSAGE=" + body.replace("%", "%25").replace("+", "%2B").replace("\r\n", "%0D%0A"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b"Your message has been sent.", page)
        new = sorted(set(self.queued()) - set(before))
        self.assertEqual(len(new), 2, new)
        stem = new[0].rsplit(".", 1)[0]
        self.assertEqual(new, [stem + ".in", stem + ".rcpt"])
        received = os.path.join(self.home, "Received")
        message = read(os.path.join(received, stem + ".in"))
        rcpt = read(os.path.join(received, stem + ".rcpt"))
        # The forged sender is replaced by the mailbox's own address.
        self.assertIn(b"From: alice@example.test\r\n", message)
        self.assertNotIn(b"bank.test", message)
        self.assertIn(b"Subject: Hello there\r\n", message)
        self.assertIn(b"\r\n\r\n" + body.encode() + b"\r\n", message)
        self.assertEqual(rcpt, b"<alice@example.test\r\n>bob@remote.test\r\n>carol@remote.test\r\n")
        sent = glob.glob(os.path.join(self.home, "Pop3Mail", "alice", "Sent Messages", "*.in*"))
        self.assertIn(message, [read(p) for p in sent])
        # An address of the mailbox stays as the user wrote it.
        self.send("FROM=Alice+Two+%3Cal2%40example.test%3E", "EMAIL=bob%40remote.test", "SUBJECT=two",
                  "MESSAGE=two")
        newest = max(glob.glob(os.path.join(received, "*.in")), key=os.path.getmtime)
        self.assertIn(b"From: Alice Two <al2@example.test>\r\n", read(newest))

    def test_injection_and_other_sites_queue_nothing(self):
        before = self.queued()
        cases = [
            ("FROM=alice%40example.test", "EMAIL=bob%40remote.test", "SUBJECT=x%0d%0aBcc:+eve%40evil.test",
             "MESSAGE=m"),
            ("FROM=alice%40example.test%0d%0aBcc:+eve%40evil.test", "EMAIL=bob%40remote.test", "SUBJECT=x",
             "MESSAGE=m"),
            ("FROM=alice%40example.test", "EMAIL=bob%40remote.test%0a%3Eeve%40evil.test", "SUBJECT=x", "MESSAGE=m"),
            ("FROM=alice%40example.test", "EMAIL=bob%40remote.test", "COPY=c%00%40x", "SUBJECT=x", "MESSAGE=m"),
        ]
        for form in cases:
            with self.subTest(form=form):
                status, _, page = self.send(*form)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertIn(b"was not sent", page)
        status = self.server.curl("/sendmessage.html", "-H", "Origin: http://evil.test", "--data-raw",
                                  "EMAIL=bob%40remote.test&SUBJECT=x&MESSAGE=m", jar=self.jar)[0]
        self.assertEqual(status, "HTTP/1.1 403 Forbidden")
        self.assertEqual(self.queued(), before)

    def test_ticked_messages_move_and_foreign_names_do_not(self):
        inbox = self.folder("alice", "INBOX")
        names = [self.put(inbox, n, crlf(f"From: a@b\nSubject: m{n}\n\nbody {n}\n")) for n in (10, 11, 12)]
        listing = self.server.curl("/INBOX/", jar=self.jar)[2]
        for name in names:
            self.assertIn(f'value="{name}"'.encode(), listing)
        form = "&".join(f"QVNAME{i + 1:04d}={name}" for i, name in enumerate(names)) + "&DELETEMAIL.x=3&DELETEMAIL.y=4"
        self.assertIn(f'name="QVTOKEN" value="{self.token}"'.encode(), listing)
        status = self.server.curl("/INBOX/action.html", "--data-raw", form, jar=self.jar)[0]
        self.assertEqual(status, "HTTP/1.1 403 Forbidden")  # the form's token is missing
        self.assertTrue(all(os.path.exists(os.path.join(inbox, name)) for name in names))
        form += f"&QVTOKEN={self.token}"
        status, _, page = self.server.curl("/INBOX/action.html", "--data-raw", form, jar=self.jar)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b'<table class="messages">', page)
        done = os.path.join(self.home, "Pop3Done")
        for name in names:
            self.assertFalse(os.path.exists(os.path.join(inbox, name)))
            self.assertTrue(os.path.exists(os.path.join(done, name + ".read")), os.listdir(done))
        # A reply to two ticked messages answers the first; a spam link moves
        # its message into the spam mailbox.
        first = self.put(inbox, 15, crlf("From: First <first@x.test>\nSubject: one\n\nx\n"))
        second = self.put(inbox, 16, crlf("From: second@x.test\nSubject: two\n\nx\n"))
        page = self.server.curl("/INBOX/action.html", "--data-raw",
                                f"QVNAME0001={first}&QVNAME0002={second}&REPLYMAIL.x=1&QVTOKEN={self.token}",
                                jar=self.jar)[2]
        self.assertIn(b'value="first@x.test"', page)
        self.assertNotIn(b"second@x.test", page)
        self.server.curl(f"/INBOX/{second}?spam", "-d", f"QVTOKEN={self.token}", jar=self.jar)
        self.assertFalse(os.path.exists(os.path.join(inbox, second)))
        spam = glob.glob(os.path.join(self.home, "Pop3Mail", "SPAM", "INBOX", "*.in"))
        self.assertEqual([read(p) for p in spam], [crlf("From: second@x.test\nSubject: two\n\nx\n")])
        # Values that would leave the folder move nothing.
        bob = self.folder("bob", "INBOX")
        victim = self.put(bob, 13, crlf("From: x\n\nbob's\n"))
        mine = self.put(inbox, 14, crlf("From: x\n\nmine\n"))
        for value in (f"../x", f"../../bob/INBOX/{victim}", f"..%2F..%2Fbob%2FINBOX%2F{victim}",
                      f"INBOX/{mine}", f"{mine}/"):
            with self.subTest(value=value):
                self.server.curl("/INBOX/action.html", "--data-raw",
                                 f"QVNAME0001={value}&DELETEMAIL.x=1&QVTOKEN={self.token}", jar=self.jar)
                self.assertTrue(os.path.exists(os.path.join(bob, victim)))
                self.assertTrue(os.path.exists(os.path.join(inbox, mine)))

    def test_a_large_folder_lists_a_page_at_a_time(self):
        # Newest first, at most the page size on a page; Next reaches every
        # message once and Previous leads back to the first page.
        paged = self.folder("alice", "Paged")
        names = []
        for n in range(1, 108):
            name = f"{STEM[:-1]}{n:03d}.in"
            with open(os.path.join(paged, name), "wb") as f:
                f.write(crlf(f"From: a@b\nSubject: m{n}\n\nx\n"))
            names.append(name)
        seen, url, pages = [], "/Paged/", 0
        while url:
            pages += 1
            self.assertLess(pages, 10, "the Next links never end")
            status, _, page = self.server.curl(url, jar=self.jar)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            rows = re.findall(rb'<input type="checkbox" name="QVNAME\d+" value="([^"]+)">', page)
            self.assertLessEqual(len(rows), 50)
            self.assertIn(b" of 107", page)
            seen += [r.decode() for r in rows]
            link = re.search(rb'href="(\?page=\d+)" target="_self">Next</a>', page)
            url = "/Paged/" + link.group(1).decode() if link else ""
            last = page
        self.assertEqual(pages, 3)
        self.assertEqual(seen, names[::-1])
        self.assertIn(b"Messages 101-107 of 107", last)
        link = re.search(rb'href="(\?page=\d+)" target="_self">Previous</a>', last)
        page = self.server.curl("/Paged/" + link.group(1).decode(), jar=self.jar)[2]
        self.assertIn(b"Messages 51-100 of 107", page)

    def test_message_view_and_attachments(self):
        inbox = self.folder("alice", "INBOX")
        name = self.put(inbox, 20, MIME)
        status, _, page = self.server.curl(f"/INBOX/{name}", jar=self.jar)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b"<p>Hello</p>", page)
        self.assertNotIn(b"<script>document", page)
        self.assertNotIn(b"onerror", page)
        self.assertIn(b"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", page)
        links = dict((m.group(2).decode(), m.group(1).decode())
                     for m in re.finditer(rb'<a href="(/[^"]*)">([^<]*)</a>', page))
        self.assertIn("evil.html", links)
        status, headers, data = self.server.curl(links["evil.html"], jar=self.jar)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertRegex(headers, r"(?im)^Content-Disposition: attachment; filename=\"evil.html\"")
        self.assertRegex(headers, r"(?im)^Content-Type: application/octet-stream")
        self.assertRegex(headers, r"(?im)^X-Content-Type-Options: nosniff")
        self.assertEqual(data, b"<script>alert(document.cookie)</script>")
        self.assertEqual(self.server.curl(links["data.bin"], jar=self.jar)[2], b"\x00\x01\x02\xff")
        # The text view is the stored message, as text.
        status, headers, data = self.server.curl(f"/INBOX/{name}?text", jar=self.jar)
        self.assertRegex(headers, r"(?im)^Content-Type: text/plain; charset=utf-8")
        self.assertEqual(data, MIME)
        # Attachment links that leave the mailbox, or name another offset, get nothing.
        offset = links["evil.html"].rsplit("?", 1)[1]
        bob = self.folder("bob", "INBOX")
        self.put(bob, 21, MIME)
        os.symlink(bob, os.path.join(self.home, "Pop3Mail", "alice", "Linked"))
        for link in (f"/evil.html?../bob/INBOX/{STEM}21.in?{offset}",
                     f"/evil.html?%2e%2e/bob/INBOX/{STEM}21.in?{offset}",
                     f"/evil.html?/bob/INBOX/{STEM}21.in?{offset}",
                     f"/evil.html?Linked/{STEM}21.in?{offset}",
                     f"/evil.html?INBOX/{name}?{int(offset) + 1}",
                     f"/other.html?INBOX/{name}?{offset}"):
            with self.subTest(link=link):
                status, _, data = self.server.curl(link, jar=self.jar)
                self.assertNotEqual(status, "HTTP/1.1 200 OK")
                self.assertNotIn(b"document.cookie", data)
        # Without a session nothing at all.
        self.assertIn(b"Sign-in failed", self.server.curl(links["evil.html"])[2])

    def test_password_change(self):
        jar_old = self.server.sign_in("bob", "bob-old-1")[0]
        self.assertEqual(self.server.curl("/INBOX/", jar=jar_old)[0], "HTTP/1.1 200 OK")

        def change(old, new, confirm, source="127.0.0.1"):
            form = f"USERNAME=bob&OLDPASSWORD={old}&NEWPASSWORD={new}&CONFIRMPASSWORD={confirm}"
            return self.server.curl("/dochangeuserpassword.html", "--interface", source, "--data-raw", form)

        for _ in range(3):
            self.assertIn(b"Password not changed", change("wrong", "n1", "n1", "127.0.0.7")[2])
        time.sleep(1.2)
        # The listener's abuse counter refuses the address that failed.
        self.assertTrue(self.server.curl("/index.html", "--interface", "127.0.0.7")[0].startswith("HTTP/1.1 401 "))
        self.assertIn(b"Password not changed", change("bob-old-1", "", "")[2])
        self.assertIn(b"Password not changed", change("bob-old-1", "a", "b")[2])
        status, _, page = change("bob-old-1", "new%20p%40ss", "new%20p%40ss")
        self.assertIn(b"The password has been changed.", page)
        imap = imaplib.IMAP4("127.0.0.1", self.imap_port)
        try:
            self.assertEqual(imap.login("bob", "new p@ss")[0], "OK")
        finally:
            imap.logout()
        refused = imaplib.IMAP4("127.0.0.1", self.imap_port)
        try:
            with self.assertRaises(imaplib.IMAP4.error):
                refused.login("bob", "bob-old-1")
        finally:
            refused.shutdown()
        self.assertIn(b"Sign-in failed", self.server.curl("/INBOX/", jar=jar_old)[2])
        # The signed-in form keeps the session that made the change.
        jar = self.server.sign_in("bob", "new p@ss")[0]
        # Before a change the form has no status, and no marker shows.
        page = self.server.curl("/changepassword.html", jar=jar)[2]
        self.assertIn(b'<p id="status"></p>', page)
        self.assertNotIn(b"[[", page)
        form = "OLDPASSWORD=new+p%40ss&NEWPASSWORD=third&CONFIRMPASSWORD=third"
        status = self.server.curl("/changepassword.html", "--data-raw", form, jar=jar)[0]
        self.assertEqual(status, "HTTP/1.1 403 Forbidden")  # no token
        page = self.server.curl("/changepassword.html", "--data-raw", form + "&QVTOKEN=" + self.server.token(jar),
                                jar=jar)[2]
        self.assertIn(b"Your password has been changed.", page)
        self.assertEqual(self.server.curl("/INBOX/", jar=jar)[0], "HTTP/1.1 200 OK")

    def test_nothing_acts_on_a_read_and_a_post_wants_the_token(self):
        inbox = self.folder("alice", "INBOX")
        name = self.put(inbox, 30, crlf("From: a@b\nSubject: keep\n\nbody\n"))
        path = os.path.join(inbox, name)
        other = self.server.sign_in("carol", "c-pw")[0]
        targets = [f"/INBOX/{name}?delete", f"/INBOX/{name}?spam", "/INBOX/action.html", "/retrievemessage.html",
                   "/sendmessage.html", "/logout.html"]
        # A link inside a mail, a preview or a link checker: GET, HEAD,
        # OPTIONS and PROPFIND, even with the token in the URL, change
        # nothing (405, or the sign-out page's form); so does a POST
        # without this session's token.
        reads = (["--head"], ["-X", "OPTIONS"], ["-X", "PROPFIND"], [])
        posts = (["-d", "x=1"], ["-d", "QVTOKEN=" + "0" * 32], ["-d", f"QVTOKEN={self.token[:-1]}"],
                 ["-d", f"QVTOKEN={self.server.token(other)}"])
        before = self.queued()
        for target in targets:
            for args in reads + posts:
                with self.subTest(target=target, args=args):
                    if args in posts:
                        status = self.server.curl(target, *args, "-d", f"QVNAME0001={name}&DELETEMAIL.x=1",
                                                  jar=self.jar)[0]
                        self.assertEqual(status, "HTTP/1.1 403 Forbidden")
                    else:
                        # The links of old carried the token as an extra part.
                        status = self.server.curl(f"{target}?{self.token}", *args, jar=self.jar)[0]
                        # The sign-out page's read shows its form.
                        self.assertEqual(status, "HTTP/1.1 200 OK" if args == ["-X", "OPTIONS"]
                                         or target == "/logout.html" else "HTTP/1.1 405 Method Not Allowed")
                    self.assertTrue(os.path.exists(path))
                    self.assertEqual(self.server.curl("/INBOX/", jar=self.jar)[0], "HTTP/1.1 200 OK")
        self.assertEqual(self.queued(), before)
        # The message page's own form carries it and works.
        page = self.server.curl(f"/INBOX/{name}", jar=self.jar)[2]
        action = re.search(rb'<form [^>]*action="(/INBOX/[^"?]+\?delete)"', page).group(1).decode()
        self.assertIn(f'name="QVTOKEN" value="{self.token}"'.encode(), page)
        status, _, page = self.server.curl(action, "-d", f"QVTOKEN={self.token}", jar=self.jar)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b"Message deleted", page)
        self.assertFalse(os.path.exists(path))
        # Retrieval too: the menu's form has the token.
        self.assertIn(b'action="/retrievemessage.html"', self.server.curl("/left.html", jar=self.jar)[2])
        status = self.server.curl("/retrievemessage.html", "-d", f"QVTOKEN={self.token}", jar=self.jar)[0]
        self.assertEqual(status, "HTTP/1.1 200 OK")

    def test_every_attachment_is_offered_under_a_safe_name(self):
        inbox = self.folder("alice", "INBOX")
        pdf = b"%PDF-1.4 rechnung"
        name = self.put(inbox, 40, crlf(f"""From: a@example.test
Subject: files
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain; charset=utf-8

see attached
--b
Content-Type: application/pdf
Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf
Content-Transfer-Encoding: base64

{base64.b64encode(pdf).decode()}
--b
Content-Type: application/pdf
Content-Disposition: attachment; filename*0*=UTF-8''Gro%C3%9Fe; filename*1*=%20Liste.pdf

split
--b
Content-Type: application/zip
Content-Transfer-Encoding: base64

UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==
--b
Content-Type: application/octet-stream; name="../../etc/passwd"

root
--b
Content-Type: text/plain; name*=UTF-8''line%0D%0ASet-Cookie: x.txt
Content-Disposition: attachment

crlf
--b--
"""))
        status, headers, page = self.server.curl(f"/INBOX/{name}", jar=self.jar)
        self.assertIn("Cache-Control: no-store", headers.split("\r\n"))
        self.assertIn(POLICY, headers.split("\r\n"))
        links = dict((html.unescape(m.group(2).decode()), m.group(1).decode())
                     for m in re.finditer(rb'<a href="(/[^"]*\?INBOX/[^"]*\?\d+)">([^<]*)</a>', page))
        expected = {"Rechnung M\u00e4rz.pdf": pdf, "Gro\u00dfe Liste.pdf": b"split",
                    "part-4.zip": base64.b64decode("UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA=="), "passwd": b"root",
                    "lineSet-Cookie_ x.txt": b"crlf"}
        self.assertEqual(set(links), set(expected), page)
        for shown, data in expected.items():
            with self.subTest(name=shown):
                status, headers, body = self.server.curl(html.unescape(links[shown]), jar=self.jar)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual(body, data)
                self.assertIn("Content-Disposition: attachment; filename=", headers)
                self.assertIn("filename*=UTF-8''" + urllib.parse.quote(shown, safe=""), headers)
                self.assertIn("Content-Security-Policy: default-src 'none'", headers)
                self.assertIn("Cache-Control: no-store", headers)
                self.assertNotRegex(headers, r"(?im)^Set-Cookie")
        # A link named like a page of ours is still the attachment.
        index = self.put(inbox, 41, crlf("""Subject: x
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/html; name="logout.html"

<p>attached page</p>
--b--
"""))
        page = self.server.curl(f"/INBOX/{index}", jar=self.jar)[2]
        link = re.search(rb'<a href="(/logout.html\?[^"]*)"', page).group(1).decode()
        status, headers, body = self.server.curl(link, jar=self.jar)
        self.assertEqual(body, b"<p>attached page</p>")
        self.assertEqual(self.server.curl("/INBOX/", jar=self.jar)[0], "HTTP/1.1 200 OK")  # still signed in

    def test_text_view_names_its_charset(self):
        inbox = self.folder("alice", "INBOX")
        cases = [
            ("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n", "Gr\u00fc\u00dfe".encode(),
             "utf-8", "Gr\u00fc\u00dfe".encode()),
            ("Content-Type: text/plain; charset=iso-8859-1\n", "Gr\u00fc\u00dfe".encode("latin-1"), "utf-8",
             "Gr\u00fc\u00dfe".encode()),
            ("", "Gr\u00fc\u00dfe".encode("latin-1"), "iso-8859-1", "Gr\u00fc\u00dfe".encode("latin-1")),
            ("", b"plain", "utf-8", b"plain"),
        ]
        for number, (fields, body, label, shown) in enumerate(cases, 50):
            with self.subTest(label=label, fields=fields):
                name = self.put(inbox, number, crlf("From: a@b\nSubject: s\nMIME-Version: 1.0\n" + fields + "\n") + body
                                + b"\r\n")
                status, headers, data = self.server.curl(f"/INBOX/{name}?text", jar=self.jar)
                self.assertIn(f"Content-Type: text/plain; charset={label}", headers.split("\r\n"))
                self.assertIn("Cache-Control: no-store", headers.split("\r\n"))
                self.assertTrue(data.endswith(shown + b"\r\n"), data)


if __name__ == "__main__":
    unittest.main()
