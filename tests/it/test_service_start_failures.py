"""The service programs fail loudly instead of half-running: a command word
that is none of the program's prints the usage on stderr and exits 1
without starting anything; a service none of whose listeners can open its
endpoint (the port taken) prints the bind error on stderr and ends with a
non-zero code, in the service form (no argument, as the units start it)
and the console form (-debug); so does a settings file that is there but
cannot be read or parsed, naming the file and leaving it as it was, and a
listener's port key that holds no port (1 to 65535), naming the key.

The service manager hears RUNNING (READY=1 under systemd) only once the
start has succeeded: a client connects at the moment it is told; a start
with no listener open never says it, and the installer's restart through
the local manager then fails, naming the service."""

import os
import poplib
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import time
import unittest

from zrfixture import Installation, find_program


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listeners_on(port):
    """The listening TCP sockets on the port (ss), as lines."""
    result = subprocess.run(["ss", "-Hltn", f"sport = :{port}"], capture_output=True, text=True, timeout=10)
    return [line for line in result.stdout.splitlines() if line.strip()]


class NotifySocket:
    """A datagram socket standing in for systemd's notification socket."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.messages = ""

    def env(self):
        return {"NOTIFY_SOCKET": self.path}

    def until(self, want, timeout=30):
        """Every message so far once one holds want (or the time is up)."""
        deadline = time.monotonic() + timeout
        while want not in self.messages and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                self.messages += self.sock.recv(4096).decode() + "|"
            except socket.timeout:
                break
        return self.messages

    def close(self):
        self.sock.close()
        os.unlink(self.path)


def service_state(inst, name):
    """The state the service's status file holds ("4" running, "1" stopped)
    and its pid."""
    values = {}
    path = os.path.join(inst.sysroot, "run", "quillmere", name + ".status")
    if os.path.exists(path):
        with open(path) as f:
            values = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return values.get("state"), int(values.get("pid") or 0)


def greets(program, port):
    """True when the service greets a client of its protocol on the port
    (a refused connection raises)."""
    if program == "ZRSmtp":
        with smtplib.SMTP("127.0.0.1", port, timeout=10) as smtp:
            return smtp.noop()[0] == 250
    pop = poplib.POP3("127.0.0.1", port, timeout=10)
    try:
        return pop.getwelcome().startswith(b"+OK")
    finally:
        pop.quit()


class Installed:
    """An installation whose services listen only where the test says."""

    def __init__(self):
        self.inst = Installation()
        self.smtp_port, self.pop3_port = free_port(), free_port()
        for key, value in (("port", self.smtp_port), ("Smtp Service IP", "127.0.0.1"),
                           ("Sleep On DNS Black List", "0"), ("Check Email DnsBL", "0")):
            self.inst.set_key("ZRSmtpServer", key, str(value))
        for key, value in (("Pop3 port", self.pop3_port), ("Pop3 Service IP", "127.0.0.1"), ("Http Enable", "0"),
                           ("Pop3 Enable DNS BL Threading", "0")):
            self.inst.set_key("ZRPop3Server", key, str(value))

    def port(self, program):
        return self.smtp_port if program == "ZRSmtp" else self.pop3_port

    def run(self, program, *args, prefix=(), env=None, timeout=60):
        # A program that went on instead of ending fails the run at the bound.
        return subprocess.run([*prefix, find_program(program), *args], env=self.inst.env(env),
                              capture_output=True, text=True, timeout=timeout)

    def close(self):
        self.inst.close()


class UnknownWords(unittest.TestCase):
    def test_a_word_that_is_no_switch_starts_nothing(self):
        site = Installed()
        try:
            for program, word in (("ZRSmtp", "-hlep"), ("ZRPop3", "bogus"), ("ZRSmtp", "/Instal")):
                result = site.run(program, word)
                self.assertEqual(result.returncode, 1, (program, word, result.stdout, result.stderr))
                self.assertEqual(result.stdout, "", (program, word))
                self.assertIn(f"unknown command word '{word}'", result.stderr)
                self.assertIn("Usage is :", result.stderr)
                self.assertEqual(listeners_on(site.port(program)), [], program)
            # Nothing was started: no log of a start.
            self.assertNotIn("Starting", site.inst.log())
        finally:
            site.close()


class PortsTaken(unittest.TestCase):
    def test_a_service_with_no_listener_open_ends_with_an_error(self):
        site = Installed()
        holders = []
        try:
            for port in (site.smtp_port, site.pop3_port):
                holder = socket.socket()
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind(("127.0.0.1", port))
                holder.listen()
                holders.append(holder)
            for program, args in (("ZRSmtp", ()), ("ZRSmtp", ("-debug",)), ("ZRPop3", ())):
                notify = NotifySocket(site.inst.root)
                try:
                    result = site.run(program, *args, env=notify.env())
                    said = notify.until("STATUS=SERVICE_STOPPED", timeout=0 if args else 10)
                finally:
                    notify.close()
                self.assertNotEqual(result.returncode, 0, (program, args, result.stderr))
                self.assertIn(f"Bind 127.0.0.1:{site.port(program)} - Address already in use", result.stderr)
                # The service's own reason line names what held the port
                # (what a desktop program's "Did Not Start" box shows).
                self.assertIn(f"no listener could open its endpoint: Bind 127.0.0.1:{site.port(program)} - Address "
                              "already in use", result.stderr)
                # The service form never told systemd it was ready.
                self.assertNotIn("READY=1", said, (program, args))
                if not args:
                    self.assertIn("STATUS=SERVICE_START_PENDING", said, program)
                    self.assertIn("STATUS=SERVICE_STOPPED", said, program)
            self.assertIn("no listener could open its endpoint", site.inst.log())
        finally:
            for holder in holders:
                holder.close()
            site.close()

    def test_the_installers_restart_fails_while_a_port_is_taken(self):
        site = Installed()
        env = {"ZR_SERVICE_BACKEND": "local"}
        holder = socket.socket()
        try:
            for program in ("ZRSmtp", "ZRPop3"):
                result = site.run(program, "-installonly", env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", site.smtp_port))
            holder.listen()
            result = site.run("ZRInst", "-restart", env=env, timeout=150)
            self.assertNotEqual(result.returncode, 0, result.stdout)
            self.assertIn("Smtp Service - the service did not start: ", result.stderr)
            # The reason the status file keeps (what the desktop programs'
            # "Did Not Start" box shows) is the service's own line, naming
            # the held port.
            with open(os.path.join(site.inst.sysroot, "run", "quillmere", "ZRSmtp.status")) as f:
                reason = [line for line in f if line.startswith("reason=")]
            self.assertEqual(len(reason), 1, reason)
            self.assertIn(f"no listener could open its endpoint: Bind 127.0.0.1:{site.smtp_port} - Address already in "
                          "use", reason[0])
            self.assertEqual(service_state(site.inst, "ZRSmtp")[0], "1")
            self.assertEqual(service_state(site.inst, "ZRPop3")[0], "4")
            self.assertNotIn("Pop3 Service - the service did not start", result.stderr)
            # Freed, the start succeeds, and the service answers at once.
            holder.close()
            result = site.run("ZRSmtp", "-start", env=env, timeout=150)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(greets("ZRSmtp", site.smtp_port))
            for program in ("ZRSmtp", "ZRPop3"):
                self.assertEqual(service_state(site.inst, program)[0], "4", program)
                result = site.run(program, "-stop", env=env, timeout=150)
                self.assertEqual(result.returncode, 0, result.stderr)
        finally:
            holder.close()
            for program in ("ZRSmtp", "ZRPop3"):
                state, pid = service_state(site.inst, program)
                if pid and state != "1":
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            site.close()


class ReadyMeansListening(unittest.TestCase):
    def test_a_client_connects_the_moment_the_service_says_it_runs(self):
        site = Installed()
        try:
            for program in ("ZRSmtp", "ZRPop3"):
                notify = NotifySocket(site.inst.root)
                service = subprocess.Popen([find_program(program)], env=site.inst.env(notify.env()),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                try:
                    said = notify.until("READY=1")
                    self.assertIn("READY=1\nSTATUS=SERVICE_RUNNING", said, program)
                    # Until then systemd gives the start at least the 20 s
                    # the listeners may take.
                    hints = [int(h) for h in re.findall(r"EXTEND_TIMEOUT_USEC=(\d+)", said)]
                    self.assertTrue(hints and min(hints) >= 20_000_000, said)
                    # No retry: the listener is open when READY=1 comes.
                    self.assertTrue(greets(program, site.port(program)), program)
                    service.send_signal(signal.SIGTERM)
                    self.assertEqual(service.wait(timeout=30), 0, service.stderr.read())
                finally:
                    if service.poll() is None:
                        service.kill()
                        service.wait()
                    service.stderr.close()
                    notify.close()
        finally:
            site.close()


class SettingsFiles(unittest.TestCase):
    PROGRAMS = (("ZRSmtp", "ZRSmtpServer.ini"), ("ZRPop3", "ZRPop3Server.ini"))

    def setUp(self):
        self.site = Installed()

    def tearDown(self):
        self.site.close()

    def ini(self, name):
        return os.path.join(self.site.inst.config, name)

    def assert_refused(self, program, ini, result, why):
        self.assertNotEqual(result.returncode, 0, (program, result.stderr))
        self.assertIn(f"settings file '{ini}': {why}", result.stderr)
        self.assertEqual(listeners_on(self.site.port(program)), [], program)

    def test_an_unparsable_file_is_named_and_kept(self):
        for program, name in self.PROGRAMS:
            ini = self.ini(name)
            with open(ini, "a") as f:
                f.write("port 2525\n")
            with open(ini, "rb") as f:
                before = f.read()
            lines = before.decode().splitlines()
            for args in ((), ("-debug",)):
                result = self.site.run(program, *args)
                self.assert_refused(program, ini, result, f"line {len(lines)} is no section, key or comment")
            with open(ini, "rb") as f:
                self.assertEqual(f.read(), before)

    def test_a_listener_port_that_is_no_port_refuses_the_start(self):
        # Never cut to 16 bits (350259 would listen on 22579): the start
        # ends, naming the key, and the service form leaves the reason in
        # its status for the desktop programs to show. (0 is the system's
        # pick, as every test listens; an alternate port of 0 or less is its
        # protocol's own port.)
        cases = (("ZRSmtp", "ZRSmtpServer.ini", "ZRSmtpServer", "port", ("70000", "-1", "350259")),
                 ("ZRPop3", "ZRPop3Server.ini", "ZRPop3Server", "Pop3 port", ("70000", "-1", "350259")),
                 ("ZRPop3", "ZRPop3Server.ini", "ZRPop3Server", "Alt Imap port", ("70000", "350259")))
        for program, name, section, key, values in cases:
            ini = self.ini(name)
            for value in values:
                with self.subTest(program=program, key=key, value=value):
                    self.site.inst.set_key(section, key, value)
                    result = self.site.run(program)
                    self.assert_refused(program, ini, result,
                                        f"key '{key}' holds {value}, which is no port (1 to 65535)")
                    self.assertEqual(listeners_on(22579), [])
                    status = os.path.join(self.site.inst.sysroot, "run", "quillmere", program + ".status")
                    with open(status) as f:
                        self.assertIn(f"reason={program}: cannot start: settings file '{ini}': key '{key}'", f.read())
            self.site.inst.set_key(section, key, str(self.site.port(program)) if key != "Alt Imap port" else "8143")

    def test_an_unreadable_file_is_named_and_kept(self):
        prefix = ()
        if os.geteuid() == 0:
            # Root reads any file: the service runs as another user, as the
            # package's units run it, and the settings files stay root's.
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is not installed")
            inis = {self.ini(name) for _, name in self.PROGRAMS}
            for folder, dirs, files in os.walk(self.site.inst.root):
                os.chmod(folder, 0o777)
                for name in files:
                    if os.path.join(folder, name) not in inis:
                        os.chmod(os.path.join(folder, name), 0o666)
            prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
        # ZRPop3 reads the SMTP service's settings as well: one file at a
        # time is unreadable.
        for program, name in self.PROGRAMS:
            ini = self.ini(name)
            with open(ini, "rb") as f:
                before = f.read()
            if prefix:
                # (An earlier run as the other user may have written it anew.)
                os.chown(ini, 0, 0)
            os.chmod(ini, 0o600 if prefix else 0)
            result = self.site.run(program, prefix=prefix)
            self.assert_refused(program, ini, result, "Permission denied")
            os.chmod(ini, 0o666)
            with open(ini, "rb") as f:
                self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
