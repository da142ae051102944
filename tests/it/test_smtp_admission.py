"""Connection admission of the ZRSmtp listener by the tables, in a private
network namespace (unshare -r --net --mount) with TEST-NET sources on lo:
a range of InternicRanges.txt with action "B" gives reply 1 (before the
denied hosts are read), a denied host reply 2, a source listed by a DNS
block list (dnsmasq on 192.0.2.53 answers 5.2.0.192.bl.test) reply 45
naming the list, any other source the greeting.

Skipped where network namespaces are refused."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, run_in_namespace  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
SOURCES = ["192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.8"]


def first_line(port, source):
    sock = socket.socket()
    sock.settimeout(20)
    sock.bind((source, 0))
    sock.connect(("192.0.2.1", port))
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    sock.close()
    return data.decode("latin-1")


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
    # The listener and the session each ask the list: both must find the name server answering.
    until = time.time() + 20
    while time.time() < until:
        if subprocess.run(["getent", "hosts", "5.2.0.192.bl.test"], stdout=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    inst = Installation()
    keys = {"port": "0", "Smtp Service IP": "192.0.2.1", "Local Domain": "local.test", "Local Host Name": "mx",
            "Consider MX Not Local": "0", "Check Email DnsBL": "1", "Sleep On DNS Black List": "0",
            "Dns Server 1": "192.0.2.53"}
    for k, v in keys.items():
        inst.set_key("ZRSmtpServer", k, v)
    until = str(int(time.time()) + 3600)
    tables = {
        "InternicRanges.txt": ["Test Org|TO-1|whois.test|192.0.2.6|192.0.2.6|||ZZ|0|B|" + until],
        "HostsDenied.txt": ["192.0.2.6", "192.0.2.7"],
        "DnsBLServers.txt": ["bl.test|R|127.0.0.2|0|5|N"],
    }
    for name, rows in tables.items():
        with open(os.path.join(inst.config, name), "w", newline="") as f:
            f.write("".join(r + "|\r\n" for r in rows))
    results = {}
    try:
        program = inst.start("ZRSmtp", "-debug")
        for source in SOURCES:
            results[source] = first_line(program.port, source)
    finally:
        inst.close()
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class Admission(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        cls.work = tempfile.mkdtemp(prefix="zradm.")
        cls.results = run_in_namespace(__file__, cls.work, 300)

    def test_refusals_by_the_tables(self):
        self.assertEqual(self.results["192.0.2.5"], "554 Access Denied, See Report at bl.test for 192.0.2.5\r\n")
        self.assertEqual(self.results["192.0.2.6"], "550 Access Denied, You have been Banned\r\n")
        self.assertEqual(self.results["192.0.2.7"], "550 Access Denied, You have been Blocked\r\n")
        self.assertTrue(self.results["192.0.2.8"].startswith("220 "), self.results["192.0.2.8"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
