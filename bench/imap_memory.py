#!/usr/bin/python3
"""Memory of idle IMAP sessions of ZRPop3 beside Dovecot: mailboxes of
1,000 to 100,000 messages (the same in both servers), --sessions sessions
logged in with their INBOX selected and idle, spread over the mailboxes.

First, the memory a folder costs once its last session has gone: each
server's memory as it started, then one session per mailbox that selects
it and fetches every message's FLAGS, RFC822.SIZE and ENVELOPE (the first
read: ours learns and keeps the facts), then LOGOUT; the highest memory
seen while they ran, and the memory 1 s, 3 s and 15 s after the last
session ended, beside the start. Ours should come back to within 4 MB of
its start 1 s after: the facts of a folder nobody holds are written out
and let go (their memory mapped for them alone, given back at once), and
the listings of such folders are kept up to 20,000 messages together.

Then the memory each server holds for folders in use: one session on
each mailbox, its INBOX selected and every message's FLAGS fetched, and
again with every ENVELOPE fetched: the memory above the server's start
right after the FETCH and 2 s later, the sessions idle with their folders
selected. Ours should hold no more than Dovecot 2 s later (the facts of a
held folder nobody asks for go back to their file after a second).

Then, for each server: the memory before the sessions (with one session
per mailbox holding it), with the sessions open, and after they all ended.
Memory is the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
all the server's processes, so libraries shared between Dovecot's
processes count once; per session is (with - before) / sessions. Ours
should take less per session than Dovecot, and come back to within 20 %
of its start after the sessions end (read 3 s after they ended, and 12 s
after: past the time an ended session's thread waits for the next
session).

    bench/imap_memory.py [--sessions 200] [--sizes 1000,10000,100000] [--rounds 2]

Each round opens and ends the sessions once more (ours, then Dovecot's);
the figures of every round are printed with the load average. Needs a
build (ZR_BUILD_DIR, default build/) and, for Dovecot (package
dovecot-imapd), root."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

import dovecotfixture  # noqa: E402
import imap_select  # noqa: E402
from zrfixture import Installation  # noqa: E402

PASSWORD = "bench-pw"


def message(n):
    return (f"From: a{n % 50}@remote.test\r\nTo: bench@local.test\r\nSubject: message {n}\r\n"
            f"Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <{n}@remote.test>\r\n\r\nbody {n}\r\n").encode()


class Session(imap_select.Session):
    """imap_select's connection; ending it logs out first."""

    def close(self):
        try:
            self.command("LOGOUT")
        except (OSError, RuntimeError, ConnectionError):
            pass
        super().close()


