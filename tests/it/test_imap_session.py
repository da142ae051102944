"""The IMAP session of ZRPop3 over real sockets: imaplib logins (LOGIN with
awkward passwords, literals, CRAM-MD5, PLAIN, LOGIN), curl with DIGEST-MD5,
STARTTLS through openssl s_client, the mailbox commands on the store, the
snapshot rule between two sessions, IDLE, and the bounds of the command
reader."""

import base64
import glob
import hashlib
import imaplib
import os
import re
import socket
import subprocess
import time
import unittest

import smtplib

from pop3fixture import DOMAIN, PASSWORD as POP3_PASSWORD, Pop3Server
from zrfixture import Installation, client_tls_context, connect, read_line

PASSWORD = 'p"w \\x'


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class Server:
    """ZRPop3 -debug serving IMAP alone on a free loopback port."""

    def __init__(self, keys=None, users=None, tls=False, smtp_keys=None):
        self.inst = Installation()
        base = {
            "Pop3 Enable": "0",
            "Imap Enable": "1",
            "Http Enable": "0",
            "Imap port": "0",
            "Pop3 Service IP": "127.0.0.1",
            "Mail Debug Enable": "0",
            "Enable IMAP DIGEST MD5": "1",
        }
        if tls:
            cert, key = self.inst.certificate("localhost")
            base["CA - Cert Auth IMAPS Cert"] = cert
            base["CA - Cert Auth IMAPS Key"] = key
        base.update(keys or {})
        for key, value in base.items():
            self.inst.set_key("ZRPop3Server", key, value)
        self.inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
        for key, value in (smtp_keys or {}).items():
            self.inst.set_key("ZRSmtpServer", key, value)
        rows = users if users is not None else [("alice", PASSWORD, "", "0"), ("reader", "secret", "", "1")]
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for user, password, mailbox, readonly in rows:
                f.write(f"{user}|{password}|{mailbox}|{readonly}|||0|0|0\r\n")
        self.program = self.inst.start("ZRPop3", "-debug")
        self.port = self.program.port

    def close(self):
        self.inst.close()

    def store(self, mailbox="alice"):
        return os.path.join(self.inst.home, "Pop3Mail", mailbox)

    def deliver(self, folder, name, text=b"Subject: x\r\n\r\nbody\r\n"):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)

    def imap(self, user="alice", password=PASSWORD):
        client = imaplib.IMAP4("127.0.0.1", self.port, timeout=10)
        if user:
            client.login(user, password)
        return client


def ok(result):
    status, data = result
    assert status == "OK", (status, data)
    return data


