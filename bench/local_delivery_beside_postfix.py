#!/usr/bin/python3
"""Local delivery beside Postfix: 1, 8 and 32 senders (smtplib, one
connection each) send messages of --size bytes (2,000) to local mailboxes
(user0..user7@local.test) of ZRSmtp (its console form, an installation of
its own) and of Postfix 3.7 (virtual(8) delivery into Maildirs), on the same
disk, in interleaved rounds (--rounds, 3; the order of the two alternates).
A round's figure is its messages over the time from the first send to the
last file in a mailbox. Prints, per sender count, each round's ratio and
the median ratio (ours over Postfix, above 1: faster) beside the target
(1 sender 1.2x, 8 senders 1.35x, 32 senders 2.09x, the figures of the turn
before), the time from a 250 to the file in the mailbox for one sender
(median, 95th percentile), and, from a run of --traced messages (200)
under strace -f -c for each, the syncs (fsync, fdatasync, syncfs), renames
and opens per message.

    bench/local_delivery_beside_postfix.py --postfix ROOT [--rounds 3] [--size 2000]
                                           [--messages 300] [--traced 200]

ROOT is Postfix's files: "/" when the Debian package is installed (its
service need not run: this starts a master of its own), or the package
unpacked without installing it (`apt-get download postfix && dpkg -x
postfix_*.deb ROOT`: installing it would replace the exim4 other tests
use). The run takes place in private network and mount namespaces
(unshare --net --mount; root, since Postfix's processes switch to their
own user), Postfix set up by bench/postfixfixture.py. Needs a build
(ZR_BUILD_DIR, default build/) and strace."""

import argparse
import json
import os
import shutil
import smtplib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
sys.path.insert(0, HERE)
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

MAILBOXES = 8
POSTFIX_PORT = 2526
TARGETS = {1: 1.2, 8: 1.35, 32: 2.09}
SYNCS = ("fsync", "fdatasync", "syncfs", "sync_file_range")
RENAMES = ("rename", "renameat", "renameat2")
OPENS = ("open", "openat", "openat2", "creat")


class Postfix:
    """A master of its own: smtpd on 127.0.0.1:POSTFIX_PORT, virtual(8)
    into Maildirs under maildirs/<user>/, everything else its defaults."""

    def __init__(self, root, work):
        import postfixfixture
        self.maildirs = os.path.join(work, "maildirs")
        conf = os.path.join(work, "postfix-conf")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "vmailbox"), "w") as f:
            for i in range(MAILBOXES):
                f.write(f"user{i}@local.test user{i}/\n")
        uid, gid, _ = postfixfixture.accounts(work)
        os.makedirs(self.maildirs, exist_ok=True)
        os.chown(self.maildirs, uid, gid)
        self.master = postfixfixture.start(root, work, POSTFIX_PORT, f"""virtual_mailbox_domains = local.test
virtual_mailbox_base = {self.maildirs}
virtual_mailbox_maps = texthash:{conf}/vmailbox
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
""")
        self.port = POSTFIX_PORT

    def delivered(self, mailboxes=range(MAILBOXES)):
        return sum(len(os.listdir(os.path.join(self.maildirs, f"user{i}", "new")))
                   for i in mailboxes if os.path.isdir(os.path.join(self.maildirs, f"user{i}", "new")))

    def pids(self):
        return [self.master.pid] + descendants(self.master.pid)

    def close(self):
        self.master.terminate()
        self.master.wait()


class Ours:
    def __init__(self):
        from test_smtp_server import Server
        self.server = Server(users=False, tables={"LocalUsers.txt": "".join(
            f"user{i}@local.test|user{i}|||0||\r\n" for i in range(MAILBOXES))})
        self.port = self.server.port

    def delivered(self, mailboxes=range(MAILBOXES)):
        total = 0
        for i in mailboxes:
            inbox = os.path.join(self.server.folder("Pop3Mail"), f"user{i}", "INBOX")
            if os.path.isdir(inbox):
                total += sum(1 for n in os.listdir(inbox) if not n.startswith("."))
        return total

    def pids(self):
        return [self.server.program.process.pid]

    def close(self):
        self.server.close()


def descendants(pid):
    out = []
    for line in subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.splitlines():
        child, parent = (int(x) for x in line.split())
        if parent == pid:
            out += [child] + descendants(child)
    return out


def wait_count(target, count, timeout=300, step=0.001, mailboxes=range(MAILBOXES)):
    deadline = time.monotonic() + timeout
    while target.delivered(mailboxes) < count:
        if time.monotonic() > deadline:
            raise RuntimeError(f"only {target.delivered(mailboxes)} of {count} delivered")
        time.sleep(step)
    return time.monotonic()


