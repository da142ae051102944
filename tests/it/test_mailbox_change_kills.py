"""Renames and deletes of mailboxes by four ZRSmtp -usersettings processes
at once while the data server ("Use Active Template" 1) is killed -9 at
random moments, each server up to 0.6 s after it began to answer, and
each command meeting a kill at a moment of its own; then a harsher storm
(each server killed within 0.06 s) that goes on until a kill met a
change midway. Each command's answer says what it did: "Renamed" / "Deleted"
(done), "Nothing Renamed" / "Nothing Deleted" (nothing changed), "Not
Finished" (a rename the next run puts back, a delete the next run
finishes). After one more
run of the tool, once the storm is over, every mailbox's login row,
address row and folder agree with those answers, and no change is left
half done."""

import glob
import os
import random
import re
import subprocess
import threading
import unittest

import test_data_server_kills
from test_data_server_kills import Killer
from zrfixture import Installation, find_program

DOMAIN = "local.test"
WRITERS = 4
# (longest life of a server in seconds, renames of each writer)
PHASES = [(0.6, int(os.environ.get("ZR_KILL_RENAMES", "4"))), (0.06, 2)]
# The harsh storm goes on past its renames until a kill met a change
# midway (its answer names the server's failure, or leaves it unfinished;
# where the kills fall depends on the machine's load), up to this many
# renames of each writer. The "Not Finished" answer itself is tested
# where a failure can be planted (the tool's own tests).
HARSH_MOST = 20
DELETES = 5
MARKER = "20260101000000000000001.in"


def met_midway(stderr):
    """Whether a tool's answer says a kill met its change midway."""
    return "Not Finished" in stderr or "the data server OvaData failed" in stderr


