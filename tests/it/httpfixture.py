"""Shared fixture of the web server tests: ZRPop3 serving HTTP alone on a
free loopback port with its own installation, users written into the
users table, curl (always with --path-as-is) and raw sockets as clients."""

import glob
import os
import re
import socket
import subprocess
import time

from zrfixture import Installation

PASSWORD = "p@ss w+rd"
ADMIN_PASSWORD = "admin-Secret1"


class HttpServer:
    """ZRPop3 -debug with only its HTTP endpoint on."""

    def __init__(self, keys=None, smtp_keys=None, users=None, program_dir=None, moved_clock=False):
        self.inst = Installation(moved_clock=moved_clock)
        base = {
            "Pop3 Enable": "0",
            "Imap Enable": "0",
            "Http Enable": "1",
            "Http port": "0",
            "Pop3 Service IP": "127.0.0.1",
            "Mail Debug Enable": "0",
        }
        base.update(keys or {})
        self.inst.configure_access(base, smtp_keys)
        rows = users if users is not None else [("alice", PASSWORD, ""), ("ADMINISTRATOR", ADMIN_PASSWORD, ""),
                                                 ("ADMINISTRATORx", ADMIN_PASSWORD, "")]
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for user, password, mailbox in rows:
                f.write(f"{user}|{password}|{mailbox}|0|||0|0|0\r\n")
        self.jar_count = 0
        if program_dir:
            os.environ["ZR_TEST_BIN_DIR"], saved = program_dir, os.environ.get("ZR_TEST_BIN_DIR")
            try:
                self.program = self.inst.start("ZRPop3", "-debug", expect_listening=False)
            finally:
                if saved is None:
                    del os.environ["ZR_TEST_BIN_DIR"]
                else:
                    os.environ["ZR_TEST_BIN_DIR"] = saved
        else:
            self.program = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            words = self.program.process.stdout.readline().split()
            if len(words) == 3 and words[0] == "listening" and words[2] == "HTTP":
                self.port = int(words[1].rsplit(":", 1)[1])
                break
        else:
            raise RuntimeError("ZRPop3 did not start listening for HTTP")
        self.base = f"http://127.0.0.1:{self.port}"

    def close(self):
        self.inst.close()

    def jar(self):
        self.jar_count += 1
        return os.path.join(self.inst.root, f"jar{self.jar_count}")

    def curl(self, path, *args, jar=None):
        """(status line, headers text, body bytes) of one curl request."""
        command = ["curl", "-s", "-i", "--path-as-is", "--max-time", "30"]
        if jar:
            command += ["-b", jar, "-c", jar]
        result = subprocess.run(command + list(args) + [self.base + path], capture_output=True, timeout=60)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        return lines[0], "\r\n".join(lines[1:]), body

    def sign_in(self, user="alice", password=PASSWORD, jar=None):
        jar = jar or self.jar()
        form = ["--data-urlencode", f"QVUSERNAME={user}", "--data-urlencode", f"QVPASSWORD={password}"]
        status, headers, body = self.curl("/webmaillogin.html", *form, jar=jar)
        return jar, status, headers, body

    def token(self, jar):
        """The session's anti-forgery token, as the pages of the set carry it."""
        body = self.curl("/newmessage.html", jar=jar)[2]
        match = re.search(rb'name="QVTOKEN" value="([0-9a-f]+)"', body)
        return match.group(1).decode() if match else None

    def raw(self, data, shut=False):
        """Sends bytes on a fresh connection and reads the whole answer."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(data)
            if shut:
                s.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                try:
                    piece = s.recv(65536)
                except ConnectionResetError:
                    break
                if not piece:
                    break
                answer += piece
            return answer

    def journal(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.inst.home, "Log", "JNL_*"))):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def users_row(self, user):
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), errors="replace") as f:
            for line in f:
                if line.split("|", 1)[0].lower() == user.lower():
                    return line.rstrip("\r\n").split("|")
        return None


def cookie_of(headers):
    match = re.search(r"^Set-Cookie: QVSESSION=([^;\r\n]*)(.*)$", headers, re.M | re.I)
    return (match.group(1), match.group(2)) if match else (None, None)
