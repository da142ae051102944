"""Receipts are ordered only by the service itself, over real sockets in a
private network namespace (unshare -r --net --mount): dnsmasq on
192.0.2.53, the scripted SMTP peer of test_smtp_slow_peers on 203.0.113.10
as the next server of slow.test, a scripted POP3 server on loopback as the
remote mailbox, web mail through ZRPop3's HTTP server.

Texts that carry the old request field "X-Ova-Smtp-Receipt" in every
spelling (another letter case, a blank before the colon, folded over two
lines), naming victim@local.test or victim@slow.test, come in every way
but an authenticated SMTP request: three fetched messages (one of them
transferred to the next server by a "transferonce" rule of any phase), a pair placed in
Domains/slow.test (one of its recipients refused, so a notice quotes its
header), an administration mail, and a web mail whose text holds the
field. No receipt leaves (the victims get only the closing marker), the
field is in no header of any stored copy nor of any copy the peer took,
and a notice that quotes a placed text's header quotes no field. An authenticated sender's Return-Receipt-To still gets one receipt
per delivered recipient, a local one and one the peer took, and none for
the one the peer refused nor for an unknown local user whose mail the
postmaster keeps.

Skipped where network namespaces are refused or dnsmasq is missing."""

import glob
import os
import re
import smtplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_smtp_relay_recipients import inbox  # noqa: E402
from test_smtp_slow_peers import DNS, DNSMASQ, run_with_peer, wait_for  # noqa: E402

# The field as outsiders spell it, each a header line or two of its own.
SPELLINGS = ("X-Ova-Smtp-Receipt: victim@local.test\r\n",
             "x-ova-smtp-receipt : victim@slow.test\r\n",
             "X-OVA-SMTP-RECEIPT:\r\n\tvictim@local.test\r\n")
FIELD = re.compile(r"^x-ova-smtp-receipt[ \t]*:", re.I | re.M)
XML = '<ovaadmin><add dataset="Domain Names"/><c number="0" value="added.test"/></ovaadmin>'
USERS = ("alice@local.test|alice|||0||\r\nbob@local.test|bob|||0||\r\ncarol@local.test|carol|||0||\r\n"
         "victim@local.test|victim|||0||\r\nexec@local.test|exec|||1||\r\n")


def header(text):
    """The main header of a message (a text in its body is only text)."""
    return text.split("\r\n\r\n", 1)[0]


def fetched(spelling, subject):
    return (f"From: out@remote.test\r\nReturn-Receipt-To: victim@local.test\r\n{spelling}Subject: {subject}\r\n"
            "\r\nfetched text\r\n").encode()


def place(server, name, spelling):
    folder = os.path.join(server.folder("Domains"), "slow.test")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".in"), "wb") as f:
        f.write(f"From: carol@local.test\r\n{spelling}Subject: placed\r\n\r\nplaced text\r\n".encode())
    with open(os.path.join(folder, name + ".rcpt"), "wb") as f:
        f.write(b"<carol@local.test\r\n>placed@slow.test\r\n>refused@slow.test\r\n")


