"""Relaying per recipient, receipts on delivery and clean line ends, over
real sockets in a private network namespace (unshare -r --net --mount):
dnsmasq on 192.0.2.53 holds the MX records, a small SMTP peer written here
listens on 192.0.2.40 (lines end in CR LF; it records each RCPT's answer,
the raw bytes of each text and the transactions it took) and another on
192.0.2.41 that ends lines on a bare CR or LF as well, as careless
receivers do.

- good1, bad1, good2 at one domain, bad1 refused with 550: good1 and good2
  get the text in one transaction, the sender one notice naming bad1 only;
  with 450 for bad1 the two are delivered, the queue entry keeps bad1 alone
  (its age kept) with one " - Will Retry" notice, and bad1 is delivered
  alone once the peer takes it.
- Receipts: none at acceptance; one naming the recipient after a 250 to
  the final "."; none, and one bounce, after a 554; one naming the local
  recipient after local delivery; none for an outside client, whose own
  "X-Ova-Smtp-Receipt:" line is dropped.
- The twelve smuggling forms, queued as stored text and submitted through
  smtplib: the CR LF peer's capture holds no CR or LF outside CR LF, and
  the CR peer sees one message for each.
- kill -9 of ZRSmtp at each step of such a delivery (RCPT, DATA, right
  after the peer's 250, a moment after the entry lost the recipients the
  peer took, while the rest of it is settled), then a restart: every
  recipient the peer took has the message exactly once; twice only when
  the kill came right after the 250, before the entry's rename (the kill
  found the recipient still queued), which no SMTP client can tell from a
  lost reply (RFC 5321 6.1); the sender hears of bad1 twice only when the
  kill came after its notice was queued and before the entry lost it. bad1
  is refused with 550 and with 450 in turn, so any four runs kill on both
  paths; eight kill at every step on both. A text the kill left without
  its recipients file goes once it is an hour old. ZR_RELAY_KILLS sets the
  number of runs (default 4).

Skipped where network namespaces are refused."""

import asyncio
import glob
import json
import os
import random
import re
import signal
import smtplib
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zrfixture import wait_for as poll  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
CRLF_PEER, CR_PEER = "192.0.2.40", "192.0.2.41"
KILLS = int(os.environ.get("ZR_RELAY_KILLS", "4"))
STEPS = ("rcpt", "data", "after250", "rewrite")
# How long a wait on the program may take: they end as soon as what they
# wait for is there, so the bound only has to outlast a loaded machine
# running a sanitizer build.
BOUND = 240
# The age at which the queue removes a text left without its recipients
# file, and a minute more.
ORPHAN_AGE = 3600 + 60
NUL = "\0"
FORMS = ("\n.\r\n", "\n.\n", "\r\n.\n", "\r.\r\n", "\r.\r", "\r\n.\r", "\n.\r", "\r\n" + NUL + ".\r\n",
         "\r\n." + NUL + "\r\n", "\r\n. \r\n", "\r\r\n.\r\r\n", "\r\n.\r\r\n")
SMUGGLED = "MAIL FROM:<evil@x.test>\r\nRCPT TO:<victim@x.test>\r\nDATA\r\nSmuggled\r\n"


def wait_for(condition, timeout=60, missing=None):
    """zrfixture's wait; running out of time with missing (a text, or a
    function that tells what is missing) fails with it."""
    value = poll(condition, timeout, 0.1)
    if not value and missing is not None:
        raise AssertionError(f"not within {timeout} s: " + (missing() if callable(missing) else missing))
    return value


