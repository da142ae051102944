"""What a session that stays open, or has just closed, means for ZRSmtp, over
real sockets with smtplib on loopback:

- a message answered 250 at "." is delivered while its client keeps the
  session open (connection caching MTAs, MSAs sending several messages),
  with "Dispatcher Timer" at an hour so that only the acceptance can wake
  the dispatcher;
- one address holds a place in "Smtp Maximum Clients Per Address" only
  while its connection is open: with the bound at 1, sessions one after
  the other (each QUIT answered before the next connects) are never
  refused, while a second connection at once is; with the bound as shipped
  (64), 64 senders at once from 127.0.0.1 sending one message per
  connection are never refused."""

import glob
import os
import smtplib
import threading
import unittest

from test_smtp_server import DOMAIN, Server
from zrfixture import wait_for


def inbox(server, mailbox="alice"):
    return glob.glob(os.path.join(server.folder("Pop3Mail"), mailbox, "INBOX", "*.in*"))


class AcceptedMeansOnItsWay(unittest.TestCase):
    def test_messages_of_an_open_session_are_delivered_before_it_ends(self):
        server = Server(keys={"Dispatcher Timer": "3600"})
        self.addCleanup(server.close)
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
            for n in (1, 2):
                s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"], f"Subject: open {n}\r\n\r\ntext\r\n")
                self.assertTrue(wait_for(lambda: len(inbox(server)) >= n, 30), server.inst.log()[-2000:])
                # The session is still there for more.
                self.assertEqual(s.noop()[0], 250)


class PlacesOfOneAddress(unittest.TestCase):
    def send(self, server, subject):
        """One message on its own connection; the refusal's code, or 0."""
        try:
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as s:
                s.sendmail("ext@remote.test", [f"alice@{DOMAIN}"], f"Subject: {subject}\r\n\r\ntext\r\n")
            return 0
        except smtplib.SMTPConnectError as e:
            return e.smtp_code
        except smtplib.SMTPServerDisconnected:
            return -1

    def test_a_closed_connection_gives_its_place_back_at_once(self):
        server = Server(keys={"Smtp Maximum Clients Per Address": "1"}, users=False)
        self.addCleanup(server.close)
        refused = [code for code in (self.send(server, f"one after the other {i}") for i in range(40)) if code]
        self.assertEqual(refused, [])
        # The bound holds for connections open at once.
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as first:
            first.ehlo()
            with self.assertRaises(smtplib.SMTPConnectError) as second:
                smtplib.SMTP("127.0.0.1", server.port, timeout=30)
            self.assertEqual(second.exception.smtp_code, 421)

    def test_64_senders_at_once_from_one_address_are_never_refused(self):
        server = Server(users=False)
        self.addCleanup(server.close)
        refused, lock = [], threading.Lock()

        def sender(n):
            for i in range(5):
                code = self.send(server, f"sender {n} message {i}")
                if code:
                    with lock:
                        refused.append(code)
        threads = [threading.Thread(target=sender, args=(n,)) for n in range(64)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(refused, [])


if __name__ == "__main__":
    unittest.main()
