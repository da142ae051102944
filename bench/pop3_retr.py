#!/usr/bin/python3
"""POP3 RETR throughput of ZRPop3 beside Dovecot in the same run: 10 client
processes, each logged in to its own INBOX of 1,000 messages of 5 KB, send
RETR 10,000 times (cycling through the messages) on one connection and read
the answers in blocks (poplib reads line by line and would be the limit).
Ours runs with the settings it ships with (session transcripts and the
W3C journal on) and, for comparison, with both off; Dovecot (package
dovecot-pop3d, root needed) is logged in once per account before the
measure, so its indexes are warm. The three servers run side by side and
take turns, --rounds times (ours, Dovecot, ours quiet), so that each ratio
compares runs next to each other on a machine whose load moves. Prints
messages/s, MB/s, the servers' CPU per RETR, each round's ratio and their
median.

    bench/pop3_retr.py [--processes 10] [--messages 1000] [--retr 10000] [--size 5120] [--rounds 2]

Needs a build (ZR_BUILD_DIR, default build/); runs ZRPop3 on loopback with
installations of its own, removed at the end."""

import argparse
import contextlib
import multiprocessing
import os
import poplib
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

import dovecotfixture  # noqa: E402
from pop3fixture import PASSWORD, Pop3Server  # noqa: E402


def message(size, n):
    head = f"Subject: bench {n}\r\nFrom: a@local.test\r\n\r\n".encode()
    line = b"x" * 76 + b"\r\n"
    body = line * ((size - len(head)) // len(line))
    return head + body + b"y" * (size - len(head) - len(body))


def client(port, user, messages, retr, queue):
    pop = poplib.POP3("127.0.0.1", port, timeout=60)
    pop.user(user)
    pop.pass_(PASSWORD)
    octets = 0
    sock = pop.sock
    pending = b""
    start = time.monotonic()
    for i in range(retr):
        sock.sendall(b"RETR %d\r\n" % (i % messages + 1))
        while True:
            end = pending.find(b"\r\n.\r\n")
            if end >= 0:
                octets += end
                pending = pending[end + 5:]
                break
            pending += sock.recv(65536)
    elapsed = time.monotonic() - start
    pop.quit()
    queue.put((elapsed, octets))


def cpu_seconds(pid, children=False):
    """CPU time of a process, with its waited children and, asked for, the
    children still running (Dovecot's mail processes)."""
    def read(p):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return fields
    tick = os.sysconf("SC_CLK_TCK")
    own = read(pid)
    if own is None:
        return 0.0
    total = sum(int(v) for v in own[11:15]) / tick
    if children:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != pid:
                fields = read(entry)
                if fields and int(fields[1]) == pid:
                    total += (int(fields[11]) + int(fields[12])) / tick
    return total


class Target:
    def __init__(self, name, port, pid, children):
        self.name, self.port, self.pid, self.children = name, port, pid, children

    def measure(self, users, args):
        queue = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=client, args=(self.port, u, args.messages, args.retr, queue))
                   for u in users]
        cpu = cpu_seconds(self.pid, self.children)
        start = time.monotonic()
        for w in workers:
            w.start()
        results = [queue.get() for _ in workers]
        for w in workers:
            w.join()
        wall = time.monotonic() - start
        # Dovecot's mail processes end with their sessions: their time is
        # counted once the master has waited for them.
        time.sleep(0.5 if self.children else 0)
        used = cpu_seconds(self.pid, self.children) - cpu
        count = args.processes * args.retr
        return count / wall, sum(r[1] for r in results) / wall / 1e6, 1e6 * used / count


def ours(stack, args, users, keys):
    server = stack.enter_context(contextlib.closing(Pop3Server(users=users, keys=keys)))
    for user in users:
        for n in range(1, args.messages + 1):
            server.put(user, message(args.size, n), n)
    return server.port, server.program.process.pid


def dovecot(stack, args, users):
    if not dovecotfixture.available():
        return None
    dove = stack.enter_context(dovecotfixture.Dovecot(users=users, password=PASSWORD))
    for user in users:
        for n in range(1, args.messages + 1):
            dove.put(user, message(args.size, n))
    for user in users:  # warm: the first login indexes the maildir
        pop = poplib.POP3("127.0.0.1", dove.pop3_port, timeout=120)
        pop.user(user)
        pop.pass_(PASSWORD)
        pop.quit()
    return dove.pop3_port, dove.process.pid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=10)
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--retr", type=int, default=10000)
    parser.add_argument("--size", type=int, default=5 * 1024)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    users = [f"bench{i}" for i in range(args.processes)]
    print(f"pop3_retr: {args.processes} client processes x {args.retr} RETR of {args.size}-byte messages "
          f"({args.messages} per INBOX), {args.rounds} rounds, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}", flush=True)
    with contextlib.ExitStack() as stack:
        targets = [Target("ZRPop3, shipped settings (transcripts and journal on)",
                          *ours(stack, args, users, {}), False)]
        theirs = dovecot(stack, args, users)
        if theirs:
            targets.append(Target("Dovecot (warm)", *theirs, True))
        targets.append(Target("ZRPop3, transcripts and journal off",
                              *ours(stack, args, users, {"Mail Debug Enable Pop3": "0",
                                                         "Pop3 W3C Log Enabled": "0"}), False))
        ratios = []
        for round_ in range(1, args.rounds + 1):
            print(f" round {round_} (load average {os.getloadavg()[0]:.1f} at its start)", flush=True)
            rates = {}
            for target in targets:
                rate, mb, cpu = target.measure(users, args)
                rates[target.name] = rate
                print(f"  {target.name:54} {rate:8,.0f} msg/s {mb:7,.1f} MB/s  server CPU {cpu:5.1f} us per RETR",
                      flush=True)
            if theirs:
                ratios.append(rates[targets[0].name] / rates[targets[1].name])
                print(f"  round {round_} ratio, shipped settings: {ratios[-1]:.2f}x Dovecot", flush=True)
    if not theirs:
        print("  (no Dovecot here: it needs /usr/sbin/dovecot and root)")
        return
    each = ", ".join(f"{r:.2f}" for r in ratios)
    print(f"  ratio, shipped settings: {statistics.median(ratios):.2f}x Dovecot, the median of the rounds' {each} "
          f"(target: at least 1.0x)")


if __name__ == "__main__":
    main()
