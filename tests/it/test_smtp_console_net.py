"""The network tools of the ZRSmtp console against peers of the test's own:
a private network namespace (unshare -r --net --mount) whose resolv.conf
names a dnsmasq on 127.0.0.1:53, and fake whois servers on port 43 of
127.0.0.1, .2 and .3. -lookup prints the mail exchangers, -whois follows a
referral (and stops a referral loop), -hostname, -realname and
-showsmtpserver print what the zone holds. Nothing reaches outside.

Skipped where network namespaces are refused."""

import json
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from zrfixture import Installation, find_program, run_in_namespace

DNSMASQ = "/usr/sbin/dnsmasq"

# What each fake whois server answers, by its address.
WHOIS_ANSWERS = {
    "127.0.0.1": "# ARIN-like answer\r\nNetRange: 192.0.2.0 - 192.0.2.255\r\nReferralServer: whois://127.0.0.2:43/\r\n",
    "127.0.0.2": "inetnum: 192.0.2.0 - 192.0.2.255\r\nOrgName: Example Org\r\nOrgID: EXO-1\r\n",
    "127.0.0.3": "ReferralServer: whois://127.0.0.3\r\n",
}


def inner(work):
    """Runs inside the namespace: peers up, the program's tools run, results
    written to work/results.json."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for name, text in (("resolv.conf", "nameserver 127.0.0.1\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    dnsmasq = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--bind-interfaces", "--listen-address=127.0.0.1", "--port=53", "--pid-file=",
                                "--mx-host=example.test,mx1.example.test,10", "--mx-host=example.test,mx2.example.test,20",
                                "--mx-host=example.test,mx0.example.test,5",
                                "--host-record=ns1.example.test,127.0.0.1",
                                "--host-record=www.example.test,192.0.2.80",
                                "--dns-rr=example.test,2,036e7331076578616d706c65047465737400"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    queries = []

    class Whois(socketserver.StreamRequestHandler):
        def handle(self):
            queries.append([self.server.server_address[0], self.rfile.readline().decode()])
            self.wfile.write(WHOIS_ANSWERS[self.server.server_address[0]].encode())

    for address in WHOIS_ANSWERS:
        server = socketserver.ThreadingTCPServer((address, 43), Whois)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    time.sleep(0.5)  # dnsmasq binds its sockets

    program = find_program("ZRSmtp")
    results = {}
    for key, args in (("lookup", ["-lookup", "127.0.0.1", "15", "example.test"]),
                      ("whois", ["-whois", "192.0.2.7", "127.0.0.1", "+"]),
                      ("loop", ["-whois", "198.51.100.9", "127.0.0.3"]),
                      ("hostname", ["-hostname", "192.0.2.80"]),
                      ("realname", ["-realname", "www.example.test"]),
                      ("showsmtpserver", ["-showsmtpserver", "example.test", "local.test"])):
        run = subprocess.run([program, *args], capture_output=True, timeout=60)
        results[key] = [run.returncode, run.stdout.decode(errors="replace")]
    results["queries"] = queries
    dnsmasq.terminate()
    dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class ConsoleNetworkTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        cls.inst = Installation()
        cls.inst.set_key("ZRSmtpServer", "Dns Server 1", "127.0.0.1")
        work = tempfile.mkdtemp(dir=cls.inst.root)
        try:
            cls.results = run_in_namespace(__file__, work, 240, env=cls.inst.env())
        except BaseException:
            cls.inst.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def test_lookup_prints_the_exchangers(self):
        code, out = self.results["lookup"]
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines()[0], "Smtp Service - Lookup...")
        self.assertIn("Server : <127.0.0.1> Type <15> Item <example.test> = <", out)
        for exchanger in ("mx0.example.test", "mx1.example.test", "mx2.example.test"):
            self.assertIn(exchanger, out)

    def test_whois_follows_a_referral(self):
        code, out = self.results["whois"]
        self.assertEqual(code, 0)
        self.assertIn("\r\n# **** NIC Internet Server 127.0.0.1 ****\r\n", out)
        self.assertIn("\r\n# **** NIC Internet Server 127.0.0.2 ****\r\n", out)
        self.assertIn("OrgName: Example Org", out)
        self.assertIn(["127.0.0.1", "+ 192.0.2.7\r\n"], self.results["queries"])
        self.assertIn(["127.0.0.2", "192.0.2.7\r\n"], self.results["queries"])

    def test_whois_stops_a_referral_loop(self):
        code, out = self.results["loop"]
        self.assertEqual(code, 0)
        self.assertEqual(out.count("# **** NIC Internet Server 127.0.0.3 ****"), 3)
        self.assertEqual(self.results["queries"].count(["127.0.0.3", "198.51.100.9\r\n"]), 3)

    def test_names_and_exchangers_from_the_zone(self):
        self.assertEqual(self.results["hostname"],
                         [0, "Smtp Service - Host Name...\r\nHost Name for : <192.0.2.80> = <www.example.test>\r\n"])
        code, out = self.results["realname"]
        self.assertEqual(code, 0)
        self.assertIn("Dns Server for\t: <example.test> = <ns1.example.test>\r\n", out)
        self.assertIn("IP Address for\t: <www.example.test> = <192.0.2.80>\r\n", out)
        self.assertIn("Real Name for\t: <192.0.2.80> = <www.example.test>\r\n", out)
        self.assertIn("Real Addr for\t: <www.example.test> = <192.0.2.80>\r\n", out)
        self.assertEqual(self.results["showsmtpserver"],
                         [0, "Smtp Service - Show Smtp Server...\r\n"
                             "Server: <mx0.example.test;mx1.example.test;mx2.example.test>\n"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
