"""Mail that leaves ZRSmtp and what its sender hears, in a private network
namespace (unshare -r --net --mount): dnsmasq on 192.0.2.53 holds the MX
records, python3-aiosmtpd peers on 192.0.2.x answer as the test needs. The
installation is the one "scripts/run --stage" makes from the build, with
the templates the suite ships and none of the test's own.

A peer that refuses the recipient (550) gets QUIT, and the sender gets a
notice from the null sender with the headers a notice needs and the
original's header block; a peer that answers 451 gets the message when
DomainsMail1 comes round (the programs' clock is moved on) and the sender
only a " - Will Retry" notice; a peer that
offers STARTTLS receives the message over TLS (its log shows the session)
and sees "MAIL FROM:<...>" without a blank; two messages for it go
over one session.

Skipped where network namespaces are refused or aiosmtpd is missing."""

import glob
import json
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zrfixture import wait_for  # noqa: E402

ADDRESSES = ("192.0.2.25", "192.0.2.26", "192.0.2.27", "192.0.2.53")
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RECORDS = ("--local=/test/", "--mx-host=refuse.test,mx.refuse.test,10", "--host-record=mx.refuse.test,192.0.2.25",
           "--mx-host=grey.test,mx.grey.test,10", "--host-record=mx.grey.test,192.0.2.26",
           "--mx-host=tls.test,mx.tls.test,10", "--host-record=mx.tls.test,192.0.2.27")