class Peer:
    """An SMTP server on address:25. mode "crlf" ends lines on CR LF only,
    "cr" on CR LF, a bare CR or a bare LF. policy(address, times seen)
    gives a RCPT's answer; a transaction one of whose recipients begins
    with "dot554" gets 554 at the final ".". hook(step, transaction) runs
    at "rcpt" and "data" (the command read, before the answer), "dot" (the
    text is in, before the answer) and "after250" (the 250 sent)."""

    def __init__(self, address, mode):
        self.address, self.mode = address, mode
        self.seen = {}           # RCPT address -> times offered
        self.transactions = []   # taken: from, to, raw, data
        self.refused_dot = []
        self.unknown = []        # command lines it did not know
        self.hook = None
        self.policy = lambda address, seen: "250 OK"
        self.lock = threading.Lock()
        self.open = 0            # sessions not yet ended

    async def lines(self, reader, buffer):
        """One line at a time (without its end) as the mode reads it, and
        the raw bytes it came in."""
        while True:
            if self.mode == "crlf":
                at = buffer.find(b"\r\n")
                if at >= 0:
                    line, raw = bytes(buffer[:at]), bytes(buffer[:at + 2])
                    del buffer[:at + 2]
                    return line, raw
            else:
                match = re.search(rb"\r\n|\r(?=[^\n])|\n", buffer)
                if match:
                    line, raw = bytes(buffer[:match.start()]), bytes(buffer[:match.end()])
                    del buffer[:match.end()]
                    return line, raw
            chunk = await reader.read(65536)
            if not chunk:
                return None, None
            buffer += chunk

    async def session(self, reader, writer):
        buffer = bytearray()
        self.open += 1

        async def reply(text):
            writer.write(text.encode() + b"\r\n")
            await writer.drain()

        await reply("220 peer ESMTP")
        mail_from, rcpts = None, []
        try:
            while True:
                line, _ = await self.lines(reader, buffer)
                if line is None:
                    return
                word = line[:4].upper()
                if word in (b"EHLO", b"HELO"):
                    await reply("250 peer")
                elif word == b"MAIL":
                    mail_from, rcpts = line[10:].decode("latin-1").strip("<>"), []
                    await reply("250 OK")
                elif word == b"RCPT":
                    address = line[8:].decode("latin-1").strip("<> ")
                    with self.lock:
                        self.seen[address] = self.seen.get(address, 0) + 1
                        answer = self.policy(address, self.seen[address])
                    if self.hook:
                        self.hook("rcpt", {"to": address})
                    if answer.startswith("2"):
                        rcpts.append(address)
                    await reply(answer)
                elif word == b"DATA":
                    if self.hook:
                        self.hook("data", {"to": list(rcpts)})
                    await reply("354 go on")
                    raw, data = b"", b""
                    while True:
                        piece, bytes_in = await self.lines(reader, buffer)
                        if piece is None:
                            return
                        if piece == b".":
                            break
                        raw += bytes_in
                        data += (piece[1:] if piece.startswith(b".") else piece) + b"\r\n"
                    transaction = {"from": mail_from, "to": list(rcpts), "raw": raw.decode("latin-1"),
                                   "data": data.decode("latin-1")}
                    if self.hook:
                        self.hook("dot", transaction)
                    if any(r.startswith("dot554") for r in rcpts):
                        self.refused_dot.append(transaction)
                        await reply("554 5.7.1 Refused at the end")
                    else:
                        with self.lock:
                            self.transactions.append(transaction)
                        await reply("250 OK taken")
                        if self.hook:
                            self.hook("after250", transaction)
                    mail_from, rcpts = None, []
                elif word == b"RSET":
                    mail_from, rcpts = None, []
                    await reply("250 OK")
                elif word == b"NOOP":
                    await reply("250 OK")
                elif word == b"QUIT":
                    await reply("221 bye")
                    return
                else:
                    self.unknown.append(line.decode("latin-1"))
                    await reply("500 unknown command")
        except (ConnectionError, OSError):
            return
        finally:
            self.open -= 1
            writer.close()

    def start(self, loop):
        async def serve():
            return await asyncio.start_server(self.session, self.address, 25)
        asyncio.run_coroutine_threadsafe(serve(), loop).result(10)

    def delivered(self, address):
        with self.lock:
            return [t for t in self.transactions if address in t["to"]]


