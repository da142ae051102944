"""Outbound mail of ZRSmtp over real sockets, in a private network namespace
(unshare -r --net --mount): dnsmasq on 192.0.2.53 holds the MX and A
records, python3-aiosmtpd peers on 192.0.2.x record what they receive.

Main installation: authenticated smtplib submissions to foreign domains
reach the MX with the header rows, the software header, the text
signature, the Date and Message-ID the submission lacked, a
300-character line whole, a 2,000-character line broken as
Postfix breaks it (CR LF and a space before each 998 characters) and "."
lines intact (byte-exact at the peer); a first MX that is down falls back to the second; a domain with
an A record and no MX gets its mail there; 450 leaves the pair in
DomainsMail1 with one " - Will Retry" notice; 550 bounces once with the
"Rcpt Error Template"; a peer that drops after 250 to "." gets the message
once and the next message goes on a new connection; a peer that ends the
session instead of answering RCPT refused nothing: no notice, the message
waits for a retry; a back-dated pair in DomainsRetry expires with one
notice; 20 domains never open more than 8 sessions at the peer; the W3C
"MAILTO" journal line.
With "Smtp Relay Phase" 6 the relay host takes only what fails in
DomainsRetry; with "Mailer Notify Phase" 2 the sender hears when the
message leaves DomainsMail2.

Smart host: "Forwarding Host" lists a host without STARTTLS, one with a
self-signed certificate and one with a certificate of a test CA; the
credentials reach only the last. With the self-signed host listed in "TLS
Self-Signed Hosts", it gets them.

Skipped where network namespaces are refused or aiosmtpd is missing."""

import asyncio
import base64
import glob
import json
import os
import smtplib
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DNSMASQ = "/usr/sbin/dnsmasq"
ADDRESSES = ("192.0.2.25", "192.0.2.26", "192.0.2.27", "192.0.2.29", "192.0.2.30", "192.0.2.31", "192.0.2.53")
STEM = "20240101000000000000777"
LONG = "L" * 300
WIDE = "".join(chr(ord("a") + i % 26) for i in range(2000))
CRASH_COUNT = 30
HTML = ("From: alice@local.test\r\nSubject: html\r\nContent-Type: multipart/alternative; boundary=\"b1-part-boundary\"\r\n\r\n"
        "--b1-part-boundary\r\nContent-Type: text/plain\r\n\r\nplain part\r\n"
        "--b1-part-boundary\r\nContent-Type: text/html\r\n\r\n<html><body>html part</body></html>\r\n--b1-part-boundary--\r\n")
BODY = ("From: alice@local.test\r\nTo: user@example.test\r\nSubject: outbound one\r\n"
        "Content-Type: text/plain\r\n\r\nfirst line\r\n.\r\n.leading dot\r\n" + LONG + "\r\n" + WIDE +
        "\r\nlast line\r\n")


