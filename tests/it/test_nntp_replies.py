"""The replies of the NNTP session beside INN's (Debian's inn2, started from
a private tree) on the same articles, one table of commands sent over raw
sockets to both servers, each reply reduced to what a reader relies on
(its code, the Message-ID it names, the lines of a list). Where INN's
default configuration refuses a command (AUTHINFO without TLS, NEWNEWS),
the RFC's answer is the expected one, checked on ZRPop3 alone. nntplib
reads the same replies as a client library does. A cross-post into two
groups carries an Xref naming the server and both groups (RFC 5536
3.2.14), the Path of a post begins with the server's name (RFC 5537
3.2.1), and POST refuses what INN refuses, a Date that is no date
included."""

import datetime
import re
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

import innfixture
from newsfixture import PASSWORD, NewsServer, Raw

GROUP = "local.test"
ARTICLES = [
    b"From: Alice <alice@example.org>\r\nNewsgroups: local.test\r\nSubject: First thread\r\n"
    b"Message-ID: <t1@x.test>\r\n\r\nline one\r\nline two\r\nline three\r\n",
    b"From: Bob <bob@example.org>\r\nNewsgroups: local.test\r\nSubject: Re: First thread\r\n"
    b"Message-ID: <t2@x.test>\r\nReferences: <t1@x.test>\r\n\r\nan answer\r\n",
    b"From: Carol <carol@example.org>\r\nNewsgroups: local.test\r\nSubject: Second thread\r\n"
    b"Message-ID: <t3@x.test>\r\n\r\nsomething else\r\n",
]
MULTI = ("100", "101", "211", "215", "220", "221", "222", "224", "225", "230", "231")
CROSS = ("cross.one", "cross.two")
READS = "rfc.reads"  # the group of the RFC 3977 readings, apart from the table's
CROSS_POST = (b"From: Dan <dan@example.org>\r\nNewsgroups: cross.one,cross.two\r\nSubject: Both groups\r\n"
              b"Message-ID: <x1@x.test>\r\nPath: client.test!not-for-mail\r\n\r\nto both\r\n")


class Session:
    """A raw connection that reads a whole reply: its first line and, for
    the codes that carry one, the lines of its list."""

    def __init__(self, port):
        self.raw = Raw(port)

    def ask(self, command):
        first = self.raw.ask(command).rstrip("\r\n")
        lines = []
        multi = first[:3] in MULTI and not (first.startswith("211") and not command.upper().startswith("LISTGROUP"))
        if multi:
            lines = [l.rstrip("\r\n") for l in self.raw.block()]
        return first, lines

    def close(self):
        self.raw.close()


def code(first, lines, ctx):
    return first[:3]


def code_and_id(first, lines, ctx):
    """The code and the Message-ID the reply names (0 for the number of an
    article named by its Message-ID, the position in the group otherwise)."""
    words = first.split()
    if len(words) < 3 or not words[2].startswith("<"):
        return first[:3]
    number = int(words[1])
    return words[0], number if number == 0 else ctx.position(number), words[2]


def listed_numbers(first, lines, ctx):
    return first[:3], [ctx.position(int(n)) for n in lines]


def list_lines(first, lines, ctx):
    return first[:3], lines


def active(first, lines, ctx):
    """Group names with their flag (INN's own groups left out), marks as
    positions."""
    groups = {}
    for l in lines:
        name, high, low, flag = l.split()
        if not name.startswith(("control", "junk")):
            groups[name] = (ctx.position(int(high)), ctx.position(int(low)), flag) if name == GROUP else flag
    return first[:3], groups


def head_lines(first, lines, ctx):
    """The code, and whether the header ends with a header line (no empty
    line before the ".")."""
    return first[:3], bool(lines) and lines[-1] != "" and ":" in lines[-1]


def the_group(reduce):
    """The reduction of the group both servers have."""
    def reduced(first, lines, ctx):
        code, groups = reduce(first, lines, ctx)
        return code, {GROUP: groups.get(GROUP)}
    return reduced


def overview(first, lines, ctx):
    """Subject, From, Message-ID, References and Lines of each line."""
    out = []
    for l in lines:
        f = l.split("\t")
        out.append((f[1], f[2], f[4], f[5], f[7]))
    return first[:3], out


def header_lines(first, lines, ctx):
    """XHDR and HDR lines: the first word (a position, 0, or the Message-ID) and the value."""
    out = []
    for l in lines:
        key, _, value = l.partition(" ")
        out.append((key if not key.isdigit() or key == "0" else ctx.position(int(key)), value))
    return first[:3], out