class Sessions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_capability_and_the_logins(self):
        client = self.server.imap(user=None)
        caps = client.capabilities
        for word in ("IMAP4REV1", "AUTH=LOGIN", "AUTH=PLAIN", "AUTH=CRAM-MD5", "AUTH=DIGEST-MD5"):
            self.assertIn(word, caps)
        self.assertNotIn("STARTTLS", caps)  # no certificate here
        # A password with '"', '\' and a blank goes quoted by imaplib.
        ok(client.login("alice", PASSWORD))
        client.logout()
        client = self.server.imap(user=None)
        ok(client.login_cram_md5("alice", PASSWORD))
        client.logout()
        for mechanism, answers in (("PLAIN", [b"\0alice\0" + PASSWORD.encode()]),
                                   ("LOGIN", [b"alice", PASSWORD.encode()])):
            client = self.server.imap(user=None)
            pending = list(answers)
            ok(client.authenticate(mechanism, lambda challenge: pending.pop(0)))
            client.logout()
        # A wrong password and an unknown mechanism fail; the session goes on.
        client = self.server.imap(user=None)
        with self.assertRaises(imaplib.IMAP4.error):
            client.login("alice", "wrong")
        with self.assertRaises(imaplib.IMAP4.error):
            client.authenticate("NTLM", lambda c: b"")  # switched off by default
        ok(client.noop())
        client.logout()

    def test_login_by_literals_over_a_raw_socket(self):
        sock = connect(self.server.port)
        self.assertTrue(read_line(sock).startswith(b"* OK"))
        user, password = b"alice", PASSWORD.encode()
        sock.sendall(b"a1 LOGIN {%d}\r\n" % len(user))
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(user + b" {%d}\r\n" % len(password))
        self.assertTrue(read_line(sock).startswith(b"+"))
        sock.sendall(password + b"\r\n")
        self.assertTrue(read_line(sock).startswith(b"a1 OK"))
        sock.close()

    def test_the_sixth_failed_login_closes_after_a_bye(self):
        sock = connect(self.server.port)
        read_line(sock)
        for i in range(6):
            sock.sendall(b"a%d LOGIN alice wrong\r\n" % i)
            self.assertEqual(read_line(sock), b"a%d NO [AUTHENTICATIONFAILED] Invalid credentials\r\n" % i)
        # Past "Max Failure Allowed" (5): the client hears why the
        # connection ends (RFC 3501 7.1.5), then the close.
        self.assertRegex(read_line(sock), rb"^\* BYE \S")
        self.assertEqual(read_line(sock), b"")
        sock.close()

    def test_before_login(self):
        sock = connect(self.server.port)
        read_line(sock)
        cases = [(b"a NOOP", b"a OK NOOP"), (b"b IDLE", b"b OK IDLE Terminated"), (b"c SELECT INBOX", b"c NO Please"),
                 (b"d FOO", b"d BAD Unknown command"), (b"NOTAG\r\ne CHECK", b"e BAD No mailbox selected")]  # no blank: no answer
        for line, answer in cases:
            sock.sendall(line + b"\r\n")
            self.assertTrue(read_line(sock).startswith(answer), line)
        sock.sendall(b"f LOGOUT\r\n")
        self.assertTrue(read_line(sock).startswith(b"* BYE"))
        self.assertTrue(read_line(sock).startswith(b"f OK LOGOUT"))
        self.assertEqual(read_line(sock), b"")
        sock.close()

    def test_reader_bounds(self):
        # Absurd literal counts: BAD, no "+", nothing allocated for them, and
        # the session ends (a client that did not wait would have its octets
        # read as commands).
        for count in (b"4294967296", b"99999999999"):
            sock = connect(self.server.port)
            read_line(sock)
            sock.sendall(b"a LOGIN {" + count + b"}\r\n")
            self.assertTrue(read_line(sock).startswith(b"a BAD"), count)
            self.assertTrue(read_line(sock).startswith(b"* BYE"), count)
            self.assertEqual(read_line(sock), b"", count)
            sock.close()
        sock = connect(self.server.port)
        read_line(sock)
        # A 100,000-octet line: one BAD, then the next command is answered.
        sock.sendall(b"b NOOP " + b"x" * 100000 + b"\r\nc NOOP\r\n")
        self.assertTrue(read_line(sock).startswith(b"b BAD"))  # with its tag: the client waits for it
        self.assertTrue(read_line(sock).startswith(b"c OK"))
        # 20 MB without a line end: the session ends.
        chunk = b"y" * 65536
        try:
            for _ in range(320):
                sock.sendall(chunk)
        except OSError:
            pass
        sock.settimeout(10)
        rest = b""
        try:
            while True:
                got = sock.recv(4096)
                if not got:
                    break
                rest += got
        except (ConnectionResetError, socket.timeout):
            pass
        self.assertIn(b"* BYE", rest)
        sock.close()


