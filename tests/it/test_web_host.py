"""The web host behind nginx, through curl and cgi-fcgi: what reaches a
page and what does not, the methods it takes, a missing message, the
request-body limit, the handler library a page may name, the process's
rights, its orderly stop, one host for one socket path, and the socket of a
host that root starts."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from webfixture import WebSite
from zrfixture import find_program


class WebHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A copy of the page set with pages that name other handlers.
        cls.pages = tempfile.mkdtemp(prefix="zrpages.")
        shutil.copytree(os.path.join(os.path.dirname(find_program("ZRWebHost")), "ZRWebPages"), cls.pages,
                        dirs_exist_ok=True)
        for name, handler in (("other.srf", "libc.so.6/Default"), ("evil.srf", "evil.dll/Default"),
                              ("climb.srf", "../../lib/evil.dll/Default"),
                              ("nohandler.srf", "ZRWeb.dll/Nothing"), ("lower.srf", "zrweb/Default")):
            with open(os.path.join(cls.pages, name), "w") as f:
                f.write("{{handler %s}}<p>rendered</p>" % handler)
        with open(os.path.join(cls.pages, "broken.srf"), "w") as f:
            f.write("{{handler ZRWeb.dll/Default}}{{Info")
        os.chmod(cls.pages, 0o755)
        cls.site = WebSite(pages=cls.pages)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.pages, ignore_errors=True)

    def test_pages_and_what_stays_out_of_reach(self):
        site = self.site
        code, headers, body = site.curl("/zrweb/index.srf")
        self.assertEqual(code, 200)
        self.assertIn(b'name="QVPASSWORD"', body)
        self.assertNotIn(b"{{", body)
        for header in ("X-Content-Type-Options: nosniff", "X-Frame-Options: SAMEORIGIN",
                       "Referrer-Policy: same-origin", "Content-Type: text/html; charset=utf-8"):
            self.assertIn(header, headers)
        code, headers, _ = site.curl("/zrweb/zrweb.css")
        self.assertEqual(code, 200)
        self.assertIn("text/css", headers)

        with open(os.path.join(site.inst.config, "LocalPop3Users.txt"), "rb") as f:
            users = f.read()
        cases = [
            ("/zrweb/nosuch.srf", {404}),
            ("/zrweb/../../../../etc/passwd", {400, 404}),
            ("/zrweb/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd", {400, 404}),
            ("/zrweb/..%2f..%2f..%2f..%2fetc%2fpasswd", {400, 404}),
            ("/zrweb/%2e%2e%2fConfig%2fLocalPop3Users.txt", {400, 404}),
            ("/zrweb/..%2f..%2fhome%2fConfig%2fLocalPop3Users.srf", {400, 404}),
            ("/zrweb/", {404}),
            ("/zrweb/index.srf.bak", {404}),
            ("/zrweb/INDEX.SRF", {404}),
            ("/zrweb/index.srf%00.css", {400, 404}),
            ("/zrweb/ZRWebPages/index.srf", {404}),
            ("/zrweb/.srf", {404}),
        ]
        for path, codes in cases:
            code, _, body = site.curl(path)
            self.assertIn(code, codes, path)
            self.assertNotIn(b"root:", body, path)
            self.assertNotIn(b"{{handler", body, path)
            self.assertNotIn(users[:20], body, path)
            self.assertNotIn(site.pages.encode(), body, path)

    def test_methods_as_http_says_and_a_missing_message_not_found(self):
        site = self.site
        # What nginx passes on, and what the host answers: the pages take
        # GET, HEAD and POST; OPTIONS says so; other methods of HTTP 405 with
        # that Allow; a method nobody knows 501.
        allow = "Allow: GET, HEAD, POST, OPTIONS"
        cases = [("FOO", 501, None), ("DELETE", 405, allow), ("PUT", 405, allow), ("PATCH", 405, allow),
                 ("PROPFIND", 405, allow), ("OPTIONS", 204, allow)]
        for method, expected, header in cases:
            code, headers, body = site.curl("/zrweb/index.srf", "-X", method)
            self.assertEqual(code, expected, method)
            if header:
                self.assertIn(header, headers, method)
            self.assertNotIn(b"QVPASSWORD", body, method)
        self.assertEqual(site.curl("/zrweb/nosuch.srf", "-X", "OPTIONS")[0], 404)
        code, headers, body = site.curl("/zrweb/index.srf", "-I")
        self.assertEqual((code, body), (200, b""))
        self.assertRegex(headers, r"Content-Length: [1-9]")
        answer = site.cgi_fcgi({"REQUEST_METHOD": "FOO", "SCRIPT_NAME": "/zrweb/index.srf"})
        self.assertTrue(answer.startswith(b"Status: 501"), answer[:80])

        # A message that is not there, or not the user's, is not found.
        _, _, session = site.sign_in()
        alice = f"QVUSERNAME=alice; QVSESSION={session}"
        for page in ("message.srf", "messagetext.srf"):
            for query in ("QVFOLDER=INBOX&QVMESSAGE=20261214000000000000999.in",
                          "QVFOLDER=../bob/INBOX&QVMESSAGE=20261214000000000000999.in"):
                code, _, body = site.curl(f"/zrweb/{page}?{query}&QVFORMAT=text", cookie=alice)
                self.assertEqual(code, 404, page + "?" + query)
                self.assertIn(b"This message does not exist.", body)
        code, _, _ = site.curl("/zrweb/attachment.srf?QVFOLDER=INBOX&QVMESSAGE=20261214000000000000999.in"
                               "&QVATTACH=a.bin&QVOFFSET=0", cookie=alice)
        self.assertEqual(code, 404)

    def test_handler_libraries_and_broken_pages(self):
        site = self.site
        # "zrweb" is the allowed library in another spelling: it loads, and
        # its handler sends the stranger to the sign-in failure page.
        code, headers, _ = site.curl("/zrweb/lower.srf")
        self.assertEqual(code, 302)
        self.assertIn("Location: loginfailure.srf", headers)
        for page in ("other.srf", "evil.srf", "climb.srf", "nohandler.srf", "broken.srf"):
            code, _, body = site.curl("/zrweb/" + page)
            self.assertEqual(code, 500, page)
            self.assertNotIn(b"rendered", body)
            self.assertNotIn(self.pages.encode(), body, "an error page names no path")
        log = site.inst.log()
        self.assertIn("Handler Library 'libc.so.6' Refused", log)
        self.assertIn("Handler Library 'evil.dll' Refused", log)
        self.assertIn("climb.srf' Refused: a malformed handler tag", log)
        with open(f"/proc/{site.host.process.pid}/maps") as f:
            self.assertNotIn("evil", f.read())

    def test_request_bodies_over_the_limit_are_refused_unread(self):
        site = self.site
        code, _, _ = site.curl("/zrweb/listofmessages.srf", "-H", "Content-Length: 1073741824",
                               "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "x=1")
        self.assertEqual(code, 413)
        answer = site.cgi_fcgi({"REQUEST_METHOD": "POST", "SCRIPT_NAME": "/zrweb/index.srf",
                                "CONTENT_LENGTH": "1073741824", "CONTENT_TYPE": "application/x-www-form-urlencoded"})
        self.assertTrue(answer.startswith(b"Status: 413"), answer[:80])
        answer = site.cgi_fcgi({"REQUEST_METHOD": "POST", "SCRIPT_NAME": "/zrweb/index.srf",
                                "CONTENT_LENGTH": "12x"})
        self.assertTrue(answer.startswith(b"Status: 400"), answer[:80])

    def test_cgi_fcgi_without_a_web_server(self):
        answer = self.site.cgi_fcgi({"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/zrweb/index.srf"})
        self.assertTrue(answer.startswith(b"Status: 200 OK\r\n"), answer[:80])
        self.assertIn(b'name="QVUSERNAME"', answer)
        answer = self.site.cgi_fcgi({"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/zrweb/nosuch.srf",
                                     "SCRIPT_FILENAME": "/etc/passwd"})
        self.assertTrue(answer.startswith(b"Status: 404"), answer[:80])

    @unittest.skipUnless(os.geteuid() == 0, "the switch of user is tested as root")
    def test_started_as_root_it_serves_as_the_web_user(self):
        with open(f"/proc/{self.site.host.process.pid}/status") as f:
            status = f.read()
        nobody = pwd.getpwnam("nobody")
        uids = re.search(r"^Uid:\s+(\d+)\s+(\d+)\s+(\d+)", status, re.M).groups()
        self.assertEqual(set(uids), {str(nobody.pw_uid)})
        gids = re.search(r"^Gid:\s+(\d+)\s+(\d+)\s+(\d+)", status, re.M).groups()
        self.assertEqual(set(gids), {str(nobody.pw_gid)})


class Stop(unittest.TestCase):
    def test_sigterm_finishes_and_tells_the_extension(self):
        site = WebSite()
        try:
            self.assertEqual(site.curl("/zrweb/index.srf")[0], 200)
            self.assertEqual(site.host.stop(), 0)
            log = site.inst.log()
            self.assertIn("TerminateExtension", log)
            self.assertIn("DLL: ZRWebIsapi - Process has detached", log)
        finally:
            site.close()

    def test_a_socket_handed_over_stays_open_after_the_stop(self):
        # As systemd hands over zrweb.socket: descriptor 3, LISTEN_PID and
        # LISTEN_FDS. After the host's stop a new client still connects
        # (the manager would start the host for it), and a host started on
        # the same socket serves it.
        from zrfixture import Installation
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        port = listener.getsockname()[1]
        program = find_program("ZRWebHost")
        pages = os.path.join(os.path.dirname(program), "ZRWebPages")
        args = ["/bin/sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"', program, "-pages", pages]
        if os.geteuid() == 0:
            args += ["-user", "nobody"]
        with Installation() as inst:
            if os.geteuid() == 0:
                shutil.chown(inst.root, "nobody")
                for folder, _, files in os.walk(inst.root):
                    shutil.chown(folder, "nobody")
                    for name in files:
                        shutil.chown(os.path.join(folder, name), "nobody")
            for _ in range(2):
                host = subprocess.Popen(args, env=inst.env(), stdout=subprocess.PIPE, text=True, pass_fds=(3,),
                                        preexec_fn=lambda: os.dup2(listener.fileno(), 3))
                self.assertEqual(host.stdout.readline().strip(), "listening fd:3")
                answer = subprocess.run(["cgi-fcgi", "-bind", "-connect", f"127.0.0.1:{port}"],
                                        env={"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/zrweb/index.srf",
                                             "PATH": os.environ["PATH"]}, capture_output=True, timeout=30)
                self.assertTrue(answer.stdout.startswith(b"Status: 200"), answer.stdout[:80])
                host.terminate()
                self.assertEqual(host.wait(30), 0)
                host.stdout.close()
                with socket.create_connection(("127.0.0.1", port), timeout=5):
                    pass
        listener.close()

    def test_a_second_host_on_the_socket_of_a_running_one_refuses_naming_it(self):
        # The deployed form: a Unix socket that nginx reaches. A second
        # host started on that path stops at once and names it; the first
        # keeps its socket and serves, and after its own stop a new one
        # starts on the path.
        site = WebSite(unix_socket=True)
        try:
            self.assertEqual(site.curl("/zrweb/index.srf")[0], 200)
            args = [find_program("ZRWebHost"), "-socket", site.socket, "-pages", site.pages]
            if site.root_user:
                args += ["-user", "nobody"]
            second = subprocess.run(args, env=site.inst.env(), capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 1, second.stdout)
            self.assertIn(f"another ZRWebHost serves {site.socket}", second.stderr)
            self.assertIn(f"WEB: Host Not Started: another ZRWebHost serves {site.socket}", site.inst.log())
            self.assertTrue(os.path.exists(site.socket))
            for _ in range(3):
                self.assertEqual(site.curl("/zrweb/index.srf")[0], 200)
            self.assertEqual(site.host.stop(), 0)
            self.assertFalse(os.path.exists(site.socket))
            third = subprocess.Popen(args, env=site.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
            try:
                self.assertEqual(third.stdout.readline().strip(), f"listening unix:{site.socket}")
                self.assertEqual(site.curl("/zrweb/index.srf")[0], 200)
            finally:
                third.terminate()
                self.assertEqual(third.wait(30), 0)
                third.stdout.close()
                third.stderr.close()
        finally:
            site.close()

    def test_help_prints_the_usage_and_a_wrong_word_is_refused(self):
        import subprocess
        program = find_program("ZRWebHost")
        for words, code, stream in ((["-help"], 0, "stdout"), (["/?"], 0, "stdout"),
                                    (["-bogus", "1"], 1, "stderr"), (["-threads"], 1, "stderr"),
                                    (["stray"], 1, "stderr")):
            with self.subTest(words=words):
                run = subprocess.run([program] + words, capture_output=True, text=True, timeout=20)
                self.assertEqual(run.returncode, code)
                self.assertIn("Usage: ZRWebHost", getattr(run, stream))

    def test_a_host_without_its_user_does_not_start_as_root(self):
        if os.geteuid() != 0:
            self.skipTest("only root is refused")
        from zrfixture import Installation
        with Installation() as inst:
            program = inst.start("ZRWebHost", "-socket", "127.0.0.1:0", "-user", "no-such-user-here",
                                 expect_listening=False)
            self.assertEqual(program.process.wait(20), 1)


@unittest.skipUnless(os.geteuid() == 0, "a start by root is tested as root")
class StartedByRoot(unittest.TestCase):
    """Root acts on no path the web user or anyone else could have changed:
    the socket's folder is refused where others than root and the web user
    may change it, made (or given to the web user) by descriptor where only
    root can change its parent, and the socket itself is made by the web
    user, so a link planted under its name or as its folder leads root
    nowhere."""

    def setUp(self):
        from zrfixture import Installation
        self.inst = Installation()
        self.addCleanup(self.inst.close)
        os.chmod(self.inst.root, 0o755)
        self.web = pwd.getpwnam("nobody")
        # The installation is the web user's, as the package makes it; the
        # folders around it root's.
        for top in (self.inst.home, self.inst.sysroot):
            for folder, _, files in os.walk(top):
                os.chown(folder, self.web.pw_uid, self.web.pw_gid)
                for name in files:
                    os.chown(os.path.join(folder, name), self.web.pw_uid, self.web.pw_gid)
        # Root's own file and folder, which a planted link names.
        self.root_file = os.path.join(self.inst.root, "roots-file")
        with open(self.root_file, "w") as f:
            f.write("root's own\n")
        os.chmod(self.root_file, 0o600)
        self.root_folder = os.path.join(self.inst.root, "roots-folder")
        os.mkdir(self.root_folder, 0o700)

    def start(self, socket_path):
        program = find_program("ZRWebHost")
        return subprocess.Popen([program, "-socket", socket_path, "-pages",
                                 os.path.join(os.path.dirname(program), "ZRWebPages"), "-user", "nobody"],
                                env=self.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def serves(self, host, socket_path):
        try:
            self.assertEqual(host.stdout.readline().strip(), f"listening unix:{socket_path}",
                             host.stderr.read() if host.poll() is not None else "")
            answer = subprocess.run(["cgi-fcgi", "-bind", "-connect", socket_path],
                                    env={"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/zrweb/index.srf",
                                         "PATH": os.environ["PATH"]}, capture_output=True, timeout=30)
            self.assertTrue(answer.stdout.startswith(b"Status: 200"), answer.stdout[:80])
            return os.lstat(socket_path)
        finally:
            host.terminate()
            self.assertEqual(host.wait(30), 0)
            host.stdout.close()
            host.stderr.close()

    def roots_own_untouched(self):
        for path, mode in ((self.root_file, 0o100600), (self.root_folder, 0o40700)):
            st = os.lstat(path)
            self.assertEqual((st.st_mode, st.st_uid, st.st_gid), (mode, 0, 0), path)
        self.assertEqual(os.listdir(self.root_folder), [])

    def test_a_folder_others_can_change_is_refused(self):
        # (the folder, how others may change it)
        others = os.path.join(self.inst.root, "others")
        cases = [(0o777, 0, "can be written by others than root and nobody"),
                 (0o2770, 65534, "can be written by others than root and nobody"),
                 (0o755, 1, "is not root and nobody's (uid 1)")]
        for mode, gid_or_owner, why in cases:
            with self.subTest(mode=oct(mode)):
                shutil.rmtree(others, ignore_errors=True)
                os.mkdir(others)
                if mode == 0o755:
                    os.chown(others, gid_or_owner, 0)
                else:
                    os.chown(others, 0, gid_or_owner)
                os.chmod(others, mode)
                # The socket's folder a link to root's own folder.
                os.symlink(self.root_folder, os.path.join(others, "run"))
                host = self.start(os.path.join(others, "run", "zrweb.sock"))
                out, err = host.communicate(timeout=30)
                self.assertEqual(host.returncode, 1, out + err)
                self.assertIn(f"ZRWebHost: refused to run as root: the socket {others}/run/zrweb.sock is not made: "
                              f"{others} {why}", err)
                self.roots_own_untouched()

    def test_below_what_the_web_user_can_change_root_makes_nothing(self):
        # Root's own folder, with a file of root's under the socket's name
        # and one under its lock's name, reached through a link the web
        # user owns: in the web user's folder, and in a sticky folder
        # anyone may write. The web user cannot make its socket there, so
        # the start fails; root's files keep owner, mode and content, and
        # nothing is made in root's folder.
        canary, canary_lock = (os.path.join(self.root_folder, n) for n in ("zr-canary", "zr-canary2.lock"))
        for path in (canary, canary_lock):
            with open(path, "w") as f:
                f.write("root's own\n")
            os.chmod(path, 0o600)
        webs = os.path.join(self.inst.root, "webs")
        os.mkdir(webs, 0o755)
        os.chown(webs, self.web.pw_uid, self.web.pw_gid)
        sticky = os.path.join(self.inst.root, "sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        for folder in (webs, sticky):
            link = os.path.join(folder, "anc")
            os.symlink(self.root_folder, link)
            os.lchown(link, self.web.pw_uid, self.web.pw_gid)
            for name in ("zr-canary", "zr-canary2", "zrweb.sock"):
                with self.subTest(folder=folder, name=name):
                    host = self.start(os.path.join(link, name))
                    out, err = host.communicate(timeout=30)
                    self.assertEqual(host.returncode, 1, out + err)
                    for path in (canary, canary_lock):
                        st = os.lstat(path)
                        self.assertEqual((st.st_mode, st.st_uid, st.st_gid), (0o100600, 0, 0), path)
                        with open(path) as f:
                            self.assertEqual(f.read(), "root's own\n", path)
                    self.assertEqual(sorted(os.listdir(self.root_folder)), ["zr-canary", "zr-canary2.lock"])

    def test_in_roots_own_folder_root_hands_over_only_what_it_made(self):
        # A file of root's under the socket's name or under its lock's
        # name is refused, named and left as it was.
        own = os.path.join(self.inst.root, "own")
        os.mkdir(own, 0o755)
        for taken in ("zrweb.sock", "zrweb.sock.lock"):
            with self.subTest(taken=taken):
                path = os.path.join(own, taken)
                with open(path, "w") as f:
                    f.write("root's own\n")
                os.chmod(path, 0o600)
                host = self.start(own + "/zrweb.sock")
                out, err = host.communicate(timeout=30)
                self.assertEqual(host.returncode, 1, out + err)
                self.assertIn(f"{path} is there and not the web host's", err)
                st = os.lstat(path)
                self.assertEqual((st.st_mode, st.st_uid, st.st_gid), (0o100600, 0, 0), path)
                with open(path) as f:
                    self.assertEqual(f.read(), "root's own\n")
                os.unlink(path)
                for name in os.listdir(own):
                    os.unlink(os.path.join(own, name))
        # Started again and again there, each start takes over the lock and
        # the stale socket the one before it left.
        for _ in range(2):
            st = self.serves(self.start(own + "/zrweb.sock"), own + "/zrweb.sock")
            self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o660, self.web.pw_uid))

    def test_the_socket_is_made_where_only_root_and_the_web_user_reach(self):
        www = self.web.pw_gid
        try:
            import grp
            www = grp.getgrnam("www-data").gr_gid
        except KeyError:
            pass
        # A folder that is not there yet, in root's folder: made, then the
        # web user's with the web server's group; the socket the web
        # user's.
        made = os.path.join(self.inst.root, "made", "zrweb.sock")
        st = self.serves(self.start(made), made)
        self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o660, self.web.pw_uid))
        folder = os.lstat(os.path.dirname(made))
        self.assertEqual((folder.st_mode & 0o7777, folder.st_uid, folder.st_gid), (0o2750, self.web.pw_uid, www))
        # The web user's folder, with links under the socket's name and
        # its lock's to root's file: the host serves, root's file is as it
        # was.
        os.symlink(self.root_file, made)
        os.rename(made, made + ".planted")
        os.symlink(self.root_file, made)
        self.serves(self.start(made), made)
        self.roots_own_untouched()
        # Root's own folder stays root's; root makes the socket there and
        # hands it to the web user.
        own = os.path.join(self.inst.root, "own")
        os.mkdir(own, 0o755)
        st = self.serves(self.start(own + "/zrweb.sock"), own + "/zrweb.sock")
        self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (0o660, self.web.pw_uid, www))
        folder = os.lstat(own)
        self.assertEqual((folder.st_mode & 0o7777, folder.st_uid), (0o755, 0))


if __name__ == "__main__":
    unittest.main()