def scenario(peer, work):
    from retrieval_peer import Pop3Peer
    from test_smtp_server import PASSWORD, Server
    pop3 = Pop3Peer([fetched(SPELLINGS[0], "fetched one"), fetched(SPELLINGS[1], "fetched two"),
                     fetched(SPELLINGS[2], "fetched three")])
    server = Server(keys={"Dns Server 1": DNS, "Execution Enable": "1", "Execution Email": "exec@local.test",
                          "Execution Allowed Users": "alice", "Sleep Before POP3 Retriever": "0"},
                    tables={"LocalUsers.txt": USERS,
                            "Pop3Config.txt": f"bob|0|127.0.0.1|{pop3.port}|remote|secret|0|0|0|\r\n",
                            "DispatchingRules.txt": "1|bob|Subject: fetched th*|transferonce|fwd@slow.test|*||\r\n"})
    result = {}
    try:
        server.program.stop()
        place(server, "20240101000000000000501", SPELLINGS[2] + SPELLINGS[1])
        server.program = server.inst.start("ZRSmtp", "-debug")
        server.port = server.program.port
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("alice@local.test", ["exec@local.test"],
                       "Subject: administration\r\n" + "".join(SPELLINGS) +
                       "Content-Type: text/xml; charset=utf-8\r\n\r\n" + XML + "\r\n")
            s.sendmail("alice@local.test", ["bob@local.test", "nobody@local.test", "ok@slow.test", "refused@slow.test"],
                       "From: alice@local.test\r\nReturn-Receipt-To: alice@local.test\r\nSubject: asked\r\n\r\nx\r\n")
        web = webmail(server, work)

        def domains():
            path = os.path.join(server.inst.config, "DomainsNames.txt")
            return open(path, "rb").read().decode("latin-1") if os.path.exists(path) else ""
        subjects = lambda box: [m["subject"] for m in inbox(server, box)]  # noqa: E731
        wait_for(lambda: {"fetched one", "fetched two", "fetched three"} <= set(subjects("bob")), 60,
                 lambda: f"bob has {subjects('bob')}")
        wait_for(lambda: peer.copies("fwd@slow.test") and peer.copies("placed@slow.test") and
                 peer.copies("ok@slow.test"), 60,
                 lambda: "the peer has " + str([t["to"] for t in peer.transactions]))
        wait_for(lambda: "added.test" in domains(), 60, "the administration mail did nothing")
        wait_for(lambda: len([s for s in subjects("alice") if s.startswith("Receipt: asked")]) >= 2 and
                 len(subjects("carol")) >= 1 and web["queued"] and "web mail" in subjects("bob"), 60,
                 lambda: f"alice has {subjects('alice')}, carol {subjects('carol')}, bob {subjects('bob')}")
        # Whatever receipt the texts above asked for is queued before these.
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.sendmail("marker@remote.test", ["victim@local.test"], "Subject: marker\r\n\r\nm\r\n")
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("alice@local.test", ["victim@slow.test"], "Subject: marker\r\n\r\nm\r\n")
        wait_for(lambda: subjects("victim") == ["marker"] or len(subjects("victim")) > 1, 60, "no marker")
        wait_for(lambda: peer.copies("victim@slow.test"), 60, "no marker at the peer")
        result["inboxes"] = {box: inbox(server, box) for box in ("alice", "bob", "carol", "victim", "exec",
                                                                 "POSTMASTER")}
        stored = {}
        for path in glob.glob(os.path.join(server.inst.home, "Pop3Mail", "**", "*.in*"), recursive=True):
            with open(path, "rb") as f:
                stored[os.path.relpath(path, server.inst.home)] = f.read().decode("latin-1")
        result["stored"] = stored
        result["web"] = web
    finally:
        server.close()
        pop3.close()
    return result


