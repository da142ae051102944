"""Passwords in clear: one rule for SMTP, POP3, IMAP and NNTP, walked
through one table. A client outside the loopback (192.0.2.10 of a private
network namespace) is never offered, nor served, a password in clear
before TLS while the service has a TLS pair: with the pair usable it is
offered STARTTLS (STLS) and the passwords after it; with the pair
unreadable (at start, or after it) or deleted after start, neither. A
client on 127.0.0.1 is served as before (SMTP keeps PLAIN and LOGIN for
after STARTTLS there too, RFC 4954 4), and CRAM-MD5 stays on offer
everywhere. Held answers: SMTP 538, POP3 -ERR [AUTH], IMAP LOGINDISABLED
and NO [PRIVACYREQUIRED], NNTP 483. The offers come back without a
restart once the pair can be read, and the log names the protocol and the
file once per change.

Skipped where network namespaces are refused."""

import base64
import json
import os
import shutil
import smtplib
import socket
import sys
import tempfile
import time
import unittest

from zrfixture import (Installation, announced_ports, client_tls_context, find_program, namespace_network,
                       run_in_namespace)

OUTSIDE = "192.0.2.10"
PASSWORD = "S3cret-pw!"
PROTOCOLS = ("SMTP", "POP3", "IMAP", "NNTP")


def lines_until(lines, last):
    """Lines of a file-like socket reader up to the one last() accepts."""
    got = []
    while True:
        line = lines.readline().decode("latin-1")
        got.append(line.rstrip("\r\n"))
        if not line or last(line):
            return got


def smtp(port, source):
    with smtplib.SMTP(OUTSIDE, port, timeout=30, source_address=(source, 0)) as s:
        features = s.ehlo("client.test")[1].decode()
        auth = [line for line in features.splitlines() if line.startswith("AUTH")]
        said = {"starttls": s.has_extn("starttls"), "offered": bool(auth) and "PLAIN" in auth[0],
                "cram": bool(auth) and "CRAM-MD5" in auth[0], "after_tls": None}
        plain = base64.b64encode(f"\0alice\0{PASSWORD}".encode()).decode()
        said["accepted"] = s.docmd("AUTH", "PLAIN " + plain)[0] != 538
        if said["starttls"] and not said["accepted"]:
            s.starttls(context=client_tls_context())
            said["after_tls"] = "PLAIN" in s.ehlo("client.test")[1].decode()
        return said


class Dialogue:
    """How one line protocol is asked: its capability list (command, the
    line that ends the answer; the answer as one text), what in that text
    means STARTTLS, a password mechanism in clear (offered) and CRAM-MD5;
    the password command and what in its answer says it was held; the
    command that starts TLS and its positive answer."""

    def __init__(self, capability, ends, starttls, offered, cram, password, held, start_tls, started):
        self.capability, self.ends = capability, ends
        self.starttls, self.offered, self.cram = starttls, offered, cram
        self.password, self.held = password, held
        self.start_tls, self.started = start_tls, started


DIALOGUES = {
    "POP3": Dialogue(b"CAPA", lambda l: l.startswith((".", "-")), lambda c: "\nSTLS\n" in c,
                     lambda c: "\nUSER\n" in c and "PLAIN" in c, lambda c: "CRAM-MD5" in c,
                     b"USER alice", lambda a: a.startswith("-ERR [AUTH]"), b"STLS", "+OK"),
    "IMAP": Dialogue(b"c CAPABILITY", lambda l: l.startswith("c "), lambda c: " STARTTLS" in c,
                     lambda c: "AUTH=PLAIN" in c and "LOGINDISABLED" not in c, lambda c: "AUTH=CRAM-MD5" in c,
                     b"l LOGIN alice " + PASSWORD.encode(), lambda a: "[PRIVACYREQUIRED]" in a,
                     b"s STARTTLS", "s OK"),
    "NNTP": Dialogue(b"CAPABILITIES", lambda l: l.startswith("."), lambda c: "\nSTARTTLS\n" in c,
                     lambda c: "\nAUTHINFO USER\n" in c, lambda c: True,
                     b"AUTHINFO USER alice", lambda a: a.startswith("483"), b"STARTTLS", "382"),
}