class Mailboxes(unittest.TestCase):
    def setUp(self):
        self.server = Server()

    def tearDown(self):
        self.server.close()

    def test_folders(self):
        client = self.server.imap()
        self.assertEqual(ok(client.list('""', "*")), [b'() "/" INBOX'])
        ok(client.create('"a/b c"'))
        ok(client.create("&AOk-t&AOk-"))
        listed = ok(client.list('""', "*"))
        self.assertIn(b'() "/" "a/b c"', listed)
        self.assertIn(b'() "/" &AOk-t&AOk-', listed)
        self.assertIn(b'() "/" a', listed)
        self.assertTrue(os.path.isdir(os.path.join(self.server.store(), "\u00e9t\u00e9")))
        ok(client.select("&AOk-t&AOk-"))
        # Names that would leave the mailbox, encoded or not.
        for name in ("&AC4ALg-/other", "../other", '".hidden"'):
            status, data = client.select(name)
            self.assertEqual(status, "NO", name)
        # The refusal says what was wrong.
        self.assertIn(b"modified UTF-7", client.select("&AC4ALg-/other")[1][0])
        self.assertIn(b"'..'", client.select("../other")[1][0])
        self.assertIn(b"starts with '.'", client.select('".hidden"')[1][0])
        self.assertEqual(ok(client.list('""', "%")), [b'() "/" INBOX', b'() "/" a', b'() "/" &AOk-t&AOk-'])
        ok(client.select("INBOX"))
        # DELETE: never INBOX, nor a folder with sub-folders (they are
        # mailboxes of their own).
        self.server.deliver(os.path.join(self.server.store(), "a", "b c"), "20240101000000000000007.in")
        self.assertEqual(client.delete("a")[0], "NO")
        self.assertEqual(client.delete("INBOX")[0], "NO")
        ok(client.delete("&AOk-t&AOk-"))
        # RENAME: the target's UIDVALIDITY is new, its UIDs go on.
        before = ok(client.status('"a/b c"', "(UIDVALIDITY UIDNEXT)"))[0]
        ok(client.rename('"a/b c"', "moved"))
        after = ok(client.status("moved", "(UIDVALIDITY UIDNEXT)"))[0]
        v1 = int(re.search(rb"UIDVALIDITY (\d+)", before).group(1))
        v2 = int(re.search(rb"UIDVALIDITY (\d+)", after).group(1))
        self.assertNotEqual(v1, v2)
        self.assertIn(b"UIDNEXT 8", after)
        client.logout()

    def test_status_and_select_report_the_store(self):
        inbox = os.path.join(self.server.store(), "INBOX")
        self.server.deliver(inbox, "20240101000000000000010.in_s")
        self.server.deliver(inbox, "20240101000000000000011.in")
        self.server.deliver(inbox, "20240101000000000000012.in_")
        client = self.server.imap()
        self.assertEqual(ok(client.status("inbox", "(MESSAGES UIDNEXT UNSEEN)")),
                         [b"inbox (MESSAGES 3 UIDNEXT 13 UNSEEN 2)"])
        status, data = client.select("INBOX")
        self.assertEqual(data, [b"3"])
        self.assertEqual(client.untagged_responses.get("RECENT"), [b"3"])  # the first session to select them
        self.assertEqual(client.untagged_responses.get("UIDNEXT"), [b"13"])
        self.assertIn(b"[UNSEEN 2]", b" ".join(client.untagged_responses.get("OK", [])))
        client.logout()

    def test_expunge_and_uid_expunge(self):
        inbox = os.path.join(self.server.store(), "INBOX")
        for uid, kind in ((21, "in_sd"), (22, "in"), (23, "in_d"), (24, "in_d"), (25, "in_d")):
            self.server.deliver(inbox, f"202401010000000000000{uid}.{kind}")
        client = self.server.imap()
        ok(client.select("INBOX"))
        # UID EXPUNGE removes only its set.
        typ, data = client.uid("EXPUNGE", "24")
        self.assertEqual(typ, "OK")
        self.assertEqual(client.untagged_responses.pop("EXPUNGE", None), [b"4"])
        self.assertTrue(os.path.exists(os.path.join(inbox, "20240101000000000000025.in_d")))
        # A message arriving meanwhile is reported by the EXPUNGE too.
        self.server.deliver(inbox, "20240101000000000000026.in")
        client.untagged_responses.clear()
        status, data = client.expunge()
        self.assertEqual(status, "OK")
        self.assertEqual(data, [b"1", b"2", b"2"])  # UIDs 21, 23 and 25 as the numbers shift
        self.assertEqual(client.untagged_responses.get("EXISTS"), [b"2"])
        self.assertEqual(ok(client.fetch("2", "(UID)")), [b"2 (UID 26)"])
        self.assertEqual(sorted(n for n in os.listdir(inbox) if not n.startswith(".zr")),
                         ["20240101000000000000022.in", "20240101000000000000026.in"])
        done = os.path.join(self.server.inst.home, "Pop3Done")
        self.assertEqual(len(glob.glob(os.path.join(done, "*"))), 4)
        client.logout()

    def test_a_read_only_account_changes_nothing(self):
        inbox = os.path.join(self.server.store("reader"), "INBOX")
        self.server.deliver(inbox, "20240101000000000000031.in_d")
        client = self.server.imap("reader", "secret")
        self.assertEqual(client.create("x")[0], "NO")
        os.makedirs(os.path.join(self.server.store("reader"), "keep"))
        self.assertEqual(client.delete("keep")[0], "NO")
        client.logout()
        sock = connect(self.server.port)
        read_line(sock)
        sock.sendall(b"a LOGIN reader secret\r\nb SELECT INBOX\r\nc EXPUNGE\r\nd CLOSE\r\ne LOGOUT\r\n")
        replies = b""
        while b"e OK" not in replies:
            line = read_line(sock)
            self.assertTrue(line)
            replies += line
        sock.close()
        self.assertIn(b"b OK [READ-ONLY]", replies)
        self.assertIn(b"c NO", replies)
        self.assertTrue(os.path.exists(os.path.join(inbox, "20240101000000000000031.in_d")))

    def test_a_session_sees_others_only_at_its_next_noop(self):
        inbox = os.path.join(self.server.store(), "INBOX")
        for uid in range(41, 45):
            self.server.deliver(inbox, f"202401010000000000000{uid}.in")
        a = self.server.imap()
        b = self.server.imap()
        ok(a.select("INBOX"))
        ok(b.select("INBOX"))
        os.rename(os.path.join(inbox, "20240101000000000000043.in"), os.path.join(inbox, "20240101000000000000043.in_d"))
        ok(b.expunge())
        self.assertEqual(b.untagged_responses.pop("EXPUNGE", None), None)  # returned as the data
        # A learns of it at NOOP, by its own numbering.
        a.untagged_responses.clear()
        ok(a.noop())
        self.assertEqual(a.untagged_responses.get("EXPUNGE"), [b"3"])
        self.server.deliver(inbox, "20240101000000000000050.in")
        a.untagged_responses.clear()
        ok(a.noop())
        self.assertEqual(a.untagged_responses.get("EXISTS"), [b"4"])
        a.logout()
        b.logout()


