"""A slow or dead DNS block list delays only the clients it is asked about,
never the accepting: in a private network namespace (unshare -r --net
--mount) with TEST-NET sources on lo and a small name server of the test's
own on 192.0.2.53 that answers every question about the list "bl.test"
after a second (dnsmasq cannot wait), twenty clean clients connecting at
once to ZRSmtp and to ZRPop3 are all greeted within a few times what one
client alone waits (measured first, in the same run: about the list's
second); with the list's server gone silent, within a few times what one
alone waits then (about the list's time-out, 2 s); a listed client is
still refused while the list answers, with one question about its
address (the listing's lifetime comes with that answer) and, from the
SMTP listener, the greeting RFC 5321 allows a refusal (554).

The greeting times are printed beside the sequential figure a listener
that asks on its accepting thread gives (one client a second: the last
after 20 s). Skipped where network namespaces are refused."""

import collections
import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dnsreply  # noqa: E402
from pop3fixture import Pop3Server  # noqa: E402
from zrfixture import Installation, namespace_network, read_line, run_in_namespace  # noqa: E402

SERVER = "192.0.2.1"
NAME_SERVER = "192.0.2.53"
CLEAN = [f"198.51.100.{i}" for i in range(1, 21)]
LISTED = "198.51.100.66"
LIST_TIMEOUT = 2
ANSWER_AFTER = 1.0
# One client alone, while the list answers and while it is silent: the
# measure of the twenty at once. A source of its own each, so no answer
# the listener may keep serves the twenty.
ALONE = ["198.51.100.30", "198.51.100.31"]
# Twenty at once within this many times one alone; one after another they
# would take twenty times.
RATIO = 5


class SlowNameServer:
    """Answers A questions over UDP: names under bl.test after ANSWER_AFTER
    seconds each (every question on its own timer, so answers do not queue),
    the listed source's name with 127.0.0.2 and the others with NXDOMAIN;
    any other name at once with NXDOMAIN. silent=True drops the list's
    questions, as a dead list server does."""

    def __init__(self):
        self.silent = False
        self.asked = collections.Counter()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((NAME_SERVER, 53))
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            name = dnsreply.question_name(query)
            if name is None:
                continue
            self.asked[name] += 1
            if name.endswith(".bl.test"):
                if not self.silent:
                    threading.Timer(ANSWER_AFTER, self.answer, (query, peer, name)).start()
            else:
                self.answer(query, peer, name)

    def answer(self, query, peer, name):
        listed = name == ".".join(reversed(LISTED.split("."))) + ".bl.test"
        try:
            self.sock.sendto(dnsreply.reply(query, "127.0.0.2" if listed else None), peer)
        except OSError:
            pass


def greeting_times(port, sources):
    """Connects from every source at once; the seconds each waited for its
    first line, and the lines."""
    start = threading.Barrier(len(sources))
    times, lines = {}, {}

    def client(source):
        sock = socket.socket()
        sock.settimeout(30)
        sock.bind((source, 0))
        start.wait()
        began = time.monotonic()
        try:
            sock.connect((SERVER, port))
            data = read_line(sock)
        except OSError as error:
            data = str(error).encode()
        times[source] = time.monotonic() - began
        lines[source] = data.decode("latin-1")
        sock.close()

    threads = [threading.Thread(target=client, args=(s,)) for s in sources]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return times, lines


def measure(port, names, results, kind):
    names.silent = False
    alone, _ = greeting_times(port, ALONE[:1])
    listed_name = ".".join(reversed(LISTED.split("."))) + ".bl.test"
    names.asked[listed_name] = 0
    times, lines = greeting_times(port, CLEAN + [LISTED])
    results[kind] = {
        "listed questions": names.asked[listed_name],
        "answering alone": alone[ALONE[0]],
        "answering": max(times[s] for s in CLEAN),
        "greeted": sum(1 for s in CLEAN if lines[s][:1] in "2+"),
        "listed": lines[LISTED],
    }
    names.silent = True
    alone, _ = greeting_times(port, ALONE[1:])
    results[kind]["silent alone"] = alone[ALONE[1]]
    times, lines = greeting_times(port, CLEAN)
    results[kind]["silent"] = max(times.values())
    results[kind]["greeted_silent"] = sum(1 for s in CLEAN if lines[s][:1] in "2+")


def inner(work):
    namespace_network(work, [SERVER, NAME_SERVER, LISTED] + CLEAN + ALONE, dnsmasq=False)
    names = SlowNameServer()
    table = f"bl.test|R|127.0.0.2|0|{LIST_TIMEOUT}|N|\r\n"
    results = {}

    inst = Installation()
    try:
        for key, value in {"port": "0", "Smtp Service IP": SERVER, "Local Domain": "local.test",
                           "Local Host Name": "mx", "Check Email DnsBL": "1", "Sleep On DNS Black List": "0",
                           "Dns Server 1": NAME_SERVER}.items():
            inst.set_key("ZRSmtpServer", key, value)
        with open(os.path.join(inst.config, "DnsBLServers.txt"), "w", newline="") as f:
            f.write(table)
        program = inst.start("ZRSmtp", "-debug")
        measure(program.port, names, results, "smtp")
    finally:
        inst.close()

    names.silent = False
    pop3 = Pop3Server(users=(), keys={"Pop3 Service IP": SERVER, "Pop3 Enable DNS BL Threading": "1"},
                      tables={"DnsBLServers.txt": table},
                      smtp_keys={"Check Email DnsBL": "1", "Dns Server 1": NAME_SERVER}, start=False)
    try:
        pop3.start()
        measure(pop3.port, names, results, "pop3")
    finally:
        pop3.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class SlowBlockLists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zrslowbl.")
        cls.results = run_in_namespace(__file__, cls.work, 300)
        for kind, r in cls.results.items():
            print(f"\n{kind}: 20 clients at once, list answering after {ANSWER_AFTER:.0f} s: last greeted after "
                  f"{r['answering']:.2f} s (one alone {r['answering alone']:.2f} s); list silent (time-out "
                  f"{LIST_TIMEOUT} s): {r['silent']:.2f} s (one alone {r['silent alone']:.2f} s) (asked on the "
                  f"accepting thread: one a second, the last after ~20 s)", file=sys.stderr)

    def check(self, kind, refusal):
        r = self.results[kind]
        self.assertEqual(r["greeted"], len(CLEAN), r)
        self.assertLess(r["answering"], RATIO * r["answering alone"], r)
        self.assertEqual(r["listed"], refusal)
        self.assertEqual(r["listed questions"], 1, r)
        self.assertEqual(r["greeted_silent"], len(CLEAN), r)
        self.assertLess(r["silent"], RATIO * r["silent alone"], r)

    def test_smtp_listener(self):
        self.check("smtp", f"554 Access Denied, See Report at bl.test for {LISTED}\r\n")

    def test_mail_access_listener(self):
        self.check("pop3", f"-ERR Access Denied, See Report at bl.test for {LISTED}\r\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
