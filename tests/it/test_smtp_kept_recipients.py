"""Accepted means delivered, kept or answered: a message ZRSmtp answered 250
whose dispatch step fails for one recipient. The queue folders (Mails and
Domains) stand on a 256 KiB tmpfs each, in a private user, mount and
network namespace; the next server is a small SMTP peer on 192.0.2.25 that
a forwarder row names.

One table of steps, each tried with a file in its way and again with the
file systems full: the remote queue (Domains/<domain>), the local mailbox
(Mails/<mailbox>), a dispatching rule's copy into another mailbox, a
rule's forward (its template missing while the way is blocked: a composed
mail is a step too), and the postmaster's copy of an unknown user's mail.
While blocked, each recipient is kept for the next pass and the pass's
results say so (never "[Sent To Domain]", never delivered); once the way
is clear, every recipient is delivered exactly once (the relay peer, each
INBOX, the forward's recipient) and the sender hears nothing. A mailbox
name the store refuses can never be delivered to: its sender holds one
notice.

Skipped where the machine refuses the namespaces."""

import glob
import json
import os
import shutil
import smtplib
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DOMAIN = "local.test"
PEER = "192.0.2.25"
QUEUE_SIZE = 256 * 1024
USERS = ["s", "alice", "carol", "dave", "poke"]


class Sink(socketserver.ThreadingTCPServer):
    """The next server: takes every message, records its recipients and
    text."""
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, address):
        self.messages = []
        self.lock = threading.Lock()
        super().__init__(address, SinkSession)


class SinkSession(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")

    def handle(self):
        self.reply("220 sink ESMTP")
        rcpts, data = [], None
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line.decode("latin-1").strip().upper()
            if verb.startswith(("EHLO", "HELO")):
                self.reply("250 sink")
            elif verb.startswith("MAIL"):
                rcpts = []
                self.reply("250 OK")
            elif verb.startswith("RCPT"):
                rcpts.append(line.decode("latin-1").split(":", 1)[1].strip().strip("<>"))
                self.reply("250 OK")
            elif verb == "DATA":
                self.reply("354 go on")
                data = b""
                while True:
                    piece = self.rfile.readline()
                    if not piece or piece == b".\r\n":
                        break
                    data += piece
                with self.server.lock:
                    self.server.messages.append({"rcpts": rcpts, "data": data.decode("latin-1")})
                self.reply("250 OK queued")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 OK")


def fill(folder):
    """A filler file until the file system has no room left (unbuffered:
    nothing is left to write when it is closed)."""
    path = os.path.join(folder, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for block in (4096, 512, 1):
            while True:
                try:
                    os.write(fd, b"f" * block)
                except OSError:
                    break
    finally:
        os.close(fd)
    return path


def subjects(folder):
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "*.in*"))):
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        out += [l[9:] for l in head.split("\r\n") if l.startswith("Subject: ")]
    return sorted(out)


