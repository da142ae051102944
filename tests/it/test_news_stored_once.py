"""Posts and the feed beside INN (Debian's inn2) as the upstream: an article
is stored once per group however it comes back (a cross-post of a fed and
an unfed group, a post INN feeds back, an article whose Path names this
server, a cross-post of two fed groups), a held Message-ID is refused as INN refuses it, a post naming a
group the poster may not post to is refused whole before anything is
stored or sent, and a post made while INN is down waits in the outgoing
queue until the first feed pass after INN is back, which hands it on once.
"""

import glob
import nntplib
import os
import unittest

import innfixture
from newsfixture import Raw
from test_news_feed import FeedServer, article_text, wait_for

FREE, READ_ONLY = "Free Post", "Public Read"


def post_text(groups, subject, message_id=None):
    head = f"From: Alice <alice@example.org>\r\nNewsgroups: {groups}\r\nSubject: {subject}\r\n"
    if message_id:
        head += f"Message-ID: {message_id}\r\n"
    return head + "\r\nbody of " + subject + "\r\n"


def message_id(data):
    for line in data.split(b"\r\n\r\n")[0].split(b"\r\n"):
        if line.lower().startswith(b"message-id:"):
            return line.split(b":", 1)[1].strip().decode()
    return None


@unittest.skipIf(innfixture.available(), innfixture.available())
class StoredOnce(unittest.TestCase):
    def server(self, inn, groups, fed=(("up.src", "local.feed"),)):
        rows = [("127.0.0.1", inn.port, source, target, "", "", "", "", "0", "0") for source, target in fed]
        server = FeedServer(rows, groups,
                            keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                  "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                            smtp_keys={"Local Host Name": "zr.test", "Local Domain": "zr.test"})
        self.addCleanup(server.close)
        # The first pass found the upstream group empty: the passes that
        # count start after it.
        self.assertTrue(wait_for(lambda: server.inst.log().count("FED: GROUP State '211'") == len(rows)),
                        server.inst.log())
        return server, server.server.next_endpoint("NEWS")

    def ids(self, server, group):
        """The Message-IDs of a group's articles, one entry per file."""
        return sorted(message_id(article_text(p)) for p in server.visible(group))

    def post(self, port, text):
        with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=30) as c:
            return c.post(text.encode())

    def test_every_article_is_stored_once_per_group_and_a_held_id_is_refused(self):
        with innfixture.Inn(groups=("up.src", "up.b")) as inn:
            server, port = self.server(inn, [("local.feed", FREE, "0"), ("local.two", FREE, "0"),
                                             ("local.ann", READ_ONLY, "0"), ("local.b", FREE, "0")],
                                       fed=(("up.src", "local.feed"), ("up.b", "local.b")))
            # A cross-post of the fed group and a local one: upstream, and
            # kept here in both at once; a post to the fed group alone:
            # upstream only, back through the feed.
            self.assertTrue(self.post(port, post_text("local.feed,local.two", "cross")).startswith("240"))
            self.assertTrue(self.post(port, post_text("local.feed", "fed")).startswith("240"))
            # An article that went through this server before: INN keeps
            # the Path it was given behind its own name.
            with inn.client() as c:
                c.post(b"From: a@inn.test\r\nNewsgroups: up.src\r\nSubject: looped\r\n"
                       b"Message-ID: <looped@inn.test>\r\nPath: zr.test!not-for-mail\r\n\r\nround\r\n")
            # A cross-post of two fed groups upstream: once in each here.
            both = inn.post("up.src,up.b", "both fed", "twice fed")
            self.assertEqual(inn.wait_count("up.src", 4)[0], 4)
            cross = message_id(article_text(server.visible("local.two")[0]))
            self.assertEqual(self.ids(server, "local.feed"), [cross])

            server.next_pass()
            self.assertTrue(wait_for(lambda: len(server.collected()) >= 2), server.inst.log())
            fed = [i for i in self.ids(server, "local.feed") if i not in (cross, both)]
            self.assertEqual(len(fed), 1, self.ids(server, "local.feed"))
            self.assertEqual(self.ids(server, "local.feed"), sorted([cross, fed[0], both]))
            self.assertEqual(self.ids(server, "local.two"), [cross])
            self.assertEqual(self.ids(server, "local.b"), [both])
            log = server.inst.log()
            self.assertIn("Held Here Already", log)
            self.assertIn("in Its Path - Not Stored", log)
            with inn.client() as c:
                _, n, first, last, _ = c.group("up.src")
                upstream = sorted(message_id(b"\r\n".join(c.head(i)[1].lines) + b"\r\n\r\n")
                                  for i in range(first, last + 1))
            self.assertEqual(upstream, sorted([cross, fed[0], "<looped@inn.test>", both]))

            # A held Message-ID: IHAVE 435, POST 441 435, as INN answers.
            raw = Raw(port)
            self.addCleanup(raw.close)
            self.assertTrue(raw.ask("IHAVE " + cross).startswith("435"))
            self.assertTrue(raw.ask("POST").startswith("340"))
            raw.sock.sendall(post_text("local.two", "again", cross).encode() + b".\r\n")
            self.assertTrue(raw.line().startswith("441 435"))

            # A read-only group beside a fed one: refused whole, nothing
            # stored, nothing sent.
            before = {g: server.visible(g) for g in ("local.feed", "local.two", "local.ann", "local.b")}
            for groups in ("local.feed,local.ann", "local.ann", "local.two;local.ann"):
                with self.subTest(groups=groups):
                    with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                        self.post(port, post_text(groups, "refused"))
                    self.assertTrue(str(refused.exception).startswith("441"), refused.exception)
            # The refusal comes after any forward would have: INN has
            # nothing new.
            self.assertEqual({g: server.visible(g) for g in before}, before)
            with inn.client() as c:
                self.assertEqual(c.group("up.src")[1], 4)
            # Nothing waits in the queue (a post INN took is only recorded
            # as sent until the feed brings it back).
            self.assertEqual(glob.glob(os.path.join(server.inst.home, "Pop3Mail", "NEWS", ".outgoing", "*.post")), [])

    def test_a_post_made_while_the_upstream_is_down_reaches_it_once_when_it_is_back(self):
        with innfixture.Inn(groups=("up.src",)) as inn:
            server, port = self.server(inn, [("local.feed", FREE, "0")])
            inn.stop()
            self.assertTrue(self.post(port, post_text("local.feed", "while down")).startswith("240"))
            kept = server.visible("local.feed")
            self.assertEqual(len(kept), 1)
            queue = os.path.join(server.inst.home, "Pop3Mail", "NEWS", ".outgoing")
            self.assertEqual(len(glob.glob(os.path.join(queue, "*.post"))), 1)
            # A pass while INN is still down: the post waits.
            server.next_pass()
            self.assertTrue(wait_for(lambda: "Offered Again Next Pass" in server.inst.log()), server.inst.log())
            self.assertEqual(len(glob.glob(os.path.join(queue, "*.post"))), 1)

            inn.start()
            server.next_pass()
            self.assertTrue(wait_for(lambda: len(server.collected()) >= 1), server.inst.log())
            log = server.inst.log()
            self.assertIn(".post Taken by 127.0.0.1", log)
            # Handed on before the fetch of the same pass, which knew it.
            self.assertIn("Held Here Already", log)
            self.assertEqual(glob.glob(os.path.join(queue, "*.post")), [])
            self.assertEqual(server.visible("local.feed"), kept)
            server.next_pass()
            self.assertTrue(wait_for(lambda: len(server.collected()) >= 2), server.inst.log())
            self.assertEqual(server.inst.log().count(".post Taken by 127.0.0.1"), 1, server.inst.log())
            with inn.client() as c:
                self.assertEqual(c.group("up.src")[1], 1)
                _, head = c.head(1)
            self.assertEqual(message_id(b"\r\n".join(head.lines) + b"\r\n\r\n"), message_id(article_text(kept[0])))

if __name__ == "__main__":
    unittest.main()
