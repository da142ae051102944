"""A post for a fed group and what its upstream answered, over real
sockets: a scripted upstream answering the article with each kind of reply
(RFC 3977: taken; 435, 437 or another refusal for good, which the poster
hears as the upstream said it and which leaves nothing here or in the
queue; temporary codes, which leave the post waiting in the outgoing queue
with a copy here), and a cross-post for two upstreams beside INN (Debian's
inn2) with the second one down: the poster's answer matches what each
upstream holds, the waiting forward reaches the second upstream once it is
back, and a queue that cannot be written sends nothing anywhere.
"""

import os
import shutil
import unittest

import innfixture
from newsfixture import Raw
from nntp_upstream import Upstream
from test_news_feed import FeedServer, wait_for
from test_news_post import PostServer, post_raw
from test_news_post_once import post_raw as post_once
from test_news_stored_once import message_id, post_text

FREE = "Free Post"


def queue_names(root):
    folder = os.path.join(root, ".outgoing")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted(n for n in names if not n.startswith(".") and n.endswith((".post", ".sent")))


class UpstreamAnswers(unittest.TestCase):
    def setUp(self):
        self.upstream = Upstream({"up.fed": {}})
        self.addCleanup(self.upstream.close)
        row = ("127.0.0.1", self.upstream.port, "up.fed", "local.fed", "", "", "", "", "0", "0")
        self.server = PostServer(groups=(("local.fed", FREE), ("local.own", FREE)), feed_rows=[row],
                                 keys={"News use External to Post": "1"})
        self.addCleanup(self.server.close)
        self.raw = Raw(self.server.port)
        self.addCleanup(self.raw.close)

    def post(self, groups, mid, subject="s"):
        return post_raw(self.raw, post_text(groups, subject, mid))[1].rstrip("\r\n")

    def test_the_poster_hears_the_upstreams_answer_and_the_queue_keeps_what_may_still_go(self):
        cases = [
            # upstream's answer, the poster's, what the queue keeps of it, a copy kept here
            ("441 437 Rejected: bad header", "441 437 Rejected: bad header", [], False),
            ("441 435 Duplicate", "441 435 Duplicate {id}", [], False),
            ("435 Duplicate", "441 435 Duplicate {id}", [], False),
            ("441 Posting failed: spam", "441 Posting failed: spam", [], False),
            ("441 436 Try again later", "240 Article Posted ok", [".post"], True),
            ("400 Going away", "240 Article Posted ok", [".post"], True),
            ("403 Internal fault", "240 Article Posted ok", [".post"], True),
            ("500 What?", "441 500 What?", [], False),
            ("502 No permission", "441 502 No permission", [], False),
            ("240 Article received", "240 Article Posted ok", [".sent"], False),
        ]
        for n, (answer, expected, queued, kept) in enumerate(cases):
            with self.subTest(answer=answer):
                self.upstream.post_reply = answer
                mid = f"<answer{n}@zr.test>"
                files, queue, offered = self.server.files(), queue_names(self.server.root), len(self.upstream.posted)
                self.assertEqual(self.post("local.fed", mid), expected.format(id=mid))
                self.assertEqual(len(self.upstream.posted), offered + 1)
                self.assertEqual(message_id(self.upstream.posted[-1]), mid)
                added = sorted(set(queue_names(self.server.root)) - set(queue))
                self.assertEqual([os.path.splitext(a)[1] for a in added], queued)
                self.assertEqual(set(queue) - set(queue_names(self.server.root)), set())
                here = [f for f in self.server.files() if f not in files]
                self.assertEqual(len(here), 1 if kept else 0, here)
                # Held (waiting, gone upstream, or kept here): a second post of
                # the id is refused without asking the upstream; refused: the
                # id is free again.
                self.upstream.post_reply = "240 Article received"
                again = self.post("local.own", mid, "again")
                if queued:
                    self.assertEqual(again, f"441 435 Duplicate {mid}")
                    self.assertEqual(len(self.upstream.posted), offered + 1)
                else:
                    self.assertEqual(again, "240 Article Posted ok")

        # Refused for good before the article: a greeting without posting,
        # no such group, no posting, a permanent failure of POST itself.
        before = [("greeting", "201 fake upstream (no posting)", "441 201 fake upstream (no posting)"),
                  ("group_reply", "411 No such newsgroup", "441 411 No such newsgroup"),
                  ("post_command_reply", "440 Posting not permitted", "441 440 Posting not permitted"),
                  ("post_command_reply", "502 Permission denied", "441 502 Permission denied")]
        for n, (step, answer, expected) in enumerate(before):
            with self.subTest(step=step, answer=answer):
                default = getattr(self.upstream, step)
                setattr(self.upstream, step, answer)
                try:
                    mid = f"<before{n}@zr.test>"
                    files, queue, offered = self.server.files(), queue_names(self.server.root), len(self.upstream.posted)
                    self.assertEqual(self.post("local.fed", mid), expected)
                    self.assertEqual(len(self.upstream.posted), offered, "the article was sent")
                    self.assertEqual(queue_names(self.server.root), queue)
                    self.assertEqual(self.server.files(), files)
                finally:
                    setattr(self.upstream, step, default)

        # A cross-post of a fed and a local group the upstream refuses for
        # good: refused whole, nothing kept here, nothing waiting.
        self.upstream.post_reply = "441 437 Rejected: no such group"
        files, queue = self.server.files(), queue_names(self.server.root)
        self.assertEqual(self.post("local.fed,local.own", "<mixed@zr.test>"), "441 437 Rejected: no such group")
        self.assertEqual(self.server.files(), files)
        self.assertEqual(queue_names(self.server.root), queue)
        # Taken: gone upstream, and kept here in both groups at once.
        self.upstream.post_reply = "240 Article received"
        self.assertEqual(self.post("local.fed,local.own", "<mixed@zr.test>"), "240 Article Posted ok")
        added = [f for f in self.server.files() if f not in files]
        self.assertEqual(sorted(os.path.dirname(f) for f in added), ["local.fed", "local.own"])


