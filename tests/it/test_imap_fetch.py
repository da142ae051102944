"""IMAP FETCH of ZRPop3 over real sockets: a table of fixture messages read
through a raw socket with a small response parser (imaplib does not parse
FETCH items), sections compared with Python's email parser, message sets,
the \\Seen rule, curl's IMAP URLs, one message sent through ZRSmtp read
by IMAP and POP3 alike, and lines of 2,000, 1,200 and 3,000 characters sent
through ZRSmtp that arrive whole (imaplib)."""

import email
import email.policy
import imaplib
import poplib
import os
import re
import smtplib
import subprocess
import time
import unittest

import dovecotfixture
from pop3fixture import DOMAIN, PASSWORD, Pop3Server
from zrfixture import connect

LONG = b"x" * 2000

# The fixtures, by UID (the counter part of the file name).
PLAIN = (b'From: "Alice Smith" <alice@example.org>\r\n'
         b'To: bob@example.org, "Carol, C." <carol@x.org>\r\n'
         b"Cc: Friends: dan@x.org, eve@x.org;\r\n"
         b"Subject: plain\r\n"
         b"Date: Mon, 14 Dec 2026 08:00:00 +0100\r\n"
         b"Message-ID: <plain@x.org>\r\n"
         b"\r\n"
         b"Hello\r\n.\r\n..dots\r\n")
ALTERNATIVE = (b"From: a@x.org\r\nSubject: alternative\r\nMIME-Version: 1.0\r\n"
               b'Content-Type: multipart/alternative; boundary="alt"\r\n\r\n'
               b"preamble\r\n--alt\r\nContent-Type: text/plain\r\n\r\nplain part\r\n"
               b"--alt\r\nContent-Type: text/html\r\n\r\n<p>html part</p>\r\n--alt--\r\n")
