"""What names a mailbox as a target follows a rename by ZRSmtp
-usersettings, and a rename a kill cut is taken up by the next start of
the SMTP service. Mail sent over SMTP to each kind of target (a
dispatching rule that moves mail into the mailbox, a distribution list of
its address) before and after a rename of the target lands under the
target's name of the moment, and nothing is made under the old one. A
rename left with its journal and its folders moved (the tool killed, the
machine restarted) is put back when ZRSmtp starts, before it delivers the
mail that waited for the old name; a POP3 login then finds every message."""

import glob
import os
import poplib
import smtplib
import subprocess
import unittest

from zrfixture import Installation, announced_ports, find_program, wait_for

DOMAIN = "local.test"
ROOTS = ("Pop3Mail", "Pop3Retriever", "Pop3External", "Mails")


def subjects(folder):
    out = []
    for path in glob.glob(os.path.join(folder, "*.in*")):
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1")
        out += [line[9:] for line in head.split("\r\n") if line.startswith("Subject: ")]
    return sorted(out)


class Targets(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.close)
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN,
                           "Local Host Name": "mx", "Consider MX Not Local": "0", "Check Email DnsBL": "0",
                           "Sleep On DNS Black List": "0"}.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        self.service = None

    def tearDown(self):
        if self.service:
            self.service.stop()

    def tool(self, *args):
        return subprocess.run([find_program("ZRSmtp"), "-usersettings", *args], env=self.inst.env(),
                              capture_output=True, text=True, timeout=120)

    def add(self, mailbox):
        added = self.tool("add", "mailbox", mailbox, "localpassword", "pw", "mail", f"{mailbox}@{DOMAIN}")
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)

    def table(self, name, rows):
        with open(os.path.join(self.inst.config, name), "w", newline="") as f:
            f.write(rows)

    def send(self, recipient, subject):
        with smtplib.SMTP("127.0.0.1", self.service.port, timeout=30) as client:
            client.sendmail(f"s@{DOMAIN}", [recipient], f"From: s@{DOMAIN}\r\nSubject: {subject}\r\n\r\nbody\r\n")

    def inbox(self, mailbox):
        return subjects(os.path.join(self.inst.home, "Pop3Mail", mailbox, "INBOX"))

    def leftovers(self, mailbox):
        return [root for root in ROOTS if os.path.exists(os.path.join(self.inst.home, root, mailbox))]

    def test_a_rule_and_a_list_deliver_under_the_new_name(self):
        for name in ("alice", "archive"):
            self.add(name)
        # (how mail reaches the target, the recipient it is sent to)
        targets = [("a rule of alice's that moves her mail", f"alice@{DOMAIN}"),
                   ("a distribution list of the target's address", f"list@{DOMAIN}")]
        self.table("DispatchingRules.txt", "1|alice|*|move|archive|smtp||\r\n")
        self.table("DistributionList.txt", f"list@{DOMAIN}|archive@{DOMAIN}|1\r\n")
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})
        expected = []
        for step, (old, new) in enumerate((("archive", "archive"), ("archive", "vault"), ("vault", "safe"))):
            if old != new:
                renamed = self.tool("rename", "mailbox", old, "newmailbox", new)
                self.assertEqual(renamed.returncode, 0, renamed.stdout + renamed.stderr)
            for what, recipient in targets:
                with self.subTest(target=what, mailbox=new):
                    subject = f"{step} {recipient}"
                    self.send(recipient, subject)
                    expected.append(subject)
                    self.assertTrue(wait_for(lambda: sorted(expected) == self.inbox(new), timeout=60),
                                    (self.inbox(new), self.inst.log()[-3000:]))
                    if old != new:
                        self.assertEqual(self.leftovers(old), [])
        self.assertEqual(self.inbox("alice"), [])

    def test_a_rename_cut_by_a_kill_and_a_restart_is_put_back_at_the_next_start(self):
        self.add("demo")
        home, config = self.inst.home, self.inst.config
        # The tool was killed after its folder move and its first table;
        # the restart emptied the run folder.
        moved = os.path.join(home, "Pop3Mail", "demo2", "INBOX")
        os.makedirs(moved)
        for i in range(1, 4):
            with open(os.path.join(moved, f"2026010100000000000000{i}.in"), "wb") as f:
                f.write(b"Subject: kept %d\r\n\r\nbody\r\n" % i)
        journals = os.path.join(config, "MailboxChanges")
        os.makedirs(journals, exist_ok=True)
        mail = os.path.join(home, "Pop3Mail")
        with open(os.path.join(journals, "1-1-1.journal"), "w") as f:
            f.write(f"Quillmere mailbox change\naction rename\nfrom demo\nto demo2\n"
                    f"move {mail}/demo\t{mail}/demo2\nend\n")
        users = os.path.join(config, "LocalPop3Users.txt")
        with open(users, newline="") as f:
            text = f.read()
        with open(users, "w", newline="") as f:
            f.write(text.replace("|demo|", "|demo2|"))
        self.service = self.inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})
        self.assertIn("Unfinished Rename of 'demo' to 'demo2' Put Back", self.inst.log())
        self.send(f"demo@{DOMAIN}", "after the start")
        self.assertTrue(wait_for(lambda: len(self.inbox("demo")) == 4, timeout=60),
                        (self.inbox("demo"), self.inst.log()[-3000:]))
        self.assertEqual(self.leftovers("demo2"), [])
        self.assertEqual(os.listdir(journals), [])
        for key, value in {"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0",
                           "Pop3 Enable DNS BL Threading": "0"}.items():
            self.inst.set_key("ZRPop3Server", key, value)
        access = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        self.addCleanup(access.stop)
        client = poplib.POP3("127.0.0.1", announced_ports(access, {"POP3"})["POP3"], timeout=30)
        self.addCleanup(client.close)
        client.user("demo")
        client.pass_("pw")
        self.assertEqual(client.stat()[0], 4)
        client.quit()


if __name__ == "__main__":
    unittest.main()