class Restart(unittest.TestCase):
    """What a restarted service tells of a folder: the folder as it is, the
    listing the last session left standing only while nothing changed."""

    def listing_stamp(self, folder):
        """The folder's change time the listing file was written at (0: none)."""
        with open(os.path.join(folder, ".zrlisting"), "rb") as f:
            head = f.readline().split()
        return int(head[2]) * 1000000000 + int(head[3]) if len(head) > 3 else 0

    def folder_state(self, client):
        status, data = client.select("INBOX")
        flags = ok(client.fetch("1:*", "(UID FLAGS)"))
        return int(data[0]), client.untagged_responses.get("RECENT"), sorted(f.decode() for f in flags)

    def test_a_restart_tells_the_folder_as_it_is(self):
        server = Server(users=[("alice", PASSWORD, "", "0")])
        try:
            inbox = os.path.join(server.store(), "INBOX")
            for n in range(1, 6):
                server.deliver(inbox, "20240101000000%09d.in" % n)
            client = server.imap()
            self.assertEqual(self.folder_state(client)[0], 5)
            # A listing stands for the folder once the clock has passed the
            # folder's change time (a change after it must give another).
            changed = os.stat(inbox).st_ctime_ns
            self.assertTrue(wait_for(lambda: time.time_ns() > changed + 50000000))
            client.noop()
            client.logout()

            def restart():
                server.program.stop()
                server.program = server.inst.start("ZRPop3", "-debug")
                server.port = server.program.port

            # Unchanged while the service was down: the listing the last
            # session left stands for the folder.
            self.assertTrue(wait_for(lambda: self.listing_stamp(inbox) == os.stat(inbox).st_ctime_ns))
            restart()
            client = server.imap()
            count, recent, flags = self.folder_state(client)
            self.assertEqual((count, recent), (5, [b"0"]))
            client.logout()
            # Changed beside the store since: a flag, a message gone, one new.
            restart()
            os.rename(os.path.join(inbox, "20240101000000000000002.in"),
                      os.path.join(inbox, "20240101000000000000002.in_s"))
            os.remove(os.path.join(inbox, "20240101000000000000004.in"))
            server.deliver(inbox, "20240101000000000000009.in")
            client = server.imap()
            count, recent, flags = self.folder_state(client)
            self.assertEqual((count, recent), (5, [b"1"]))
            self.assertEqual([re.sub(r"^\d+ ", "", f) for f in flags],
                             ["(UID 1 FLAGS ())", "(UID 2 FLAGS (\\Seen))", "(UID 3 FLAGS ())", "(UID 5 FLAGS ())",
                              "(UID 9 FLAGS (\\Recent))"])
            client.logout()
        finally:
            server.close()


