"""The console switches of the mail-access program ZRPop3, run as real
programs on a temporary installation: the statistics table and document,
the TLS self-tests (an in-memory handshake), the account and message
imports, the one-message sender against an SMTP sink of the test's own,
service control through the local manager, and the background threads of
a running service (a statistics line on its event, the saver's pass, the
stop by SIGTERM)."""

import glob
import os
import re
import signal
import socket
import socketserver
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

from zrfixture import Installation, find_program

SERVICE_KEYS = {
    "Pop3 port": "0",
    "Pop3 Service IP": "127.0.0.1",
    "Http Enable": "0",
    "Imap Enable": "0",
    "News Enable": "0",
    "Pop3 Enable DNS BL Threading": "0",
}

STAT_HEADER = ("Date;Events;Mutex;Semaphores;Files;Threads;Basic Threads;Socket Accept;Socket Connect;Socket;"
               "Pop3;Imap;Http;News;Thread Manager;Thread Managed;Directory;Critical Sections;Pop3 Maximum;"
               "Imap Maximum;Http Maximum;News Maximum;Pop3 Total;Imap Total;Http Total;News Total;"
               "Socket Maximum;Socket Total;")


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def alive(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Console(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.program = find_program("ZRPop3")

    def tearDown(self):
        self.inst.close()

    def run_switch(self, *args, env=None, timeout=120):
        code, out, _ = self.run_switch_errors(*args, env=env, timeout=timeout)
        return code, out

    def run_switch_errors(self, *args, env=None, timeout=120):
        """The exit code, the output and the error output."""
        result = subprocess.run([self.program, *args], env=self.inst.env(env), capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")

    def store(self):
        return os.path.join(self.inst.home, "Pop3Mail")


class Statistics(Console):
    def test_stats_prints_64_counter_rows(self):
        self.assertEqual(self.run_switch("-zerostats")[0], 0)
        code, out = self.run_switch("-stats")
        self.assertEqual(code, 0)
        lines = out.split("\n")
        self.assertEqual(lines[0].split(), ["Label", "Count", "Total", "Maximum"])
        counters = lines[1:lines.index("")]
        self.assertEqual(len(counters), 64)
        self.assertEqual(counters[0].split(), ["SHARE_POP3_TABLE", "0", "0", "0"])
        for row in counters:  # a label may hold blanks ("NOT KNOWN"): three numbers end the row
            self.assertEqual(len(row), 32 + 3 * 17, row)
            self.assertTrue(all(v.lstrip("-").isdigit() for v in row[32:].split()), row)
        self.assertIn("IP Addresses For:", out)

    def test_xmlstats_is_a_document_of_64_counters_and_16_tables(self):
        code, out = self.run_switch("/XMLSTATS")
        self.assertEqual(code, 0)
        root = ElementTree.fromstring(out.encode("iso-8859-1"))
        self.assertEqual(root.tag, "Statistics")
        self.assertEqual(root.get("DataVersion"), "4.9.07.020")
        self.assertEqual(len(root.findall("./Counters/CountersHeaders/CountersValues")), 64)
        self.assertEqual(len(root.findall("./Addresses/AddressesHeaders/ProtocolList")), 16)

    def test_version_and_unknown_switch_words(self):
        self.assertEqual(self.run_switch("xversion"),
                         (0, "Version: 4.9.07.020\r\nDate:    Tue Apr 27 19:20 2010\r\nBuild:   1780\r\n"))
        # A switch whose argument is missing does nothing and fails.
        for args in (["-importusers"], ["-importmessages", "box1", "/tmp"], ["-checklocal"]):
            self.assertEqual(self.run_switch(*args), (1, ""), args)


class TlsSelfTest(Console):
    def test_server_handshake_in_memory(self):
        cert, key = self.inst.certificate("pop3.example.test")
        code, out = self.run_switch("-testschannelserver", cert, key)
        self.assertEqual(code, 0, out)
        self.assertIn("Using : <%s>\r\n" % cert, out)
        self.assertIn("Subject: '/CN=pop3.example.test'\r\n", out)
        self.assertIn("Issuer:  '/CN=pop3.example.test'\r\n", out)
        self.assertTrue(out.endswith("\r\nTestSChannelServer: OK\n"), out)
        # Without a word: the POP3S certificate and key of the settings.
        self.inst.set_key("ZRPop3Server", "CA - Cert Auth POP3S Cert", cert)
        self.inst.set_key("ZRPop3Server", "CA - Cert Auth POP3S Key", key)
        code, out = self.run_switch("-testschannelserver")
        self.assertEqual(code, 0, out)
        self.assertNotIn("Using", out)
        code, out = self.run_switch("-testschannelclient")
        self.assertEqual((code, out), (0, "\r\nTestSChannelClient: OK\n"))

    def test_missing_certificate_fails(self):
        code, out, err = self.run_switch_errors("-testschannelserver", os.path.join(self.inst.root, "missing.cert"))
        self.assertEqual(code, 1)
        self.assertNotIn("OK", out)
        self.assertIn('"SSL_CTX_use_certificate_file" - ', err)


class ImportUsers(Console):
    def users(self):
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt")) as f:
            return [line.split("|") for line in f.read().splitlines() if line and not line.startswith("!")]

    def test_accounts_from_a_directory_export(self):
        export = os.path.join(self.inst.root, "output3.txt")
        with open(export, "w") as f:
            f.write("dn: CN=Alice,CN=Users,DC=example,DC=test\r\n"
                    "dn: CN=ALICE,CN=Users,DC=example,DC=test\r\n"
                    "dn: cn=bob,CN=Users,DC=example,DC=test\r\n"
                    "dn: CN=../x,CN=Users,DC=example,DC=test\r\n")
        code, out, err = self.run_switch_errors("-importusers", export)
        self.assertRegex(out, r"^Pop3 Service - Importing Users\.\.\.\r\nAdded Alice Password [A-Za-z0-9]{16}\r\n"
                              r"Added bob Password [A-Za-z0-9]{16}\r\n2 Accounts Imported\r\n$")
        self.assertEqual(err, "E: Mailbox '../x' Refused: a mailbox is one name of letters, digits, '.', '_', "
                              "'@', '+' and '-', not starting with '.', not a reserved name, at most 128 characters\r\n")
        self.assertEqual(code, 1)  # a line was refused
        users = self.users()
        self.assertEqual([(u[0], u[2], u[3], u[6]) for u in users], [("Alice", "Alice", "0", "0"),
                                                                     ("bob", "bob", "0", "0")])
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "x")))
        # Passwords are scrambled in the file; the ones made are shown once,
        # on the output, and reach no log.
        self.assertNotIn(users[0][1], out)
        for password in re.findall(r"Password (\S+)\r\n", out):
            self.assertNotIn(password, self.inst.log())
        # Again: nothing new, success.
        with open(export, "w") as f:
            f.write("dn: CN=alice,CN=Users\n")
        self.assertEqual(self.run_switch("-importusers", export),
                         (0, "Pop3 Service - Importing Users...\r\n0 Accounts Imported\r\n"))
        none = os.path.join(self.inst.root, "none.txt")
        self.assertEqual(self.run_switch_errors("-importusers", none),
                         (1, "Pop3 Service - Importing Users...\r\n0 Accounts Imported\r\n",
                          f"E: unable to read {none}: No such file or directory\r\n"))

    def test_smtp_addresses_for_the_accounts(self):
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w") as f:
            f.write("box1|pw|box1|0|||0||\nbox2|pw|carol@example.test|0|||0||\nbox3|pw|box3|0|||1||\n")
        code, out = self.run_switch("-createsmtpusers", "d.test")
        self.assertEqual((code, out), (0, "Pop3 Service - Create Smtp Users...\r\nAdded box1@d.test\r\n"
                                          "Added carol@example.test\r\n2 Accounts Created\r\n"))
        with open(os.path.join(self.inst.config, "LocalUsers.txt")) as f:
            rows = [line.split("|")[:2] for line in f.read().splitlines() if line and not line.startswith("!")]
        self.assertEqual(rows, [["box1@d.test", "box1"], ["carol@example.test", "carol@example.test"]])


