"""The sender call-back of ZRSmtp ("Check Email Strictly Foreign") against
mail exchangers of the test's own, in a private network namespace
(unshare -r --net --mount): dnsmasq on 192.0.2.53 holds the MX records,
python3-aiosmtpd on 192.0.2.25:25 answers RCPT TO: by the local part
(250, 550, 450), a server on 192.0.2.26 accepts connections and hangs
up half a second later without a greeting (the no-answer a silent one
gives after the 15 s the check waits at the least), nothing listens on
192.0.2.27. For the switches all 0 and all 1,
each sender's MAIL FROM: reply and DeniedKeywords.txt afterwards.

Skipped where network namespaces are refused or aiosmtpd is missing."""

import json
import os
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, aiosmtpd_python, run_in_namespace  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"
SWITCHES = ["SPAM Get Server Fails", "SPAM Connect Server Fails", "SPAM Server No Response",
            "SPAM Server Response Error", "SPAM Server Helo No Response", "SPAM Server Helo Error",
            "SPAM Server Mail No Response", "SPAM Server Mail Error", "SPAM Server Rcpt No Response"]
SENDERS = ["ok@good.test", "unknown@good.test", "grey@good.test", "x@silent.test", "x@refused.test",
           "x@nomx.test"]


def inner(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ("192.0.2.25", "192.0.2.26", "192.0.2.53"):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    dnsmasq = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--bind-interfaces", "--listen-address=192.0.2.53", "--port=53", "--pid-file=",
                                "--mx-host=good.test,mx.good.test,10", "--host-record=mx.good.test,192.0.2.25",
                                "--mx-host=silent.test,mx.silent.test,10", "--host-record=mx.silent.test,192.0.2.26",
                                "--mx-host=refused.test,mx.refused.test,10",
                                "--host-record=mx.refused.test,192.0.2.27"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    from aiosmtpd.controller import Controller

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            local = address.split("@")[0]
            if local == "unknown":
                return "550 5.1.1 No such user"
            if local == "grey":
                return "450 4.7.1 Greylisted, try later"
            envelope.rcpt_tos.append(address)
            return "250 OK"

    controller = Controller(Handler(), hostname="192.0.2.25", port=25)
    controller.start()
    silent = socket.socket()
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    silent.bind(("192.0.2.26", 25))
    silent.listen(16)

    def hang_up():
        while True:
            try:
                peer, _ = silent.accept()
            except OSError:
                return
            time.sleep(0.5)
            peer.close()
    threading.Thread(target=hang_up, daemon=True).start()
    time.sleep(0.5)

    results = {}
    for label, value in (("off", "0"), ("on", "1")):
        inst = Installation()
        keys = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test", "Local Host Name": "mx",
                "Consider MX Not Local": "0", "Check Email DnsBL": "0", "Dns Server 1": "192.0.2.53",
                "Check Email Strictly Foreign": "1"}
        keys.update({s: value for s in SWITCHES})
        for k, v in keys.items():
            inst.set_key("ZRSmtpServer", k, v)
        with open(os.path.join(inst.config, "LocalUsers.txt"), "w") as f:
            f.write("alice@local.test|alice|||0||\r\n")
        try:
            program = inst.start("ZRSmtp", "-debug")
            replies = {}
            for sender in SENDERS:
                try:
                    with smtplib.SMTP("127.0.0.1", program.port, timeout=60) as s:
                        replies[sender] = s.mail(sender)[0]
                except smtplib.SMTPServerDisconnected:
                    replies[sender] = -1
            # The denied list is saved by the saver or at the stop.
            program.stop()
            denied = os.path.join(inst.config, "DeniedKeywords.txt")
            text = open(denied, errors="replace").read() if os.path.exists(denied) else ""
            results[label] = {"replies": replies, "denied": text, "log": inst.log()[-4000:]}
        finally:
            inst.close()
    controller.stop()
    dnsmasq.terminate()
    dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class SenderCallBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        python = aiosmtpd_python()
        if not python:
            raise unittest.SkipTest("python3-aiosmtpd is not installed")
        cls.work = tempfile.mkdtemp(prefix="zrsch.")
        cls.results = run_in_namespace(__file__, cls.work, 400, python=python)

    def test_replies_for_each_switch_setting(self):
        expected = {
            "off": {"ok@good.test": 250, "unknown@good.test": 550, "grey@good.test": 250, "x@silent.test": 250,
                    "x@refused.test": 250, "x@nomx.test": 250},
            "on": {"ok@good.test": 250, "unknown@good.test": 550, "grey@good.test": 550, "x@silent.test": 550,
                   "x@refused.test": 550, "x@nomx.test": 550},
        }
        for label, replies in expected.items():
            self.assertEqual(self.results[label]["replies"], replies, self.results[label]["log"])

    def test_only_a_permanent_refusal_makes_a_denied_row(self):
        for label in ("off", "on"):
            denied = self.results[label]["denied"]
            self.assertIn("unknown@good.test", denied, label)
            self.assertNotIn("grey@good.test", denied, label)
            self.assertNotIn("ok@good.test", denied, label)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
