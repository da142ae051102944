"""Shared fixture of the POP3 tests: ZRPop3 started in its console form
with its own installation (ZR_HOME, ZR_SYSROOT), users added through the
suite's own user tool, messages written straight into the store, and the
listening port read from the program's "listening" line."""

import glob
import os
import poplib
import subprocess
import time

from zrfixture import Installation, find_program

PASSWORD = "S3cret-pw!"
DOMAIN = "local.test"


class Pop3Server:
    """ZRPop3 on loopback with its installation and users."""

    def __init__(self, keys=None, smtp_keys=None, users=("alice",), tls=False, start=True, tables=None,
                 moved_clock=False):
        self.inst = Installation(moved_clock=moved_clock)
        base = {
            "Pop3 port": "0",
            "Pop3 Service IP": "127.0.0.1",
            "Http Enable": "0",
            "Pop3 Enable DNS BL Threading": "0",
        }
        if tls:
            self.cert, self.key = self.inst.certificate("localhost")
            base["CA - Cert Auth POP3S Cert"] = self.cert
            base["CA - Cert Auth POP3S Key"] = self.key
        base.update(keys or {})
        for key, value in base.items():
            self.inst.set_key("ZRPop3Server", key, value)
        smtp = {"Sleep On DNS Black List": "0", "Check Email DnsBL": "0", "Local Domain": DOMAIN}
        smtp.update(smtp_keys or {})
        for key, value in smtp.items():
            self.inst.set_key("ZRSmtpServer", key, value)
        for name, text in (tables or {}).items():
            with open(os.path.join(self.inst.config, name), "w", newline="") as f:
                f.write(text)
        for user in users:
            if isinstance(user, str):
                self.add_user(user)
            else:
                self.add_user(*user)
        self.program = None
        if start:
            self.start()

    def start(self):
        """Starts ZRPop3; port is its first POP3 endpoint, ports every
        endpoint seen until then by protocol ("IMAP": [port], ...)."""
        self.program = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        self.ports = {}
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.program.process.stdout.readline()
            if not line:
                break
            words = line.split()
            if len(words) == 3 and words[0] == "listening":
                self.ports.setdefault(words[2], []).append(int(words[1].rsplit(":", 1)[1]))
                if words[2] == "POP3":
                    self.port = self.program.port = self.ports["POP3"][0]
                    return self.program
        raise RuntimeError("ZRPop3 did not start listening for POP3")

    def next_endpoint(self, protocol):
        """The port of the next endpoint of a protocol the program announces."""
        if self.ports.get(protocol):
            return self.ports[protocol].pop(0)
        while True:
            words = self.program.process.stdout.readline().split()
            if not words:
                raise RuntimeError(f"no {protocol} endpoint")
            if len(words) == 3 and words[0] == "listening":
                port = int(words[1].rsplit(":", 1)[1])
                if words[2] == protocol:
                    return port
                # Another protocol's endpoint, for a later call.
                self.ports.setdefault(words[2], []).append(port)

    def add_user(self, name, readonly="0", disabled="0", mailbox=None, password=PASSWORD):
        args = ["-usersettings", "add", "mailbox", mailbox or name, "localuser", name, "localpassword", password,
                "mail", f"{name}@{DOMAIN}", "readonly", readonly]
        if disabled != "0":
            args += ["disabled", disabled]
        result = subprocess.run([find_program("ZRSmtp"), *args], env=self.inst.env(), capture_output=True,
                                timeout=60)
        assert result.returncode == 0, result.stdout + result.stderr

    def close(self):
        self.inst.close()

    def mailbox(self, name):
        return os.path.join(self.inst.home, "Pop3Mail", name)

    def inbox(self, name):
        return os.path.join(self.mailbox(name), "INBOX")

    def done(self):
        return os.path.join(self.inst.home, "Pop3Done")

    def put(self, user, data, counter, stamp="20261214050000", ext="in"):
        """A message file <stamp><counter, 9 digits>.<ext> in the user's INBOX."""
        os.makedirs(self.inbox(user), exist_ok=True)
        path = os.path.join(self.inbox(user), f"{stamp}{counter:09d}.{ext}")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def files(self, folder, pattern="*"):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, pattern)))

    def transcripts(self):
        text = b""
        for path in sorted(glob.glob(os.path.join(self.inst.home, "Pop3Log", "POP3*.log"))):
            with open(path, "rb") as f:
                text += f.read()
        return text

    def pop(self, user=None, password=PASSWORD):
        client = poplib.POP3("127.0.0.1", self.port, timeout=20)
        if user:
            client.user(user)
            client.pass_(password)
        return client
