"""Admission on the listeners of ZRPop3: the POP3 refusal lines for a
denied host (227), the client limit (229, a limit of N holding N), a range
with the actions "BS" (226, banned before black-listed) and a DNS block
list (231, in a private network namespace with TEST-NET sources and
dnsmasq); and the placeholder session that an IMAP connection meets until
the IMAP server takes its place."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pop3fixture import Pop3Server  # noqa: E402
from zrfixture import connect, read_line, run_in_namespace, wait_for  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
SOURCES = ["192.0.2.5", "192.0.2.6", "192.0.2.8"]


def first_line(port, source=None, address="127.0.0.1"):
    with connect(port, address=address, source=source) as sock:
        line = read_line(sock)
        closed = read_line(sock) == b"" if line.startswith(b"-ERR") else None
        return line, closed


class Loopback(unittest.TestCase):
    def test_denied_hosts_and_the_client_limit(self):
        server = Pop3Server(users=(), keys={"Pop3 Maximum Clients": "2", "Imap Enable": "1", "Imap port": "0"},
                            tables={"HostsDenied.txt": "127.0.0.2|\r\n"})
        try:
            self.assertEqual(first_line(server.port, "127.0.0.2"), (b"-ERR You have been Blocked\r\n", True))

            # The refused connection's place is given back once its session
            # ended: two clients are then both greeted.
            def greeted_pair():
                pair = [connect(server.port), connect(server.port)]
                if all(read_line(sock).startswith(b"+OK POP3 Server") for sock in pair):
                    return pair
                for sock in pair:
                    sock.close()
                return None

            held = wait_for(greeted_pair, 30, step=0.1)
            self.assertTrue(held, "two places were never free after the refused host")
            self.assertEqual(first_line(server.port), (b"-ERR Insuffisant Resource\r\n", True))
            held.pop().close()
            self.assertTrue(wait_for(lambda: first_line(server.port)[0].startswith(b"+OK"), 30, step=0.1),
                            "a freed place was never given again")
            for sock in held:
                sock.close()

            # IMAP: its own listener and session, beside the POP3 limit.
            with connect(server.next_endpoint("IMAP")) as sock:
                self.assertTrue(read_line(sock).startswith(b"* OK IMAP4Rev1 Server"))
            self.assertIn("SIM: Accepting a new IMAP Connection From 127.0.0.1", server.inst.log())
            self.assertIn("SPO: Rejecting a Pop3 Connection From 127.0.0.2", server.inst.log())
        finally:
            server.close()


def inner(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ["192.0.2.1", "192.0.2.53"] + SOURCES:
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
    expiry = str(int(time.time()) + 3600)
    tables = {
        "InternicRanges.txt": "Test Org|TO-1|whois.test|192.0.2.6|192.0.2.6|||ZZ|0|BS|" + expiry + "|\r\n",
        "DnsBLServers.txt": "bl.test|R|127.0.0.2|0|5|N|\r\n",
    }
    results = {}
    server = Pop3Server(users=(), keys={"Pop3 Service IP": "192.0.2.1"},
                        tables=tables,
                        smtp_keys={"Check Email DnsBL": "1", "Dns Server 1": "192.0.2.53"}, start=False)
    try:
        server.start()
        for source in SOURCES:
            results[source] = first_line(server.port, source, "192.0.2.1")[0].decode("latin-1")
    finally:
        server.close()
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class Ranges(unittest.TestCase):
    def test_ranges_and_block_lists_in_a_namespace(self):
        if not os.access(DNSMASQ, os.X_OK):
            self.skipTest("dnsmasq is not installed")
        work = tempfile.mkdtemp(prefix="zrpop3adm.")
        results = run_in_namespace(__file__, work, 300)
        self.assertEqual(results["192.0.2.5"], "-ERR Access Denied, See Report at bl.test for 192.0.2.5\r\n")
        self.assertEqual(results["192.0.2.6"], "-ERR You have been Banned\r\n")
        self.assertTrue(results["192.0.2.8"].startswith("+OK POP3 Server"), results["192.0.2.8"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
