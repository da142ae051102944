"""The console's load-test views against the running services: ZRPop3
(POP3, POP3S, IMAP, IMAPS) and ZRSmtp (SMTP, SMTPS) started with -debug in
one installation on free loopback ports, each view opened through the
console's menu command and driven offscreen by zrwinmail_console_probe:
2 threads of 3 clients in the clear, over implicit TLS and with the
upgrade after the greeting; SMTP repeated three times; SMTP simulated
(no message sent)."""

import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from innfixture import free_port  # noqa: E402
from test_config_tool_tools import DOMAIN, IMAP_PASSWORD, PASSWORD, add_user, configure, listening  # noqa: E402
from zrfixture import Installation, find_program, wait_for  # noqa: E402

TITLES = {"pop3": "Test Pop3", "imap4": "Test Imap4", "smtp": "Test Smtp"}
QUESTIONS = {"pop3": "Do You Want To Start the Pop3 Test ?", "imap4": "Do You Want To Start the IMap4 Test ?",
             "smtp": "Do You Want To Start the Smtp Test ?"}


class LoadTestViewsAgainstTheServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        configure(inst)
        cls.ports = ports = {name: free_port() for name in ("pop3", "pop3s", "imap4", "imaps", "smtp", "smtps")}
        cert, key = inst.certificate("localhost")
        for key_name, value in {"Pop3 port": ports["pop3"], "Imap port": ports["imap4"],
                                "CA - Cert Auth POP3S Cert": cert, "CA - Cert Auth POP3S Key": key,
                                "CA - Cert Auth IMAPS Cert": cert, "CA - Cert Auth IMAPS Key": key}.items():
            inst.set_key("ZRPop3Server", key_name, str(value))
        # The load tests send passwords: their TLS checks the certificate
        # unless the host is listed as one with a self-signed certificate.
        for key_name, value in {"port": ports["smtp"], "CA - Cert Auth SMTPS Cert": cert,
                                "CA - Cert Auth SMTPS Key": key, "TLS Self-Signed Hosts": "127.0.0.1"}.items():
            inst.set_key("ZRSmtpServer", key_name, str(value))
        with open(os.path.join(inst.config, "AddressAndPort.txt"), "w", newline="") as f:
            f.write(f"POP3S|127.0.0.1|{ports['pop3s']}||\r\nIMAPS|127.0.0.1|{ports['imaps']}||\r\n"
                    f"SMTPS|127.0.0.1|{ports['smtps']}|\r\n")
        add_user(inst, "alice", PASSWORD)
        add_user(inst, "imapper", IMAP_PASSWORD)
        add_user(inst, "dest", PASSWORD)
        inst.start("ZRPop3", "-debug", expect_listening=False)
        inst.start("ZRSmtp", "-debug", expect_listening=False)
        cls.up = bool(wait_for(lambda: all(listening(p) for p in ports.values()), 30))
        cls.inbox = os.path.join(inst.home, "Pop3Mail", "dest", "INBOX")

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def setUp(self):
        self.assertTrue(self.up, "every endpoint listens")

    def probe(self, protocol, port, ssl=0, tls=0, loops=1, simulate=0):
        user, password = {"pop3": ("alice", PASSWORD), "imap4": ("imapper", IMAP_PASSWORD),
                          "smtp": (f"dest@{DOMAIN}", "-")}[protocol]
        args = [find_program("zrwinmail_console_probe"), "loadtest", protocol, "127.0.0.1", str(port), str(ssl), str(tls), user,
                password, "2", "3", str(loops), str(simulate), "50"]
        run = subprocess.run(args, env=self.inst.env({"QT_QPA_PLATFORM": "offscreen"}), capture_output=True,
                             text=True, timeout=300)
        lines = [line for line in run.stdout.splitlines() if line.startswith("{")]
        self.assertTrue(lines, f"the probe printed nothing: {run.returncode} {run.stderr[-2000:]}")
        result = json.loads(lines[-1])
        self.assertTrue(result["ended"], result)
        self.assertEqual(result["boxes"], [QUESTIONS[protocol], "All The Threads Completed"], result)
        self.assertTrue(result["title"].endswith(" - " + TITLES[protocol]), result)
        return result

    def messages(self):
        return len(glob.glob(os.path.join(self.inbox, "*.in*")))

    def assert_all_passed(self, result):
        self.assertTrue(result["summary"].endswith("Failure: 0\nSuccess: 6\n"), result)
        # The bar's range is the run's steps: it ends full, TLS step included.
        self.assertEqual(result["progress"], result["maximum"], result)

    def test_each_view_in_the_clear_over_implicit_tls_and_upgraded(self):
        before = self.messages()
        for protocol, tls_port in (("pop3", "pop3s"), ("imap4", "imaps"), ("smtp", "smtps")):
            for ssl, tls in ((0, 0), (1, 0), (0, 1)):
                with self.subTest(protocol=protocol, ssl=ssl, tls=tls):
                    port = self.ports[tls_port if ssl else protocol]
                    self.assert_all_passed(self.probe(protocol, port, ssl=ssl, tls=tls))
        self.assertTrue(wait_for(lambda: self.messages() >= before + 18, 60), self.messages() - before)

    def test_three_loops_give_one_box_with_the_last_summary(self):
        before = self.messages()
        result = self.probe("smtp", self.ports["smtps"], ssl=1, loops=3)
        self.assert_all_passed(result)
        self.assertTrue(wait_for(lambda: self.messages() >= before + 18, 60), self.messages() - before)

    def test_simulated_smtp_sends_no_message(self):
        before = self.messages()
        self.assert_all_passed(self.probe("smtp", self.ports["smtp"], simulate=1))
        # A run that sends comes after it: only its messages arrive.
        self.assert_all_passed(self.probe("smtp", self.ports["smtp"]))
        self.assertTrue(wait_for(lambda: self.messages() >= before + 6, 60), self.messages() - before)
        self.assertEqual(self.messages(), before + 6)


if __name__ == "__main__":
    unittest.main()
