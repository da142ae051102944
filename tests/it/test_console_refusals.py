"""Console tools answering bad input, run as the real programs on one
installation: each case ends with exit code 1, says why on stderr, and
leaves every file of the configuration folder as it was, byte for byte
(tables and settings). Import sources that are links, FIFOs or folders,
a missing argument, unknown mailboxes, names no mailbox may have, cells a
table cannot hold, rule files cut short or empty, a usage error."""

import os
import subprocess
import unittest

from zrfixture import Installation, find_program

RULE_CUT_SHORT = "bool Rule()\n{\n    if (HeaderFieldContains(\"Subject: \",\"x\"))\n    {\n        return true;\n"


class ConsoleRefusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installation()
        with open(os.path.join(cls.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            f.write("box1|pw|box1|0|||0||\r\n")
        work = cls.inst.root
        cls.source = os.path.join(work, "source")
        os.makedirs(cls.source)
        secret = os.path.join(work, "secret.txt")
        with open(secret, "w") as f:
            f.write("dn: CN=intruder,CN=Users\nroot:secret\n")
        cls.links = os.path.join(work, "links")
        os.makedirs(cls.links)
        os.symlink(secret, os.path.join(cls.links, "shadow.msg"))
        cls.fifos = os.path.join(work, "fifos")
        os.makedirs(cls.fifos)
        os.mkfifo(os.path.join(cls.fifos, "pipe.msg"))
        cls.linked_file = os.path.join(work, "users-link.txt")
        os.symlink(secret, cls.linked_file)
        cls.fifo_file = os.path.join(work, "users.fifo")
        os.mkfifo(cls.fifo_file)
        cls.rules_cut = os.path.join(work, "cut.rules")
        with open(cls.rules_cut, "w") as f:
            f.write(RULE_CUT_SHORT)
        cls.rules_empty = os.path.join(work, "empty.rules")
        open(cls.rules_empty, "w").close()
        # The first runs write the settings back and create the tables: the
        # state every case must leave as it is.
        for program, args in (("ZRSmtp", ["-usersettings", "list"]), ("ZRPop3", ["-importusers", secret]),
                              ("ZRSmtp", ["-usersettings", "list"])):
            cls.run_program(program, *args)

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    @classmethod
    def run_program(cls, name, *args):
        return subprocess.run([find_program(name), *args], env=cls.inst.env(), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)

    def config_files(self):
        files = {}
        for name in sorted(os.listdir(self.inst.config)):
            path = os.path.join(self.inst.config, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    files[name] = f.read()
        return files

    def test_each_refusal_exits_1_says_why_and_changes_nothing(self):
        long_name = "n" * 200
        cases = [
            ("a link among the messages", "ZRPop3", ["-importmessages", "box1", self.links, "*.msg"],
             "shadow.msg (is a symbolic link)"),
            ("a FIFO among the messages", "ZRPop3", ["-importmessages", "box1", self.fifos, "*.msg"],
             "pipe.msg (is not a regular file)"),
            ("a folder as the import file", "ZRPop3", ["-importusers", self.source], "is a folder"),
            ("a link as the import file", "ZRPop3", ["-importusers", self.linked_file], "is a symbolic link"),
            ("a FIFO as the import file", "ZRPop3", ["-importusers", self.fifo_file], "is not a regular file"),
            ("the mask missing", "ZRPop3", ["-importmessages", "box1", self.source],
             "Pop3 Service -importmessages needs 3 arguments"),
            ("the import file missing", "ZRPop3", ["-importusers"], "Pop3 Service -importusers needs 1 argument"),
            ("a mailbox without an account", "ZRPop3", ["-importmessages", "nosuch", self.source, "*.msg"],
             "no account has it"),
            ("an unknown mailbox listed", "ZRSmtp", ["-usersettings", "list", "mailbox", "nosuch"],
             "Mailbox 'nosuch' not found"),
            ("an unknown mailbox deleted", "ZRSmtp", ["-usersettings", "delete", "mailbox", "nosuch"],
             "Mailbox 'nosuch' not found"),
            ("a path as a mailbox", "ZRSmtp", ["-usersettings", "add", "mailbox", "../../etc", "localpassword", "x"],
             "Mailbox '../../etc' Refused"),
            ("a renamed mailbox through a path", "ZRSmtp",
             ["-usersettings", "rename", "mailbox", "box1", "newmailbox", "x/../y"], "Mailbox 'x/../y' Refused"),
            ("a cell with '|'", "ZRSmtp", ["-usersettings", "add", "mailbox", "a|b", "localpassword", "x"],
             "holds '|', which separates the cells of the table file"),
            ("a cell with a line end", "ZRSmtp",
             ["-usersettings", "add", "mailbox", "box2", "localpassword", "x\ny"],
             "holds a line break, which ends a row of the table file"),
            ("a 200-character mailbox", "ZRSmtp",
             ["-usersettings", "add", "mailbox", long_name, "localpassword", "x"], "at most 128 characters"),
            ("a rule file cut short", "ZRSmtp", ["-compile", self.rules_cut], "0310 - If arguments"),
            ("a rule file cut short, the compiler", "ZRRuleCompile", [self.rules_cut], "0310 - If arguments"),
            ("an empty rule file", "ZRSmtp", ["-compile", self.rules_empty], "is empty"),
            ("a missing rule file", "ZRSmtp", ["-compile", self.rules_empty + ".none"], "No such file"),
            ("a rule file missing", "ZRSmtp", ["-compile"], "Smtp Service -compile needs 1 argument"),
            ("an empty rule file, the compiler", "ZRRuleCompile", [self.rules_empty], "is empty"),
            ("the MIME tool's usage", "ZRMimeTool", ["frobnicate"], "usage:"),
        ]
        for what, program, args, reason in cases:
            with self.subTest(what):
                before = self.config_files()
                result = self.run_program(program, *args)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 1, stderr + result.stdout.decode(errors="replace"))
                self.assertIn(reason, stderr)
                self.assertEqual(self.config_files(), before)
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "Pop3Mail", "nosuch")))
        self.assertFalse(os.path.exists(os.path.join(self.inst.home, "etc")))


if __name__ == "__main__":
    unittest.main()
