#!/usr/bin/python3
"""The first read of a folder whose messages just arrived, ZRPop3 beside
Dovecot: for each folder size and case, a fresh folder of that many
messages (the same in both servers, never read before, each round a new
one) is selected and the case's command timed, then timed again (warm):

    envelope   FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)
    header     FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)]
    search     SEARCH TEXT "needle" (one message in 100 holds it)

Ours gets the messages as the store holds them (files in the folder);
Dovecot gets them in the folder's new/ as its delivery leaves them, so its
SELECT takes them in (timed apart: the SELECT is not in the figure). Each
round takes ours and Dovecot's in turn, the first alternating. With --cold
the message files of both leave the page cache before the timed command
(posix_fadvise), as on a server whose folder was not read for a while.

Then, for each size of --restart-select (0 or empty: not done), the first
SELECT after a restart: a folder of that many messages read once (its
facts kept), the service stopped and started again, and SELECT timed in
the first session, then its first ENVELOPE FETCH; Dovecot stopped and
started again the same way; the median of --restart-rounds restarts,
interleaved. Then the same first SELECT and FETCH in a new session after
the folder's last session left (no restart: 1 s after the LOGOUT), the
median of as many rounds.

Prints per size and case the medians of the first and of the warm
figures, and our speed as a multiple of Dovecot's (Dovecot's time over
ours: 1.0x is as fast, above is faster).

    bench/imap_first_read.py [--sizes 1000,10000,100000] [--cases envelope,header,search]
                             [--rounds 3] [--big-rounds 1] [--corpus plain|mixed] [--cold]
                             [--restart-select 32000,100000] [--restart-rounds 5] [--profile default|fast]

--rounds is the rounds of the sizes below 100,000, --big-rounds of the
others. Needs a build (ZR_BUILD_DIR, default build/) and, for Dovecot
(package dovecot-imapd), root. Runs on loopback ports the kernel picks, in
folders removed at the end."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))

import dovecotfixture  # noqa: E402
import imap_fetch  # noqa: E402
from zrfixture import Installation, announced_ports  # noqa: E402

USER, PASSWORD = imap_fetch.USER, imap_fetch.PASSWORD
CASES = {
    "envelope": (b"FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)", True),
    "header": (b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)]", True),
    "search": (b'SEARCH TEXT "needle"', False),
}


def corpus(kind):
    """The message maker: n -> bytes; one message in 100 holds "needle"."""
    make = imap_fetch.mixed_message if kind == "mixed" else imap_fetch.message

    def one(n):
        data = make(n)
        return data.replace(b"\r\n\r\n", b"\r\n\r\nneedle\r\n", 1) if n % 100 == 7 else data
    return one


def fill_ours(inst, folder, count, make):
    path = os.path.join(inst.home, "Pop3Mail", USER, folder)
    os.makedirs(path)
    for n in range(1, count + 1):
        with open(os.path.join(path, f"20261214000000{n:09d}.in"), "wb") as f:
            f.write(make(n))
    return path


def fill_dovecot(dove, folder, count, make):
    """A Maildir++ folder whose messages wait in new/."""
    root = os.path.join(dove.maildir(USER), "." + folder)
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(root, sub))
    for n in range(1, count + 1):
        path = os.path.join(root, "new", f"{1700000000 + n}.M{n}P1.bench")
        with open(path, "wb") as f:
            f.write(make(n))
    for folder_path, dirs, files in os.walk(root):
        os.chown(folder_path, dove.uid, dove.gid)
        for name in files:
            os.chown(os.path.join(folder_path, name), dove.uid, dove.gid)
    return root


def evict(path):
    """The folder's files out of the page cache."""
    for folder, _, files in os.walk(path):
        for name in files:
            try:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def first_and_warm(port, folder, command, count, is_fetch, path, cold):
    session = imap_fetch.Session(port)
    try:
        session.command(f"LOGIN {USER} {PASSWORD}".encode())
        began = time.perf_counter()
        session.command(b"SELECT " + folder.encode())
        select = time.perf_counter() - began
        if cold:
            evict(path)
        times = []
        for _ in range(2):
            began = time.perf_counter()
            answer = session.command(command)
            times.append(time.perf_counter() - began)
            if is_fetch and answer.count(b" FETCH (") != count:
                raise RuntimeError(f"{answer.count(b' FETCH (')} FETCH lines, not {count}")
            if not is_fetch and b"* SEARCH" not in answer:
                raise RuntimeError("no SEARCH answer")
        return select, times[0], times[1]
    finally:
        session.close()


def show(label, ours, theirs):
    mine = statistics.median(ours)
    line = f"    {label:6} ZRPop3 {mine * 1000:9.1f} ms"
    if theirs:
        other = statistics.median(theirs)
        ratio = other / mine if mine > 0 else float("inf")
        line += f"   Dovecot {other * 1000:9.1f} ms   ZRPop3 at {ratio:.2f}x Dovecot's speed"
    print(line + f"   (rounds: {', '.join(f'{t * 1000:.0f}' for t in ours)} ms)")


def select_then_envelope(port, folder, count):
    session = imap_fetch.Session(port)
    try:
        session.command(f"LOGIN {USER} {PASSWORD}".encode())
        began = time.perf_counter()
        session.command(b"SELECT " + folder.encode())
        select = time.perf_counter() - began
        began = time.perf_counter()
        answer = session.command(b"FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)")
        took = time.perf_counter() - began
        if answer.count(b" FETCH (") != count:
            raise RuntimeError(f"{answer.count(b' FETCH (')} FETCH lines, not {count}")
        return select, took
    finally:
        session.close()


