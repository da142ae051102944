"""One slow or refusing next server delays only its own mail, in a private
network namespace (unshare -r --net --mount) with dnsmasq on 192.0.2.53 and
scripted SMTP peers on TEST-NET addresses; ZRSmtp's clock is moved
(ZR_CLOCK_FILE), so no row waits real minutes. One ZRSmtp, one table of
rows, each row's evidence gathered in the namespace and judged here:

- held: the peer of slow.test holds its reply to "." (the clock moved 90 s
  meanwhile); a message to a local mailbox and one to another peer are
  delivered while it holds, and the held message reaches its peer once.
- backup: the first exchanger of backup.test answers its greeting 554; the
  second (preference 20) takes the message; no notice.
- nxdomain: mail to a domain whose name does not exist comes back to its
  sender at the mailer's first attempt, with 5.4.4.
- per-session limit: a peer that takes 3 recipients per session (452 to
  the 4th, also to the first RCPT of a second transaction) gets all 7 over
  later sessions; the sender hears nothing.
- receipts: a body line and a refused command line "Return-Receipt-To:"
  order no receipt; the header field does, once.
- implicit TLS: a forwarder on port 465 that answers the TLS handshake only
  after 90 s (moved clock) gets the message once.
- resolver: the question whether a recipient's domain names this host is
  asked of the name server once for many messages (dnsmasq's query log).

Skipped where network namespaces are refused or dnsmasq is missing."""

import asyncio
import glob
import json
import os
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DNSMASQ = "/usr/sbin/dnsmasq"
DNS = "192.0.2.53"
SLOW, OTHER, REFUSER, BACKUP, LIMITED, TLSPEER = (f"203.0.113.{n}" for n in (10, 11, 12, 13, 14, 15))
LIMIT = 3
MANY = [f"r{i}@limited.test" for i in range(1, 8)]
HELD_SECONDS = 90


def wait_for(condition, timeout, missing):
    from zrfixture import wait_for as poll
    value = poll(condition, timeout, 0.05)
    if not value:
        raise AssertionError(f"not within {timeout} s: " + (missing() if callable(missing) else missing))
    return value


class Peer:
    """An SMTP server on one address. greeting: its first line; holds: the
    recipients whose reply to "." waits until release(address);
    per_session: recipients taken in one session (452 after them). It
    records every transaction it took and every session."""

    def __init__(self, loop, address, greeting="220 peer.test ESMTP", per_session=0):
        self.loop, self.address, self.port = loop, address, 25
        self.greeting, self.per_session = greeting, per_session
        self.holds, self.reached, self.releases = {}, {}, {}
        self.sessions = 0
        self.transactions = []
        self.lock = threading.Lock()

    def hold(self, address):
        self.reached[address] = threading.Event()
        self.releases[address] = asyncio.Event()
        self.holds[address] = True

    def release(self, address):
        self.loop.call_soon_threadsafe(self.releases[address].set)

    def copies(self, address):
        with self.lock:
            return [t for t in self.transactions if address in t["to"]]

    async def session(self, reader, writer):
        with self.lock:
            self.sessions += 1

        async def reply(*lines):
            writer.write("".join(line + "\r\n" for line in lines).encode())
            await writer.drain()

        try:
            await reply(self.greeting)
            if not self.greeting.startswith("220"):
                await reader.readline()
                await reply("221 2.0.0 Bye")
                return
            sender, rcpts, taken = None, [], 0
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
                    if self.per_session and taken >= self.per_session:
                        await reply("452 4.5.3 Error: too many recipients")
                        continue
                    rcpts.append(line[8:].strip("<> "))
                    taken += 1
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
                        if self.holds.get(address):
                            self.reached[address].set()
                            await self.releases[address].wait()
                    with self.lock:
                        self.transactions.append({"from": sender, "to": list(rcpts), "data": data.decode("latin-1")})
                    await reply("250 2.0.0 Ok: queued")
                elif word == "RSET":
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
            return await asyncio.start_server(self.session, self.address, self.port)
        asyncio.run_coroutine_threadsafe(serve(), self.loop).result(10)


