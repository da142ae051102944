#!/usr/bin/python3
"""IMAP SELECT and login rounds of ZRPop3.

1. SELECT of an INBOX of 100,000 messages in a fresh session (logged in,
   nothing listed yet): the time from sending SELECT to its tagged OK,
   the best and the median of several fresh sessions, with the server's
   CPU time for it (user + system, from /proc), beside the target of
   200 ms on 8 cores.
2. 10 clients, each its own account and INBOX of 100 messages, looping
   LOGIN, SELECT, LOGOUT on new connections for a fixed time: IMAP
   commands per second (three per round) and rounds per second.

    bench/imap_select.py [--messages 100000] [--sessions 5] [--clients 10] [--seconds 10]

The clients speak IMAP over plain sockets (one command at a time, no
pipelining) so that the Python side stays light. Needs a build
(ZR_BUILD_DIR, default build/); runs ZRPop3 on loopback with an
installation of its own, removed at the end."""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from zrfixture import Installation  # noqa: E402

TARGET_MS = 200
PASSWORD = "bench-pw"
MESSAGE = b"Subject: bench\r\nFrom: a@local.test\r\n\r\nbody\r\n"


class Session:
    """One IMAP connection, answers read in blocks."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.pending = b""
        self.tag = 0
        self.line()  # greeting

    def line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def command(self, text):
        self.tag += 1
        tag = b"b%d" % self.tag
        self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        while True:
            line = self.line()
            if line.startswith(tag + b" "):
                if not line.startswith(tag + b" OK"):
                    raise RuntimeError(line)
                return

    def close(self):
        self.sock.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fill(inbox, count):
    os.makedirs(inbox, exist_ok=True)
    for n in range(1, count + 1):
        letters = "" if n % 3 else "_s"  # some seen, most unseen
        with open(os.path.join(inbox, f"20261214050000{n:09d}.in{letters}"), "wb") as f:
            f.write(MESSAGE)


def start(inst, users):
    keys = {"Pop3 Enable": "0", "Imap Enable": "1", "Http Enable": "0", "Imap port": "0",
            "Pop3 Service IP": "127.0.0.1", "Mail Debug Enable": "0", "Pop3 W3C Log Enabled": "0",
            "Pop3 Optimized": "1"}
    for key, value in keys.items():
        inst.set_key("ZRPop3Server", key, value)
    inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        for user in users:
            f.write(f"{user}|{PASSWORD}||0|||0|0|0\r\n")
    return inst.start("ZRPop3", "-debug")


def select_run(args):
    with Installation() as inst:
        fill(os.path.join(inst.home, "Pop3Mail", "big", "INBOX"), args.messages)
        program = start(inst, ["big"])
        pid = program.process.pid
        walls, cpus = [], []
        for _ in range(args.sessions):
            s = Session(program.port)
            s.command(f"LOGIN big {PASSWORD}")
            cpu = cpu_seconds(pid)
            began = time.monotonic()
            s.command("SELECT INBOX")
            walls.append((time.monotonic() - began) * 1000)
            cpus.append((cpu_seconds(pid) - cpu) * 1000)
            s.command("LOGOUT")
            s.close()
        return walls, cpus


def loop_client(port, user, seconds, queue):
    rounds = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s = Session(port)
        s.command(f"LOGIN {user} {PASSWORD}")
        s.command("SELECT INBOX")
        s.command("LOGOUT")
        s.close()
        rounds += 1
    queue.put(rounds)


def loop_run(args):
    users = [f"loop{i}" for i in range(args.clients)]
    with Installation() as inst:
        for user in users:
            fill(os.path.join(inst.home, "Pop3Mail", user, "INBOX"), 100)
        program = start(inst, users)
        queue = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=loop_client, args=(program.port, u, args.seconds, queue))
                   for u in users]
        cpu = cpu_seconds(program.process.pid)
        began = time.monotonic()
        for w in workers:
            w.start()
        rounds = sum(queue.get() for _ in workers)
        for w in workers:
            w.join()
        wall = time.monotonic() - began
        return rounds, wall, cpu_seconds(program.process.pid) - cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--sessions", type=int, default=5)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    print(f"imap_select: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    walls, cpus = select_run(args)
    print(f"  SELECT of a {args.messages:,}-message INBOX, fresh session: best {min(walls):.1f} ms, "
          f"median {statistics.median(walls):.1f} ms (server CPU median {statistics.median(cpus):.1f} ms)   "
          f"(target under {TARGET_MS} ms on 8 cores)")
    rounds, wall, cpu = loop_run(args)
    print(f"  {args.clients} clients looping LOGIN, SELECT (100 messages), LOGOUT: {3 * rounds / wall:,.0f} commands/s "
          f"({rounds / wall:,.0f} rounds/s, server CPU {cpu / wall * 100:.0f}% of one core)")


if __name__ == "__main__":
    main()
