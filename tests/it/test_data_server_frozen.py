"""The services with their tables in the data server ("Use Active Template"
1) while the data server is stopped with SIGSTOP: a command that needs a
table waits at most the data server's bound and answers its protocol's
temporary failure (SMTP 451, POP3 "-ERR [SYS/TEMP]", IMAP "NO
[UNAVAILABLE]", NNTP 403); once the services know the server is silent,
new SMTP, POP3, IMAP and NNTP connections are greeted at once and such
commands are answered at once; the log names the data server; after
SIGCONT every protocol logs in again."""

import os
import shutil
import signal
import socket
import struct
import tempfile
import time
import unittest

import test_data_server_services as services
from test_data_server_services import DOMAIN, PASSWORD, wait_for
from test_nntp_readers import Pane

# The data server's bound of one call (ZRDataClient::kServiceCallBoundMs).
# A stopped data server answers nothing: a session that answers while it is
# stopped was not waiting for it beyond that bound. How long a client here
# waits for a greeting or an answer: far beyond the bound, so that a reply
# is the evidence and a missing one fails the test, not a slow machine.
BOUND = 10
WAIT = 6 * BOUND


class Line:
    """One client connection: the greeting, then a command at a time."""

    def __init__(self, port, timeout=WAIT):
        start = time.monotonic()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.greeting = self.file.readline().decode(errors="replace")
        self.greeted_after = time.monotonic() - start

    def ask(self, line, until=None):
        """The answer's last line (until: a prefix that ends a multi-line
        answer), and how long it took."""
        start = time.monotonic()
        self.sock.sendall(line.encode() + b"\r\n")
        while True:
            answer = self.file.readline().decode(errors="replace")
            if not answer or until is None or answer.startswith(until) or answer[3:4] == " ":
                return answer, time.monotonic() - start

    def ask_block(self, line):
        """The answer's first line and, for a positive one, the lines of its
        block up to the "." that ends it."""
        self.sock.sendall(line.encode() + b"\r\n")
        first = self.file.readline().decode(errors="replace")
        lines = []
        if first[:1] == "2":
            while True:
                answer = self.file.readline().decode(errors="replace")
                if not answer or answer == ".\r\n":
                    break
                lines.append(answer)
        return first, lines

    def close(self):
        self.file.close()
        self.sock.close()


# The NNTP commands whose answer is a list drawn from the group table.
NNTP_LISTS = ("LIST", "LIST ACTIVE", "LIST ACTIVE local.*", "LIST NEWSGROUPS", "LIST ACTIVE.TIMES",
              "NEWGROUPS 19700101 000000", "NEWNEWS * 19700101 000000")