class WaitingForwards(unittest.TestCase):
    """A forward the poster heard 240 for, waiting in the queue: a refusal
    for good at a later pass withdraws it, and one never taken is withdrawn
    when its life is over; each is logged, never offered again."""

    def test_a_waiting_forward_ends_at_a_refusal_for_good_or_at_the_end_of_its_life(self):
        with Upstream({"up.fed": {}}) as upstream:
            upstream.post_reply = "400 Going away"
            row = ("127.0.0.1", upstream.port, "up.fed", "local.fed", "", "", "", "", "0", "0")
            server = FeedServer([row], [("local.fed", FREE, "0")],
                                keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                      "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                                smtp_keys={"Local Host Name": "zr.test", "Local Domain": "zr.test"},
                                moved_clock=True)
            self.addCleanup(server.close)
            self.assertTrue(wait_for(lambda: server.passes() >= 1), server.inst.log())
            port = server.server.next_endpoint("NEWS")
            root = os.path.join(server.inst.home, "Pop3Mail", "NEWS")
            waiting = lambda: [n for n in queue_names(root) if n.endswith(".post")]  # noqa: E731

            self.assertTrue(post_once(port, post_text("local.fed", "later", "<later@zr.test>")).startswith("240"))
            self.assertEqual(len(waiting()), 1)
            upstream.post_reply = "441 437 Rejected: no such group"
            server.next_pass()
            self.assertTrue(wait_for(lambda: "for Good '441 437 Rejected: no such group' - Kept Here Only"
                                     in server.inst.log()), server.inst.log())
            self.assertEqual(waiting(), [])
            offered = len(upstream.posted)

            upstream.post_reply = "400 Going away"
            self.assertTrue(post_once(port, post_text("local.fed", "never", "<never@zr.test>")).startswith("240"))
            self.assertEqual(len(waiting()), 1)
            server.next_pass()
            self.assertTrue(wait_for(lambda: "Offered Again Next Pass" in server.inst.log()), server.inst.log())
            self.assertEqual(len(waiting()), 1)
            server.inst.move_clock(6 * 86400)
            server.next_pass()
            self.assertTrue(wait_for(lambda: "Not Taken by 127.0.0.1:%d Within 5 Days - Withdrawn" % upstream.port
                                     in server.inst.log()), server.inst.log())
            self.assertEqual(waiting(), [])
            self.assertNotIn("<later@zr.test>", [message_id(p) for p in upstream.posted[offered:]])


