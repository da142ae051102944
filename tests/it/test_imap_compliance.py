"""IMAP4rev1 compliance over raw sockets, one table per cause that public
compliance scripts found: response codes carry text, atoms hold '[',
UIDs run to 4294967295 and SEARCH sets with '*', ID in every state,
DELETE takes the messages, ENVELOPE and BODYSTRUCTURE as RFC 3501 7.4.2
writes them (RFC 2045 defaults, extension data, parameters as written,
no parameter made up), SEARCH on flags and addresses, LSUB with \\Noselect
only for parents not subscribed, and \\Recent for one session only. Each
answer is the RFC's; where a Dovecot can run beside, ENVELOPE and
BODYSTRUCTURE are compared with its answers on the same messages."""

import imaplib
import os
import re
import unittest

import dovecotfixture
from test_imap_answers import Session, tagged
from test_imap_session import Server

PASSWORD = "S3cret-pw!"


def stem(uid):
    return "20261214000000%09d" % uid


class Compliance(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("alice", PASSWORD, "", "0")])
        self.inbox = os.path.join(self.server.store(), "INBOX")

    def tearDown(self):
        self.server.close()

    def put(self, messages, kinds=None):
        for i, data in enumerate(messages, 1):
            kind = kinds[i - 1] if kinds else "in"
            self.server.deliver(self.inbox, "%s.%s" % (stem(i), kind), data)

    def session(self, select=True):
        session = Session(self.server.port)
        self.addCleanup(session.close)
        self.assertTrue(tagged(session.command(b"LOGIN alice " + PASSWORD.encode())).startswith("OK"))
        if select:
            self.assertTrue(tagged(session.command(b"SELECT INBOX")).startswith("OK"))
        return session

    def run_table(self, session, table):
        """Rows of (command, expected untagged lines or None, tagged answer prefix)."""
        for command, untagged, answer in table:
            lines = session.command(command)
            self.assertTrue(tagged(lines).startswith(answer), (command, lines))
            if untagged is not None:
                self.assertEqual([l.rstrip(b"\r\n") for l in lines[:-1]], untagged, command)

    def test_every_response_code_is_followed_by_text(self):
        self.put([b"Subject: a\r\n\r\nx\r\n"])
        session = self.session(select=False)
        self.assertTrue(tagged(session.command(b"CREATE box")).startswith("OK"))
        for command in (b"SELECT INBOX", b"EXAMINE INBOX", b"SELECT INBOX", b"COPY 1 box"):
            for line in session.command(command):
                if b"[" in line.split(b" ", 2)[-1][:1]:
                    self.assertRegex(line, rb"^\S+ (OK|NO|BAD) \[[^\]]+\] \S", (command, line))

    def test_atoms_may_hold_brackets(self):
        self.put([b"Subject: a\r\n\r\nx\r\n"])
        session = self.session()
        self.run_table(session, [
            (b"SELECT !#$&'+,-.0123456789:;<=>?@^_`|[}", [], "NO"),  # a name, no BAD
            (b'LIST "" *', [b'* LIST () "/" INBOX'], "OK"),
            (b"SELECT INBOX", None, "OK"),
            (b"FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])", None, "OK"),
            (b"CREATE a[b", [], "OK"),
            (b'LIST "" a[b', [b'* LIST () "/" a[b'], "OK"),
        ])

    def test_uids_run_to_4294967295_and_sets_with_star(self):
        self.put([b"Subject: %d\r\n\r\nx\r\n" % i for i in range(1, 6)])
        session = self.session()
        self.run_table(session, [
            (b"UID SEARCH UID 1:4294967295", [b"* SEARCH 1 2 3 4 5"], "OK"),
            (b"UID SEARCH UID 4294967295", [b"* SEARCH"], "OK"),
            (b"UID SEARCH UID 4294967296", [], "BAD"),
            (b"UID FETCH 4294967295:* UID", [b"* 5 FETCH (UID 5)"], "OK"),
            (b"UID STORE 1:4294967295 +FLAGS.SILENT (\\Seen)", [], "OK"),
            (b"SEARCH 4:2", [b"* SEARCH 2 3 4"], "OK"),
            (b"SEARCH *:3", [b"* SEARCH 3 4 5"], "OK"),
            (b"SEARCH 6:*", [b"* SEARCH 5"], "OK"),
            (b"SEARCH 1,4,*", [b"* SEARCH 1 4 5"], "OK"),
            (b"SEARCH 7", [b"* SEARCH"], "OK"),
        ])

    def test_id_in_every_state(self):
        session = Session(self.server.port)
        self.addCleanup(session.close)
        before = session.command(b'ID ("name" "compliance")')
        self.assertTrue(before[0].startswith(b'* ID ("name" "Quillmere"'), before)
        self.assertEqual(tagged(before), "OK ID completed")
        session.command(b"LOGIN alice " + PASSWORD.encode())
        self.assertEqual(tagged(session.command(b"ID NIL")), "OK ID completed")
        self.assertTrue(tagged(session.command(b"ID")).startswith("BAD"))
        self.assertTrue(tagged(session.command(b'ID ("odd")')).startswith("BAD"))

    def test_delete_takes_the_messages_and_a_new_mailbox_is_new(self):
        self.put([b"Subject: a\r\n\r\nx\r\n", b"Subject: b\r\n\r\ny\r\n"])
        session = self.session()
        self.run_table(session, [
            (b"CREATE box", [], "OK"),
            (b"COPY 1:2 box", None, "OK"),
        ])
        validity = session.command(b"STATUS box (UIDVALIDITY)")[0]
        self.run_table(session, [
            (b"DELETE box", [], "OK"),
            (b"STATUS box (MESSAGES)", [], "NO"),
            (b"CREATE box", [], "OK"),
            (b"STATUS box (MESSAGES)", [b"* STATUS box (MESSAGES 0)"], "OK"),
        ])
        self.assertEqual(len(os.listdir(os.path.join(self.server.inst.home, "Pop3Done"))), 2)
        # A mailbox made again under the name is another mailbox (RFC 3501 2.3.1.1).
        self.assertNotEqual(session.command(b"STATUS box (UIDVALIDITY)")[0], validity)

    def test_search_on_flags(self):
        # The flags as imaptest's search-flags sets them (keywords aside:
        # the store keeps none); every message is \Recent to this session.
        self.put([b"Subject: %d\r\n\r\nx\r\n" % i for i in range(1, 6)], ["in", "in_sg", "in_w", "in_gt", "in_dw"])
        session = self.session()
        self.run_table(session, [
            (b"SEARCH ANSWERED", [b"* SEARCH 3 5"], "OK"),
            (b"SEARCH UNANSWERED", [b"* SEARCH 1 2 4"], "OK"),
            (b"SEARCH DELETED", [b"* SEARCH 5"], "OK"),
            (b"SEARCH UNDELETED", [b"* SEARCH 1 2 3 4"], "OK"),
            (b"SEARCH DRAFT", [b"* SEARCH 4"], "OK"),
            (b"SEARCH UNDRAFT", [b"* SEARCH 1 2 3 5"], "OK"),
            (b"SEARCH FLAGGED", [b"* SEARCH 2 4"], "OK"),
            (b"SEARCH UNFLAGGED", [b"* SEARCH 1 3 5"], "OK"),
            (b"SEARCH SEEN", [b"* SEARCH 2"], "OK"),
            (b"SEARCH UNSEEN", [b"* SEARCH 1 3 4 5"], "OK"),
            (b"SEARCH NEW", [b"* SEARCH 1 3 4 5"], "OK"),
            (b"SEARCH OLD", [b"* SEARCH"], "OK"),
            (b"SEARCH RECENT", [b"* SEARCH 1 2 3 4 5"], "OK"),
        ])

    def test_search_on_addresses(self):
        # The messages of imaptest's search-addresses.
        self.put([
            b"From: user-from@domain.org\r\nTo: user-to@domain.org\r\nCc: user-cc@domain.org\r\n"
            b"Bcc: user-bcc@domain.org\r\n\r\nbody\r\n",
            b"From: RealFrom <user-from@domain.org>\r\nTo: RealTo <user-to@domain.org>\r\n"
            b"Cc: RealCc <user-cc@domain.org>\r\nBcc: RealBcc <user-bcc@domain.org>\r\n\r\nbody2\r\n",
            b"From: <user-from (comment)@ (comment) domain.org>\r\nTo: <user-to@domain.org>\r\n"
            b"Cc: <user-cc@domain.org>\r\nBcc: <user-bcc@domain.org>\r\n\r\nbody3\r\n",
            b"From: user-from@domain.org (RealFrom)\r\nTo: user-to@domain.org (RealTo)\r\n"
            b"Cc: user-cc@domain.org (RealCc)\r\nBcc: user-bcc@domain.org (RealBcc)\r\n\r\nbody4\r\n",
            b"From: user-from1@domain.org, user-from2@domain.org\r\nCc: user-cc@domain.org\r\n\r\nbody5\r\n",
            b"To: groupname: groupuser1@domain.org, groupuser2@domain.org;,\r\n"
            b"  groupname2: groupuser3@domain.org;\r\n\r\nbody5\r\n",
        ])
        session = self.session()
        self.run_table(session, [(b"SEARCH " + criteria, [b"* SEARCH" + (b" " + found if found else b"")], "OK")
                                 for criteria, found in [
            (b"FROM user-from@domain.org", b"1 2 3 4"),
            (b"TO user-to@domain.org", b"1 2 3 4"),
            (b"CC user-cc@domain.org", b"1 2 3 4 5"),
            (b"BCC user-bcc@domain.org", b"1 2 3 4"),
            (b"FROM realfrom", b"2 4"),
            (b"TO realto", b"2 4"),
            (b"CC realcc", b"2 4"),
            (b"BCC realbcc", b"2 4"),
            (b'HEADER FROM ""', b"1 2 3 4 5"),
            (b'HEADER TO ""', b"1 2 3 4 6"),
            (b"FROM ser-fro", b"1 2 3 4 5"),
            (b"TO ser-t", b"1 2 3 4"),
            (b"FROM ealfro", b"2 4"),
            (b"FROM user-from2", b"5"),
            (b"TO groupname", b"6"),
            (b"TO groupname2", b"6"),
            (b"TO groupuser3", b"6"),
            (b"TO groupuser4", b""),
        ]])

    def test_lsub_marks_only_parents_not_subscribed(self):
        session = self.session(select=False)
        self.run_table(session, [
            (b"CREATE box/test", [], "OK"),
            (b"CREATE box/test2/test", [], "OK"),
            (b"CREATE box/test3/test3", [], "OK"),
            (b"SUBSCRIBE box/test", [], "OK"),
            (b"SUBSCRIBE box/test2/test", [], "OK"),
            (b"SUBSCRIBE box/test3/test3", [], "OK"),
            (b"SUBSCRIBE box/test3", [], "OK"),
            (b'LSUB "" box/%', [b'* LSUB () "/" box/test', b'* LSUB (\\Noselect) "/" box/test2',
                                b'* LSUB () "/" box/test3'], "OK"),
            (b'LSUB "" *test', [b'* LSUB () "/" box/test', b'* LSUB () "/" box/test2/test'], "OK"),
            (b"UNSUBSCRIBE box/test", [], "OK"),
            (b'LSUB "" box/*', [b'* LSUB () "/" box/test2/test', b'* LSUB () "/" box/test3',
                                b'* LSUB () "/" box/test3/test3'], "OK"),
            (b'LIST "" box/%', [b'* LIST () "/" box/test', b'* LIST () "/" box/test2', b'* LIST () "/" box/test3'],
             "OK"),
        ])

    def test_recent_belongs_to_one_session(self):
        self.put([b"Subject: a\r\n\r\nx\r\n"])
        first, second = self.session(select=False), self.session(select=False)
        self.assertIn(b"* 1 RECENT\r\n", first.command(b"SELECT INBOX"))
        self.assertIn(b"* 0 RECENT\r\n", second.command(b"SELECT INBOX"))
        self.run_table(first, [
            (b"STORE 1 +FLAGS (\\Seen)", [b"* 1 FETCH (FLAGS (\\Recent \\Seen))"], "OK"),  # \Recent stays
            (b"SEARCH RECENT", [b"* SEARCH 1"], "OK"),
        ])
        self.run_table(second, [
            (b"NOOP", [b"* 1 FETCH (FLAGS (\\Seen))"], "OK"),
            (b"SEARCH RECENT", [b"* SEARCH"], "OK"),
        ])
        # A new arrival: recent to the first session told of it, and STATUS
        # counts what no session was told of yet.
        self.server.deliver(self.inbox, stem(2) + ".in")
        third = self.session(select=False)
        self.assertIn(b"* STATUS INBOX (RECENT 1)\r\n", third.command(b"STATUS INBOX (RECENT)"))
        self.assertIn(b"* 1 RECENT\r\n", second.command(b"NOOP"))
        self.assertIn(b"* 1 RECENT\r\n", first.command(b"NOOP"))  # its own first message only
        self.assertIn(b"* STATUS INBOX (RECENT 0)\r\n", third.command(b"STATUS INBOX (RECENT)"))
        # EXAMINE shows and claims nothing; appended and copied messages are
        # recent to whoever is told of them first.
        self.server.deliver(self.inbox, stem(3) + ".in")
        self.assertIn(b"* 1 RECENT\r\n", third.command(b"EXAMINE INBOX"))
        self.assertIn(b"* 1 RECENT\r\n", third.command(b"SELECT INBOX"))
        copied = third.command(b"COPY 1 INBOX")
        self.assertIn(b"* 4 EXISTS\r\n", copied)
        self.assertIn(b"* 2 RECENT\r\n", copied)

    def test_a_mailbox_made_again_under_its_name_has_recent_messages_of_its_own(self):
        # Its UIDs start again from 1: what the old mailbox announced must
        # not hide the new one's messages.
        session = self.session(select=False)
        message = b"Subject: a\r\n\r\nx\r\n"
        session.command(b"CREATE box")
        for _ in range(3):
            session.command(b"APPEND box {%d}" % len(message), message)
        self.assertIn(b"* 3 RECENT\r\n", session.command(b"SELECT box"))
        self.run_table(session, [(b"SELECT INBOX", None, "OK"), (b"DELETE box", [], "OK"), (b"CREATE box", [], "OK")])
        session.command(b"APPEND box {%d}" % len(message), message)
        self.assertIn(b"* STATUS box (RECENT 1)\r\n", session.command(b"STATUS box (RECENT)"))
        self.assertIn(b"* 1 RECENT\r\n", session.command(b"SELECT box"))


