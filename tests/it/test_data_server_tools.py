"""Console tools with the tables in the data server ("Use Active Template"
1, OvaData registered): a user added by ZRSmtp -usersettings is in the
table files when the tool has ended, and logs in through a running ZRPop3
whose tables are the data server's too; a save the data server cannot make
(its configuration folder mounted read-only) fails the tool with a reason,
and no table file changes."""

import os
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


if __name__ == "__main__":
    unittest.main()
