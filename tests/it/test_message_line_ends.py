"""Message files with LF, CR LF and mixed line ends, read through IMAP
(imaplib) and POP3 (poplib) of ZRPop3 and of a Dovecot holding the same
files: every line is sent with CR LF whatever the file holds, and every
size announced is the octets sent: RFC822.SIZE and BODY[] (the literal
imaplib reads by its count), HEADER and TEXT adding up to it, the
kept HEADER.FIELDS, BODYSTRUCTURE's octets and lines, POP3 LIST and STAT
and the RETR line against the octets RETR sends. Dovecot's answers are
compared with ours, and asked again after a restart of ours (the sizes
then come from the kept facts)."""

import imaplib
import os
import poplib
import re
import unittest

import dovecotfixture
from zrfixture import Installation, announced_ports

PASSWORD = "S3cret-pw!"
# (name, the file's bytes).
FILES = [
    ("lf", b"From: a@example.org\nTo: b@example.org\nSubject: lf\n\nline one\n.dot line\n\nlast line\n"),
    ("crlf", b"From: a@example.org\r\nTo: b@example.org\r\nSubject: crlf\r\n\r\nline one\r\n.dot line\r\n\r\n"
             b"last line\r\n"),
    ("mixed", b"From: a@example.org\r\nTo: b@example.org\nSubject: mixed\r\n\nline one\n.dot line\r\n\n"
              b"last line\r\n"),
    ("multipart lf", b"From: a@example.org\nSubject: parts\nMIME-Version: 1.0\n"
                     b"Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n"
                     b"first\npart\n--b1\nContent-Type: text/plain\n\nsecond part\n--b1--\n"),
]
ITEMS = "(RFC822.SIZE BODY.PEEK[] BODY.PEEK[HEADER] BODY.PEEK[TEXT] BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)] " \
        "BODY.PEEK[1] BODYSTRUCTURE)"


def wire(data):
    """The bytes as they go on the wire: each LF not after a CR as CR LF."""
    return re.sub(rb"(?<!\r)\n", b"\r\n", data)


def bare_line_ends(data):
    return len(re.findall(rb"(?<!\r)\n", data)) + len(re.findall(rb"\r(?!\n)", data))


def imap_answers(port, count):
    """Per message: the literal of each item and the RFC822.SIZE and
    BODYSTRUCTURE text."""
    client = imaplib.IMAP4("127.0.0.1", port, timeout=30)
    try:
        client.login("alice", PASSWORD)
        client.select("INBOX")
        answers = []
        for n in range(1, count + 1):
            typ, data = client.fetch(str(n), ITEMS)
            assert typ == "OK", (typ, data)
            literals, text = {}, b""
            for part in data:
                if isinstance(part, tuple):
                    label = re.search(rb"(BODY\[[^\]]*\])[^{]*\{\d+\}$", part[0]).group(1)
                    literals[label.decode()] = part[1]
                    text += part[0]
                else:
                    text += part
            size = int(re.search(rb"RFC822\.SIZE (\d+)", text).group(1))
            structure = re.search(rb"BODYSTRUCTURE (\(.*\))\)?$", text).group(1)
            answers.append({"size": size, "literals": literals, "structure": structure})
        return answers
    finally:
        client.logout()


def pop3_answers(port, count):
    client = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        client.user("alice")
        client.pass_(PASSWORD)
        stat = client.stat()
        listed = {int(line.split()[0]): int(line.split()[1]) for line in client.list()[1]}
        messages = []
        for n in range(1, count + 1):
            first, lines, octets = client.retr(n)
            messages.append({"line": first, "octets": octets, "text": b"\r\n".join(lines) + b"\r\n"})
        return {"stat": stat, "list": listed, "messages": messages}
    finally:
        client.quit()


def octets_and_lines(structure):
    """The numbers after the encoding of each text part: its octets and lines."""
    return re.findall(rb'"7BIT" (\d+) (\d+)', structure, re.I)


class LineEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installation()
        with open(os.path.join(cls.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
        cls.inst.configure_access({"Pop3 port": "0", "Imap Enable": "1", "Imap port": "0",
                                   "Pop3 Service IP": "127.0.0.1", "Http Enable": "0",
                                   "Pop3 Enable DNS BL Threading": "0"})
        inbox = os.path.join(cls.inst.home, "Pop3Mail", "alice", "INBOX")
        os.makedirs(inbox)
        for n, (_, data) in enumerate(FILES, 1):
            with open(os.path.join(inbox, "20261214000000%09d.in" % n), "wb") as f:
                f.write(data)
        cls.start()

    @classmethod
    def start(cls):
        cls.program = cls.inst.start("ZRPop3", "-debug", expect_listening=False)
        cls.ports = announced_ports(cls.program, {"POP3", "IMAP"})

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def check_imap(self, answers):
        for (name, data), answer in zip(FILES, answers):
            literals = answer["literals"]
            whole = literals["BODY[]"]
            self.assertEqual(whole, wire(data), name)
            self.assertEqual(answer["size"], len(whole), name)
            self.assertEqual(literals["BODY[HEADER]"] + literals["BODY[TEXT]"], whole, name)
            for label, literal in literals.items():
                self.assertEqual(bare_line_ends(literal), 0, (name, label))
            fields = literals["BODY[HEADER.FIELDS (FROM SUBJECT)]"]
            self.assertTrue(fields.startswith(b"From: a@example.org\r\nSubject: "), (name, fields))
            # BODYSTRUCTURE counts what BODY[1] sends.
            first = octets_and_lines(answer["structure"])[0]
            self.assertEqual(int(first[0]), len(literals["BODY[1]"]), (name, answer["structure"]))

    def check_pop3(self, answers):
        total = 0
        for n, ((name, data), message) in enumerate(zip(FILES, answers["messages"]), 1):
            self.assertEqual(message["octets"], len(wire(data)), name)
            self.assertEqual(message["text"], wire(data), name)
            self.assertEqual(answers["list"][n], message["octets"], name)
            total += message["octets"]
        self.assertEqual(answers["stat"], (len(FILES), total))

    def test_crlf_on_the_wire_and_sizes_as_sent(self):
        for round in ("first read", "after a restart"):
            with self.subTest(round):
                self.check_imap(imap_answers(self.ports["IMAP"], len(FILES)))
                pop3 = pop3_answers(self.ports["POP3"], len(FILES))
                self.check_pop3(pop3)
                for message in pop3["messages"]:
                    self.assertRegex(message["line"], rb"^\+OK %d " % message["octets"])
                self.program.stop()
                type(self).start()

    @unittest.skipUnless(dovecotfixture.available(), "dovecot and root needed")
    def test_the_same_answers_as_dovecot(self):
        with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
            for _, data in FILES:
                dove.put("alice", data)
            theirs = imap_answers(dove.imap_port, len(FILES))
            self.check_imap(theirs)  # the premise: Dovecot sends what we expect
            ours = imap_answers(self.ports["IMAP"], len(FILES))
            for (name, _), mine, other in zip(FILES, ours, theirs):
                self.assertEqual(mine["size"], other["size"], name)
                self.assertEqual(mine["literals"], other["literals"], name)
                self.assertEqual(octets_and_lines(mine["structure"]), octets_and_lines(other["structure"]), name)
            their_pop3 = pop3_answers(dove.pop3_port, len(FILES))
            self.check_pop3(their_pop3)
            our_pop3 = pop3_answers(self.ports["POP3"], len(FILES))
            self.assertEqual(our_pop3["list"], their_pop3["list"])
            self.assertEqual(our_pop3["stat"], their_pop3["stat"])


if __name__ == "__main__":
    unittest.main()