def pss_kb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def family(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out, grown = {pid}, True
    while grown:
        grown = False
        for p, parent in parents.items():
            if parent in out and p not in out:
                out.add(p)
                grown = True
    return out


def users_for(sizes):
    return [(f"box{size}", size) for size in sizes]


def stage_ours(inst, sizes):
    keys = {"Pop3 Enable": "0", "Imap Enable": "1", "Http Enable": "0", "Imap port": "0",
            "Pop3 Service IP": "127.0.0.1", "Mail Debug Enable": "0", "Pop3 W3C Log Enabled": "0",
            "Imap Maximum Clients Per Address": "4096"}  # every session comes from loopback
    for key, value in keys.items():
        inst.set_key("ZRPop3Server", key, value)
    inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        for user, _ in users_for(sizes):
            f.write(f"{user}|{PASSWORD}||0|||0|0|0\r\n")
    for user, size in users_for(sizes):
        inbox = os.path.join(inst.home, "Pop3Mail", user, "INBOX")
        os.makedirs(inbox, exist_ok=True)
        for n in range(1, size + 1):
            with open(os.path.join(inbox, f"20261214050000{n:09d}.in{'' if n % 3 else '_s'}"), "wb") as f:
                f.write(message(n))
    return inst.start("ZRPop3", "-debug")


def first_reads(name, port, pids_of, sizes):
    """The memory at the start, its peak while one session per mailbox
    read every message's envelope and left, and 1 s, 3 s and 15 s after.
    Returns the start and the figure 1 s after (KB)."""
    import threading
    start = pss_kb(pids_of())
    peak = [start]
    done = threading.Event()

    def watch():
        while not done.wait(0.05):
            peak[0] = max(peak[0], pss_kb(pids_of()))
    watcher = threading.Thread(target=watch)
    watcher.start()
    for user, _ in users_for(sizes):
        s = Session(port)
        s.command(f"LOGIN {user} {PASSWORD}")
        s.command("SELECT INBOX")
        s.command("FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)")
        s.close()
    done.set()
    watcher.join()
    figures = []
    for wait in (1, 2, 12):
        time.sleep(wait)
        figures.append(pss_kb(pids_of()))
    print(f"  {name:8} at its start {start / 1024:7.1f} MB, at its peak {peak[0] / 1024:7.1f} MB; after the last "
          f"session on each mailbox read every envelope: " +
          ", ".join(f"{t} s {f / 1024:.1f} MB ({(f - start) / 1024:+.1f} MB)" for t, f in zip((1, 3, 15), figures)))
    return start, figures[0]


def held(name, port, pids_of, sizes, start, fetch):
    """The memory with one session on each mailbox, its INBOX selected and
    fetch asked of every message, above the server's start (KB), right
    after the FETCH and 2 s after it (the sessions idle, the folders
    still held)."""
    sessions = []
    for user, _ in users_for(sizes):
        s = Session(port)
        s.command(f"LOGIN {user} {PASSWORD}")
        s.command("SELECT INBOX")
        s.command(f"FETCH 1:* {fetch}")
        sessions.append(s)
    busy = pss_kb(pids_of())
    time.sleep(2)
    during = pss_kb(pids_of())
    for s in sessions:
        s.close()
    time.sleep(1)
    print(f"  {name:8} holding the {len(sizes)} folders after FETCH 1:* {fetch}: {busy / 1024:7.1f} MB right after "
          f"({(busy - start) / 1024:+.1f} MB), 2 s later {during / 1024:7.1f} MB, "
          f"{(during - start) / 1024:+.1f} MB above its start")
    return during - start


def measure(name, port, pids_of, sizes, sessions):
    users = users_for(sizes)
    # One session per mailbox holds it for the whole measure, so what a
    # server keeps of a folder while it is in use counts in before, and
    # per session is what one more idle session costs.
    anchors = []
    for user, _ in users:
        s = Session(port)
        s.command(f"LOGIN {user} {PASSWORD}")
        s.command("SELECT INBOX")
        s.command("FETCH 1:* (FLAGS)")
        anchors.append(s)
    time.sleep(1)
    before = pss_kb(pids_of())
    opened = []
    for i in range(sessions):
        user = users[i % len(users)][0]
        s = Session(port)
        s.command(f"LOGIN {user} {PASSWORD}")
        s.command("SELECT INBOX")
        opened.append(s)
    time.sleep(1)
    during = pss_kb(pids_of())
    for s in opened + anchors:
        s.close()
    time.sleep(3)
    after = pss_kb(pids_of())
    # Past the 10 s an ended session's thread waits for the next session.
    time.sleep(9)
    settled = pss_kb(pids_of())
    per = (during - before) / sessions
    print(f"  {name:8} before {before / 1024:7.1f} MB, with {sessions} sessions {during / 1024:7.1f} MB "
          f"({per:6.1f} KB per session), 3 s after {after / 1024:7.1f} MB ({after / before * 100:5.1f} % of before), "
          f"12 s after {settled / 1024:7.1f} MB ({settled / before * 100:5.1f} %)")
    return per, after / before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sessions", type=int, default=200)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"imap_memory: {args.sessions} idle sessions with INBOX selected over mailboxes of "
          f"{', '.join(f'{s:,}' for s in sizes)} messages; load average {os.getloadavg()[0]:.1f}")
    with Installation() as inst:
        program = stage_ours(inst, sizes)
        dove = None
        if dovecotfixture.available():
            dove = dovecotfixture.Dovecot(users=[u for u, _ in users_for(sizes)], password=PASSWORD,
                                          extra="protocol imap {\n  mail_max_userip_connections = 1000\n}\n"
                                                "service imap {\n  process_limit = 2000\n}\n"
                                                "default_client_limit = 4000\n")
            for user, size in users_for(sizes):
                for n in range(1, size + 1):
                    dove.put(user, message(n), seen=n % 3 == 0)
        else:
            print("  Dovecot not run here (needs dovecot-imapd and root): ours alone")
        try:
            ours_pids = lambda: [program.process.pid]  # noqa: E731
            start, back = first_reads("ZRPop3", program.port, ours_pids, sizes)
            print(f"  ours 1 s after the last session left: {(back - start) / 1024:+.1f} MB of its start "
                  f"(target within 4 MB)")
            dove_start = None
            if dove:
                dove_pids = lambda: family(dove.process.pid)  # noqa: E731
                dove_start, _ = first_reads("Dovecot", dove.imap_port, dove_pids, sizes)
            for fetch in ("(FLAGS)", "(FLAGS RFC822.SIZE ENVELOPE)"):
                mine = held("ZRPop3", program.port, ours_pids, sizes, start, fetch)
                if dove:
                    theirs = held("Dovecot", dove.imap_port, dove_pids, sizes, dove_start, fetch)
                    print(f"  held folders after {fetch}: ours {mine / 1024:+.1f} MB, Dovecot's {theirs / 1024:+.1f} MB "
                          f"({'at most' if mine <= theirs else 'MORE than'} Dovecot's)")
            for round in range(1, args.rounds + 1):
                print(f" round {round} (load average {os.getloadavg()[0]:.1f})")
                mine, back = measure("ZRPop3", program.port, lambda: [program.process.pid], sizes, args.sessions)
                if dove:
                    theirs, _ = measure("Dovecot", dove.imap_port, lambda: family(dove.process.pid), sizes,
                                        args.sessions)
                    print(f"  per session ours {mine:.1f} KB, Dovecot's {theirs:.1f} KB "
                          f"({'below' if mine < theirs else 'NOT below'} Dovecot's); ours came back to "
                          f"{back * 100:.1f} % of its start (target within 120 %)")
        finally:
            if dove:
                dove.close()


if __name__ == "__main__":
    main()
