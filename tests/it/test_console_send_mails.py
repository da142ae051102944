"""The monitor console's "Send Mails" view, driven offscreen by
zrwinmail_console_probe against the running services of one installation:
ZRPop3 (POP3 only) and ZRSmtp with a plain port and an SMTPS endpoint
(implicit TLS), on ports picked here.

One view sends the same text twice to the two mailboxes of its address
file: first over the plain port, then with "SSL" ticked over the SMTPS
port. Both mailboxes are read back with poplib: every body line that
begins with a dot arrives as it was typed."""

import os
import poplib
import socket
import tempfile
import unittest

from pop3fixture import DOMAIN, PASSWORD, Pop3Server
from zrfixture import listening, run_probe, wait_for

TEXT = ["Hello,", ".x", ".", "..two", "last"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bodies(port, user):
    """The bodies of every message in the user's mailbox, as lines."""
    client = poplib.POP3("127.0.0.1", port, timeout=10)
    try:
        client.user(user)
        client.pass_(PASSWORD)
        out = []
        for number in range(1, client.stat()[0] + 1):
            lines = [l.decode("latin-1") for l in client.retr(number)[1]]
            out.append(lines[lines.index("") + 1:] if "" in lines else [])
        return out
    finally:
        client.quit()


class SendMailsView(unittest.TestCase):
    def test_two_mailboxes_receive_dot_lines_intact_over_plain_and_implicit_tls(self):
        plain, implicit = free_port(), free_port()
        server = Pop3Server(users=("alice", "bob"), keys={"Imap Enable": "0", "News Enable": "0"},
                            smtp_keys={"port": str(plain), "Smtp Service IP": "127.0.0.1", "Local Host Name": "mx",
                                       "Consider MX Not Local": "0"})
        try:
            inst = server.inst
            cert, key = inst.certificate("localhost")
            inst.set_key("ZRSmtpServer", "CA - Cert Auth SMTPS Cert", cert)
            inst.set_key("ZRSmtpServer", "CA - Cert Auth SMTPS Key", key)
            with open(os.path.join(inst.config, "AddressAndPort.txt"), "w", newline="") as f:
                f.write(f"SMTPS|127.0.0.1|{implicit}|\r\n")
            inst.start("ZRSmtp", "-debug")
            self.assertTrue(wait_for(lambda: listening(implicit), 30), "the SMTPS endpoint listens")

            work = tempfile.mkdtemp(prefix="zrsend.", dir=inst.root)
            text, addresses = os.path.join(work, "text.txt"), os.path.join(work, "list.txt")
            with open(text, "w", newline="") as f:
                f.write("\n".join(TEXT) + "\n")
            with open(addresses, "w", newline="") as f:
                f.write(f"alice@{DOMAIN};bob@{DOMAIN}\r\n")
            r = run_probe("zrwinmail_console_probe", inst, "sendmails", "127.0.0.1", f"Tester <alice@{DOMAIN}>", text, addresses, f"{plain}:0",
                      f"{implicit}:1")

            self.assertEqual(r["entries"], [f"alice@{DOMAIN}", f"bob@{DOMAIN}"])
            self.assertEqual(r["title"], "Quillmere - 4.9.07.020 - Send Mails")
            for send in r["sends"]:
                self.assertTrue(send["ended"], r)
                self.assertEqual(send["sent"], 2, r)
                self.assertEqual(send["boxes"], ["Do You Want To Send Messages ?", "2 Message(s) Sent"], r)
            self.assertTrue(r["kept"], "the view, its list and its text stay after sending")
            self.assertEqual((r["port key"], r["ssl key"]), (implicit, 1))

            def both():
                found = {user: bodies(server.port, user) for user in ("alice", "bob")}
                return found if all(len(b) >= 2 for b in found.values()) else None
            found = wait_for(both, 60)
            self.assertTrue(found, "each mailbox holds both messages")
            for user, messages in found.items():
                for body in messages:
                    self.assertEqual(body[:len(TEXT)], TEXT, (user, body))
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
