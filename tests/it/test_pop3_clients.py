"""Real clients against ZRPop3: fetchmail with its defaults (it asks for
LAST and UIDL first; collected mail is deleted, so a second run finds
nothing), fetchmail keeping its UIDLs (a second run fetches nothing, a
third only the message delivered meanwhile), and the road from smtplib
through ZRSmtp's delivery to poplib in one installation."""

import os
import poplib
import shutil
import smtplib
import subprocess
import time
import unittest

from pop3fixture import DOMAIN, PASSWORD, Pop3Server


def run_fetchmail(work, rc_text, *options):
    """One fetchmail run with rc_text as its run-control file; its result
    and what its MDA received during the run."""
    out = os.path.join(work, "out")
    rc = os.path.join(work, "rc")
    with open(rc, "w") as f:
        f.write(rc_text.replace("@OUT@", out))
    os.chmod(rc, 0o600)
    before = os.path.getsize(out) if os.path.exists(out) else 0
    result = subprocess.run(["fetchmail", *options, "-f", rc, "--nosyslog", "--pidfile", os.path.join(work, "pid")],
                            env=dict(os.environ, HOME=work), capture_output=True, timeout=120)
    with open(out, "rb") if os.path.exists(out) else open(os.devnull, "rb") as f:
        f.seek(before)
        return result, f.read()


@unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
class Fetchmail(unittest.TestCase):
    def test_defaults_collect_once_and_then_find_nothing(self):
        server = Pop3Server(users=("alice",))
        try:
            server.put("alice", b"Subject: one\r\n\r\nfirst\r\n", 71)
            server.put("alice", b"Subject: two\r\n\r\nsecond\r\n", 72)
            work = os.path.join(server.inst.root, "fetchmail")
            os.makedirs(work)
            rc = (f'poll 127.0.0.1 protocol pop3 port {server.port}\n'
                  f'  user "alice" password "{PASSWORD}" mda "cat >> @OUT@" no sslcertck sslproto ""\n')
            first, text = run_fetchmail(work, rc)
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertIn(b"first", text)
            self.assertIn(b"second", text)
            self.assertEqual(server.files(server.inbox("alice")), [])
            second, text = run_fetchmail(work, rc)
            self.assertEqual(second.returncode, 1, second.stderr)  # no mail
            self.assertEqual(text, b"")
        finally:
            server.close()

    def test_uidls_keep_fetchmail_from_fetching_twice(self):
        server = Pop3Server(users=("alice",))
        try:
            server.put("alice", b"Subject: one\r\n\r\n.first\r\n", 61)
            server.put("alice", b"Subject: two\r\n\r\nsecond\r\n", 62)
            work = os.path.join(server.inst.root, "fetchmail")
            os.makedirs(work)
            out = os.path.join(work, "out")
            rc = os.path.join(work, "rc")
            with open(rc, "w") as f:
                f.write(f'poll 127.0.0.1 protocol pop3 port {server.port} auth password\n'
                        f'  user "alice" password "{PASSWORD}" mda "cat >> {out}" no sslcertck sslproto ""\n')
            os.chmod(rc, 0o600)

            def run():
                before = os.path.getsize(out) if os.path.exists(out) else 0
                result = subprocess.run(["fetchmail", "--keep", "--uidl", "-f", rc, "-i", os.path.join(work, "ids"),
                                         "--nosyslog", "--pidfile", os.path.join(work, "pid")],
                                        env=dict(os.environ, HOME=work), capture_output=True, timeout=120)
                with open(out, "rb") if os.path.exists(out) else open(os.devnull, "rb") as f:
                    f.seek(before)
                    return result, f.read()

            first, text = run()
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertIn(b"\n.first", text)
            self.assertIn(b"second", text)
            second, text = run()
            self.assertEqual(second.returncode, 1, second.stderr)  # no mail
            self.assertEqual(text, b"")
            server.put("alice", b"Subject: three\r\n\r\nthird\r\n", 63)
            third, text = run()
            self.assertEqual(third.returncode, 0, third.stderr)
            self.assertIn(b"third", text)
            self.assertNotIn(b"first", text)
            self.assertNotIn(b"second", text)
            self.assertEqual(len(server.files(server.inbox("alice"))), 3)  # --keep
        finally:
            server.close()


class SmtpToPop3(unittest.TestCase):
    def test_mail_sent_with_smtplib_reads_back_through_poplib(self):
        server = Pop3Server(users=("alice",), smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1",
                                                          "Local Host Name": "mx", "Consider MX Not Local": "0"})
        try:
            smtp_program = server.inst.start("ZRSmtp", "-debug")
            body = (b"Subject: road test\r\n\r\n.leading dot\r\n" + b"y" * 990 + b"\r\n..two dots\r\nlast\r\n")
            with smtplib.SMTP("127.0.0.1", smtp_program.port, timeout=30) as smtp:
                smtp.sendmail(f"sender@{DOMAIN}", [f"alice@{DOMAIN}"], body)
            deadline = time.monotonic() + 30
            while not server.files(server.inbox("alice")) and time.monotonic() < deadline:
                time.sleep(0.1)
            stored = server.files(server.inbox("alice"))
            self.assertEqual(len(stored), 1)
            with open(os.path.join(server.inbox("alice"), stored[0]), "rb") as f:
                data = f.read()
            # The server adds its trace and product headers; the text is the client's.
            self.assertIn(b"Subject: road test\r\n", data)
            self.assertTrue(data.endswith(body.split(b"\r\n\r\n", 1)[1]), data[-200:])
            pop = server.pop("alice")
            reply, lines, octets = pop.retr(1)
            pop.quit()
            self.assertEqual(b"\r\n".join(lines) + b"\r\n", data)
            self.assertEqual(reply, f"+OK {len(data)} Octets".encode())
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