# ENVELOPE and BODYSTRUCTURE: imaptest's fetch-envelope messages and
# MIME parts with and without the fields the extension data comes from.
ENVELOPE_MESSAGES = [
    b"Message-ID: <msg@id>\r\nIn-Reply-To: <reply@to.id>\r\nDate: Sat, 01 Feb 2007 01:02:03 +0200\r\n"
    b"Subject: subject header\r\nFrom: From Real <fromuser@fromdomain.org>\r\nTo: To Real <touser@todomain.org>\r\n"
    b"Cc: Cc Real <ccuser@ccdomain.org>\r\nBcc: Bcc Real <bccuser@bccdomain.org>\r\n"
    b"Sender: Sender Real <senderuser@senderdomain.org>\r\n"
    b"Reply-To: ReplyTo Real <replytouser@replytodomain.org>\r\n\r\nbody\r\n",
    b"Date: Sat, 01 Feb 2007 01:02:03 +0200\r\nFrom: user@domain\r\n\r\nbody\r\n",
    b"Date: Sat, 01 Feb 2007 01:02:03 +0200\r\nFrom: user@domain (Real Name)\r\n"
    b"To: group: g1@d1.org, g2@d2.org;, group2: g3@d3.org;\r\n\r\nbody\r\n",
    b"Date: Sat, 01 Feb 2007 01:02:03 +0200\r\nFrom: user@domain (Real Name)\r\nSender: \r\nReply-To: \r\n\r\nbody\r\n",
    b"Date: Sat, 01 Feb 2007 01:02:03 +0200\r\nFrom: <@route:user@domain>\r\n\r\nbody\r\n",
]
ENVELOPES = [
    b'("Sat, 01 Feb 2007 01:02:03 +0200" "subject header" (("From Real" NIL "fromuser" "fromdomain.org")) '
    b'(("Sender Real" NIL "senderuser" "senderdomain.org")) (("ReplyTo Real" NIL "replytouser" "replytodomain.org")) '
    b'(("To Real" NIL "touser" "todomain.org")) (("Cc Real" NIL "ccuser" "ccdomain.org")) '
    b'(("Bcc Real" NIL "bccuser" "bccdomain.org")) "<reply@to.id>" "<msg@id>")',
    b'("Sat, 01 Feb 2007 01:02:03 +0200" NIL ((NIL NIL "user" "domain")) ((NIL NIL "user" "domain")) '
    b'((NIL NIL "user" "domain")) NIL NIL NIL NIL NIL)',
    b'("Sat, 01 Feb 2007 01:02:03 +0200" NIL (("Real Name" NIL "user" "domain")) (("Real Name" NIL "user" "domain")) '
    b'(("Real Name" NIL "user" "domain")) ((NIL NIL "group" NIL)(NIL NIL "g1" "d1.org")(NIL NIL "g2" "d2.org")'
    b'(NIL NIL NIL NIL)(NIL NIL "group2" NIL)(NIL NIL "g3" "d3.org")(NIL NIL NIL NIL)) NIL NIL NIL NIL)',
    b'("Sat, 01 Feb 2007 01:02:03 +0200" NIL (("Real Name" NIL "user" "domain")) (("Real Name" NIL "user" "domain")) '
    b'(("Real Name" NIL "user" "domain")) NIL NIL NIL NIL NIL)',
    b'("Sat, 01 Feb 2007 01:02:03 +0200" NIL ((NIL "@route" "user" "domain")) ((NIL "@route" "user" "domain")) '
    b'((NIL "@route" "user" "domain")) NIL NIL NIL NIL NIL)',
]
STRUCTURE_MESSAGES = [
    # No Content-Transfer-Encoding: 7BIT (RFC 2045 6.1); no extension field.
    b"From: a@b.c\r\n\r\nline1\r\nline2\r\n",
    # A folded boundary, and the multipart's own parameters.
    b"Content-Type: multipart/mixed; boundary=\"foo\r\n bar\"\r\n\r\n--foo bar\r\n"
    b"Content-Type: text/html; charset=us-ascii\r\n\r\nhello\r\n\r\n--foo bar--\r\n",
    # Dispositions, languages, location, MD5.
    b"Content-Type: multipart/alternative; boundary=zz\r\n\r\n--zz\r\n"
    b"Content-Type: text/plain; charset=iso-8859-1; format=flowed\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    b"plain \xe9\r\n--zz\r\nContent-Type: text/html\r\nContent-Disposition: inline\r\nContent-Language: en, de\r\n"
    b"Content-Location: http://example.org/x\r\nContent-MD5: Q2hlY2s=\r\n\r\n<p>x</p>\r\n--zz--\r\n",
    # The disposition's name stays in the disposition.
    b"Content-Disposition: inline; filename=\"a b.txt\"\r\nContent-Type: text/plain; name=\"a b.txt\"\r\n\r\nhi\r\n",
    # An enclosed message.
    b"Content-Type: message/rfc822\r\n\r\nFrom: inner@example.org\r\nSubject: inner\r\n\r\ninner body\r\n",
]
STRUCTURES = [
    b'("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 14 2 NIL NIL NIL NIL)',
    b'(("text" "html" ("charset" "us-ascii") NIL NIL "7bit" 7 1 NIL NIL NIL NIL) "mixed" ("boundary" "foo bar") '
    b'NIL NIL NIL)',
    b'(("text" "plain" ("charset" "iso-8859-1" "format" "flowed") NIL NIL "8bit" 7 0 NIL NIL NIL NIL)'
    b'("text" "html" ("charset" "us-ascii") NIL NIL "7bit" 8 0 "Q2hlY2s=" ("inline" NIL) ("en" "de") '
    b'"http://example.org/x") "alternative" ("boundary" "zz") NIL NIL NIL)',
    b'("text" "plain" ("name" "a b.txt" "charset" "us-ascii") NIL NIL "7bit" 4 1 NIL ("inline" ("filename" "a b.txt")) '
    b'NIL NIL)',
    b'("message" "rfc822" NIL NIL NIL "7bit" 55 (NIL "inner" ((NIL NIL "inner" "example.org")) '
    b'((NIL NIL "inner" "example.org")) ((NIL NIL "inner" "example.org")) NIL NIL NIL NIL NIL) '
    b'("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 12 1 NIL NIL NIL NIL) 4 NIL NIL NIL NIL)',
]