def setup_namespace(work):
    from zrfixture import namespace_network
    records = ["--local=/test/", "--host-record=mx.peer.test," + CRLF_PEER, "--host-record=mx.crpeer.test," + CR_PEER]
    for domain in ("rcpt.test", "grey.test", "receipt.test", "raw.test", "kill.test"):
        records.append(f"--mx-host={domain},mx.peer.test,10")
    records.append("--mx-host=cr.test,mx.crpeer.test,10")
    return namespace_network(work, (CRLF_PEER, CR_PEER, "192.0.2.53"), records)

def inbox(server, mailbox="alice"):
    found = []
    for path in sorted(glob.glob(os.path.join(server.folder("Pop3Mail"), mailbox, "INBOX", "*.in*"))):
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        head = text.split("\r\n\r\n", 1)[0]
        subject = [l[9:] for l in head.split("\r\n") if l.startswith("Subject: ")]
        found.append({"subject": subject[0] if subject else "", "text": text})
    return found


def entries(server, domain):
    """The queue entries of a domain in every phase: relative path -> text."""
    out = {}
    for path in glob.glob(os.path.join(server.inst.home, "Domains*", domain, "*.rcpt")):
        try:
            with open(path, "rb") as f:
                out[os.path.relpath(path, server.inst.home)] = f.read().decode("latin-1")
        except FileNotFoundError:
            pass
    return out


def templates(server):
    os.makedirs(server.folder("Template"), exist_ok=True)
    for name in ("rcpterror", "mailerror", "domainerror", "fromerror"):
        with open(os.path.join(server.folder("Template"), name + ".template"), "w", newline="") as f:
            f.write(f"Subject: <subject/>\r\n\r\nNOTICE {name} FOR <rcpt/>: <error/>\r\n")
    with open(os.path.join(server.folder("Template"), "returnreceipt.template"), "w", newline="") as f:
        f.write("Subject: Receipt: <subject/>\r\n\r\nRECEIPT FOR <rcpt/>: <error/>\r\n")


def queue_pair(server, domain, name, body, rcpt, age=None):
    folder = os.path.join(server.folder("Domains"), domain)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".in"), "wb") as f:
        f.write(body.encode("latin-1"))
    path = os.path.join(folder, name + ".rcpt")
    with open(path, "wb") as f:
        f.write(rcpt.encode())
    if age is not None:
        os.utime(path, (age, age))


def queue_forms(server):
    """One pair per form and peer, queued by hand as the spool stores text."""
    stem = 20240101000000000000100
    for domain in ("raw.test", "cr.test"):
        for i, form in enumerate(FORMS):
            body = f"From: alice@local.test\r\nSubject: form {i}\r\n\r\nbefore{form}{SMUGGLED}after\r\n"
            queue_pair(server, domain, str(stem + i), body, f"<alice@local.test\r\n>form{i}@{domain}\r\n")


