"""Web mail of the web front end through nginx and curl: the message list
and view, attachments offered as downloads, uploads sent with a message
from the mailbox's own address with the form's text unchanged, and names
from requests that would leave the mailbox or the upload folder changing
nothing."""

import base64
import glob
import html
import os
import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from webfixture import WebSite, token_of

SMTP_USERS = "alice@example.test|alice|||0||\r\nbob@example.test|bob|||0||\r\n"

EVIL = (b"From: mallory@example.net\r\nTo: alice@example.test\r\nSubject: page\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        b"--b1\r\nContent-Type: text/html\r\n\r\n<p>hi</p><script>document.title='pwned'</script>"
        b"<img src=x onerror=alert(1)>\r\n"
        b"--b1\r\nContent-Type: text/html; name=\"evil.html\"\r\nContent-Transfer-Encoding: base64\r\n"
        b"Content-Disposition: attachment; filename=\"evil.html\"\r\n\r\n"
        + base64.encodebytes(b"<script>alert(document.cookie)</script>\n").replace(b"\n", b"\r\n")
        + b"--b1--\r\n")


class MailPages(unittest.TestCase):
    def setUp(self):
        self.site = WebSite(smtp_keys={"Local Domain": "example.test"}, config_files={"LocalUsers.txt": SMTP_USERS})
        self.addCleanup(self.site.close)
        home = self.site.inst.home
        self.inbox = os.path.join(home, "Pop3Mail", "alice", "INBOX")
        self.victim = os.path.join(home, "Pop3Mail", "bob", "INBOX")
        for folder, name, text in ((self.inbox, "20261214000000000000101.in", EVIL),
                                   (self.victim, "20261214000000000000201.in", b"Subject: bob's\r\n\r\nsecret\r\n")):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(text)
            self.site.give(os.path.join(folder, name))
        _, _, session = self.site.sign_in("alice", "alice-pw")
        self.assertTrue(session)
        self.alice = f"QVUSERNAME=alice; QVSESSION={session}"

    def get(self, path, *args):
        return self.site.curl(path, *args, cookie=self.alice)

    def post(self, page, fields, *args):
        """A POST as the page's own form sends it, with the session's token."""
        form = ["--data-urlencode", f"QVTOKEN={token_of(self.alice)}"]
        for name, value in fields:
            form += ["--data-urlencode", f"{name}={value}"]
        return self.site.curl(page, *form, *args, cookie=self.alice)

    def upload(self, path, name):
        """An upload as the page's form sends it (multipart, with the token)."""
        return self.site.curl("/zrweb/upload.srf", "-F", f"QVTOKEN={token_of(self.alice)}", "-F",
                              f"QVFILE=@{path};filename={name}", cookie=self.alice)

    def queued(self):
        texts = []
        for path in sorted(glob.glob(os.path.join(self.site.inst.home, "Received", "*.in"))):
            with open(path, "rb") as f:
                texts.append(f.read())
        return texts

    def test_list_view_and_attachment_download(self):
        code, _, page = self.get("/zrweb/listofmessages.srf?QVFOLDER=INBOX")
        self.assertEqual(code, 200)
        self.assertIn(b"20261214000000000000101", page)
        code, headers, view = self.get("/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE=20261214000000000000101.in")
        self.assertEqual(code, 200)
        # The web mail's policy: nothing of the mail runs, loads or frames.
        self.assertIn("Content-Security-Policy: default-src 'none'; img-src 'self' data:; "
                      "style-src 'self' 'unsafe-inline'; frame-ancestors 'self'", headers)
        self.assertNotIn(b"<script>", view)
        self.assertNotIn(b"onerror", view)
        link = re.search(rb'href="(attachment\.srf\?[^"]*QVATTACH=evil\.html[^"]*)"', view)
        self.assertTrue(link, view)
        code, headers, body = self.get("/zrweb/" + html.unescape(link.group(1).decode()))
        self.assertEqual(code, 200)
        self.assertRegex(headers, r"Content-Disposition: attachment;.*filename\*=UTF-8''evil\.html")
        self.assertIn("Content-Type: application/octet-stream", headers)
        self.assertIn("X-Content-Type-Options: nosniff", headers)
        self.assertEqual(body, b"<script>alert(document.cookie)</script>\n")

    def test_each_attachment_downloads_as_python_email_decodes_it(self):
        from email.message import EmailMessage
        mail = EmailMessage()
        mail["From"], mail["To"], mail["Subject"] = "carl@example.net", "alice@example.test", "two files"
        mail.set_content("see the files\n")
        first, second = bytes(range(256)) * 3, b"second file, quoted\r\nline two=3D\r\n" * 20
        mail.add_attachment(first, maintype="application", subtype="octet-stream", filename="one.bin")
        mail.add_attachment(second, maintype="application", subtype="octet-stream", filename="two.bin",
                            cte="quoted-printable")
        name = "20261214000000000000102.in"
        with open(os.path.join(self.inbox, name), "wb") as f:
            f.write(mail.as_bytes().replace(b"\n", b"\r\n"))
        self.site.give(os.path.join(self.inbox, name))
        _, _, view = self.get(f"/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={name}")
        expected = {p.get_filename(): p.get_payload(decode=True) for p in mail.iter_attachments()}
        for filename, data in expected.items():
            link = re.search(rb'href="(attachment\.srf\?[^"]*QVATTACH=' + filename.encode() + rb'[^"]*)"', view)
            self.assertTrue(link, view)
            _, _, body = self.get("/zrweb/" + html.unescape(link.group(1).decode()))
            self.assertEqual(body, data, filename)

    def test_names_that_leave_the_mailbox_change_nothing(self):
        for query in ("QVFOLDER=..", "QVFOLDER=../bob/INBOX", "QVFOLDER=%2e%2e%2fbob%2fINBOX"):
            _, _, page = self.get("/zrweb/listofmessages.srf?" + query)
            self.assertNotIn(b"20261214000000000000201", page, query)
        for action in ("DELETEMAIL", "SPAMMAIL"):
            self.post("/zrweb/action.srf", [("QVACTION", action), ("QVNAME", "../bob/INBOX/20261214000000000000201.in"),
                                             ("QVNAME", "../../Pop3Mail/bob/INBOX/20261214000000000000201.in")])
        _, _, view = self.get("/zrweb/message.srf?QVFOLDER=../bob/INBOX&QVMESSAGE=20261214000000000000201.in")
        self.assertNotIn(b"secret", view)
        self.assertEqual(os.listdir(self.victim), ["20261214000000000000201.in"])

        # A remove name with folder parts reaches no file outside the uploads.
        outside = os.path.join(self.site.inst.home, "WebData", "x")
        os.makedirs(os.path.dirname(outside), exist_ok=True)
        with open(outside, "w") as f:
            f.write("keep")
        self.site.give(outside)
        for name in ("../../x", "..%2f..%2fx"):
            self.post("/zrweb/upload.srf", [("QVREMOVEATTACHMENT", name)])
        self.assertTrue(os.path.exists(outside))

    def test_send_with_an_upload_from_the_mailbox_address_and_the_text_unchanged(self):
        upload = os.path.join(self.site.inst.root, "notes.bin")
        data = bytes(range(256)) * 8
        with open(upload, "wb") as f:
            f.write(data)
        code, _, page = self.upload(upload, "notes.bin")
        self.assertEqual(code, 200)
        self.assertIn(b"notes.bin", page)
        self.assertEqual(self.upload(upload, "x.b64")[0], 200)
        code, _, page = self.upload(upload, "draft.txt")
        self.assertEqual(code, 200)
        # The frame's own Remove form (token and Origin right) removes the
        # file and answers the page.
        incoming = os.path.join(self.site.inst.home, "WebData", "Incoming", "alice")
        before = sorted(os.listdir(incoming))
        form = re.search(rb'<form method="post" action="upload.srf" class="act">'
                         rb'<input type="hidden" name="QVREMOVEATTACHMENT" value="draft.txt">', page)
        self.assertTrue(form, page)
        code, _, page = self.post("/zrweb/upload.srf", [("QVREMOVEATTACHMENT", "draft.txt")], "-H",
                                  f"Origin: {self.site.base}")
        self.assertEqual(code, 200)
        self.assertIn(b'value="notes.bin"', page)
        self.assertNotIn(b'value="draft.txt"', page)
        self.assertEqual(len(os.listdir(incoming)), len(before) - 2)
        # Without the form's token nothing is stored.
        code, _, _ = self.get("/zrweb/upload.srf", "-F", f"QVFILE=@{upload};filename=forged.bin")
        self.assertEqual(code, 403)

        # A line break in a header field queues nothing.
        _, _, sent = self.post("/zrweb/messagesent.srf", [("QVMESSAGETO", "bob@example.test"),
                                                          ("QVMESSAGESUBJECT", "hi\r\nBcc: eve@example.net"),
                                                          ("QVMESSAGEBODY", "x")])
        self.assertEqual(self.queued(), [])
        self.assertNotIn(b"Message has been Sent", sent)

        _, _, sent = self.post("/zrweb/messagesent.srf", [("QVMESSAGEFROM", "ceo@bank.example"),
                                                          ("QVMESSAGETO", "bob@example.test"),
                                                          ("QVMESSAGESUBJECT", "1+1=2 %41"),
                                                          ("QVMESSAGEBODY", "a+b %41 100%")])
        queued = self.queued()
        self.assertEqual(len(queued), 1, sent)
        text = queued[0]
        self.assertRegex(text, rb"(?m)^From: .*alice@example\.test")
        self.assertNotIn(b"ceo@bank.example", text)
        self.assertIn(b"Subject: 1+1=2 %41\r\n", text)
        self.assertIn(b"a+b %41 100%", text)
        encoded = re.search(rb'filename="?notes\.bin"?\r\n(?:[^\r\n]+\r\n)*\r\n([A-Za-z0-9+/=\r\n]+)', text)
        self.assertTrue(encoded, text[:2000])
        self.assertEqual(base64.b64decode(encoded.group(1)), data)
        self.assertNotIn(b"x.b64", text)
        incoming = os.path.join(self.site.inst.home, "WebData", "Incoming", "alice")
        self.assertEqual(os.listdir(incoming) if os.path.isdir(incoming) else [], [])
        sent_copies = glob.glob(os.path.join(self.site.inst.home, "Pop3Mail", "alice", "Sent Messages", "*"))
        self.assertEqual(len([p for p in sent_copies if not os.path.basename(p).startswith(".")]), 1, sent_copies)

    def test_sends_at_once_each_carry_only_their_own_thread(self):
        """Replies and new messages of one user at once (tabs side by side):
        a reply carries the thread of the message it names and nothing
        else; a name outside the user's mailbox, or header text in a name,
        gives none."""
        for folder, name, msgid in ((self.inbox, "20261214000000000000102.in", "lunch-3@example.net"),
                                    (self.victim, "20261214000000000000202.in", "bobs@example.net")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(f"From: x@example.net\r\nSubject: s\r\nMessage-ID: <{msgid}>\r\n\r\nx\r\n".encode())
            self.site.give(os.path.join(folder, name))
        own = [("QVFOLDER", "INBOX"), ("QVMESSAGE", "20261214000000000000102.in")]
        sends = [(f"reply{i}", own) for i in range(4)] + [(f"new{i}", []) for i in range(4)] + [
            ("cross", [("QVFOLDER", "../bob/INBOX"), ("QVMESSAGE", "20261214000000000000202.in")]),
            ("forged", [("QVFOLDER", "INBOX"),
                        ("QVMESSAGE", "20261214000000000000102.in\r\nIn-Reply-To: <evil@example.net>")]),
        ]

        def send(subject, fields):
            return self.post("/zrweb/messagesent.srf", [("QVMESSAGETO", "bob@example.test"),
                                                        ("QVMESSAGESUBJECT", subject), ("QVMESSAGEBODY", "b")]
                             + fields)[2]

        with ThreadPoolExecutor(len(sends)) as pool:
            pages = list(pool.map(lambda s: send(*s), sends))
        for page in pages:
            self.assertIn(b"Message Has Been Successfully Sent.", page)
        threads = {}
        for text in self.queued():
            subject = re.search(rb"(?m)^Subject: (\S+)\r$", text).group(1).decode()
            threads[subject] = re.findall(rb"(?m)^(?:In-Reply-To|References): .*\r$", text)
        want = {subject: [] for subject, _ in sends}
        for i in range(4):
            want[f"reply{i}"] = [b"In-Reply-To: <lunch-3@example.net>\r", b"References: <lunch-3@example.net>\r"]
        self.assertEqual(threads, want)
        outgoing = os.path.join(self.site.inst.home, "WebData", "Outgoing", "alice")
        self.assertEqual(os.listdir(outgoing), [])


if __name__ == "__main__":
    unittest.main()
