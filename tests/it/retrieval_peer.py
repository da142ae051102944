"""A scripted POP3 (and IMAP-greeting) server for the remote-retrieval
tests: a maildrop of messages held in memory, dot-stuffing on RETR,
deletions applied at QUIT as RFC 1939 says, every command recorded, and
the faults a real server does not produce on request (RETR failing on a
message, no UIDL, STLS refused, a drop before QUIT or in the middle of a
RETR, a RETR left unanswered, an IMAP greeting with canned answers). One login by default; with
maildrops (login -> messages) one maildrop per login, each with the ids
uid-001, uid-002, ... as a server numbering per maildrop gives them."""

import socket
import ssl
import threading
import time


class Pop3Peer:
    def __init__(self, messages, uidl=True, stls=None, implicit=None, fail_retr=None, drop_retr=None,
                 drop_before_quit=False, imap=False, user="remote", password="secret", delay=0.0, maildrops=None,
                 uidl_omits=(), stall_retr=None):
        # login -> [messages (bytes, stored form: CR LF, unstuffed), ids]
        self.drops = {login: [list(m), [f"uid-{i + 1:03d}" for i in range(len(m))]]
                      for login, m in (maildrops or {user: messages}).items()}
        self.uidl, self.stls, self.implicit = uidl, stls, implicit
        self.uidl_omits = set(uidl_omits)       # message numbers the UIDL listing leaves out
        self.fail_retr, self.drop_retr, self.drop_before_quit = fail_retr, drop_retr, drop_before_quit
        self.imap, self.user, self.password = imap, user, password
        self.delay = delay                      # seconds before each RETR answer
        self.stall_retr = stall_retr            # a RETR not answered until release() (or 120 s)
        self.released = threading.Event()
        self.sessions = []                      # commands of each session
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open = []                          # connections, closed with the peer
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def messages(self):
        """The maildrop of the login given as user."""
        return self.drops[self.user][0]

    @property
    def ids(self):
        return self.drops[self.user][1]

    def maildrop(self, login):
        with self.lock:
            return list(self.drops[login][0])

    def close(self):
        self.listener.close()
        with self.lock:
            for conn in self.open:
                try:
                    conn.close()
                except OSError:
                    pass

    def release(self):
        """Answers a stalled RETR from now on (the stalled session gets no answer)."""
        self.released.set()

    def commands(self):
        with self.lock:
            return [c for s in self.sessions for c in s]

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        record = []
        with self.lock:
            self.sessions.append(record)
        conn.settimeout(30)
        try:
            if self.implicit:
                conn = self.implicit.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.open.append(conn)
            if self.imap:
                self._imap(conn, record)
            else:
                self._pop3(conn, record)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def _line(f):
        line = f.readline(100000)
        if not line:
            raise EOFError
        return line.rstrip(b"\r\n").decode("latin-1")

    def _pop3(self, conn, record):
        f = conn.makefile("rb")
        send = lambda text: conn.sendall(text.encode("latin-1") + b"\r\n")
        send("+OK scripted POP3 ready")
        deleted = set()
        login = None
        drop = [[], []]
        try:
            while True:
                line = self._line(f)
                record.append(line)
                word, _, arg = line.partition(" ")
                word = word.upper()
                if word == "STLS":
                    if self.stls is None or self.stls == "err":
                        send("-ERR no TLS here")
                        continue
                    send("+OK begin TLS")
                    conn = self.stls.wrap_socket(conn, server_side=True)
                    with self.lock:
                        self.open.append(conn)
                    f = conn.makefile("rb")
                    send = lambda text, c=conn: c.sendall(text.encode("latin-1") + b"\r\n")
                elif word == "USER":
                    login = arg if arg in self.drops else None
                    send("+OK" if login is not None else "-ERR who")
                elif word == "PASS":
                    if login is not None and arg == self.password:
                        drop = self.drops[login]
                        send("+OK logged in")
                    else:
                        send("-ERR bad password")
                elif word == "STAT":
                    send(f"+OK {len(drop[0])} {sum(len(m) for m in drop[0])}")
                elif word == "UIDL" and self.uidl:
                    send("+OK")
                    for i, uid in enumerate(drop[1]):
                        if i + 1 not in self.uidl_omits:
                            send(f"{i + 1} {uid}")
                    send(".")
                elif word == "RETR":
                    n = int(arg)
                    if self.fail_retr == n:
                        send("-ERR cannot read message")
                        continue
                    if self.delay:
                        time.sleep(self.delay)
                    if self.stall_retr == n and not self.released.is_set():
                        self.released.wait(120)
                        continue
                    with self.lock:
                        body = drop[0][n - 1]
                    lines = body.split(b"\r\n")
                    if lines and lines[-1] == b"":
                        lines.pop()
                    stuffed = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
                    if self.drop_retr == n:
                        conn.sendall(b"+OK\r\n" + stuffed[: len(stuffed) // 2])
                        return
                    conn.sendall(b"+OK message follows\r\n" + stuffed + b".\r\n")
                elif word == "DELE":
                    deleted.add(int(arg))
                    send("+OK deleted")
                elif word == "QUIT":
                    if self.drop_before_quit:
                        return
                    with self.lock:
                        keep = [i for i in range(len(drop[0])) if i + 1 not in deleted]
                        drop[0][:] = [drop[0][i] for i in keep]
                        drop[1][:] = [drop[1][i] for i in keep]
                    send("+OK bye")
                    return
                else:
                    send("-ERR unknown command")
        except EOFError:
            return

    def _imap(self, conn, record):
        f = conn.makefile("rb")
        conn.sendall(b"* OK [CAPABILITY IMAP4rev1] scripted IMAP ready\r\n")
        try:
            while True:
                line = self._line(f)
                record.append(line)
                tag, _, rest = line.partition(" ")
                if rest.upper().startswith("UID FETCH"):
                    conn.sendall(b"* 1 FETCH (UID 7)\r\n")
                conn.sendall(f"{tag} OK done\r\n".encode())
                if rest.upper() == "LOGOUT":
                    return
        except EOFError:
            return
