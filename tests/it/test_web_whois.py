"""Whois in both web front ends (the web host and the mail-access
service's web mail) against whois servers of the test's own on port 43,
inside a private network namespace with its own name server: the answer is
shown escaped; a server the administrator types that is neither in
"Internic Servers" nor global (link-local, shared, multicast, private,
IPv6 link-local, unique-local or IPv4-mapped, or a name that resolves to a
private address) is not reached and the page says why; a mailbox user's
look-up asks only the configured servers; a read or a POST from another
site asks no one."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SERVER, OTHER, DNS = "192.0.2.43", "10.9.9.44", "192.0.2.53"
# Servers of the administrator's choice that no look-up may reach, with
# the address the page names.
PRIVATE_V4 = ["169.254.169.254", "100.64.0.1", "10.0.0.1"]
PRIVATE_V6 = ["fe80::1", "fc00::1"]
CHOSEN = [(a, a) for a in PRIVATE_V4 + ["224.0.0.1"] + PRIVATE_V6 + ["::ffff:10.0.0.1"]] + \
    [("private.test", "10.0.0.1")]
ANSWER = b"% test whois\r\norg-name: <b>Example</b> & Co\r\ncountry: NL\r\n"


def serve_whois(address, seen):
    listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 43))
    listener.listen(8)

    def loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                query = conn.recv(1024)
                seen.append((address, query.decode("latin-1")))
                conn.sendall(ANSWER)
    threading.Thread(target=loop, daemon=True).start()
    return listener


def inner(work):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from webfixture import WebSite, start_access, token_of
    from zrfixture import namespace_network
    dns = namespace_network(work, [SERVER, OTHER, DNS] + PRIVATE_V4, ["--address=/private.test/10.0.0.1"])
    seen = []
    listeners = [serve_whois(address, seen) for address in [SERVER, OTHER] + PRIVATE_V4]
    for address in PRIVATE_V6:
        # Where the kernel lets the test have them: the connection layer
        # never goes there anyway.
        if subprocess.run(["ip", "-6", "addr", "add", address + "/128", "dev", "lo", "nodad"]).returncode == 0:
            try:
                listeners.append(serve_whois(address, seen))
            except OSError:
                pass
    results = {}
    site = WebSite(config_files={"InternicServers.txt": f"{SERVER}||||\r\n"},
                   pop3_keys={"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
                              "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"})
    try:
        _, _, session = site.sign_in("ADMINISTRATOR", "admin-pw")
        admin = f"QVUSERNAME=ADMINISTRATOR; QVSESSION={session}"

        def web(address, server, cookie=admin, method="POST", extra=()):
            fields = {"QVIPADDRESS": address, "QVSERVER": server, "QVTOKEN": token_of(cookie)}
            args = [arg for name, value in fields.items() for arg in ("--data-urlencode", f"{name}={value}")]
            if method == "GET":
                args = ["-G"] + args
            code, _, body = site.curl("/zrweb/whoisresult.srf", *args, *extra, cookie=cookie)
            return code, body.decode("latin-1")

        results["listed"] = web("192.0.2.99", SERVER)[1]
        results["unlisted"] = web("192.0.2.98", OTHER)[1]
        results["chosen_web"] = {server: web("192.0.2.97", server)[1] for server, _ in CHOSEN}
        results["read_web"] = web("192.0.2.96", SERVER, method="GET")
        results["foreign_web"] = web("192.0.2.95", SERVER, extra=("-H", "Origin: http://evil.test"))
        results["seen_admin"] = list(seen)
        _, _, session = site.sign_in("alice", "alice-pw")
        alice = f"QVUSERNAME=alice; QVSESSION={session}"
        results["user"] = web("192.0.2.94", OTHER, cookie=alice)[1]

        # The mail-access service's whois page, as its administrator.
        base = f"http://127.0.0.1:{start_access(site, ('HTTP',))['HTTP']}"
        jar = os.path.join(work, "jar")

        def access(*args):
            run = subprocess.run(["curl", "-s", "-i", "-b", jar, "-c", jar, *args], capture_output=True, timeout=60)
            head, _, body = run.stdout.partition(b"\r\n\r\n")
            return head.decode("latin-1").split("\r\n")[0], body.decode("latin-1")

        access("--data-urlencode", "QVUSERNAME=ADMINISTRATOR", "--data-urlencode", "QVPASSWORD=admin-pw",
               base + "/webmaillogin.html")
        token = re.search(r'name="QVTOKEN" value="([0-9a-f]+)"', access(base + "/whois.html")[1]).group(1)

        def lookup(address, server, *extra, with_token=True):
            fields = ["--data-urlencode", f"IPADDRESS={address}", "--data-urlencode", f"SERVER={server}"]
            if with_token:
                fields += ["--data-urlencode", f"QVTOKEN={token}"]
            return access(*fields, *extra, base + "/whois.html")

        before = len(seen)
        results["chosen_access"] = {server: lookup("192.0.2.93", server)[1] for server, _ in CHOSEN}
        results["read_access"] = access("-G", "--data-urlencode", "IPADDRESS=192.0.2.92", "--data-urlencode",
                                        f"SERVER={SERVER}", base + "/whois.html")
        results["foreign_access"] = lookup("192.0.2.91", SERVER, "-H", f"Origin: http://evil.test")
        results["tokenless_access"] = lookup("192.0.2.90", SERVER, with_token=False)
        results["listed_access"] = lookup("192.0.2.89", SERVER)[1]
        results["seen_access"] = seen[before:]
        results["seen"] = seen
    finally:
        site.close()
        for listener in listeners:
            listener.close()
        dns.terminate()
        dns.wait(10)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip") and shutil.which("nginx"), "root, ip and nginx needed")
class WebWhois(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrwhois.")
        cls.r = run_in_namespace(__file__, cls.work, 240, user_namespace=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_answer_shows_escaped(self):
        self.assertIn("org-name: &lt;b&gt;Example&lt;/b&gt; &amp; Co", self.r["listed"])
        self.assertNotIn("<b>Example</b>", self.r["listed"])
        self.assertIn([SERVER, "192.0.2.99\r\n"], self.r["seen"])
        self.assertIn("org-name: &lt;b&gt;Example&lt;/b&gt;", self.r["listed_access"])
        self.assertIn([SERVER, "192.0.2.89\r\n"], self.r["seen"])

    def test_a_server_of_ones_choice_is_asked_only_at_a_global_address(self):
        asked = {address for address, _ in self.r["seen"]}
        for address in [OTHER] + PRIVATE_V4 + PRIVATE_V6:
            self.assertNotIn(address, asked)
        self.assertIn(f"The whois server {OTHER} was not asked: {OTHER} is not a public address", self.r["unlisted"])
        for front_end in ("chosen_web", "chosen_access"):
            for server, address in CHOSEN:
                with self.subTest(front_end=front_end, server=server):
                    page = self.r[front_end][server]
                    self.assertIn(f"The whois server {server} was not asked: ", page)
                    self.assertIn(address, page)
                    self.assertNotIn("Example", page)
        for front_end in ("chosen_web", "chosen_access"):
            self.assertIn("private.test", self.r[front_end]["private.test"])
            self.assertIn("has the address 10.0.0.1, not a public one", self.r[front_end]["private.test"])

    def test_a_read_or_another_sites_post_asks_no_one(self):
        code, page = self.r["read_web"]
        self.assertEqual(code, 200)
        self.assertIn("No look-up ran", page)
        self.assertEqual(self.r["foreign_web"][0], 403)
        status, page = self.r["read_access"]
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertNotIn("Example", page)
        self.assertEqual(self.r["foreign_access"][0], "HTTP/1.1 403 Forbidden")
        self.assertEqual(self.r["tokenless_access"][0], "HTTP/1.1 403 Forbidden")
        queries = [query for _, query in self.r["seen"]]
        for address in ("192.0.2.96", "192.0.2.95", "192.0.2.92", "192.0.2.91", "192.0.2.90"):
            self.assertNotIn(address + "\r\n", queries)
        self.assertEqual(self.r["seen_access"], [[SERVER, "192.0.2.89\r\n"]], "the mail-access page's one look-up")

    def test_a_mailbox_user_asks_only_the_configured_servers(self):
        self.assertNotIn(OTHER, [address for address, _ in self.r["seen"]])
        self.assertIn([SERVER, "192.0.2.94\r\n"], self.r["seen"])
        self.assertIn("org-name: &lt;b&gt;Example&lt;/b&gt;", self.r["user"])

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
