"""A name server or a block list that is slow delays only the mail that
needs its answer: in a private network namespace (unshare -r --net
--mount) with dnsmasq on 192.0.2.54 and a name server of the test's own on
192.0.2.53 in front of it, which holds every question about the names the
test chooses until the test lets it go (or never answers them) and hands
every other one to dnsmasq.

- One foreign domain whose name server holds its answers, then four that
  never answer: a message to alice@local.test sent after messages to
  those domains is in her INBOX while theirs still wait in Received for
  the answers (their questions came, so the slow path was taken), and the
  authenticated client's RCPT to such a domain is answered without a
  question about it.
- One message to alice and to N (1, 20, 40) domains that never answer:
  her copy is in her INBOX while its other recipients still wait; the
  authenticated client's RCPT to the postmaster of such a domain asks
  nothing about it.
- A block list: a message from a client at 198.51.100.10 is delivered with
  the one question its session's connection asked (the mover uses that
  answer); messages handed over from loopback whose source (their own
  Received: line) is 203.0.113.7, whose list answer is held, wait while
  those from 203.0.113.8 are delivered; once the list answers, they are
  delivered too.

The time from each 250 to the file in the INBOX is printed beside the
figure before this was mended (20 s behind one slow domain). Skipped where
network namespaces are refused."""

import glob
import json
import os
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dnsreply  # noqa: E402
from zrfixture import namespace_network, run_in_namespace, wait_for  # noqa: E402

SERVER, NAME_SERVER, DNSMASQ_AT = "192.0.2.1", "192.0.2.53", "192.0.2.54"
CLIENT = "198.51.100.10"
SLOW_SOURCE, FAST_SOURCE = "203.0.113.7", "203.0.113.8"
HELD_DOMAIN = "slow.test"
SILENT_DOMAINS = [f"silent{i}.test" for i in range(1, 5)]
MIXED = (1, 20, 40)
LIST = "bl.test"


def reversed_name(address):
    return ".".join(reversed(address.split("."))) + "." + LIST


class HoldingNameServer:
    """UDP on NAME_SERVER:53. A question about a held name (the name or one
    below it) waits until release(); one about a silent name is never
    answered; the block list's names get NXDOMAIN at once unless held;
    every other question goes to dnsmasq. Counts the questions per name."""

    def __init__(self):
        self.held, self.silent = set(), set()
        self.waiting = []  # (query, peer) held
        self.asked = {}
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((NAME_SERVER, 53))
        threading.Thread(target=self.serve, daemon=True).start()

    @staticmethod
    def under(name, names):
        return any(name == n or name.endswith("." + n) for n in names)

    def count(self, name):
        with self.lock:
            return self.asked.get(name, 0)

    def asked_under(self, names):
        with self.lock:
            return sum(n for name, n in self.asked.items() if self.under(name, names))

    def serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(4096)
            except OSError:
                return
            name = dnsreply.question_name(query)
            if name is None:
                continue
            with self.lock:
                self.asked[name] = self.asked.get(name, 0) + 1
                if self.under(name, self.silent):
                    continue
                if self.under(name, self.held):
                    self.waiting.append((query, peer))
                    continue
            if name.endswith("." + LIST):
                self.nxdomain(query, peer)
            else:
                threading.Thread(target=self.forward, args=(query, peer), daemon=True).start()

    def nxdomain(self, query, peer):
        try:
            self.sock.sendto(dnsreply.reply(query), peer)
        except OSError:
            pass

    def forward(self, query, peer):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            try:
                s.sendto(query, (DNSMASQ_AT, 53))
                self.sock.sendto(s.recv(4096), peer)
            except OSError:
                pass

    def release(self, names):
        """Lets the held questions about these names go (NXDOMAIN)."""
        with self.lock:
            self.held -= set(names)
            self.silent -= set(names)
            waiting, self.waiting = self.waiting, []
        for query, peer in waiting:
            name = dnsreply.question_name(query)
            if self.under(name, names):
                self.nxdomain(query, peer)
            else:
                with self.lock:
                    self.waiting.append((query, peer))


def subjects(server):
    found = {}
    for path in glob.glob(os.path.join(server.folder("Pop3Mail"), "alice", "INBOX", "*.in*")):
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        for line in head.split("\r\n"):
            if line.startswith("Subject: "):
                found[line[9:]] = os.stat(path).st_mtime
    return found


