"""Accounts added while the data server is killed again and again ("Use
Active Template" 1, ZRSmtp and ZRPop3 running on it): each OvaData that
serves is killed at most 0.3 s after it began to answer, at a moment drawn
anew each time (a server still loading its tables is left alone, so the
storm goes on at any speed of the machine) while ZRSmtp -usersettings adds
accounts (a login and its address) one after another, each add meeting a
kill at a moment of its run too. Every add ends by itself (the tool's own
bound on the data server ends its waits; the test's limit on it is six
times that bound); one that succeeded is whole
(in both table files, logs in with poplib, gets the mail sent to it), one
that failed left no row in any table and says that the data server failed.
(A server killed while it starts is the C++ tests' case.)"""

import glob
import os
import poplib
import random
import signal
import smtplib
import socket
import struct
import subprocess
import threading
import time
import unittest

from zrfixture import Installation, announced_ports, find_program, wait_for

DOMAIN = "local.test"
# Ten adds meet enough kills for the suite; ZR_KILL_ADDS=30 runs the longer storm.
ADDS = int(os.environ.get("ZR_KILL_ADDS", "10"))
KILL_EVERY = 0.3


class Killer:
    """Kills this installation's data server once it has answered for a
    time drawn up to KILL_EVERY seconds, again and again."""

    def __init__(self, sysroot):
        self.path = os.path.join(sysroot, "run", "quillmere", "OvaData.sock")
        self.random = random.Random(57)
        self.kills = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def serving(self):
        """The pid of the server that answers on the socket, or None."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(1)
                s.connect(self.path)
                pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                             struct.calcsize("3i")))
                return pid
        except OSError:
            return None

    def kill_now(self):
        pid = self.serving()
        if pid is not None:
            self.kill(pid)

    def kill(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
            self.kills += 1
        except ProcessLookupError:
            pass

    def run(self):
        since = {}
        while not self.stopping.wait(0.02):
            pid = self.serving()
            if pid is None:
                continue
            since.setdefault(pid, time.monotonic() + self.random.uniform(0.02, KILL_EVERY))
            if time.monotonic() >= since[pid]:
                self.kill(pid)

    def stop(self):
        self.stopping.set()
        self.thread.join()


class AddsWhileTheDataServerDies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN,
                           "Local Host Name": "mx", "Consider MX Not Local": "0", "Sleep On DNS Black List": "0",
                           "Check Email DnsBL": "0", "Archive Mails": "0", "Use Active Template": "1"}.items():
            inst.set_key("ZRSmtpServer", key, value)
        for key, value in {"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0",
                           "Pop3 Enable DNS BL Threading": "0"}.items():
            inst.set_key("ZRPop3Server", key, value)
        assert cls.run_program("OvaData", "-RegServer").returncode == 0
        smtp = inst.start("ZRSmtp", "-debug")
        cls.smtp_port = smtp.port
        pop3 = inst.start("ZRPop3", "-debug", expect_listening=False)
        cls.pop3_port = announced_ports(pop3, {"POP3"})["POP3"]

        # The same add with no kill.
        added = cls.run_program("ZRSmtp", "-usersettings", "add", "mailbox", "base", "localuser", "base",
                                "localpassword", "p-base", "mail", f"base@{DOMAIN}")
        assert added.returncode == 0, added.stdout + added.stderr
        killer = Killer(inst.sysroot)
        cls.results = []
        try:
            for i in range(ADDS):
                start = time.monotonic()
                tool = subprocess.Popen([find_program("ZRSmtp"), "-usersettings", "add", "mailbox", f"k{i}",
                                         "localuser", f"k{i}", "localpassword", f"p-{i}", "mail", f"k{i}@{DOMAIN}"],
                                        env=inst.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # Each add meets a kill somewhere in its run, too.
                time.sleep(killer.random.uniform(0.0, 0.25))
                killer.kill_now()
                stdout, stderr = tool.communicate(timeout=120)
                cls.results.append((subprocess.CompletedProcess(tool.args, tool.returncode, stdout, stderr),
                                    time.monotonic() - start))
        finally:
            killer.stop()
        cls.kills = killer.kills

    @classmethod
    def tearDownClass(cls):
        for program in cls.inst.programs:
            program.stop()
        subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"], env=cls.inst.env())
        cls.inst.close()

    @classmethod
    def run_program(cls, name, *args):
        return subprocess.run([find_program(name), *args], env=cls.inst.env(), capture_output=True, text=True,
                              timeout=120)

    def table(self, name):
        with open(os.path.join(self.inst.config, name), "rb") as f:
            return f.read()

    def inbox(self, mailbox):
        return glob.glob(os.path.join(self.inst.home, "Pop3Mail", mailbox, "INBOX", "*.in*"))

    def login(self, i):
        client = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
        try:
            client.user(f"k{i}")
            client.pass_(f"p-{i}")
            return True
        except poplib.error_proto:
            return False
        finally:
            client.close()

    def test_the_server_was_killed_while_the_tools_ran_and_some_adds_went_through(self):
        outcomes = [(r.returncode, round(t, 1)) for r, t in self.results]
        self.assertGreater(self.kills, 3, outcomes)
        self.assertIn(0, [rc for rc, _ in outcomes], outcomes)

    def test_every_tool_ended_within_its_bound_and_a_failure_names_the_data_server(self):
        for i, (result, seconds) in enumerate(self.results):
            with self.subTest(i):
                if result.returncode == 0:
                    self.assertEqual(result.stdout, f"Record(s) Added 'k{i}'\n")
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("data server OvaData", result.stderr)
                    self.assertNotIn("Record(s) Added", result.stdout)

    def test_each_add_is_whole_or_absent(self):
        users, addresses = self.table("LocalPop3Users.txt"), self.table("LocalUsers.txt")
        added = []
        for i, (result, _) in enumerate(self.results):
            login = f"\r\nk{i}|".encode() in users
            address = f"\r\nk{i}@{DOMAIN}|k{i}|".encode() in addresses
            with self.subTest(i):
                self.assertEqual(login, address, result.stderr)
                self.assertEqual(login, result.returncode == 0, result.stdout + result.stderr)
            if login:
                added.append(i)
        # The services see the data server's tables again: the added accounts
        # log in and get their mail, the others are refused.
        self.assertTrue(wait_for(lambda: not added or self.login(added[0]), 30))
        for i in range(ADDS):
            with self.subTest(i):
                self.assertEqual(self.login(i), i in added)
        for i in added:
            with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as s:
                s.sendmail("ext@remote.test", [f"k{i}@{DOMAIN}"], f"Subject: to k{i}\r\n\r\nbody\r\n")
        for i in added:
            self.assertTrue(wait_for(lambda: self.inbox(f"k{i}"), 30), f"k{i}")


if __name__ == "__main__":
    unittest.main()
