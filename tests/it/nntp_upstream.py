"""A scripted upstream NNTP server for the news feed tests: what a real
server will not do on demand (drop the connection inside an article,
announce a count of 0, list more overview lines than it announced, answer
a posted article with a chosen reply).

    upstream = Upstream({"up.group": {1: b"Subject: a\\r\\n\\r\\nbody\\r\\n"}})
    upstream.drop_in_article = 2     # cut article 2 once, half sent
    upstream.article_refusals = {3: "403 fault"}  # ARTICLE 3 refused once
    upstream.post_reply = "441 437 Rejected"   # what a posted article hears
    ...
    upstream.close()

Articles are stored unstuffed with CR LF line ends; the server adds the
dot-stuffing when it sends them. commands lists every command line received;
posted every article received after POST (unstuffed, as sent).
"""

import socket
import socketserver
import ssl
import threading


class Upstream:
    def __init__(self, groups, tls=None, login=None, port=0):
        """tls: (certificate, key) for implicit TLS; login: (user, password)
        that AUTHINFO must give before GROUP is served; port: 0 for one the
        kernel picks."""
        self.groups = {name: dict(articles) for name, articles in groups.items()}
        self.login = login
        self.commands = []
        self.count_override = None      # the count GROUP announces, when set
        self.extra_overview = []        # numbers XOVER lists beyond the group's own
        self.drop_in_article = None     # article number whose sending stops halfway, once
        self.article_refusals = {}      # article number: the reply ARTICLE gets for it, once
        self.post_reply = "240 article posted"  # the answer to a posted article
        self.greeting = "200 fake upstream ready"
        self.group_reply = None         # the answer to every GROUP, when set
        self.post_command_reply = None  # the answer to POST itself (instead of 340), when set
        self.posted = []
        self.lock = threading.Lock()
        upstream = self

        context = None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)

        class Handler(socketserver.StreamRequestHandler):
            def setup(self):
                if context:
                    try:
                        self.request = context.wrap_socket(self.request, server_side=True)
                    except (ssl.SSLError, OSError):
                        self.request = None
                        return
                super().setup()

            def handle(self):
                if self.request is None:
                    return
                upstream._serve(self.rfile, self.wfile, self.connection)

            def finish(self):
                if self.request is not None:
                    super().finish()
                    if context:
                        self.request.close()

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _serve(self, rfile, wfile, connection):
        wfile.write(self.greeting.encode() + b"\r\n")
        group = None
        user = None
        logged_in = self.login is None
        while True:
            line = rfile.readline()
            if not line:
                return
            command = line.decode("latin-1").rstrip("\r\n")
            with self.lock:
                self.commands.append(command)
            verb, _, argument = command.partition(" ")
            verb = verb.upper()
            if verb == "QUIT":
                wfile.write(b"205 bye\r\n")
                return
            if verb == "AUTHINFO":
                kind, _, value = argument.partition(" ")
                if kind.upper() == "USER":
                    user = value
                    wfile.write(b"381 password please\r\n")
                elif kind.upper() == "PASS" and self.login == (user, value):
                    logged_in = True
                    wfile.write(b"281 welcome\r\n")
                else:
                    wfile.write(b"481 no\r\n")
                continue
            if not logged_in:
                wfile.write(b"480 authentication required\r\n")
                continue
            if verb == "GROUP":
                if self.group_reply:
                    wfile.write(self.group_reply.encode() + b"\r\n")
                    continue
                if argument not in self.groups:
                    wfile.write(b"411 no such group\r\n")
                    continue
                group = argument
                numbers = sorted(self.groups[group])
                count = len(numbers) if self.count_override is None else self.count_override
                first, last = (numbers[0], numbers[-1]) if numbers else (0, 0)
                wfile.write(f"211 {count} {first} {last} {group}\r\n".encode())
            elif verb in ("XOVER", "OVER"):
                low, _, high = argument.partition("-")
                low, high = int(low), int(high) if high else 2**31 - 1
                wfile.write(b"224 overview follows\r\n")
                numbers = sorted(n for n in self.groups[group] if low <= n <= high)
                for n in numbers + list(self.extra_overview):
                    wfile.write(f"{n}\tsubject {n}\tposter@up.test\tdate\t<{n}@up.test>\t\t10\t1\r\n".encode())
                wfile.write(b".\r\n")
            elif verb == "ARTICLE":
                n = int(argument) if argument.isdigit() else -1
                with self.lock:
                    refusal = self.article_refusals.pop(n, None)
                if refusal:
                    wfile.write(refusal.encode() + b"\r\n")
                    continue
                article = self.groups.get(group, {}).get(n)
                if article is None:
                    wfile.write(b"423 no such article\r\n")
                    continue
                wfile.write(f"220 {n} <{n}@up.test>\r\n".encode())
                lines = article.split(b"\r\n")
                if lines and lines[-1] == b"":
                    lines.pop()
                stuffed = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)
                if self.drop_in_article == n:
                    self.drop_in_article = None
                    wfile.write(stuffed[: len(stuffed) // 2])
                    wfile.flush()
                    connection.shutdown(socket.SHUT_RDWR)
                    return
                wfile.write(stuffed + b".\r\n")
            elif verb == "POST":
                if self.post_command_reply:
                    wfile.write(self.post_command_reply.encode() + b"\r\n")
                    continue
                wfile.write(b"340 send it\r\n")
                wfile.flush()
                lines = []
                while True:
                    line = rfile.readline()
                    if not line:
                        return
                    if line == b".\r\n":
                        break
                    lines.append(line[1:] if line.startswith(b"..") else line)
                with self.lock:
                    self.posted.append(b"".join(lines))
                    reply = self.post_reply
                wfile.write(reply.encode() + b"\r\n")
            else:
                wfile.write(b"500 what?\r\n")