def inner(work):
    from test_smtp_server import Server
    from zrfixture import mount_tmpfs, namespace_network, wait_for
    namespace_network(work, [PEER], dnsmasq=False)
    sink = Sink((PEER, 2525))
    threading.Thread(target=sink.serve_forever, daemon=True).start()
    mails, domains = os.path.join(work, "mails"), os.path.join(work, "domains")
    mount_tmpfs((mails, domains), QUEUE_SIZE)
    users = "".join(f"{u}@{DOMAIN}|{u}|||0||\r\n" for u in USERS) + f"evil@{DOMAIN}|../evil|||0||\r\n"
    rules = ("1|carol|*|copy|archive|rcpt||\r\n"
             f"2|carol|*|forward|dave@{DOMAIN}|rcpt||\r\n")
    keys = {"Mails Directory": mails, "Domains Directory": domains, "PostMaster Reply": "0",
            "Mail Transfer Template": "forward.template"}
    # The client is an allowed host: it may relay to the remote domain,
    # whose next server a forwarder row names.
    server = Server(keys=keys, users=False, tables={"LocalUsers.txt": users, "DispatchingRules.txt": rules,
                                                    "HostsAllowed.txt": "127.0.0.1|\r\n",
                                                    "SmtpForward.txt": f"1|remote.test|{PEER}|2525||||0|0\r\n"})
    template = os.path.join(server.folder("Template"), "forward.template")
    results = {}

    def send(subject, recipients, lines=3):
        text = f"From: s@{DOMAIN}\r\nSubject: {subject}\r\n\r\n" + ("t" * 500 + "\r\n") * lines
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            refused = s.sendmail(f"s@{DOMAIN}", recipients, text)
        return refused

    def kept_results():
        # The pass's results beside the message's set while it stays in
        # Received (not those of a composed forward kept too).
        for path in glob.glob(os.path.join(server.folder("Received"), "*.rcpi")):
            with open(path, errors="replace") as f:
                text = f.read()
            if "[Kept for The Next Pass" in text and f"alice@{DOMAIN}" in text:
                return text
        return None

    def inbox(box):
        return subjects(os.path.join(server.folder("Pop3Mail"), box, "INBOX"))

    def sunk(subject):
        with sink.lock:
            return sorted(r for m in sink.messages if f"Subject: {subject}" in m["data"] for r in m["rcpts"])

    recipients = [f"alice@{DOMAIN}", "x@remote.test", f"carol@{DOMAIN}", f"nobody@{DOMAIN}"]
    # The copies' mailboxes carry the message's subject; the forward's
    # recipient gets a composed mail ("forwarded").
    boxes = ["alice", "archive", "carol", "POSTMASTER"]
    try:
        for case in ("file in the way", "full"):
            subject = case
            forwarded_before = inbox("dave").count("forwarded")
            if case == "file in the way":
                obstacles = [os.path.join(mails, "alice"), os.path.join(domains, "remote.test"),
                             os.path.join(mails, "archive"), os.path.join(mails, "POSTMASTER")]
                for path in obstacles:
                    with open(path, "w") as f:
                        f.write("in the way\n")
            else:
                obstacles = [fill(mails), fill(domains)]
            refused = send(subject, recipients + ([f"evil@{DOMAIN}"] if case == "file in the way" else []), 20)
            wait_for(lambda: kept_results() is not None, timeout=30)
            blocked = {"refused": list(refused), "results": kept_results(),
                       "inboxes": {b: inbox(b) for b in boxes + ["dave"]}, "sunk": sunk(subject)}
            for path in obstacles:
                os.remove(path)
            if case == "file in the way":
                with open(template, "w") as f:
                    f.write("Subject: forwarded\r\n\r\nThe message is attached.\r\n")
            forwards = forwarded_before + 1
            send("poke " + case, [f"poke@{DOMAIN}"])
            delivered = lambda: (all(subject in inbox(b) for b in boxes) and sunk(subject) and
                                 inbox("dave").count("forwarded") >= forwards)
            wait_for(delivered, timeout=60)
            # A marker to the same recipients, sent once the message was
            # delivered, goes in a later pass: anything made twice would
            # be there by the time the marker is everywhere.
            marker = "marker after " + case
            send(marker, recipients)
            wait_for(lambda: (all(marker in inbox(b) for b in boxes) and sunk(marker) and
                              inbox("dave").count("forwarded") >= forwards + 1), timeout=60)
            results[case] = {"blocked": blocked, "inboxes": {b: inbox(b) for b in boxes}, "sunk": sunk(subject),
                             "forwards": inbox("dave").count("forwarded") - forwards,
                             "kept_after": kept_results()}
        results["sender"] = inbox("s")
        results["log"] = server.inst.log()
    finally:
        server.close()
        sink.shutdown()
        for folder in (mails, domains):
            subprocess.run(["umount", folder])
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class KeptRecipients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrkept.")
        cls.r = run_in_namespace(__file__, cls.work, 300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_each_blocked_recipient_is_kept_and_then_delivered_once(self):
        for case in ("file in the way", "full"):
            with self.subTest(case=case):
                r = self.r[case]
                blocked = r["blocked"]
                self.assertEqual(blocked["refused"], [])
                results = blocked["results"]
                for address in ("alice@local.test", "x@remote.test", "carol@local.test", "nobody@local.test"):
                    self.assertIn(f"?{address} [Kept for The Next Pass: ", results)
                self.assertNotIn("[Sent To Domain]", results)
                # Nothing reached a mailbox whose step was blocked (carol's
                # own copy may go ahead of her rule's steps when only those
                # are blocked, and it is never made again).
                for box in ("alice", "archive", "POSTMASTER"):
                    self.assertNotIn(case, blocked["inboxes"][box], box)
                self.assertEqual(blocked["sunk"], [])
                for box, subjects in r["inboxes"].items():
                    self.assertEqual(subjects.count(case), 1, (box, subjects))
                self.assertEqual(r["sunk"], ["x@remote.test"])
                self.assertEqual(r["forwards"], 1)
                self.assertIsNone(r["kept_after"])

    def test_a_mailbox_name_the_store_refuses_is_answered_to_the_sender(self):
        results = self.r["file in the way"]["blocked"]["results"]
        self.assertIn("!evil@local.test [Invalid Mailbox Name]", results)
        # One notice, and only for it: the kept recipients are no failure.
        self.assertEqual(len(self.r["sender"]), 1, self.r["sender"])
        self.assertIn("Unable to Deliver the Mail", self.r["sender"][0])
        self.assertIn("DSP: Invalid Mailbox Name : ../evil", self.r["log"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
