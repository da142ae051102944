"""Dovecot from Debian as the reference server of the IMAP and POP3 tests:
started on loopback ports the kernel picks, with its own configuration, a
passwd-file and maildirs under a private folder (mail processes run as
"nobody"). Tests put the same messages into it and into ZRPop3 and compare
the answers. Needs root (Dovecot drops to its users); available() says
whether it can run here.

    with Dovecot(users=("alice",)) as dove:
        dove.put("alice", b"Subject: x\\r\\n\\r\\nbody\\r\\n")
        imap = imaplib.IMAP4("127.0.0.1", dove.imap_port)
"""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

# Dovecot as the PATH finds it (a run that hides it from the PATH runs
# without it; under CI=true its tests' skips then fail).
DOVECOT = shutil.which("dovecot")
PASSWORD = "S3cret-pw!"


def available():
    return DOVECOT is not None and os.geteuid() == 0


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dovecot:
    def __init__(self, users=("alice",), password=PASSWORD, extra=""):
        """extra: configuration lines added at the end (a benchmark's tuned
        profile, say)."""
        self.root = tempfile.mkdtemp(prefix="zrdove.")
        os.chmod(self.root, 0o755)
        nobody = pwd.getpwnam("nobody")
        self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
        self.users = list(users)
        self.counter = 0
        with open(os.path.join(self.root, "passwd"), "w") as f:
            for user in self.users:
                f.write(f"{user}:{{PLAIN}}{password}::::::\n")
                for sub in ("new", "cur", "tmp"):
                    os.makedirs(os.path.join(self.maildir(user), sub))
        for folder, _, _ in os.walk(os.path.join(self.root, "home")):
            os.chown(folder, self.uid, self.gid)
        self.imap_port = _free_port()
        self.pop3_port = _free_port()
        conf = os.path.join(self.root, "dovecot.conf")
        with open(conf, "w") as f:
            f.write(f"""protocols = imap pop3
listen = 127.0.0.1
base_dir = {self.root}/run
state_dir = {self.root}/state
log_path = {self.root}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {self.root}/passwd
}}
userdb {{
  driver = static
  args = uid={self.uid} gid={self.gid} home={self.root}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {self.pop3_port}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
{extra}""")
        self.conf = conf
        self._start()

    def _start(self):
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", self.conf], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not (self._listening(self.imap_port) and self._listening(self.pop3_port)):
            if time.monotonic() > deadline or self.process.poll() is not None:
                log = self.log()
                self.close()
                raise RuntimeError("dovecot did not start: " + log)
            time.sleep(0.1)

    def restart(self):
        """Stops Dovecot and starts it again on the same ports and mail."""
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        deadline = time.monotonic() + 20
        while self._listening(self.imap_port) and time.monotonic() < deadline:
            time.sleep(0.1)
        self._start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def _listening(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def log(self):
        try:
            with open(os.path.join(self.root, "dovecot.log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def maildir(self, user):
        return os.path.join(self.root, "home", user, "Maildir")

    def put(self, user, data, seen=False):
        """A message delivered into the user's INBOX (new/, or cur/ as seen)."""
        self.counter += 1
        name = f"{1700000000 + self.counter}.M{self.counter}P1.test"
        folder = os.path.join(self.maildir(user), "cur" if seen else "new")
        path = os.path.join(folder, name + (":2,S" if seen else ""))
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, self.uid, self.gid)
        return path