class ImportMessages(Console):
    def test_a_tree_enters_the_store_with_crlf_and_ascending_numbers(self):
        source = os.path.join(self.inst.root, "export")
        os.makedirs(os.path.join(source, "2009"))
        bodies = {}
        for name, text in (("a.msg", b"Subject: a\nline\n"), ("b.msg", b"Subject: b\r\n\r\nbody\r\n"),
                           ("c.msg", b"Subject: c\n.\n..x\nno end"), ("skip.txt", b"x\n"),
                           (os.path.join("2009", "old.msg"), b"Subject: old\n")):
            with open(os.path.join(source, name), "wb") as f:
                f.write(text)
            bodies[os.path.basename(name)] = text
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w") as f:
            f.write("box1|pw|box1|0|||0||\n")
        code, out = self.run_switch("-importmessages", "box1\\Archive", source, "*.msg", timeout=60)
        self.assertEqual(code, 0, out)
        self.assertEqual(out.split("\r\n")[:2], ["Pop3 Service - Importing Messages...",
                                                 "S: Importing Messages from %s/2009 into box1/Archive/2009" % source])
        self.assertEqual(out.count("SuccessFully Imported"), 4)
        self.assertNotIn("skip.txt", out)

        archive = os.path.join(self.store(), "box1", "Archive")
        names = sorted(n for n in os.listdir(archive) if not n.startswith(".") and n != "2009")
        self.assertEqual(len(names), 3)
        for name in names:
            self.assertRegex(name, r"^\d{23}\.in_$")
        uids = [int(n[14:23]) for n in names]
        self.assertEqual(uids, sorted(set(uids)))
        contents = []
        for name in names:
            with open(os.path.join(archive, name), "rb") as f:
                contents.append(f.read())
        self.assertEqual(contents, [b"Subject: a\r\nline\r\n", b"Subject: b\r\n\r\nbody\r\n",
                                    b"Subject: c\r\n.\r\n..x\r\nno end"])
        old = [n for n in os.listdir(os.path.join(archive, "2009")) if not n.startswith(".")]
        self.assertEqual(len(old), 1)
        self.assertLess(int(old[0][14:23]), uids[0])  # sub-folders first

    def test_unsafe_mailbox_is_refused(self):
        source = os.path.join(self.inst.root, "export")
        os.makedirs(source)
        with open(os.path.join(source, "a.msg"), "w") as f:
            f.write("x\n")
        code, out, err = self.run_switch_errors("-importmessages", "../outside", source, "*.msg")
        self.assertEqual(code, 1)
        self.assertIn("E: refused mailbox ../outside", err)
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "outside")))


