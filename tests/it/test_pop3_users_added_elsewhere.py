"""Users another program adds sign in at once: while a client stays
connected (the change event's reload waits for none), a user saved by
ZRSmtp -usersettings, or written into the users table file as another
program would (a new file renamed over the old), logs in with poplib
right after the save, ten times of ten, and with imaplib too, about as
quickly as a user the table already held. A refused try for a
name the freshly read file did not hold yet counts towards no ban; a wrong
password still does."""

import imaplib
import os
import poplib
import socket
import time
import unittest

from pop3fixture import PASSWORD, Pop3Server

BAN = {"Banned Treatment": "2", "Banned Max Count": "1"}


class Line:
    """A POP3 client from a loopback address of the test's choice."""

    def __init__(self, port, source):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
        self.file = self.sock.makefile("rb")
        self.greeting = self.read()

    def read(self):
        return self.file.readline().decode("latin-1")

    def login(self, user, password):
        self.sock.sendall(f"USER {user}\r\n".encode())
        self.read()
        self.sock.sendall(f"PASS {password}\r\n".encode())
        return self.read()

    def close(self):
        self.file.close()
        self.sock.close()


class UsersAddedElsewhere(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Pop3Server(keys={"Imap Enable": "1", "Imap port": "0"}, smtp_keys=BAN, users=("alice",))
        cls.imap_port = cls.server.next_endpoint("IMAP")
        cls.table = os.path.join(cls.server.inst.config, "LocalPop3Users.txt")
        # A client that stays: no reload between connections happens now.
        cls.idle = poplib.POP3("127.0.0.1", cls.server.port, timeout=60)
        cls.idle.user("alice")
        cls.idle.pass_(PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.idle.close()
        cls.server.close()

    def write_row(self, user):
        """The table file with one more row, replaced whole, as a program
        that saves it would."""
        with open(self.table, "rb") as f:
            text = f.read()
        temporary = self.table + ".tmp"
        with open(temporary, "wb") as f:
            f.write(text + f"{user}|{PASSWORD}|{user}|0|||0|0|0\r\n".encode())
        os.replace(temporary, self.table)

    def save(self, user, by_tool):
        if by_tool:
            self.server.add_user(user)
        else:
            self.write_row(user)

    def pop3_sign_in(self, user):
        """The seconds of one POP3 session that signs the user in."""
        start = time.monotonic()
        pop = poplib.POP3("127.0.0.1", self.server.port, timeout=60)
        self.assertTrue(pop.user(user).startswith(b"+OK"))
        self.assertTrue(pop.pass_(PASSWORD).startswith(b"+OK"))
        pop.quit()
        return time.monotonic() - start

    def imap_sign_in(self, user):
        start = time.monotonic()
        imap = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=60)
        self.assertEqual(imap.login(user, PASSWORD)[0], "OK")
        imap.logout()
        return time.monotonic() - start

    # A session right after a save takes about what one of a user the table
    # already held takes, measured beside it: a reload that waited for a
    # timer, or for the staying client, would take many times that.
    RATIO = 20

    def test_ten_users_of_ten_sign_in_over_pop3_right_after_the_save(self):
        fresh = known = 0.0
        for i in range(10):
            user = f"new{i}"
            with self.subTest(user=user):
                self.save(user, by_tool=i % 2 == 0)
                fresh += self.pop3_sign_in(user)
                known += self.pop3_sign_in("alice")
        self.assertLess(fresh, self.RATIO * known)
        # The client that stayed was never disturbed.
        self.assertTrue(self.idle.noop().startswith(b"+OK"))

    def test_imap_too(self):
        fresh = known = 0.0
        for i, by_tool in enumerate((True, False)):
            self.save(f"imap{i}", by_tool)
            fresh += self.imap_sign_in(f"imap{i}")
            known += self.imap_sign_in("alice")
        self.assertLess(fresh, self.RATIO * known)

    def test_a_refusal_that_met_a_fresh_file_is_not_held_against_the_client(self):
        # Each try finds the file changed since the table was read (a save
        # half seen: the name not yet in it) and is refused, uncounted.
        for i in range(2):
            self.write_row(f"other{i}")
            client = Line(self.server.port, "127.0.0.21")
            try:
                self.assertTrue(client.greeting.startswith("+OK"), client.greeting)
                self.assertTrue(client.login(f"late{i}", PASSWORD).startswith("-ERR"))
            finally:
                client.close()
        client = Line(self.server.port, "127.0.0.21")
        self.assertTrue(client.greeting.startswith("+OK"), client.greeting)
        client.close()
        # Wrong passwords with no save in between count: the address is
        # refused past "Banned Max Count".
        for _ in range(2):
            client = Line(self.server.port, "127.0.0.22")
            try:
                self.assertTrue(client.login("alice", "wrong").startswith("-ERR"))
            finally:
                client.close()
        client = Line(self.server.port, "127.0.0.22")
        self.assertFalse(client.greeting.startswith("+OK"), client.greeting)
        client.close()


if __name__ == "__main__":
    unittest.main()