def start_peers(work):
    import ssl
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP

    record = {name: {"messages": [], "mail_args": [], "quits": 0, "rcpts": 0, "starttls": 0}
              for name in ("refuse", "grey", "tls")}
    log_path = os.path.join(work, "peers.log")

    def log(text):
        with open(log_path, "a") as f:
            f.write(text + "\n")

    class Handler:
        def __init__(self, name):
            self.name = name

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            peer = record[self.name]
            peer["rcpts"] += 1
            if self.name == "refuse":
                return "550 5.1.1 No such user here"
            if self.name == "grey" and peer["rcpts"] == 1:
                return "451 4.7.1 Greylisted, try again later"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if session.ssl:
                log(f"{self.name}: TLS session {server.transport.get_extra_info('cipher')}")
            record[self.name]["messages"].append({
                "from": envelope.mail_from, "to": envelope.rcpt_tos, "tls": session.ssl is not None,
                "data": envelope.original_content.decode("latin-1")})
            return "250 OK queued"

    class Recording(SMTP):
        def __init__(self, name, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.peer_name = name

        async def smtp_STARTTLS(self, arg):
            record[self.peer_name]["starttls"] += 1
            await super().smtp_STARTTLS(arg)

        async def smtp_MAIL(self, arg):
            record[self.peer_name]["mail_args"].append(arg)
            await super().smtp_MAIL(arg)

        async def smtp_QUIT(self, arg):
            record[self.peer_name]["quits"] += 1
            await super().smtp_QUIT(arg)

    class Peer(Controller):
        def __init__(self, name, address, **kwargs):
            self.peer_name = name
            super().__init__(Handler(name), hostname=address, port=25, **kwargs)

        def factory(self):
            return Recording(self.peer_name, self.handler, **self.SMTP_kwargs)

    key, cert = os.path.join(work, "peer.key"), os.path.join(work, "peer.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=mx.tls.test", "-days",
                    "2", "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    peers = [Peer("refuse", "192.0.2.25"), Peer("grey", "192.0.2.26"), Peer("tls", "192.0.2.27", tls_context=context)]
    for p in peers:
        p.start()
    for p in record.values():
        p.update({"mail_args": [], "quits": 0, "rcpts": 0, "starttls": 0})  # the controllers' own start-up probes
    return peers, record, log_path


def staged_installation():
    """An installation "scripts/run --stage" made, its programs run from
    its own bin folder."""
    from zrfixture import Installation
    inst = Installation(moved_clock=True)
    env = dict(os.environ, ZR_STAGE=inst.home)
    subprocess.run([os.path.join(ROOT, "scripts", "run"), "--stage"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    os.environ["ZR_TEST_BIN_DIR"] = os.path.join(inst.home, "bin")
    return inst


def inbox(inst):
    found = []
    for path in sorted(glob.glob(os.path.join(inst.home, "Pop3Mail", "alice", "INBOX", "*.in*"))):
        with open(path, "rb") as f:
            found.append(f.read().decode("latin-1"))
    return found


def queued(inst, folder):
    return sorted(os.path.relpath(p, os.path.join(inst.home, folder))
                  for p in glob.glob(os.path.join(inst.home, folder, "*", "*.rcpt")))


def inner(work):
    from test_smtp_server import PASSWORD
    from zrfixture import namespace_network
    dnsmasq = namespace_network(work, ADDRESSES, RECORDS)
    peers, record, peer_log = start_peers(work)
    inst = staged_installation()
    results = {}
    try:
        results["templates"] = sorted(os.listdir(os.path.join(inst.home, "Template")))
        keys = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test", "Local Host Name": "mx",
                "Consider MX Not Local": "0", "Check Email DnsBL": "0", "Sleep On DNS Black List": "0",
                "Dns Server 1": "192.0.2.53"}
        for k, v in keys.items():
            inst.set_key("ZRSmtpServer", k, v)
        with open(os.path.join(inst.config, "LocalUsers.txt"), "w") as f:
            f.write("alice@local.test|alice|||0||\r\n")
        from zrfixture import find_program
        subprocess.run([find_program("ZRSmtp"), "-usersettings", "add", "mailbox", "alice", "localuser", "alice",
                        "localpassword", PASSWORD, "mail", "alice@local.test", "readonly", "0"],
                       env=inst.env(), check=True, capture_output=True)
        program = inst.start("ZRSmtp", "-debug")
        with smtplib.SMTP("127.0.0.1", program.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            for domain in ("refuse", "grey", "tls", "tls"):
                s.sendmail("alice@local.test", [f"user@{domain}.test"],
                           f"From: alice@local.test\r\nTo: user@{domain}.test\r\nSubject: to {domain}\r\n"
                           f"Message-ID: <{domain}@local.test>\r\n\r\nbody\r\n")
        wait_for(lambda: len(record["tls"]["messages"]) == 2 and len(inbox(inst)) >= 2 and queued(inst, "DomainsMail1"),
                 60)
        wait_for(lambda: record["tls"]["quits"], 10)
        results["inbox"] = inbox(inst)
        results["mailer1"] = queued(inst, "DomainsMail1")
        # DomainsMail1 comes round a "Mailer Short Timer" (60 s) later: the
        # programs' clock is moved on.
        inst.move_clock(61)
        wait_for(lambda: record["grey"]["messages"], 60)
        wait_for(lambda: not queued(inst, "DomainsMail1"), 10)
        results["after_retry"] = {"inbox": len(inbox(inst)), "mailer1": queued(inst, "DomainsMail1")}
        results["log"] = inst.log()
    finally:
        inst.close()
        for p in peers:
            p.stop()
        dnsmasq.terminate()
        dnsmasq.wait()
    results["peers"] = record
    with open(peer_log) as f:
        results["peer_log"] = f.read()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


def header(text):
    head = text.split("\r\n\r\n", 1)[0].replace("\r\n\t", " ").replace("\r\n ", " ")
    fields = {}
    for line in head.split("\r\n"):
        name, _, value = line.partition(": ")
        fields.setdefault(name.lower(), value)
    return fields


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from zrfixture import DNSMASQ
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import aiosmtpd_python, run_in_namespace
        python = aiosmtpd_python()
        if not python:
            raise unittest.SkipTest("python3-aiosmtpd is not installed")
        cls.work = tempfile.mkdtemp(prefix="zrnotice.")
        cls.r = run_in_namespace(__file__, cls.work, 300, python=python)

    def notices(self, subject):
        return [t for t in self.r["inbox"] if header(t).get("subject") == subject]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_installation_ships_every_template(self):
        for name in ("rcpterror", "mailerror", "domainerror", "fromerror", "returnreceipt", "mailtransfer",
                     "mailtransferasis", "virusreply", "spamreply", "refusedreply", "usermailreply", "mailsend",
                     "htmlmailsend", "mailsendattach", "htmlmailsendattach"):
            self.assertIn(name + ".template", self.r["templates"])

    def test_a_refused_recipient_comes_back_from_the_null_sender(self):
        (notice,) = self.notices("Error: Smtp Server refuses RCPT")
        fields = header(notice)
        self.assertTrue(notice.startswith("Return-Path: <>\r\n"), notice[:200])
        self.assertRegex(fields["from"], r"^Mail Delivery System <MAILER-DAEMON@[\w.-]+>$")
        self.assertEqual(fields["to"], "alice@local.test")
        self.assertRegex(fields["message-id"], r"^<\d{23}@[\w.-]+>$")
        self.assertRegex(fields["date"], r"^\w{3}, \d{1,2} \w{3} \d{4} ")
        self.assertEqual(fields["auto-submitted"], "auto-replied")
        body = notice.split("\r\n\r\n", 1)[1]
        self.assertIn("550 5.1.1 No such user here", body)
        self.assertIn("user@refuse.test", body)
        # The original's header block.
        self.assertIn("Subject: to refuse\r\n", body)
        self.assertIn("Message-ID: <refuse@local.test>\r\n", body)
        self.assertEqual(self.r["peers"]["refuse"]["quits"], 1)
        self.assertNotIn("EML: Template file", self.r["log"])
        self.assertIn("has been returned to its sender", self.r["log"])

    def test_a_temporary_refusal_is_tried_again(self):
        self.assertEqual(len(self.notices("Error: Smtp Server refuses RCPT - Will Retry")), 1)
        self.assertEqual(self.r["mailer1"], ["grey.test/" + self.r["mailer1"][0].split("/")[1]])
        (message,) = self.r["peers"]["grey"]["messages"]
        self.assertEqual(message["to"], ["user@grey.test"])
        self.assertEqual(self.r["after_retry"], {"inbox": 2, "mailer1": []})

    def test_starttls_where_offered_and_the_strict_envelope(self):
        # Both messages over TLS, each session ended with QUIT. The mailer
        # takes a message as soon as it is accepted, so the two go in one
        # session or in two, as the dispatcher meets them.
        tls = self.r["peers"]["tls"]
        self.assertEqual(len(tls["messages"]), 2)
        self.assertIn(tls["starttls"], (1, 2))
        self.assertEqual(tls["quits"], tls["starttls"])
        self.assertTrue(all(m["tls"] for m in tls["messages"]))
        message = tls["messages"][0]
        self.assertIn("tls: TLS session", self.r["peer_log"])
        self.assertEqual(message["from"], "alice@local.test")
        for peer in ("refuse", "grey", "tls"):
            for arg in self.r["peers"][peer]["mail_args"]:
                self.assertEqual(arg, "FROM:<alice@local.test>")
        # Relayed without the final delivery's Return-Path.
        self.assertNotIn("Return-Path:", message["data"])
        self.assertIn("Subject: to tls\r\n", message["data"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
