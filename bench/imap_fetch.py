#!/usr/bin/python3
"""Bulk FETCH and STORE of ZRPop3 beside Dovecot in one sitting: one client
per server, each logged in to an INBOX of --messages messages (the same
messages in both) with the mailbox selected, sends the command of each case
and waits for the tagged OK:

    envelope   FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)
    header     FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)]
    listview   UID FETCH 1:* (UID RFC822.SIZE FLAGS BODY.PEEK[HEADER.FIELDS
               (From To Cc Bcc Subject Date Message-ID Priority X-Priority
               References Newsgroups In-Reply-To Content-Type Reply-To)])
               (what a desktop client asks to draw its message list)
    store      STORE 1:* +FLAGS (\Flagged), then -FLAGS, in turn

Ours and Dovecot's take turns (interleaved pairs, the first of a pair
alternating), --pairs times, after --warm pairs that are not counted
(Dovecot builds its cache, ours keeps its facts). Prints each server's
median time and time per message, and our speed as a multiple of Dovecot's:
the median over the pairs of (Dovecot's time / ours), so 1.0x is as fast
and above is faster, each pair comparing two answers next to each other on
a machine whose load moves.

The messages: --corpus plain (4 KB each, one form) or mixed (plain, folded
and 8-bit headers, long reference chains, multipart with attachments, sizes
from 1 KB to 40 KB, some without Cc or priority; the same list every run).

Ours runs with the settings scripts/run stages (scripts/run --stage into a
folder of its own; the program's defaults for everything the stage does not
set, session transcripts included). --transcripts off adds "Mail Debug
Enable Imap=0" to the stage, for comparison. Dovecot runs as the test
fixture configures it (--profile default) or tuned for speed (--profile
fast: no fsync, Maildir looked at only when its folders changed).

    bench/imap_fetch.py [--messages 1000] [--case envelope,header,listview,store|all]
                        [--corpus plain|mixed] [--pairs 60] [--warm 5]
                        [--transcripts on|off] [--profile default|fast]

Needs a build (ZR_BUILD_DIR, default build/) and, for Dovecot (package
dovecot-imapd), root; without them ours is measured alone. Everything runs
on loopback ports the kernel picks, in folders removed at the end."""

import argparse
import random
import os
import re
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(ROOT, "build"))

import dovecotfixture  # noqa: E402
from zrfixture import Installation, announced_ports  # noqa: E402

USER = "bulk"
PASSWORD = "bench-pw"
LIST_VIEW_FIELDS = (b"From To Cc Bcc Subject Date Message-ID Priority X-Priority References Newsgroups "
                    b"In-Reply-To Content-Type Reply-To")
# Each case: the commands sent in turn (one per measure) and whether the
# answer holds one FETCH line per message.
CASES = {
    "envelope": [b"FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)"],
    "header": [b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)]"],
    "listview": [b"UID FETCH 1:* (UID RFC822.SIZE FLAGS BODY.PEEK[HEADER.FIELDS (" + LIST_VIEW_FIELDS + b")])"],
    "store": [b"STORE 1:* +FLAGS (\\Flagged)", b"STORE 1:* -FLAGS (\\Flagged)"],
}
# Our speed as a multiple of Dovecot's that each case should reach (1.0x
# where none is named): STORE on a disk, one folder sync per command.
TARGETS = {"store": 1.5}
# Dovecot tuned for speed: what its own performance advice names for a
# Maildir server with a single writer per folder.
FAST_PROFILE = """mail_fsync = never
maildir_very_dirty_syncs = yes
maildir_stat_dirs = no
mail_cache_min_mail_count = 0
"""


def message(n, size=4096):
    text = (f"From: Load <load@remote.test>\r\nTo: bench@local.test\r\nSubject: load {n}\r\n"
            f"Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <{n}@remote.test>\r\n\r\n").encode()
    while len(text) < size:
        text += b"x" * 76 + b"\r\n"
    return text


