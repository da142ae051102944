#!/usr/bin/python3
"""A scripted POP3, IMAP4 or SMTP server for the load-test and send tests.

   protocol_fake.py <folder> <pop3|imap|smtp> [--implicit] [--cert CERT --key KEY] [--ipv6]

Listens on 127.0.0.1 (with --ipv6 on ::1) at a port the kernel picks and writes it into
<folder>/port. Every line a client sends is appended to <folder>/lines.log
as "<connection number> <line>"; every connection appends "<number> open"
when it is accepted. Replies follow the protocol's defaults below unless
<folder>/script.json maps the command's verb to other reply lines ("{tag}"
stands for the IMAP tag); a verb mapped to null closes the connection
without a reply. A verb mapped with a connection number ("RCPT#3") applies
to that connection only. STLS/STARTTLS (and --implicit) switch to TLS with
the given certificate. The text after SMTP DATA is stored, unstuffed, in
<folder>/message-<number>.txt.
"""
import json
import os
import socket
import ssl
import sys
import threading

FOLDER = sys.argv[1]
MODE = sys.argv[2]
IMPLICIT = "--implicit" in sys.argv
IPV6 = "--ipv6" in sys.argv
CERT = sys.argv[sys.argv.index("--cert") + 1] if "--cert" in sys.argv else None
KEY = sys.argv[sys.argv.index("--key") + 1] if "--key" in sys.argv else None
LOCK = threading.Lock()
COUNTER = [0]

GREETING = {"pop3": ["+OK fake ready"], "imap": ["* OK fake ready"], "smtp": ["220 fake ready"]}
DEFAULTS = {
    "pop3": {"USER": ["+OK"], "PASS": ["+OK logged in"], "STAT": ["+OK 0 0"], "QUIT": ["+OK bye"],
             "STLS": ["+OK begin TLS"]},
    "imap": {"LOGIN": ["* CAPABILITY IMAP4rev1", "{tag} OK LOGIN completed"],
             "SELECT": ["* 0 EXISTS", "* 0 RECENT", "* OK [UIDVALIDITY 1] ok", "{tag} OK [READ-WRITE] SELECT done"],
             "LOGOUT": ["* BYE logging out", "{tag} OK LOGOUT completed"], "STARTTLS": ["{tag} OK begin TLS"]},
    "smtp": {"HELO": ["250 fake"], "EHLO": ["250 fake"], "MAIL": ["250 sender ok"], "RCPT": ["250 rcpt ok"],
             "DATA": ["354 go ahead"], "DOT": ["250 queued"], "QUIT": ["221 bye"], "STARTTLS": ["220 go ahead"],
             "RSET": ["250 ok"]},
}


def log(text):
    with LOCK, open(os.path.join(FOLDER, "lines.log"), "a", encoding="latin-1") as f:
        f.write(text + "\n")


def script():
    try:
        with open(os.path.join(FOLDER, "script.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    return context


class Connection:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.buffer = b""

    def readline(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def send(self, lines, tag=""):
        self.sock.sendall("".join(l.replace("{tag}", tag) + "\r\n" for l in lines).encode("latin-1"))

    def replies(self, verb):
        table = script()
        for key in (f"{verb}#{self.number}", verb):
            if key in table:
                return table[key]
        return DEFAULTS[MODE].get(verb, ["-ERR unknown" if MODE == "pop3" else "{tag} BAD unknown" if MODE == "imap"
                                         else "500 unknown"])

    @staticmethod
    def accepted(reply):
        if MODE == "imap":
            return reply.split(" ")[1:2] == ["OK"]
        return reply[:1] in ("+", "2")

    def starttls(self):
        self.sock = tls_context().wrap_socket(self.sock, server_side=True)
        self.buffer = b""

    def serve(self):
        log(f"{self.number} open")
        if IMPLICIT:
            self.starttls()
        self.send(GREETING[MODE] if "GREETING" not in script() else script()["GREETING"])
        while True:
            line = self.readline()
            if line is None:
                return
            log(f"{self.number} {line}")
            words = line.split(" ")
            tag = words[0] if MODE == "imap" else ""
            verb = (words[1] if MODE == "imap" and len(words) > 1 else words[0]).upper().rstrip(":")
            if MODE == "smtp" and verb.startswith("MAIL"):
                verb = "MAIL"
            if MODE == "smtp" and verb.startswith("RCPT"):
                verb = "RCPT"
            replies = self.replies(verb)
            if replies is None:
                return
            self.send(replies, tag)
            if verb in ("STLS", "STARTTLS") and replies and self.accepted(replies[-1]):
                self.starttls()
            if verb in ("QUIT", "LOGOUT"):
                return
            if MODE == "smtp" and verb == "DATA" and replies[0].startswith("354"):
                self.data()

    def data(self):
        lines = []
        while True:
            line = self.readline()
            if line is None:
                return
            if line == ".":
                break
            lines.append(line[1:] if line.startswith(".") else line)
        with open(os.path.join(FOLDER, f"message-{self.number}.txt"), "w", encoding="latin-1") as f:
            f.write("\r\n".join(lines) + "\r\n")
        log(f"{self.number} <end of data>")
        replies = self.replies("DOT")
        if replies is not None:
            self.send(replies)


def handle(sock):
    with LOCK:
        COUNTER[0] += 1
        number = COUNTER[0]
    try:
        Connection(sock, number).serve()
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET6 if IPV6 else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1", 0) if IPV6 else ("127.0.0.1", 0))
    listener.listen(256)
    with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(sock,), daemon=True).start()


main()
