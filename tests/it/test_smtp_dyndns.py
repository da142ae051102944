"""Dynamic DNS and the route watcher of ZRSmtp, in a private network
namespace (unshare -r --net --mount): dnsmasq on 192.0.2.53 is the name
server of dyn.test (NS and A records), a Python http.server on
192.0.2.80:80 serves the check-IP page and records the update requests.

Method 1: an equal page address publishes nothing; a different one sends
the exact "Authorization: Basic" and User-Agent, and "Last Refresh" moves on
200 but not on 500; an inactive row is never published; a private "Local
Domain" is "Not Published (Local)" even when forced. Method 2: the XIPA
command of our own SMTP service, reached through the published address,
confirms it. Adding a route logs
"THRN: Routing Table Changed".

Skipped where network namespaces are refused."""

import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DNSMASQ = "/usr/sbin/dnsmasq"
AGENT = "Quillmere - ZRSmtp DynDNS Agent/4.9.07.020 www.quillmere.invalid"
NEVER = "2000000000"  # a Force period that never runs out in these tests


def wire(name):
    out = b""
    for label in name.split("."):
        out += bytes([len(label)]) + label.encode()
    return (out + b"\0").hex()


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return condition()


def inner(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # 198.51.100.10 is mail.dyn.test's published address: here it is this
    # machine's own, as method 2 expects of a server behind its public name.
    for address in ("192.0.2.53", "192.0.2.80", "198.51.100.10"):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    dnsmasq = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--bind-interfaces", "--listen-address=192.0.2.53", "--port=53", "--pid-file=",
                                "--local=/test/", "--dns-rr=dyn.test,2," + wire("ns.dyn.test"),
                                "--host-record=ns.dyn.test,192.0.2.53",
                                "--host-record=mail.dyn.test,198.51.100.10",
                                "--host-record=priv.dyn.test,10.0.0.5"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    state = {"page": "198.51.100.10", "status": 200, "requests": []}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/":
                body = f"<html><body>Current IP Address: {state['page']}</body></html>\r\n".encode()
                self.send_response(200)
            else:
                state["requests"].append({"path": self.path, "headers": dict(self.headers.items())})
                body = b"good 198.51.100.10\r\n"
                self.send_response(state["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("192.0.2.80", 80), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    time.sleep(0.5)

    from zrfixture import Installation

    def run(label, page, status, domain="mail.dyn.test", force=NEVER, method="1", keys=None):
        state.update({"page": page, "status": status, "requests": []})
        inst = Installation()
        try:
            for k, v in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": domain,
                         "Local Host Name": "mail", "Check Email DnsBL": "0", "Consider MX Not Local": "0",
                         "DynDNS Refresh": "1", "DynDns Check Method": method, "DynDns CheckIP Host": "192.0.2.80",
                         "Dns Server 1": "192.0.2.53", **(keys or {})}.items():
                inst.set_key("ZRSmtpServer", k, v)
            table = os.path.join(inst.config, "DynDnsInfos.txt")
            rows = (f"1|acct|pw|192.0.2.80|80|nic/update?hostname={domain}|{force}|0|0|1\r\n"
                    f"2|sleeper|pw2|192.0.2.80|80|nic/update?hostname=other|0|0|1|0\r\n")
            with open(table, "w", newline="") as f:
                f.write(rows)
            program = inst.start("ZRSmtp", "-debug")
            wait_for(lambda: "THRN: Route Notification Thread Sleeping..." in inst.log(), 10)
            # The thread waits up to a minute before its first pass, and two
            # minutes before a second try; a route change ends each wait.
            for i in range(30):
                subprocess.run(["ip", "route", "replace", f"203.0.113.{i}/32", "dev", "lo"], check=True)
                if wait_for(lambda: "DDNS: DynDNS Thread Sleeping..." in inst.log(), 1):
                    break
            program.stop()
            with open(table, newline="") as f:
                saved = f.read()
            return {"requests": list(state["requests"]), "log": inst.log(), "table": saved}
        finally:
            inst.close()

    results = {
        "equal": run("equal", "198.51.100.10", 200),
        "different": run("different", "203.0.113.7", 200),
        "refused": run("refused", "203.0.113.7", 500),
        "private": run("private", "203.0.113.7", 200, domain="priv.dyn.test", force="0"),
        # Method 2 asks this server's own SMTP service, reached through the
        # published address, which address the connection comes from.
        "smtp": run("smtp", "203.0.113.7", 200, method="2", keys={"port": "2525", "Smtp Service IP": "198.51.100.10"}),
    }
    httpd.shutdown()
    dnsmasq.terminate()
    dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class DynDns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrddns.")
        cls.r = run_in_namespace(__file__, cls.work, 600)

    def last_refresh(self, label):
        row = [l for l in self.r[label]["table"].splitlines() if "acct" in l and "sleeper" not in l][0]
        return row.split("|")[7]

    def test_equal_address_publishes_nothing(self):
        equal = self.r["equal"]
        self.assertEqual(equal["requests"], [])
        self.assertIn("DDNS: Host <198.51.100.10 = 198.51.100.10> Is OK", equal["log"])
        self.assertEqual(self.last_refresh("equal"), "0")

    def test_different_address_sends_the_exact_update_and_moves_last_refresh(self):
        different = self.r["different"]
        (request,) = different["requests"]  # the inactive row never goes out
        self.assertEqual(request["path"], "/nic/update?hostname=mail.dyn.test")
        self.assertEqual(request["headers"]["Authorization"], "Basic " + base64.b64encode(b"acct:pw").decode())
        self.assertEqual(request["headers"]["User-Agent"], AGENT)
        self.assertIn("DDNS: Entry 1 - Not Published (Inactive)", different["log"])
        self.assertNotEqual(self.last_refresh("different"), "0")

    def test_refused_update_keeps_last_refresh(self):
        refused = self.r["refused"]
        self.assertEqual(len(refused["requests"]), 1)
        self.assertNotIn("DDNS: Entry 0 Published", refused["log"])
        self.assertEqual(self.last_refresh("refused"), "0")

    def test_private_local_domain_is_never_published(self):
        private = self.r["private"]
        self.assertEqual(private["requests"], [])
        self.assertIn("DDNS: Entry 0 Host IP Address <10.0.0.5> Not Published (Local)", private["log"])

    def test_smtp_check_asks_our_own_server_through_the_published_address(self):
        smtp = self.r["smtp"]
        self.assertIn("DDNS: Host <198.51.100.10> Is OK", smtp["log"])
        self.assertEqual(smtp["requests"], [])
        self.assertEqual(self.last_refresh("smtp"), "0")

    def test_route_change_wakes_the_check(self):
        self.assertIn("THRN: Routing Table Changed - Setting Event for Dyndns", self.r["equal"]["log"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