def wait_for(condition, timeout=60, missing=None):
    """Polls condition until it holds. With missing (a text, or a function
    that tells what is still missing), running out of time fails with it
    rather than going on to checks that would only see the effect."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    value = condition()
    if not value and missing is not None:
        raise AssertionError(f"not within {timeout} s: " + (missing() if callable(missing) else missing))
    return value


def make_ca(work):
    ca_key, ca_cert = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test CA", "-days", "2",
                    "-keyout", ca_key, "-out", ca_cert], **quiet)
    key, csr, cert = (os.path.join(work, "smart." + x) for x in ("key", "csr", "pem"))
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=smart.test", "-keyout", key,
                    "-out", csr], **quiet)
    ext = os.path.join(work, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:smart.test\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", ext, "-out", cert], **quiet)
    self_key, self_cert = os.path.join(work, "self.key"), os.path.join(work, "self.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=self.test", "-addext",
                    "subjectAltName=DNS:self.test", "-days", "2", "-keyout", self_key, "-out", self_cert], **quiet)
    return ca_cert, (cert, key), (self_cert, self_key)


def start_peers(work):
    import ssl
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult

    record = {}

    def peer(name):
        return record.setdefault(name, {"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})

    class Handler:
        def __init__(self, name):
            self.name = name

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            local = address.split("@")[0]
            if local == "grey":
                return "450 4.7.1 Greylisted, try later"
            if local == "unknown":
                return "550 5.1.1 No such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            peer(self.name)["messages"].append({
                "from": envelope.mail_from, "to": envelope.rcpt_tos, "tls": session.ssl is not None,
                "data": envelope.original_content.decode("latin-1")})
            if self.name == "slow":
                await asyncio.sleep(0.3)
            # The session ends right after the 250 (Counting.smtp_DATA): the
            # sender's next command on it finds it closed, whatever the timing.
            session.end_after_reply = any(a.startswith("drop@") for a in envelope.rcpt_tos)
            return "250 OK queued"

    def authenticator(name):
        def check(server, session, envelope, mechanism, data):
            peer(name)["auth"].append([mechanism, data.login.decode(), data.password.decode()])
            return AuthResult(success=True)
        return check

    class Counting(SMTP):
        def __init__(self, name, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.peer_name = name

        def connection_made(self, transport):
            p = peer(self.peer_name)
            p["sessions"] += 1
            p["now"] += 1
            p["max"] = max(p["max"], p["now"])
            super().connection_made(transport)

        def connection_lost(self, error):
            peer(self.peer_name)["now"] -= 1
            super().connection_lost(error)

        async def smtp_RCPT(self, arg):
            if arg and "<cut@" in arg.lower():  # the connection ends without a reply
                self.transport.close()
                return
            await super().smtp_RCPT(arg)

        async def smtp_DATA(self, arg):
            await super().smtp_DATA(arg)
            if getattr(self.session, "end_after_reply", False):
                self.transport.close()

    class Peer(Controller):
        def __init__(self, name, address, **kwargs):
            self.peer_name = name
            super().__init__(Handler(name), hostname=address, port=25, **kwargs)

        def factory(self):
            return Counting(self.peer_name, self.handler, **self.SMTP_kwargs)

    ca, smart, selfsigned = make_ca(work)

    def tls(pair):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*pair)
        return context

    peers = [
        Peer("mx1", "192.0.2.25"),
        Peer("mx2", "192.0.2.26"),
        Peer("smart", "192.0.2.27", tls_context=tls(smart), require_starttls=True,
             authenticator=authenticator("smart")),
        Peer("self", "192.0.2.29", tls_context=tls(selfsigned), require_starttls=True,
             authenticator=authenticator("self")),
        Peer("plain", "192.0.2.30", authenticator=authenticator("plain"), auth_require_tls=False),
        Peer("slow", "192.0.2.31"),
    ]
    for p in peers:
        p.start()
    for p in record.values():
        p["sessions"] = p["max"] = p["now"] = 0  # the controllers' own start-up probes
    return peers, record, ca


def setup_namespace(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ADDRESSES:
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    args = [DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=192.0.2.53", "--port=53", "--pid-file=",
            "--mx-host=example.test,mx1.example.test,10", "--host-record=mx1.example.test,192.0.2.25",
            "--mx-host=down.test,mx1.down.test,10", "--host-record=mx1.down.test,192.0.2.28",
            "--mx-host=down.test,mx2.down.test,20", "--host-record=mx2.down.test,192.0.2.26",
            "--host-record=nomx.test,192.0.2.25",
            "--mx-host=refused.test,mx.refused.test,10", "--host-record=mx.refused.test,192.0.2.28",
            "--host-record=smart.test,192.0.2.27", "--host-record=self.test,192.0.2.29",
            "--host-record=plain.test,192.0.2.30",
            # A null MX beside an address; an address whose MX question is refused.
            "--host-record=nullmx.test,192.0.2.25", "--dns-rr=nullmx.test,15,000000",
            "--host-record=servfail.invalid,192.0.2.25", "--local=/test/",
            "--host-record=relay.test,192.0.2.26", "--mx-host=cut.test,mx1.example.test,10", "--host-record=slow.test,192.0.2.31", "--mx-host=dflt.test,mx1.example.test,10"]
    args += [f"--mx-host=d{i}.test,mx1.example.test,10" for i in range(20)]
    args += [f"--mx-host=s{i}.test,slow.test,10" for i in range(CRASH_COUNT)]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def inbox_subjects(server):
    subjects = []
    for path in sorted(glob.glob(os.path.join(server.folder("Pop3Mail"), "alice", "INBOX", "*.in*"))):
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        head = text.split("\r\n\r\n", 1)[0]
        subject = [l[9:] for l in head.split("\r\n") if l.startswith("Subject: ")]
        subjects.append({"subject": subject[0] if subject else "", "text": text})
    return subjects


def queued(server, folder):
    return sorted(os.path.relpath(p, server.folder(folder))
                  for p in glob.glob(os.path.join(server.folder(folder), "*", "*.rcpt")))


def templates(server):
    os.makedirs(server.folder("Template"), exist_ok=True)
    for name in ("rcpterror", "mailerror", "domainerror", "fromerror"):
        with open(os.path.join(server.folder("Template"), name + ".template"), "w", newline="") as f:
            f.write(f"Subject: <subject/>\r\n\r\nTEMPLATE {name}: <error/>\r\n")
    with open(os.path.join(server.folder("Template"), "returnreceipt.template"), "w", newline="") as f:
        f.write("Subject: Receipt: <subject/>\r\n\r\nRECEIPT <error/>\r\n")


def main_installation(work, record):
    from test_smtp_server import PASSWORD, Server
    signature = os.path.join(work, "signature.txt")
    with open(signature, "w", newline="") as f:
        f.write("-- \r\nAlice's signature\r\n")
    html_signature = os.path.join(work, "signature.html")
    with open(html_signature, "w", newline="") as f:
        f.write("<p>Alice</p>\r\n")
    # A message given up after two days of trying: placed before the start,
    # tried at the first pass of DomainsRetry, then expired.
    old = os.path.join(work, "old")
    os.makedirs(old)
    keys = {"Dns Server 1": "192.0.2.53", "Signature Text Filename": signature,
            "Signature Html Filename": html_signature}
    tables = {"LocalUsers.txt": "alice@local.test|alice|||0||\r\n",
              "HeaderBefore.txt": "X-Before-One|first <LocalDomain/>\r\nX-Before-Two|second\r\n",
              "HeaderAfter.txt": "X-After|after <postmaster/>\r\n"}
    server = Server(keys=keys, tables=tables)
    result = {}
    try:
        templates(server)
        # The pairs are queued while the program is stopped: a running
        # mailer removes a domain folder it finds empty.
        server.program.stop()
        retry = os.path.join(server.folder("DomainsRetry"), "refused.test")
        os.makedirs(retry, exist_ok=True)
        with open(os.path.join(retry, STEM + ".in"), "wb") as f:
            f.write(b"From: alice@local.test\r\nSubject: ancient\r\n\r\nold\r\n")
        rcpt = os.path.join(retry, STEM + ".rcpt")
        with open(rcpt, "wb") as f:
            f.write(b"<alice@local.test\r\n>someone@refused.test\r\n")
        old_time = time.time() - 3 * 86400
        os.utime(rcpt, (old_time, old_time))
        # A domain with an A record and no MX. Its address is one of this
        # namespace's own, so a submission would be delivered locally: the
        # pair is queued by hand.
        nomx = os.path.join(server.folder("Domains"), "nomx.test")
        os.makedirs(nomx, exist_ok=True)
        with open(os.path.join(nomx, STEM + ".in"), "wb") as f:
            f.write(b"From: alice@local.test\r\nSubject: a record\r\n\r\nbody\r\n")
        with open(os.path.join(nomx, STEM + ".rcpt"), "wb") as f:
            f.write(b"<alice@local.test\r\n>user@nomx.test\r\n")
        for domain in ("nullmx.test", "servfail.invalid"):
            folder = os.path.join(server.folder("Domains"), domain)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, STEM + ".in"), "wb") as f:
                f.write(b"From: alice@local.test\r\nSubject: no route\r\n\r\nbody\r\n")
            with open(os.path.join(folder, STEM + ".rcpt"), "wb") as f:
                f.write(f"<alice@local.test\r\n>user@{domain}\r\n".encode())
        # A restart: DomainsRetry is worked at the first pass of a program.
        server.program = server.inst.start("ZRSmtp", "-debug")
        server.port = server.program.port

        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("alice@local.test", ["user@example.test"], BODY)
            for rcpt_to, subject in (("user@down.test", "fallback"),
                                     ("grey@example.test", "greylisted"), ("unknown@example.test", "unknown"),
                                     ("drop@example.test", "dropped"), ("cut@cut.test", "cut")):
                s.sendmail("alice@local.test", [rcpt_to],
                           f"From: alice@local.test\r\nSubject: {subject}\r\n\r\nbody\r\n")
            s.sendmail("alice@local.test", ["html@example.test"], HTML)
            s.sendmail("alice@local.test", ["receipt@example.test"],
                       "From: alice@local.test\r\nReturn-Receipt-To: alice@local.test\r\n"
                       "Subject: receipt please\r\n\r\nbody\r\n")
            for i in range(20):
                s.sendmail("alice@local.test", [f"user@d{i}.test"],
                           f"From: alice@local.test\r\nSubject: many {i}\r\n\r\nbody\r\n")

        def delivered():
            return len(record["mx1"]["messages"]) >= 25 and record["mx2"]["messages"]

        def undelivered():
            got = {to for m in record["mx1"]["messages"] + record["mx2"]["messages"] for to in m["to"]}
            wanted = {"user@example.test", "drop@example.test", "html@example.test", "receipt@example.test",
                      "user@nomx.test", "user@down.test", *(f"user@d{i}.test" for i in range(20))}
            return f"the peers lack {sorted(wanted - got)}"
        wait_for(delivered, 90, undelivered)
        # Every notice the checks below look for; the receipt comes last, after
        # the delivery it reports, and a busy machine delays it most.
        expected = {"Receipt: receipt please", "Unable to Send the Mail",
                    "Error: Smtp Server refuses RCPT", "Error: Smtp Server refuses RCPT - Will Retry"}
        def notices():
            return {s["subject"] for s in inbox_subjects(server)}
        wait_for(lambda: expected <= notices(), 90,
                 lambda: f"the inbox lacks {sorted(expected - notices())}; it holds {sorted(notices())}")
        # The greylisted, unroutable and cut messages wait in the retry
        # phases: the first, or a later one when a slow run let the next pass
        # come.
        def retrying():
            return sorted(q for n in range(1, 10) for q in queued(server, f"DomainsMail{n}"))
        wait_for(lambda: not queued(server, "Domains") and len(retrying()) >= 4, 90,
                 lambda: f"Domains holds {queued(server, 'Domains')}, the retry phases {retrying()}")
        # The mailer's pass has ended and what it queued has reached the
        # mailbox: a second notice would be there by now.
        server.whole_pass("mailer")
        assert server.settle(), server.in_transit()
        result["mailer1"] = retrying()
        result["domains"] = queued(server, "Domains")
        result["retry"] = queued(server, "DomainsRetry")
        result["inbox"] = inbox_subjects(server)
        result["journals"] = server.inst.journals()
        program = server.program
        program.stop()
        # The cache is written at the next lookup or at the stop.
        cache = os.path.join(server.inst.config, "SmtpServers.txt")
        result["cache"] = open(cache, errors="replace").read() if os.path.exists(cache) else ""
        result["log"] = server.inst.log()
    finally:
        server.close()
    return result


def smart_installation(work, ca, record, hosts, extra):
    from test_smtp_server import PASSWORD, Server
    os.environ["SSL_CERT_FILE"] = ca
    keys = {"Dns Server 1": "192.0.2.53", "Forwarding Host": hosts, "Forwarding TLS": "1",
            "Smtp Auth Username": "relayuser", "Smtp Auth Password": "relay-pw"}
    keys.update(extra)
    server = Server(keys=keys, tables={"LocalUsers.txt": "alice@local.test|alice|||0||\r\n"})
    result = {}
    try:
        templates(server)
        before = {name: len(p["messages"]) for name, p in record.items()}
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            s.sendmail("alice@local.test", ["someone@far.test"], "From: alice@local.test\r\nSubject: smart\r\n\r\nx\r\n")
        wait_for(lambda: any(len(p["messages"]) > before.get(n, 0) for n, p in record.items())
                 or queued(server, "DomainsMail1"), 60)
        # The work order has ended: every host it tried is done with.
        wait_for(lambda: "Completed for Domain <far.test>" in server.inst.log(), 60)
        result["mailer1"] = queued(server, "DomainsMail1")
        result["log"] = server.inst.log()
        transcripts = ""
        for path in glob.glob(os.path.join(server.folder("SmtpLog"), "SMTP*.log")):
            with open(path, errors="replace") as f:
                transcripts += f.read()
        result["transcripts"] = transcripts
    finally:
        server.close()
    return result


def routing_installation(work, record):
    """Forwarder rows, the relay host right after a failure (relay phase 0)
    and a row that forbids the relay."""
    from test_smtp_server import PASSWORD, Server
    rows = ("1|fwd.test|plain.test|25||||0|0\r\n2|dflt.test|default|25||||0|0\r\n"
            "3|empty.test||25||||0|0\r\n4|norelay.test|mx.refused.test|25||||0|1\r\n")
    keys = {"Dns Server 1": "192.0.2.53", "Smtp Relay Host": "relay.test", "Smtp Relay Phase": "0"}
    server = Server(keys=keys, tables={"LocalUsers.txt": "alice@local.test|alice|||0||\r\n", "SmtpForward.txt": rows})
    result = {}
    try:
        templates(server)
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            for domain in ("fwd.test", "dflt.test", "empty.test", "norelay.test", "refused.test", "example.test"):
                local = "unknown" if domain == "example.test" else "user"
                s.sendmail("alice@local.test", [f"{local}@{domain}"],
                           f"From: alice@local.test\r\nSubject: route {domain}\r\n\r\nx\r\n")
        wait_for(lambda: len(queued(server, "DomainsMail1")) >= 2 and
                 sum(len(p["messages"]) for p in record.values()) >= 4, 60)
        # Every work order has ended, and a bounce one made would be in the
        # mailbox by now.
        domains = ("fwd.test", "dflt.test", "empty.test", "norelay.test", "refused.test", "example.test")
        wait_for(lambda: all(f"Completed for Domain <{d}>" in server.inst.log() for d in domains), 60)
        assert server.settle(), server.in_transit()
        result["mailer1"] = queued(server, "DomainsMail1")
        result["inbox"] = inbox_subjects(server)
        result["log"] = server.inst.log()
    finally:
        server.close()
    return result


def relay_phase_installation(work, record):
    """"Smtp Relay Phase" 6: the relay host takes what fails in DomainsRetry
    (worked at a program's first pass); what fails in Domains waits in
    DomainsMail1 without it."""
    from test_smtp_server import Server
    keys = {"Dns Server 1": "192.0.2.53", "Smtp Relay Host": "relay.test", "Smtp Relay Phase": "6"}
    server = Server(keys=keys, tables={"LocalUsers.txt": "alice@local.test|alice|||0||\r\n"})
    result = {}
    try:
        templates(server)
        server.program.stop()
        for phase, user, stem in (("Domains", "first", STEM[:-1] + "1"), ("DomainsRetry", "late", STEM[:-1] + "2")):
            folder = os.path.join(server.folder(phase), "refused.test")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, stem + ".in"), "wb") as f:
                f.write(f"From: alice@local.test\r\nSubject: {user}\r\n\r\nbody\r\n".encode())
            with open(os.path.join(folder, stem + ".rcpt"), "wb") as f:
                f.write(f"<alice@local.test\r\n>{user}@refused.test\r\n".encode())
        server.program = server.inst.start("ZRSmtp", "-debug")
        wait_for(lambda: record["mx2"]["messages"] and queued(server, "DomainsMail1"), 60)
        # The work orders of both phases have ended.
        wait_for(lambda: server.inst.log().count("Completed for Domain <refused.test>") >= 2, 60)
        result["mailer1"] = queued(server, "DomainsMail1")
        result["retry"] = queued(server, "DomainsRetry")
    finally:
        server.close()
    return result


def notify_phase_installation(work):
    """"Mailer Notify Phase" 2: a message that fails in DomainsMail2 moves on
    to DomainsMail3 and its sender hears of it then. Phase 2 comes round two
    "Mailer Short Timer" periods (at least 60 s each) after the start: the
    first pass leaves the message alone, then the program's clock is moved
    on. It needs no peer (the domain's MX refuses connections, the notice is
    local)."""
    from test_smtp_server import Server
    keys = {"Dns Server 1": "192.0.2.53", "Mailer Notify Phase": "2", "Dispatcher Timer": "60"}
    server = Server(keys=keys, tables={"LocalUsers.txt": "alice@local.test|alice|||0||\r\n"}, moved_clock=True)
    result = {}
    try:
        templates(server)
        server.program.stop()
        folder = os.path.join(server.folder("DomainsMail2"), "refused.test")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, STEM + ".in"), "wb") as f:
            f.write(b"From: alice@local.test\r\nSubject: phase two\r\n\r\nbody\r\n")
        with open(os.path.join(folder, STEM + ".rcpt"), "wb") as f:
            f.write(b"<alice@local.test\r\n>user@refused.test\r\n")
        passes = server.inst.log().count("SML: MultiThread Mailer Mailers Completed...")
        server.program = server.inst.start("ZRSmtp", "-debug")
        wait_for(lambda: server.inst.log().count("SML: MultiThread Mailer Mailers Completed...") > passes, 60)
        result["mailer2_first_pass"] = queued(server, "DomainsMail2")
        server.inst.move_clock(2 * 60 + 1)
        wait_for(lambda: queued(server, "DomainsMail3") and inbox_subjects(server), 60)
        result["mailer2"] = queued(server, "DomainsMail2")
        result["mailer3"] = queued(server, "DomainsMail3")
        result["inbox"] = inbox_subjects(server)
    finally:
        server.close()
    return result


def crash_installation(work, record):
    """kill -9 while messages are being delivered, then a restart: every
    message reaches the peer (a message whose 250 to "." came just before
    the kill may come twice; none is lost), and nothing of it stays queued
    (a text the kill left without its recipients file goes once it is an
    hour old)."""
    from test_smtp_server import PASSWORD, Server
    server = Server(keys={"Dns Server 1": "192.0.2.53"}, tables={"LocalUsers.txt": "alice@local.test|alice|||0||\r\n"},
                    moved_clock=True)
    result = {}
    try:
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            s.login("alice", PASSWORD)
            for i in range(CRASH_COUNT):
                s.sendmail("alice@local.test", [f"user@s{i}.test"], f"Subject: crash {i}\r\n\r\nx\r\n")
        wait_for(lambda: len(record["slow"]["messages"]) >= 5, 30)
        server.program.process.kill()
        server.program.process.wait()
        result["before_restart"] = len(record["slow"]["messages"])
        server.inst.start("ZRSmtp", "-debug")
        def got():
            return {m["to"][0] for m in record["slow"]["messages"]}
        wait_for(lambda: len(got()) >= CRASH_COUNT, 90,
                 lambda: f"the peer lacks {sorted({f'user@s{i}.test' for i in range(CRASH_COUNT)} - got())}")

        def left():
            return sorted(glob.glob(os.path.join(server.inst.home, "Domains*", "*", "*")))
        # Each text goes right after its recipients file.
        wait_for(lambda: not [p for p in left() if p.endswith(".rcpt")], 60)
        if [p for p in left() if p.endswith(".in")]:
            server.inst.move_clock(3600 + 60)
        wait_for(lambda: not [p for p in left() if p.endswith((".in", ".rcpt"))], 60)
        result["left"] = left()
    finally:
        server.close()
    return result


def inner(work):
    dnsmasq = setup_namespace(work)
    time.sleep(0.5)
    peers, record, ca = start_peers(work)
    results = {}
    notify = threading.Thread(target=lambda: results.update(notify_phase=notify_phase_installation(work)))
    notify.start()
    try:
        results["main"] = main_installation(work, record)
        results["main_peers"] = json.loads(json.dumps(record))
        for p in record.values():
            p.update({"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})
        results["routing"] = routing_installation(work, record)
        results["routing_peers"] = json.loads(json.dumps(record))
        for p in record.values():
            p.update({"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})
        results["relay_phase"] = relay_phase_installation(work, record)
        results["relay_phase_peers"] = json.loads(json.dumps(record))
        for p in record.values():
            p.update({"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})
        results["crash"] = crash_installation(work, record)
        results["crash_peers"] = json.loads(json.dumps(record))
        for p in record.values():
            p.update({"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})
        results["smart"] = smart_installation(work, ca, record, "plain.test;self.test;smart.test", {})
        results["smart_peers"] = json.loads(json.dumps(record))
        for p in record.values():
            p.update({"messages": [], "auth": [], "sessions": 0, "max": 0, "now": 0})
        results["listed"] = smart_installation(work, ca, record, "self.test", {"TLS Self-Signed Hosts": "self.test"})
        results["listed_peers"] = json.loads(json.dumps(record))
        notify.join()
    finally:
        for p in peers:
            p.stop()
        dnsmasq.terminate()
        dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class Outbound(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(DNSMASQ, os.X_OK):
            raise unittest.SkipTest("dnsmasq is not installed")
        from zrfixture import aiosmtpd_python, run_in_namespace
        python = aiosmtpd_python()
        if not python:
            raise unittest.SkipTest("python3-aiosmtpd is not installed")
        cls.work = tempfile.mkdtemp(prefix="zrout.")
        cls.r = run_in_namespace(__file__, cls.work, 600, python=python)
        cls.peers = cls.r["main_peers"]

    def message_to(self, peer, address):
        found = [m for m in self.peers[peer]["messages"] if address in m["to"]]
        return found

    def test_message_text_reaches_the_mx_byte_exact_with_rows_and_signature(self):
        (m,) = self.message_to("mx1", "user@example.test")
        self.assertEqual(m["from"], "alice@local.test")
        data = m["data"]
        head, body = data.split("\r\n\r\n", 1)
        lines = head.split("\r\n")
        self.assertEqual(lines[:2], ["X-Before-One: first local.test", "X-Before-Two: second"])
        self.assertEqual(lines[-2:], ["X-Ova-Smtp-Mailer-Program: Quillmere; Version 4.9.07.020",
                                      "X-After: after POSTMASTER"])
        self.assertIn("Subject: outbound one", lines)
        # The authenticated submission lacked them (RFC 6409 8.2, 8.3).
        self.assertEqual(len([l for l in lines if l.startswith("Date: ")]), 1, lines)
        self.assertEqual(len([l for l in lines if l.startswith("Message-ID: <") and l.endswith(">")]), 1, lines)
        # RFC 5321 4.5.3.1.6: no line over 998 characters goes out.
        wide = WIDE[:998] + "\r\n " + WIDE[998:1995] + "\r\n " + WIDE[1995:]
        self.assertEqual(body, "first line\r\n.\r\n.leading dot\r\n" + LONG + "\r\n" + wide + "\r\nlast line\r\n"
                               "-- \r\nAlice's signature\r\n")

    def test_html_signature_and_return_receipt(self):
        (m,) = self.message_to("mx1", "html@example.test")
        self.assertTrue(m["data"].endswith("html part</body></html>\r\n--b1-part-boundary--\r\n<p>Alice</p>\r\n</body></html>\r\n"),
                        m["data"])
        self.assertNotIn("Alice's signature", m["data"])
        receipts = [s for s in self.r["main"]["inbox"] if s["subject"] == "Receipt: receipt please"]
        self.assertEqual(len(receipts), 1, [s["subject"] for s in self.r["main"]["inbox"]])
        self.assertIn("RECEIPT 250 OK queued", receipts[0]["text"])

    def test_routing_by_mx_fallback_and_a_record(self):
        self.assertEqual(len(self.message_to("mx2", "user@down.test")), 1)
        self.assertEqual(len(self.message_to("mx1", "user@nomx.test")), 1)
        self.assertIn("SMT: Unable to connect on mx1.down.test:25", self.r["main"]["log"])

    def test_null_mx_and_a_failed_query_connect_nowhere_and_cache_nothing(self):
        main = self.r["main"]
        for domain in ("nullmx.test", "servfail.invalid"):
            self.assertEqual(self.message_to("mx1", "user@" + domain), [])
            self.assertIn(f"SMT: No Smtp Server Found for domain <{domain}>", main["log"])
            self.assertIn(f"{domain}/{STEM}.rcpt", main["mailer1"])
            self.assertNotIn(domain, main["cache"])
        self.assertIn("nomx.test", main["cache"])

    def test_refusals_retry_bounce_and_a_dropped_session(self):
        main = self.r["main"]
        grey = [q for q in main["mailer1"] if q.startswith("example.test/")]
        self.assertEqual(len(grey), 1, main["mailer1"])  # the greylisted message
        self.assertEqual(main["domains"], [])
        subjects = [s["subject"] for s in main["inbox"]]
        self.assertEqual(subjects.count("Error: Smtp Server refuses RCPT - Will Retry"), 1, subjects)
        bounces = [s for s in main["inbox"] if s["subject"] == "Error: Smtp Server refuses RCPT"]
        self.assertEqual(len(bounces), 1, subjects)
        self.assertIn("TEMPLATE rcpterror: 550 5.1.1 No such user", bounces[0]["text"])
        self.assertEqual(len(self.message_to("mx1", "drop@example.test")), 1)
        # No reply is no refusal: the bounce above stays the only one.
        self.assertEqual([q.split("/")[0] for q in main["mailer1"] if q.startswith("cut.test/")], ["cut.test"])
        self.assertIn("SMT: No RCPT TO Response", main["log"])

    def test_an_expired_pair_is_removed_with_one_notice(self):
        main = self.r["main"]
        self.assertEqual(main["retry"], [])
        notices = [s for s in main["inbox"] if s["subject"] == "Unable to Send the Mail"]
        self.assertEqual(len(notices), 1, [s["subject"] for s in main["inbox"]])
        self.assertIn("TEMPLATE mailerror:", notices[0]["text"])

    def test_notify_phase_two_tells_the_sender_when_the_message_leaves_phase_two(self):
        notify = self.r["notify_phase"]
        self.assertEqual(notify["mailer2_first_pass"], [f"refused.test/{STEM}.rcpt"])
        self.assertEqual(notify["mailer2"], [])
        self.assertEqual(notify["mailer3"], [f"refused.test/{STEM}.rcpt"])
        subjects = [s["subject"] for s in notify["inbox"]]
        self.assertEqual(subjects, ["Unable to Send the Mail"])

    def test_twenty_domains_never_more_than_eight_sessions(self):
        for i in range(20):
            self.assertEqual(len(self.message_to("mx1", f"user@d{i}.test")), 1, i)
        self.assertLessEqual(self.peers["mx1"]["max"], 8)

    def test_w3c_journal_names_each_delivery(self):
        journals = self.r["main"]["journals"]
        self.assertIn("MAILTO", journals)
        self.assertGreaterEqual(journals.count("MAILTO"), 25)

    def test_routing_table_names_the_peer_that_got_the_message(self):
        peers = self.r["routing_peers"]
        got = {to: name for name, p in peers.items() for m in p["messages"] for to in m["to"]}
        self.assertEqual(got, {"user@fwd.test": "plain", "user@dflt.test": "mx1", "user@empty.test": "mx2",
                               "user@refused.test": "mx2"})
        routing = self.r["routing"]
        # No relay for the row that forbids it; a refusal waits for the relay, never bounces.
        self.assertEqual(sorted(q.split("/")[0] for q in routing["mailer1"]), ["example.test", "norelay.test"])
        self.assertEqual(routing["inbox"], [])

    def test_relay_phase_six_relays_only_from_the_retry_folder(self):
        peers = self.r["relay_phase_peers"]
        got = sorted(to for p in peers.values() for m in p["messages"] for to in m["to"])
        self.assertEqual(got, ["late@refused.test"])
        self.assertEqual([m["to"] for m in peers["mx2"]["messages"]], [["late@refused.test"]])
        self.assertEqual(self.r["relay_phase"]["mailer1"], [f"refused.test/{STEM[:-1]}1.rcpt"])
        self.assertEqual(self.r["relay_phase"]["retry"], [])

    def test_kill_during_delivery_loses_nothing(self):
        crash = self.r["crash"]
        self.assertLess(crash["before_restart"], CRASH_COUNT)
        delivered = {m["to"][0] for m in self.r["crash_peers"]["slow"]["messages"]}
        self.assertEqual(delivered, {f"user@s{i}.test" for i in range(CRASH_COUNT)})
        self.assertEqual([p for p in crash["left"] if p.endswith((".in", ".rcpt"))], [])

    def test_credentials_go_only_over_verified_tls(self):
        peers = self.r["smart_peers"]
        self.assertEqual(peers["plain"]["auth"], [])
        self.assertGreaterEqual(peers["plain"]["sessions"], 1)
        self.assertEqual(peers["self"]["auth"], [])
        self.assertEqual(peers["smart"]["auth"], [["PLAIN", "relayuser", "relay-pw"]])
        (m,) = peers["smart"]["messages"]
        self.assertTrue(m["tls"])
        secret = base64.b64encode(b"\0relayuser\0relay-pw").decode()
        self.assertIn("AUTH PLAIN ********", self.r["smart"]["transcripts"])
        for text in (self.r["smart"]["log"], self.r["smart"]["transcripts"]):
            self.assertNotIn("relay-pw", text)
            self.assertNotIn(secret, text)

    def test_a_listed_self_signed_host_gets_the_credentials(self):
        peers = self.r["listed_peers"]
        self.assertEqual(len(peers["self"]["auth"]), 1)
        self.assertEqual(len(peers["self"]["messages"]), 1)
        self.assertEqual(self.r["listed"]["mailer1"], [])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