class Transcript(unittest.TestCase):
    def test_credentials_never_reach_the_transcript(self):
        server = Server(keys={"Mail Debug Enable": "1", "Mail Debug Enable Imap": "1"})
        try:
            client = server.imap()
            client.logout()
            client = server.imap(user=None)
            ok(client.authenticate("PLAIN", lambda c: b"\0alice\0" + PASSWORD.encode()))
            client.logout()
            sock = connect(server.port)
            read_line(sock)
            sock.sendall(b"a LOGIN {5}\r\n")
            read_line(sock)
            sock.sendall(b"alice {6}\r\n")
            read_line(sock)
            sock.sendall(b"pw-lit\r\nb LOGOUT\r\n")
            while read_line(sock):
                pass
            sock.close()
            paths = wait_for(lambda: glob.glob(os.path.join(server.inst.home, "Pop3Log", "IMAP*.log")))
            self.assertEqual(len(paths), 3)
            text = b""
            for path in paths:
                self.assertEqual(os.stat(path).st_mode & 0o077, 0, path)
                with open(path, "rb") as f:
                    text += f.read()
            self.assertIn(b"LOGIN ****", text)
            for secret in (PASSWORD.encode(), b"pw-lit", base64.b64encode(b"\0alice\0" + PASSWORD.encode())):
                self.assertNotIn(secret, text)
        finally:
            server.close()

    def test_message_text_stands_as_its_size(self):
        server = Server(keys={"Mail Debug Enable": "1", "Mail Debug Enable Imap": "1"})
        try:
            text = b"Subject: private\r\n\r\n" + b"the words of the message\r\n" * 100
            server.deliver(os.path.join(server.store(), "INBOX"), "20240101000000000000001.in", text)
            client = server.imap()
            ok(client.select("INBOX"))
            ok(client.fetch("1", "(BODY.PEEK[] BODY.PEEK[HEADER.FIELDS (SUBJECT)] BODY.PEEK[TEXT]<0.50>)"))
            ok(client.append("INBOX", None, None, text))
            client.logout()
            self.assertTrue(wait_for(lambda: server.inst.sessions_ended("IMAP")))
            [path] = glob.glob(os.path.join(server.inst.home, "Pop3Log", "IMAP*.log"))
            with open(path, "rb") as f:
                log = f.read()
            self.assertNotIn(b"words of the message", log)
            self.assertNotIn(b"private", log)
            self.assertIn(b"BODY[] {%d}\r\n[%d bytes of message text]\r\n" % (len(text), len(text)), log)
            self.assertIn(b"BODY[TEXT]<0> {50}\r\n[50 bytes of message text]\r\n", log)
            self.assertIn(b"[%d bytes of message text]\n" % len(text), log)  # the APPEND
            self.assertLess(len(log), 2000)
        finally:
            server.close()


def read_untagged_until(sock, wanted, limit):
    """Reads untagged lines until one matches wanted (a regex); the line and
    the seconds it took, or None after limit seconds."""
    start = time.monotonic()
    sock.settimeout(limit)
    try:
        while True:
            line = read_line(sock)
            if not line:
                return None, time.monotonic() - start
            if re.match(wanted, line):
                return line, time.monotonic() - start
    except socket.timeout:
        return None, time.monotonic() - start
    finally:
        sock.settimeout(10)


