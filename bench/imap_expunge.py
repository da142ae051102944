#!/usr/bin/python3
"""EXPUNGE of a large folder by ZRPop3 with its Pop3Done on another file
system, beside Dovecot expunging the same messages on the disk: for each
size, in interleaved rounds (the first of a round alternating), a fresh
folder of that many messages, every one flagged \\Deleted (the same 4 KB
messages in both), is selected and EXPUNGE timed to its tagged OK.

Ours keeps its folders on the disk (the installation's folder, under
TMPDIR: check with df that it is no tmpfs) and moves each expunged message
into Pop3Done, here a file system of its own: an ext4 image on the disk
mounted through a loop device (--done loop, the default: a second disk) or
a tmpfs (--done tmpfs), in a private mount namespace this script enters
itself. Dovecot removes its messages from its Maildir on the disk. Each
round checks that every message reached Pop3Done once and left the folder.

Prints per size the median of each server, the rounds, and our speed as a
multiple of Dovecot's (Dovecot's time over ours: 1.0x is as fast, above is
faster).

    bench/imap_expunge.py [--sizes 5000,32000] [--rounds 3] [--done loop|tmpfs]

Needs a build (ZR_BUILD_DIR, default build/), root (the mount namespace,
the loop device, Dovecot's users) and, for Dovecot, dovecot-imapd. Runs on
loopback ports the kernel picks, in folders removed at the end."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

USER, PASSWORD = "bulk", "bench-pw"


def fill_ours(inst, folder, count, make):
    path = os.path.join(inst.home, "Pop3Mail", USER, folder)
    os.makedirs(path)
    for n in range(1, count + 1):
        with open(os.path.join(path, f"20261214000000{n:09d}.in_sd"), "wb") as f:
            f.write(make(n))
    return path


def fill_dovecot(dove, folder, count, make):
    root = os.path.join(dove.maildir(USER), "." + folder)
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(root, sub))
    for n in range(1, count + 1):
        with open(os.path.join(root, "cur", f"{1700000000 + n}.M{n}P1.bench:2,ST"), "wb") as f:
            f.write(make(n))
    for folder_path, _, files in os.walk(root):
        os.chown(folder_path, dove.uid, dove.gid)
        for name in files:
            os.chown(os.path.join(folder_path, name), dove.uid, dove.gid)
    return root


def expunge(port, folder, count):
    import imap_fetch
    session = imap_fetch.Session(port)
    try:
        session.command(f"LOGIN {USER} {PASSWORD}".encode())
        session.command(b"SELECT " + folder.encode())
        began = time.perf_counter()
        answer = session.command(b"EXPUNGE")
        took = time.perf_counter() - began
        if answer.count(b" EXPUNGE\r\n") != count:
            raise RuntimeError(f"{answer.count(b' EXPUNGE')} EXPUNGE lines, not {count}: {answer[-200:]!r}")
        return took
    finally:
        session.close()


def mount_done(path, kind, work):
    os.makedirs(path)
    if kind == "tmpfs":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g", "tmpfs", path], check=True)
        return
    image = os.path.join(work, "done.img")
    subprocess.run(["truncate", "-s", "2G", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    subprocess.run(["mount", "-o", "loop", image, path], check=True)


def inner(args):
    import dovecotfixture
    import imap_fetch
    from zrfixture import Installation
    sizes = [int(s) for s in args.sizes.split(",") if s]
    work = tempfile.mkdtemp(prefix="zrexpunge.", dir=os.environ.get("TMPDIR", "/var/tmp"))
    done = os.path.join(work, "done")
    dove = None
    try:
        mount_done(done, args.done, work)
        with Installation() as inst:
            disk = subprocess.run(["df", "--output=fstype", inst.home], capture_output=True, text=True).stdout.split()
            print(f"imap_expunge: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; our folders on "
                  f"{disk[-1]}, Pop3Done on {args.done} (device {os.stat(done).st_dev:#x}, folders "
                  f"{os.stat(inst.home).st_dev:#x})")
            inst.set_key("ZRPop3Server", "Pop3Done Directory", done)
            program = imap_fetch.stage_ours(inst, 0, False, imap_fetch.message)
            if dovecotfixture.available():
                dove = dovecotfixture.Dovecot(users=(USER,), password=PASSWORD)
            else:
                print("  Dovecot not run here (needs dovecot-imapd and root): ours alone")
            try:
                for size in sizes:
                    figures = {"ours": [], "dove": []}
                    for r in range(args.rounds):
                        folder = f"x{size}r{r}"
                        for who in (["ours", "dove"] if r % 2 == 0 else ["dove", "ours"]):
                            if who == "dove" and not dove:
                                continue
                            if who == "ours":
                                path = fill_ours(inst, folder, size, imap_fetch.message)
                                subprocess.run(["sync"], check=True)
                                figures[who].append(expunge(program.port, folder, size))
                                left = [n for n in os.listdir(path) if not n.startswith(".")]
                                copies = [n for n in os.listdir(done) if not n.startswith(".") and n != "lost+found"]
                                if left or len(copies) != size:
                                    raise RuntimeError(f"{len(left)} left in the folder, {len(copies)} in Pop3Done")
                                for name in copies:
                                    os.remove(os.path.join(done, name))
                            else:
                                path = fill_dovecot(dove, folder, size, imap_fetch.message)
                                subprocess.run(["sync"], check=True)
                                figures[who].append(expunge(dove.imap_port, folder, size))
                            shutil.rmtree(path, ignore_errors=True)
                    mine = statistics.median(figures["ours"])
                    line = f"  {size:,} messages: ZRPop3 {mine * 1000:9.1f} ms " \
                           f"(rounds {', '.join(f'{t * 1000:.0f}' for t in figures['ours'])})"
                    if figures["dove"]:
                        other = statistics.median(figures["dove"])
                        line += f"; Dovecot {other * 1000:9.1f} ms (rounds " \
                                f"{', '.join(f'{t * 1000:.0f}' for t in figures['dove'])}); ZRPop3 at " \
                                f"{other / mine:.2f}x Dovecot's speed (target at least 0.83x: within 1.2x of its time)"
                    print(line, flush=True)
                print(f"load average at the end {os.getloadavg()[0]:.1f}")
            finally:
                program.stop(timeout=300)
                if dove:
                    dove.close()
    finally:
        subprocess.run(["umount", done], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="5000,32000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--done", choices=("loop", "tmpfs"), default="loop")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        inner(args)
        return
    # A private mount namespace: the second file system is this run's alone
    # and goes with it.
    sys.exit(subprocess.run(["unshare", "--mount", sys.executable, os.path.abspath(__file__), "--inner",
                             "--sizes", args.sizes, "--rounds", str(args.rounds), "--done", args.done]).returncode)


if __name__ == "__main__":
    main()
