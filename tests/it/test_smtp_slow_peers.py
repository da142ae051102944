"""The outbound mailer against slow and particular next servers, and the end
of a session dropped in the middle of its data, over real sockets in a
private network namespace (unshare -r --net --mount): dnsmasq on
192.0.2.53 holds the MX records, a scripted SMTP peer listens on
203.0.113.10 and holds a reply until the test lets it go.

- Waits (RFC 5321 4.5.3.2): "." answered after 45 s, 120 s and 9 min, RCPT
  after 35 s and 4 min: each message reaches the peer once, in the first
  session, the queue entry is done and the sender hears nothing. Past the
  RFC's waits (11 min for ".", 5.5 min for RCPT) the mailer gives up on
  that connection and the message stays queued. ZRSmtp's clock is moved
  (ZR_CLOCK_FILE) while the peer holds its reply, so no test waits real
  minutes: the wait for a reply is on that clock.
- Refusals whole: a three-line 550 to RCPT reaches the sender's notice with
  all three lines, and the notice names the host by its full name; a peer
  that answers 452 after 3 recipients of 8 gets all 8 over the next
  transactions of one session, each once, and no notice goes.
- End of file: a client at 203.0.113.20 (outside, so the block lists are
  asked) drops its connection after 354 and 200 lines of text: the session
  ends and Incoming is empty within 2 s, with "Smtp Enable DNS BL
  Threading" 0 and 1.

Skipped where network namespaces are refused or dnsmasq is missing."""

import asyncio
import glob
import json
import os
import smtplib
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_smtp_relay_recipients import inbox  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
PEER, CLIENT, DNS = "203.0.113.10", "203.0.113.20", "192.0.2.53"
# (step the peer holds its reply at, seconds it holds it) within the RFC's
# waits, then beyond them.
WITHIN = (("dot", 45), ("dot", 120), ("dot", 540), ("rcpt", 35), ("rcpt", 240))
BEYOND = (("dot", 660), ("rcpt", 330))
MULTI = ["550-5.1.1 The mailbox <multi@slow.test> does not exist.",
         "550-5.1.1 Please check the address and try again;",
         "550 5.1.1 see https://example.test/help for more."]
LIMIT = 3  # recipients the peer takes in one transaction
MANY = [f"r{i}@limit.test" for i in range(1, 9)]


def wait_for(condition, timeout=60, missing=None):
    from zrfixture import wait_for as poll
    value = poll(condition, timeout, 0.1)
    if not value and missing is not None:
        raise AssertionError(f"not within {timeout} s: " + (missing() if callable(missing) else missing))
    return value


def name_of(step, seconds):
    return f"{step}{seconds}@slow.test"


class Peer:
    """An SMTP server on PEER:25. A recipient named in holds gets its RCPT
    reply ("rcpt") or the reply to the final "." of its transaction
    ("dot") only once the test releases it: reached[address] is set when
    the peer holds, release(address) lets the reply go. It takes at most
    LIMIT recipients of limit.test in one transaction (452 after them) and
    refuses multi@slow.test with a three-line 550. It records every
    session, every RCPT offered (with its session) and every transaction
    it took."""

    def __init__(self, loop):
        self.loop = loop
        self.holds = {}
        self.reached = {}
        self.releases = {}
        self.sessions = 0
        self.offered = []       # (session, address)
        self.transactions = []  # {"session", "from", "to", "data"}
        self.gone = []          # held replies whose client had left when they went
        self.refuse = set()     # recipients refused with 550
        self.lock = threading.Lock()

    def hold(self, address, step):
        self.holds[address] = step
        self.reached[address] = threading.Event()
        self.releases[address] = asyncio.Event()

    def release(self, address):
        self.loop.call_soon_threadsafe(self.releases[address].set)

    async def held(self, address, step, reader):
        if self.holds.get(address) != step:
            return True
        self.reached[address].set()
        await self.releases[address].wait()
        # The client may have given up meanwhile: its end of the stream is
        # waiting to be read.
        try:
            gone = await asyncio.wait_for(reader.read(1), 0.05) == b""
        except asyncio.TimeoutError:
            gone = False
        if gone:
            self.gone.append(address)
        return not gone

    async def session(self, reader, writer):
        with self.lock:
            self.sessions += 1
            number = self.sessions

        async def reply(*lines):
            writer.write("".join(line + "\r\n" for line in lines).encode())
            await writer.drain()

        try:
            await reply("220 peer.test ESMTP")
            sender, rcpts = None, []
            while True:
                line = await reader.readline()
                if not line:
                    return
                line = line.decode("latin-1").rstrip("\r\n")
                word = line[:4].upper()
                if word in ("EHLO", "HELO"):
                    await reply("250 peer.test")
                elif word == "MAIL":
                    sender, rcpts = line[10:].strip("<> "), []
                    await reply("250 2.1.0 OK")
                elif word == "RCPT":
                    address = line[8:].strip("<> ")
                    with self.lock:
                        self.offered.append((number, address))
                    if address == "multi@slow.test":
                        await reply(*MULTI)
                        continue
                    if address in self.refuse:
                        await reply("550 5.1.1 No such user")
                        continue
                    if address.endswith("@limit.test") and len(rcpts) >= LIMIT:
                        await reply("452 4.5.3 Error: too many recipients")
                        continue
                    if not await self.held(address, "rcpt", reader):
                        return
                    rcpts.append(address)
                    await reply("250 2.1.5 OK")
                elif word == "DATA":
                    await reply("354 End data with <CR><LF>.<CR><LF>")
                    data = b""
                    while True:
                        piece = await reader.readline()
                        if not piece:
                            return
                        if piece == b".\r\n":
                            break
                        data += piece
                    for address in rcpts:
                        if not await self.held(address, "dot", reader):
                            return
                    with self.lock:
                        self.transactions.append({"session": number, "from": sender, "to": list(rcpts),
                                                  "data": data.decode("latin-1")})
                    await reply("250 2.0.0 Ok: queued")
                    sender, rcpts = None, []
                elif word == "RSET":
                    sender, rcpts = None, []
                    await reply("250 2.0.0 OK")
                elif word == "QUIT":
                    await reply("221 2.0.0 Bye")
                    return
                else:
                    await reply("502 5.5.2 Error: command not recognized")
        except (ConnectionError, OSError):
            return
        finally:
            writer.close()

    def start(self):
        async def serve():
            return await asyncio.start_server(self.session, PEER, 25)
        asyncio.run_coroutine_threadsafe(serve(), self.loop).result(10)

    def copies(self, address):
        with self.lock:
            return [t for t in self.transactions if address in t["to"]]

    def sessions_offered(self, address):
        with self.lock:
            return sorted({s for s, a in self.offered if a == address})