def message(subject, source=None):
    trace = f"Received: from relay.example ([{source}]) by relay.example\r\n" if source else ""
    return f"{trace}From: s@remote.example\r\nTo: alice@local.test\r\nSubject: {subject}\r\n\r\nx\r\n"


def inner(work):
    from test_smtp_server import PASSWORD, Server
    records = ["--local=/test/", "--local=/example/", f"--host-record=mx.local.test,{SERVER}",
               "--mx-host=local.test,mx.local.test,10"]
    namespace_network(work, [SERVER, NAME_SERVER, DNSMASQ_AT, CLIENT], dnsmasq=False)
    dnsmasq = subprocess.Popen(["/usr/sbin/dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv",
                                "--no-hosts", "--bind-interfaces", f"--listen-address={DNSMASQ_AT}", "--port=53",
                                "--pid-file=", *records], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    names = HoldingNameServer()
    results = {}
    server = Server(keys={"Smtp Service IP": SERVER, "Consider MX Not Local": "1", "Dns Server 1": NAME_SERVER,
                          "Check Email DnsBL": "1", "Disable DnsBL TimeOut": "30"},
                    tables={"DnsBLServers.txt": f"{LIST}|R|127.0.0.2|0|30|N|\r\n"})
    try:
        def send(subject, rcpts, source=None, client=None, login=True):
            with smtplib.SMTP(SERVER, server.port, timeout=60, source_address=(client, 0) if client else None) as s:
                if login:
                    s.login("alice", PASSWORD)
                s.mail("s@remote.example")
                asked_before = names.asked_under([HELD_DOMAIN] + SILENT_DOMAINS)
                codes = [s.rcpt(r)[0] for r in rcpts]
                asked_after = names.asked_under([HELD_DOMAIN] + SILENT_DOMAINS)
                codes.append(s.data(message(subject, source))[0])
                return codes, time.monotonic(), asked_after - asked_before

        def waiting(address):
            """Whether a message to the address still waits in Received (its
            domain's question unanswered: not dispatched yet)."""
            for path in glob.glob(os.path.join(server.folder("Received"), "*.rcpt")):
                try:
                    with open(path, "rb") as f:
                        if (">" + address + "\r\n").encode() in f.read():
                            return True
                except FileNotFoundError:
                    pass
            return False

        # One foreign domain whose name server holds its answers.
        names.held.add(HELD_DOMAIN)
        codes, _, rcpt_asked = send("to the slow domain", [f"x@{HELD_DOMAIN}"])
        results["slow codes"], results["slow rcpt questions"] = codes, rcpt_asked
        results["slow asked"] = wait_for(lambda: names.asked_under([HELD_DOMAIN]) > 0, 30, 0.02)
        codes, sent, _ = send("local behind the slow domain", ["alice@local.test"])
        results["local codes"] = codes
        found = wait_for(lambda: "local behind the slow domain" in subjects(server), 30, 0.02)
        results["local seconds"] = time.monotonic() - sent
        results["local delivered while held"] = bool(found) and waiting(f"x@{HELD_DOMAIN}")
        # Four domains that never answer.
        names.silent.update(SILENT_DOMAINS)
        for domain in SILENT_DOMAINS:
            send(f"to {domain}", [f"x@{domain}"])
        results["silent asked"] = wait_for(lambda: all(names.asked_under([d]) > 0 for d in SILENT_DOMAINS), 30, 0.02)
        codes, sent, _ = send("local behind four silent domains", ["alice@local.test"])
        found = wait_for(lambda: "local behind four silent domains" in subjects(server), 30, 0.02)
        results["silent local seconds"] = time.monotonic() - sent
        results["silent still unanswered"] = all(waiting(f"x@{d}") for d in SILENT_DOMAINS)
        results["silent local delivered"] = bool(found)
        names.release([HELD_DOMAIN] + SILENT_DOMAINS)

        # One message to alice and to N domains that never answer: her copy
        # leaves while its other recipients wait.
        for n in MIXED:
            domains = [f"far{n}-{i}.test" for i in range(n)]
            names.silent.update(domains)
            subject = f"alice and {n} silent domains"
            codes, sent, _ = send(subject, ["alice@local.test"] + [f"x@{d}" for d in domains])
            found = wait_for(lambda: subject in subjects(server), 30, 0.02)
            results[f"mixed {n} seconds"] = time.monotonic() - sent
            results[f"mixed {n} codes"] = codes
            results[f"mixed {n} delivered while waiting"] = bool(found) and all(
                waiting(f"x@{d}") for d in domains)
        # The postmaster of a foreign domain, from a client that may relay:
        # no question about the domain before the answer.
        names.silent.add("foreign8.test")
        with smtplib.SMTP(SERVER, server.port, timeout=60) as s:
            s.login("alice", PASSWORD)
            s.mail("s@remote.example")
            asked = names.asked_under(["foreign8.test"])
            began = time.monotonic()
            results["postmaster code"] = s.rcpt("postmaster@foreign8.test")[0]
            results["postmaster seconds"] = time.monotonic() - began
            results["postmaster questions"] = names.asked_under(["foreign8.test"]) - asked
        names.release(list(names.silent))

        # The block list: the session's answer serves the mover.
        client_name = reversed_name(CLIENT)
        codes, _, _ = send("from an outside client", ["alice@local.test"], client=CLIENT, login=False)
        results["client codes"] = codes
        results["client delivered"] = bool(wait_for(lambda: "from an outside client" in subjects(server), 30, 0.02))
        results["client questions"] = names.count(client_name)
        # A slow answer about one source delays only its messages.
        names.held.add(reversed_name(SLOW_SOURCE))
        # Handed over from loopback: the source is the message's own trace line.
        send("slow source one", ["alice@local.test"], source=SLOW_SOURCE, client="127.0.0.1")
        send("fast source", ["alice@local.test"], source=FAST_SOURCE, client="127.0.0.1")
        send("slow source two", ["alice@local.test"], source=SLOW_SOURCE, client="127.0.0.1")
        fast = wait_for(lambda: "fast source" in subjects(server), 30, 0.02)
        have = subjects(server)
        results["fast delivered"] = bool(fast)
        results["slow waiting meanwhile"] = "slow source one" not in have and "slow source two" not in have
        results["slow source asked"] = names.count(reversed_name(SLOW_SOURCE))
        names.release([reversed_name(SLOW_SOURCE)])
        results["slow delivered after"] = bool(wait_for(
            lambda: {"slow source one", "slow source two"} <= set(subjects(server)), 30, 0.05))
    finally:
        names.release(list(names.held | names.silent))
        server.close()
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class SlowLookups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zrslowdns.")
        cls.r = run_in_namespace(__file__, cls.work, 300)
        print(f"\n250 to the INBOX behind a domain whose name server holds its answer: "
              f"{cls.r['local seconds']:.3f} s; behind four that never answer: {cls.r['silent local seconds']:.3f} s "
              f"(before this was mended: 20 s behind one answering after 20 s); beside N silent domains: "
              + ", ".join(f"N={n} {cls.r[f'mixed {n} seconds']:.3f} s" for n in MIXED)
              + f" (before: 10.0, 20.1, 31.2 s; Postfix 0.03 s); RCPT postmaster@ a silent foreign domain "
              f"{cls.r['postmaster seconds']:.3f} s (before: 10.0 s; Postfix 0.13 s)", file=sys.stderr)


    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_local_mail_never_waits_for_a_foreign_domains_name_server(self):
        r = self.r
        self.assertEqual(r["slow codes"], [250, 250])
        # The RCPT of the authenticated client asked nothing about the domain.
        self.assertEqual(r["slow rcpt questions"], 0)
        self.assertTrue(r["slow asked"], r)
        self.assertEqual(r["local codes"], [250, 250])
        self.assertTrue(r["local delivered while held"], r)
        self.assertTrue(r["silent asked"], r)
        self.assertTrue(r["silent local delivered"], r)
        self.assertTrue(r["silent still unanswered"], r)
        for n in MIXED:
            self.assertEqual(r[f"mixed {n} codes"], [250] * (n + 2), r)
            self.assertTrue(r[f"mixed {n} delivered while waiting"], r)

    def test_a_relaying_clients_rcpt_to_a_foreign_postmaster_asks_no_name_server(self):
        self.assertEqual(self.r["postmaster code"], 250, self.r)
        self.assertEqual(self.r["postmaster questions"], 0, self.r)

    def test_a_block_list_answer_serves_its_client_and_delays_only_its_source(self):
        r = self.r
        self.assertEqual(r["client codes"], [250, 250])
        self.assertTrue(r["client delivered"])
        self.assertEqual(r["client questions"], 1, r)
        self.assertTrue(r["fast delivered"], r)
        self.assertTrue(r["slow waiting meanwhile"], r)
        # Two messages from the slow source, one question.
        self.assertEqual(r["slow source asked"], 1, r)
        self.assertTrue(r["slow delivered after"], r)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