class SmtpSink:
    """An SMTP server on a kernel-picked port that records what it got. A
    recipient beginning with "refused" gets 550."""

    def __init__(self):
        self.sessions = []
        sink = self

        class Handler(socketserver.StreamRequestHandler):
            def reply(self, text):
                self.wfile.write(text.encode() + b"\r\n")

            def handle(self):
                session = {"commands": [], "data": None}
                sink.sessions.append(session)
                self.wfile.write(b"220-sink.test first line\r\n220 sink.test ready\r\n")
                while True:
                    line = self.rfile.readline()
                    if not line:
                        return
                    command = line.decode().rstrip("\r\n")
                    session["commands"].append(command)
                    verb = command.split(" ", 1)[0].upper()
                    if verb == "RCPT" and "<refused" in command:
                        self.reply("550 5.1.1 no such user")
                    elif verb == "DATA":
                        self.reply("354 go ahead")
                        data = b""
                        while True:
                            chunk = self.rfile.readline()
                            if not chunk or chunk == b".\r\n":
                                break
                            data += chunk[1:] if chunk.startswith(b".") else chunk
                        session["data"] = data
                        self.reply("250 2.0.0 queued")
                    elif verb == "QUIT":
                        self.reply("221 bye")
                        return
                    else:
                        self.reply("250-sink.test\r\n250 OK" if verb == "EHLO" else "250 OK")

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class MailSender(Console):
    def setUp(self):
        super().setUp()
        self.sink = SmtpSink()
        self.inst.set_key("ZRSmtpServer", "Local Host Name", "console.example.test")
        self.inst.set_key("ZRSmtpServer", "Local Domain", "example.test")

    def tearDown(self):
        self.sink.close()
        super().tearDown()

    def send(self, body_path, to="bob@example.test", subject="Report"):
        code, out, _ = self.send_errors(body_path, to, subject)
        return code, out

    def send_errors(self, body_path, to="bob@example.test", subject="Report"):
        return self.run_switch_errors("-mail", "-from", "alice@example.test", "-to", to, "-h", "127.0.0.1",
                                      "-p", str(self.sink.port), "-s", subject, "-m", body_path)

    def test_body_arrives_equal_to_the_file(self):
        body = (b"First line\r\n.\r\n.x starts with a dot\r\n" + b"y" * 998 + b"\r\n" + b"\r\n"
                b"last line\r\n")
        path = os.path.join(self.inst.root, "body.txt")
        with open(path, "wb") as f:
            f.write(body)
        code, out = self.send(path)
        self.assertEqual((code, out), (0, "Pop3 Service - Mail...\r\nMail Has Been Sent\r\n"))
        self.assertEqual(len(self.sink.sessions), 1)
        session = self.sink.sessions[0]
        self.assertEqual(session["commands"][:4], ["HELO console.example.test", "MAIL FROM: <alice@example.test>",
                                                   "RCPT TO: <bob@example.test>", "DATA"])
        self.assertEqual(session["commands"][-1], "QUIT")
        header, received = session["data"].split(b"\r\n\r\n", 1)
        self.assertEqual(received, body)
        fields = dict(line.split(": ", 1) for line in header.decode().split("\r\n"))
        self.assertEqual(fields["Subject"], "Report")
        self.assertEqual(fields["From"], "alice@example.test")
        self.assertEqual(fields["To"], "bob@example.test")
        self.assertEqual(fields["Content-Type"], "text/plain; charset=iso-8859-1")
        self.assertTrue(fields["Message-ID"].endswith("@example.test>"))

    def test_refusal_missing_file_and_missing_options(self):
        path = os.path.join(self.inst.root, "page.HTML")
        with open(path, "w") as f:
            f.write("<p>hi</p>\n")
        code, out, err = self.send_errors(path, to="refused@example.test")
        self.assertEqual(code, 1)
        self.assertIn("550 5.1.1 no such user\r\n", err)
        self.assertNotIn("QUIT", self.sink.sessions[-1]["commands"])
        self.assertIsNone(self.sink.sessions[-1]["data"])

        code, out, err = self.send_errors(os.path.join(self.inst.root, "missing.txt"))
        self.assertEqual(code, 1)
        self.assertIn("File <%s> Not Found" % os.path.join(self.inst.root, "missing.txt"), err)
        self.assertEqual(len(self.sink.sessions), 1)  # nothing was sent

        code, out, err = self.run_switch_errors("-mail", "-from", "a@example.test", "-to", "b@example.test")
        self.assertEqual(code, 1)
        self.assertIn(" - Insufficient parameters\r\n", err)

        code, out = self.send(path, subject="")
        self.assertEqual(code, 0, out)
        header = self.sink.sessions[-1]["data"].split(b"\r\n\r\n", 1)[0].decode()
        self.assertIn("Subject: Message From alice@example.test\r\n", header)
        self.assertIn("Content-Type: text/html; charset=iso-8859-1", header)


