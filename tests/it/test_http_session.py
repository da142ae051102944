"""The web server of ZRPop3 over real sockets (curl --path-as-is and raw
sockets): the request table (paths, limits, methods, static files and
their headers, a link out of the Html folder), every refusal a whole
response, methods and lines as RFC 9110/9112 and nginx answer them (501,
405 with Allow, OPTIONS, 8,190-octet lines, a blank before a colon, HTTP/2),
HTTP/1.1 framing (HEAD, chunked bodies, Transfer-Encoding beside
Content-Length, Host), sign-in (wrong and right passwords, the cookie's
flags, the administrator by equal name only, another site's form refused),
sign-out by a posted form only, the Origin and token checks, the ban count
that only failed password checks raise, and passwords, cookies and queries
kept out of transcript and journal."""

import os
import shutil
import socket
import tempfile
import time
import unittest

from httpfixture import ADMIN_PASSWORD, PASSWORD, HttpServer, cookie_of
from zrfixture import find_program, wait_for



def whole(answer, status):
    """True when the answer is one whole response with that status line."""
    head, sep, body = answer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    length = [int(line.split(b":")[1]) for line in lines if line.lower().startswith(b"content-length:")]
    return (sep == b"\r\n\r\n" and lines[0] == status and b"Connection: close" in lines and length == [len(body)])


