"""Remote retrieval end to end: ZRSmtp collects the mail of external POP3
accounts (Pop3Config.txt) from a scripted POP3 server on loopback into
Pop3External/<mailbox>, where the mover takes it into the mailbox store;
the UID list keeps a kept message from being collected twice; nothing is
deleted on the server before its local copy is durable; STLS and implicit
TLS verify the server's certificate unless the host is listed in "TLS
Self-Signed Hosts"; an IMAP greeting gets the UID listing only."""

import collections
import glob
import os
import random
import re
import subprocess
import time
import unittest
import ssl

from retrieval_peer import Pop3Peer
from zrfixture import Installation, find_program

MAILBOX = "bob"
NAME = re.compile(r"^\d{23}\.in$")


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def message(i, extra=b""):
    return (b"From: sender%d@remote.test\r\nSubject: message %d\r\n\r\nbody of %d\r\n" % (i, i, i)) + extra


def make_ca(folder):
    """A test authority and a server certificate it signed for localhost and 127.0.0.1."""
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.cert")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.cert"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Retrieval Test CA", "-days", "2",
        "-keyout", ca_key, "-out", ca_cert)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", csr)
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", cert)
    return ca_cert, cert, key


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class Retrieval(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.peers = []
        self.service = None
        self.ca = None

    def tearDown(self):
        if self.service:
            self.service.stop()
        for peer in self.peers:
            peer.close()
        self.inst.close()

    def peer(self, messages, **options):
        p = Pop3Peer(messages, **options)
        self.peers.append(p)
        return p

    def start(self, rows, keys=None, first_pass=True):
        """ZRSmtp with the account rows (mailbox, keep, host, port, user,
        password, ssl, tls, limit); the first pass starts at once."""
        base = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test",
                "Check Email DnsBL": "0", "Sleep Before POP3 Retriever": "0", "Mail Debug Enable Retr": "1"}
        base.update(keys or {})
        for key, value in base.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        with open(os.path.join(self.inst.config, "Pop3Config.txt"), "w", newline="") as f:
            for row in rows:
                f.write("|".join(str(c) for c in row) + "|\r\n")
        with open(os.path.join(self.inst.config, "LocalUsers.txt"), "w", newline="") as f:
            f.write(f"{MAILBOX}@local.test|{MAILBOX}|||0||\r\n")
        self.launch()
        if first_pass:
            self.wait_passes(1)

    def launch(self):
        env = {"TZ": "UTC0"}
        if self.ca:
            env["SSL_CERT_FILE"] = self.ca
        self.service = self.inst.start("ZRSmtp", "-debug", env=env)

    def passes(self):
        return self.inst.log().count("TP3: Pop3 Retriever Thread Ending...")

    def wait_passes(self, n):
        self.assertTrue(wait_for(lambda: self.passes() >= n), self.inst.log()[-3000:])

    def another_pass(self):
        n = self.passes()
        self.wake()
        self.wait_passes(n + 1)

    def moved_in(self):
        """After a pass has ended: what it collected has reached the mailbox
        (the mover empties Pop3External after each pass)."""
        self.assertTrue(wait_for(lambda: not glob.glob(self.folder("Pop3External", MAILBOX, "*.in"))),
                        self.inst.log()[-3000:])

    def wake(self):
        result = subprocess.run([find_program("zrretr_event"), "ZRSmtp - Retriever Event"], env=self.inst.env())
        self.assertEqual(result.returncode, 0)

    def folder(self, *parts):
        return os.path.join(self.inst.home, *parts)

    def inbox(self):
        return sorted(glob.glob(self.folder("Pop3Mail", MAILBOX, "INBOX", "*.in*")))

    def delivered(self, count):
        """The messages in the mailbox once count have arrived (the mover
        runs after each pass)."""
        arrived = wait_for(lambda: len(self.inbox()) >= count and
                           not glob.glob(self.folder("Pop3External", MAILBOX, "*.in")))
        self.assertTrue(arrived, f"{len(self.inbox())} of {count} arrived; waiting: "
                        f"{glob.glob(self.folder('Pop3External', MAILBOX, '*'))}\n{self.inst.log()[-4000:]}")
        texts = []
        for path in self.inbox():
            with open(path, "rb") as f:
                texts.append(f.read())
        return texts

    def uid_list(self, port, host="127.0.0.1", user="remote"):
        path = self.folder("Pop3Retriever", MAILBOX, f"POP3UIDL_{host}#{port}#{user}.txt")
        with open(path, "rb") as f:
            return [line.split(b"|")[:3] for line in f.read().split(b"\r\n")[1:] if line]

    # --- collection ---------------------------------------------------------------------------

    def test_keep_0_collects_deletes_and_stores_the_plain_form(self):
        long_header = b"X-Long: " + b"h" * 292            # 300 characters
        long_body = b"b" * 300
        dot_piece = b"a" * 32767 + b"."                   # its second piece alone is "."
        special = (b"From: s@remote.test\r\n" + long_header + b"\r\nSubject: dots\r\n\r\n.x\r\n.\r\n" + long_body
                   + b"\r\n" + dot_piece + b"\r\nlast\r\n")
        peer = self.peer([message(1), message(2), special, message(4), message(5)])
        # Header lines are cut only where the administrator asks for it.
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)],
                   keys={"Cut Lines Too Long In Header": "1"})
        texts = self.delivered(5)
        self.assertEqual(len(texts), 5, self.inst.log()[-3000:])
        self.assertEqual([c for c in peer.commands() if c.startswith(("DELE", "QUIT"))],
                         ["DELE 1", "DELE 2", "DELE 3", "DELE 4", "DELE 5", "QUIT"])
        self.assertEqual(peer.messages, [])
        self.assertEqual(glob.glob(self.folder("Pop3Retriever", MAILBOX, "*.in")), [])
        stored = next(t for t in texts if b"Subject: dots" in t)
        head, _, body = stored.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        self.assertEqual([l.split(b":")[0] for l in lines[-3:]],
                         [b"X-Ova-Collector-Program", b"X-Ova-POP3-Info", b"X-Ova-POP3-Date"])
        self.assertIn(b"X-Ova-POP3-Info: Usr: remote; Srv 127.0.0.1", lines)
        self.assertIn(long_header[:250], lines)
        self.assertNotIn(long_header, lines)
        self.assertEqual(body.split(b"\r\n")[:4], [b".x", b".", long_body, dot_piece])
        self.assertTrue(body.endswith(b"last\r\n"))
        # The transcript masks the password; the journal has the RETRIEVE line.
        transcripts = glob.glob(self.folder("Pop3Log", "RETR*.log"))
        self.assertTrue(transcripts)
        with open(transcripts[0], "rb") as f:
            transcript = f.read()
        self.assertIn(b"PASS ****", transcript)
        self.assertNotIn(b"secret", transcript)
        self.assertIn("RETRIEVE", self.inst.journals())
        # "C.Total" (saved unforced, so at the latest when the service stops).
        self.service.stop()
        with open(os.path.join(self.inst.config, "LocalMailbox.txt"), "rb") as f:
            row = next(l for l in f.read().split(b"\r\n") if l.startswith(MAILBOX.encode() + b"|"))
        self.assertGreater(int(row.split(b"|")[10]), len(special))

    def test_keep_1_second_pass_collects_nothing(self):
        peer = self.peer([message(i) for i in range(1, 6)])
        self.start([(MAILBOX, 1, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(5)), 5)
        self.another_pass()
        self.moved_in()
        self.assertEqual(len(self.inbox()), 5)
        self.assertEqual(sum(c.startswith("RETR") for c in peer.commands()), 5)
        self.assertFalse(any(c.startswith("DELE") for c in peer.commands()))
        self.assertEqual(self.uid_list(peer.port), [[b"%d" % i, b"uid-%03d" % i, b"1"] for i in range(1, 6)])
        self.assertEqual(len(peer.messages), 5)

    def test_keep_1_a_message_the_listing_gives_no_id_is_never_collected_twice(self):
        # fetchmail with "uidl keep" never collects it twice either.
        peer = self.peer([message(i) for i in range(1, 4)], uidl_omits={2})
        self.start([(MAILBOX, 1, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(2)), 2)
        for _ in range(2):
            self.another_pass()
            self.moved_in()
        subjects = self.subjects()
        self.assertLessEqual(subjects[b"message 2"], 1, subjects)
        self.assertEqual(subjects[b"message 1"], 1, subjects)
        self.assertEqual(subjects[b"message 3"], 1, subjects)
        self.assertIn("TRT: Message <2> Has No Unique Id", self.inst.log())
        self.assertEqual(len(peer.messages), 3)

    def test_limit_2_of_5(self):
        peer = self.peer([message(i) for i in range(1, 6)])
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 2)])
        self.assertEqual(len(self.delivered(2)), 2)
        self.assertEqual([c for c in peer.commands() if c.startswith(("RETR", "DELE"))],
                         ["RETR 1", "RETR 2", "DELE 1", "DELE 2"])
        self.assertEqual(len(peer.messages), 3)
        # Counter 9 (RETR_DONE) counts the messages listed, counter 8 (RETR_TRIED) is back at 0.
        for counter, value in ((9, 5), (8, 0)):
            result = subprocess.run([find_program("zrshare_worker"), "expect", str(counter), str(value)],
                                    env=self.inst.env(), capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)

    def subjects(self):
        return collections.Counter(t.split(b"Subject: ")[1].split(b"\r\n")[0] for t in self.inbox_texts())

    def test_same_login_on_two_ports_each_message_once_though_ids_repeat(self):
        # Two servers on one address, the same login, and the same ids
        # (uid-001...) for different messages.
        a = self.peer([message(i) for i in (1, 2, 3)])
        b = self.peer([message(i) for i in (11, 12, 13)])
        self.start([(MAILBOX, 1, "127.0.0.1", a.port, "remote", "secret", 0, 0, 0),
                    (MAILBOX, 1, "127.0.0.1", b.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(6)), 6, self.inst.log()[-3000:])
        for _ in range(3):
            self.another_pass()
        self.moved_in()
        self.assertEqual(self.subjects(), collections.Counter(b"message %d" % i for i in (1, 2, 3, 11, 12, 13)))
        for peer in (a, b):
            self.assertEqual(sorted(c for c in peer.commands() if c.startswith("RETR")), ["RETR 1", "RETR 2", "RETR 3"])
            self.assertEqual(len(peer.sessions), 4)
            self.assertEqual(self.uid_list(peer.port), [[b"%d" % i, b"uid-%03d" % i, b"1"] for i in (1, 2, 3)])

    def test_list_from_before_the_port_was_kept_is_taken_over(self):
        peer = self.peer([message(i) for i in range(1, 5)])
        # The list the previous version kept: the first three collected.
        old = self.folder("Pop3Retriever", MAILBOX, "POP3UIDL_127.0.0.1_remote.txt")
        os.makedirs(os.path.dirname(old))
        with open(old, "wb") as f:
            f.write(b"! Pop3 Uid Number|Pop3 Uid Reference|Pop3 Uid Done|\r\n"
                    + b"".join(b"%d|uid-%03d|1|\r\n" % (i, i) for i in (1, 2, 3)))
        self.start([(MAILBOX, 1, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(1)), 1)
        self.another_pass()
        self.moved_in()
        self.assertEqual(self.subjects(), collections.Counter([b"message 4"]))
        self.assertEqual([c for c in peer.commands() if c.startswith("RETR")], ["RETR 4"])
        self.assertFalse(os.path.exists(old))
        # The old marks keep their messages from coming again, but never
        # stand for a message stored here.
        self.assertEqual(self.uid_list(peer.port),
                         [[b"%d" % i, b"uid-%03d" % i, b"1" if i == 4 else b""] for i in range(1, 5)])
        self.assertIn("TRT: UID List", self.inst.log())

    def test_account_without_user_opens_no_connection(self):
        peer = self.peer([message(1)])
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "", "secret", 0, 0, 0)])
        self.assertEqual(peer.sessions, [])

    # --- faults -------------------------------------------------------------------------------

    def test_retr_failing_on_3_then_next_pass_collects_3_to_5(self):
        peer = self.peer([message(i) for i in range(1, 6)], fail_retr=3)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(2)), 2)
        first = list(peer.sessions[0])
        self.assertFalse(any(c.startswith(("DELE", "QUIT")) for c in first), first)
        self.assertEqual(len(peer.messages), 5)
        peer.fail_retr = None
        self.another_pass()
        texts = self.delivered(5)
        self.assertEqual(sorted(t.split(b"Subject: ")[1].split(b"\r\n")[0] for t in texts),
                         [b"message %d" % i for i in range(1, 6)])
        second = peer.sessions[1]
        self.assertEqual([c for c in second if c.startswith("RETR")], ["RETR 3", "RETR 4", "RETR 5"])
        self.assertEqual(peer.messages, [])

    def test_server_dying_mid_retr_loses_nothing_and_deletes_nothing(self):
        peer = self.peer([message(i, b"x" * 5000 + b"\r\n") for i in range(1, 4)], drop_retr=2)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(1)), 1)
        self.assertFalse(any(c.startswith("DELE") for c in peer.commands()))
        self.assertEqual(glob.glob(self.folder("Pop3Retriever", MAILBOX, "*.in")), [])  # no half file left
        peer.drop_retr = None
        self.another_pass()
        self.assertEqual(len(self.delivered(3)), 3)
        self.assertEqual(peer.messages, [])

    def test_drop_before_quit_with_keep_0_collects_nothing_twice(self):
        peer = self.peer([message(i) for i in range(1, 4)], drop_before_quit=True)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(3)), 3)
        self.assertEqual(len(peer.messages), 3)  # the deletions were never committed
        peer.drop_before_quit = False
        self.another_pass()
        self.moved_in()
        self.assertEqual(len(self.inbox()), 3)
        self.assertEqual(peer.messages, [])
        self.assertEqual(sum(c.startswith("RETR") for c in peer.commands()), 3)

    def test_without_uidl_everything_is_collected_again(self):
        peer = self.peer([message(1), message(2)], uidl=False)
        self.start([(MAILBOX, 1, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertEqual(len(self.delivered(2)), 2)
        self.another_pass()
        self.assertEqual(len(self.delivered(4)), 4)

    def test_stls_refused_with_tls_1_sends_no_credentials(self):
        peer = self.peer([message(1)], stls="err")
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 1, 0)])
        wait_for(lambda: "TRT: STLS Error" in self.inst.log())
        self.assertIn("TRT: STLS Error", self.inst.log())
        self.assertEqual(peer.commands(), ["STLS"])

    # --- TLS ----------------------------------------------------------------------------------

    def test_tls_verified_by_authority_and_self_signed_only_when_listed(self):
        folder = os.path.join(self.inst.root, "ca")
        os.makedirs(folder)
        self.ca, cert, key = make_ca(folder)
        signed = server_context(cert, key)
        own_cert, own_key = self.inst.certificate("localhost")
        own = server_context(own_cert, own_key)
        # One user each: the three accounts keep their own UID lists.
        stls_ok = self.peer([message(1)], stls=signed, user="r1")
        implicit_ok = self.peer([message(2)], implicit=signed, user="r2")
        refused = self.peer([message(3)], stls=own, user="r3")
        self.start([
            (MAILBOX, 0, "localhost", stls_ok.port, "r1", "secret", 0, 1, 0),
            (MAILBOX, 0, "localhost", implicit_ok.port, "r2", "secret", 1, 0, 0),
            (MAILBOX, 0, "localhost", refused.port, "r3", "secret", 0, 1, 0),
        ])
        self.delivered(2)
        self.moved_in()
        subjects = sorted(t.split(b"Subject: ")[1].split(b"\r\n")[0] for t in self.inbox_texts())
        self.assertEqual(subjects, [b"message 1", b"message 2"], self.inst.log()[-3000:])
        self.assertEqual(stls_ok.messages, [])
        self.assertEqual(implicit_ok.messages, [])
        self.assertFalse(any(c.startswith(("USER", "PASS")) for c in refused.commands()), refused.commands())
        self.assertEqual(len(refused.messages), 1)

    def test_self_signed_host_listed_is_collected(self):
        own_cert, own_key = self.inst.certificate("localhost")
        peer = self.peer([message(1)], implicit=server_context(own_cert, own_key))
        self.start([(MAILBOX, 0, "localhost", peer.port, "remote", "secret", 1, 0, 0)],
                   keys={"TLS Self-Signed Hosts": "localhost"})
        self.assertEqual(len(self.delivered(1)), 1)
        self.assertEqual(peer.messages, [])

    def inbox_texts(self):
        out = []
        for path in self.inbox():
            with open(path, "rb") as f:
                out.append(f.read())
        return out

    # --- IMAP and scheduling ------------------------------------------------------------------

    def test_imap_greeting_gets_the_listing_only(self):
        peer = self.peer([], imap=True)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", 'pa"ss\\word', 0, 0, 0)])
        wait_for(lambda: any(c.endswith("LOGOUT") for c in peer.commands()))
        self.assertEqual(peer.commands(), [
            "0010 CAPABILITY",
            '0020 LOGIN "remote" "pa\\"ss\\\\word"',
            '0030 SELECT "INBOX"',
            "0040 UID FETCH 1:* (UID)",
            "0050 LOGOUT",
        ])
        self.assertEqual(glob.glob(self.folder("Pop3External", MAILBOX, "*")), [])
        self.assertEqual(self.inbox(), [])
        transcripts = ""
        for path in glob.glob(self.folder("Pop3Log", "RETR*")):
            with open(path, errors="replace") as f:
                transcripts += f.read()
        self.assertIn('0020 LOGIN "remote" ****', transcripts)
        self.assertNotIn("word", transcripts)

    def test_closed_scheduler_window_stops_the_pass(self):
        peer = self.peer([message(1)])
        now = time.gmtime()
        start = ((now.tm_hour + 6) % 24) if now.tm_hour + 6 < 23 else 1
        with open(os.path.join(self.inst.config, "Scheduler.txt"), "w", newline="") as f:
            f.write(f"RETRIEVER|{start:02d}:00:00|{start:02d}:30:00|0|0|\r\n")
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)])
        self.assertIn("TP3: Time is Over for RETRIEVER", self.inst.log())
        self.assertEqual(peer.sessions, [])

    def test_mono_threaded_pass_collects(self):
        peer = self.peer([message(1), message(2)])
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)],
                   keys={"MultiThreaded Retriever": "0"}, first_pass=False)
        self.assertTrue(wait_for(lambda: "TRT: Pop3 Retriever Mono Thread Ending..." in self.inst.log()))
        self.assertEqual(len(self.delivered(2)), 2)
        self.assertEqual(peer.messages, [])

    def test_one_work_order_per_server_with_its_accounts_in_sequence(self):
        a = self.peer([message(1)], user="a1")
        b = self.peer([message(2)], user="b1")
        rows = [(MAILBOX, 1, "127.0.0.1", a.port, f"a{i}", "secret", 0, 0, 0) for i in (1, 2, 3)]
        rows += [(MAILBOX, 1, "localhost", b.port, f"b{i}", "secret", 0, 0, 0) for i in (1, 2)]
        self.start(rows)
        log = self.inst.log()
        started = re.findall(r"TRT: Retriever #(\d\d) Host <([^>]*)> Started", log)
        self.assertEqual(sorted(h for _, h in started), sorted([f"127.0.0.1:{a.port}", f"localhost:{b.port}"]),
                         started)
        worker_a = next(w for w, h in started if h == f"127.0.0.1:{a.port}")
        users = re.findall(r"TRT: Retriever #%s User <([^>]*)> Started" % worker_a, log)
        self.assertEqual(users, ["a1", "a2", "a3"])
        self.assertEqual(len(a.sessions), 3)
        self.assertEqual(len(b.sessions), 2)


    # --- crash --------------------------------------------------------------------------------

    def test_a_download_left_by_a_killed_program_goes_at_start_and_with_the_cleaner(self):
        def leave(name):
            path = self.folder("Pop3Retriever", MAILBOX, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"From: s@remote.test\r\nSubject: half")
            os.utime(path, (time.time() - 60, time.time() - 60))
            return path

        at_start = leave("20240101000000000000001.in")
        peer = self.peer([])
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)], first_pass=False)
        self.assertFalse(os.path.exists(at_start))
        later = leave("20240101000000000000002.in")
        kept = self.folder("Pop3Retriever", MAILBOX, f"POP3UIDL_127.0.0.1#{peer.port}#remote.txt")
        with open(kept, "wb") as f:
            f.write(b"! list|\r\n")
        result = subprocess.run([find_program("zrretr_event"), "ZRSmtp - Cleaner Event"], env=self.inst.env())
        self.assertEqual(result.returncode, 0)
        self.assertTrue(wait_for(lambda: not os.path.exists(later)), self.inst.log()[-2000:])
        self.assertTrue(os.path.exists(kept))
        self.assertIn("Download(s) Left in", self.inst.log())

    def test_kill_during_collection_loses_nothing_and_stores_nothing_twice(self):
        count = 30
        peer = self.peer([message(i, b"y" * 2000 + b"\r\n") for i in range(1, count + 1)], delay=0.03)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "remote", "secret", 0, 0, 0)], first_pass=False)
        rng = random.Random(7)
        kills = 0
        for _ in range(3):
            wait_for(lambda: any(c.startswith("RETR") for c in peer.commands()), timeout=20)
            time.sleep(rng.uniform(0.05, 0.4))
            self.service.process.kill()
            self.service.process.wait()
            kills += 1
            self.launch()
        # Passes until the server's maildrop is empty (a pass may find the
        # serialize mutex abandoned by the killed process and skip).
        for _ in range(10):
            if not peer.messages:
                break
            n = self.passes()
            self.wake()
            wait_for(lambda: self.passes() > n or not peer.messages, timeout=20)
        self.assertEqual(peer.messages, [], self.inst.log()[-3000:])
        wait_for(lambda: not glob.glob(self.folder("Pop3External", MAILBOX, "*.in")))
        stored = glob.glob(self.folder("Pop3Mail", MAILBOX, "INBOX", "*.in*"))
        stored += glob.glob(self.folder("Pop3External", MAILBOX, "*.in"))
        subjects = collections.Counter()
        for path in stored:
            with open(path, "rb") as f:
                subjects[f.read().split(b"Subject: ")[1].split(b"\r\n")[0]] += 1
        self.assertEqual(sorted(subjects), sorted(b"message %d" % i for i in range(1, count + 1)))
        self.assertEqual(sum(n - 1 for n in subjects.values()), 0, (kills, subjects))

    def test_a_login_too_long_for_its_list_name_is_said_so(self):
        peer = self.peer([message(1)], user="u" * 300)
        self.start([(MAILBOX, 0, "127.0.0.1", peer.port, "u" * 300, "secret", 0, 0, 0)])
        log = self.inst.log()
        self.assertIn("Not Kept: name too long", log)
        self.assertNotIn("Unable to Take Over UID List", log)
        self.assertEqual(len(peer.messages), 1, "nothing collected, nothing deleted")

    # --- one list per login ---------------------------------------------------------------------

    def test_logins_the_old_filter_made_one_name_each_collect_their_own_mail_once(self):
        # Six logins of one server whose old list names met ("a/b", "a_b",
        # "A__B" next to "a__b"...), each maildrop with the same ids, kept on
        # one server and deleted on another; x_y on the second had a list
        # under the previous name with its first id marked collected.
        logins = ["a/b", "a_b", "A__B", "x_y", "..", "a%2Fb"]
        drops = lambda tag: {login: [b"From: s@remote.test\r\nSubject: %s %s %d\r\n\r\nbody\r\n"
                                     % (tag, login.encode(), i) for i in (1, 2, 3)] for login in logins}
        kept = self.peer([], maildrops=drops(b"kept"))
        deleted = self.peer([], maildrops=drops(b"deleted"))
        rows = []
        for n, login in enumerate(logins):
            rows.append((f"k{n}", 1, "127.0.0.1", kept.port, login, "secret", 0, 0, 0))
            rows.append((f"d{n}", 0, "127.0.0.1", deleted.port, login, "secret", 0, 0, 0))
        earlier = self.folder("Pop3Retriever", "d3", f"POP3UIDL_127.0.0.1#{deleted.port}_x_y.txt")
        os.makedirs(os.path.dirname(earlier))
        with open(earlier, "wb") as f:
            f.write(b"! Pop3 Uid Number|Pop3 Uid Reference|Pop3 Uid Done|\r\n1|uid-001|1|\r\n")
        self.start(rows)
        for _ in range(3):
            self.another_pass()

        def stored(mailbox):
            wait_for(lambda: not glob.glob(self.folder("Pop3External", mailbox, "*.in")))
            found = collections.Counter()
            for path in glob.glob(self.folder("Pop3Mail", mailbox, "INBOX", "*.in*")):
                with open(path, "rb") as f:
                    found[f.read().split(b"Subject: ")[1].split(b"\r\n")[0]] += 1
            return found

        log = self.inst.log()
        for n, login in enumerate(logins):
            with self.subTest(login=login):
                expected = lambda tag, numbers: collections.Counter(b"%s %s %d" % (tag, login.encode(), i)
                                                                     for i in numbers)
                self.assertEqual(stored(f"k{n}"), expected(b"kept", (1, 2, 3)), log[-3000:])
                self.assertEqual(len(kept.maildrop(login)), 3)
                if login == "x_y":
                    # Taken over once: its first message counts as collected,
                    # and since no session here stored it, it stays there.
                    self.assertEqual(stored(f"d{n}"), expected(b"deleted", (2, 3)))
                    self.assertEqual(deleted.maildrop(login), [drops(b"deleted")[login][0]])
                else:
                    self.assertEqual(stored(f"d{n}"), expected(b"deleted", (1, 2, 3)))
                    self.assertEqual(deleted.maildrop(login), [])
        for peer in (kept, deleted):
            self.assertEqual(sum(c.startswith("RETR") for c in peer.commands()), 17 if peer is deleted else 18)
        self.assertFalse(os.path.exists(earlier))
        self.assertEqual(log.count("TRT: UID List "), 1, log[-3000:])


if __name__ == "__main__":
    unittest.main()