class Idle(unittest.TestCase):
    def test_arrivals_and_expunges_show_at_the_folders_notice(self):
        # The interval at which IDLE looks at the folder without a notice is
        # set far beyond the waits below: a line that comes within them came
        # at the folder's own notice.
        server = Pop3Server(users=("alice",), keys={"Imap Enable": "1", "Imap port": "0", "Enable IMAP IDLE": "1",
                                                    "TimeOut IMAP IDLE in Seconds": "3600"},
                            smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1", "Local Host Name": "mx",
                                       "Consider MX Not Local": "0"})
        try:
            imap_port = server.next_endpoint("IMAP")
            smtp_program = server.inst.start("ZRSmtp", "-debug")
            server.put("alice", b"Subject: old\r\n\r\nold\r\n", 1)
            sock = connect(imap_port)
            read_line(sock)
            sock.sendall(b"a LOGIN alice " + POP3_PASSWORD.encode() + b"\r\nb SELECT INBOX\r\nc IDLE\r\n")
            while not read_line(sock).startswith(b"+ idling"):
                pass
            with smtplib.SMTP("127.0.0.1", smtp_program.port, timeout=30) as smtp:
                smtp.sendmail(f"sender@{DOMAIN}", [f"alice@{DOMAIN}"], b"Subject: idle\r\n\r\nbody\r\n")
            # Counted from the message's arrival in the INBOX (the delivery
            # itself may take a dispatcher's pass).
            self.assertTrue(wait_for(lambda: len(server.files(server.inbox("alice"))) == 2, timeout=30))
            line, took = read_untagged_until(sock, rb"\* 2 EXISTS", 60)
            self.assertIsNotNone(line, took)
            # Another session removes the first message.
            other = imaplib.IMAP4("127.0.0.1", imap_port, timeout=10)
            ok(other.login("alice", POP3_PASSWORD))
            ok(other.select("INBOX"))
            ok(other.store("1", "+FLAGS", "(\\Deleted)"))
            ok(other.expunge())
            line, took = read_untagged_until(sock, rb"\* 1 EXPUNGE", 60)
            self.assertIsNotNone(line, took)
            other.logout()
            sock.sendall(b"DONE\r\n")
            line, _ = read_untagged_until(sock, rb"c OK", 5)
            self.assertIsNotNone(line)
            sock.close()
        finally:
            server.close()


class Tls(unittest.TestCase):
    def test_starttls_and_plaintext_sent_before_the_handshake(self):
        server = Server(tls=True)
        try:
            client = imaplib.IMAP4("127.0.0.1", server.port, timeout=10)
            self.assertIn("STARTTLS", client.capabilities)
            ok(client.starttls(ssl_context=client_tls_context()))
            self.assertNotIn("STARTTLS", client.capabilities)
            ok(client.login("alice", PASSWORD))
            client.logout()
            # openssl s_client speaks the IMAP STARTTLS dialogue itself.
            result = subprocess.run(["openssl", "s_client", "-starttls", "imap", "-connect", f"127.0.0.1:{server.port}",
                                     "-quiet"], input=b"a1 CAPABILITY\r\na2 LOGOUT\r\n", capture_output=True,
                                    timeout=20)
            self.assertIn(b"a1 OK", result.stdout)
            # A command pipelined after STARTTLS in the clear is never run.
            sock = connect(server.port)
            read_line(sock)
            sock.sendall(b"a STARTTLS\r\nb LOGIN alice x\r\n")
            self.assertTrue(read_line(sock).startswith(b"a OK"))
            tls = client_tls_context().wrap_socket(sock)
            tls.sendall(b"c NOOP\r\n")
            self.assertTrue(read_line(tls).startswith(b"c OK"))
            tls.close()
        finally:
            server.close()


class ImplicitTls(unittest.TestCase):
    def test_an_imaps_row_serves_tls_and_offers_no_starttls(self):
        server = Pop3Server(keys={"Pop3 Enable": "0", "Imap Enable": "0"}, users=("alice",), tls=False, start=False,
                            tables={"AddressAndPort.txt": "imaps|127.0.0.1|0||\r\n"})
        try:
            cert, key = server.inst.certificate("localhost")
            server.inst.set_key("ZRPop3Server", "CA - Cert Auth IMAPS Cert", cert)
            server.inst.set_key("ZRPop3Server", "CA - Cert Auth IMAPS Key", key)
            server.program = server.inst.start("ZRPop3", "-debug", expect_listening=False)
            server.ports = {}
            port = server.next_endpoint("IMAP")
            client = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=client_tls_context(), timeout=10)
            self.assertNotIn("STARTTLS", client.capabilities)
            ok(client.login("alice", POP3_PASSWORD))
            client.logout()
        finally:
            server.close()