def queued(server, domain):
    return sorted(os.path.relpath(p, server.inst.home)
                  for p in glob.glob(os.path.join(server.inst.home, "Domains*", domain, "*")))


def send(server, recipients, subject):
    from test_smtp_server import PASSWORD
    with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
        s.login("alice", PASSWORD)
        s.sendmail("alice@local.test", recipients, f"From: alice@local.test\r\nSubject: {subject}\r\n\r\nbody\r\n")


def mailer(peer):
    """The waits, the refusals and the recipient limit, against one ZRSmtp
    whose clock the test moves."""
    from test_smtp_server import Server
    server = Server(keys={"Dns Server 1": DNS, "Dispatcher Timer": "3600", "Mailer Short Timer": "3600"},
                    moved_clock=True)
    result = {"rows": {}}
    try:
        # Refusals whole, and a transaction the peer fills.
        send(server, ["multi@slow.test"], "multi-line refusal")
        send(server, MANY, "eight at a limit")
        wait_for(lambda: all(peer.copies(a) for a in MANY) and not queued(server, "limit.test"), 60,
                 lambda: f"delivered {[a for a in MANY if peer.copies(a)]}, queued {queued(server, 'limit.test')}")
        wait_for(lambda: [m for m in inbox(server) if "multi@slow.test" in m["text"]], 60, "no notice for multi")

        for step, seconds in WITHIN + BEYOND:
            address = name_of(step, seconds)
            peer.hold(address, step)
            send(server, [address], f"held {step} {seconds}")
            wait_for(peer.reached[address].is_set, 60, f"the mailer never reached {step} for {address}")
            before = server.inst.log().count("SMT: No Reply From mx.peer.test")
            server.inst.move_clock(seconds)
            # The wait is on the moved clock: its watchdog looks at it ten
            # times a second; the reply goes after several looks.
            time.sleep(1)
            peer.release(address)
            if (step, seconds) in WITHIN:
                wait_for(lambda: peer.copies(address) and not queued(server, "slow.test"), 60,
                         lambda: f"{address}: copies {len(peer.copies(address))}, queued {queued(server, 'slow.test')}")
            else:
                wait_for(lambda: server.inst.log().count("SMT: No Reply From mx.peer.test") > before and
                         queued(server, "slow.test"), 60, f"{address}: the mailer did not give up")
                wait_for(lambda: address in peer.gone, 30, f"{address}: the peer never saw the mailer leave")
            result["rows"][address] = {"copies": len(peer.copies(address)), "sessions": peer.sessions_offered(address),
                                       "queued": queued(server, "slow.test")}
            if (step, seconds) in BEYOND:
                # Out of the way of the next row (it would be tried again).
                for path in glob.glob(os.path.join(server.inst.home, "Domains*", "slow.test", "*")):
                    os.remove(path)

        # Whatever notice the rows made is queued before this marker.
        send(server, ["alice@local.test"], "marker")
        wait_for(lambda: "marker" in [m["subject"] for m in inbox(server)], 60, "the marker never arrived")
        result["inbox"] = inbox(server)
        result["limit"] = {a: {"copies": len(peer.copies(a)), "sessions": peer.sessions_offered(a)} for a in MANY}
        result["limit_transactions"] = [t["to"] for t in peer.transactions if t["to"][0].endswith("@limit.test")]
    finally:
        server.close()
    return result


