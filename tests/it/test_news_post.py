"""POST of the NNTP session over real sockets (nntplib and a raw socket):
the refusals after the article (441, the temporary file gone, the session
usable), per-group access, numbers that never go back (state kept across a
restart, a rewound counter file refused), and the forwarding of posts for
fed groups to INN (Debian's inn2) with a fall-back to local storage."""

import glob
import nntplib
import os
import re
import shutil
import time
import unittest

import innfixture
from newsfixture import NewsServer, Raw

ARTICLE = ("From: Alice <alice@example.org>\r\nNewsgroups: {groups}\r\nSubject: {subject}\r\n\r\n"
           "first line\r\n.leading dot\r\nlast line\r\n")


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class PostServer(NewsServer):
    """The news server with News Feed rows written before it starts."""

    def __init__(self, feed_rows=(), **kw):
        self.feed_rows = feed_rows
        super().__init__(**kw)

    def write_groups(self, groups):
        super().write_groups(groups)
        with open(os.path.join(self.inst.config, "NewsFeed.txt"), "w", newline="") as f:
            for row in self.feed_rows:
                f.write("|".join(str(c) for c in row) + "\r\n")

    def files(self):
        """Every file under the news root but the store's own dot-files and
        the posts waiting for their upstream (.outgoing)."""
        found = []
        for root, folders, names in os.walk(self.root):
            folders[:] = [f for f in folders if not f.startswith(".")]
            for name in names:
                if name not in (".zrnews", ".zrcounts", ".overview", ".history", ".lock"):
                    found.append(os.path.relpath(os.path.join(root, name), self.root))
        return sorted(found)

    def restart(self):
        self.program.stop()
        self.inst.programs.remove(self.program)
        self.program = self.inst.start("ZRPop3", "-debug")
        self.port = self.program.port


def post_raw(raw, text):
    """POST over a raw connection: the 340 and the final reply."""
    first = raw.ask("POST")
    if not first.startswith("340"):
        return first, None
    stuffed = "".join("." + l if l.startswith(".") else l for l in text.splitlines(keepends=True))
    raw.sock.sendall(stuffed.encode() + b".\r\n")
    return first, raw.line()


class PostRefusals(unittest.TestCase):
    def test_refusals_leave_no_file_and_each_group_is_checked_on_its_own(self):
        av = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_av.sh")
        server = PostServer(groups=(("local.free", "Free Post"), ("local.ro", "Public Read"),
                                    ("local.login", "Login Post")),
                            keys={"News Message Maximum Size": "2000", "Use AntiVirus On News": "1"},
                            smtp_keys={"AntiVirus Command": av, "AntiVirus Status": "00000001"})
        try:
            raw = Raw(server.port)
            cases = [
                ("no access", "local.login", "x"),
                ("read-only", "local.ro", "x"),
                ("unknown group", "no.such.group", "x"),
                ("path in the group", "../local.free", "x"),
                ("oversize", "local.free", "x" * 3000),
                ("infected", "local.free", "EICAR-TEST-MARKER"),
            ]
            for what, groups, body in cases:
                text = ARTICLE.format(groups=groups, subject=what) + body + "\r\n"
                first, final = post_raw(raw, text)
                self.assertTrue(first.startswith("340"), (what, first))
                self.assertTrue(final.startswith("441"), (what, final))
                self.assertEqual(server.files(), [], what)
                # The session goes on after each refusal.
                self.assertTrue(raw.ask("GROUP local.free").startswith("211"), what)

            # a,b with only b writable: refused whole, as INN refuses it.
            first, final = post_raw(raw, ARTICLE.format(groups="local.login, local.free", subject="both"))
            self.assertTrue(final.startswith("441"), final)
            self.assertEqual(server.files(), [])
            # b alone gets it, unstuffed.
            first, final = post_raw(raw, ARTICLE.format(groups="local.free", subject="b alone"))
            self.assertTrue(final.startswith("240"), final)
            stored = server.files()
            self.assertEqual(len(stored), 1, stored)
            self.assertTrue(stored[0].startswith("local.free/") and stored[0].endswith(".in_"), stored)
            with open(os.path.join(server.root, stored[0]), "rb") as f:
                data = f.read()
            self.assertIn(b"\r\nX-Ova-NNTP-Posting-Host: 127.0.0.1\r\n", data)
            self.assertIn(b"\r\nMessage-Id: <", data)
            self.assertTrue(data.endswith(b"\r\n\r\nfirst line\r\n.leading dot\r\nlast line\r\n"), data)
            raw.close()
        finally:
            server.close()


