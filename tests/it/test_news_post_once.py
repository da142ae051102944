"""One Message-ID, one article; a post answered 240 reaches its upstream
once, beside INN (Debian's inn2) as the upstream of a fed group.

- ZRPop3 is killed (SIGKILL) a moment after the end of a POST to a fed
  group while INN is down, a hundred times; then INN comes back and the
  feed runs: every post answered 240, and every one stored here, is on
  INN exactly once (and none twice), its forward never lost between the
  local copy and the queue.
- A POST whose Message-ID waits in the outgoing queue, or went upstream
  and is not back yet, is refused with 441 naming the id, as one held here
  is; INN keeps the first text. A forward that cannot be committed is
  answered 441 and nothing of the post is stored here.
- Message-IDs of 127, 175 and 250 octets (RFC 5536 allows 250): a second
  POST is refused, STAT <id> answers 223 (OVER <id> 224), and a cross-post
  INN feeds through two rows shows once in each group.
"""

import nntplib
import os
import random
import shutil
import socket
import threading
import time
import unittest

import innfixture
from test_news_feed import FeedServer, wait_for
from test_news_stored_once import message_id, post_text

FREE = "Free Post"
KILLS = 100


def post_raw(port, text, timeout=10, sent=None):
    """POST over a plain socket: the final reply line ("" when none came).
    sent (an Event) is set once the whole article is out."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            reader = s.makefile("rb")
            reader.readline()
            s.sendall(b"POST\r\n")
            if not reader.readline().startswith(b"340"):
                return ""
            s.sendall(text.encode() + b".\r\n")
            if sent:
                sent.set()
            return reader.readline().decode("latin-1").strip()
    except OSError:
        return ""
    finally:
        if sent:
            sent.set()


@unittest.skipIf(innfixture.available(), innfixture.available())
class PostOnce(unittest.TestCase):
    def server(self, inn, groups, fed=(("up.src", "local.feed"),), settle=True):
        rows = [("127.0.0.1", inn.port, source, target, "", "", "", "", "0", "0") for source, target in fed]
        server = FeedServer(rows, groups,
                            keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                  "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                            smtp_keys={"Local Host Name": "zr.test", "Local Domain": "zr.test"})
        self.addCleanup(server.close)
        if settle:
            self.assertTrue(wait_for(lambda: server.passes() >= 1), server.inst.log())
        return server, server.server.next_endpoint("NEWS")

    def upstream_ids(self, inn, group):
        with inn.client() as c:
            _, count, first, last, _ = c.group(group)
            if count == 0:
                return []
            return [message_id(b"\r\n".join(c.head(i)[1].lines) + b"\r\n\r\n") for i in range(first, last + 1)]

    def test_a_post_answered_240_reaches_the_upstream_once_across_kills(self):
        with innfixture.Inn(groups=("up.src",)) as inn:
            inn.stop()
            server, port = self.server(inn, [("local.feed", FREE, "0")], settle=False)
            answered, sent = [], []
            rng = random.Random(84)
            for i in range(KILLS):
                mid = f"<kill{i}.{os.getpid()}@zr.test>"
                text = post_text("local.feed", f"kill {i}", mid)
                replies, out = [], threading.Event()
                client = threading.Thread(target=lambda: replies.append(post_raw(port, text, sent=out)))
                sent.append(mid)
                client.start()
                # The kill falls on every step after the article is in:
                # before the store, between its steps, and, for every
                # third post, once its answer came (however slow the
                # build, some posts are answered before their kill).
                out.wait(10)
                if i % 3 == 0:
                    client.join(10)
                else:
                    time.sleep(rng.uniform(0, 0.02))
                server.server.program.process.kill()
                server.server.program.process.wait()
                client.join(10)
                if replies and replies[0].startswith("240"):
                    answered.append(mid)
                server.server.start()
                port = server.server.next_endpoint("NEWS")
            self.assertGreater(len(answered), 0)
            inn.start()
            queue = os.path.join(server.inst.home, "Pop3Mail", "NEWS", ".outgoing")

            def waiting():
                # Committed entries (a prepared one a kill left was never
                # answered 240: it goes after an hour).
                names = os.listdir(queue) if os.path.isdir(queue) else []
                return [n for n in names if n.endswith(".post") and not n.startswith(".")]

            for _ in range(3):
                server.next_pass()
                if wait_for(lambda: not waiting(), timeout=60):
                    break
            upstream = self.upstream_ids(inn, "up.src")
            for mid in answered:
                self.assertEqual(upstream.count(mid), 1, mid)
            # A copy stored here always has its forward: none stays here
            # alone (a retry of it would be refused as a duplicate).
            here = [message_id(open(p, "rb").read()) for p in server.visible("local.feed")]
            for mid in here:
                self.assertEqual(upstream.count(mid), 1, mid)
            self.assertEqual(len(upstream), len(set(upstream)), "an article twice upstream")
            self.assertTrue(set(upstream) <= set(sent))
            # Nothing of a killed post is left to be sent again.
            self.assertEqual(waiting(), [])

    def test_a_message_id_pending_upstream_is_refused(self):
        with innfixture.Inn(groups=("up.src",)) as inn:
            server, port = self.server(inn, [("local.feed", FREE, "0"), ("local.two", FREE, "0")])
            # Taken by INN at once, not back here yet: pending upstream.
            self.assertTrue(post_raw(port, post_text("local.feed", "first", "<sent@zr.test>")).startswith("240"))
            inn.stop()
            reply = post_raw(port, post_text("local.two", "second text", "<sent@zr.test>"))
            self.assertTrue(reply.startswith("441 435"), reply)
            self.assertIn("<sent@zr.test>", reply)
            # Waiting in the queue while INN is down.
            self.assertTrue(post_raw(port, post_text("local.feed", "waits", "<waits@zr.test>")).startswith("240"))
            reply = post_raw(port, post_text("local.two", "again", "<waits@zr.test>"))
            self.assertTrue(reply.startswith("441 435") and "<waits@zr.test>" in reply, reply)
            self.assertEqual(server.visible("local.two"), [])
            inn.start()
            server.next_pass()
            self.assertTrue(wait_for(lambda: len(self.upstream_ids(inn, "up.src")) == 2), server.inst.log())
            with inn.client() as c:
                _, count, first, last, _ = c.group("up.src")
                bodies = [b"\r\n".join(c.body(i)[1].lines) for i in range(first, last + 1)]
            self.assertEqual(sorted(bodies), [b"body of first", b"body of waits"])
            # A forward that cannot be committed (a file where the queue
            # goes, the upstream down): 441, and nothing of it here.
            inn.stop()
            queue = os.path.join(server.inst.home, "Pop3Mail", "NEWS", ".outgoing")
            shutil.rmtree(queue)
            with open(queue, "w") as f:
                f.write("in the way\n")
            reply = post_raw(port, post_text("local.feed", "blocked", "<blocked@zr.test>"))
            self.assertTrue(reply.startswith("441 Posting Failed"), reply)
            here = [message_id(open(p, "rb").read()) for p in server.visible("local.feed")]
            self.assertNotIn("<blocked@zr.test>", here)

    def test_every_message_id_the_rfc_allows_is_one_article(self):
        ids = {n: "<" + "i" * (n - 11) + "@inn.test>" for n in (127, 175, 250)}
        with innfixture.Inn(groups=("up.src", "up.b")) as inn:
            for n, mid in ids.items():
                self.assertEqual(len(mid), n)
                inn.post("up.src,up.b", f"long {n}", "cross", message_id=mid)
            inn.wait_count("up.src", 3)
            server, port = self.server(inn, [("local.feed", FREE, "0"), ("local.b", FREE, "0"),
                                             ("local.own", FREE, "0")],
                                       fed=(("up.src", "local.feed"), ("up.b", "local.b")), settle=False)
            self.assertTrue(wait_for(lambda: len(server.collected()) >= 2), server.inst.log())
            server.next_pass()
            self.assertTrue(wait_for(lambda: len(server.collected()) >= 4), server.inst.log())
            for n, mid in ids.items():
                with self.subTest(octets=n):
                    reply = post_raw(port, post_text("local.own", "again", mid))
                    self.assertTrue(reply.startswith("441 435"), reply)
                    with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
                        self.assertTrue(c.stat(mid)[0].startswith("223"))
                        c.group("local.feed")
                        self.assertTrue(c.stat(mid)[0].startswith("223"))
                        response, overviews = c.over(mid)
                        self.assertTrue(response.startswith("224"), response)
                        self.assertEqual(overviews[0][1]["message-id"], mid)
            for group in ("local.feed", "local.b"):
                stored = sorted(message_id(open(p, "rb").read()) for p in server.visible(group))
                self.assertEqual(stored, sorted(ids.values()), group)
            self.assertEqual(server.visible("local.own"), [])
            # A post of a long id made here, then posted again.
            own = "<" + "o" * 240 + "@zr.test>"
            self.assertEqual(len(own), 250)
            self.assertTrue(post_raw(port, post_text("local.own", "own", own)).startswith("240"))
            reply = post_raw(port, post_text("local.own", "own again", own))
            self.assertTrue(reply.startswith("441 435") and own in reply, reply)


if __name__ == "__main__":
    unittest.main()