def webmail(server, work):
    """bob gets a web mail from alice whose text holds the field; ZRPop3's
    HTTP server in the same installation."""
    from httpfixture import PASSWORD as WEB_PASSWORD
    inst = server.inst
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "a", newline="") as f:
        f.write(f"webalice|{WEB_PASSWORD}|alice|0|||0|0|0\r\n")
    for key, value in {"Pop3 Enable": "0", "Imap Enable": "0", "News Enable": "0", "Http Enable": "1",
                       "Http port": "0", "Pop3 Service IP": "127.0.0.1", "Mail Debug Enable": "0",
                       "Pop3 Enable DNS BL Threading": "0"}.items():
        inst.set_key("ZRPop3Server", key, value)
    program = inst.start("ZRPop3", "-debug", expect_listening=False)
    port = None
    for _ in range(50):
        words = program.process.stdout.readline().split()
        if len(words) == 3 and words[0] == "listening" and words[2] == "HTTP":
            port = int(words[1].rsplit(":", 1)[1])
            break
    jar = os.path.join(work, "web.jar")
    base = f"http://127.0.0.1:{port}"

    def curl(path, *form):
        args = ["curl", "-s", "--path-as-is", "--max-time", "30", "-b", jar, "-c", jar]
        for field in form:
            args += ["--data-urlencode", field]
        return subprocess.run(args + [base + path], capture_output=True, timeout=60).stdout.decode("latin-1")
    curl("/webmaillogin.html", "QVUSERNAME=webalice", f"QVPASSWORD={WEB_PASSWORD}")
    token = re.search(r'name="QVTOKEN" value="([0-9a-f]+)"', curl("/newmessage.html"))
    text = "".join(SPELLINGS) + "Return-Receipt-To: victim@local.test\r\n\r\nthe text"
    sent = curl("/sendmessage.html", f"QVTOKEN={token.group(1) if token else ''}", "FROM=alice@local.test",
                "EMAIL=bob@local.test", "SUBJECT=web mail", "MESSAGE=" + text)
    return {"queued": "Your message has been sent." in sent, "port": port}


def inner(work):
    def body(peer):
        return {"scenario": scenario(peer, work), "peer": peer.transactions}
    run_with_peer(work, ("slow.test",), (), body, refuse=("refused@slow.test",))


class ReceiptsFromTheServiceOnly(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrreceipt.")
        cls.r = run_in_namespace(__file__, cls.work, 600)
        cls.s = cls.r["scenario"]
        cls.boxes = cls.s["inboxes"]

    def test_no_text_from_outside_orders_a_receipt(self):
        self.assertEqual([m["subject"] for m in self.boxes["victim"]], ["marker"])
        to_victim = [t for t in self.r["peer"] if "victim@slow.test" in t["to"]]
        self.assertEqual([re.search(r"Subject: ([^\r\n]*)", t["data"]).group(1) for t in to_victim], ["marker"])
        for box in ("bob", "carol", "exec"):
            self.assertEqual([m["subject"] for m in self.boxes[box] if m["subject"].startswith("Receipt")], [])
        self.assertTrue(self.s["web"]["queued"], self.s["web"])

    def test_the_field_is_in_no_stored_or_sent_header(self):
        for path, text in self.s["stored"].items():
            self.assertIsNone(FIELD.search(header(text)), path)
        for t in self.r["peer"]:
            self.assertIsNone(FIELD.search(header(t["data"])), t["to"])
        # The fetched, the transferred, the placed, the administration and
        # the web mail texts are among them.
        subjects = {m["subject"] for box in self.boxes.values() for m in box}
        self.assertTrue({"fetched one", "fetched two", "fetched three", "administration", "web mail"} <= subjects,
                        subjects)
        self.assertEqual({a for t in self.r["peer"] for a in t["to"] if a in ("fwd@slow.test", "placed@slow.test")},
                         {"fwd@slow.test", "placed@slow.test"})

    def test_a_notice_quoting_a_placed_text_carries_no_field(self):
        (notice,) = [m for m in self.boxes["carol"] if "refused@slow.test" in m["text"]]
        self.assertIn("Subject: placed", notice["text"])
        self.assertIsNone(FIELD.search(notice["text"]), notice["text"])

    def test_an_authenticated_request_gets_one_receipt_per_delivered_recipient(self):
        receipts = [m["text"] for m in self.boxes["alice"] if m["subject"] == "Receipt: asked"]
        named = sorted(re.search(r"It was delivered for (\S+):", " ".join(t.split())).group(1) for t in receipts)
        self.assertEqual(named, ["bob@local.test", "ok@slow.test"])
        # The unknown user's mail is with the postmaster, and its sender
        # hears that it was refused.
        self.assertEqual(len([m for m in self.boxes["POSTMASTER"] if m["subject"] == "asked"]), 1)
        self.assertTrue([m for m in self.boxes["alice"] if "nobody@local.test" in m["text"]
                         and not m["subject"].startswith("Receipt")])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