def scenarios(work, peers):
    from test_smtp_server import PASSWORD, Server
    crlf, cr = peers
    crlf.policy = lambda address, seen: (
        "550 5.1.1 No such user" if address.startswith("bad") else
        "450 4.2.0 Greylisted" if address.startswith("grey") and seen == 1 else "250 OK")
    users = "alice@local.test|alice|||0||\r\nbob@local.test|bob|||0||\r\n"
    server = Server(keys={"Dns Server 1": "192.0.2.53"}, tables={"LocalUsers.txt": users}, moved_clock=True)
    result = {}
    try:
        templates(server)
        server.program.stop()
        queue_forms(server)
        # An hour old: the entry that keeps the greylisted recipient keeps
        # that age.
        age = int(time.time()) - 3600
        queue_pair(server, "grey.test", "20240101000000000000200",
                   "From: alice@local.test\r\nSubject: one greylisted\r\n\r\nfor all three\r\n",
                   "<alice@local.test\r\n>good3@grey.test\r\n>grey1@grey.test\r\n>good4@grey.test\r\n", age)
        server.program = server.inst.start("ZRSmtp", "-debug")
        server.port = server.program.port
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("alice@local.test", ["good1@rcpt.test", "bad1@rcpt.test", "good2@rcpt.test"],
                       "From: alice@local.test\r\nSubject: three at one domain\r\n\r\nfor good1 and good2\r\n")
            receipt = "From: alice@local.test\r\nReturn-Receipt-To: alice@local.test\r\nSubject: {}\r\n\r\nx\r\n"
            s.sendmail("alice@local.test", ["r250@receipt.test", "bob@local.test"], receipt.format("receipt 250"))
            s.sendmail("alice@local.test", ["dot554@receipt.test"], receipt.format("receipt 554"))
            # Every form in one submitted message, to both kinds of peer.
            text = "From: alice@local.test\r\nSubject: forms submitted\r\n\r\n" + "".join(
                f"line {i}{form}" for i, form in enumerate(FORMS)) + SMUGGLED + "last\r\n"
            s.sendmail("alice@local.test", ["submitted@raw.test", "submitted@cr.test"], text.encode("latin-1"))
        # An outside client: its request and its forged field give nothing.
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.sendmail("mallory@outside.test", ["bob@local.test"],
                       "From: mallory@outside.test\r\nReturn-Receipt-To: victim@outside.test\r\n"
                       "X-Ova-Smtp-Receipt: victim@outside.test\r\nSubject: outside\r\n\r\nx\r\n")

        def subjects(mailbox="alice"):
            return [m["subject"] for m in inbox(server, mailbox)]
        expected = ["Error: Smtp Server refuses RCPT", "Error: Smtp Server refuses RCPT - Will Retry",
                    "Error: Smtp Server refuses final DOT (End of DATA)", "Receipt: receipt 250"]
        wait_for(lambda: all(e in subjects() for e in expected) and subjects().count("Receipt: receipt 250") >= 2
                 and len(subjects("bob")) >= 2 and len(crlf.transactions) >= 12 + 1 + 3 and
                 len(cr.transactions) >= 12 + 1, BOUND,
                 lambda: f"alice has {subjects()}, bob {subjects('bob')}, the peers {len(crlf.transactions)} "
                         f"and {len(cr.transactions)} transactions")
        # The greylisted recipient's entry has moved on whole (its
        # recipients file goes last): nothing of it moves until the clock
        # does.
        wait_for(lambda: entries(server, "grey.test") and not [p for p in entries(server, "grey.test")
                                                              if p.startswith("Domains/")], BOUND)
        result["grey_queued"] = entries(server, "grey.test")
        result["grey_age"] = {p: os.path.getmtime(os.path.join(server.inst.home, p)) - age
                              for p in result["grey_queued"]}
        result["transactions_before_retry"] = json.loads(json.dumps(crlf.transactions))
        # The greylisted recipient once phase 1 comes round.
        server.inst.move_clock(61)
        wait_for(lambda: crlf.delivered("grey1@grey.test"), BOUND, "grey1 was not delivered on the retry")
        wait_for(lambda: not entries(server, "grey.test"), BOUND, "the greylisted entry stays")
        # Every notice and receipt is in its mailbox, or queued.
        assert server.settle(BOUND), server.in_transit()
        result["alice"] = inbox(server)
        result["bob"] = inbox(server, "bob")
        result["queued"] = {d: entries(server, d) for d in ("rcpt.test", "grey.test", "receipt.test", "raw.test",
                                                             "cr.test", "outside.test")}
        server.program.stop()
        result["log"] = server.inst.log()
    finally:
        server.close()
    return result