MIXED = (b"From: a@x.org\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
         b'Content-Type: multipart/mixed; boundary="mix"\r\n\r\n'
         b"--mix\r\n"
         b'Content-Type: multipart/alternative; boundary="in"\r\n\r\n'
         b"--in\r\nContent-Type: text/plain\r\n\r\ninner plain\r\n"
         b"--in\r\nContent-Type: text/html; charset=utf-8\r\nContent-ID: <h@x>\r\n\r\n<b>inner html</b>\r\n--in--\r\n"
         b"--mix\r\nContent-Type: message/rfc822\r\nContent-Description: forwarded\r\n\r\n"
         b"From: Inner Sender <inner@x.org>\r\nSubject: enclosed\r\nX-Inner: 1\r\n\r\nenclosed body\r\n"
         b"--mix\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         b"AAECAw==\r\n--mix--\r\n")
LONGLINE = b"From: a@x.org\r\nSubject: long\r\n\r\n" + LONG + b"\r\nend\r\n"
FOLDED = (b"From: a@x.org\r\n"
          b'Subject: a "quoted" and\r\n  back\\slashed subject\r\n'
          b"References: <r1@x.org>\r\n\t<r2@x.org>\r\n"
          b"X-ALLOW: yes\r\nX-TUID: abc123\r\n\r\nbody\r\n")
EIGHTBIT = "From: =?utf-8?q?J=C3=B6rg?= <j@x.org>\r\nSubject: Grüße aus Köln\r\n\r\nText\r\n".encode()
NOFINAL = b"From: a@x.org\r\nSubject: no final\r\n\r\n\r\n\r\nlast line without end"
FIXTURES = [PLAIN, ALTERNATIVE, MIXED, LONGLINE, FOLDED, EIGHTBIT, NOFINAL]


# --- a small IMAP client and response parser ----------------------------------------------------


class Raw:
    """An IMAP session over a plain socket; responses are read whole,
    literals included."""

    def __init__(self, port):
        self.sock = connect(port)
        self.buffer = b""
        self.count = 0
        assert self.line().startswith(b"* OK")

    def close(self):
        self.sock.close()

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed")
        self.buffer += data

    def line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def exact(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response(self):
        """One response with its literals inline (the literal bytes follow
        their "{n}\\r\\n")."""
        text = b""
        while True:
            line = self.line()
            text += line
            m = re.search(rb"\{(\d+)\}$", line)
            if not m:
                return text
            text += b"\r\n" + self.exact(int(m.group(1)))

    def run(self, command):
        """(untagged responses, tagged line)."""
        self.count += 1
        tag = b"t%d" % self.count
        self.sock.sendall(tag + b" " + command.encode() + b"\r\n")
        untagged = []
        while True:
            r = self.response()
            if r.startswith(tag + b" "):
                return untagged, r[len(tag) + 1:]
            untagged.append(r)

    def ok(self, command):
        untagged, tagged = self.run(command)
        assert tagged.startswith(b"OK"), (command, tagged)
        return untagged

    def fetch(self, command):
        """{sequence number: {item name: value}} of the FETCH responses."""
        out = {}
        for r in self.ok(command):
            m = re.match(rb"\* (\d+) FETCH ", r)
            if m:
                values = parse(r[m.end():])[0]
                out[int(m.group(1))] = dict(zip([v.decode() for v in values[0::2]], values[1::2]))
        return out


def parse(data, at=0):
    """The value at data[at:]: bytes for atoms, strings and literals, None
    for NIL, lists for lists; returns (value, next index)."""
    while data[at:at + 1] == b" ":
        at += 1
    c = data[at:at + 1]
    if c == b"(":
        items, at = [], at + 1
        while data[at:at + 1] != b")":
            item, at = parse(data, at)
            items.append(item)
            while data[at:at + 1] == b" ":
                at += 1
        return items, at + 1
    if c == b'"':
        out, at = b"", at + 1
        while data[at:at + 1] != b'"':
            if data[at:at + 1] == b"\\":
                at += 1
            out += data[at:at + 1]
            at += 1
        return out, at + 1
    if c == b"{":
        end = data.index(b"}\r\n", at)
        n = int(data[at + 1:end])
        return data[end + 3:end + 3 + n], end + 3 + n
    end = at
    while end < len(data) and data[end:end + 1] not in (b" ", b"(", b")"):
        if data[end:end + 1] == b"[":
            end = data.index(b"]", end)
        end += 1
    atom = data[at:end]
    return (None if atom == b"NIL" else atom), end


# --- the tests ------------------------------------------------------------------------------------


class FetchServer:
    def __init__(self, users=("alice", "bob")):
        self.server = Pop3Server(users=users, keys={"Imap Enable": "1", "Imap port": "0"})
        self.port = self.server.next_endpoint("IMAP")

    def put(self, user, messages):
        return [self.server.put(user, data, uid) for uid, data in enumerate(messages, 1)]

    def session(self, user="alice", select="SELECT INBOX"):
        raw = Raw(self.port)
        raw.ok(f'LOGIN {user} "{PASSWORD}"')
        if select:
            raw.ok(select)
        return raw

    def close(self):
        self.server.close()


class Fetch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fs = FetchServer()
        cls.paths = cls.fs.put("alice", FIXTURES)
        cls.raw = cls.fs.session()

    @classmethod
    def tearDownClass(cls):
        cls.raw.close()
        cls.fs.close()

    def test_bodies_are_the_stored_bytes(self):
        got = self.raw.fetch("FETCH 1:* (RFC822.SIZE BODY.PEEK[] BODY.PEEK[]<0.100> BODY.PEEK[HEADER] "
                             "BODY.PEEK[TEXT] BODY.PEEK[TEXT]<2.3>)")
        self.assertEqual(sorted(got), list(range(1, len(FIXTURES) + 1)))
        for n, data in enumerate(FIXTURES, 1):
            items = got[n]
            self.assertEqual(items["BODY[]"], data, n)
            self.assertEqual(int(items["RFC822.SIZE"]), len(data), n)
            self.assertEqual(items["BODY[]<0>"], data[:100], n)
            header, text = items["BODY[HEADER]"], items["BODY[TEXT]"]
            self.assertEqual(header + text, data, n)
            self.assertTrue(header.endswith(b"\r\n\r\n"), n)
            self.assertEqual(items["BODY[TEXT]<2>"], text[2:5], n)
        # Empty lines at the start of the text are part of it.
        self.assertEqual(got[7]["BODY[TEXT]"], b"\r\n\r\nlast line without end")
        # RFC822 names: the same bytes under their own names.
        items = self.raw.fetch("FETCH 4 (RFC822.HEADER RFC822.TEXT RFC822)")[4]
        self.assertEqual(items["RFC822"], LONGLINE)
        self.assertEqual(items["RFC822.HEADER"] + items["RFC822.TEXT"], LONGLINE)

    def test_header_fields_are_whole_and_names_are_not_items(self):
        items = self.raw.fetch("FETCH 5 (BODY.PEEK[HEADER.FIELDS (Subject References)])")[5]
        self.assertEqual(items, {"BODY[HEADER.FIELDS (Subject References)]":
                                 b'Subject: a "quoted" and\r\n  back\\slashed subject\r\n'
                                 b"References: <r1@x.org>\r\n\t<r2@x.org>\r\n\r\n"})
        # "X-ALLOW" holds ALL and "X-TUID" holds UID: neither adds an item.
        items = self.raw.fetch("FETCH 5 BODY.PEEK[HEADER.FIELDS (X-ALLOW)]")[5]
        self.assertEqual(items, {"BODY[HEADER.FIELDS (X-ALLOW)]": b"X-ALLOW: yes\r\n\r\n"})
        items = self.raw.fetch("UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (X-TUID)])")
        self.assertEqual(items[5], {"UID": b"5", "BODY[HEADER.FIELDS (X-TUID)]": b"X-TUID: abc123\r\n\r\n"})
        self.assertEqual(items[1]["BODY[HEADER.FIELDS (X-TUID)]"], b"\r\n")
        items = self.raw.fetch("FETCH 5 BODY.PEEK[HEADER.FIELDS.NOT (Subject References X-ALLOW From)]")[5]
        self.assertEqual(items["BODY[HEADER.FIELDS.NOT (Subject References X-ALLOW From)]"],
                         b"X-TUID: abc123\r\n\r\n")

    def test_sections_agree_with_pythons_email_parser(self):
        parsed = email.message_from_bytes(MIXED, policy=email.policy.compat32)
        alternative, enclosed_part, binary = parsed.get_payload()
        items = self.raw.fetch("FETCH 3 (BODY.PEEK[1.2] BODY.PEEK[1.1] BODY.PEEK[2.HEADER] BODY.PEEK[2.MIME] "
                               "BODY.PEEK[2.TEXT] BODY.PEEK[3] BODY.PEEK[1.2.MIME] BODY.PEEK[9] "
                               "BODY.PEEK[2.HEADER.FIELDS (subject)])")[3]
        self.assertEqual(items["BODY[1.2]"].decode(), alternative.get_payload()[1].get_payload())
        self.assertEqual(items["BODY[1.1]"].decode(), alternative.get_payload()[0].get_payload())
        self.assertEqual(items["BODY[3]"].decode(), binary.get_payload())
        inner = enclosed_part.get_payload()[0]
        self.assertEqual(email.message_from_bytes(items["BODY[2.HEADER]"]).items(), inner.items())
        self.assertTrue(items["BODY[2.HEADER]"].endswith(b"\r\n\r\n"))
        self.assertEqual(items["BODY[2.TEXT]"].decode(), inner.get_payload())
        self.assertEqual(email.message_from_bytes(items["BODY[2.MIME]"]).items(), enclosed_part.items())
        self.assertEqual(email.message_from_bytes(items["BODY[1.2.MIME]"]).items(),
                         alternative.get_payload()[1].items())
        self.assertEqual(items["BODY[2.HEADER.FIELDS (subject)]"], b"Subject: enclosed\r\n\r\n")
        self.assertEqual(items["BODY[9]"], b"")  # no such part
        # BODY[1] of a message that is not multipart is its body.
        self.assertEqual(self.raw.fetch("FETCH 1 BODY.PEEK[1]")[1]["BODY[1]"], b"Hello\r\n.\r\n..dots\r\n")

    def test_structure_and_envelope(self):
        items = self.raw.fetch("FETCH 1:3 (ENVELOPE BODYSTRUCTURE BODY)")
        env = items[1]["ENVELOPE"]
        self.assertEqual(env[0], b"Mon, 14 Dec 2026 08:00:00 +0100")
        self.assertEqual(env[1], b"plain")
        alice = [[b"Alice Smith", None, b"alice", b"example.org"]]
        self.assertEqual(env[2], alice)
        self.assertEqual(env[3], alice)  # sender: From
        self.assertEqual(env[4], alice)  # reply-to: From
        self.assertEqual(env[5], [[None, None, b"bob", b"example.org"], [b"Carol, C.", None, b"carol", b"x.org"]])
        self.assertEqual(env[6], [[None, None, b"Friends", None], [None, None, b"dan", b"x.org"],
                                  [None, None, b"eve", b"x.org"], [None, None, None, None]])
        self.assertEqual(env[9], b"<plain@x.org>")
        # BODYSTRUCTURE: BODY and the extension data after it (a
        # multipart's parameters, disposition, language, location).
        structure = items[3]["BODYSTRUCTURE"]
        self.assertEqual(structure[-5], b"mixed")
        self.assertEqual(structure[-4][0].lower(), b"boundary")
        self.assertEqual(structure[-3:], [None, None, None])
        self.assertEqual(structure[1][0:2], [b"message", b"rfc822"])
        self.assertEqual(items[3]["BODY"][-1], b"mixed")
        self.assertEqual(items[3]["BODY"][1][:7], structure[1][:7])  # the enclosed message alike
        self.assertEqual(len(items[3]["BODY"][1]), len(structure[1]) - 4)
        self.assertEqual(items[2]["BODYSTRUCTURE"][-5], b"alternative")
        # Quotes and backslashes survive unfolded; 8-bit text goes as a literal.
        self.assertEqual(self.raw.fetch("FETCH 5 ENVELOPE")[5]["ENVELOPE"][1],
                         b'a "quoted" and  back\\slashed subject')
        self.assertEqual(self.raw.fetch("FETCH 6 ENVELOPE")[6]["ENVELOPE"][1], "Grüße aus Köln".encode())

    def test_message_sets(self):
        def numbers(command):
            return {n: int(items["UID"]) for n, items in self.raw.fetch(command).items()}
        last = len(FIXTURES)
        self.assertEqual(numbers("FETCH * UID"), {last: last})
        self.assertEqual(numbers("FETCH 5:3 UID"), numbers("FETCH 3:5 UID"))
        self.assertEqual(sorted(numbers("FETCH 5:3 UID")), [3, 4, 5])
        self.assertEqual(numbers("FETCH *:6 (UID)"), {6: 6, 7: 7})
        self.assertEqual(numbers("UID FETCH 999:* FLAGS"), {last: last})  # UID added in the UID form
        self.assertEqual(numbers("UID FETCH 2,4:5,100 (FLAGS)"), {2: 2, 4: 4, 5: 5})
        for bad in ("FETCH 8 UID", "FETCH 0 UID", "FETCH 1:9 UID", "FETCH x UID", "FETCH 1 (UID",
                    "FETCH 1 FOO", "FETCH 1"):
            untagged, tagged = self.raw.run(bad)
            self.assertTrue(tagged.startswith(b"BAD"), (bad, tagged))
            self.assertEqual(untagged, [])
        items = self.raw.fetch("FETCH 1 (FLAGS INTERNALDATE UID)")[1]
        self.assertEqual(list(items), ["FLAGS", "INTERNALDATE", "UID"])  # the client's order
        self.assertRegex(items["INTERNALDATE"].decode(), r"^\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d [+-]\d{4}$")


class KeptHeaderFields(unittest.TestCase):
    """The header fields message lists ask for are answered from what the
    server keeps of each message: the same bytes as from the file (sent
    with CR LF line ends), for every message form and field list, when
    first read, when kept, and after a restart (the facts file)."""

    FORMS = FIXTURES + [
        b"From: a@x.org\r\nTo: n\x00ul@x.org\r\nSubject: nul\r\n\r\nbody\r\n",
        b"From: a@x.org\nSubject: bare\n line ends\nDate: today\n\nbody\n",
        b"Subject: no blank line\r\nFrom: a@x.org",
        b"From: a@x.org\r\nReferences: " + b"\r\n\t".join(b"<%d@x.org>" % i for i in range(1500)) + b"\r\n\r\nbig\r\n",
        b" stray\r\nnot a field\r\n cont\r\nsubject : Spaced\r\nX-Priority: 2\r\n\r\n",
    ]
    LISTS = [
        "FROM SUBJECT DATE",
        "From To Cc Bcc Subject Date Message-ID Priority X-Priority References Newsgroups In-Reply-To "
        "Content-Type Reply-To",
        "subject Subject",
        '"In-Reply-To" x-priority',
        "From X-Tuid",  # not all kept: read from the file
    ]

    @staticmethod
    def expected(data, names):
        """The fields named, each whole with its continuation lines, in the
        header's order, then a blank line; NUL sent as 0x80 and a bare LF
        as CR LF."""
        wanted = {n.strip('"').lower() for n in names.split()}
        data = re.sub(rb"(?<!\r)\n", b"\r\n", data)
        out, keep = b"", False
        for line in data.splitlines(keepends=True):
            if not line.rstrip(b"\r\n"):
                break
            if line[:1] not in (b" ", b"\t"):
                name = line.split(b":", 1)[0].rstrip(b" \t") if b":" in line else b""
                keep = bool(name) and name.decode("latin-1").lower() in wanted
            if keep:
                out += line if line.endswith(b"\n") else line + b"\r\n"
        return (out + b"\r\n").replace(b"\x00", b"\x80")

    def answers(self, port):
        raw = Raw(port)
        raw.ok(f'LOGIN alice "{PASSWORD}"')
        raw.ok("SELECT INBOX")
        got = {}
        for names in self.LISTS:
            items = raw.fetch(f"FETCH 1:* (BODY.PEEK[HEADER.FIELDS ({names})] BODY.PEEK[HEADER.FIELDS ({names})]<3.40>)")
            # (the names echoed as the server writes them)
            got[names] = {n: tuple(v[k] for k in sorted(v, key=lambda k: k.endswith("<3>"))) for n, v in items.items()}
        raw.ok("LOGOUT")
        raw.close()
        return got

    def test_fields_from_the_kept_facts_are_the_file_bytes(self):
        fs = FetchServer(users=("alice",))
        try:
            fs.put("alice", self.FORMS)
            want = {names: {n: (self.expected(data, names), self.expected(data, names)[3:43])
                            for n, data in enumerate(self.FORMS, 1)} for names in self.LISTS}
            read = self.answers(fs.port)  # first read: from the files
            self.assertEqual(read, want)
            self.assertEqual(self.answers(fs.port), want)  # kept
            # A rewrite that keeps a file's size and time is no change the
            # store ever makes: the kept fields still answer, so the file
            # was not read; a list of fields not kept reads it.
            first = os.path.join(fs.server.inbox("alice"), "20261214050000000000001.in")
            was = os.stat(first)
            fs.server.put("alice", b"X" * len(self.FORMS[0]), 1)
            os.utime(first, ns=(was.st_atime_ns, was.st_mtime_ns))
            again = self.answers(fs.port)
            self.assertEqual(again["FROM SUBJECT DATE"][1], want["FROM SUBJECT DATE"][1])
            self.assertEqual(again["From X-Tuid"][1], (b"\r\n", b""))
            with open(first, "wb") as f:
                f.write(self.FORMS[0])
            fs.server.program.stop()
            fs.server.start()
            fs.port = fs.server.next_endpoint("IMAP")
            self.assertEqual(self.answers(fs.port), want)  # from the facts file
        finally:
            fs.close()


class Replaced(unittest.TestCase):
    """A message file replaced beside the store by a rename under its own
    name (a new file, another size, the same time) is read again: RFC822.SIZE,
    ENVELOPE and BODY[] agree, in the session that holds the folder, in a
    new one, and after the folder's kept facts went back to their file."""

    def test_a_message_replaced_under_its_name_is_read_again(self):
        fs = FetchServer(users=("alice",))
        self.addCleanup(fs.close)
        [path] = fs.put("alice", [PLAIN + b"padding line\r\n" * 30])
        facts = os.path.join(os.path.dirname(path), ".zrfacts")
        items = "FETCH 1 (RFC822.SIZE ENVELOPE BODY.PEEK[])"

        def agree(raw, subject):
            got = raw.fetch(items)[1]
            self.assertEqual(int(got["RFC822.SIZE"]), len(got["BODY[]"]))
            self.assertEqual(got["ENVELOPE"][1], subject)
            self.assertIn(b"Subject: " + subject + b"\r\n", got["BODY[]"])

        def replace(text):
            was = os.stat(path)
            staged = os.path.join(fs.server.inst.root, "staged")
            with open(staged, "wb") as f:
                f.write(text)
            os.utime(staged, ns=(was.st_atime_ns, was.st_mtime_ns))  # only the size tells
            os.rename(staged, path)

        held = fs.session()
        agree(held, b"plain")
        replace(b"From: a@x.org\r\nSubject: after\r\n\r\nshort\r\n")
        agree(held, b"after")
        fresh = fs.session()
        agree(fresh, b"after")
        fresh.close()
        # Nobody asks for a while: the facts go back to their file (written,
        # as they grew), and come from it at the next use.
        written = os.stat(facts).st_mtime_ns
        deadline = time.monotonic() + 30
        while os.stat(facts).st_mtime_ns == written and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertNotEqual(os.stat(facts).st_mtime_ns, written)
        replace(b"From: a@x.org\r\nSubject: third\r\n\r\nthe third text, longer than the second\r\n")
        agree(held, b"third")
        held.close()


class AppendedNul(unittest.TestCase):
    """A NUL that came with an APPEND is kept as it came: IMAP sends it as
    0x80 (no NUL in IMAP text), POP3 RETR and TOP send the stored byte, as
    Dovecot answers the same upload."""

    MESSAGE = b"Subject: nul\r\n\r\nbody\x00x\r\n"

    def answers(self, imap_port, pop3):
        """pop3: opens a POP3 session (after the upload: a maildrop is a snapshot)."""
        client = imaplib.IMAP4("127.0.0.1", imap_port, timeout=20)
        client.login("alice", PASSWORD)
        typ, _ = client.append("INBOX", None, None, self.MESSAGE)
        self.assertEqual(typ, "OK")
        client.select("INBOX")
        _, data = client.fetch("1", "(BODY.PEEK[])")
        client.logout()
        pop = pop3()
        retr, top = pop.retr(1)[1], pop.top(1, 5)[1]
        pop.quit()
        return data[0][1], retr, top

    EXPECTED = (MESSAGE.replace(b"\x00", b"\x80"), [b"Subject: nul", b"", b"body\x00x"],
                [b"Subject: nul", b"", b"body\x00x"])

    def test_imap_sends_0x80_and_pop3_the_stored_nul(self):
        fs = FetchServer(users=("alice",))
        self.addCleanup(fs.close)
        self.assertEqual(self.answers(fs.port, lambda: fs.server.pop("alice")), self.EXPECTED)

    @unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
    def test_dovecot_answers_the_same(self):
        with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
            def pop3():
                pop = poplib.POP3("127.0.0.1", dove.pop3_port, timeout=20)
                pop.user("alice")
                pop.pass_(PASSWORD)
                return pop
            self.assertEqual(self.answers(dove.imap_port, pop3), self.EXPECTED)


class Seen(unittest.TestCase):
    def setUp(self):
        self.fs = FetchServer(users=("bob",))
        self.paths = self.fs.put("bob", [PLAIN, ALTERNATIVE, FOLDED])

    def tearDown(self):
        self.fs.close()

    def names(self):
        return sorted(n for n in os.listdir(self.fs.server.inbox("bob")) if not n.startswith("."))

    def test_body_sets_seen_peek_and_examine_do_not(self):
        stems = [os.path.basename(p)[:23] for p in self.paths]
        raw = self.fs.session("bob", "EXAMINE INBOX")
        self.addCleanup(raw.close)
        items = raw.fetch("FETCH 1:3 (BODY[] RFC822.TEXT)")
        self.assertNotIn("FLAGS", items[1])
        self.assertEqual(self.names(), [s + ".in" for s in stems])
        raw.ok("SELECT INBOX")
        items = raw.fetch("FETCH 1 (BODY.PEEK[] RFC822.HEADER BODY.PEEK[1])")
        self.assertNotIn("FLAGS", items[1])
        self.assertEqual(self.names(), [s + ".in" for s in stems])
        # \\Recent stays: this session was the first to select them (EXAMINE claims nothing).
        items = raw.fetch("FETCH 1 BODY[]<0.100>")
        self.assertEqual(items[1], {"BODY[]<0>": PLAIN[:100], "FLAGS": [b"\\Recent", b"\\Seen"]})
        items = raw.fetch("UID FETCH 2 (FLAGS BODY[HEADER.FIELDS (Subject)])")
        self.assertEqual(items[2]["FLAGS"], [b"\\Recent", b"\\Seen"])  # the flags as they are after the read
        items = raw.fetch("FETCH 3 RFC822")
        self.assertEqual(items[3]["FLAGS"], [b"\\Recent", b"\\Seen"])
        self.assertEqual(self.names(), [s + ".in_s" for s in stems])
        # Read again: nothing to change, no FLAGS added.
        self.assertNotIn("FLAGS", raw.fetch("FETCH 1 BODY[]")[1])

    def test_a_message_renamed_by_another_session_is_found_by_its_stem(self):
        raw = self.fs.session("bob")
        self.addCleanup(raw.close)
        folder = self.fs.server.inbox("bob")
        os.rename(self.paths[1], os.path.join(folder, os.path.basename(self.paths[1])[:23] + ".in_g"))
        items = raw.fetch("FETCH 2 (FLAGS BODY.PEEK[])")
        self.assertEqual(items[2]["BODY[]"], ALTERNATIVE)
        self.assertEqual(items[2]["FLAGS"], [b"\\Recent", b"\\Flagged"])
        # NOOP reports the flags another session changed.
        os.rename(self.paths[0], os.path.join(folder, os.path.basename(self.paths[0])[:23] + ".in_w"))
        untagged = raw.ok("NOOP")
        self.assertIn(b"* 1 FETCH (FLAGS (\\Recent \\Answered))", untagged)
        self.assertEqual(raw.ok("NOOP"), [])
        # A message gone meanwhile gives no data; the others still come, and
        # the answer says one was gone (RFC 5530).
        os.remove(self.paths[2])
        untagged, tagged = raw.run("FETCH 1:3 (UID BODY.PEEK[HEADER])")
        self.assertTrue(tagged.startswith(b"NO [EXPUNGEISSUED]"), tagged)
        self.assertEqual(sorted(int(m.group(1)) for m in (re.match(rb"\* (\d+) FETCH ", r) for r in untagged) if m),
                         [1, 2])
        # Its number stays until the session is told, at NOOP.
        self.assertEqual(sorted(raw.fetch("FETCH 1:3 (UID FLAGS)")), [1, 2, 3])
        self.assertEqual(raw.ok("NOOP"), [b"* 3 EXPUNGE"])


class InternalDate(unittest.TestCase):
    def test_the_wall_time_is_that_of_the_zone_the_suffix_names(self):
        stamp = 1797235200  # 14-Dec-2026 08:00:00 UTC
        saved = os.environ.get("TZ")
        os.environ["TZ"] = "XST-5:30"  # the server's machine zone
        try:
            for zone, want in (("AUTO", "14-Dec-2026 13:30:00 +0530"), ("UTC", "14-Dec-2026 08:00:00 +0000"),
                               ("-0200", "14-Dec-2026 06:00:00 -0200")):
                server = Pop3Server(users=("alice",), keys={"Imap Enable": "1", "Imap port": "0"},
                                    smtp_keys={"Time Zone": zone})
                try:
                    port = server.next_endpoint("IMAP")
                    path = server.put("alice", PLAIN, 1)
                    os.utime(path, (stamp, stamp))
                    raw = Raw(port)
                    raw.ok(f'LOGIN alice "{PASSWORD}"')
                    raw.ok("EXAMINE INBOX")
                    self.assertEqual(raw.fetch("FETCH 1 INTERNALDATE")[1]["INTERNALDATE"].decode(), want, zone)
                    raw.close()
                finally:
                    server.close()
        finally:
            if saved is None:
                del os.environ["TZ"]
            else:
                os.environ["TZ"] = saved


class Clients(unittest.TestCase):
    def test_curl_fetches_by_uid_and_section(self):
        fs = FetchServer(users=("carol",))
        try:
            fs.put("carol", [PLAIN, ALTERNATIVE, LONGLINE])
            base = f"imap://carol:{PASSWORD}@127.0.0.1:{fs.port}/INBOX"
            for url, want in ((f"{base};UID=3", LONGLINE), (f"{base};UID=1", PLAIN),
                              (f"{base};UID=2;SECTION=1", b"plain part"),
                              (f"{base};UID=2;SECTION=2", b"<p>html part</p>")):
                result = subprocess.run(["curl", "-s", "--max-time", "20", url], capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 0, (url, result.stderr))
                self.assertEqual(result.stdout, want, url)
        finally:
            fs.close()

    @staticmethod
    def through_zrsmtp(sender, message):
        """ZRPop3 with IMAP, and alice's INBOX holding the message ZRSmtp of
        the same installation took from the sender; (server, IMAP port)."""
        server = Pop3Server(users=("alice",), keys={"Imap Enable": "1", "Imap port": "0"},
                            smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1", "Local Host Name": "mx",
                                       "Consider MX Not Local": "0"})
        try:
            imap_port = server.next_endpoint("IMAP")
            smtp_program = server.inst.start("ZRSmtp", "-debug")
            with smtplib.SMTP("127.0.0.1", smtp_program.port, timeout=30) as smtp:
                smtp.sendmail(sender, [f"alice@{DOMAIN}"], message)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not server.files(server.inbox("alice"), "*.in*"):
                time.sleep(0.05)
        except BaseException:
            server.close()
            raise
        return server, imap_port

    def test_a_message_sent_through_zrsmtp_reads_the_same_by_imap_and_pop3(self):
        # The longest line SMTP carries (RFC 5321 4.5.3.1.6).
        body = b"Subject: through smtp\r\n\r\nfirst\r\n.leading dot\r\n" + LONG[:998] + b"\r\nlast\r\n"
        server, imap_port = self.through_zrsmtp(f"sender@{DOMAIN}", body)
        try:
            raw = Raw(imap_port)
            raw.ok(f'LOGIN alice "{PASSWORD}"')
            raw.ok("EXAMINE INBOX")
            items = raw.fetch("UID FETCH 1:* (BODY[] RFC822.SIZE)")
            raw.close()
            self.assertEqual(len(items), 1)
            imap = items[1]
            pop = server.pop("alice")
            lines = pop.retr(1)[1]
            uidl = pop.uidl(1).split()[-1]
            pop.quit()
            self.assertEqual(imap["BODY[]"], b"\r\n".join(lines) + b"\r\n")
            self.assertEqual(int(imap["RFC822.SIZE"]), len(imap["BODY[]"]))
            self.assertIn(b"\r\n.leading dot\r\n", imap["BODY[]"])  # stored without the stuffing
            self.assertEqual(imap["UID"], uidl)
        finally:
            server.close()

    def test_long_lines_sent_through_zrsmtp_arrive_byte_for_byte(self):
        # Real mail carries lines over 1000 octets: a 2,000-character body
        # line, a 1,200-character boundary line and an unfolded
        # 3,000-character Subject are taken and stored as they came.
        subject = b"Subject: " + bytes(ord("a") + i % 26 for i in range(2991))
        boundary = b"b" * 1198
        line = b"y" * 2000
        message = (b"From: ext@remote.test\r\n" + subject + b"\r\nMIME-Version: 1.0\r\n"
                   b'Content-Type: multipart/mixed; boundary="' + boundary + b'"\r\n\r\n'
                   b"--" + boundary + b"\r\nContent-Type: text/plain\r\n\r\n" + line + b"\r\n"
                   b"--" + boundary + b"--\r\n")
        self.assertEqual(len(subject), 3000)
        self.assertEqual(len(b"--" + boundary), 1200)
        server, imap_port = self.through_zrsmtp("ext@remote.test", message)
        try:
            imap = imaplib.IMAP4("127.0.0.1", imap_port)
            imap.login("alice", PASSWORD)
            imap.select("INBOX", readonly=True)
            stored = imap.fetch("1", "(BODY.PEEK[])")[1][0][1]
            part = imap.fetch("1", "(BODY.PEEK[1])")[1][0][1]
            imap.logout()
            # (poplib refuses lines over 2,048 bytes of its own accord.)
            limit, poplib._MAXLINE = poplib._MAXLINE, 65536
            try:
                pop = server.pop("alice")
                retrieved = b"\r\n".join(pop.retr(1)[1]) + b"\r\n"
                pop.quit()
            finally:
                poplib._MAXLINE = limit
            # What the server added (the trace lines and the product line)
            # set aside, the message is the client's to the byte.
            head, body = stored.split(b"\r\n\r\n", 1)
            kept, own = [], False
            for header_line in head.split(b"\r\n"):
                if not header_line.startswith((b" ", b"\t")):
                    own = header_line.startswith((b"Return-Path:", b"Received:", b"X-Ova-"))
                if not own:
                    kept.append(header_line)
            self.assertEqual(b"\r\n".join(kept) + b"\r\n\r\n" + body, message)
            self.assertEqual(part, line)
            self.assertEqual(retrieved, stored)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