def shipped_html():
    return os.path.join(os.path.dirname(find_program("ZRPop3")), "Html")


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A private copy of the shipped templates with links that point out
        # of the folder and a secret beside it.
        cls.work = tempfile.mkdtemp(prefix="zrhttp.")
        cls.html = os.path.join(cls.work, "Html")
        shutil.copytree(shipped_html(), cls.html)
        with open(os.path.join(cls.work, "secret.css"), "w") as f:
            f.write("secret")
        os.symlink("../secret.css", os.path.join(cls.html, "leak.css"))
        os.symlink("/etc/passwd", os.path.join(cls.html, "passwd.css"))
        cls.server = HttpServer(keys={"Html Directory": cls.html})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_request_table(self):
        cases = [
            ("/", "HTTP/1.1 200 OK"),
            ("//index.html", "HTTP/1.1 200 OK"),
            ("/INDEX.HTML", "HTTP/1.1 200 OK"),
            ("/%252e%252e/x", "HTTP/1.1 404 Page Not Found"),  # decoded once: a plain, missing name
            ("/login.html", "HTTP/1.1 401 login.html"),
            ("/favicon.ico", "HTTP/1.1 404 Page Not Found"),
            ("/nothing.png", "HTTP/1.1 404 Page Not Found"),
            ("/leak.css", "HTTP/1.1 404 Page Not Found"),
            ("/passwd.css", "HTTP/1.1 404 Page Not Found"),
            ("/frame.html", "HTTP/1.1 200 OK"),  # the login failure page
        ]
        for path, status in cases:
            with self.subTest(path=path):
                got, headers, body = self.server.curl(path)
                self.assertEqual(got, status)
                self.assertNotIn(b"secret", body)
                self.assertNotIn(b"root:", body)
        self.assertIn(b"Sign-in failed", self.server.curl("/frame.html")[2])
        self.assertIn(b"QVPASSWORD", self.server.curl("//index.html")[2])

    def test_refused_paths_get_a_whole_400(self):
        for target in ("/../x", "/%2e%2e/x", "/%2e%2e%2fConfig", "/a%00.html", "/x%5c..%5cConfig",
                       "/INBOX/m.in?../../bob/INBOX/m.in?0", "/a%0d%0aSet-Cookie:%20x.html"):
            with self.subTest(target=target):
                answer = self.server.raw(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                self.assertTrue(whole(answer, b"HTTP/1.1 400 Bad Request"), answer)
                self.assertNotIn(b"Set-Cookie", answer)
                status, _, body = self.server.curl(target)
                self.assertEqual(status, "HTTP/1.1 400 Bad Request")
                self.assertEqual(body, b"<html><head><title>400 Bad Request</title></head><body>"
                                       b"<h1>400 Bad Request</h1></body></html>\r\n")

    def test_methods_limits_and_broken_requests(self):
        h = b"Host: x\r\n"
        cases = [
            (b"FOO / HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 501 Not Implemented"),
            (b"GET /dochangeuserpassword.html?x HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 405 Method Not Allowed"),
            (b"GETX / HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 501 Not Implemented"),
            (b"PUT /index.html HTTP/1.1\r\n" + h + b"Content-Length: 3\r\n\r\nabc", b"HTTP/1.1 405 Method Not Allowed"),
            (b"OPTIONS * HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 200 OK"),
            (b"GET index.html HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 400 Command Error No Slash"),
            (b"GET / HTTP/2.0\r\n" + h + b"\r\n", b"HTTP/1.1 505 HTTP Version Not Supported"),
            (b"GET / HTTP/1.1 x\r\n" + h + b"\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"GET / HTTP/1.1\r\n" + h + b"X-A: 1\r\n folded\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n" + h + b"\r\n", b"HTTP/1.1 414 URI Too Long"),
            (b"GET / HTTP/1.1\r\n" + b"X-N: 1\r\n" * 101 + b"\r\n", b"HTTP/1.1 431 Request Header Fields Too Large"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Content-Length: 12abc\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Content-Length: 1073741824\r\n\r\n",
             b"HTTP/1.1 413 Payload Too Large"),
            (b"PROPFIND / HTTP/1.1\r\n" + h + b"Content-Length: 9\r\n\r\n<a><b></a", b"HTTP/1.1 200 OK"),
            # A connection that ends before its request line.
            (b"", b"HTTP/1.1 400 Bad Request"),
        ]
        for request, status in cases:
            with self.subTest(request=request[:40]):
                answer = self.server.raw(request, shut=not request)
                self.assertTrue(whole(answer, status), answer[:300])
        self.assertIn(b"\r\nAllow: POST\r\n", self.server.raw(cases[1][0]))
        self.assertIn(b"\r\nAllow: GET, HEAD, POST, OPTIONS, PROPFIND\r\n", self.server.raw(cases[3][0]))
        # A 405 says what it is, in a short page; its HEAD only announces it.
        for request in (cases[1][0], cases[3][0]):
            self.assertTrue(self.server.raw(request).endswith(b"<h1>405 Method Not Allowed</h1></body></html>\r\n"))
        answer = self.server.raw(b"HEAD /dochangeuserpassword.html HTTP/1.1\r\n" + h + b"\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.1 405 ") and answer.endswith(b"\r\n\r\n"), answer)
        self.assertIn(b"\r\nContent-Length: 109\r\n", answer)
        # curl's own 1 GiB announcement is refused before any of it is read.
        status, _, _ = self.server.curl("/index.html", "-H", "Content-Length: 1073741824", "-H", "Expect:",
                                        "--data-binary", "x", "--max-time", "10")
        self.assertTrue(status.startswith("HTTP/1.1 413"), status)
        # A body sent in several segments is read whole.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
            body = b"QVUSERNAME=alice&QVPASSWORD=" + PASSWORD.replace("@", "%40").replace(" ", "+").replace(
                "+rd", "%2Brd").encode()
            s.sendall(b"POST /webmaillogin.html HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body))
            for i in range(0, len(body), 7):
                s.sendall(body[i:i + 7])
                time.sleep(0.02)
            answer = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                answer += piece
        self.assertIn(b"Set-Cookie: QVSESSION=", answer)
        # So is a chunked one, curl's own.
        status, headers, body = self.server.curl("/webmaillogin.html", "-H", "Transfer-Encoding: chunked",
                                                 "--data-urlencode", "QVUSERNAME=alice", "--data-urlencode",
                                                 f"QVPASSWORD={PASSWORD}")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIsNotNone(cookie_of(headers)[0])

    def test_methods_and_lines_as_curl_sends_them(self):
        allow = "Allow: GET, HEAD, POST, OPTIONS, PROPFIND"
        _, _, headers, _ = self.server.sign_in()
        session = cookie_of(headers)[0]
        cases = [
            # name, path, curl arguments, status line, a header or text the answer holds
            ("unknown method", "/index.html", ["-X", "FOO"], "HTTP/1.1 501 Not Implemented", None),
            ("DELETE", "/INBOX/", ["-X", "DELETE"], "HTTP/1.1 405 Method Not Allowed", allow),
            ("OPTIONS of a page", "/index.html", ["-X", "OPTIONS"], "HTTP/1.1 200 OK", allow),
            ("OPTIONS of the server", "/", ["-X", "OPTIONS", "--request-target", "*"], "HTTP/1.1 200 OK", allow),
            # Another application on this host set a long cookie: its pages still open.
            ("a 600-byte cookie beside ours", "/top.html", ["-H", f"Cookie: other={'c' * 600}; QVSESSION={session}"],
             "HTTP/1.1 200 OK", "Quillmere web mail"),
            ("a blank before the colon", "/index.html", ["-H", "Transfer-Encoding : chunked", "--data-binary", "x"],
             "HTTP/1.1 400 Bad Request", None),
            ("an 8,190-octet line", "/index.html", ["-H", "X-Long: " + "a" * 8182], "HTTP/1.1 200 OK", None),
            ("an 8,191-octet line", "/index.html", ["-H", "X-Long: " + "a" * 8183],
             "HTTP/1.1 431 Request Header Fields Too Large", None),
            ("a missing message", f"/INBOX/{'2' * 23}.in", ["-H", f"Cookie: QVSESSION={session}"],
             "HTTP/1.1 404 Page Not Found", None),
        ]
        for name, path, args, status, holds in cases:
            with self.subTest(name):
                got, headers, body = self.server.curl(path, *args)
                self.assertEqual(got, status)
                if holds:
                    self.assertIn(holds, headers + body.decode("latin-1"))
        # OPTIONS answers with nothing but its headers.
        _, headers, body = self.server.curl("/index.html", "-X", "OPTIONS")
        self.assertIn("Content-Length: 0", headers)
        self.assertEqual(body, b"")

    def test_response_headers(self):
        status, headers, body = self.server.curl("/index.html")
        names = [line.split(":", 1)[0] for line in headers.split("\r\n")]
        self.assertEqual(names[:6], ["Server", "Date", "Last-Modified", "Cache-Control", "Content-Type",
                                     "Content-Length"])
        self.assertNotIn("WWW-Authenticate", names)
        for line in ("Content-Type: text/html; charset=utf-8", "X-Content-Type-Options: nosniff",
                     "X-Frame-Options: SAMEORIGIN", "Referrer-Policy: same-origin", "Connection: close",
                     "Cache-Control: no-store", f"Content-Length: {len(body)}"):
            self.assertIn(line, headers.split("\r\n"))
        # Only the page that asks for Basic authentication names it, with a realm.
        status, headers, _ = self.server.curl("/login.html")
        self.assertEqual(status, "HTTP/1.1 401 login.html")
        self.assertIn('WWW-Authenticate: Basic realm="Quillmere"', headers.split("\r\n"))
        self.assertRegex(headers, r"Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT")
        self.assertIn(b'<meta charset="utf-8">', body)
        # Static files: their type, their length, cacheable.
        for name, kind in (("i.p.new.gif", "image/gif"), ("quillmere.css", "text/css; charset=utf-8"),
                           ("OvaStats.xsl", "text/xml; charset=utf-8")):
            status, headers, body = self.server.curl("/" + name)
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn(f"Content-Type: {kind}", headers)
            size = os.path.getsize(os.path.join(self.html, name))
            self.assertIn(f"Content-Length: {size}", headers)
            self.assertEqual(len(body), size)
            self.assertNotIn("Cache-Control", headers)

    def test_http_framing(self):
        h = b"Host: x\r\n"
        get = self.server.raw(b"GET /index.html HTTP/1.1\r\n" + h + b"\r\n")
        head = self.server.raw(b"HEAD /index.html HTTP/1.1\r\n" + h + b"\r\n")
        # HEAD: GET's status and headers (its length too), no body.
        self.assertTrue(head.endswith(b"\r\n\r\n"))
        drop_date = lambda text: [l for l in text.split(b"\r\n") if not l.startswith((b"Date:", b"Last-Modified:"))]
        self.assertEqual(drop_date(head), drop_date(get.partition(b"\r\n\r\n")[0] + b"\r\n\r\n"))
        status, headers, body = self.server.curl("/i.p.new.gif", "--head")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(f"Content-Length: {os.path.getsize(os.path.join(self.html, 'i.p.new.gif'))}", headers)
        cases = [
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
             b"HTTP/1.1 400 Bad Chunk"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
             b"HTTP/1.1 400 Bad Chunk"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Transfer-Encoding: chunked\r\n\r\n40000000\r\n",
             b"HTTP/1.1 413 Payload Too Large"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Transfer-Encoding: gzip\r\n\r\n", b"HTTP/1.1 501 Not Implemented"),
            (b"POST /index.html HTTP/1.1\r\n" + h + b"Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n"
             b"X-Trailer: 1\r\n\r\n", b"HTTP/1.1 200 OK"),
            (b"GET /index.html HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
            (b"GET /index.html HTTP/1.0\r\n\r\n", b"HTTP/1.1 200 OK"),
        ]
        for request, status in cases:
            with self.subTest(request=request):
                answer = self.server.raw(request)
                self.assertTrue(whole(answer, status), answer[:300])


class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = HttpServer(smtp_keys={"Banned Treatment": "2", "Banned Max Count": "2"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_right_and_wrong_passwords(self):
        jar, status, headers, body = self.server.sign_in("alice", "wrong")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b"Sign-in failed", body)
        self.assertEqual(cookie_of(headers), (None, None))
        self.assertIn("LOGERR", self.server.journal())
        # "p@ss w+rd" goes through the form's encoding and signs in.
        jar, status, headers, body = self.server.sign_in("ALICE", PASSWORD)
        self.assertIn(b'src="/left.html"', body)
        session, flags = cookie_of(headers)
        self.assertRegex(session, r"^[0-9a-f]{16,}$")
        for flag in ("; Path=/", "; HttpOnly", "; SameSite=Strict"):
            self.assertIn(flag, flags)
        # Known pages answer under any case of their name.
        status, _, body = self.server.curl("/TOP.Html", jar=jar)
        self.assertIn(b"Quillmere web mail", body)
        # A forged or empty cookie is no session.
        for cookie in ("QVSESSION=", "QVSESSION=0000000000000000", "QVSESSION=*"):
            self.assertIn(b"Sign-in failed", self.server.curl("/top.html", "-H", f"Cookie: {cookie}")[2])
        # A request that carries a user name never uses the cookie.
        body = self.server.curl("/top.html", "-d", "QVUSERNAME=alice", jar=jar)[2]
        self.assertIn(b"Sign-in failed", body)

    def test_the_administrator_is_one_name(self):
        jar, _, headers, body = self.server.sign_in("administrator", ADMIN_PASSWORD)
        self.assertIn(b"admin_left.html", body)
        self.assertIn(b"Overview", self.server.curl("/admin_left.html", jar=jar)[2])
        jar, _, headers, body = self.server.sign_in("ADMINISTRATORx", ADMIN_PASSWORD)
        self.assertIn(b'src="/left.html"', body)
        self.assertIn(b"Sign-in failed", self.server.curl("/admin_left.html", jar=jar)[2])
        self.assertIn(b"Sign-in failed", self.server.curl("/admin.html", "-d",
                                                          f"QVUSERNAME=ADMINISTRATOR&QVPASSWORD=wrong")[2])

    def test_logout_ends_the_session(self):
        for user, password, menu, page in (("alice", PASSWORD, "/left.html", "/top.html"),
                                           ("ADMINISTRATOR", ADMIN_PASSWORD, "/admin_left.html", "/admin_top.html")):
            with self.subTest(user=user):
                jar, _, headers, _ = self.server.sign_in(user, password)
                self.assertIn(b"Quillmere", self.server.curl(page, jar=jar)[2])
                session, _ = cookie_of(headers)
                token = self.server.token(jar)
                # A link (in a mail, say) shows the form that signs out and
                # ends nothing; a form without the token is refused.
                for args in (["--head"], ["-X", "OPTIONS"], ["-X", "PROPFIND"], [], ["-d", "x=1"]):
                    status, headers, body = self.server.curl(f"/logout.html?QVTOKEN={token}", *args, jar=jar)
                    self.assertIn(cookie_of(headers)[0], (None, session), args)  # never deleted
                    self.assertIn(b"Quillmere", self.server.curl(page, jar=jar)[2], args)
                    if not args:
                        self.assertEqual(status, "HTTP/1.1 200 OK")
                        self.assertIn(b"<h1>Sign out</h1>", body)
                        self.assertIn(f'name="QVTOKEN" value="{token}"'.encode(), body)
                # Every menu signs out with a form that posts the token.
                menu_page = self.server.curl(menu, jar=jar)[2]
                self.assertRegex(menu_page, rb'<form [^>]*method="post" action="/logout.html"')
                self.assertIn(f'name="QVTOKEN" value="{token}"'.encode(), menu_page)
                self.assertNotIn(b'href="/logout.html', menu_page)
                status, headers, body = self.server.curl("/logout.html", "-d", f"QVTOKEN={token}", jar=jar)
                self.assertIn(b"<h1>Signed out</h1>", body)
                self.assertIn("Max-Age=0", cookie_of(headers)[1])
                self.assertIn(b"Sign-in failed", self.server.curl(page, "-H", f"Cookie: QVSESSION={session}")[2])
                self.assertEqual(self.server.users_row(user)[4], "")

    def test_state_changing_pages_refuse_other_sites(self):
        jar, _, _, _ = self.server.sign_in()
        host = f"127.0.0.1:{self.server.port}"
        for header in ("Origin: http://evil.test", "Referer: http://evil.test/page.html",
                       f"Origin: http://{host}.evil.test"):
            for page in ("/sendmessage.html", "/changepassword.html", "/INBOX/x.in?delete"):
                with self.subTest(header=header, page=page):
                    status = self.server.curl(page, "-H", header, "-d", "SUBJECT=x", jar=jar)[0]
                    self.assertEqual(status, "HTTP/1.1 403 Forbidden")
        token = self.server.token(jar)
        for header in (f"Origin: http://{host}", f"Referer: http://{host}/left.html"):
            status = self.server.curl("/sendmessage.html", "-H", header, "-d", "SUBJECT=x", jar=jar)[0]
            self.assertEqual(status, "HTTP/1.1 403 Forbidden")  # no token
            status = self.server.curl("/sendmessage.html", "-H", header, "-d", f"SUBJECT=x&QVTOKEN={token}",
                                      jar=jar)[0]
            self.assertEqual(status, "HTTP/1.1 200 OK")
        # Another site's sign-in form is refused like any of its forms.
        status, headers, _ = self.server.curl("/webmaillogin.html", "-H", "Origin: http://evil.test", "-d",
                                              f"QVUSERNAME=alice&QVPASSWORD={PASSWORD}")
        self.assertEqual(status, "HTTP/1.1 403 Forbidden")
        self.assertEqual(cookie_of(headers), (None, None))

    def test_only_failed_password_checks_count_towards_a_ban(self):
        def from_address(source, *args):
            return self.server.curl(*args[:1], "--interface", source, *args[1:])

        for _ in range(5):
            from_address("127.0.0.6", "/favicon.ico")
            from_address("127.0.0.6", "/admin.html")
        for _ in range(3):
            from_address("127.0.0.5", "/webmaillogin.html", "-d", "QVUSERNAME=alice&QVPASSWORD=bad")
        time.sleep(1.2)
        # The listener's abuse counter refuses the address that failed.
        self.assertTrue(from_address("127.0.0.5", "/index.html")[0].startswith("HTTP/1.1 401 "))
        self.assertEqual(from_address("127.0.0.6", "/index.html")[0], "HTTP/1.1 200 OK")


class Transcript(unittest.TestCase):
    def test_passwords_cookies_and_queries_stay_out_of_the_logs(self):
        server = HttpServer(keys={"Mail Debug Enable": "1", "Mail Debug Enable Http": "1"})
        try:
            jar, _, headers, _ = server.sign_in()
            session = cookie_of(headers)[0]
            token = server.token(jar)
            server.curl(f"/INBOX/x.in?delete?QVTOKEN={token}", "-H", "Authorization: Basic YWxpY2U6cC13", jar=jar)
            server.curl("/dochangeuserpassword.html", "-d",
                        "QVUSERNAME=alice&OLDPASSWORD=old-Secret&NEWPASSWORD=new-Secret&CONFIRMPASSWORD=new-Secret")
            # The signed-in user's change, from a page whose address held the
            # passwords (a form once sent by GET): Referer, Origin, the form
            # with its token, and a sign-out, all masked.
            host = f"127.0.0.1:{server.port}"
            referer = (f"http://{host}/changepassword.html?OLDPASSWORD=ref-Old&NEWPASSWORD=ref-New"
                       f"&CONFIRMPASSWORD=ref-New&QVTOKEN={token}")
            page = server.curl("/changepassword.html", "-H", f"Referer: {referer}", "-H", f"Origin: http://{host}",
                               "--data-urlencode", f"QVTOKEN={token}", "--data-urlencode", f"OLDPASSWORD={PASSWORD}",
                               "--data-urlencode", "NEWPASSWORD=chg-Secret", "--data-urlencode",
                               "CONFIRMPASSWORD=chg-Secret", jar=jar)[2]
            self.assertIn(b"Your password has been changed.", page)
            server.curl("/logout.html", "-H", f"Origin: http://u:origin-Secret@{host}", "-d", f"QVTOKEN={token}",
                        jar=jar)
            self.assertTrue(wait_for(lambda: server.inst.sessions_ended("HTTP")))
            text = b""
            folder = os.path.join(server.inst.home, "Pop3Log")
            for name in sorted(os.listdir(folder)):
                if name.startswith("HTTP"):
                    with open(os.path.join(folder, name), "rb") as f:
                        text += f.read()
            self.assertIn(b"QVUSERNAME=alice&QVPASSWORD=****", text)
            self.assertIn(b"OLDPASSWORD=****&NEWPASSWORD=****&CONFIRMPASSWORD=****", text)
            for secret in (b"p%40ss", b"old-Secret", b"new-Secret", b"ref-Old", b"ref-New", b"chg-Secret",
                           b"origin-Secret", token.encode()):
                self.assertNotIn(secret, text)
            self.assertIn(b"\r\nReferer: http://" + host.encode() + b"/changepassword.html?OLDPASSWORD=****&"
                          b"NEWPASSWORD=****&CONFIRMPASSWORD=****&QVTOKEN=****\r\n", text)
            self.assertIn(b"QVTOKEN=****&OLDPASSWORD=****&NEWPASSWORD=****&CONFIRMPASSWORD=****", text)
            self.assertIn(b"\r\nOrigin: http://u:****@" + host.encode() + b"\r\n", text)
            # The session cookie, sent and set, and credentials of a header.
            self.assertRegex(text, rb"\r\nCookie: (QVWEBMAILUSER=\*\*\*\*; )?QVSESSION=\*\*\*\*\r\n")
            self.assertIn(b"\r\nSet-Cookie: QVSESSION=****; Path=/; HttpOnly", text)
            self.assertIn(b"\r\nAuthorization: Basic ****\r\n", text)
            for secret in (session.encode(), b"YWxpY2U6cC13"):
                self.assertNotIn(secret, text)
            # A password in a sign-in URL is refused and kept out of the
            # transcript; the journal names paths without their queries.
            signins = server.journal().count(" /webmaillogin.html ")
            status, _, body = server.curl("/webmaillogin.html?QVUSERNAME=alice&QVPASSWORD=url-Secret")
            self.assertIn(b"Sign-in failed", body)
            self.assertTrue(wait_for(lambda: server.journal().count(" /webmaillogin.html ") > signins and
                                     server.inst.sessions_ended("HTTP")))
            journal = server.journal()
            self.assertIn(" /webmaillogin.html ", journal)
            self.assertIn(" /INBOX/x.in ", journal)
            for secret in ("url-Secret", "QVUSERNAME", token, session):
                self.assertNotIn(secret, journal)
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(b"url-Secret", f.read())
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