def kill_runs(work, crlf):
    """kill -9 at each step of a delivery to good1, bad1 and good2, then a
    restart, again and again (one installation, one message per run)."""
    from test_smtp_server import PASSWORD, Server
    users = "alice@local.test|alice|||0||\r\n"
    server = Server(keys={"Dns Server 1": "192.0.2.53"}, tables={"LocalUsers.txt": users}, moved_clock=True)
    templates(server)
    rng = random.Random(1063)
    runs = []
    try:
        for run in range(KILLS):
            step = STEPS[run % len(STEPS)]
            # 550 for bad1 at every other run, else 450 then 250; the next
            # four runs swap them, so eight give every step both.
            permanent = (run + run // len(STEPS)) % 2 == 1
            names = [f"good1.r{run}@kill.test", f"bad1.r{run}@kill.test", f"good2.r{run}@kill.test"]
            crlf.policy = lambda address, seen, permanent=permanent: (
                "250 OK" if not address.startswith("bad1.") else "550 5.1.1 No such user" if permanent else
                "450 4.2.0 Greylisted" if seen == 1 else "250 OK")
            pid = server.program.process.pid
            killed = threading.Event()

            def kill():
                if not killed.is_set():
                    killed.set()
                    os.kill(pid, signal.SIGKILL)

            def after_the_rename(names=names, kill=kill, killed=killed):
                # The entry no longer lists the recipients the peer took
                # (it lists bad1 alone, or is gone): a moment later, while
                # the rest is settled, the kill comes.
                deadline = time.monotonic() + BOUND
                while time.monotonic() < deadline and not killed.is_set():
                    queued = "".join(entries(server, "kill.test").values())
                    if ">" + names[0] not in queued and ">" + names[2] not in queued:
                        time.sleep(rng.uniform(0, 0.03))
                        break
                    time.sleep(0.001)
                kill()

            def hook(where, info, step=step, names=names):
                if killed.is_set() or not any(n in json.dumps(info) for n in names):
                    return
                if step == "rcpt" and where == "rcpt" and info["to"] == names[2]:
                    kill()
                elif step == "data" and where == "data":
                    kill()
                elif step == "after250" and where == "after250":
                    kill()
                elif step == "rewrite" and where == "after250":
                    threading.Thread(target=after_the_rename, daemon=True).start()
            crlf.hook = hook
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
                s.login("alice", PASSWORD)
                s.sendmail("alice@local.test", names, f"From: alice@local.test\r\nSubject: kill {run}\r\n\r\nx\r\n")
            wait_for(killed.is_set, BOUND, f"run {run}: the delivery never reached its {step} step")
            server.program.process.wait()
            crlf.hook = None
            # What the dead program had sent is read to its end (a "." sent
            # before the kill is taken after it): then which recipients the
            # peer took while the entry still listed them.
            wait_for(lambda: crlf.open == 0, BOUND, "the peer's session did not end")
            queued = "".join(entries(server, "kill.test").values())
            window = sorted(n for n in names if crlf.delivered(n) and ">" + n in queued)
            bad_queued = ">" + names[1] in queued
            notice_before = any(names[1] in text for text in spool_texts(server))
            server.program = server.inst.start("ZRSmtp", "-debug")
            server.port = server.program.port
            if not permanent:
                # The deferred recipient, in the next phase once it is due.
                wait_for(lambda: not [p for p in entries(server, "kill.test") if p.startswith("Domains/")], BOUND)
                server.inst.move_clock(61)
            wanted = names if not permanent else [names[0], names[2]]

            def left():
                return [os.path.join(folder, name)
                        for folder in glob.glob(os.path.join(server.inst.home, "Domains*", "kill.test"))
                        for name in os.listdir(folder)]
            # Done: every recipient served, and nothing of the pair queued
            # in any phase (its text goes right after its recipients file).
            wait_for(lambda: all(crlf.delivered(n) for n in wanted) and not entries(server, "kill.test"), BOUND,
                     lambda: f"run {run} ({step}): delivered "
                             f"{[n for n in wanted if crlf.delivered(n)]}, left {left()}")
            texts = [os.path.basename(p) for p in left()]
            if texts:
                # The kill may have come between the two: such a text goes
                # once it is old enough that no writer can be making its
                # pair.
                server.inst.move_clock(ORPHAN_AGE)
                wait_for(lambda: not left(), BOUND, lambda: f"run {run} ({step}): left {left()}")
            orphan = [t for t in texts if t + ": its recipients file is gone" in server.inst.log()]
            # Every notice the program made has reached the mailbox.
            assert server.settle(BOUND), f"run {run}: on its way: {server.in_transit()}"
            notices = [m["subject"] for m in inbox(server) if names[1] in m["text"]]
            runs.append({"run": run, "step": step, "permanent": permanent, "window": window,
                         "notice_twice_allowed": step == "rewrite" and notice_before and bad_queued,
                         "notices": notices, "orphan": orphan,
                         "counts": {n: len(crlf.delivered(n)) for n in names}})
    finally:
        server.close()
    return runs


def spool_texts(server):
    texts = []
    for folder in ("Incoming", "Received", "Mails", "Pop3Mail"):
        for path in glob.glob(os.path.join(server.inst.home, folder, "**", "*"), recursive=True):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    texts.append(f.read().decode("latin-1"))
    return texts


def inner(work):
    dnsmasq = setup_namespace(work)
    time.sleep(0.5)
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    crlf, cr = Peer(CRLF_PEER, "crlf"), Peer(CR_PEER, "cr")
    crlf.start(loop)
    cr.start(loop)
    results = {}
    try:
        results["scenarios"] = scenarios(work, (crlf, cr))
        results["crlf"] = {"transactions": crlf.transactions, "refused_dot": crlf.refused_dot,
                           "unknown": crlf.unknown, "seen": crlf.seen}
        results["cr"] = {"transactions": cr.transactions, "unknown": cr.unknown}
        crlf.transactions, crlf.seen = [], {}
        results["kills"] = kill_runs(work, crlf)
    finally:
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class RelayRecipients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrrcpt.")
        cls.r = run_in_namespace(__file__, cls.work, 600 + 60 * KILLS)
        cls.s = cls.r["scenarios"]
        cls.taken = cls.r["crlf"]["transactions"]

    def to(self, address):
        return [t for t in self.taken if address in t["to"]]

    def notices(self, subject):
        return [m for m in self.s["alice"] if m["subject"] == subject]

    def test_a_refused_recipient_fails_only_itself(self):
        (t,) = self.to("good1@rcpt.test")
        self.assertEqual(t["to"], ["good1@rcpt.test", "good2@rcpt.test"])
        self.assertIn("for good1 and good2", t["data"])
        self.assertEqual(self.r["crlf"]["seen"]["bad1@rcpt.test"], 1)
        (notice,) = self.notices("Error: Smtp Server refuses RCPT")
        self.assertIn("NOTICE rcpterror FOR bad1@rcpt.test: 550 5.1.1 No such user", notice["text"])
        self.assertNotIn("good1@rcpt.test", notice["text"].split("\r\n\r\n", 1)[1].split("\r\n")[0])
        self.assertEqual(self.s["queued"]["rcpt.test"], {})

    def test_a_deferred_recipient_alone_waits_and_is_delivered_once_taken(self):
        first = [t for t in self.s["transactions_before_retry"] if "good3@grey.test" in t["to"]]
        self.assertEqual([t["to"] for t in first], [["good3@grey.test", "good4@grey.test"]])
        queued = self.s["grey_queued"]
        self.assertEqual(len(queued), 1, queued)
        (path, text), = queued.items()
        self.assertTrue(path.startswith("DomainsMail1/grey.test/"), path)
        self.assertEqual(text, "<alice@local.test\r\n>grey1@grey.test\r\n")
        # The entry keeps the age of the message.
        self.assertLess(abs(self.s["grey_age"][path]), 2)
        (retry,) = self.to("grey1@grey.test")
        self.assertEqual(retry["to"], ["grey1@grey.test"])
        for address in ("good3@grey.test", "good4@grey.test"):
            self.assertEqual(len(self.to(address)), 1, address)
        (notice,) = self.notices("Error: Smtp Server refuses RCPT - Will Retry")
        self.assertIn("FOR grey1@grey.test: 450 4.2.0 Greylisted", notice["text"])
        self.assertEqual(self.s["queued"]["grey.test"], {})

    def test_receipts_mean_delivery_and_name_the_recipient(self):
        receipts = sorted(m["text"].split("\r\n\r\n", 1)[1].strip() for m in self.notices("Receipt: receipt 250"))
        self.assertEqual(receipts, ["RECEIPT FOR bob@local.test: Delivered to the mailbox of bob@local.test",
                                    "RECEIPT FOR r250@receipt.test: 250 OK taken"])
        self.assertEqual(self.notices("Receipt: receipt 554"), [])
        self.assertEqual([m["subject"] for m in self.s["alice"] if m["subject"].startswith("Receipt: SMTP")], [])
        (bounce,) = self.notices("Error: Smtp Server refuses final DOT (End of DATA)")
        self.assertIn("NOTICE mailerror FOR dot554@receipt.test: 554 5.7.1", bounce["text"])
        # The field only this server writes is not passed on.
        (relayed,) = self.to("r250@receipt.test")
        self.assertNotIn("X-Ova-Smtp-Receipt", relayed["data"])
        self.assertIn("Return-Receipt-To: alice@local.test", relayed["data"])

    def test_an_outside_client_gets_no_receipt(self):
        outside = [m for m in self.s["bob"] if m["subject"] == "outside"]
        self.assertEqual(len(outside), 1)
        self.assertNotIn("X-Ova-Smtp-Receipt", outside[0]["text"])
        self.assertNotIn("sent to victim@outside.test", self.s["log"])
        self.assertEqual(self.s["queued"]["outside.test"], {})

    def test_twelve_forms_leave_no_bare_cr_or_lf_and_one_message_each(self):
        raw = [t for t in self.taken if t["to"][0].endswith("@raw.test")]
        self.assertEqual(len(raw), len(FORMS) + 1)
        for t in raw:
            stripped = t["raw"].replace("\r\n", "")
            self.assertNotIn("\r", stripped, t["to"])
            self.assertNotIn("\n", stripped, t["to"])
            self.assertIn("after" if "form" in t["to"][0] else "last", t["data"])
        cr = self.r["cr"]["transactions"]
        self.assertEqual(sorted(t["to"][0] for t in cr),
                         sorted([f"form{i}@cr.test" for i in range(len(FORMS))] + ["submitted@cr.test"]))
        self.assertEqual(self.r["cr"]["unknown"], [])
        for t in cr:
            self.assertIn("Smuggled", t["data"])
        self.assertEqual(self.s["queued"]["raw.test"], {})
        self.assertEqual(self.s["queued"]["cr.test"], {})

    def test_kill_at_every_step_gives_each_taken_recipient_the_message_once(self):
        runs = self.r["kills"]
        self.assertEqual(len(runs), KILLS)
        self.assertEqual({r["permanent"] for r in runs}, {True, False} if KILLS >= 2 else {runs[0]["permanent"]})
        for run in runs:
            for address, count in run["counts"].items():
                wanted = 0 if run["permanent"] and address.startswith("bad1.") else 1
                if run["step"] == "after250" and address in run["window"]:
                    wanted = 2  # the peer took the text, the program died before its rename
                self.assertEqual(count, wanted, run)
            if run["permanent"]:
                # Twice only when the kill came after the notice was queued
                # and before the entry lost the recipient.
                self.assertIn(len(run["notices"]), (1, 2) if run["notice_twice_allowed"] else (1,), run)
            else:
                self.assertIn(len(run["notices"]), (0, 1), run)
        print("\nkill runs:", [(r["step"], 550 if r["permanent"] else 450, r["window"], r["orphan"]) for r in runs],
              file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