def line_probe(protocol, port, source):
    """What a client of a line protocol is offered and answered."""
    d = DIALOGUES[protocol]

    def capabilities(sock):
        sock.sendall(d.capability + b"\r\n")
        return "\n" + "\n".join(lines_until(sock.makefile("rb"), d.ends)) + "\n"

    def answer(sock):
        # The tagged line of IMAP, the one line of the others.
        return lines_until(sock.makefile("rb"), lambda l: protocol != "IMAP" or l[:2] in ("l ", "s "))[-1]

    with socket.create_connection((OUTSIDE, port), timeout=30, source_address=(source, 0)) as sock:
        sock.makefile("rb").readline()
        said = capabilities(sock)
        result = {"starttls": d.starttls(said), "offered": d.offered(said), "cram": d.cram(said), "after_tls": None}
        sock.sendall(d.password + b"\r\n")
        result["accepted"] = not d.held(answer(sock))
        if result["starttls"] and not result["accepted"]:
            sock.sendall(d.start_tls + b"\r\n")
            assert answer(sock).startswith(d.started)
            with client_tls_context().wrap_socket(sock) as tls:
                result["after_tls"] = d.offered(capabilities(tls))
        return result


def probe(protocol, port, source):
    return smtp(port, source) if protocol == "SMTP" else line_probe(protocol, port, source)


def expected(state, protocol, source):
    """What the rule gives a client in a state of the pair."""
    usable = state in ("usable", "readable again")
    outside = source == OUTSIDE
    held = outside or (protocol == "SMTP" and usable)
    return {"starttls": usable, "offered": not held, "accepted": not held, "cram": True,
            "after_tls": True if usable and held else None}


# The line each protocol's next look at its pair logs after a change, and
# how many of them the log then holds (the start check wrote the first
# "cannot read").
LOOKS = {"usable": ("with TLS again", 1), "unreadable": ("without TLS: cannot read the key", 2),
         "deleted": ("without TLS: certificate ", 1), "readable again": ("with TLS again", 2)}


def wait_for_looks(inst, state, ports):
    """Until every protocol's service has looked at its changed pair: a
    session from outside makes the look (at most one a second), and the
    look's line in the log says it was made. At most a minute. A session
    before the look may still be offered what the pair no longer gives
    (its TLS then fails): only the look counts here."""
    text, count = LOOKS[state]
    deadline = time.monotonic() + 60
    for protocol in PROTOCOLS:
        while inst.log().count(f"TLS: {protocol} {text}") < count and time.monotonic() < deadline:
            try:
                probe(protocol, ports[protocol], OUTSIDE)
            except (OSError, AssertionError):
                pass
            time.sleep(0.1)


