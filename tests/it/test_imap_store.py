"""IMAP STORE, COPY and APPEND of ZRPop3 over real sockets (raw sockets,
imaplib, curl): flags become file names, copies are all or nothing with
fresh higher UIDs, uploads are byte-exact, streamed, durable and leave
nothing behind when they fail."""

import glob
import imaplib
import os
import re
import socket
import subprocess
import time
import unittest

from test_imap_session import Server, ok, wait_for
from zrfixture import connect, read_line

PASSWORD = "pw"


def stem(uid):
    return "20261214000000%09d" % uid


def names(folder):
    """Every file of a folder, the store's own state files aside."""
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder)
                  if not n.startswith(".zr") and not os.path.isdir(os.path.join(folder, n)))


def uid_of(name):
    return int(name[14:23])


def read_until(sock, tag):
    lines = []
    while True:
        line = read_line(sock)
        if not line:
            raise AssertionError("connection closed after %r" % lines)
        lines.append(line)
        if line.startswith(tag + b" "):
            return lines


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class StoreCopyAppend(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("alice", PASSWORD, "", "0"), ("reader", "secret", "", "1")])
        self.inbox = os.path.join(self.server.store(), "INBOX")
        self.root = self.server.store()

    def tearDown(self):
        self.server.close()

    def deliver(self, uid, kind, text=b"Subject: x\r\n\r\nbody\r\n", mtime=None):
        name = "%s.%s" % (stem(uid), kind)
        self.server.deliver(self.inbox, name, text)
        if mtime:
            os.utime(os.path.join(self.inbox, name), (mtime, mtime))
        return name

    def session(self, select="SELECT INBOX"):
        sock = connect(self.server.port)
        read_line(sock)
        sock.sendall(b"a LOGIN alice pw\r\n")
        read_until(sock, b"a")
        if select:
            sock.sendall(b"s " + select.encode() + b"\r\n")
            self.assertIn(b"s OK", read_until(sock, b"s")[-1])
        return sock

    def command(self, sock, line, tag=b"t"):
        sock.sendall(tag + b" " + line + b"\r\n")
        return read_until(sock, tag)

    def test_store_table(self):
        for uid, kind in ((1, "in"), (2, "in_sd"), (3, "in_g"), (4, "in_s")):
            self.deliver(uid, kind)
        sock = self.session()
        # Every message is \\Recent to this session, the first to select them,
        # whatever the flags it stores.
        cases = [
            # (command, untagged lines, status, name of the message afterwards)
            (b"STORE 1 +FLAGS (\\Seen)", [b"* 1 FETCH (FLAGS (\\Recent \\Seen))\r\n"], b"OK", (1, "in_s")),
            (b"UID STORE 2 -FLAGS.SILENT (\\Deleted)", [], b"OK", (2, "in_s")),
            (b"STORE 3 FLAGS (\\Answered \\Draft)", [b"* 3 FETCH (FLAGS (\\Recent \\Answered \\Draft))\r\n"], b"OK",
             (3, "in_wt")),
            (b"UID STORE 3 +FLAGS \\Flagged", [b"* 3 FETCH (FLAGS (\\Recent \\Flagged \\Answered \\Draft) UID 3)\r\n"],
             b"OK", (3, "in_gwt")),
            (b"STORE 4 FLAGS ()", [b"* 4 FETCH (FLAGS (\\Recent))\r\n"], b"OK", (4, "in_")),
            (b"STORE 4 (\\Seen)", [], b"BAD", (4, "in_")),  # no mode word: nothing is cleared
            (b"STORE 4 +FLAGS (\\Bogus)", [], b"BAD", (4, "in_")),
            (b"STORE 9 +FLAGS (\\Seen)", [], b"BAD", (4, "in_")),  # above EXISTS
            (b"STORE 1:* +FLAGS.SILENT ($Junk)", [], b"OK", (4, "in_")),  # keywords are not kept
        ]
        for line, untagged, status, (uid, kind) in cases:
            got = self.command(sock, line)
            self.assertEqual(got[:-1], untagged, line)
            self.assertTrue(got[-1].startswith(b"t " + status), (line, got))
            self.assertIn("%s.%s" % (stem(uid), kind), names(self.inbox), line)
        sock.close()

    def test_every_session_knows_the_flags_another_session_changed(self):
        # Two sessions keep the flags as a client does: what each FETCH told
        # it, and after a .SILENT store its own change. One message per row;
        # B changes it, then A stores on it: after a NOOP each session's
        # flags are the message's (RFC 3501 6.4.6: .SILENT leaves out only
        # the echo of the client's own change).
        rows = [(mode + silent, flag) for mode in ("+FLAGS", "-FLAGS", "FLAGS") for silent in ("", ".SILENT")
                for flag in ("\\Seen", "\\Answered")]
        for uid in range(1, len(rows) + 1):
            self.deliver(uid, "in_w")
        flag_line = re.compile(rb"^\* (\d+) FETCH \(FLAGS \(([^)]*)\)")

        class Client:
            def __init__(client, sock):
                client.sock, client.flags = sock, {}

            def run(client, line):
                got = self.command(client.sock, line)
                self.assertTrue(got[-1].startswith(b"t OK"), (line, got))
                told = set()
                for untagged in got[:-1]:
                    found = flag_line.match(untagged)
                    if found:
                        n = int(found.group(1))
                        client.flags[n] = set(found.group(2).split()) - {b"\\Recent"}
                        told.add(n)
                return told

        a, b = Client(self.session()), Client(self.session())
        for client in (a, b):
            client.run(b"FETCH 1:* (FLAGS)")
        for n, (mode, flag) in enumerate(rows, 1):
            b.run(b"STORE %d +FLAGS (\\Flagged)" % n)
            told = a.run(b"STORE %d %s (%s)" % (n, mode.encode(), flag.encode()))
            if n not in told:  # silent: the client applies its own change
                own = {flag.encode()}
                kept = a.flags[n]
                a.flags[n] = kept | own if mode.startswith("+") else kept - own if mode.startswith("-") else own
            for client in (a, b):
                client.run(b"NOOP")
        truth = Client(self.session())
        truth.run(b"FETCH 1:* (FLAGS)")
        for n, row in enumerate(rows, 1):
            self.assertEqual(a.flags[n], truth.flags[n], ("A", row))
            self.assertEqual(b.flags[n], truth.flags[n], ("B", row))
        for client in (a, b, truth):
            client.sock.close()

    def test_store_finds_a_message_renamed_by_another_process(self):
        self.deliver(1, "in_g")
        sock = self.session()
        os.rename(os.path.join(self.inbox, stem(1) + ".in_g"), os.path.join(self.inbox, stem(1) + ".in_gd"))
        got = self.command(sock, b"STORE 1 +FLAGS (\\Seen)")
        self.assertEqual(got[0], b"* 1 FETCH (FLAGS (\\Recent \\Seen \\Flagged \\Deleted))\r\n")
        self.assertEqual(names(self.inbox), [stem(1) + ".in_sgd"])
        sock.close()

    def test_read_only_changes_nothing(self):
        self.deliver(1, "in")
        os.makedirs(os.path.join(self.root, "Trash"))
        sock = self.session("EXAMINE INBOX")
        self.assertTrue(self.command(sock, b"STORE 1 +FLAGS (\\Seen)")[-1].startswith(b"t NO"))
        self.assertTrue(self.command(sock, b"COPY 1 Trash")[-1].startswith(b"t OK"))  # the account may write
        sock.close()
        reader = connect(self.server.port)
        read_line(reader)
        reader.sendall(b"a LOGIN reader secret\r\n")
        read_until(reader, b"a")
        self.server.deliver(os.path.join(self.server.store("reader"), "INBOX"), stem(5) + ".in")
        # APPEND is refused before the "+".
        for line in (b"s SELECT INBOX", b"t STORE 1 +FLAGS (\\Seen)", b"u COPY 1 Trash", b"v APPEND INBOX {3}"):
            reader.sendall(line + b"\r\n")
            answer = read_until(reader, line[:1])[-1]
            if line[:1] != b"s":
                self.assertIn(b" NO", answer, line)
        self.assertEqual(names(os.path.join(self.server.store("reader"), "INBOX")), [stem(5) + ".in"])
        reader.close()

    def test_copy_keeps_bytes_flags_and_dates_with_higher_uids(self):
        for uid in range(1, 6):
            self.deliver(uid, ["in", "in_s", "in_g", "in_sw", "in_"][uid - 1], b"message %d\r\n" % uid,
                         mtime=1600000000 + uid)
        trash = os.path.join(self.root, "Trash")
        self.server.deliver(trash, stem(100) + ".in")
        sock = self.session()
        answer = self.command(sock, b"COPY 3:5 Trash")[-1]
        copied = names(trash)[1:]
        # UIDPLUS: the copies' UIDs in the order of their originals.
        self.assertEqual(answer, b"t OK [COPYUID %s 3:5 %d:%d] COPY Completed\r\n" % (
            re.search(rb"COPYUID (\d+)", answer).group(1), uid_of(copied[0]), uid_of(copied[-1])))
        self.assertEqual([n[24:] for n in copied], ["in_g", "in_sw", "in_"])
        self.assertTrue(all(uid_of(n) > 100 for n in copied))
        self.assertEqual(sorted(uid_of(n) for n in copied), [uid_of(n) for n in copied])
        for n, uid in zip(copied, (3, 4, 5)):
            with open(os.path.join(trash, n), "rb") as f:
                self.assertEqual(f.read(), b"message %d\r\n" % uid)
            self.assertEqual(int(os.path.getmtime(os.path.join(trash, n))), 1600000000 + uid)
        # A new message's copy is no longer new; UID COPY by UID; a folder
        # that is missing is not made (RFC 3501 6.4.7): the client creates it.
        self.assertEqual(self.command(sock, b"UID COPY 1 Junk")[-1], b"t NO [TRYCREATE] Mailbox does not exist\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.root, "Junk")))
        self.assertTrue(self.command(sock, b"CREATE Junk")[-1].startswith(b"t OK"))
        self.assertTrue(self.command(sock, b"UID COPY 1 Junk")[-1].startswith(b"t OK"))
        self.assertEqual(len(names(os.path.join(self.root, "Junk"))), 1)
        self.assertTrue(self.command(sock, b"UID COPY 1 Trash")[-1].startswith(b"t OK"))
        self.assertEqual(names(trash)[-1][24:], "in_")
        # Into the selected mailbox: EXISTS before the OK.
        got = self.command(sock, b"COPY 1 INBOX")
        self.assertIn(b"* 6 EXISTS\r\n", got)
        self.assertTrue(got[-1].startswith(b"t OK"))
        sock.close()

    def test_a_copy_failing_on_its_second_file_leaves_nothing(self):
        for uid in (1, 2, 3):
            self.deliver(uid, "in")
        sock = self.session()
        os.remove(os.path.join(self.inbox, stem(2) + ".in"))  # gone behind the session's back
        got = self.command(sock, b"COPY 1:3 Trash")
        self.assertTrue(got[-1].startswith(b"t NO"), got)
        self.assertEqual(names(os.path.join(self.root, "Trash")), [])
        self.assertEqual([n for n in os.listdir(self.inbox) if n.startswith(".") and not n.startswith(".zr")], [])
        got = self.command(sock, b"COPY 1 ../x")
        self.assertTrue(got[-1].startswith(b"t NO"), got)
        sock.close()

    def test_append_is_exact_and_reports_exists(self):
        sock = self.session()
        # No final CR LF in the literal, and a pipelined NOOP after it.
        sock.sendall(b"a APPEND INBOX (\\Seen) \" 5-Mar-2007 14:03:09 +0100\" {10}\r\n")
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(b"0123456789\r\nb NOOP\r\n")
        got = read_until(sock, b"a")
        self.assertIn(b"* 1 EXISTS\r\n", got)
        self.assertIn(b"b OK", read_until(sock, b"b")[-1])
        [name] = names(self.inbox)
        self.assertRegex(got[-1], rb"^a OK \[APPENDUID \d+ %d\] " % uid_of(name))
        self.assertTrue(name.endswith(".in_s"))
        path = os.path.join(self.inbox, name)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        self.assertEqual(int(os.path.getmtime(path)), 1173099789)
        # A 400-character header line is kept whole; flags; a folder that
        # is missing is not made (RFC 3501 6.3.11) until the client asks.
        header = b"X-Long: " + b"a" * 400 + b"\r\n"
        message = header + b"Subject: long\r\n\r\n" + b"b" * 2000 + b"\r\n"
        sock.sendall(b"c APPEND Drafts (\\Draft \\Flagged) {%d}\r\n" % len(message))
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(message + b"\r\n")
        self.assertEqual(read_until(sock, b"c")[-1], b"c NO [TRYCREATE] Mailbox does not exist\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.root, "Drafts")))
        self.assertIn(b"c OK", self.command(sock, b"CREATE Drafts", b"c")[-1])
        sock.sendall(b"c APPEND Drafts (\\Draft \\Flagged) {%d}\r\n" % len(message))
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(message + b"\r\n")
        self.assertIn(b"c OK", read_until(sock, b"c")[-1])
        [name] = names(os.path.join(self.root, "Drafts"))
        self.assertTrue(name.endswith(".in_gt"))
        with open(os.path.join(self.root, "Drafts", name), "rb") as f:
            self.assertEqual(f.read(), message)
        # Over "Maximum Message Size": NO before any "+".
        sock.sendall(b"d APPEND INBOX {20000000}\r\n")
        self.assertTrue(read_line(sock).startswith(b"d NO [TOOBIG]"))
        self.assertIn(b"e OK", self.command(sock, b"NOOP", b"e")[-1])
        # Malformed ones: BAD, nothing stored.
        for line in (b"f APPEND INBOX", b"f APPEND INBOX \"bad date\" {1+}\r\nx", b"f APPEND ../x {1+}\r\nx"):
            sock.sendall(line + b"\r\n")
            self.assertTrue(read_until(sock, b"f")[-1][:4] in (b"f BA", b"f NO"), line)
        self.assertEqual(len(names(self.inbox)), 1)
        sock.close()

    def test_uids_grow_after_the_highest_is_expunged_and_the_server_restarts(self):
        # The highest message leaves, the server restarts with its counter
        # lost: the next APPEND still gets a higher UID.
        client = self.server.imap("alice", PASSWORD)
        uids = []
        for n in range(3):
            data = ok(client.append("INBOX", None, None, b"Subject: %d\r\n\r\nbody\r\n" % n))
            uids.append(int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1)))
        ok(client.select("INBOX"))
        ok(client.uid("STORE", str(uids[-1]), "+FLAGS", "(\\Deleted)"))
        ok(client.expunge())
        client.logout()
        self.assertEqual([uid_of(n) for n in names(self.inbox)], uids[:2])
        self.server.program.stop()
        os.unlink(os.path.join(self.server.inst.config, "Count.dat"))
        self.server.program = self.server.inst.start("ZRPop3", "-debug")
        self.server.port = self.server.program.port
        client = self.server.imap("alice", PASSWORD)
        data = ok(client.append("INBOX", None, None, b"Subject: after\r\n\r\nbody\r\n"))
        self.assertGreater(int(re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1)), uids[-1])
        self.assertGreater(int(ok(client.status("INBOX", "(UIDNEXT)"))[0].split()[-1].rstrip(b")")), uids[-1] + 1)
        client.logout()

    def test_a_large_append_streams_and_a_dropped_one_leaves_nothing(self):
        sock = self.session(select=None)
        pid = self.server.program.process.pid
        before = rss_kib(pid)
        body = b"".join(b"line %07d " % i + b"x" * 60 + b"\r\n" for i in range(12 * 1024 * 1024 // 72))
        message = b"Subject: big\r\n\r\n" + body
        sock.sendall(b"a APPEND INBOX {%d}\r\n" % len(message))
        self.assertTrue(read_line(sock).startswith(b"+"))
        peak = before
        for at in range(0, len(message), 1 << 20):
            sock.sendall(message[at:at + (1 << 20)])
            peak = max(peak, rss_kib(pid))
        sock.sendall(b"\r\n")
        self.assertIn(b"a OK", read_until(sock, b"a")[-1])
        peak = max(peak, rss_kib(pid))
        [name] = names(self.inbox)
        with open(os.path.join(self.inbox, name), "rb") as f:
            self.assertTrue(f.read() == message)
        self.assertLess(peak - before, len(message) // 1024 // 3, (before, peak))
        # Dropped halfway: no file, hidden or not, anywhere in the mailbox.
        sock.sendall(b"b APPEND Other {100000}\r\n")
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(b"y" * 50000)
        sock.close()

        def leftovers():
            found = []
            for folder, _, files in os.walk(self.root):
                found += [f for f in files if not f.startswith(".zr") and f != name]
            return found
        self.assertTrue(wait_for(lambda: leftovers() == []), leftovers())

    def test_curl_appends(self):
        path = os.path.join(self.server.inst.root, "mail.eml")
        message = b"From: a@example.org\r\nSubject: by curl\r\n\r\nhello\r\n"
        with open(path, "wb") as f:
            f.write(message)
        os.makedirs(os.path.join(self.root, "Sent"))
        subprocess.run(["curl", "-sS", "--max-time", "20", "-T", path,
                        f"imap://alice:pw@127.0.0.1:{self.server.port}/Sent"], check=True)
        [name] = names(os.path.join(self.root, "Sent"))
        with open(os.path.join(self.root, "Sent", name), "rb") as f:
            self.assertEqual(f.read(), message)

    def test_imaplib_append_with_a_date(self):
        client = self.server.imap("alice", PASSWORD)
        when = imaplib.Time2Internaldate(1234567890)
        ok(client.append("INBOX", "(\\Flagged)", when, b"Subject: py\r\n\r\nbody\r\n"))
        [name] = names(self.inbox)
        self.assertTrue(name.endswith(".in_g"))
        self.assertEqual(int(os.path.getmtime(os.path.join(self.inbox, name))), 1234567890)
        client.logout()

    def test_an_appended_nul_is_stored_and_fetched_as_0x80(self):
        # IMAP text holds no NUL (RFC 3501 9, CHAR8): sent as Dovecot does,
        # each NUL made 0x80 and the size kept; stored as it came (POP3
        # sends the stored bytes); small and streamed uploads alike.
        client = self.server.imap("alice", PASSWORD)
        small = b"Subject: nul\r\n\r\na\x00b\x00\x00c\r\n"
        large = b"Subject: big\r\n\r\n" + (b"x" * 76 + b"\x00\r\n") * 100
        for message in (small, large):
            ok(client.append("INBOX", None, None, message))
        ok(client.select("INBOX"))
        typ, data = client.fetch("1:2", "(RFC822.SIZE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        bodies = [d[1] for d in data if isinstance(d, tuple)]
        self.assertEqual(bodies, [m.replace(b"\x00", b"\x80") for m in (small, large)])
        self.assertEqual([re.search(rb"RFC822\.SIZE (\d+)", d[0]).group(1) for d in data if isinstance(d, tuple)],
                         [b"%d" % len(m) for m in (small, large)])
        stored = []
        for name in names(self.inbox):
            with open(os.path.join(self.inbox, name), "rb") as f:
                stored.append(f.read())
        self.assertEqual(sorted(stored), sorted([small, large]))
        client.logout()

    def test_store_of_a_message_another_session_expunged_answers_ok(self):
        for uid in (1, 2):
            self.deliver(uid, "in")
        first, second = self.server.imap("alice", PASSWORD), self.server.imap("alice", PASSWORD)
        for client in (first, second):
            ok(client.select("INBOX"))
        ok(first.store("1", "+FLAGS", "(\\Deleted)"))
        ok(first.expunge())
        # The second session still knows message 1 (no EXPUNGE may be sent
        # during STORE): OK, and a FETCH only for the message still there.
        typ, data = second.store("1", "+FLAGS", "(\\Seen)")
        self.assertEqual((typ, data), ("OK", [None]))
        typ, data = second.store("1:2", "+FLAGS", "(\\Flagged)")
        self.assertEqual(typ, "OK")
        self.assertEqual(len(data), 1)
        self.assertTrue(data[0].startswith(b"2 (FLAGS ("), data)
        typ, data = second.uid("STORE", "1", "+FLAGS", "(\\Seen)")  # the UID form may tell the expunge
        self.assertEqual(typ, "OK")
        ok(second.noop())
        self.assertEqual(names(self.inbox), ["%s.in_g" % stem(2)])
        first.logout()
        second.logout()


if __name__ == "__main__":
    unittest.main()