def show_first(what, count, ours, theirs):
    mine = statistics.median(e for _, e in ours)
    line = f"  {what}, {count:,} messages, median of {len(ours)}: first ENVELOPE ZRPop3 {mine * 1000:.1f} ms " \
           f"(SELECT {statistics.median(s for s, _ in ours) * 1000:.1f} ms; rounds " \
           f"{', '.join(f'{e * 1000:.0f}' for _, e in ours)})"
    if theirs:
        other = statistics.median(e for _, e in theirs)
        line += f"; Dovecot {other * 1000:.1f} ms (SELECT {statistics.median(s for s, _ in theirs) * 1000:.1f} ms; " \
                f"rounds {', '.join(f'{e * 1000:.0f}' for _, e in theirs)}); ZRPop3 at {other / mine:.2f}x " \
                f"Dovecot's speed (target at least 1.5x)"
    print(line, flush=True)


def restart_select(inst, program, dove, count, make, started, rounds):
    """The first SELECT and ENVELOPE FETCH after a restart of each server,
    its folder read once before, then after the folder's last session
    left; the medians of rounds, each round taking ours and Dovecot's in
    turn, the first alternating."""
    folder = f"restart{count}"
    fill_ours(inst, folder, count, make)
    select_then_envelope(program.port, folder, count)
    if dove:
        fill_dovecot(dove, folder, count, make)
        select_then_envelope(dove.imap_port, folder, count)
    ours, theirs = [], []
    for r in range(rounds):
        for who in (["ours", "dove"] if r % 2 == 0 else ["dove", "ours"]):
            if who == "ours":
                program.stop(timeout=120)
                program = started()
                ours.append(select_then_envelope(program.port, folder, count))
            elif dove:
                dove.restart()
                theirs.append(select_then_envelope(dove.imap_port, folder, count))
    show_first("after a restart", count, ours, theirs)
    ours, theirs = [], []
    for r in range(rounds):
        for who in (["ours", "dove"] if r % 2 == 0 else ["dove", "ours"]):
            time.sleep(1)  # the last session left a second ago
            if who == "ours":
                ours.append(select_then_envelope(program.port, folder, count))
            elif dove:
                theirs.append(select_then_envelope(dove.imap_port, folder, count))
    show_first("after the folder's last session left", count, ours, theirs)
    return program


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--cases", default="envelope,header,search")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--big-rounds", type=int, default=1)
    parser.add_argument("--corpus", choices=("plain", "mixed"), default="plain")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--restart-select", default="32000,100000")
    parser.add_argument("--restart-rounds", type=int, default=5)
    parser.add_argument("--profile", choices=("default", "fast"), default="default")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    cases = [c for c in args.cases.split(",") if c]
    make = corpus(args.corpus)
    print(f"imap_first_read: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; {args.corpus} messages, "
          f"{'cold' if args.cold else 'warm'} page cache, Dovecot's {args.profile} profile")
    dove = None
    with Installation() as inst:
        program = imap_fetch.stage_ours(inst, 0, True, make)

        def started():
            p = inst.start("ZRPop3", "-debug", expect_listening=False)
            p.port = announced_ports(p, {"IMAP"})["IMAP"]
            return p
        if dovecotfixture.available():
            dove = dovecotfixture.Dovecot(users=(USER,), password=PASSWORD,
                                          extra=imap_fetch.FAST_PROFILE if args.profile == "fast" else "")
        else:
            print("  Dovecot not run here (needs dovecot-imapd and root): ours alone")
        try:
            for size in sizes:
                rounds = args.rounds if size < 100000 else args.big_rounds
                for case in cases:
                    command, is_fetch = CASES[case]
                    print(f"  {size:,} messages, {command.decode()}")
                    figures = {"ours": ([], [], []), "dove": ([], [], [])}
                    for r in range(rounds):
                        folder = f"f{size}{case}{r}"
                        order = ["ours", "dove"] if r % 2 == 0 else ["dove", "ours"]
                        for who in order:
                            if who == "dove" and not dove:
                                continue
                            if who == "ours":
                                path = fill_ours(inst, folder, size, make)
                                result = first_and_warm(program.port, folder, command, size, is_fetch, path, args.cold)
                            else:
                                path = fill_dovecot(dove, folder, size, make)
                                result = first_and_warm(dove.imap_port, folder, command, size, is_fetch, path,
                                                        args.cold)
                            for kept, value in zip(figures[who], result):
                                kept.append(value)
                            shutil.rmtree(path, ignore_errors=True)
                    show("first", figures["ours"][1], figures["dove"][1])
                    show("warm", figures["ours"][2], figures["dove"][2])
                    show("SELECT", figures["ours"][0], figures["dove"][0])
            for count in [int(c) for c in args.restart_select.split(",") if c and int(c)]:
                program = restart_select(inst, program, dove, count, make, started, args.restart_rounds)
            print(f"load average at the end {os.getloadavg()[0]:.1f}")
        finally:
            program.stop(timeout=120)
            if dove:
                dove.close()


if __name__ == "__main__":
    main()
