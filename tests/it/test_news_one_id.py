"""One Message-ID is one article in the whole news store, beside INN
(Debian's inn2) as the upstream of two fed groups: a reader's POST into two
local groups and INN's article of the same id (another text, cross-posted
to both fed groups) in both orders and at the same moment (the feed's pass
and the POSTs in threads): exactly one article stored, in its own groups
(INN's joins both fed groups), the other arrival refused with 441 435 or
skipped by the feed. And the Message-IDs a post may carry (RFC 5536
3.1.3): the forms INN refuses are refused here with 441, the legal ones up
to 250 octets taken by both.
"""

import socket
import threading
import time
import unittest

import innfixture
from test_news_feed import FeedServer, wait_for
from test_news_post_once import post_raw
from test_news_stored_once import message_id, post_text

FREE = "Free Post"
RACES = 8
DELAY = 0.06


def body(data):
    return data.split(b"\r\n\r\n", 1)[1]


@unittest.skipIf(innfixture.available(), innfixture.available())
class OneIdOneArticle(unittest.TestCase):
    def setUp(self):
        self.inn = innfixture.Inn(groups=("up.src", "up.b"))
        self.addCleanup(self.inn.close)
        rows = [("127.0.0.1", self.inn.port, source, target, "", "", "", "", "0", "0")
                for source, target in (("up.src", "local.feed"), ("up.b", "local.b"))]
        self.server = FeedServer(rows, [(g, FREE, "0") for g in ("local.feed", "local.b", "local.own", "local.two")],
                                 keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                       "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                                 smtp_keys={"Local Host Name": "zr.test", "Local Domain": "zr.test"})
        self.addCleanup(self.server.close)
        # The first pass found both upstream groups empty.
        self.assertTrue(wait_for(lambda: self.server.inst.log().count("FED: GROUP State '211'") == 2),
                        self.server.inst.log())
        self.port = self.server.server.next_endpoint("NEWS")

    def copies(self, mid):
        """{group: [body, ...]} of every stored article with the id."""
        found = {}
        for group in ("local.feed", "local.b", "local.own", "local.two"):
            for path in self.server.visible(group):
                with open(path, "rb") as f:
                    data = f.read()
                if message_id(data) == mid:
                    found.setdefault(group, []).append(body(data))
        return found

    def feed_pass(self):
        """Runs one pass of both rows; returns when it has ended."""
        before = len(self.server.collected())
        self.server.next_pass()
        self.assertTrue(wait_for(lambda: len(self.server.collected()) >= before + 2), self.server.inst.log())

    def assert_one_article(self, mid, reply):
        copies = self.copies(mid)
        if reply.startswith("240"):
            # The post, in its own groups; INN's text skipped by both rows.
            self.assertEqual(copies, {"local.own": [b"body of posted\r\n"], "local.two": [b"body of posted\r\n"]})
        else:
            self.assertTrue(reply.startswith("441 435") and mid in reply, reply)
            self.assertEqual(copies, {"local.feed": [b"from inn\r\n"], "local.b": [b"from inn\r\n"]})

    def test_a_post_and_the_feed_of_one_id_store_one_article_in_either_order(self):
        # The post first: the feed skips INN's article of the id in both rows.
        self.assertTrue(post_raw(self.port, post_text("local.own,local.two", "posted", "<first@x.test>"))
                        .startswith("240"))
        self.inn.post("up.src,up.b", "upstream", "from inn", message_id="<first@x.test>")
        self.feed_pass()
        self.assert_one_article("<first@x.test>", "240")
        self.assertIn("Held Here Already", self.server.inst.log())
        # The feed first: INN's article in both fed groups (the second row's
        # copy joins the first), then the post is a duplicate.
        self.inn.post("up.src,up.b", "upstream", "from inn", message_id="<fed@x.test>")
        self.feed_pass()
        reply = post_raw(self.port, post_text("local.own,local.two", "posted", "<fed@x.test>"))
        self.assert_one_article("<fed@x.test>", reply)
        # A reader sees one article, its Xref naming both fed groups.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            f = s.makefile("rb")
            f.readline()
            s.sendall(b"HEAD <fed@x.test>\r\n")
            self.assertTrue(f.readline().startswith(b"221"))
            head = b"".join(iter(f.readline, b".\r\n"))
        xref = [l for l in head.split(b"\r\n") if l.startswith(b"Xref: ")]
        self.assertEqual(len(xref), 1, head)
        self.assertEqual(sorted(p.split(b":")[0] for p in xref[0].split()[2:]), [b"local.b", b"local.feed"])

    def test_a_post_and_the_feed_of_one_id_at_once_store_one_article(self):
        ids = [f"<race{n}@x.test>" for n in range(RACES)]
        for mid in ids:
            self.inn.post("up.src,up.b", "upstream", "from inn", message_id=mid)
        self.inn.wait_count("up.b", RACES)
        replies = {}

        def poster(mid, delay):
            time.sleep(delay)
            replies[mid] = post_raw(self.port, post_text("local.own,local.two", "posted", mid))

        # The posts spread over the pass's fetches, the last id first while
        # the feed goes from the first: some come before the feed reaches
        # their id, some while it stores it, some after.
        before = len(self.server.collected())
        threads = [threading.Thread(target=poster, args=(mid, n * DELAY)) for n, mid in enumerate(reversed(ids))]
        self.server.next_pass()
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertTrue(wait_for(lambda: len(self.server.collected()) >= before + 2), self.server.inst.log())
        for mid in ids:
            with self.subTest(mid=mid):
                self.assert_one_article(mid, replies[mid])
        # Another pass changes nothing: every id stays one article.
        self.feed_pass()
        for mid in ids:
            self.assert_one_article(mid, replies[mid])


@unittest.skipIf(innfixture.available(), innfixture.available())
class PostedMessageIds(unittest.TestCase):
    REFUSED = ["<.x@y.test>", "<x.@y.test>", "<a..b@y.test>", "<a/../b@y.test>", "<a@b..c>", "<a@.b>",
               "<a@b.c.>", "<a,b@c>", "<a;b@c>", "<a:b@c>", "<a(b)@c>", "<a\\b@c>", "<a[b]@c>", "<a@[x y]>",
               "<a@b@c>", "<a b@c>", "<" + "i" * 242 + "@x.test>"]
    TAKEN = ["<a@b>", "<a@1>", "<a/b=c?d@e-f.test>", "<a@[192.0.2.1]>", "<" + "i" * 200 + "@x.test>",
             "<" + "i" * 241 + "@x.test>"]
    # Legal by the RFC (a no-fold-quote), refused by INN: taken here.
    QUOTED = ['<"q.x"@y.test>', '<"a\\"b"@y.test>']

    def test_ids_the_rfc_refuses_are_refused_as_inn_refuses_them(self):
        self.assertEqual(len(self.TAKEN[-1]), 250)
        with innfixture.Inn(groups=("up.src",)) as inn:
            server = FeedServer([], [("local.own", FREE, "0")],
                                keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                      "Use DNSBL for NEWS": "0", "Sleep Before News Collector": "86400"})
            self.addCleanup(server.close)
            port = server.server.next_endpoint("NEWS")
            for mid in self.REFUSED + self.TAKEN:
                with self.subTest(mid=mid):
                    theirs = post_raw(inn.port, post_text("up.src", "id", mid))
                    ours = post_raw(port, post_text("local.own", "id", mid))
                    self.assertEqual(ours[:3], theirs[:3], (ours, theirs))
                    if mid in self.REFUSED:
                        self.assertEqual(ours, "441 Bad Message-ID")
            for mid in self.QUOTED:
                with self.subTest(mid=mid):
                    self.assertTrue(post_raw(port, post_text("local.own", "id", mid)).startswith("240"))
            stored = sorted(message_id(open(p, "rb").read()) for p in server.visible("local.own"))
            self.assertEqual(stored, sorted(self.TAKEN + self.QUOTED))


if __name__ == "__main__":
    unittest.main()