class RunningService(Console):
    def setUp(self):
        super().setUp()
        for key, value in SERVICE_KEYS.items():
            self.inst.set_key("ZRPop3Server", key, value)

    def status(self):
        path = os.path.join(self.inst.sysroot, "run", "quillmere", "ZRPop3.status")
        values = {}
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if "=" in line:
                        key, value = line.rstrip("\n").split("=", 1)
                        values[key] = value
        return values

    def test_local_manager_installstart_and_stopremove(self):
        env = {"ZR_SERVICE_BACKEND": "local"}
        record = os.path.join(self.inst.sysroot, "var", "lib", "quillmere", "services", "ZRPop3.ini")
        try:
            self.assertEqual(self.run_switch("-installstart", env=env),
                             (0, "Pop3 Service - Installing and Starting...\r\n"))
            self.assertTrue(os.path.exists(record))
            self.assertTrue(wait_for(lambda: self.status().get("state") == "4"))  # RUNNING
            pid = int(self.status()["pid"])
            self.assertTrue(wait_for(lambda: "**** Starting - ZRPop3 ****" in self.inst.log()))
            self.assertEqual(self.run_switch("/Uninstall", env=env),
                             (0, "Pop3 Service - Stopping and Removing...\r\n"))
            # STOPPED: the service's process is gone after its stop lines, and
            # the removal took its record and status with it.
            self.assertTrue(wait_for(lambda: not alive(pid)))
            self.assertIn("**** Stopping - ZRPop3 ****", self.inst.log())
            self.assertFalse(os.path.exists(record))
            self.assertEqual(self.status(), {})
            # Nothing installed any more: a stop fails.
            self.assertEqual(self.run_switch("-stop", env=env)[0], 1)
        finally:
            pid = self.status().get("pid", "0")
            if pid not in ("", "0"):
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass

    def test_statistics_event_saver_and_sigterm(self):
        program = self.inst.start("ZRPop3", "-debug")
        self.assertTrue(wait_for(lambda: "STT: " in self.inst.log() or "SAV: Saver Thread Sleeping" in self.inst.log()))
        setter = find_program("zrpop3_set_event")
        for _ in range(2):
            subprocess.run([setter, "ZRPop3 - Statistic Event"], env=self.inst.env(), check=True)
            time.sleep(0.3)

        def stat_lines():
            text = ""
            for path in glob.glob(os.path.join(self.inst.home, "Log", "STAT_ZRPop3_*.log")):
                with open(path) as f:
                    text += f.read()
            return text.splitlines()

        self.assertTrue(wait_for(lambda: len(stat_lines()) == 3), stat_lines())
        lines = stat_lines()
        self.assertEqual(lines[0], STAT_HEADER)
        for line in lines[1:]:
            self.assertRegex(line, r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d;(-?\d+;){27}$")

        subprocess.run([setter, "ZRPop3 - Saver Event"], env=self.inst.env(), check=True)
        self.assertTrue(wait_for(lambda: "SAV: Saver Thread Ending..." in self.inst.log()))
        self.assertEqual(program.stop(60), 0)
        log = self.inst.log()
        # A thread the stop did not wake is waited for and then named.
        self.assertNotIn("did not stop within", log)
        self.assertNotIn("left to end on its own", log)
        self.assertIn("SAV: Terminating Pop3 Saver Thread...", log)
        self.assertIn("STT: Terminating Statistics Thread...", log)
        self.assertIn("CLR: Cleaner Thread Ending...", log)


if __name__ == "__main__":
    unittest.main()
