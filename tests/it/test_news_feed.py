"""The news feed of ZRPop3 pulling from real upstream servers: INN (Debian's
inn2, started from a private tree) for the ordinary passes and the expiry,
and a scripted upstream for what INN will not do (a connection dropped
inside an article, a GROUP count of 0, more overview lines than announced).
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import innfixture
from nntp_upstream import Upstream
from pop3fixture import Pop3Server
from zrfixture import find_program

OLD_STEM = "20200101000000000000001"


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class FeedServer:
    """ZRPop3 whose feed thread runs a pass at once and then on demand."""

    def __init__(self, feed_rows, groups, keys=None, smtp_keys=None, state=None, moved_clock=False):
        feed = "".join("|".join(str(c) for c in row) + "\r\n" for row in feed_rows)
        news_groups = "".join("|".join(str(c) for c in row) + "\r\n" for row in groups)
        base = {"Sleep Before News Collector": "0", "Pop3 Enable DNS BL Threading": "0", "Imap Enable": "0",
                "News Enable": "0", "Mail Debug Enable": "0"}
        base.update(keys or {})
        self.server = Pop3Server(keys=base, smtp_keys=smtp_keys, users=(), start=False,
                                 tables={"NewsFeed.txt": feed, "NewsGroups.txt": news_groups},
                                 moved_clock=moved_clock)
        self.inst = self.server.inst
        for group, text in (state or {}).items():
            os.makedirs(self.group(group))
            with open(os.path.join(self.group(group), ".zrnews"), "w") as f:
                f.write(text)
        self.server.start()

    def close(self):
        self.server.close()

    def group(self, name):
        return os.path.join(self.inst.home, "Pop3Mail", "NEWS", name)

    def articles(self, name):
        return sorted(glob.glob(os.path.join(self.group(name), "*.in*")))

    def visible(self, name):
        return [p for p in self.articles(name) if not os.path.basename(p).startswith(".")]

    def passes(self):
        return self.inst.log().count("FED: Running News Feed Thread...")

    def collected(self):
        return re.findall(r"COLLECTED.*", self.inst.journals())

    def feed_row(self, index=0):
        with open(os.path.join(self.inst.config, "NewsFeed.txt"), newline="") as f:
            rows = [l for l in f.read().split("\r\n") if l and not l.startswith(("#", "!"))]
        return rows[index].split("|")

    def next_pass(self):
        """Wakes the feed for one more pass; returns when it has begun."""
        before = self.passes()
        setter = find_program("zrpop3_set_event")
        subprocess.run([setter, "ZRPop3 - News Feed Event"], env=self.inst.env(), check=True, timeout=30)
        assert wait_for(lambda: self.passes() > before), "no new pass"


def article_text(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipIf(innfixture.available(), innfixture.available())
class FeedFromInn(unittest.TestCase):
    def test_passes_fetch_new_articles_keep_the_last_number_and_expire(self):
        with innfixture.Inn(groups=("inn.source",)) as inn:
            inn.post("inn.source", "first", "one\n.dot line\n..two dots")
            inn.post("inn.source", "second", "two")
            inn.post("inn.source", "third", "three")
            self.assertEqual(inn.wait_count("inn.source", 3)[0], 3)
            server = FeedServer([("127.0.0.1", inn.port, "inn.source", "local.feed", "", "", "", "", "0", "0")],
                                [("local.feed", "Free", "3600")])
            try:
                # The first pass fetches all three.
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                files = server.visible("local.feed")
                self.assertEqual(len(files), 3)
                self.assertTrue(all(f.endswith(".in") for f in files), files)
                self.assertIn("COLLECTED", server.collected()[0])
                self.assertIn("local.feed", server.collected()[0])
                first = article_text(files[0])
                self.assertIn(b"Subject: first\r\n", first)
                # Stored unstuffed, CR LF line ends.
                self.assertTrue(first.endswith(b"\r\n\r\none\r\n.dot line\r\n..two dots\r\n"), first[-60:])
                self.assertTrue(wait_for(lambda: server.feed_row()[5] == "3"), server.feed_row())
                self.assertEqual(server.feed_row()[4], "1")

                # An old article in the group goes at the next pass; fresh ones stay.
                old = os.path.join(server.group("local.feed"), OLD_STEM + ".in")
                with open(old, "wb") as f:
                    f.write(b"Subject: old\r\n\r\nold\r\n")
                inn.post("inn.source", "fourth", "four")
                inn.post("inn.source", "fifth", "five")
                inn.wait_count("inn.source", 5)
                server.next_pass()
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 2), server.inst.log())
                self.assertTrue(wait_for(lambda: not os.path.exists(old)))
                self.assertIn("FED: Deleting file " + OLD_STEM + ".in", server.inst.log())
                files = server.visible("local.feed")
                self.assertEqual(len(files), 5)
                self.assertTrue(any(b"Subject: fifth" in article_text(f) for f in files))
                self.assertTrue(wait_for(lambda: server.feed_row()[5] == "5"), server.feed_row())
                # Only the two new ones were fetched.
                self.assertRegex(server.collected()[1], r"local\.feed.*\b2\b")
            finally:
                server.close()


@unittest.skipIf(innfixture.available(), innfixture.available())
class FollowUpsToFedArticles(unittest.TestCase):
    """A reader answers a fed article with the groups it came with, which
    are the upstream's: the post is taken as one to the local group of the
    feed row, goes upstream with its groups, and comes back by the feed;
    the fed article shows this server in its Path and its own Xref."""

    def test_a_follow_up_with_the_articles_newsgroups_is_posted(self):
        import nntplib
        with innfixture.Inn(groups=("inn.src", "inn.other")) as inn:
            original = inn.post("inn.src,inn.other", "question", "what now?")
            inn.wait_count("inn.src", 1)
            server = FeedServer([("127.0.0.1", inn.port, "inn.src", "local.feed", "", "", "", "", "0", "0")],
                                [("local.feed", "Free Post", "0")],
                                keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                      "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                                smtp_keys={"Local Host Name": "zr.test"})
            try:
                port = server.server.next_endpoint("NEWS")
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
                    _, _, first, _, _ = c.group("local.feed")
                    _, head = c.head(original)
                    fields = dict(l.decode().split(": ", 1) for l in head.lines if b": " in l and l[:1] != b"\t")
                    # This server's name in front of the upstream's Path, and
                    # its own numbering in Xref, never the upstream's.
                    self.assertTrue(fields["Path"].startswith("zr.test!inn.test!"), fields["Path"])
                    self.assertEqual(fields["Xref"], f"zr.test local.feed:{first}")
                    self.assertEqual(sum(l.startswith(b"Xref:") for l in head.lines), 1)
                    self.assertEqual(c.xhdr("Xref", str(first))[1][0][1], fields["Xref"])
                    # The follow-up as a reader builds it from the article.
                    follow_up = ("From: Reader <reader@example.org>\r\nNewsgroups: " + fields["Newsgroups"]
                                 + "\r\nSubject: Re: question\r\nReferences: " + original
                                 + "\r\n\r\nthis.\r\n")
                    self.assertTrue(c.post(follow_up.encode()).startswith("240"))
                # Upstream in both groups, with the groups as posted.
                self.assertEqual(inn.wait_count("inn.src", 2)[0], 2)
                self.assertEqual(inn.wait_count("inn.other", 2)[0], 2)
                with inn.client() as c:
                    _, _, _, last, _ = c.group("inn.src")
                    _, info = c.head(last)
                self.assertIn(b"Newsgroups: inn.src,inn.other", info.lines)
                # And back here through the feed.
                server.next_pass()
                self.assertTrue(wait_for(lambda: len(server.visible("local.feed")) == 2), server.inst.log())
                self.assertTrue(any(b"Subject: Re: question" in article_text(p) for p in server.visible("local.feed")))
            finally:
                server.close()


class FeedFromScriptedUpstream(unittest.TestCase):
    def articles(self, n):
        return {i: f"Subject: article {i}\r\nMessage-ID: <{i}@up.test>\r\n\r\nbody {i}\r\n".encode()
                for i in range(1, n + 1)}

    def test_a_dropped_article_is_never_visible_and_is_fetched_next_time(self):
        with Upstream({"up.group": self.articles(3)}) as upstream:
            upstream.drop_in_article = 2
            server = FeedServer([("127.0.0.1", upstream.port, "up.group", "local.up", "", "", "", "", "0", "0")],
                                [("local.up", "Free", "0")])
            try:
                self.assertTrue(wait_for(lambda: "Incomplete" in server.inst.log()), server.inst.log())
                # Article 1 stored, 2 dropped: no partial file, Last Number 1.
                self.assertTrue(wait_for(lambda: server.feed_row()[5] == "1"), server.feed_row())
                self.assertEqual(len(server.visible("local.up")), 1)
                leftovers = [p for p in glob.glob(os.path.join(server.inst.home, "Pop3Mail", "NEWS", "**"),
                                                  recursive=True) if os.path.isfile(p) and ".incoming" in p]
                self.assertEqual(leftovers, [])
                self.assertEqual(server.collected(), [])

                server.next_pass()
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                bodies = sorted(article_text(p).split(b"\r\n\r\n")[1] for p in server.visible("local.up"))
                self.assertEqual(bodies, [b"body 1\r\n", b"body 2\r\n", b"body 3\r\n"])
                self.assertTrue(wait_for(lambda: server.feed_row()[5] == "3"), server.feed_row())
                arts = [c for c in upstream.commands if c.startswith("ARTICLE")]
                self.assertEqual(arts, ["ARTICLE 1", "ARTICLE 2", "ARTICLE 2", "ARTICLE 3"])
            finally:
                server.close()

    def test_an_article_refused_for_a_while_is_asked_again_and_one_gone_is_passed(self):
        # ARTICLE 3 of 1-5 answered once with each code: only "no such
        # article" lets the row go past it.
        for code, gone in (("400 service unavailable", False), ("403 internal fault", False),
                           ("503 feature not supported", False), ("423 no article with that number", True),
                           ("430 no article with that message-id", True)):
            with self.subTest(code=code), Upstream({"up.group": self.articles(5)}) as upstream:
                upstream.article_refusals = {3: code}
                server = FeedServer([("127.0.0.1", upstream.port, "up.group", "local.up", "", "", "", "", "0", "0")],
                                    [("local.up", "Free", "0")])
                try:
                    self.assertTrue(wait_for(lambda: "ARTICLE Returns Error" in server.inst.log()), server.inst.log())
                    last = "5" if gone else "2"
                    self.assertTrue(wait_for(lambda: server.feed_row()[5] == last), server.feed_row())
                    self.assertEqual(len(server.visible("local.up")), 4 if gone else 2)
                    server.next_pass()
                    # Each pass ends with QUIT, the refused one too.
                    self.assertTrue(wait_for(lambda: upstream.commands.count("QUIT") >= 2), upstream.commands)
                    wanted = [1, 2, 4, 5] if gone else [1, 2, 3, 4, 5]
                    self.assertTrue(wait_for(lambda: len(server.visible("local.up")) == len(wanted)),
                                    server.inst.log())
                    self.assertTrue(wait_for(lambda: server.feed_row()[5] == "5"), server.feed_row())
                    bodies = sorted(article_text(p).split(b"\r\n\r\n")[1] for p in server.visible("local.up"))
                    self.assertEqual(bodies, [f"body {n}\r\n".encode() for n in wanted])
                    asked = [c for c in upstream.commands if c == "ARTICLE 3"]
                    self.assertEqual(len(asked), 1 if gone else 2, upstream.commands)
                finally:
                    server.close()

    def test_count_zero_leaves_the_row_and_extra_overview_lines_are_bounded(self):
        with Upstream({"up.group": self.articles(2)}) as upstream:
            upstream.count_override = 0
            row = ("127.0.0.1", upstream.port, "up.group", "local.up", "7", "9", "", "", "0", "0")
            server = FeedServer([row], [("local.up", "Free", "0")])
            try:
                self.assertTrue(wait_for(lambda: "FED: GROUP State '211'" in server.inst.log()),
                                server.inst.log())
                self.assertEqual(server.feed_row()[4:6], ["7", "9"])
                self.assertFalse(any(c.startswith("XOVER") for c in upstream.commands))

                # Announced 1 but 2 listed: both are fetched (the count is an
                # estimate); a listed number outside the asked range is not.
                # The upstream's last (2) is below the row's 9: it was
                # renumbered, so the pass starts at its first, included.
                upstream.count_override = 1
                upstream.extra_overview = [77]
                server.next_pass()
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                self.assertEqual(len(server.visible("local.up")), 2)
                self.assertNotIn("ARTICLE 77", upstream.commands)
                self.assertTrue(wait_for(lambda: server.feed_row()[4:6] == ["1", "2"]), server.feed_row())
            finally:
                server.close()

    def test_renumbered_upstream_starts_over_at_its_first_article(self):
        with Upstream({"up.group": {4: self.articles(4)[4], 5: self.articles(5)[5]}}) as upstream:
            row = ("127.0.0.1", upstream.port, "up.group", "local.up", "100", "200", "", "", "0", "0")
            server = FeedServer([row], [("local.up", "Free", "0")])
            try:
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                self.assertEqual(len(server.visible("local.up")), 2)
                self.assertIn("XOVER 4-5", upstream.commands)
                self.assertTrue(wait_for(lambda: server.feed_row()[4:6] == ["4", "5"]), server.feed_row())
            finally:
                server.close()

    def test_oversized_article_is_discarded_and_the_next_one_kept(self):
        arts = self.articles(2)
        arts[1] = b"Subject: big\r\n\r\n" + b"x" * 200 + b"\r\n"
        with Upstream({"up.group": arts}) as upstream:
            server = FeedServer([("127.0.0.1", upstream.port, "up.group", "local.up", "", "", "", "", "0", "0")],
                                [("local.up", "Free", "0")], keys={"News Message Maximum Size": "150"})
            try:
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                files = server.visible("local.up")
                self.assertEqual(len(files), 1)
                self.assertIn(b"body 2", article_text(files[0]))
                self.assertIn("Larger Than 150 - Discarded", server.inst.log())
                self.assertTrue(wait_for(lambda: server.feed_row()[5] == "2"), server.feed_row())
            finally:
                server.close()


    def test_a_number_not_above_the_group_highest_ends_the_row(self):
        # The group once had article 999999999 (a counter file rewound or
        # restored since): nothing is stored, the row keeps its Last Number.
        with Upstream({"up.group": self.articles(2)}) as upstream:
            row = ("127.0.0.1", upstream.port, "up.group", "local.up", "", "", "", "", "0", "0")
            server = FeedServer([row], [("local.up", "Free", "0")], state={"local.up": "HIGHEST 999999999\r\n"})
            try:
                self.assertTrue(wait_for(lambda: "Check Counter File" in server.inst.log()), server.inst.log())
                self.assertIn("Count.dat", server.inst.log())
                self.assertEqual(server.visible("local.up"), [])
                self.assertEqual(server.collected(), [])
                self.assertEqual([c for c in upstream.commands if c.startswith("ARTICLE")], ["ARTICLE 1"])
                self.assertTrue(wait_for(lambda: server.feed_row()[4] == "1"), server.feed_row())
                self.assertEqual(server.feed_row()[5], "")
            finally:
                server.close()


class FeedOverTls(unittest.TestCase):
    def test_an_upstream_that_gets_authinfo_must_show_a_valid_certificate(self):
        folder = tempfile.mkdtemp(prefix="feedtls.")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = os.path.join(folder, "c.pem"), os.path.join(folder, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-days", "2", "-keyout", key, "-out", cert], check=True, capture_output=True)
        articles = {1: b"Subject: tls\r\n\r\nsecret body\r\n"}
        with Upstream({"up.group": articles}, tls=(cert, key), login=("feeder", "pw-feed")) as upstream:
            row = ("127.0.0.1", upstream.port, "up.group", "local.tls", "", "", "feeder", "pw-feed", "1", "0")
            # A self-signed certificate: no credentials go out.
            server = FeedServer([row], [("local.tls", "Free", "0")])
            try:
                expected = "FED: Unable to connect 127.0.0.1:%d" % upstream.port
                self.assertTrue(wait_for(lambda: expected in server.inst.log()), server.inst.log())
                self.assertEqual(upstream.commands, [])
                self.assertEqual(server.visible("local.tls"), [])
            finally:
                server.close()
            # The host named as an accepted self-signed one: logged in, fetched.
            server = FeedServer([row], [("local.tls", "Free", "0")],
                                smtp_keys={"TLS Self-Signed Hosts": "127.0.0.1"})
            try:
                self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
                self.assertEqual(upstream.commands[:2], ["AUTHINFO USER feeder", "AUTHINFO PASS pw-feed"])
                self.assertEqual(len(server.visible("local.tls")), 1)
                self.assertNotIn("pw-feed", server.inst.log())
            finally:
                server.close()


if __name__ == "__main__":
    unittest.main()
