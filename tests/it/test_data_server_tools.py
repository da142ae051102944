"""Console tools with the tables in the data server ("Use Active Template"
1, OvaData registered): a user added by ZRSmtp -usersettings is in the
table files when the tool has ended, and logs in through a running ZRPop3
whose tables are the data server's too; a save the data server cannot make
(its configuration folder mounted read-only) fails the tool with a reason,
and no table file changes. A save the data server refused leaves no row
behind in it: the running ZRPop3 refuses the login the tool was told it
could not add (by -usersettings or -importusers), and the next save that
succeeds writes only its own row."""

import os
import poplib
import shutil
import subprocess
import time
import unittest

from pop3fixture import DOMAIN, Pop3Server
from zrfixture import find_program


def wait_for(condition, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class DataServerTools(unittest.TestCase):
    def setUp(self):
        self.server = Pop3Server(users=(), smtp_keys={"Use Active Template": "1"}, start=False)
        self.inst = self.server.inst
        # Registration loads every table once: the files are there.
        self.assertEqual(self.run_program("OvaData", "-RegServer").returncode, 0)

    def tearDown(self):
        for program in self.inst.programs:
            program.stop()
        # The server a tool started ends on the close request.
        subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"], env=self.inst.env())
        wait_for(lambda: "STP: Stopper Thread Waking for Exit" in self.inst.log() or not self.server_started(), 10)
        self.server.close()

    def run_program(self, name, *args, prefix=()):
        return subprocess.run([*prefix, find_program(name), *args], env=self.inst.env(), capture_output=True,
                              text=True, timeout=60)

    def server_started(self):
        return "DTT: Serving" in self.inst.log()

    def logs_in(self, user, password):
        client = self.server.pop()
        try:
            client.user(user)
            client.pass_(password)
            return True
        except poplib.error_proto:
            return False
        finally:
            client.close()

    def table(self, name):
        with open(os.path.join(self.inst.config, name), "rb") as f:
            return f.read()

    def test_an_added_user_is_on_disk_and_logs_in_through_the_service(self):
        result = self.run_program("ZRSmtp", "-usersettings", "add", "mailbox", "v1", "localuser", "v1",
                                  "localpassword", "p1", "mail", f"v1@{DOMAIN}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "Record(s) Added 'v1'\n")
        self.assertTrue(self.server_started(), "the tool's tables were the data server's")
        # On disk when the tool has ended, whatever the server does next.
        self.assertTrue(self.table("LocalPop3Users.txt").split(b"\r\n")[1].startswith(b"v1|"))
        self.assertIn(f"\r\nv1@{DOMAIN}|v1|".encode(), self.table("LocalUsers.txt"))
        listed = self.run_program("ZRSmtp", "-usersettings", "list", "mailbox", "v1")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("Username                        :\tv1\n", listed.stdout)

        self.server.start()
        client = self.server.pop("v1", "p1")
        self.assertEqual(client.stat(), (0, 0))
        client.quit()

    def test_a_save_the_data_server_cannot_make_fails_the_tool(self):
        if shutil.which("unshare") is None:
            self.skipTest("unshare is not installed")
        before = {name: self.table(name) for name in ("LocalPop3Users.txt", "LocalUsers.txt", "Pop3Config.txt")}
        # The tool, and the data server its first call starts, see the
        # configuration folder read-only.
        config = self.inst.config
        script = (f'mount --bind "{config}" "{config}" && mount -o remount,bind,ro "{config}" && exec "$@"')
        namespace = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "-r", "--mount"]
        probe = subprocess.run([*namespace, "sh", "-c", script, "sh", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: " + probe.stderr.strip()[-200:])
        result = self.run_program("ZRSmtp", "-usersettings", "add", "mailbox", "v2", "localpassword", "p2", "mail",
                                  f"v2@{DOMAIN}", prefix=(*namespace, "sh", "-c", script, "sh"))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        users = os.path.join(config, "LocalPop3Users.txt")
        self.assertIn(f"Unable to Save '{users}': the table file could not be written\n", result.stderr)
        self.assertIn("Status: 0x8003001d", self.inst.log())
        for name, data in before.items():
            self.assertEqual(self.table(name), data, name)

    def test_a_refused_save_leaves_no_login_and_nothing_for_a_later_save(self):
        self.server.start()
        config = self.inst.config
        # A folder where the save writes its new file: every save of the
        # users table fails, root's included.
        blocker = os.path.join(config, "LocalPop3Users.txt.new")
        os.mkdir(blocker)
        result = self.run_program("ZRSmtp", "-usersettings", "add", "mailbox", "erin", "localpassword", "p-erin",
                                  "mail", f"erin@{DOMAIN}")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("Unable to Save", result.stderr)
        self.assertNotIn("Record(s) Added", result.stdout)
        imported = os.path.join(self.inst.root, "users.txt")
        with open(imported, "w") as f:
            f.write("dn: CN=fred,CN=Users,DC=example,DC=test\n")
        result = self.run_program("ZRPop3", "-importusers", imported)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("unable to save", result.stderr)
        self.assertNotIn("Password", result.stdout)
        for user, password in (("erin", "p-erin"), ("fred", "any")):
            self.assertFalse(self.logs_in(user, password), user)
        os.rmdir(blocker)
        result = self.run_program("ZRSmtp", "-usersettings", "add", "mailbox", "gus", "localpassword", "p-gus")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        users = self.table("LocalPop3Users.txt")
        self.assertIn(b"\r\ngus|", users)
        self.assertNotIn(b"erin", users)
        self.assertNotIn(b"fred", users)
        self.assertNotIn(b"erin", self.table("LocalUsers.txt"))
        self.assertTrue(self.logs_in("gus", "p-gus"))
        self.assertFalse(self.logs_in("erin", "p-erin"))

    def test_imported_users_get_the_name_rule_and_their_passwords_once(self):
        imported = os.path.join(self.inst.root, "users.txt")
        long_name = "a" * 129
        with open(imported, "w") as f:
            f.write(f"dn: CN=hal,CN=Users\ndn: CN={long_name},CN=Users\ndn: CN=.hidden,CN=Users\n")
        result = self.run_program("ZRPop3", "-importusers", imported)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"E: refused account name {long_name} (at most 128 characters", result.stderr)
        self.assertIn("E: refused account name .hidden", result.stderr)
        passwords = [l.split() for l in result.stdout.splitlines() if l.startswith("Added ")]
        self.assertEqual([(w[1], w[2], len(w[3])) for w in passwords], [("hal", "Password", 16)])
        self.assertIn(b"\r\nhal|", self.table("LocalPop3Users.txt"))
        self.assertNotIn(passwords[0][3], self.inst.log())
        self.server.start()
        self.assertTrue(self.logs_in("hal", passwords[0][3]))


if __name__ == "__main__":
    unittest.main()