def end_of_file():
    """A session dropped after 354 and 200 lines, from an outside address,
    with the DNS block lists asked in a thread of their own or not."""
    from test_smtp_server import DOMAIN, Server
    envelope = f"EHLO x\r\nMAIL FROM:<ext@remote.test>\r\nRCPT TO:<alice@{DOMAIN}>\r\nDATA\r\n".encode()
    text = b"".join(b"Line %d of the text\r\n" % i for i in range(200))
    result = {}
    for threading_on in ("0", "1"):
        keys = {"Smtp Enable DNS BL Threading": threading_on, "Check Email DnsBL": "1", "Smtp Service IP": DNS,
                "Dns Server 1": DNS}
        server = Server(users=False, keys=keys, tables={"LocalUsers.txt": f"alice@{DOMAIN}|alice|||0||\r\n",
                                                        "DnsBLServers.txt": "bl.test|R|127.0.0.2|0|5|N|\r\n"})
        try:
            closes = server.inst.journals().count(" CLOSE ")
            sock = socket.socket()
            sock.bind((CLIENT, 0))
            sock.connect((DNS, server.port))
            sock.sendall(envelope)
            answers = b""
            while b"\r\n354 " not in answers:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answers += chunk
            made = bool(server.files("Incoming", "*.in"))
            sock.sendall(text)
            sock.close()
            ended = time.monotonic()
            gone = wait_for(lambda: server.inst.journals().count(" CLOSE ") > closes and
                            not server.files("Incoming"), 2)
            result[threading_on] = {"354": b"\r\n354 " in answers, "made": made, "gone": bool(gone),
                                    "after": time.monotonic() - ended, "left": server.files("Incoming")}
        finally:
            server.close()
    return result


def run_with_peer(work, domains, addresses, body, refuse=()):
    """Inside the namespace: dnsmasq with the MX of each domain at PEER,
    the peer started (refusing the given recipients), then body(peer) whose
    dict goes into work/results.json."""
    from zrfixture import namespace_network
    records = ["--local=/test/", "--host-record=mx.peer.test," + PEER]
    records += [f"--mx-host={domain},mx.peer.test,10" for domain in domains]
    dnsmasq = namespace_network(work, (PEER, DNS, *addresses), records)
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    peer = Peer(loop)
    peer.refuse = set(refuse)
    peer.start()
    try:
        results = body(peer)
    finally:
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


def inner(work):
    def body(peer):
        return {"mailer": mailer(peer), "peer_gone": peer.gone, "end_of_file": end_of_file()}
    run_with_peer(work, ("slow.test", "limit.test"), (CLIENT,), body)


class SlowPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrslow.")
        cls.r = run_in_namespace(__file__, cls.work, 600)
        cls.m = cls.r["mailer"]

    def notices(self, text):
        return [m for m in self.m["inbox"] if text in m["text"] and m["subject"] != "marker"]

    def test_replies_within_the_rfc_waits_deliver_once_in_the_first_session(self):
        for step, seconds in WITHIN:
            address = name_of(step, seconds)
            with self.subTest(step=step, seconds=seconds):
                row = self.m["rows"][address]
                self.assertEqual(row["copies"], 1, row)
                self.assertEqual(len(row["sessions"]), 1, row)
                self.assertEqual(row["queued"], [], row)
                self.assertEqual(self.notices(address), [])

    def test_past_the_rfc_waits_the_mailer_gives_up_the_connection_and_keeps_the_message(self):
        for step, seconds in BEYOND:
            address = name_of(step, seconds)
            with self.subTest(step=step, seconds=seconds):
                row = self.m["rows"][address]
                self.assertIn(address, self.r["peer_gone"])
                self.assertEqual(row["copies"], 0, row)
                self.assertTrue(row["queued"], row)
                self.assertEqual(self.notices(address), [])

    def test_a_multi_line_refusal_reaches_the_notice_whole_naming_the_host_in_full(self):
        (notice,) = self.notices("multi@slow.test")
        body = notice["text"].split("\r\n\r\n", 1)[1]
        for line in MULTI:
            self.assertIn(line, body)
        self.assertIn("This is the mail system at mx.local.test.", body)

    def test_a_full_transaction_sends_the_rest_in_the_next_ones_of_the_same_session(self):
        for address, row in self.m["limit"].items():
            self.assertEqual(row["copies"], 1, (address, row))
        sessions = {s for row in self.m["limit"].values() for s in row["sessions"]}
        self.assertEqual(len(sessions), 1, self.m["limit"])
        # The order the queue hands the recipients over in is not fixed; each
        # goes once, and each transaction is as full as the peer lets it be.
        transactions = self.m["limit_transactions"]
        self.assertEqual([len(t) for t in transactions], [3, 3, 2], transactions)
        self.assertEqual(sorted(a for t in transactions for a in t), sorted(MANY), transactions)
        self.assertEqual([m["subject"] for m in self.m["inbox"] if "limit.test" in m["text"]], [])

    def test_end_of_file_ends_the_session_whatever_the_block_list_threading(self):
        for threading_on, row in self.r["end_of_file"].items():
            with self.subTest(threading=threading_on):
                self.assertTrue(row["354"] and row["made"], row)
                self.assertTrue(row["gone"], row)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
