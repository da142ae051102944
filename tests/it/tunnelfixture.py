"""Shared fixture of the tunnel tests: ZRPop3 serving only tunnel rows,
each row on its own loopback address (127.0.1.<n>) with a kernel-picked
port, read back from the program's "listening" lines; targets (an echo
server, a server that speaks first and closes) run as threads, on the
loopback for the administrator's rows, or at the outside peer
(zrfixture.outside_peer, a namespace apart) for targets a client names,
which are never the machine itself."""

import os
import socket
import threading
import time

from zrfixture import OUTSIDE_PEER, Installation, outside_peer

PASSWORD = "Tun-pw!9"


class Row:
    """One row of Tunnel.txt; the listening address is given by the fixture."""

    def __init__(self, protocol, target="127.0.0.1", target_port=0, target_tls=0, tls=0, client_host="",
                 client_port=0, client_tls=0, user="", password=""):
        self.protocol = protocol
        self.target, self.target_port, self.target_tls = target, target_port, target_tls
        self.tls = tls
        self.client_host, self.client_port, self.client_tls = client_host, client_port, client_tls
        self.user, self.password = user, password

    def line(self, address, port=0):
        cells = [address, port, self.tls, self.target, self.target_port, self.target_tls, self.protocol,
                 self.client_host, self.client_port, self.client_tls, self.user, self.password, ""]
        return "|".join(str(c) for c in cells) + "\r\n"


class TunnelServer:
    """ZRPop3 with the given tunnel rows; port(i) is row i's port, address(i)
    its loopback address."""

    def __init__(self, rows, keys=None, smtp_keys=None, users=None, allowed=("127.0.0.1",), tls=False,
                 fixed=None, moved_clock=False, pop3_tls=False):
        self.inst = Installation(moved_clock=moved_clock)
        base = {
            "Pop3 Enable": "0",
            "Imap Enable": "0",
            "Http Enable": "0",
            "News Enable": "0",
            "Pop3 Service IP": "127.0.0.1",
            "Pop3 Enable DNS BL Threading": "0",
            "Mail Debug Enable": "0",
            "Tunnel TimeOut Acc Recv": "10",
        }
        if tls:
            self.cert, self.key = self.inst.certificate("localhost")
            base["CA - Cert Auth TUNNEL Cert"] = self.cert
            base["CA - Cert Auth TUNNEL Key"] = self.key
        if pop3_tls:
            cert, key = self.inst.certificate("localhost")
            base["CA - Cert Auth POP3S Cert"] = cert
            base["CA - Cert Auth POP3S Key"] = key
        base.update(keys or {})
        self.inst.configure_access(base, smtp_keys)
        users = users if users is not None else [("alice", PASSWORD, False), ("bob", PASSWORD, True)]
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            for name, password, disabled in users:
                f.write(f"{name}|{password}|{name}|0|||{1 if disabled else 0}|0|0\r\n")
        with open(os.path.join(self.inst.config, "HostsAllowed.txt"), "w", newline="") as f:
            for address in allowed:
                f.write(address + "\r\n")
        self.rows = rows
        self.addresses = [f"127.0.1.{i + 1}" for i in range(len(rows))]
        fixed = fixed or {}
        with open(os.path.join(self.inst.config, "Tunnel.txt"), "w", newline="") as f:
            for i, row in enumerate(rows):
                f.write(row.line(self.addresses[i], fixed.get(i, 0)))
        self.program = self.inst.start("ZRPop3", "-debug", expect_listening=False)
        self.ports = {}
        deadline = time.monotonic() + 20
        while len(self.ports) < len(rows) and time.monotonic() < deadline:
            line = self.program.process.stdout.readline()
            if not line:
                break
            words = line.split()
            if len(words) == 3 and words[0] == "listening" and words[2] == "TUNNEL":
                address, port = words[1].rsplit(":", 1)
                self.ports[address] = int(port)
        if len(self.ports) < len(rows):
            self.close()
            raise RuntimeError("ZRPop3 did not open every tunnel listener")
        # Drain the program's output so it never blocks on a full pipe.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            for _ in self.program.process.stdout:
                pass
        except (ValueError, OSError):
            pass

    def port(self, i):
        return self.ports[self.addresses[i]]

    def address(self, i):
        return self.addresses[i]

    def connect(self, i, source=None, timeout=10):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        if source:
            sock.bind((source, 0))
        sock.connect((self.address(i), self.port(i)))
        return sock

    def close(self):
        self.inst.close()


class Target:
    """A loopback TCP server on a thread; handler(conn) serves each client."""

    def __init__(self, handler, outside=False):
        if outside:
            self.sock, self.port = outside_peer().listener()
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind(("127.0.0.1", 0))
            self.sock.listen(64)
            self.port = self.sock.getsockname()[1]
        self.handler = handler
        self.events = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(30)
            self.handler(conn, self.events)
        except OSError:
            self.events.append("error")
        finally:
            conn.close()

    def close(self):
        self.sock.close()


def echo(conn, events):
    """Echoes until the end of the stream, then closes."""
    while True:
        data = conn.recv(65536)
        if not data:
            events.append("eof")
            return
        conn.sendall(data)


def recv_all(sock, limit=1 << 31):
    data = b""
    while len(data) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def closed_port(outside=False):
    """A port nothing listens on, of the loopback or of the outside peer."""
    s = outside_peer().socket() if outside else socket.socket()
    s.bind((OUTSIDE_PEER if outside else "127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