def inner(work):
    namespace_network(work, [OUTSIDE, "192.0.2.53"])
    inst = Installation()
    cert, key = inst.certificate("localhost")
    # Each protocol's pair stands where its settings say.
    pairs = {}
    for protocol in PROTOCOLS:
        folder = os.path.join(inst.root, "pairs", protocol)
        os.makedirs(folder)
        pairs[protocol] = (os.path.join(folder, "server.cert"), os.path.join(folder, "server.key"))
        shutil.copy(cert, pairs[protocol][0])

    def key_unreadable():
        for protocol in PROTOCOLS:
            path = pairs[protocol][1]
            if os.path.lexists(path):
                os.remove(path)
            os.symlink(os.path.basename(path), path)  # a loop: ELOOP, whoever reads

    def readable():
        for protocol in PROTOCOLS:
            for path, source in zip(pairs[protocol], (cert, key)):
                if os.path.lexists(path):
                    os.remove(path)
                shutil.copy(source, path)

    def deleted():
        for protocol in PROTOCOLS:
            for path in pairs[protocol]:
                os.remove(path)

    key_unreadable()
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
    for name, value in (("port", "0"), ("Smtp Service IP", "0.0.0.0"), ("Sleep On DNS Black List", "0"),
                        ("Check Email DnsBL", "0"), ("Local Domain", "local.test"),
                        ("CA - Cert Auth SMTPS Cert", pairs["SMTP"][0]),
                        ("CA - Cert Auth SMTPS Key", pairs["SMTP"][1])):
        inst.set_key("ZRSmtpServer", name, value)
    for name, value in (("Pop3 port", "0"), ("Imap Enable", "1"), ("Imap port", "0"), ("News Enable", "1"),
                        ("News Port", "0"), ("Pop3 Service IP", "0.0.0.0"), ("Http Enable", "0"),
                        ("Pop3 Enable DNS BL Threading", "0"), ("News Feed Every", "86400"),
                        ("Sleep Before News Collector", "86400"),
                        ("CA - Cert Auth POP3S Cert", pairs["POP3"][0]), ("CA - Cert Auth POP3S Key", pairs["POP3"][1]),
                        ("CA - Cert Auth IMAPS Cert", pairs["IMAP"][0]), ("CA - Cert Auth IMAPS Key", pairs["IMAP"][1]),
                        ("CA - Cert Auth SNEWS Cert", pairs["NNTP"][0]),
                        ("CA - Cert Auth SNEWS Key", pairs["NNTP"][1])):
        inst.set_key("ZRPop3Server", name, value)
    ports = {"SMTP": inst.start("ZRSmtp", "-debug").port}
    access = announced_ports(inst.start("ZRPop3", "-debug", expect_listening=False), {"POP3", "IMAP", "NEWS"})
    ports.update(POP3=access["POP3"], IMAP=access["IMAP"], NNTP=access["NEWS"])
    results = {"states": []}
    for state, change in (("unreadable at start", None), ("usable", readable), ("unreadable", key_unreadable),
                          ("deleted", deleted), ("readable again", readable)):
        if change:
            change()
            wait_for_looks(inst, state, ports)
        seen = {}
        for protocol in PROTOCOLS:
            for source in (OUTSIDE, "127.0.0.1"):
                seen[f"{protocol} {source}"] = probe(protocol, ports[protocol], source)
        results["states"].append([state, seen])
    results["log"] = inst.log()
    results["keys"] = {protocol: pairs[protocol][1] for protocol in PROTOCOLS}
    inst.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class PasswordsInClear(unittest.TestCase):
    def test_one_rule_for_the_four_protocols(self):
        find_program("ZRSmtp")
        with tempfile.TemporaryDirectory() as work:
            r = run_in_namespace(__file__, work, timeout=300)
        for state, seen in r["states"]:
            for protocol in PROTOCOLS:
                for source in (OUTSIDE, "127.0.0.1"):
                    with self.subTest(state=state, protocol=protocol, source=source):
                        self.assertEqual(seen[f"{protocol} {source}"], expected(state, protocol, source))
        # Once per change, naming the protocol and the file: at start and at
        # the two losses, "without TLS", and at the two returns "again".
        log = r["log"]
        for protocol, withheld in (("SMTP", "PLAIN and LOGIN"), ("POP3", "USER/PASS, PLAIN and LOGIN"),
                                   ("IMAP", "LOGIN, AUTH=PLAIN and AUTH=LOGIN"), ("NNTP", "AUTHINFO USER/PASS")):
            key = r["keys"][protocol]
            unreadable = (f"TLS: {protocol} without TLS: cannot read the key '{key}': Too many levels of symbolic "
                          f"links; {withheld} not offered outside the loopback")
            self.assertEqual(log.count(unreadable), 2, protocol)
            self.assertEqual(log.count(f"TLS: {protocol} without TLS: certificate "), 1, protocol)
            self.assertEqual(log.count(f"TLS: {protocol} with TLS again"), 2, protocol)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
        sys.exit(0)
    unittest.main()
