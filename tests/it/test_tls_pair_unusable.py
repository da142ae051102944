"""TLS configured but unusable: the SMTP and POP3 certificates are in place
but their keys cannot be read. A client outside the loopback (192.0.2.10 of
a private network namespace) is then offered nothing that shows a password
in clear: no PLAIN or LOGIN in EHLO (538 when asked), no USER in CAPA (and
USER refused), no STARTTLS or STLS either; a client on 127.0.0.1 is served
as before. The log names the key and says what is withheld. Once the keys
can be read, TLS is offered again without a restart, and the mechanisms
with it (after STARTTLS).

Skipped where network namespaces are refused."""

import os
import shutil
import smtplib
import socket
import sys
import tempfile
import time
import unittest

from zrfixture import Installation, client_tls_context, find_program, namespace_network, run_in_namespace

OUTSIDE = "192.0.2.10"


def ehlo(port, source):
    with smtplib.SMTP(OUTSIDE, port, timeout=30, source_address=(source, 0)) as smtp:
        code, text = smtp.ehlo("client.test")
        features = text.decode()
        auth = smtp.docmd("AUTH", "PLAIN AGFsaWNlAHg=")[0]
        after_tls = ""
        if smtp.has_extn("starttls"):
            smtp.starttls(context=client_tls_context())
            after_tls = smtp.ehlo("client.test")[1].decode()
        return {"features": features, "auth": auth, "after_tls": after_tls}


def pop3(port, source):
    """CAPA and the answer to USER, from the source address."""
    with socket.create_connection((OUTSIDE, port), timeout=30, source_address=(source, 0)) as sock:
        lines = sock.makefile("rb")
        assert lines.readline().startswith(b"+OK")
        sock.sendall(b"CAPA\r\n")
        assert lines.readline().startswith(b"+OK")
        capa = []
        while (line := lines.readline().rstrip(b"\r\n")) != b".":
            capa.append(line.decode())
        sock.sendall(b"USER alice\r\nQUIT\r\n")
        return {"capa": capa, "user": lines.readline().decode().rstrip()}


def inner(work):
    namespace_network(work, [OUTSIDE, "192.0.2.53"])
    inst = Installation()
    cert, key = inst.certificate("localhost")
    # The keys stand where the settings say, but cannot be read yet: the
    # certificate is there, the key is not.
    hidden = os.path.join(inst.root, "keys")
    os.makedirs(hidden)
    smtp_key, pop3_key = os.path.join(hidden, "smtp.key"), os.path.join(hidden, "pop3.key")
    for name, value in (("port", "0"), ("Smtp Service IP", "0.0.0.0"), ("Sleep On DNS Black List", "0"),
                        ("Check Email DnsBL", "0"), ("Local Domain", "local.test"),
                        ("CA - Cert Auth SMTPS Cert", cert), ("CA - Cert Auth SMTPS Key", smtp_key)):
        inst.set_key("ZRSmtpServer", name, value)
    for name, value in (("Pop3 port", "0"), ("Pop3 Service IP", "0.0.0.0"), ("Http Enable", "0"),
                        ("Pop3 Enable DNS BL Threading", "0"), ("CA - Cert Auth POP3S Cert", cert),
                        ("CA - Cert Auth POP3S Key", pop3_key)):
        inst.set_key("ZRPop3Server", name, value)
    smtp_port = inst.start("ZRSmtp", "-debug").port
    pop3_program = inst.start("ZRPop3", "-debug", expect_listening=False)
    pop3_port = None
    while pop3_port is None:
        words = pop3_program.process.stdout.readline().split()
        assert words, "ZRPop3 did not start listening"
        if len(words) == 3 and words[0] == "listening" and words[2] == "POP3":
            pop3_port = int(words[1].rsplit(":", 1)[1])
    results = {"broken": {}, "mended": {}}
    for source in (OUTSIDE, "127.0.0.1"):
        results["broken"][source] = {"smtp": ehlo(smtp_port, source), "pop3": pop3(pop3_port, source)}
    results["broken_log"] = inst.log()
    for path in (smtp_key, pop3_key):
        shutil.copy(key, path)
    time.sleep(1.2)  # the pairs are looked at again once a second
    results["mended"][OUTSIDE] = {"smtp": ehlo(smtp_port, OUTSIDE), "pop3": pop3(pop3_port, OUTSIDE)}
    results["mended_log"] = inst.log()
    results["keys"] = [smtp_key, pop3_key]
    inst.close()
    import json
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class PlainTextWithoutTls(unittest.TestCase):
    def test_passwords_in_clear_are_withheld_from_outside_while_the_keys_cannot_be_read(self):
        find_program("ZRSmtp")
        with tempfile.TemporaryDirectory() as work:
            r = run_in_namespace(__file__, work, timeout=180)
        smtp_key, pop3_key = r["keys"]
        outside, loopback = r["broken"][OUTSIDE], r["broken"]["127.0.0.1"]
        for said in (outside["smtp"]["features"], loopback["smtp"]["features"]):
            self.assertNotIn("STARTTLS", said)
        self.assertNotIn("PLAIN", outside["smtp"]["features"])
        self.assertNotIn("LOGIN", outside["smtp"]["features"])
        self.assertIn("CRAM-MD5", outside["smtp"]["features"])
        self.assertEqual(outside["smtp"]["auth"], 538)
        # From the loopback as before: the mechanisms, a refused password.
        self.assertRegex(loopback["smtp"]["features"], r"AUTH .*LOGIN.*PLAIN")
        self.assertEqual(loopback["smtp"]["auth"], 535)
        self.assertNotIn("USER", outside["pop3"]["capa"])
        self.assertNotIn("STLS", outside["pop3"]["capa"])
        self.assertTrue(outside["pop3"]["user"].startswith("-ERR [AUTH]"), outside["pop3"]["user"])
        self.assertIn("USER", loopback["pop3"]["capa"])
        self.assertTrue(loopback["pop3"]["user"].startswith("+OK"), loopback["pop3"]["user"])
        log = r["broken_log"]
        self.assertIn(f"TLS: SMTP without TLS: cannot read the key '{smtp_key}': No such file or directory; "
                      "PLAIN and LOGIN not offered outside the loopback", log)
        self.assertIn(f"TLS: POP3 without TLS: cannot read the key '{pop3_key}': No such file or directory; "
                      "USER/PASS, PLAIN and LOGIN not offered outside the loopback", log)

        # Readable again: STARTTLS and STLS without a restart, the
        # mechanisms after STARTTLS, USER again.
        mended = r["mended"][OUTSIDE]
        self.assertIn("STARTTLS", mended["smtp"]["features"])
        self.assertNotIn("PLAIN", mended["smtp"]["features"])
        self.assertRegex(mended["smtp"]["after_tls"], r"AUTH .*LOGIN.*PLAIN")
        self.assertIn("STLS", mended["pop3"]["capa"])
        self.assertIn("USER", mended["pop3"]["capa"])
        self.assertIn("TLS: SMTP with TLS again", r["mended_log"])
        self.assertIn("TLS: POP3 with TLS again", r["mended_log"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
        sys.exit(0)
    unittest.main()