# Parameters go out as written (RFC 2231 continuations joined, nothing
# decoded: the client needs the charset and language), as Dovecot gives
# them.
PARAMETER_MESSAGES = [
    b"Content-Type: application/octet-stream\r\n"
    b"Content-Disposition: attachment; filename*=utf-8''Gr%C3%BC%C3%9Fe.txt\r\n\r\nab\r\n",
    b"Content-Type: application/octet-stream; name*1*=%C3%9Fe; name*0*=utf-8'de'Gr%C3%BC\r\n"
    b"Content-Disposition: attachment; FileName*0=\"a b\"; filename*1=\"c.txt\"\r\n\r\nab\r\n",
    b"Content-Type: text/plain; Charset=UTF-8; Format=Flowed\r\n\r\nab\r\n",
    b"Content-Type: text/plain; name=\"=?UTF-8?B?R3LDvMOfZQ==?=.txt\"; x*=us-ascii'en'%41\r\n\r\nab\r\n",
    b"Content-Type: text/plain; name*1=\"b\"; name*0=\"a\"; name=\"plain\"\r\n\r\nab\r\n",
    b"Content-Type: text/plain; n*0=\"5% of\"; n*1*=%20it; m*0*=a; m*2=c\r\n\r\nab\r\n",
    # Comments are no part of a value (RFC 2045 5.1), whatever they hold.
    b"Content-Type: text/plain (plain text); charset=us-ascii (7 bits; really); Format=\"flowed\" (c)\r\n\r\nab\r\n",
    b"Content-Type: multipart/mixed; boundary=zz (the parts)\r\n\r\n--zz\r\n"
    b"Content-Type: text/plain;charset=(c)utf-8(d)\r\n\r\nx\r\n--zz--\r\n",
]
PARAMETER_STRUCTURES = [
    b'("application" "octet-stream" NIL NIL NIL "7bit" 4 NIL ("attachment" ("filename*" '
    b'"utf-8\'\'Gr%C3%BC%C3%9Fe.txt")) NIL NIL)',
    b'("application" "octet-stream" ("name*" "utf-8\'de\'Gr%C3%BC%C3%9Fe") NIL NIL "7bit" 4 NIL '
    b'("attachment" ("FileName" "a bc.txt")) NIL NIL)',
    b'("text" "plain" ("Charset" "UTF-8" "Format" "Flowed") NIL NIL "7bit" 4 1 NIL NIL NIL NIL)',
    b'("text" "plain" ("name" "=?UTF-8?B?R3LDvMOfZQ==?=.txt" "x*" "us-ascii\'en\'%41" "charset" "us-ascii") '
    b'NIL NIL "7bit" 4 1 NIL NIL NIL NIL)',
    b'("text" "plain" ("name" "plain" "name" "ab" "charset" "us-ascii") NIL NIL "7bit" 4 1 NIL NIL NIL NIL)',
    b'("text" "plain" ("m*0*" "a" "m*2" "c" "n*" "\'\'5%25 of%20it" "charset" "us-ascii") NIL NIL "7bit" 4 1 '
    b'NIL NIL NIL NIL)',
    b'("text" "plain" ("charset" "us-ascii" "Format" "flowed") NIL NIL "7bit" 4 1 NIL NIL NIL NIL)',
    b'(("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 1 0 NIL NIL NIL NIL) "mixed" ("boundary" "zz") NIL NIL NIL)',
]


