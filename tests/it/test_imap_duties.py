"""What the IMAP session of ZRPop3 does around its commands, over real
sockets: the W3C records (ACCEPT, LOGON, LOGERR, TLS/SSL, CLOSE, REJECT)
with no credential in them, the shared IMAP counter and address slot seen
by "ZRPop3 -stats" from another process, failed logins raising the abuse
counter until the listener refuses the host (and a good login clearing
it), a denied host, the "Imap CLOSE Remove Select" and "Imap CLOSE
Logout" settings, and, in a private network namespace with dnsmasq as the
block list, the session's own DNS block-list check ("Use DNSBL for IMAP")
beside the listener's."""

import glob
import imaplib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, client_tls_context, connect, find_program, read_line, run_in_namespace  # noqa

PASSWORD = "Pw-7 secret"
DNSMASQ = "/usr/sbin/dnsmasq"


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class SourcedIMAP(imaplib.IMAP4):
    """imaplib from a source address of 127/8 (or the default)."""

    def __init__(self, port, source=None):
        self._source = source
        super().__init__("127.0.0.1", port, timeout=10)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(self._source, 0) if self._source else None)


class Server:
    """ZRPop3 -debug serving IMAP alone, W3C records on, with the keys,
    SMTP keys and tables a test gives."""

    def __init__(self, keys=None, smtp_keys=None, tables=None, tls=False, service_ip="127.0.0.1"):
        self.inst = Installation()
        base = {"Pop3 Enable": "0", "Imap Enable": "1", "Http Enable": "0", "Imap port": "0",
                "Pop3 Service IP": service_ip, "Mail Debug Enable": "0", "Pop3 W3C Log Enabled": "1",
                "Pop3 Optimized": "0", "Pop3 Enable DNS BL Threading": "0"}
        if tls:
            cert, key = self.inst.certificate("localhost")
            base["CA - Cert Auth IMAPS Cert"] = cert
            base["CA - Cert Auth IMAPS Key"] = key
        base.update(keys or {})
        self.inst.configure_access(base, smtp_keys)
        tables = dict(tables or {})
        tables.setdefault("LocalPop3Users.txt", f"alice|{PASSWORD}||0|||0|0|0\r\n")
        for name, text in tables.items():
            with open(os.path.join(self.inst.config, name), "w", newline="") as f:
                f.write(text)
        self.program = self.inst.start("ZRPop3", "-debug")
        self.port = self.program.port

    def close(self):
        self.inst.close()

    def imap(self, source=None, login=True):
        client = SourcedIMAP(self.port, source)
        if login:
            client.login("alice", PASSWORD)
        return client

    def journal(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.inst.home, "Log", "JNL_ZRPop3_IMAP_*"))):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def records(self, method):
        """The W3C lines of a method as (user, client, tls, uri, status)."""
        rows = []
        for line in self.journal().splitlines():
            f = line.split()
            if len(f) > 9 and not line.startswith("#") and f[7] == method:
                rows.append((f[2].strip('"'), f[3].rsplit(":", 1)[0], f[6], f[8], f[9]))
        return rows

    def inbox(self):
        return os.path.join(self.inst.home, "Pop3Mail", "alice", "INBOX")

    def put(self, counter, letters=""):
        os.makedirs(self.inbox(), exist_ok=True)
        name = f"20261214050000{counter:09d}.in" + (f"_{letters}" if letters else "")
        with open(os.path.join(self.inbox(), name), "wb") as f:
            f.write(b"Subject: x\r\n\r\nbody\r\n")
        return name

    def stats(self):
        run = subprocess.run([find_program("ZRPop3"), "-stats"], env=self.inst.env(), capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=60)
        return run.stdout.decode(errors="replace")


def counter_row(stats, label):
    for line in stats.splitlines():
        words = line.split()
        if words and words[0] == label:
            return [int(v) for v in words[1:4]]
    raise AssertionError(f"no {label} row in {stats!r}")