class FrozenDataServer(unittest.TestCase):
    # The installation of the data-server services test: the same services,
    # tables and user.
    run_program = services.ServicesOnTheDataServer.__dict__["run_program"]
    add_user = services.ServicesOnTheDataServer.__dict__["add_user"]
    curl = services.ServicesOnTheDataServer.__dict__["curl"]
    frozen = None

    @classmethod
    def setUpClass(cls):
        services.ServicesOnTheDataServer.__dict__["setUpClass"].__func__(cls)

    @classmethod
    def tearDownClass(cls):
        if cls.frozen:
            os.kill(cls.frozen, signal.SIGCONT)
        services.ServicesOnTheDataServer.__dict__["tearDownClass"].__func__(cls)

    @classmethod
    def serving(cls):
        path = os.path.join(cls.inst.sysroot, "run", "quillmere", "OvaData.sock")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(path)
            return struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]

    @staticmethod
    def stopped(pid):
        """Whether every thread of the process is stopped: kill returns
        before a SIGSTOP has stopped them all."""
        tasks = f"/proc/{pid}/task"
        try:
            states = []
            for task in os.listdir(tasks):
                with open(os.path.join(tasks, task, "stat")) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            return False
        return bool(states) and all(state == "T" for state in states)

    def logins(self):
        """Each protocol's command that needs the users table, on a new
        connection: (greeting time, answer, answer time) by protocol."""
        out = {}
        smtp = Line(self.smtp_port)
        smtp.ask("EHLO client.test", until="250 ")
        smtp.ask("MAIL FROM:<ext@remote.test>")
        out["SMTP"] = (smtp.greeted_after, *smtp.ask(f"RCPT TO:<v1@{DOMAIN}>"))
        smtp.close()
        pop = Line(self.ports["POP3"])
        pop.ask("USER v1")
        out["POP3"] = (pop.greeted_after, *pop.ask(f"PASS {PASSWORD}"))
        pop.close()
        imap = Line(self.ports["IMAP"])
        out["IMAP"] = (imap.greeted_after, *imap.ask(f"a1 LOGIN v1 {PASSWORD}", until="a1 "))
        imap.close()
        news = Line(self.ports["NEWS"])
        news.ask("AUTHINFO USER v1")
        out["NNTP"] = (news.greeted_after, *news.ask(f"AUTHINFO PASS {PASSWORD}"))
        news.close()
        return out

    def test_frozen_then_thawed(self):
        temporary = {"SMTP": "451 ", "POP3": "-ERR [SYS/TEMP]", "IMAP": "a1 NO [UNAVAILABLE]", "NNTP": "403 "}
        working = {"SMTP": "250 ", "POP3": "+OK", "IMAP": "a1 OK", "NNTP": "281 "}
        before = self.logins()
        for protocol, answer in working.items():
            self.assertTrue(before[protocol][1].startswith(answer), (protocol, before[protocol]))

        # A reader lists the group; an IMAP and a POP3 session and a web mail
        # session are open.
        news = Line(self.ports["NEWS"])
        first, groups = news.ask_block("LIST ACTIVE")
        self.assertTrue(first.startswith("215 ") and any(g.startswith("local.news ") for g in groups),
                        (first, groups))
        imap = Line(self.ports["IMAP"])
        self.assertTrue(imap.ask(f"a1 LOGIN v1 {PASSWORD}", until="a1 ")[0].startswith("a1 OK"))
        mailbox = Line(self.ports["POP3"])
        mailbox.ask("USER v1")
        self.assertTrue(mailbox.ask(f"PASS {PASSWORD}")[0].startswith("+OK"))
        jar = os.path.join(self.inst.root, "frozen-jar")
        status, _ = self.curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=v1", "--data-urlencode",
                              f"QVPASSWORD={PASSWORD}", jar=jar)
        self.assertRegex(status, r"^HTTP/1\.1 (200|30\d) ")

        # Sessions opened before the freeze: their first command that needs
        # a table finds the server silent within its bound.
        smtp = Line(self.smtp_port)
        smtp.ask("EHLO client.test", until="250 ")
        smtp.ask("MAIL FROM:<ext@remote.test>")
        pop = Line(self.ports["POP3"])
        pop.ask("USER v1")
        type(self).frozen = pid = self.serving()
        os.kill(pid, signal.SIGSTOP)
        stopped = time.monotonic()
        try:
            self.assertTrue(wait_for(lambda: self.stopped(pid), 10), "the data server did not stop")
            first = {"SMTP": smtp.ask(f"RCPT TO:<v1@{DOMAIN}>"), "POP3": pop.ask(f"PASS {PASSWORD}")}
            # How long the services took to find the server silent: no
            # earlier than the bound of a call made after the stop.
            found_silent = time.monotonic() - stopped
            smtp.close()
            pop.close()
            frozen = self.logins()
            # Every list of groups, on the reader's session and on a new
            # one: the temporary failure, never an empty list.
            fresh = Line(self.ports["NEWS"])
            lists = {(session, command): session_line.ask_block(command)
                     for session, session_line in (("open", news), ("new", fresh)) for command in NNTP_LISTS}
            fresh.close()
            # Answers that need no table: the folders, the subscriptions
            # and the maildrop of sessions already logged in.
            imap_list = imap.ask('a2 LIST "" *', until="a2 ")[0]
            imap_lsub = imap.ask('a3 LSUB "" *', until="a3 ")[0]
            pop_stat = mailbox.ask("STAT")[0]
            # The web mail: a session or a sign-in the users table cannot
            # confirm is "unavailable", not "signed out" or "wrong password".
            web_session = self.curl("/newmessage.html", jar=jar)[0]
            web_sign_in = self.curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=v1", "--data-urlencode",
                                    f"QVPASSWORD={PASSWORD}", jar=os.path.join(self.inst.root, "frozen-jar2"))[0]
            log = self.inst.log()
        finally:
            os.kill(pid, signal.SIGCONT)
            type(self).frozen = None
        for protocol in ("SMTP", "POP3"):
            with self.subTest("the first command that needs a table", protocol=protocol):
                # Answered while the server was still stopped: bounded.
                answer, _ = first[protocol]
                self.assertTrue(answer.startswith(temporary[protocol]), answer)
        for protocol, (greeted, answer, took) in frozen.items():
            with self.subTest("while frozen", protocol=protocol):
                # Greeted without the data server's bound, answered at once:
                # each well within the wait that found the server silent.
                self.assertLess(greeted, found_silent / 2, protocol)
                self.assertTrue(answer.startswith(temporary[protocol]), answer)
                self.assertLess(took, found_silent / 2, protocol)
        self.assertIn("The Data Server OvaData Does Not Answer", log)
        for (session, command), (answer, lines) in lists.items():
            with self.subTest("a list of groups while frozen", session=session, command=command):
                self.assertTrue(answer.startswith("403 "), (answer, lines))
        self.assertTrue(imap_list.startswith("a2 OK"), imap_list)
        self.assertTrue(imap_lsub.startswith("a3 OK"), imap_lsub)
        self.assertTrue(pop_stat.startswith("+OK"), pop_stat)
        self.assertTrue(web_session.startswith("HTTP/1.1 503 "), web_session)
        self.assertTrue(web_sign_in.startswith("HTTP/1.1 503 "), web_sign_in)
        news.close()
        imap.close()
        mailbox.close()

        # Thawed: each protocol logs in again within a bounded wait.
        for protocol, answer in working.items():
            with self.subTest("after SIGCONT", protocol=protocol):
                self.assertTrue(wait_for(lambda: self.logins()[protocol][1].startswith(answer), 30), protocol)
        self.assertIn("The Data Server OvaData Answers Again", self.inst.log())
        # The sign-in the frozen server could not check was held against
        # nobody: the address signs in again.
        self.assertTrue(wait_for(lambda: self.curl("/webmaillogin.html", "--data-urlencode", "QVUSERNAME=v1",
                                                   "--data-urlencode", f"QVPASSWORD={PASSWORD}",
                                                   jar=os.path.join(self.inst.root, "thawed-jar"))[0]
                                 .startswith(("HTTP/1.1 200", "HTTP/1.1 30")), 30))

    @unittest.skipUnless(shutil.which("tmux") and shutil.which("tin") and shutil.which("slrn"),
                         "needs tmux, tin and slrn")
    def test_readers_keep_their_newsrc_and_say_the_server_failed(self):
        # A reader's newsrc of the group, as a reader left it yesterday.
        home = tempfile.mkdtemp(prefix="reader.", dir=self.inst.root)
        newsrc = "local.news: 1-5\n"
        for name in (".newsrc", ".jnewsrc"):
            with open(os.path.join(home, name), "w") as f:
                f.write(newsrc)
        with open(os.path.join(home, ".slrnrc"), "w") as f:
            f.write('set hostname "example.org"\nset username "tester"\nset realname "Tester"\n')
        port = self.ports["NEWS"]
        type(self).frozen = pid = self.serving()
        os.kill(pid, signal.SIGSTOP)
        try:
            self.assertTrue(wait_for(lambda: self.stopped(pid), 10), "the data server did not stop")
            # tin reads the active file; slrn builds its group list from it.
            tin = Pane(self, "zrtin-", f"env HOME={home} TERM=xterm NNTPSERVER=127.0.0.1 tin -r -p {port}")
            tin_said = tin.wait(r"retrieve active|no newsgroups", WAIT)
            # slrn with the reader's newsrc, then quit (which writes it);
            # and a reader setting slrn up, whose group list it cannot get.
            slrn = Pane(self, "zrslrn-", f"env HOME={home} TERM=xterm slrn --nntp -h 127.0.0.1 -p {port} "
                                         f"-f {home}/.jnewsrc")
            slrn.wait(r"News Groups", WAIT)
            slrn.keys("q")
            slrn.wait(r"really want to quit", WAIT)
            slrn.keys("y")
            self.assertTrue(wait_for(lambda: not os.path.exists(os.path.join(home, ".jnewsrc-lock")), WAIT))
            created = Pane(self, "zrslrn-", f"env HOME={home} TERM=xterm slrn --nntp -h 127.0.0.1 -p {port} "
                                            f"-f {home}/.first-jnewsrc --create")
            slrn_said = created.wait(r"failed LIST ACTIVE|News Groups", WAIT)
        finally:
            os.kill(pid, signal.SIGCONT)
            type(self).frozen = None
        self.assertIn("Can't retrieve active", tin_said)
        self.assertIn("Server failed LIST ACTIVE", slrn_said)
        for name in (".newsrc", ".jnewsrc"):
            with open(os.path.join(home, name)) as f:
                self.assertEqual(f.read(), newsrc, name)


if __name__ == "__main__":
    unittest.main()
