"""Console tools with the tables in the data server ("Use Active Template"
1, OvaData registered): a user added by ZRSmtp -usersettings is in the
table files when the tool has ended, and logs in through a running ZRPop3
whose tables are the data server's too; a save the data server cannot make
(its configuration folder mounted read-only) fails the tool with a reason,
and no table file changes. A save the data server refused leaves no row
behind in it: the running ZRPop3 refuses the login the tool was told it
could not add (by -usersettings or -importusers), and the next save that
succeeds writes only its own row. A data server that is frozen, killed
under a tool or refuses it is named by -usersettings list and delete with
exit code 1 in time, never shown as an empty listing or a missing
mailbox."""

import glob
import os
import signal
import socket
import struct
import shutil
import subprocess
import threading
import time
import unittest
import poplib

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
        self.assertIn(f"E: Mailbox '{long_name[:64]}...' Refused: a mailbox is one name", result.stderr)
        self.assertIn("at most 128 characters", result.stderr)
        self.assertIn("E: Mailbox '.hidden' Refused", result.stderr)
        passwords = [l.split() for l in result.stdout.splitlines() if l.startswith("Added ")]
        self.assertEqual([(w[1], w[2], len(w[3])) for w in passwords], [("hal", "Password", 16)])
        self.assertIn(b"\r\nhal|", self.table("LocalPop3Users.txt"))
        self.assertNotIn(passwords[0][3], self.inst.log())
        self.server.start()
        self.assertTrue(self.logs_in("hal", passwords[0][3]))


USERS = "".join(f"u{i:03d}|pw-{i}|u{i:03d}|0||0|0|0||\r\n" for i in range(8))
TIMED_OUT = "This operation returned because the timeout period expired. (0x8001011f)"
E_ACCESSDENIED = 0x80070005