class PostChecks(unittest.TestCase):
    """What a posted article must hold (RFC 5536 3.1), and duplicates."""

    def post_bytes(self, raw, data):
        self.assertTrue(raw.ask("POST").startswith("340"))
        raw.sock.sendall(data + b".\r\n")
        return raw.line()

    def test_refusals_store_nothing_and_missing_fields_are_added(self):
        server = PostServer(groups=(("local.free", "Free Post"),))
        try:
            raw = Raw(server.port)
            self.addCleanup(raw.close)
            good = (b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: first\r\n"
                    b"Message-ID: <once@x.test>\r\n\r\nbody\r\n")
            self.assertTrue(self.post_bytes(raw, good).startswith("240"))
            stored = server.files()
            cases = [
                ("duplicate", good, "441 435"),
                ("no From", b"Newsgroups: local.free\r\nSubject: x\r\n\r\nbody\r\n", "441"),
                ("no Newsgroups", b"From: a@b.test\r\nSubject: x\r\n\r\nbody\r\n", "441"),
                ("NUL in a header", b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: a\0b\r\n\r\nx\r\n", "441"),
                ("bare CR in a header", b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: a\rb\r\n\r\nx\r\n",
                 "441"),
                ("plain Message-ID",
                 b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: x\r\nMessage-ID: plainid\r\n\r\nx\r\n", "441"),
                ("Message-ID without @",
                 b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: x\r\nMessage-ID: <plain>\r\n\r\nx\r\n", "441"),
            ]
            for what, data, expected in cases:
                reply = self.post_bytes(raw, data)
                self.assertTrue(reply.startswith(expected), (what, reply))
                self.assertEqual(server.files(), stored, what)
                self.assertTrue(raw.ask("MODE READER").startswith("200"), what)  # the session goes on
            # Message-ID, Date and Path are added when missing.
            reply = self.post_bytes(raw, b"From: a@b.test\r\nNewsgroups: local.free\r\nSubject: bare\r\n\r\nbody\r\n")
            self.assertTrue(reply.startswith("240"), reply)
            added = [f for f in server.files() if f not in stored]
            self.assertEqual(len(added), 1, added)
            with open(os.path.join(server.root, added[0]), "rb") as f:
                data = f.read()
            header = data.split(b"\r\n\r\n")[0].split(b"\r\n")
            self.assertTrue(any(re.fullmatch(rb"Message-Id: <[^<>@ ]+@[^<>@ ]+>", l) for l in header), header)
            self.assertTrue(any(l.startswith(b"Date: ") for l in header), header)
            self.assertTrue(any(re.fullmatch(rb"Path: \S+!not-for-mail", l) for l in header), header)
            # The added Message-ID is in the index: ARTICLE finds it by id.
            message_id = next(l for l in header if l.startswith(b"Message-Id: ")).split(b" ")[1].decode()
            self.assertTrue(raw.ask("STAT " + message_id).startswith("223 0 " + message_id))
        finally:
            server.close()


class PostHeaderBounds(unittest.TestCase):
    def test_a_long_header_line_and_a_header_past_the_size_limit_are_refused_by_name(self):
        # The size limit of INN's test tree; INN answers each of these 441.
        server = PostServer(groups=(("local.free", "Free Post"),), keys={"News Message Maximum Size": "1000000"})
        self.addCleanup(server.close)
        raw = Raw(server.port)
        self.addCleanup(raw.close)
        head = "From: a@b.test\r\nNewsgroups: local.free\r\nSubject: {}\r\n"
        cases = [
            ("a 999-octet header line", head.format("x") + "X-Long: " + "y" * 991 + "\r\n", "441 Header Line Longer"),
            ("20,000 header lines", head.format("x") + "".join(f"X-H{i:05d}: " + "v" * 50 + "\r\n"
                                                               for i in range(20000)), "441 Header Larger Than"),
            ("a megabyte Subject", head.format("s" * 1000000), "441 Header"),
            ("a 998-octet header line", head.format("x") + "X-Long: " + "y" * 990 + "\r\n", "240"),
        ]
        for what, header, expected in cases:
            with self.subTest(what):
                first, final = post_raw(raw, header + "\r\nbody\r\n")
                self.assertTrue(first.startswith("340"), first)
                self.assertTrue(final.startswith(expected), final)
                self.assertTrue(raw.ask("MODE READER").startswith("200"))  # the session goes on
        self.assertEqual(len(server.files()), 1)


class PostNumbers(unittest.TestCase):
    def test_numbers_only_grow_across_deletion_restart_and_a_rewound_counter(self):
        server = PostServer(groups=(("local.free", "Free Post"),))
        try:
            count = os.path.join(server.inst.config, "Count.dat")
            with nntplib.NNTP("127.0.0.1", server.port, readermode=False) as c:
                c.post(ARTICLE.format(groups="local.free", subject="one").encode())
                with open(count, "rb") as f:
                    rewound = f.read()
                c.post(ARTICLE.format(groups="local.free", subject="two").encode())
                _, _, _, last, _ = c.group("local.free")
            for path in glob.glob(os.path.join(server.root, "local.free", "*.in*")):
                os.unlink(path)
            server.restart()
            with nntplib.NNTP("127.0.0.1", server.port, readermode=False) as c:
                c.post(ARTICLE.format(groups="local.free", subject="three").encode())
                _, n, first, newest, _ = c.group("local.free")
                self.assertEqual(n, 1)
                self.assertGreater(newest, last)
                # The counter file put back to an earlier state: refused.
                with open(count, "wb") as f:
                    f.write(rewound)
                with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                    c.post(ARTICLE.format(groups="local.free", subject="four").encode())
                self.assertTrue(str(refused.exception).startswith("441"), refused.exception)
                self.assertEqual(c.group("local.free")[1], 1)
            self.assertIn("Check Counter File", server.inst.log())
        finally:
            server.close()


class FollowUpKeptHere(unittest.TestCase):
    def test_upstream_group_names_are_stored_in_the_feed_rows_local_group(self):
        # Posts stay here: a follow-up names the upstream groups its article
        # came with; the one a feed row fetches means that row's local group,
        # one carried nowhere is left to the header, and none at all is refused.
        row = ("127.0.0.1", "1", "up.src", "local.feed", "", "", "", "", "0", "0")
        server = PostServer(groups=(("local.feed", "Free Post"),), feed_rows=[row])
        try:
            raw = Raw(server.port)
            cases = [
                ("a group carried nowhere alone", "up.elsewhere", "441", []),
                ("the upstream names of a follow-up", "UP.SRC,up.elsewhere", "240", ["local.feed"]),
                ("the local and the upstream name: one copy", "local.feed,up.src", "240", ["local.feed"] * 2),
            ]
            for what, groups, code, folders in cases:
                _, final = post_raw(raw, ARTICLE.format(groups=groups, subject=what))
                self.assertTrue(final.startswith(code), (what, final))
                self.assertEqual([f.split("/")[0] for f in server.files()], folders, what)
            with open(os.path.join(server.root, server.files()[0]), "rb") as f:
                self.assertIn(b"\r\nNewsgroups: UP.SRC,up.elsewhere\r\n", f.read())
            raw.close()
        finally:
            server.close()


@unittest.skipIf(innfixture.available(), innfixture.available())
class PostForwarding(unittest.TestCase):
    def test_fed_group_goes_upstream_and_falls_back_to_local_when_it_is_down(self):
        with innfixture.Inn(groups=("inn.up",)) as inn:
            row = ("127.0.0.1", inn.port, "inn.up", "local.fed", "", "", "", "", "0", "0")
            server = PostServer(groups=(("local.fed", "Free Post"),), feed_rows=[row],
                                keys={"News use External to Post": "1"})
            try:
                with nntplib.NNTP("127.0.0.1", server.port, readermode=False) as c:
                    c.post(ARTICLE.format(groups="local.fed", subject="upstream").encode())
                self.assertEqual(server.files(), [])
                self.assertEqual(inn.wait_count("inn.up", 1)[0], 1)
                with inn.client() as c:
                    c.group("inn.up")
                    _, info = c.article(1)
                lines = info.lines
                self.assertIn(b"Newsgroups: inn.up", lines)
                self.assertIn(b"Subject: upstream", lines)
                # The Message-ID made here goes upstream, so the feed knows
                # the article when it comes back.
                self.assertTrue(any(l.lower().startswith(b"message-id: <") for l in lines), lines)
                self.assertFalse(any(l.startswith(b"X-Ova-Message-Id") for l in lines), lines)
                body = lines[lines.index(b"") + 1:]
                self.assertEqual(body, [b"first line", b".leading dot", b"last line"])
                self.assertIn(b"> POST", server.transcripts())

                inn.stop()
                with nntplib.NNTP("127.0.0.1", server.port, readermode=False) as c:
                    response = c.post(ARTICLE.format(groups="local.fed", subject="local").encode())
                self.assertTrue(response.startswith("240"), response)
                stored = server.files()
                self.assertEqual(len(stored), 1, stored)
                self.assertTrue(stored[0].startswith("local.fed/"))
                self.assertIn("TNW: Unable to Connect to 127.0.0.1:%d" % inn.port, server.inst.log())
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main()
