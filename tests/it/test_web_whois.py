"""The web front end's whois page against a whois server of the test's own
on 192.0.2.43 port 43, inside a private network namespace: the answer is
shown escaped; a server the administrator types that is neither public nor
in "Internic Servers" is not reached; a mailbox user's look-up asks only
the configured servers, whatever server is typed."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

SERVER, OTHER = "192.0.2.43", "10.9.9.44"
ANSWER = b"% test whois\r\norg-name: <b>Example</b> & Co\r\ncountry: NL\r\n"


def serve_whois(address, seen):
    listener = socket.socket()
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
    from webfixture import WebSite
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in (SERVER, OTHER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    seen = []
    listeners = [serve_whois(SERVER, seen), serve_whois(OTHER, seen)]
    results = {}
    site = WebSite(config_files={"InternicServers.txt": f"{SERVER}||||\r\n"})
    try:
        _, _, session = site.sign_in("ADMINISTRATOR", "admin-pw")
        admin = f"QVUSERNAME=ADMINISTRATOR; QVSESSION={session}"
        _, _, body = site.curl(f"/zrweb/whoisresult.srf?QVIPADDRESS=192.0.2.99&QVSERVER={SERVER}", cookie=admin)
        results["listed"] = body.decode("latin-1")
        _, _, body = site.curl(f"/zrweb/whoisresult.srf?QVIPADDRESS=192.0.2.98&QVSERVER={OTHER}", cookie=admin)
        results["unlisted"] = body.decode("latin-1")
        results["seen_admin"] = list(seen)
        _, _, session = site.sign_in("alice", "alice-pw")
        alice = f"QVUSERNAME=alice; QVSESSION={session}"
        _, _, body = site.curl(f"/zrweb/whoisresult.srf?QVIPADDRESS=192.0.2.97&QVSERVER={OTHER}", cookie=alice)
        results["user"] = body.decode("latin-1")
        results["seen"] = seen
    finally:
        site.close()
        for listener in listeners:
            listener.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip") and shutil.which("nginx"), "root, ip and nginx needed")
class WebWhois(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrwhois.")
        cls.r = run_in_namespace(__file__, cls.work, 120, user_namespace=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_answer_shows_escaped(self):
        self.assertIn("org-name: &lt;b&gt;Example&lt;/b&gt; &amp; Co", self.r["listed"])
        self.assertNotIn("<b>Example</b>", self.r["listed"])
        self.assertIn([SERVER, "192.0.2.99\r\n"], self.r["seen"])

    def test_a_private_server_outside_the_table_is_not_reached(self):
        self.assertNotIn(OTHER, [address for address, _ in self.r["seen_admin"]])
        self.assertNotIn("Example", self.r["unlisted"])

    def test_a_mailbox_user_asks_only_the_configured_servers(self):
        self.assertNotIn(OTHER, [address for address, _ in self.r["seen"]])
        self.assertIn([SERVER, "192.0.2.97\r\n"], self.r["seen"])
        self.assertIn("org-name: &lt;b&gt;Example&lt;/b&gt;", self.r["user"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