class DataServerFailures(unittest.TestCase):
    """-usersettings list and delete while the data server fails."""

    def setUp(self):
        self.server = Pop3Server(users=(), smtp_keys={"Use Active Template": "1"}, start=False,
                                 tables={"LocalPop3Users.txt": USERS})
        self.inst = self.server.inst
        self.assertEqual(self.run_tool("OvaData", "-RegServer").returncode, 0)
        self.socket_path = os.path.join(self.inst.sysroot, "run", "quillmere", "OvaData.sock")
        self.users_file = os.path.join(self.inst.config, "LocalPop3Users.txt")

    def tearDown(self):
        # Every data server of this installation ends: the held ones, those
        # the tools started while one was held, the one serving.
        for pid in self.servers():
            self.end(pid)
        subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"], env=self.inst.env())
        if not wait_for(lambda: not self.servers(), 20):
            for pid in self.servers():
                os.kill(pid, signal.SIGKILL)
        self.server.close()

    def servers(self):
        """The OvaData processes of this installation (not yet reaped)."""
        found = []
        mark = f"ZR_SYSROOT={self.inst.sysroot}".encode()
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0]
                if os.path.basename(program) != b"OvaData" or self.zombie(int(name)):
                    continue
                with open(f"/proc/{name}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                continue
        return found

    def run_tool(self, name, *args):
        return subprocess.run([find_program(name), *args], env=self.inst.env(), capture_output=True, text=True,
                              timeout=60)

    def read_users(self):
        with open(self.users_file, "rb") as f:
            return f.read()

    def tool(self, *args):
        return subprocess.Popen([find_program("ZRSmtp"), "-usersettings", *args], env=self.inst.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def serving(self):
        """The pid of the data server that answers on the socket, or None."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(1)
                s.connect(self.socket_path)
                pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                             struct.calcsize("3i")))
                return pid
        except OSError:
            return None

    def started_server(self):
        """A data server started by a listing that shows every user; its pid."""
        for _ in range(2):
            listed = self.run_tool("ZRSmtp", "-usersettings", "list")
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertEqual(listed.stdout.count("Username                        :\tu0"), 8)
        pid = self.serving()
        self.assertIsNotNone(pid)
        return pid

    @staticmethod
    def end(pid):
        for sig in (signal.SIGCONT, signal.SIGKILL):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def assertFailedNamingTheDataServer(self, tool):
        out, err = tool.communicate(timeout=120)
        self.assertEqual(tool.returncode, 1, out + err)
        self.assertIn("data server OvaData", err)
        self.assertNotIn("Mailbox for Local Pop3 Users", out, "no listing, not even an empty one")
        self.assertNotIn("not found", err)
        return err

    def message(self):
        path = os.path.join(self.inst.root, "message.txt")
        with open(path, "w") as f:
            f.write("From: a@remote.test\r\nSubject: hello\r\n\r\nbody\r\n")
        return path

    def test_a_frozen_server_is_named_within_the_bound(self):
        pid = self.started_server()
        checked = self.run_tool("ZRSmtp", "-checkspam", self.message())
        self.assertEqual(checked.returncode, 0, checked.stderr)
        before = self.read_users()
        os.kill(pid, signal.SIGSTOP)
        tools = [self.tool("list"), self.tool("delete", "mailbox", "u001")]
        for tool in tools:
            # It gave up at its own bound (ZRDataClient::kConsoleToolBoundMs),
            # once, and ended by itself well before the test's limit.
            self.assertIn(TIMED_OUT, self.assertFailedNamingTheDataServer(tool))
        self.assertEqual(self.read_users(), before)

    def test_every_word_that_reads_a_table_names_a_frozen_server(self):
        # Every console word of both programs that reads a table, run at
        # once while the data server is held still: each ends within the
        # bound with exit code 1 naming the data server, having done nothing.
        messages = os.path.join(self.inst.root, "import")
        os.makedirs(messages)
        shutil.copy(self.message(), os.path.join(messages, "one.msg"))
        users = os.path.join(self.inst.root, "users.txt")
        with open(users, "w") as f:
            f.write("dn: CN=newcomer,CN=Users,DC=example,DC=test\n")
        words = [
            ("ZRSmtp", "-usersettings", "list"),
            ("ZRSmtp", "-usersettings", "add", "mailbox", "v9", "localpassword", "p9"),
            ("ZRSmtp", "-checkspam", self.message()),
            ("ZRSmtp", "-resequenceall"),
            ("ZRSmtp", "-showsmtpserver", "example.test", "0"),
            ("ZRSmtp", "-hello"),
            ("ZRPop3", "-importmessages", "u001", messages, "*.msg"),
            ("ZRPop3", "-importusers", users),
            ("ZRPop3", "-createsmtpusers", DOMAIN),
            ("ZRPop3", "-mail", "-from", "a@remote.test", "-to", f"u001@{DOMAIN}", "-h", "127.0.0.1", "-p", "9",
             "-s", "subject", "-m", "text"),
            ("ZRPop3", "-testdigest"),
            ("ZRPop3", "-hostaddr", "127.0.0.1"),
            ("ZRPop3", "-hostname", "127.0.0.1"),
        ]
        pid = self.started_server()
        before = self.read_users()
        os.kill(pid, signal.SIGSTOP)
        # Without a network: a word that went on past its tables would find
        # no name server to ask.
        offline = ["unshare", "--net"] if os.geteuid() == 0 and shutil.which("unshare") else []
        tools = [subprocess.Popen([*offline, find_program(w[0]), *w[1:]], env=self.inst.env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for w in words]
        for word, tool in zip(words, tools):
            with self.subTest(" ".join(word[:2])):
                out, err = tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, 1, out + err)
                self.assertIn("the data server OvaData failed: ", err)
                self.assertNotIn("no account has it", err)
        self.assertEqual(self.read_users(), before)
        self.assertEqual(glob.glob(os.path.join(self.inst.home, "Pop3Mail", "u001", "*", "*.in*")), [])

    def test_a_server_killed_under_the_tool_is_named(self):
        for args in (("list",), ("delete", "mailbox", "u002")):
            with self.subTest(args):
                pid = self.started_server()
                # The tool connects to a server held still; it is held in turn
                # once its hello is out, the server welcomes it and dies, and
                # the tool's first call finds it gone.
                os.kill(pid, signal.SIGSTOP)
                tool = self.tool(*args)
                self.assertTrue(wait_for(lambda: self.has_socket(tool.pid), 20), "the tool connected")
                time.sleep(0.2)
                os.kill(tool.pid, signal.SIGSTOP)
                os.kill(pid, signal.SIGCONT)
                time.sleep(0.5)
                os.kill(pid, signal.SIGKILL)
                self.assertTrue(wait_for(lambda: not os.path.exists(f"/proc/{pid}/stat") or self.zombie(pid), 10))
                os.kill(tool.pid, signal.SIGCONT)
                err = self.assertFailedNamingTheDataServer(tool)
                self.assertIn("The remote procedure call failed. (0x800706be)", err)
                self.assertIn(b"\r\nu002|", self.read_users())
                subprocess.run([find_program("zrretr_event"), "ZROva - OvaData Program Stopper"],
                               env=self.inst.env())
                wait_for(lambda: not self.servers(), 20)

    @staticmethod
    def has_socket(pid):
        """Whether the process holds a connected local stream socket (the
        data server's; the tool opens no other)."""
        try:
            inodes = {os.readlink(f"/proc/{pid}/fd/{fd}")[8:-1] for fd in os.listdir(f"/proc/{pid}/fd")}
            with open("/proc/net/unix") as f:
                rows = [line.split() for line in f.readlines()[1:]]
        except OSError:
            return False
        return any(len(r) >= 7 and r[4] == "0001" and r[5] == "03" and r[6] in inodes for r in rows)

    @staticmethod
    def zombie(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] == "Z"
        except OSError:
            return True

    def test_a_server_refusing_the_caller_is_named(self):
        # A server that refuses every peer, as the data server refuses one
        # outside the suite: the welcome says E_ACCESSDENIED.
        os.makedirs(os.path.dirname(self.socket_path), exist_ok=True)
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.socket_path)
        listener.listen(64)
        self.addCleanup(listener.close)
        stop = threading.Event()

        def refuse():
            listener.settimeout(0.2)
            while not stop.is_set():
                try:
                    connection, _ = listener.accept()
                except OSError:
                    continue
                with connection:
                    connection.settimeout(2)
                    try:
                        connection.recv(4096)
                        connection.sendall(struct.pack("=IBI", 5, 2, E_ACCESSDENIED))
                    except OSError:
                        pass

        thread = threading.Thread(target=refuse, daemon=True)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(stop.set)
        before = self.read_users()
        for args in (("list",), ("list", "mailbox", "u003"), ("delete", "mailbox", "u003")):
            with self.subTest(args):
                err = self.assertFailedNamingTheDataServer(self.tool(*args))
                self.assertIn("(0x80070005)", err)
        # Any other tool that read tables through it ends with 1 and names it.
        checked = self.run_tool("ZRSmtp", "-checkspam", self.message())
        self.assertEqual(checked.returncode, 1, checked.stdout + checked.stderr)
        self.assertIn("Smtp Service -checkspam: the data server OvaData failed: ", checked.stderr)
        self.assertEqual(self.read_users(), before)


if __name__ == "__main__":
    unittest.main()