def text_of(size, tag):
    return f"From: bench@remote.test\r\nSubject: {tag}\r\n\r\n" + ("x" * 78 + "\r\n") * max(1, size // 80)


def throughput(target, senders, messages, size):
    """Messages over the time from the first send to the last delivery."""
    per = max(1, messages // senders)
    before = target.delivered()
    failures = []

    def client(number):
        try:
            with smtplib.SMTP("127.0.0.1", target.port, timeout=120) as s:
                for n in range(per):
                    s.sendmail("bench@remote.test", [f"user{(number + n) % MAILBOXES}@local.test"],
                               text_of(size, f"s{number}-{n}"))
        except (OSError, smtplib.SMTPException) as e:
            failures.append(repr(e))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(senders)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError(failures[0])
    end = wait_count(target, before + per * senders)
    return per * senders / (end - start)


def latencies(target, count, size):
    """One sender: the seconds from each 250 to its file in the mailbox
    (user0's, nearly empty yet: the look at it costs next to nothing)."""
    out = []
    with smtplib.SMTP("127.0.0.1", target.port, timeout=60) as s:
        for n in range(count):
            before = target.delivered([0])
            s.sendmail("bench@remote.test", ["user0@local.test"], text_of(size, f"latency-{n}"))
            answered = time.monotonic()
            out.append(wait_count(target, before + 1, 60, 0.0002, [0]) - answered)
    return out


def traced(target, count, size, work, name):
    """Syncs, renames and opens per message under strace -f -c."""
    out = os.path.join(work, f"strace-{name}.txt")
    args = ["strace", "-f", "-c", "-o", out]
    for pid in target.pids():
        args += ["-p", str(pid)]
    tracer = subprocess.Popen(args, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    before = target.delivered()
    with smtplib.SMTP("127.0.0.1", target.port, timeout=60) as s:
        for n in range(count):
            s.sendmail("bench@remote.test", [f"user{n % MAILBOXES}@local.test"], text_of(size, f"traced-{n}"))
    wait_count(target, before + count)
    time.sleep(1.5)  # the grouped syncs after the last delivery
    tracer.send_signal(2)
    tracer.wait()
    calls = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1].isidentifier() and parts[3].isdigit():
                calls[parts[-1]] = int(parts[3])
    per = lambda names: sum(calls.get(n, 0) for n in names) / count  # noqa: E731
    return {"syncs": per(SYNCS), "renames": per(RENAMES), "opens": per(OPENS),
            "detail": {n: calls[n] / count for n in SYNCS + RENAMES + OPENS if n in calls}}


def inner(work, args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open(os.path.join(work, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    subprocess.run(["mount", "--bind", os.path.join(work, "resolv.conf"), "/etc/resolv.conf"], check=True)
    results = {"rounds": {}, "latency": {}, "traced": {}}
    ours, postfix = Ours(), Postfix(args.postfix, work)
    targets = {"ours": ours, "postfix": postfix}
    try:
        # Warm both (processes spawned), then the latencies while the
        # mailboxes are nearly empty.
        for target in targets.values():
            latencies(target, 20, args.size)
        for name, target in targets.items():
            results["latency"][name] = latencies(target, 100, args.size)
        for senders in (1, 8, 32):
            rounds = []
            for r in range(args.rounds):
                order = ("ours", "postfix") if r % 2 == 0 else ("postfix", "ours")
                rates = {name: throughput(targets[name], senders, args.messages if senders == 1 else
                                          args.messages * 4, args.size) for name in order}
                rounds.append(rates)
            results["rounds"][str(senders)] = rounds
        for name, target in targets.items():
            results["traced"][name] = traced(target, args.traced, args.size, work, name)
    finally:
        ours.close()
        postfix.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--postfix", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--messages", type=int, default=300)
    parser.add_argument("--traced", type=int, default=200)
    parser.add_argument("--inner", default=None)
    args = parser.parse_args()
    if args.inner:
        inner(args.inner, args)
        return
    work = tempfile.mkdtemp(prefix="zrlocalpf.")
    # Postfix's own account reaches its folders below this one.
    os.chmod(work, 0o755)
    cmd = [sys.executable, os.path.abspath(__file__), "--postfix", os.path.abspath(args.postfix), "--rounds",
           str(args.rounds), "--size", str(args.size), "--messages", str(args.messages), "--traced",
           str(args.traced), "--inner", work]
    run = subprocess.run(["unshare", "--net", "--mount", *cmd], capture_output=True, text=True)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        sys.exit("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        r = json.load(f)
    print(f"local delivery, messages of {args.size} bytes, ours / Postfix 3.7 (above 1: faster)")
    for senders, rounds in r["rounds"].items():
        ratios = [x["ours"] / x["postfix"] for x in rounds]
        detail = "  ".join(f"{x['ours']:7.1f}/{x['postfix']:7.1f}" for x in rounds)
        print(f"{int(senders):2d} sender(s): messages/s per round {detail}   ratios "
              f"{' '.join(f'{q:.2f}' for q in ratios)}   median {statistics.median(ratios):.2f}x "
              f"(target {TARGETS[int(senders)]:.2f}x)")
    for name, values in r["latency"].items():
        values = sorted(values)
        print(f"250 to the mailbox, one sender, {name:<7}: median {statistics.median(values) * 1000:6.2f} ms, "
              f"95th percentile {values[int(len(values) * 0.95)] * 1000:6.2f} ms")
    for name, t in r["traced"].items():
        print(f"per message, {name:<7}: {t['syncs']:.2f} syncs, {t['renames']:.2f} renames, {t['opens']:.2f} opens  "
              + " ".join(f"{k}={v:.2f}" for k, v in sorted(t["detail"].items())))
    print("target: at most 3 syncs per locally delivered message, fewer renames and opens than before "
          "(7 renames, 22 opens)")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
