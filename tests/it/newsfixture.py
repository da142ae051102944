"""Shared fixture of the NNTP tests: ZRPop3 serving news alone on a free
loopback port, with its own installation, users, News Groups rows, and
articles written straight into the news store."""

import os
import socket

from zrfixture import Installation, connect, read_line

PASSWORD = "S3cret-pw!"


class NewsServer:
    """ZRPop3 -debug with only its NNTP endpoint."""

    def __init__(self, groups=(), users=(("alice", PASSWORD),), keys=None, smtp_keys=None, tls=False,
                 allowed=None):
        self.inst = Installation()
        base = {
            "Pop3 Enable": "0",
            "Imap Enable": "0",
            "Http Enable": "0",
            "News Enable": "1",
            "News Port": "0",
            "Pop3 Service IP": "127.0.0.1",
            "Pop3 Enable DNS BL Threading": "0",
            "Use DNSBL for NEWS": "0",
            "Mail Debug Enable": "1",
            "Mail Debug Enable News": "1",
            # The feed stays out of these tests.
            "News Feed Every": "86400",
            "Sleep Before News Collector": "86400",
        }
        if tls:
            self.cert, self.key = self.inst.certificate("localhost")
            base["CA - Cert Auth SNEWS Cert"] = self.cert
            base["CA - Cert Auth SNEWS Key"] = self.key
        base.update(keys or {})
        self.inst.configure_access(base, smtp_keys)
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for user, password in users:
                f.write(f"{user}|{password}||0|||0|0|0\r\n")
        self.write_groups(groups)
        if allowed:
            with open(os.path.join(self.inst.config, "HostsAllowed.txt"), "w", newline="") as f:
                for row in allowed:
                    f.write(f"{row}\r\n")
        self.program = self.inst.start("ZRPop3", "-debug")
        self.port = self.program.port

    def write_groups(self, groups):
        """groups: (name, attribute[, clean]) rows of NewsGroups.txt."""
        with open(os.path.join(self.inst.config, "NewsGroups.txt"), "w", newline="") as f:
            for row in groups:
                name, attribute = row[0], row[1]
                clean = row[2] if len(row) > 2 else "0"
                f.write(f"{name}|{attribute}|{clean}\r\n")

    def close(self):
        self.inst.close()

    @property
    def root(self):
        return os.path.join(self.inst.home, "Pop3Mail", "NEWS")

    def folder(self, group):
        path = os.path.join(self.root, group)
        os.makedirs(path, exist_ok=True)
        return path

    def put(self, group, number, data, stamp="20261214050000", ext="in"):
        """An article <stamp><number, 9 digits>.<ext> in the group's folder."""
        path = os.path.join(self.folder(group), f"{stamp}{number:09d}.{ext}")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def transcripts(self):
        text = b""
        log = os.path.join(self.inst.home, "Pop3Log")
        for root, _, names in os.walk(self.inst.home):
            for name in sorted(names):
                if name.startswith("NEWS") and name.endswith(".log"):
                    with open(os.path.join(root, name), "rb") as f:
                        text += f.read()
        return text


def article(subject, body=b"body\r\n", message_id=None, extra=b""):
    head = b"From: Alice <alice@example.org>\r\nNewsgroups: local.test\r\nSubject: " + subject.encode() + b"\r\n"
    head += b"Date: Mon, 14 Dec 2026 05:00:00 +0000\r\n"
    if message_id:
        head += b"Message-ID: " + message_id.encode() + b"\r\n"
    return head + extra + b"\r\n" + body


class Raw:
    """A raw NNTP connection: send a line, read reply lines."""

    def __init__(self, port):
        self.sock = connect(port)
        self.greeting = read_line(self.sock)

    def send(self, line):
        data = line if isinstance(line, bytes) else line.encode()
        self.sock.sendall(data + b"\r\n")

    def line(self):
        return read_line(self.sock).decode(errors="replace")

    def ask(self, line):
        self.send(line)
        return self.line()

    def block(self):
        lines = []
        while True:
            line = self.line()
            if line in ("", ".\r\n"):
                return lines
            lines.append(line)

    def closed(self):
        """True when the server has closed the connection."""
        try:
            self.sock.settimeout(5)
            return self.sock.recv(1) == b""
        except ConnectionError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()
