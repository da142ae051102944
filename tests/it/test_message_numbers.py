"""No message number outgrows what the readers parse, over IMAP against the
running ZRPop3: a file someone placed in a mailbox under a name with the
counter's last number, and the installation's counter (Config/Count.dat)
moved to its end, leave every new message (IMAP APPEND, the store's entry
step) visible in every mailbox, under 23-digit names, with UIDs that grow
within each UIDVALIDITY; the counter is never dragged to the planted
number."""

import imaplib
import os
import re
import struct
import unittest

from test_imap_session import PASSWORD, Server, ok

NAME = re.compile(r"^\d{23}\.in")


class MessageNumbers(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("alice", PASSWORD, "", "0"), ("bob", PASSWORD, "", "0")])
        self.counter = os.path.join(self.server.inst.config, "Count.dat")

    def tearDown(self):
        self.server.close()

    def set_counter(self, value):
        with open(self.counter, "wb") as f:
            f.write(struct.pack("<I", value))

    def counter_value(self):
        with open(self.counter, "rb") as f:
            return struct.unpack("<I", f.read(4))[0]

    def names(self, mailbox):
        inbox = os.path.join(self.server.store(mailbox), "INBOX")
        return sorted(n for n in os.listdir(inbox) if not n.startswith("."))

    def append(self, mailbox, count, tag):
        client = self.server.imap(mailbox, PASSWORD)
        try:
            for i in range(count):
                ok(client.append("INBOX", None, None, b"Subject: %s %d\r\n\r\nbody\r\n" % (tag, i)))
        finally:
            client.logout()

    def seen_by_imap(self, mailbox):
        """(EXISTS, the UIDs in sequence order, UIDVALIDITY)."""
        client = self.server.imap(mailbox, PASSWORD)
        try:
            exists = int(ok(client.select("INBOX"))[0])
            validity = int(re.search(rb"UIDVALIDITY (\d+)", ok(client.status("INBOX", "(UIDVALIDITY)"))[0]).group(1))
            # By sequence number: an update of the same message may come twice.
            uids = {}
            for d in ok(client.fetch("1:*", "(UID)")) if exists else []:
                m = re.match(rb"(\d+) \(.*UID (\d+)", d if isinstance(d, bytes) else d[0])
                if m:
                    uids[int(m.group(1))] = int(m.group(2))
            return exists, [uids[n] for n in sorted(uids)], validity
        finally:
            client.logout()

    def test_a_planted_last_number_and_the_counters_end_keep_mail_visible(self):
        for mailbox in ("alice", "bob"):
            self.server.deliver(os.path.join(self.server.store(mailbox), "INBOX"), "20261214000000000000001.in")
        self.server.deliver(os.path.join(self.server.store("bob"), "INBOX"), "9" * 23 + ".in",
                            b"Subject: planted\r\n\r\nx\r\n")
        _, _, bob_validity = self.seen_by_imap("bob")
        self.append("bob", 3, b"bob")
        self.append("alice", 3, b"alice")
        # The planted number never drags the counter (and so every mailbox) there.
        self.assertLess(self.counter_value(), 1000)
        exists, uids, validity = self.seen_by_imap("bob")
        self.assertEqual(exists, 5)
        self.assertEqual(uids, sorted(uids))
        self.assertNotEqual(validity, bob_validity)
        # The counter at its end: it goes on at 1, and the mailbox that
        # holds its last number starts afresh.
        self.set_counter(999999998)
        self.append("alice", 3, b"late")
        self.append("bob", 2, b"late")
        for mailbox, count in (("alice", 7), ("bob", 7)):
            with self.subTest(mailbox):
                names = self.names(mailbox)
                self.assertEqual([n for n in names if not NAME.match(n) or len(n.split(".")[0]) != 23], [])
                exists, uids, _ = self.seen_by_imap(mailbox)
                self.assertEqual(exists, count, names)
                self.assertEqual(len(uids), count)
                self.assertEqual(uids, sorted(set(uids)))
        self.assertLess(self.counter_value(), 1000)


if __name__ == "__main__":
    unittest.main()