def digest_response(challenge, user, password, uri="imap/localhost"):
    """The client's DIGEST-MD5 answer (RFC 2831) to a decoded challenge."""
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    realm, nonce, cnonce, nc = fields.get("realm", ""), fields["nonce"], "0a4f113b", "00000001"
    h = lambda data: hashlib.md5(data).digest()
    hx = lambda data: hashlib.md5(data).hexdigest()
    a1 = h(f"{user}:{realm}:{password}".encode()) + f":{nonce}:{cnonce}".encode()
    a2 = f"AUTHENTICATE:{uri}".encode()
    response = hx(f"{hx(a1)}:{nonce}:{nc}:{cnonce}:auth:{hx(a2)}".encode())
    return (f'username="{user}",realm="{realm}",nonce="{nonce}",cnonce="{cnonce}",nc={nc},qop=auth,'
            f'digest-uri="{uri}",response={response}').encode()


class Digest(unittest.TestCase):
    def test_a_replayed_digest_md5_response_fails(self):
        server = Server(users=[("bob", "plain-pw", "", "0")])
        try:
            answers = []

            def answer(challenge):
                if challenge.startswith(b"rspauth="):
                    return b""
                answers.append(digest_response(challenge.decode(), "bob", "plain-pw"))
                return answers[-1]

            client = server.imap(user=None)
            ok(client.authenticate("DIGEST-MD5", answer))
            client.logout()
            # The same response on a new exchange names an old nonce.
            client = server.imap(user=None)
            with self.assertRaises(imaplib.IMAP4.error):
                client.authenticate("DIGEST-MD5", lambda c: answers[0])
            client.logout()
        finally:
            server.close()

    def test_curl_logs_in_by_digest_md5(self):
        server = Server()
        try:
            result = subprocess.run(["curl", "-s", "-u", f"alice:{PASSWORD}", "--login-options", "AUTH=DIGEST-MD5",
                                     f"imap://127.0.0.1:{server.port}/", "-X", "NOOP"], capture_output=True,
                                    timeout=20)
            self.assertEqual(result.returncode, 0, result.stderr)
            result = subprocess.run(["curl", "-s", "-u", "alice:wrong", "--login-options", "AUTH=DIGEST-MD5",
                                     f"imap://127.0.0.1:{server.port}/", "-X", "NOOP"], capture_output=True,
                                    timeout=20)
            self.assertNotEqual(result.returncode, 0)
        finally:
            server.close()


class OneStore(unittest.TestCase):
    def test_a_delivered_message_has_one_uid_in_imap_and_pop3(self):
        server = Pop3Server(users=("alice",), keys={"Imap Enable": "1", "Imap port": "0"},
                            smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1", "Local Host Name": "mx",
                                       "Consider MX Not Local": "0"})
        try:
            imap_port = server.next_endpoint("IMAP")
            smtp_program = server.inst.start("ZRSmtp", "-debug")
            with smtplib.SMTP("127.0.0.1", smtp_program.port, timeout=30) as smtp:
                smtp.sendmail(f"sender@{DOMAIN}", [f"alice@{DOMAIN}"], b"Subject: one store\r\n\r\nbody\r\n")
            stored = wait_for(lambda: server.files(server.inbox("alice")), timeout=30)
            self.assertEqual(len(stored), 1)
            uid = int(stored[0][14:23])
            client = imaplib.IMAP4("127.0.0.1", imap_port, timeout=10)
            ok(client.login("alice", POP3_PASSWORD))
            self.assertEqual(ok(client.select("INBOX")), [b"1"])
            self.assertEqual(client.untagged_responses.get("UIDNEXT"), [str(uid + 1).encode()])
            client.logout()
            pop = server.pop("alice")
            self.assertEqual(pop.uidl(1).split()[-1], str(uid).encode())  # the file's counter digits
            pop.quit()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