def date_reply(first, lines, ctx):
    match = re.fullmatch(r"111 (\d{14})", first)
    if not match:
        return first
    stamp = datetime.datetime.strptime(match.group(1), "%Y%m%d%H%M%S").replace(tzinfo=datetime.timezone.utc)
    return "111", abs((stamp - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) < 120


def capabilities(first, lines, ctx):
    """What a reader asks for: the version first, reading, posting, OVER and
    HDR; never IHAVE where it is refused."""
    words = {l.split()[0] for l in lines}
    return first[:3], lines[0], sorted(words & {"READER", "POST", "OVER", "HDR", "IHAVE", "LIST"})


# (name, commands sent in one session, reduction of the last reply).
# A command may name an article by its position in the group: {1}, {2}, {3}.
TABLE = [
    ("group then next, last, stat", ["GROUP local.test", "NEXT", "LAST", "STAT"], code_and_id),
    ("group makes the first current", ["GROUP local.test", "STAT"], code_and_id),
    ("next past the end", ["GROUP local.test", "STAT {3}", "NEXT"], code),
    ("last before the first", ["GROUP local.test", "LAST"], code),
    ("article by id then stat", ["GROUP local.test", "NEXT", "ARTICLE <t1@x.test>", "STAT"], code_and_id),
    ("article by id", ["ARTICLE <t3@x.test>"], code_and_id),
    ("head by id without a group", ["HEAD <t2@x.test>"], code_and_id),
    ("unknown id", ["GROUP local.test", "STAT <nope@x.test>"], code),
    ("number outside the group", ["GROUP local.test", "STAT 0"], code),
    ("number without a group", ["STAT 1"], code),
    ("not a number", ["GROUP local.test", "ARTICLE abc"], code),
    ("next without a group", ["NEXT"], code),
    ("listgroup", ["LISTGROUP local.test"], listed_numbers),
    ("listgroup with a range", ["LISTGROUP local.test {2}-"], listed_numbers),
    ("listgroup of the selected group", ["GROUP local.test", "LISTGROUP"], listed_numbers),
    ("listgroup selects", ["LISTGROUP local.test", "STAT"], code_and_id),
    ("listgroup of no group", ["LISTGROUP nosuch.group"], code),
    ("group of no group", ["GROUP nosuch.group"], code),
    ("list", ["LIST"], the_group(active)),
    ("list active", ["LIST ACTIVE local.*"], the_group(active)),
    ("list newsgroups", ["LIST NEWSGROUPS"], list_lines),
    ("list overview.fmt", ["LIST OVERVIEW.FMT"], list_lines),
    ("list headers", ["LIST HEADERS"], code),
    ("list active.times", ["LIST ACTIVE.TIMES"], code),
    ("list distrib.pats", ["LIST DISTRIB.PATS"], list_lines),
    ("list subscriptions", ["LIST SUBSCRIPTIONS"], list_lines),
    ("list moderators", ["LIST MODERATORS"], list_lines),
    ("list motd", ["LIST MOTD"], code),
    ("list distributions", ["LIST DISTRIBUTIONS"], code),
    ("list unknown keyword", ["LIST NOSUCHLIST"], code),
    ("capabilities", ["CAPABILITIES"], capabilities),
    ("date", ["DATE"], date_reply),
    ("xover without a group", ["XOVER 1-"], code),
    ("xhdr without a group", ["XHDR subject 1-"], code),
    ("xover", ["GROUP local.test", "XOVER {1}-"], overview),
    ("over of the current article", ["GROUP local.test", "OVER"], overview),
    ("over of an empty range", ["GROUP local.test", "OVER 1000000000-1000000001"], code),
    ("head of the current article", ["GROUP local.test", "HEAD"], head_lines),
    ("head by id", ["HEAD <t2@x.test>"], head_lines),
    ("group without a name", ["GROUP"], code),
    ("group with blanks only", ["GROUP   "], code),
    ("id without its closing bracket", ["ARTICLE <bad"], code),
    ("id without its opening bracket", ["ARTICLE bad>"], code),
    ("id with two @", ["STAT <a@b@c>"], code),
    ("empty id", ["STAT <>"], code),
    ("id with a blank", ["HEAD <no space@x>"], code),
    ("id and another word", ["STAT <t1@x.test> extra"], code),
    ("xhdr by id", ["GROUP local.test", "XHDR subject <t3@x.test>"], header_lines),
    ("hdr by id", ["HDR subject <t3@x.test>"], header_lines),
    ("hdr of a range", ["GROUP local.test", "HDR subject {1}-"], header_lines),
    ("hdr of the lines", ["GROUP local.test", "HDR :lines {1}-"], header_lines),
    ("newgroups bad date", ["NEWGROUPS 2020 0000"], code),
    ("newgroups without a time", ["NEWGROUPS 20200101"], code),
    ("newgroups", ["NEWGROUPS 20200101 000000"], code),
    ("unknown command", ["XYZZY"], code),
]

# ZRPop3 alone, against the RFC (INN's default set-up refuses these).
RFC_TABLE = [
    ("pass before user", ["AUTHINFO PASS x"], "482"),  # RFC 4643 2.3.2
    ("wrong password", ["AUTHINFO USER alice", "AUTHINFO PASS wrong"], "481"),
    ("user", ["AUTHINFO USER alice"], "381"),
    ("login", ["AUTHINFO USER alice", f"AUTHINFO PASS {PASSWORD}"], "281"),
    ("user after login", ["AUTHINFO USER alice", f"AUTHINFO PASS {PASSWORD}", "AUTHINFO USER alice"], "502"),
    ("pass after login", ["AUTHINFO USER alice", f"AUTHINFO PASS {PASSWORD}", "AUTHINFO PASS x"], "502"),
    ("starttls after login", ["AUTHINFO USER alice", f"AUTHINFO PASS {PASSWORD}", "STARTTLS"], "502"),  # RFC 4642
    ("newnews bad date", ["NEWNEWS * 2020 0000"], "501"),
    ("ihave is refused", ["IHAVE <x@y.test>"], "435"),
]


class Context:
    """A server's article numbers of the group, in order."""

    def __init__(self, port):
        session = Session(port)
        _, lines = session.ask("LISTGROUP " + GROUP)
        session.close()
        self.numbers = [int(n) for n in lines]

    def position(self, number):
        return self.numbers.index(number) + 1 if number in self.numbers else ("not in group", number)

    def command(self, text):
        return text.format(None, *self.numbers)


def run(port, ctx, commands, reduce):
    session = Session(port)
    try:
        for command in commands[:-1]:
            session.ask(ctx.command(command))
        first, lines = session.ask(ctx.command(commands[-1]))
        return reduce(first, lines, ctx)
    finally:
        session.close()


@unittest.skipIf(innfixture.available(), innfixture.available())
class RepliesBesideInn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inn = innfixture.Inn(groups=(GROUP, READS) + CROSS)
        cls.ours = NewsServer(groups=[(GROUP, "Public Post"), ("local.ro", "Public"), ("other.new", "Public Post"),
                                      (READS, "Public Post")] + [(g, "Public Post") for g in CROSS])
        for port in (cls.inn.port, cls.ours.port):
            with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
                for text in ARTICLES + [CROSS_POST]:
                    c.post(text)
        cls.inn.wait_count(GROUP, len(ARTICLES))
        for group in CROSS:
            cls.inn.wait_count(group, 1)
        cls.ours.folder("local.ro")
        cls.ours.folder("other.new")
        cls.theirs_ctx = Context(cls.inn.port)
        cls.ours_ctx = Context(cls.ours.port)

    @classmethod
    def tearDownClass(cls):
        cls.ours.close()
        cls.inn.close()

    def test_the_table_against_inn(self):
        for name, commands, reduce in TABLE:
            with self.subTest(name):
                theirs = run(self.inn.port, self.theirs_ctx, commands, reduce)
                ours = run(self.ours.port, self.ours_ctx, commands, reduce)
                self.assertEqual(ours, theirs, (name, commands))

    def cross_post(self, port):
        """Of the cross-post: the server's name in its Path, what follows the
        name there, and the Xref of OVER, HDR and XHDR in each group (the
        numbers as positions in their groups)."""
        session = Session(port)
        try:
            _, head = session.ask("HEAD <x1@x.test>")
            path = next(l for l in head if l.startswith("Path: "))[len("Path: "):].split("!")
            positions = {}
            for group in CROSS:
                _, numbers = session.ask("LISTGROUP " + group)
                positions[group] = [int(n) for n in numbers]
            xrefs = []
            for group in CROSS:
                session.ask("GROUP " + group)
                _, over = session.ask("OVER 1-")
                xrefs.append(over[0].split("\t")[8].removeprefix("Xref: "))
                xrefs.append(session.ask("HDR Xref 1-")[1][0].partition(" ")[2])
                xrefs.append(session.ask("XHDR Xref 1-")[1][0].partition(" ")[2])
            xrefs.append(session.ask("HDR Xref <x1@x.test>")[1][0].partition(" ")[2])
        finally:
            session.close()
        shown = set()
        for xref in xrefs:
            server, *places = xref.split()
            pairs = [p.rpartition(":") for p in places]
            shown.add((server == path[0], tuple((g, positions[g].index(int(n)) + 1) for g, _, n in pairs)))
        return path[1].startswith(".POSTED"), path[2:], shown

    def test_a_cross_post_names_the_server_and_both_groups(self):
        theirs = self.cross_post(self.inn.port)
        ours = self.cross_post(self.ours.port)
        self.assertEqual(ours, theirs)
        self.assertEqual(ours, (True, ["client.test", "not-for-mail"], {(True, (("cross.one", 1), ("cross.two", 1)))}))

    def test_post_refusals(self):
        head = b"From: a@b.test\r\nNewsgroups: " + GROUP.encode() + b"\r\nSubject: r\r\n"
        cases = [
            ("a Date that is no date", head + b"Date: not a date\r\n\r\nx\r\n"),
            ("a Date on no day", head + b"Date: Thu, 30 Feb 2023 10:00:00 +0000\r\n\r\nx\r\n"),
            ("no From", b"Newsgroups: local.test\r\nSubject: r\r\n\r\nx\r\n"),
            ("no Newsgroups", b"From: a@b.test\r\nSubject: r\r\n\r\nx\r\n"),
            ("a Message-ID without @", head + b"Message-ID: <plain>\r\n\r\nx\r\n"),
            ("a Message-ID already there", head + b"Message-ID: <t1@x.test>\r\n\r\nx\r\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                replies = []
                for port in (self.inn.port, self.ours.port):
                    session = Session(port)
                    try:
                        first, _ = session.ask("POST")
                        self.assertTrue(first.startswith("340"), first)
                        session.raw.send(text.replace(b"\r\n.", b"\r\n..") + b".")
                        replies.append(session.raw.line()[:3])
                    finally:
                        session.close()
                self.assertEqual(replies[1], replies[0], what)

    def test_ids_dots_and_refused_posts_as_inn_reads_rfc_3977(self):
        """Message-ids compared octet for octet (RFC 3977 3.6), a received
        line's leading "." taken off (3.1.1), and the posts INN refuses
        (RFC 5536 3): each reply beside INN's, on the wire as sent."""
        head = b"From: a@b.test\r\nNewsgroups: " + READS.encode() + b"\r\n"
        posts = [
            ("an id", head + b"Subject: c\r\nMessage-ID: <Case.X@h>\r\n\r\n.x\r\n..y\r\n. z\r\nw\r\n"),
            ("the id in other letters is another article", head + b"Subject: c\r\nMessage-ID: <case.X@h>\r\n\r\nb\r\n"),
            ("no Subject", head + b"Message-ID: <r1@x.test>\r\n\r\nbody\r\n"),
            ("a blank Subject", head + b"Subject: \r\nMessage-ID: <r2@x.test>\r\n\r\nbody\r\n"),
            ("a NUL in the body", head + b"Subject: n\r\nMessage-ID: <r3@x.test>\r\n\r\nbo\0dy\r\n"),
            ("a NUL in a header", head + b"Subject: n\0x\r\nMessage-ID: <r4@x.test>\r\n\r\nbody\r\n"),
            ("a header line without a colon", head + b"Subject: c\r\nNoColonHere\r\nMessage-ID: <r5@x.test>\r\n\r\nb\r\n"),
        ]
        reads = [
            ("the id in capitals is unknown", "STAT <CASE.X@h>", code),
            ("each spelling finds its own", "STAT <case.X@h>", code_and_id),
            ("and the first its own", "STAT <Case.X@h>", code_and_id),
            ("a leading dot is taken off once", "BODY <Case.X@h>", list_lines),
            ("a refused post left nothing", "STAT <r1@x.test>", code),
        ]
        results = {}
        for port in (self.inn.port, self.ours.port):
            replies = []
            for what, text in posts:
                session = Session(port)
                try:
                    first, _ = session.ask("POST")
                    self.assertTrue(first.startswith("340"), (what, first))
                    session.raw.send(text + b".")  # the lines as they stand: no stuffing added
                    replies.append((what, session.raw.line()[:3]))
                finally:
                    session.close()
            if port == self.inn.port:
                self.inn.wait_count(READS, 2)
            ctx = Context(port)
            replies += [(what, run(port, ctx, [command], reduce)) for what, command, reduce in reads]
            results[port] = replies
        self.assertEqual(results[self.ours.port], results[self.inn.port])
        self.assertEqual(dict(results[self.ours.port])["a leading dot is taken off once"],
                         ("222", ["x", "..y", " z", "w"]))
        self.assertEqual([c for _, c in results[self.ours.port][:len(posts)]], ["240", "240"] + ["441"] * 5)

    def test_capabilities_name_over_by_message_id_and_help_lists_the_commands(self):
        # INN's OVER takes no Message-ID (503 above): RFC 3977 8.3.1's MSGID is ours alone.
        _, lines = run(self.ours.port, self.ours_ctx, ["CAPABILITIES"], list_lines)
        self.assertIn("OVER MSGID", lines)
        theirs = {l.split()[0] for l in run(self.inn.port, self.theirs_ctx, ["HELP"], list_lines)[1] if l.strip()}
        first, help_lines = run(self.ours.port, self.ours_ctx, ["HELP"], list_lines)
        ours = {l.split()[0] for l in help_lines}
        self.assertEqual(first, "100")
        # No certificate here: STARTTLS is offered nowhere (INN's HELP names it whatever its set-up).
        self.assertNotIn("STARTTLS", ours)
        self.assertNotIn("STARTTLS", run(self.ours.port, self.ours_ctx, ["CAPABILITIES"], list_lines)[1])
        self.assertLessEqual({"ARTICLE", "BODY", "GROUP", "HDR", "HEAD", "LIST", "LISTGROUP", "NEWNEWS", "OVER",
                              "POST", "STAT", "XOVER"}, ours)
        self.assertLessEqual(ours, theirs | {"AUTHINFO"})

    def test_overview_lines_of_a_three_line_article(self):
        ours = run(self.ours.port, self.ours_ctx, ["GROUP local.test", "XOVER {1}"], overview)
        self.assertEqual(ours, ("224", [("First thread", "Alice <alice@example.org>", "<t1@x.test>", "", "3")]))

    def test_over_by_message_id(self):
        # INN's overview cannot answer it (503); RFC 3977 8.3.2's form.
        first, lines = run(self.ours.port, self.ours_ctx, ["OVER <t2@x.test>"], list_lines)
        self.assertEqual(first, "224")
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("0\tRe: First thread\t"), lines)

    def test_list_flags_follow_the_rows(self):
        _, groups = run(self.ours.port, self.ours_ctx, ["LIST ACTIVE"], active)
        self.assertEqual(groups, {"local.test": (3, 1, "y"), "local.ro": "n", "other.new": "y", "cross.one": "y",
                                  "cross.two": "y", READS: "y"})
        _, groups = run(self.ours.port, self.ours_ctx, ["LIST ACTIVE local.*,!*.ro"], active)
        self.assertEqual(list(groups), ["local.test"])

    def test_the_rfc_table(self):
        for name, commands, expected in RFC_TABLE:
            with self.subTest(name):
                self.assertEqual(run(self.ours.port, self.ours_ctx, commands, code), expected, commands)

    def test_newnews_lists_what_arrived_after_the_date(self):
        yesterday = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1))
        since = yesterday.strftime("%Y%m%d %H%M%S") + " GMT"
        first, ids = run(self.ours.port, self.ours_ctx, [f"NEWNEWS local.* {since}"], list_lines)
        self.assertEqual((first, sorted(ids)), ("230", ["<t1@x.test>", "<t2@x.test>", "<t3@x.test>"]))
        self.assertEqual(run(self.ours.port, self.ours_ctx, [f"NEWNEWS other.*,!local.* {since}"], list_lines),
                         ("230", []))
        tomorrow = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=1))
        later = tomorrow.strftime("%Y%m%d %H%M%S") + " GMT"
        self.assertEqual(run(self.ours.port, self.ours_ctx, [f"NEWNEWS * {later}"], list_lines), ("230", []))
        # A post shows up at once.
        with nntplib.NNTP("127.0.0.1", self.ours.port, readermode=False, timeout=20) as c:
            c.post(b"From: a@b.test\r\nNewsgroups: other.new\r\nSubject: new\r\nMessage-ID: <new@x.test>\r\n\r\nx\r\n")
            _, ids = c.newnews("other.*", yesterday)
        self.assertEqual(ids, ["<new@x.test>"])

    def test_nntplib_reads_both_servers_alike(self):
        seen = {}
        for port in (self.inn.port, self.ours.port):
            with nntplib.NNTP("127.0.0.1", port, readermode=False, timeout=20) as c:
                caps = c.getcapabilities()
                _, count, first, last, _ = c.group(GROUP)
                _, overviews = c.over((first, last))
                _, info = c.article("<t1@x.test>")
                seen[port] = (count, "OVER" in caps, [o["subject"] for _, o in overviews],
                              [o[":lines"] if ":lines" in o else o["lines"] for _, o in overviews],
                              info.lines[-3:], c.date()[1].year)
        self.assertEqual(seen[self.ours.port], seen[self.inn.port])


if __name__ == "__main__":
    unittest.main()