class Loopback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Loopback counts for the abuse counter ("Banned Treatment" 2); more
        # than 2 failures within the validity bans an address.
        cls.server = Server(tls=True,
                            smtp_keys={"Banned Treatment": "2", "Banned Max Count": "2", "Banned Validity": "3600"},
                            tables={"HostsDenied.txt": "127.0.0.2|\r\n"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_w3c_records_name_the_user_and_mechanism_but_never_a_password(self):
        client = self.server.imap(login=False)
        with self.assertRaises(imaplib.IMAP4.error):
            client.login("alice", "wrong-" + PASSWORD)
        client.login("alice", PASSWORD)
        client.logout()
        client = self.server.imap(login=False)
        client.authenticate("PLAIN", lambda _: b"\0alice\0" + PASSWORD.encode())
        client.logout()
        client = self.server.imap(login=False)
        client.starttls(client_tls_context())
        client.login("alice", PASSWORD)
        client.logout()

        # The session's end writes its CLOSE after the client has gone.
        wait_for(lambda: ("alice", "127.0.0.1", "TLS", "-", "100") in self.server.records("CLOSE"))
        self.assertNotIn("Pw-7", self.server.journal())
        self.assertGreaterEqual(len(self.server.records("ACCEPT")), 3)
        # The LOGIN command names no mechanism; AUTHENTICATE names its own.
        self.assertIn(("alice", "127.0.0.1", "-", "-", "500"), self.server.records("LOGERR"))
        logon = self.server.records("LOGON")
        self.assertIn(("alice", "127.0.0.1", "-", "-", "100"), logon)
        self.assertIn(("alice", "127.0.0.1", "-", "PLAIN", "100"), logon)
        # After STARTTLS the records carry the TLS mark.
        self.assertIn(("-", "127.0.0.1", "TLS", "-", "100"), self.server.records("TLS/SSL"))
        self.assertIn(("alice", "127.0.0.1", "TLS", "-", "100"), logon)
        self.assertIn(("alice", "127.0.0.1", "TLS", "-", "100"), self.server.records("CLOSE"))

    def test_the_shared_counter_and_address_slot_follow_a_session(self):
        # Sessions of earlier tests end first.
        self.assertTrue(wait_for(lambda: counter_row(self.server.stats(), "SHARE_IMAP_TABLE")[0] == 0))
        before = counter_row(self.server.stats(), "SHARE_IMAP_TABLE")
        client = self.server.imap(source="127.0.0.9")
        stats = self.server.stats()
        current, total, _ = counter_row(stats, "SHARE_IMAP_TABLE")
        self.assertEqual(current, before[0] + 1)
        self.assertEqual(total, before[1] + 1)
        self.assertIn("127.0.0.9", stats)
        client.logout()
        self.assertTrue(wait_for(lambda: counter_row(self.server.stats(), "SHARE_IMAP_TABLE")[0] == before[0]))
        self.assertNotIn("127.0.0.9", self.server.stats())

    def test_a_denied_host_is_refused_by_the_listener(self):
        with connect(self.server.port, source="127.0.0.2") as sock:
            self.assertEqual(read_line(sock), b"* BYE You have been Blocked\r\n")
            self.assertEqual(read_line(sock), b"")
        self.assertTrue(wait_for(lambda: [r for r in self.server.records("REJECT") if r[1] == "127.0.0.2"]))

    def test_failed_logins_ban_the_host_and_a_good_login_clears_it(self):
        source = "127.0.0.3"

        def fail(times):
            client = self.server.imap(source=source, login=False)
            for _ in range(times):
                with self.assertRaises(imaplib.IMAP4.error):
                    client.login("alice", "wrong")
            client.logout()

        def greeting():
            with connect(self.server.port, source=source) as sock:
                return read_line(sock)

        fail(2)
        self.server.imap(source=source).logout()  # clears the address
        fail(2)  # within the same second: a burst counts in full
        self.assertTrue(greeting().startswith(b"* OK IMAP4Rev1"))
        # A failed AUTHENTICATE counts as well: the third failure bans.
        client = self.server.imap(source=source, login=False)
        with self.assertRaises(imaplib.IMAP4.error):
            client.authenticate("PLAIN", lambda _: b"\0alice\0wrong")
        client.logout()
        self.assertEqual(greeting(), b"* BYE Blocked - Too Many Attempts\r\n")
        # Another address is untouched.
        self.server.imap().logout()

    def test_close_removes_the_deleted_messages_by_default(self):
        kept, gone = self.server.put(101), self.server.put(102, "d")
        client = self.server.imap()
        client.select("INBOX")
        client.close()
        self.assertTrue(os.path.exists(os.path.join(self.server.inbox(), kept)))
        self.assertFalse(os.path.exists(os.path.join(self.server.inbox(), gone)))
        client.logout()


class CloseSettings(unittest.TestCase):
    def test_close_keeps_deleted_messages_and_logs_out(self):
        server = Server(keys={"Imap CLOSE Remove Select": "0", "Imap CLOSE Logout": "1"})
        try:
            deleted = server.put(7, "d")
            client = server.imap()
            self.assertEqual(client.select("INBOX")[0], "OK")
            self.assertEqual(client.close()[0], "OK")
            self.assertTrue(os.path.exists(os.path.join(server.inbox(), deleted)))
            # Logged out: the mailbox commands need a login again.
            status, data = client._simple_command("SELECT", "INBOX")
            self.assertEqual(status, "NO")
            self.assertIn(b"Please Logon first", data[-1])
            client.state = "NONAUTH"  # imaplib cannot know CLOSE logged out
            client.login("alice", PASSWORD)
            client.select("INBOX")
            client.logout()  # LOGOUT closes as CLOSE does: nothing removed
            # The session's end writes its CLOSE last.
            self.assertTrue(wait_for(lambda: server.records("CLOSE")), server.journal())
            self.assertTrue(os.path.exists(os.path.join(server.inbox(), deleted)))
        finally:
            server.close()


def inner(work):
    """Inside the namespace: 192.0.2.5 is listed by bl.test; two servers, one
    checking in the session only, one in the listener."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ("192.0.2.1", "192.0.2.53", "192.0.2.5", "192.0.2.8"):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    dnsmasq = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--bind-interfaces", "--listen-address=192.0.2.53", "--port=53", "--pid-file=",
                                "--host-record=5.2.0.192.bl.test,127.0.0.2"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    until = time.time() + 20
    while time.time() < until:
        if subprocess.run(["getent", "hosts", "5.2.0.192.bl.test"], stdout=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    tables = {"DnsBLServers.txt": "bl.test|R|127.0.0.2|0|5|N|\r\n"}
    results = {}
    try:
        for case, keys, smtp in (("session", {"Use DNSBL for IMAP": "1"}, {"Check Email DnsBL": "0"}),
                                 ("listener", {"Use DNSBL for IMAP": "0"}, {"Check Email DnsBL": "1"})):
            server = Server(keys=keys, smtp_keys=dict(smtp, **{"Dns Server 1": "192.0.2.53"}), tables=tables,
                            service_ip="192.0.2.1")
            try:
                for source in ("192.0.2.5", "192.0.2.8"):
                    with connect(server.port, address="192.0.2.1", source=source) as sock:
                        results[f"{case} {source}"] = read_line(sock).decode("latin-1")
                wait_for(lambda: server.records("REJECT"))
                results[f"{case} reject"] = server.records("REJECT")
            finally:
                server.close()
    finally:
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class BlockList(unittest.TestCase):
    def test_the_session_and_the_listener_check_the_block_list(self):
        if not os.access(DNSMASQ, os.X_OK):
            self.skipTest("dnsmasq is not installed")
        work = tempfile.mkdtemp(prefix="zrimapdnsbl.")
        results = run_in_namespace(__file__, work, 300)
        # The session's own check closes without a word.
        self.assertEqual(results["session 192.0.2.5"], "")
        self.assertTrue(results["session 192.0.2.8"].startswith("* OK IMAP4Rev1"), results)
        self.assertEqual([r[1] for r in results["session reject"]], ["192.0.2.5"])
        # The listener answers with its refusal line.
        self.assertEqual(results["listener 192.0.2.5"], "* BYE Access Denied, See Report at bl.test for 192.0.2.5\r\n")
        self.assertTrue(results["listener 192.0.2.8"].startswith("* OK IMAP4Rev1"), results)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