class TlsPeer:
    """An SMTP server with implicit TLS on address:465 that reads nothing of
    a connection (its ClientHello waits in the socket) until release(), then
    answers the handshake and takes the message."""

    def __init__(self, address, context):
        self.context = context
        self.listener = socket.create_server((address, 465))
        self.reached, self.released = threading.Event(), threading.Event()
        self.transactions = []
        self.sessions = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def release_handshake(self):
        self.released.set()

    def copies(self, address):
        return [t for t in self.transactions if address in t["to"]]

    def serve(self):
        while True:
            conn, _ = self.listener.accept()
            self.sessions += 1
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        try:
            self.reached.set()
            self.released.wait()
            with self.context.wrap_socket(conn, server_side=True) as tls, tls.makefile("rb") as f:
                tls.sendall(b"220 tls.forward.test ESMTP\r\n")
                rcpts = []
                while True:
                    line = f.readline()
                    if not line:
                        return
                    word = line[:4].upper()
                    if word == b"RCPT":
                        rcpts.append(line[8:].strip(b"<> \r\n").decode())
                        tls.sendall(b"250 ok\r\n")
                    elif word == b"DATA":
                        tls.sendall(b"354 go on\r\n")
                        while f.readline() not in (b".\r\n", b""):
                            pass
                        self.transactions.append({"to": rcpts})
                        tls.sendall(b"250 2.0.0 queued\r\n")
                    elif word == b"QUIT":
                        tls.sendall(b"221 bye\r\n")
                        return
                    else:
                        tls.sendall(b"250 tls.forward.test\r\n")
        except (OSError, ssl.SSLError):
            return


def send(port, recipients, text, sender="alice@local.test", login=True, before=()):
    """One message over a session of its own; before: lines sent as
    commands first (their replies returned)."""
    from test_smtp_server import PASSWORD
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as s:
        if login:
            s.login("alice", PASSWORD)
        answers = [s.docmd(line) for line in before]
        s.sendmail(sender, recipients, text)
        return answers