class ChangesWhileTheDataServerDies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = inst = Installation()
        for key, value in {"Local Domain": DOMAIN, "Use Active Template": "1"}.items():
            inst.set_key("ZRSmtpServer", key, value)
        assert cls.tool("OvaData", "-RegServer").returncode == 0
        cls.deleted = [f"d{w}k{k}" for w in range(WRITERS) for k in range(DELETES)]
        for name in [f"w{w}n0" for w in range(WRITERS)] + cls.deleted:
            login = name.split("n")[0] if name.startswith("w") else name
            added = cls.tool("ZRSmtp", "-usersettings", "add", "mailbox", name, "localuser", login, "localpassword",
                             "pw", "mail", f"{login}@{DOMAIN}")
            assert added.returncode == 0, added.stdout + added.stderr
            inbox = os.path.join(inst.home, "Pop3Mail", name, "INBOX")
            os.makedirs(inbox)
            with open(os.path.join(inbox, MARKER), "w") as f:
                f.write(f"Subject: {name}\r\n\r\nbody\r\n")
        cls.answers = {w: [] for w in range(WRITERS)}
        cls.final = {}
        cls.met = threading.Event()
        killer = Killer(inst.sysroot)
        kept = test_data_server_kills.KILL_EVERY
        cls.phases = list(PHASES)
        test_data_server_kills.KILL_EVERY = cls.phases[0][0]
        cls.phase = threading.Barrier(WRITERS, action=cls.next_phase)
        try:
            writers = [threading.Thread(target=cls.write, args=(w, killer)) for w in range(WRITERS)]
            for t in writers:
                t.start()
            for t in writers:
                t.join()
        finally:
            killer.stop()
            test_data_server_kills.KILL_EVERY = kept
        cls.kills = killer.kills
        # The next run, the storm over: it takes up what was left.
        cls.last = cls.tool("ZRSmtp", "-usersettings", "list")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"], env=cls.inst.env())
        cls.inst.close()

    @classmethod
    def tool(cls, name, *args):
        return subprocess.run([find_program(name), *args], env=cls.inst.env(), capture_output=True, text=True,
                              timeout=180)

    @classmethod
    def next_phase(cls):
        """The killer's pace of the next phase, once every writer ended this one."""
        cls.phases.pop(0)
        if cls.phases:
            test_data_server_kills.KILL_EVERY = cls.phases[0][0]

    @classmethod
    def run_met_by_a_kill(cls, killer, rng, *args):
        """A tool run that meets a kill at a moment of its own, too."""
        tool = subprocess.Popen([find_program("ZRSmtp"), "-usersettings", *args], env=cls.inst.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        kill = threading.Timer(rng.uniform(0.0, 0.3), killer.kill_now)
        kill.start()
        stdout, stderr = tool.communicate(timeout=180)
        # A kill meant for this run never lands on a later one (the last
        # run after the storm included).
        kill.cancel()
        kill.join()
        if met_midway(stderr):
            cls.met.set()
        return subprocess.CompletedProcess(tool.args, tool.returncode, stdout, stderr)

    @classmethod
    def write(cls, w, killer):
        """One writer: its login's mailbox renamed again and again, its
        mailboxes to delete deleted between (a refused delete is tried
        again), each answer kept."""
        current = f"w{w}n0"
        deletes = [f"d{w}k{k}" for k in range(DELETES)]
        rng = random.Random(w)
        step = 0
        for phase, (_, renames) in enumerate(PHASES):
            last = phase == len(PHASES) - 1
            done = 0
            while done < renames or (last and not cls.met.is_set() and done < HARSH_MOST):
                done += 1
                step += 1
                current = cls.step(w, killer, rng, current, f"w{w}n{step}", deletes)
            cls.phase.wait()
        cls.final[w] = current

    @classmethod
    def step(cls, w, killer, rng, current, new, deletes):
        """A rename, then a delete; the mailbox's name afterwards."""
        result = cls.run_met_by_a_kill(killer, rng, "rename", "mailbox", current, "newmailbox", new)
        cls.answers[w].append(("rename", current, new, result))
        if result.returncode == 0:
            current = new
        if deletes:
            name = deletes[0]
            result = cls.run_met_by_a_kill(killer, rng, "delete", "mailbox", name)
            cls.answers[w].append(("delete", name, None, result))
            if result.returncode == 0 or "Not Finished" in result.stderr or len(
                    [a for a in cls.answers[w] if a[1] == name]) >= 3:
                deletes.pop(0)
        return current

    def rows(self, file):
        with open(os.path.join(self.inst.config, file), newline="") as f:
            return [line.split("|") for line in f.read().split("\r\n")[1:] if line]

    def test_the_server_died_under_the_tools_and_some_changes_went_through(self):
        results = [a[3] for w in range(WRITERS) for a in self.answers[w]]
        self.assertGreater(self.kills, 3)
        self.assertIn(0, [r.returncode for r in results])
        self.assertTrue(any(met_midway(r.stderr) for r in results), "no kill met a change midway")

    def test_each_answer_says_what_it_did(self):
        for w in range(WRITERS):
            for action, name, new, r in self.answers[w]:
                with self.subTest(writer=w, action=action, name=name):
                    if action == "rename":
                        done = f"Mailbox '{name}' Renamed to '{new}'\n"
                        unfinished = (f"Rename of '{name}' to '{new}' Not Finished: the next run of -usersettings "
                                      "puts it back\n")
                        nothing = re.compile(f"Nothing Renamed for '{name}'(: the data server OvaData failed: .*)?\n$")
                    else:
                        done = f"Mailbox '{name}' Deleted\n"
                        unfinished = f"Delete of '{name}' Not Finished: the next run of -usersettings finishes it\n"
                        nothing = re.compile(f"Nothing Deleted for '{name}'(: the data server OvaData failed: .*)?\n$")
                    if r.returncode == 0:
                        self.assertTrue(r.stdout.endswith(done), r.stdout + r.stderr)
                    else:
                        self.assertEqual(r.returncode, 1)
                        self.assertNotIn(done, r.stdout)
                        self.assertTrue(r.stderr.endswith(unfinished) or nothing.search(r.stderr), r.stderr)

    def test_after_the_next_run_the_tables_and_folders_agree(self):
        self.assertEqual(self.last.returncode, 0, self.last.stdout + self.last.stderr)
        self.assertNotIn("Still Left", self.last.stderr)
        self.assertEqual(glob.glob(os.path.join(self.inst.config, "MailboxChanges", "*")), [])
        users = {r[0]: r[2] for r in self.rows("LocalPop3Users.txt")}
        addresses = {r[0]: r[1] for r in self.rows("LocalUsers.txt")}
        folders = set(os.listdir(os.path.join(self.inst.home, "Pop3Mail")))
        for w in range(WRITERS):
            final = self.final[w]
            with self.subTest(writer=w, mailbox=final):
                self.assertEqual(users.get(f"w{w}"), final)
                self.assertEqual(addresses.get(f"w{w}@{DOMAIN}"), final)
                self.assertTrue(os.path.exists(os.path.join(self.inst.home, "Pop3Mail", final, "INBOX", MARKER)))
                self.assertEqual(sorted(f for f in folders if f.startswith(f"w{w}n")), [final])
        for name in self.deleted:
            answers = [a[3] for w in range(WRITERS) for a in self.answers[w] if a[1] == name]
            gone = any(r.returncode == 0 or "Not Finished" in r.stderr for r in answers)
            with self.subTest(deleted=name, gone=gone):
                self.assertEqual(name in users, not gone)
                self.assertEqual(f"{name}@{DOMAIN}" in addresses, not gone)
                self.assertEqual(name in users.values(), not gone)


if __name__ == "__main__":
    unittest.main()
