"""The configuration tool's load-test and send-mail dialogs and its users
page, driven offscreen by zrmail_tool_probe against the running services
(also on ports other than the protocols' own).

The dialogs use the protocols' own ports (110, 143, 25), so those tests run
in a private network namespace (unshare -r --net --mount) with ZRPop3 and
ZRSmtp on 127.0.0.1 there, and a recording SMTP server (python3-aiosmtpd)
in ZRSmtp's place for the refusal case. Skipped where namespaces are
refused or aiosmtpd is missing. The users page needs no fixed port: two
new logins are applied and one logs in with poplib."""

import glob
import json
import os
import poplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, find_program, listening, run_probe, wait_for  # noqa: E402

DOMAIN = "local.test"
PASSWORD = "S3cret-pw!"
IMAP_PASSWORD = 'p"a\\ss'


def probe(inst, *args, timeout=300):
    return run_probe("zrmail_tool_probe", inst, *args, timeout=timeout)


def add_user(inst, name, password):
    args = ["-usersettings", "add", "mailbox", name, "localuser", name, "localpassword", password, "mail",
            f"{name}@{DOMAIN}", "readonly", "0"]
    result = subprocess.run([find_program("ZRSmtp"), *args], env=inst.env(), capture_output=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


def configure(inst):
    for key, value in {"Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN, "Local Host Name": "mx",
                       "Consider MX Not Local": "0", "Sleep On DNS Black List": "0", "Check Email DnsBL": "0",
                       "Smtp Maximum Clients": "100"}.items():
        inst.set_key("ZRSmtpServer", key, value)
    for key, value in {"Pop3 Service IP": "127.0.0.1", "Http Enable": "0", "Imap Enable": "1", "News Enable": "0",
                       "Pop3 Enable DNS BL Threading": "0", "Pop3 Maximum Clients": "100",
                       "Imap Maximum Clients": "100"}.items():
        inst.set_key("ZRPop3Server", key, value)


def recording_server(work, refuse):
    """aiosmtpd on 127.0.0.1:25: counts the conversations that said HELO,
    refuses RCPT TO <refuse>, keeps each message's bytes."""
    from aiosmtpd.controller import Controller

    class Handler:
        def __init__(self):
            self.helos = 0
            self.messages = []

        async def handle_HELO(self, server, session, envelope, hostname):
            self.helos += 1
            session.host_name = hostname
            return "250 recorder"

        async def handle_RCPT(self, server, session, envelope, address, options):
            if address == refuse:
                return "550 5.1.1 mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            self.messages.append(envelope.original_content.decode("latin-1"))
            return "250 queued"

    handler = Handler()
    controller = Controller(handler, hostname="127.0.0.1", port=25)
    controller.start()
    return controller, handler


def inner(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    results = {}
    with Installation() as inst:
        configure(inst)
        add_user(inst, "alice", PASSWORD)
        add_user(inst, "imapper", IMAP_PASSWORD)
        add_user(inst, "dest", PASSWORD)
        pop3 = inst.start("ZRPop3", "-debug", expect_listening=False)
        smtp = inst.start("ZRSmtp", "-debug", expect_listening=False)
        results["listening"] = bool(wait_for(lambda: all(listening(p) for p in (110, 143, 25)), 30))
        results["pop3"] = probe(inst, "loadtest", "pop3", "127.0.0.1", "alice", PASSWORD, "2", "10")
        results["imap4"] = probe(inst, "loadtest", "imap4", "127.0.0.1", "imapper", IMAP_PASSWORD, "2", "10")
        results["smtp"] = probe(inst, "loadtest", "smtp", "127.0.0.1", f"dest@{DOMAIN}", "-", "2", "5")
        inbox = os.path.join(inst.home, "Pop3Mail", "dest", "INBOX")
        results["smtp inbox"] = len(wait_for(lambda: len(glob.glob(os.path.join(inbox, "*.in*"))) >= 10 and
                                             glob.glob(os.path.join(inbox, "*.in*")), 60) or [])

        text = os.path.join(work, "text.txt")
        with open(text, "w", newline="") as f:
            f.write("first\n.\n.x\nlast\n")
        before = set(glob.glob(os.path.join(inbox, "*.in*")))
        results["send to zrsmtp"] = probe(inst, "sendmail", "127.0.0.1", f"Tester <alice@{DOMAIN}>", text, "0",
                                          f"dest@{DOMAIN}")
        new = wait_for(lambda: set(glob.glob(os.path.join(inbox, "*.in*"))) - before, 60)
        results["sent message"] = open(sorted(new)[0], "rb").read().decode("latin-1") if new else ""

        results["wrong password"] = probe(inst, "loadtest", "pop3", "127.0.0.1", "alice", "wrong", "2", "2")

        smtp.stop()
        controller, handler = recording_server(work, "c@remote.test")
        try:
            own = os.path.join(work, "own.txt")
            with open(own, "w", newline="") as f:
                f.write("From: Me <me@local.test>\nTo: someone@else.test\nSubject: own\n\n.dot\nbody\n")
            results["own header"] = probe(inst, "sendmail", "127.0.0.1", "me@local.test", own, "1", "x@remote.test")
            results["own header message"] = handler.messages[-1] if handler.messages else ""
            helos = handler.helos
            results["refused"] = probe(inst, "sendmail", "127.0.0.1", "me@local.test", text, "0",
                                       "a@remote.test;b@remote.test,c@remote.test;d@remote.test;e@remote.test")
            results["refused helos"] = handler.helos - helos
        finally:
            controller.stop()
        pop3.stop()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class DialogsAgainstTheServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import aiosmtpd_python, run_in_namespace
        python = aiosmtpd_python()
        if not python:
            raise unittest.SkipTest("python3-aiosmtpd is not installed")
        work = tempfile.mkdtemp(prefix="zrtool.")
        cls.r = run_in_namespace(__file__, work, 900, python=python)

    def test_load_tests_through_the_dialogs(self):
        r = self.r
        self.assertTrue(r["listening"])
        for name, success in (("pop3", 20), ("imap4", 20), ("smtp", 10)):
            summary = r[name]["summary"]
            self.assertIn("Failure: 0\n", summary, (name, r[name]))
            self.assertIn(f"Success: {success}\n", summary, (name, r[name]))
            self.assertEqual(r[name]["boxes"][-1], "All The Threads Completed")
        self.assertEqual(r["pop3"]["boxes"][0], "Do You Want To Start the Pop3 Test ?")
        self.assertGreaterEqual(r["smtp inbox"], 10)
        # The password is kept scrambled in the GUI settings file.
        self.assertNotIn(IMAP_PASSWORD, r["imap4"]["stored password"])
        self.assertNotEqual(r["imap4"]["stored password"], "")
        wrong = r["wrong password"]
        self.assertIn("Failure: 2\n", wrong["summary"])
        self.assertIn("Success: 0\n", wrong["summary"])
        self.assertIn("-ERR", wrong["errors"])

    def test_bulk_sending(self):
        r = self.r
        self.assertEqual(r["send to zrsmtp"]["sent"], 1, r["send to zrsmtp"])
        self.assertTrue(r["send to zrsmtp"]["closed"])
        self.assertIn("\r\nfirst\r\n.\r\n.x\r\nlast\r\n", r["sent message"])
        self.assertIn("Subject: Message From Tester <alice@local.test>\r\n", r["sent message"])

        own = r["own header message"].replace("\r\n", "\n")
        self.assertIn("From: Me <me@local.test>\nTo: x@remote.test\nSubject: own\n", own)
        self.assertNotIn("someone@else.test", own)
        self.assertIn("\n.dot\nbody\n", own)

        refused = r["refused"]
        self.assertEqual(refused["entries"], 5)
        self.assertEqual(refused["sent"], 2)
        self.assertEqual(r["refused helos"], 3)  # the fourth and fifth were never connected
        self.assertFalse(refused["closed"], "a failed run keeps the dialog with its list")
        self.assertEqual(refused["boxes"][-1], "550 5.1.1 mailbox unavailable")


class DialogsOnTheServicesOwnPorts(unittest.TestCase):
    """The dialogs connect where the services listen, not to 110 and 25: the
    POP3 test to the "Pop3 port" the settings name, a send to the port
    typed after the server. The services take ports of the kernel's
    choosing, which the settings then name, as an administrator's would."""

    def test_the_pop3_test_and_a_send_reach_services_on_other_ports(self):
        with Installation() as inst:
            configure(inst)
            for key, value in {"Pop3 port": "0", "Imap Enable": "0"}.items():
                inst.set_key("ZRPop3Server", key, value)
            inst.set_key("ZRSmtpServer", "port", "0")
            add_user(inst, "alice", PASSWORD)
            add_user(inst, "dest", PASSWORD)
            pop3 = inst.start("ZRPop3", "-debug")
            smtp = inst.start("ZRSmtp", "-debug")
            self.assertNotIn(pop3.port, (110, 25))
            inst.set_key("ZRPop3Server", "Pop3 port", str(pop3.port))

            result = probe(inst, "loadtest", "pop3", "127.0.0.1", "alice", PASSWORD, "2", "10")
            self.assertIn("Failure: 0\n", result["summary"], result)
            self.assertIn("Success: 20\n", result["summary"], result)
            self.assertNotIn("Minimum: -1 ms", result["summary"], result)

            text = os.path.join(inst.root, "text.txt")
            with open(text, "w") as f:
                f.write("through the typed port\n")
            inbox = os.path.join(inst.home, "Pop3Mail", "dest", "INBOX")
            sent = probe(inst, "sendmail", f"127.0.0.1:{smtp.port}", f"alice@{DOMAIN}", text, "0", f"dest@{DOMAIN}")
            self.assertEqual(sent["sent"], 1, sent)
            self.assertTrue(sent["closed"], sent)
            self.assertTrue(wait_for(lambda: glob.glob(os.path.join(inbox, "*.in*")), 60))


class VersionTexts(unittest.TestCase):
    def test_the_programs_carry_their_version_texts(self):
        for name in ("ZRMail", "ZRSmtp", "ZRPop3"):
            run = subprocess.run(["readelf", "-p", ".zrversion", find_program(name)], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(f"ProductName=Quillmere - {name}", run.stdout)
            self.assertIn("FileVersion=4.9.07.020", run.stdout)
            self.assertIn("LegalCopyright=", run.stdout)


class UsersPage(unittest.TestCase):
    def test_a_new_login_logs_in_after_apply(self):
        with Installation() as inst:
            inst.set_key("ZRPop3Server", "Pop3 port", "0")
            inst.set_key("ZRPop3Server", "Pop3 Service IP", "127.0.0.1")
            inst.set_key("ZRPop3Server", "Http Enable", "0")
            inst.set_key("ZRPop3Server", "Imap Enable", "0")
            inst.set_key("ZRSmtpServer", "Sleep On DNS Black List", "0")
            program = inst.start("ZRPop3", "-debug")
            result = probe(inst, "newlogins", "2")
            self.assertTrue(result["applied"], result)
            (user1, password1), (user2, password2) = result["logins"]
            self.assertNotEqual(user1, user2)
            self.assertNotEqual(password1, password2)
            self.assertEqual(len(password1), 16)

            def login():
                try:
                    client = poplib.POP3("127.0.0.1", program.port, timeout=10)
                    client.user(user1)
                    client.pass_(password1)
                    client.quit()
                    return True
                except poplib.error_proto:
                    return False

            self.assertTrue(wait_for(login, 30))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