def inner(work):
    from test_smtp_relay_recipients import inbox
    from test_smtp_server import DOMAIN, Server
    from zrfixture import namespace_network, find_program
    log = os.path.join(work, "dnsmasq.log")
    records = ["--local=/test/", "--log-queries", "--log-facility=" + log,
               "--host-record=mx.slow.test," + SLOW, "--mx-host=slow.test,mx.slow.test,10",
               "--host-record=mx.other.test," + OTHER, "--mx-host=other.test,mx.other.test,10",
               "--host-record=mx1.backup.test," + REFUSER, "--host-record=mx2.backup.test," + BACKUP,
               "--mx-host=backup.test,mx1.backup.test,10", "--mx-host=backup.test,mx2.backup.test,20",
               "--host-record=mx.limited.test," + LIMITED, "--mx-host=limited.test,mx.limited.test,10",
               "--host-record=tls.forward.test," + TLSPEER]
    dnsmasq = namespace_network(work, (SLOW, OTHER, REFUSER, BACKUP, LIMITED, TLSPEER, DNS), records)
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    certificates = tempfile.mkdtemp(prefix="zrtls.", dir=work)
    key, cert = os.path.join(certificates, "key.pem"), os.path.join(certificates, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=tls.forward.test"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    peers = {"slow": Peer(loop, SLOW), "other": Peer(loop, OTHER),
             "refuser": Peer(loop, REFUSER, greeting="554 5.7.1 mx1 takes no mail from you"),
             "backup": Peer(loop, BACKUP), "limited": Peer(loop, LIMITED, per_session=LIMIT)}
    for peer in peers.values():
        peer.start()
    peers["tls"] = TlsPeer(TLSPEER, context)
    results = {}
    server = Server(keys={"Dns Server 1": DNS, "Dispatcher Timer": "3600", "Mailer Short Timer": "60"},
                    tables={"SmtpForward.txt": "x|forward.test|tls.forward.test|465|||1|0|0\r\n"}, moved_clock=True)
    server.add_user("carol")

    def mailer_pass():
        subprocess.run([find_program("zrretr_event"), "ZRSmtp - Mailer Event"], env=server.inst.env(), check=True)

    def queued(domain):
        return sorted(glob.glob(os.path.join(server.inst.home, "Domains*", domain, "*")))

    def clock_seen(row):
        """A message the mailer takes to another peer after the clock
        moved: its threads ran on the moved clock before the held peer is
        let go."""
        address = f"clock-{row}@other.test"
        send(server.port, [address], f"Subject: clock {row}\r\n\r\nbody\r\n")
        wait_for(lambda: peers["other"].copies(address), 60, f"no mail left after the clock moved ({row})")

    try:
        # held: "." held at slow.test; a local message and one to another
        # peer meanwhile.
        slow = peers["slow"]
        slow.hold("held@slow.test")
        send(server.port, ["held@slow.test"], "Subject: held\r\n\r\nbody\r\n")
        wait_for(slow.reached["held@slow.test"].is_set, 60, "the mailer never reached the held '.'")
        started = time.monotonic()
        send(server.port, [f"alice@{DOMAIN}"], "Subject: local while held\r\n\r\nbody\r\n")
        wait_for(lambda: any(m["subject"] == "local while held" for m in inbox(server)), 10,
                 "the local message waited for the held peer")
        local_after = time.monotonic() - started
        started = time.monotonic()
        send(server.port, ["someone@other.test"], "Subject: other while held\r\n\r\nbody\r\n")
        wait_for(lambda: peers["other"].copies("someone@other.test"), 10,
                 "the message to another peer waited for the held peer")
        other_after = time.monotonic() - started
        server.inst.move_clock(HELD_SECONDS)
        clock_seen("held")
        slow.release("held@slow.test")
        wait_for(lambda: slow.copies("held@slow.test") and not queued("slow.test"), 60,
                 lambda: f"held message: copies {len(slow.copies('held@slow.test'))}, queued {queued('slow.test')}")
        # A marker to the same peer, sent once the message arrived: a
        # second copy would be there before it.
        send(server.port, ["marker@slow.test"], "Subject: held marker\r\n\r\nbody\r\n")
        wait_for(lambda: slow.copies("marker@slow.test"), 60, "the marker never reached slow.test")
        results["held"] = {"local_s": local_after, "other_s": other_after,
                           "copies": len(slow.copies("held@slow.test")), "other": len(peers["other"].copies(
                               "someone@other.test"))}

        # backup: 554 greeting at MX 10, MX 20 takes it.
        send(server.port, ["b@backup.test"], "Subject: backup\r\n\r\nbody\r\n")
        wait_for(lambda: peers["backup"].copies("b@backup.test") and not queued("backup.test"), 60,
                 lambda: f"queued {queued('backup.test')}, refuser sessions {peers['refuser'].sessions}")
        results["backup"] = {"copies": len(peers["backup"].copies("b@backup.test")),
                             "refuser_sessions": peers["refuser"].sessions}

        # nxdomain: back to the sender at the first attempt.
        send(server.port, ["x@nx.test"], "Subject: to nowhere\r\n\r\nbody\r\n")
        notice = wait_for(lambda: [m for m in inbox(server) if "x@nx.test" in m["text"] and
                                   m["subject"] != "to nowhere"], 30, "no notice for nx.test")
        results["nxdomain"] = {"notice": notice[0]["text"], "queued": queued("nx.test")}

        # per-session limit: 7 recipients, 3 a session.
        send(server.port, MANY, "Subject: seven\r\n\r\nbody\r\n")
        limited = peers["limited"]
        for _ in range(6):
            if all(limited.copies(a) for a in MANY):
                break
            wait_for(lambda: limited.sessions and not any(os.path.basename(os.path.dirname(os.path.dirname(p))) ==
                                                          "Domains" for p in queued("limited.test")), 30,
                     "the entry never left Domains")
            before = limited.sessions
            # Past the interval of every phase up to DomainsMail5.
            server.inst.move_clock(301)
            time.sleep(0.3)
            mailer_pass()
            wait_for(lambda: limited.sessions > before, 30, "no new session for limited.test")
            time.sleep(0.5)
        results["limited"] = {"copies": {a: len(limited.copies(a)) for a in MANY}, "sessions": limited.sessions,
                              "queued": queued("limited.test")}

        # receipts: a body line, a refused command line, a header field.
        refused = send(server.port, [f"alice@{DOMAIN}"], "Subject: body line\r\n\r\nReturn-Receipt-To: "
                       f"carol@{DOMAIN}\r\n", before=[f"Return-Receipt-To: carol@{DOMAIN}"])
        send(server.port, [f"alice@{DOMAIN}"], "Subject: no field\r\n\r\nbody\r\n")
        send(server.port, [f"alice@{DOMAIN}"], f"Return-Receipt-To: carol@{DOMAIN}\r\nSubject: header field\r\n\r\n"
             "body\r\n")
        wait_for(lambda: inbox(server, "carol"), 30, "no receipt for the header field")
        send(server.port, [f"alice@{DOMAIN}"], "Subject: receipt marker\r\n\r\nbody\r\n")
        wait_for(lambda: any(m["subject"] == "receipt marker" for m in inbox(server)), 30, "the marker never came")
        results["receipts"] = {"command": list(refused[0]), "carol": [m["text"] for m in inbox(server, "carol")]}
        results["receipts"]["command"][1] = results["receipts"]["command"][1].decode("latin-1")

        # implicit TLS: the handshake answered after 90 s (moved clock).
        tls = peers["tls"]
        send(server.port, ["t@forward.test"], "Subject: implicit tls\r\n\r\nbody\r\n")
        wait_for(tls.reached.is_set, 60, "the forwarder was never reached")
        server.inst.move_clock(HELD_SECONDS)
        clock_seen("tls")
        tls.release_handshake()
        wait_for(lambda: tls.copies("t@forward.test") and not queued("forward.test"), 60,
                 lambda: f"implicit TLS: copies {len(tls.copies('t@forward.test'))}, queued {queued('forward.test')}")
        send(server.port, ["marker@forward.test"], "Subject: tls marker\r\n\r\nbody\r\n")
        wait_for(lambda: tls.copies("marker@forward.test"), 60, "the marker never reached the forwarder")
        results["tls"] = {"copies": len(tls.copies("t@forward.test")), "sessions": tls.sessions}

        # resolver: other.test asked once for many messages.
        for n in range(5):
            send(server.port, [f"n{n}@other.test"], f"Subject: again {n}\r\n\r\nbody\r\n")
        wait_for(lambda: all(peers["other"].copies(f"n{n}@other.test") for n in range(5)), 60,
                 "the five messages to other.test were not delivered")
        with open(log, errors="replace") as f:
            asked = [line for line in f if "query[A] other.test" in line]
        results["resolver"] = {"a_queries": len(asked)}
        results["log_faults"] = server.inst.log().count("LCK: ")
        results["notices"] = [m["text"] for m in inbox(server) if "Subject: Error" in m["text"] or
                              "Will Retry" in m["text"]]
    finally:
        # The service's log stays beside the results for a failed run.
        with open(os.path.join(work, "ZRSmtp.log"), "w") as f:
            f.write(server.inst.log())
        server.close()
        loop.call_soon_threadsafe(loop.stop)
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class PeersApart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrapart.")
        cls.r = run_in_namespace(__file__, cls.work, 600)

    def notices_naming(self, text):
        return [n for n in self.r["notices"] if text in n]

    def test_each_row(self):
        r = self.r
        rows = [
            ("held: the local and the other message went on, the held one went once",
             r["held"]["copies"] == 1 and r["held"]["other"] == 1, r["held"]),
            ("backup: the second exchanger took it after the first refused its greeting",
             r["backup"]["copies"] == 1 and r["backup"]["refuser_sessions"] >= 1 and
             not self.notices_naming("b@backup.test"), r["backup"]),
            ("nxdomain: returned at once with 5.4.4", "5.4.4" in r["nxdomain"]["notice"] and
             not r["nxdomain"]["queued"], r["nxdomain"]["queued"]),
            ("per-session limit: every recipient once, no notice",
             all(n == 1 for n in r["limited"]["copies"].values()) and not r["limited"]["queued"] and
             not self.notices_naming("limited.test"), r["limited"]),
            ("receipts: only the header field orders one",
             r["receipts"]["command"][0] == 502 and len(r["receipts"]["carol"]) == 1 and
             "header field" in r["receipts"]["carol"][0], r["receipts"]),
            ("implicit TLS: a handshake answered after 90 s delivers once", r["tls"]["copies"] == 1, r["tls"]),
            ("resolver: one question for many messages", r["resolver"]["a_queries"] <= 1, r["resolver"]),
        ]
        for name, ok, evidence in rows:
            with self.subTest(name):
                self.assertTrue(ok, evidence)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
