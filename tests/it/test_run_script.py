"""scripts/run, staging what is built (ZR_RUN_NO_BUILD=1) in a folder of
the test's own: with the SMTP port held by another program, the run says
so (the listener's line and its own) and ends with 1 instead of claiming
the services run; with a free port it reports them running and their
ports, the two commands it prints send the demo account a mail and read it,
the web front end (the web host behind nginx, when both are there) signs
the demo account in, and Ctrl-C stops them all, the web host telling its
extension. The administration pages show the services of the run as they
are and stop and start them there (run by a user of its own, as a
developer runs it), and Ctrl-C then stops the one the page started."""

import glob
import hashlib
import hmac
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "..", "scripts", "run")
BUILD = os.environ.get("ZR_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
WEB = os.path.exists(os.path.join(BUILD, "bin", "ZRWebHost")) and shutil.which("nginx") and shutil.which("curl")

# Every endpoint of the mail-access service on a port the kernel picks, or off.
POP3_KEYS = {"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0", "Imap Enable": "0",
             "News Enable": "0", "Pop3 Enable DNS BL Threading": "0"}
SMTP_KEYS = {"Smtp Service IP": "127.0.0.1", "Pop3 Retrieve Enable": "0", "Check Email DnsBL": "0"}


def running(pid):
    """True while the process lives (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# Run by root, the script makes the account quillmere and its group where
# they are missing: the machine gets them back as it had them, so that no
# later test runs on a machine with an account it did not expect (the
# suite's group decides who the data server serves). ctest runs this
# module alone (RUN_SERIAL), so no other test sees the account meanwhile.
MADE_ACCOUNT = []


def setUpModule():  # noqa: N802
    if os.geteuid() == 0 and subprocess.run(["getent", "group", "quillmere"], capture_output=True).returncode != 0:
        MADE_ACCOUNT.append(True)


def tearDownModule():  # noqa: N802
    if MADE_ACCOUNT:
        subprocess.run(["userdel", "quillmere"], capture_output=True)
        subprocess.run(["groupdel", "quillmere"], capture_output=True)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "bin", "ZRSmtp")), "ZRSmtp is not built")
class RunScript(unittest.TestCase):
    def setUp(self):
        self.stage = tempfile.mkdtemp(prefix="zrrun.")
        os.makedirs(os.path.join(self.stage, "Config"))
        for name, keys in (("ZRPop3Server", POP3_KEYS), ("ZRSmtpServer", SMTP_KEYS)):
            with open(os.path.join(self.stage, "Config", name + ".ini"), "w") as f:
                f.write(f"[{name}]\n" + "".join(f"{k}={v}\n" for k, v in keys.items()))

    def tearDown(self):
        shutil.rmtree(self.stage, ignore_errors=True)

    def env(self, smtp_port):
        env = dict(os.environ, ZR_RUN_NO_BUILD="1", ZR_STAGE=self.stage, ZR_BUILD_DIR=BUILD,
                   ZR_SMTP_PORT=str(smtp_port))
        return env

    def test_a_taken_smtp_port_is_reported_and_the_run_fails(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            result = subprocess.run(["bash", RUN], env=self.env(port), capture_output=True, text=True, timeout=120)
        finally:
            holder.close()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"SSM: Bind 127.0.0.1:{port} - Address already in use\n", result.stderr)
        self.assertIn("run: ZRSmtp could not open any listener", result.stderr)
        self.assertNotIn("running in", result.stdout)

    def start(self, env, user_prefix=()):
        """The run, in a session of its own; its output lines up to the one
        that says the services run."""
        process = subprocess.Popen(list(user_prefix) + ["bash", RUN], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        lines = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            lines.append(line)
            if "running in" in line:
                break
        return process, lines

    def interrupt(self, process):
        os.killpg(process.pid, signal.SIGINT)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stdout.close()
        process.stderr.close()

    @unittest.skipUnless(WEB, "the web front end is not built or nginx is missing")
    def test_the_administration_pages_show_stop_and_start_the_services_of_the_run(self):
        with open(os.path.join(self.stage, "Config", "LocalPop3Users.txt"), "w", newline="") as f:
            f.write("ADMINISTRATOR|admin-pw||0||0|0|0||\r\n")
        prefix = ()
        if os.geteuid() == 0:
            # As a developer runs it: the host, not root then, serves as the
            # same user as the services and may signal them.
            prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
            shutil.chown(self.stage, "nobody", "nogroup")
            for folder, dirs, files in os.walk(self.stage):
                for name in dirs + files:
                    shutil.chown(os.path.join(folder, name), "nobody", "nogroup")
        env = dict(self.env(0), HOME=self.stage)
        process, lines = self.start(env, prefix)
        try:
            base = next((l.split(" at ", 1)[1].split("index.srf")[0] for l in lines
                         if l.startswith("run: web front end at ")), None)
            self.assertTrue(base, "".join(lines))
            jar = os.path.join(self.stage, "jar")

            def curl(page, *args):
                result = subprocess.run(["curl", "-s", "-b", jar, "-c", jar] + list(args) + [base + page],
                                        capture_output=True, text=True, timeout=150)
                return result.stdout

            page = curl("admin_state.srf", "--data", "QVUSERNAME=ADMINISTRATOR&QVPASSWORD=admin-pw")
            self.assertIn("Smtp Process Is Running", page)
            self.assertIn("Pop3 Process Is Running", page)
            with open(jar) as f:
                session = re.search(r"QVSESSION\s+([0-9a-f]+)", f.read()).group(1)
            token = "QVTOKEN=" + hmac.new(session.encode(), b"QVTOKEN", hashlib.md5).hexdigest()
            self.assertIn("Smtp Process Has Been Stopped Successfully", curl("admin_stopsmtp.srf", "--data", token))
            self.assertIn("Smtp Process Is Stopped", curl("admin_state.srf"))
            self.assertIn("Smtp Process Has Been Started Successfully", curl("admin_startsmtp.srf", "--data", token))
            self.assertIn("Smtp Process Is Running", curl("admin_state.srf"))
            status = os.path.join(self.stage, "sysroot", "run", "quillmere", "ZRSmtp.status")
            with open(status) as f:
                pid = int(re.search(r"^pid=(\d+)", f.read(), re.M).group(1))
        finally:
            self.interrupt(process)
        self.assertEqual(process.returncode, 0)
        # The service the page started, no child of the run, stopped with it.
        deadline = time.monotonic() + 10
        while running(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(running(pid))

    def test_free_ports_run_until_interrupted(self):
        process, lines = self.start(self.env(0))
        try:
            self.assertTrue(any("ZRSmtp" in l and "running in" in l for l in lines), "".join(lines))
            text = "".join(lines)
            self.assertRegex(text, r"run: SMTP on port [1-9][0-9]*\n")
            self.assertRegex(text, r"run: POP3 on port [1-9][0-9]*, IMAP on port \(off\),")
            # The two commands it prints send the demo account a mail and
            # read it, as the README's quick start says.
            send = text.split("run: send the demo account a mail:\n", 1)[1].split("\n", 1)[0]
            read = text.split("run: read it:\n", 1)[1].split("\n", 1)[0]
            sent = subprocess.run(["bash", "-c", send], capture_output=True, text=True, timeout=60)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            deadline = time.monotonic() + 60
            while True:
                got = subprocess.run(["bash", "-c", read], capture_output=True, text=True, timeout=60)
                if "Hello, demo." in got.stdout or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            self.assertIn("Subject: hello", got.stdout, got.stderr)
            self.assertIn("Hello, demo.", got.stdout, got.stderr)
            if WEB:
                self.assertTrue(any(l.startswith("run: web front end at http://127.0.0.1:") for l in lines),
                                "".join(lines))
                self.assertIn("run: the demo account signs in on the web front end\n", lines)
        finally:
            self.interrupt(process)
        # Every program the run started ended cleanly (the data server is
        # registered, not started, so it cannot end the run with its code).
        self.assertEqual(process.returncode, 0)
        if WEB:
            log = ""
            for path in glob.glob(os.path.join(self.stage, "Log", "*.log")):
                with open(path, errors="replace") as f:
                    log += f.read()
            self.assertIn("TerminateExtension", log)


if __name__ == "__main__":
    unittest.main()