@unittest.skipIf(innfixture.available(), innfixture.available())
class CrossPostWithOneUpstreamDown(unittest.TestCase):
    def test_the_answer_matches_what_each_upstream_holds(self):
        with innfixture.Inn(groups=("up.src",)) as inn:
            down = innfixture.free_port()
            rows = [("127.0.0.1", inn.port, "up.src", "local.a", "", "", "", "", "0", "0"),
                    ("127.0.0.1", down, "up.x", "local.b", "", "", "", "", "0", "0")]
            server = FeedServer(rows, [("local.a", FREE, "0"), ("local.b", FREE, "0")],
                                keys={"News Enable": "1", "News Port": "0", "Pop3 Service IP": "127.0.0.1",
                                      "Use DNSBL for NEWS": "0", "News use External to Post": "1"},
                                smtp_keys={"Local Host Name": "zr.test", "Local Domain": "zr.test"})
            self.addCleanup(server.close)
            self.assertTrue(wait_for(lambda: server.passes() >= 1), server.inst.log())
            port = server.server.next_endpoint("NEWS")
            root = os.path.join(server.inst.home, "Pop3Mail", "NEWS")

            # INN takes it, the second upstream is down: 240, INN holds it,
            # the second's forward waits, a copy is kept here meanwhile.
            self.assertTrue(post_once(port, post_text("local.a,local.b", "both", "<both@zr.test>")).startswith("240"))
            with inn.client() as c:
                self.assertEqual(c.group("up.src")[1], 1)
            waiting = [n for n in queue_names(root) if n.endswith(".post")]
            self.assertEqual(len(waiting), 1)
            with open(os.path.join(root, ".outgoing", waiting[0]), "rb") as f:
                self.assertIn(b"Port: %d\r\n" % down, f.read())
            for group in ("local.a", "local.b"):
                self.assertEqual([message_id(open(p, "rb").read()) for p in server.visible(group)],
                                 ["<both@zr.test>"])
            # A retry is a duplicate: the post is here and upstream.
            self.assertTrue(post_once(port, post_text("local.a", "retry", "<both@zr.test>")).startswith("441 435"))

            # The second upstream is back: the next pass hands it the post once.
            with Upstream({"up.x": {}}, port=down) as back:
                server.next_pass()
                self.assertTrue(wait_for(lambda: len(back.posted) >= 1 and ".post Taken by" in server.inst.log()),
                                server.inst.log())
                self.assertEqual([message_id(a) for a in back.posted], ["<both@zr.test>"])
                self.assertEqual([n for n in queue_names(root) if n.endswith(".post")], [])

            # A queue that cannot be written: nothing goes anywhere, 441.
            shutil.rmtree(os.path.join(root, ".outgoing"))
            with open(os.path.join(root, ".outgoing"), "w") as f:
                f.write("in the way\n")
            reply = post_once(port, post_text("local.a,local.b", "blocked", "<blocked@zr.test>"))
            self.assertTrue(reply.startswith("441 Posting Failed"), reply)
            with inn.client() as c:
                self.assertEqual(c.group("up.src")[1], 1)
            for group in ("local.a", "local.b"):
                self.assertNotIn("<blocked@zr.test>", [message_id(open(p, "rb").read()) for p in server.visible(group)])


if __name__ == "__main__":
    unittest.main()