def mixed_message(n):
    """One of several message forms, chosen and sized by n alone."""
    r = random.Random(n)
    lines = [f"Return-Path: <sender{n % 97}@remote.test>",
             f"Received: from relay{n % 7}.remote.test (relay{n % 7}.remote.test [192.0.2.{n % 250 + 1}])",
             f"\tby mx.local.test with ESMTP id {n:08X}; Mon, 14 Dec 2026 08:{n % 60:02d}:00 +0000",
             f"From: \"Sender {n % 97}\" <sender{n % 97}@remote.test>",
             f"To: bench@local.test{', other@local.test' if n % 3 == 0 else ''}"]
    if n % 4 == 0:
        lines.append(f"Cc: \"Carol C.\" <carol@remote.test>, team{n % 5}@remote.test")
    if n % 5 == 0:
        lines += [f"Subject: a long subject line for message {n} that a client folds",
                  "  onto a second line and", "\ta third"]
    elif n % 5 == 1:
        lines.append(f"Subject: Grüße aus Köln {n} — straße".encode().decode("latin-1"))
    elif n % 5 == 2:
        lines.append(f"Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_{n}?=")
    else:
        lines.append(f"Subject: report {n}")
    lines += [f"Date: Mon, 14 Dec 2026 08:{n % 60:02d}:00 +0000", f"Message-ID: <{n}.{r.randrange(1 << 30)}@remote.test>"]
    if n % 3 == 1:
        refs = [f"<{n - k}.ref@remote.test>" for k in range(1, 2 + n % 9)]
        lines.append("In-Reply-To: " + refs[0])
        lines.append("References: " + refs[0])
        lines += ["\t" + ref for ref in refs[1:]]
    if n % 6 == 0:
        lines.append("X-Priority: 1 (Highest)")
    lines += ["MIME-Version: 1.0", f"X-Mailer: bench {n % 11}"]
    body_size = r.choice((800, 2000, 4000, 8000, 20000, 40000))
    if n % 4 == 3:
        lines += ['Content-Type: multipart/mixed;', f'\tboundary="b{n}"']
        body = (f"--b{n}\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the attachment\r\n"
                f"--b{n}\r\nContent-Type: application/octet-stream; name=\"data{n}.bin\"\r\n"
                f"Content-Transfer-Encoding: base64\r\n\r\n")
        while len(body) < body_size:
            body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n"
        body += f"--b{n}--\r\n"
    else:
        lines.append("Content-Type: text/plain; charset=utf-8")
        body = ""
        while len(body) < body_size:
            body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\r\n"
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode("latin-1", errors="replace")