def fetched(port, password, item):
    """item of every message of the INBOX, as the server writes it."""
    client = imaplib.IMAP4("127.0.0.1", port, timeout=20)
    try:
        client.login("alice", password)
        client.select("INBOX", readonly=True)
        typ, data = client.fetch("1:*", "(%s)" % item)
        assert typ == "OK", data
        lines = [d if isinstance(d, bytes) else b"".join(d) for d in data if d != b")"]
        return [re.sub(rb"^\d+ \(%s " % item.encode(), b"", line)[:-1] for line in lines]
    finally:
        client.logout()


class EnvelopeAndStructure(unittest.TestCase):
    def check(self, messages, item, expected):
        server = Server(users=[("alice", PASSWORD, "", "0")])
        try:
            for i, data in enumerate(messages, 1):
                server.deliver(os.path.join(server.store(), "INBOX"), "%s.in" % stem(i), data)
            self.assertEqual(fetched(server.port, PASSWORD, item), expected)
            if not dovecotfixture.available():
                return
            with dovecotfixture.Dovecot(users=("alice",), password=PASSWORD) as dove:
                for data in messages:
                    dove.put("alice", data)
                self.assertEqual(fetched(dove.imap_port, PASSWORD, item), expected)
        finally:
            server.close()

    def test_envelopes(self):
        self.check(ENVELOPE_MESSAGES, "ENVELOPE", ENVELOPES)

    def test_body_structures(self):
        self.check(STRUCTURE_MESSAGES, "BODYSTRUCTURE", STRUCTURES)

    def test_parameters_as_the_message_has_them(self):
        self.check(PARAMETER_MESSAGES, "BODYSTRUCTURE", PARAMETER_STRUCTURES)


if __name__ == "__main__":
    unittest.main()