class Session:
    """One IMAP connection; an answer is read in blocks up to its tagged line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.tag = 0
        self.data = bytearray()
        self.line_end(0)  # the greeting

    def line_end(self, start):
        """The index after the CR LF that ends the line at start."""
        looked = start
        while True:
            at = self.data.find(b"\r\n", looked)
            if at >= 0:
                return at + 2
            looked = max(start, len(self.data) - 1)
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.data += chunk

    def command(self, text):
        """The untagged lines of the answer; raises unless it ends in OK."""
        self.tag += 1
        tag = b"f%d " % self.tag
        self.data.clear()
        self.sock.sendall(tag + text + b"\r\n")
        marker = b"\r\n" + tag
        looked = 0
        while True:
            at = 0 if self.data.startswith(tag) else self.data.find(marker, looked)
            if at >= 0:
                begin = at if at == 0 else at + 2
                end = self.line_end(begin)
                status = bytes(self.data[begin + len(tag):end])
                if not status.startswith(b"OK"):
                    raise RuntimeError(f"{text!r}: {status!r}")
                return bytes(self.data[:begin])
            looked = max(0, len(self.data) - len(marker))
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.data += chunk

    def close(self):
        try:
            self.sock.sendall(b"z LOGOUT\r\n")
        except OSError:
            pass
        self.sock.close()


def stage_ours(inst, messages, transcripts, make):
    """scripts/run --stage into the installation, the bench account and its
    INBOX added; ZRPop3 started there. Returns the program."""
    env = dict(os.environ, ZR_STAGE=inst.home, ZR_RUN_NO_BUILD="1")
    for key in ("ZR_SMTP_PORT", "ZR_POP3_PORT", "ZR_IMAP_PORT", "ZR_HTTP_PORT"):
        env[key] = "0"  # the kernel picks them: no clash with a mail server of the machine
    subprocess.run([os.path.join(ROOT, "scripts", "run"), "--stage"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    inst.sysroot = os.path.join(inst.home, "sysroot")  # where the stage keeps it
    if not transcripts:
        inst.set_key("ZRPop3Server", "Mail Debug Enable Imap", "0")
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "a", newline="") as f:
        f.write(f"{USER}|{PASSWORD}||0|||0|0|0\r\n")
    inbox = os.path.join(inst.home, "Pop3Mail", USER, "INBOX")
    os.makedirs(inbox, exist_ok=True)
    for n in range(1, messages + 1):
        with open(os.path.join(inbox, f"20261214000000{n:09d}.in"), "wb") as f:
            f.write(make(n))
    program = inst.start("ZRPop3", "-debug", expect_listening=False)
    program.port = announced_ports(program, {"IMAP"})["IMAP"]
    return program


def cpu_seconds(pid, descendants=False):
    """User and system CPU of a process (and of all its descendants, as
    Dovecot's processes are: every one stands under its master)."""
    stats = {}
    for entry in os.listdir("/proc") if descendants else [str(pid)]:
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        stats[int(entry)] = (int(fields[1]), (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
    total, family = 0.0, {pid}
    grown = True
    while grown:
        grown = False
        for p, (parent, _) in stats.items():
            if p not in family and parent in family:
                family.add(p)
                grown = True
    return sum(cpu for p, (_, cpu) in stats.items() if p in family)


def fill_dovecot(dove, messages, make):
    for n in range(1, messages + 1):
        dove.put(USER, make(n), seen=False)


def timed(session, command):
    began = time.perf_counter()
    answer = session.command(command)
    return time.perf_counter() - began, answer.count(b" FETCH (")


def measure(case, args, ours, theirs, program, dove):
    """One case: warm pairs, then --pairs interleaved pairs; prints the
    figures."""
    commands = CASES[case]
    print(f"\n{case}: {commands[0].decode()}" + (f" (then {commands[1].decode()}, in turn)" if len(commands) > 1 else ""))
    turn = 0
    for _ in range(args.warm):
        timed(ours, commands[turn % len(commands)])
        if theirs:
            timed(theirs, commands[turn % len(commands)])
        turn += 1
    mine, others, ratios = [], [], []
    cpu = {id(ours): 0.0, id(theirs): 0.0}
    for pair in range(args.pairs):
        command = commands[turn % len(commands)]
        turn += 1
        order = [(ours, mine), (theirs, others)] if pair % 2 == 0 else [(theirs, others), (ours, mine)]
        for session, times in order:
            if not session:
                continue
            pid, family = (program.process.pid, False) if session is ours else (dove.process.pid, True)
            before = cpu_seconds(pid, family)
            seconds, count = timed(session, command)
            cpu[id(session)] += cpu_seconds(pid, family) - before
            if count != args.messages:
                raise RuntimeError(f"{count} FETCH lines, not {args.messages}")
            times.append(seconds)
        if theirs:
            ratios.append(others[-1] / mine[-1])
    per = 1e6 / args.messages
    print(f"  ZRPop3   median {statistics.median(mine) * 1000:8.2f} ms ({statistics.median(mine) * per:.2f} us per "
          f"message; best {min(mine) * 1000:.2f} ms), server CPU {cpu[id(ours)] / len(mine) * 1000:.2f} ms per command")
    if theirs:
        print(f"  Dovecot  median {statistics.median(others) * 1000:8.2f} ms ({statistics.median(others) * per:.2f} us "
              f"per message; best {min(others) * 1000:.2f} ms), server CPU {cpu[id(theirs)] / len(others) * 1000:.2f} "
              f"ms per command")
        quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
        print(f"  ZRPop3 at {statistics.median(ratios):.2f}x Dovecot's speed (median of {len(ratios)} pairs; "
              f"quartiles {quartiles[0]:.2f}...{quartiles[2]:.2f}; target at least {TARGETS.get(case, 1.0)}x)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--case", default="envelope")
    parser.add_argument("--corpus", choices=("plain", "mixed"), default="plain")
    parser.add_argument("--pairs", type=int, default=60)
    parser.add_argument("--warm", type=int, default=5)
    parser.add_argument("--transcripts", choices=("on", "off"), default="on")
    parser.add_argument("--profile", choices=("default", "fast"), default="default")
    args = parser.parse_args()
    cases = list(CASES) if args.case == "all" else args.case.split(",")
    for case in cases:
        if case not in CASES:
            parser.error(f"unknown case {case}")
    make = mixed_message if args.corpus == "mixed" else message
    print(f"imap_fetch: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; {args.messages:,} "
          f"{args.corpus} messages, {args.pairs} interleaved pairs per case, Dovecot's {args.profile} profile")
    dove = None
    with Installation() as inst:
        program = stage_ours(inst, args.messages, args.transcripts == "on", make)
        debug = re.search(r"(?im)^Mail Debug Enable Imap=(\d+)",
                          open(os.path.join(inst.config, "ZRPop3Server.ini")).read())
        print(f"  ZRPop3 as scripts/run stages it, session transcripts "
              f"{'off' if debug and debug.group(1) == '0' else 'on (the default)'}")
        ours = Session(program.port)
        ours.command(f"LOGIN {USER} {PASSWORD}".encode())
        ours.command(b"SELECT INBOX")
        theirs = None
        if dovecotfixture.available():
            dove = dovecotfixture.Dovecot(users=(USER,), password=PASSWORD,
                                          extra=FAST_PROFILE if args.profile == "fast" else "")
            fill_dovecot(dove, args.messages, make)
            theirs = Session(dove.imap_port)
            theirs.command(f"LOGIN {USER} {PASSWORD}".encode())
            theirs.command(b"SELECT INBOX")
        else:
            print("  Dovecot not run here (needs dovecot-imapd and root): ours alone")
        try:
            for case in cases:
                measure(case, args, ours, theirs, program, dove)
            print(f"load average at the end {os.getloadavg()[0]:.1f}")
        finally:
            ours.close()
            if theirs:
                theirs.close()
            if dove:
                dove.close()
            logs = [os.path.join(inst.home, "Pop3Log", n) for n in os.listdir(os.path.join(inst.home, "Pop3Log"))] \
                if os.path.isdir(os.path.join(inst.home, "Pop3Log")) else []
            if logs:
                print(f"  transcripts: {len(logs)} files, {sum(os.path.getsize(p) for p in logs) / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
