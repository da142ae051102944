"""Shared fixture of the web front end's tests: the web host (ZRWebHost)
with its own installation and users, behind nginx from a configuration of
the test's own (the site fragment of ZRWebHost/dist, on a free loopback
port, access log off), and curl as the client.

    with WebSite() as site:
        status, headers, body = site.curl("/zrweb/index.srf")

Started as root, the host serves as "nobody" (it refuses to serve as root)
and the installation is handed to that user; nginx's workers run as
nobody too. Everything is stopped by pid when the site closes.

The browser tests' Chromium (headless, through Selenium) starts here too:
chromium(), when HAVE_CHROMIUM; screenshots go to ARTIFACTS."""

import hashlib
import hmac
import os
import pwd
import re
import shutil
import socket
import subprocess
import time

from zrfixture import Installation, Program, find_program

try:
    from selenium import webdriver
except ImportError:  # pragma: no cover
    webdriver = None

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FRAGMENT = os.path.join(SOURCE, "ZRWebHost", "dist", "nginx-zrweb.conf.in")
CHROMEDRIVER = "/usr/bin/chromedriver"
ARTIFACTS = os.path.join(os.environ.get("ZR_BUILD_DIR", os.path.join(SOURCE, "build")), "test-artifacts")
HAVE_CHROMIUM = bool(webdriver and os.access(CHROMEDRIVER, os.X_OK) and shutil.which("chromium"))
USERS = [("alice", "alice-pw", "alice", 0), ("bob", "bob-pw", "bob", 0), ("ADMINISTRATOR", "admin-pw", "", 0),
         ("erin", "erin-pw", "erin", 1)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def users_file(rows):
    return "".join(f"{u}|{p}|{m}|0||0|{d}|0||\r\n" for u, p, m, d in rows)


class WebSite:
    """ZRWebHost on a loopback port and nginx in front of it."""

    def __init__(self, users=None, pages=None, smtp_keys=None, host_args=(), env=None, moved_clock=False,
                 unix_socket=False, config_files=None, pop3_keys=None, prepare=None, nginx_extra=""):
        self.inst = Installation(moved_clock=moved_clock)
        self.root_user = os.geteuid() == 0
        with open(os.path.join(self.inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
            f.write(users_file(USERS if users is None else users))
        for name, text in (config_files or {}).items():
            with open(os.path.join(self.inst.config, name), "w", newline="") as f:
                f.write(text)
        for key, value in (smtp_keys or {}).items():
            self.inst.set_key("ZRSmtpServer", key, value)
        for key, value in (pop3_keys or {}).items():
            self.inst.set_key("ZRPop3Server", key, value)
        # What the test does to the installation while it is still the
        # test's own (before it is handed to the host's user).
        if prepare:
            prepare(self.inst)
        self.pages = pages or os.path.join(os.path.dirname(find_program("ZRWebHost")), "ZRWebPages")
        if self.root_user:
            nobody = pwd.getpwnam("nobody")
            for folder, _, files in os.walk(self.inst.root):
                os.chown(folder, nobody.pw_uid, nobody.pw_gid)
                for name in files:
                    os.chown(os.path.join(folder, name), nobody.pw_uid, nobody.pw_gid)
        # A Unix socket as deployed (the benchmark), else a loopback port
        # that cgi-fcgi can reach too.
        self.socket = os.path.join(self.inst.root, "run", "zrweb.sock") if unix_socket else None
        args = ["-socket", self.socket or "127.0.0.1:0", "-pages", self.pages, "-threads", "4", *host_args]
        if self.root_user:
            args += ["-user", "nobody"]
        self.host = self.inst.start("ZRWebHost", *args, env=env, expect_listening=not self.socket)
        if self.socket:
            line = self.host.process.stdout.readline()
            if not line.startswith("listening unix:"):
                raise RuntimeError(f"ZRWebHost did not start listening: {line!r}")
        self.nginx = None
        self.port = None
        self.nginx_extra = nginx_extra
        self._start_nginx()
        self.base = f"http://127.0.0.1:{self.port}"
        self.jars = 0

    # --- nginx ----------------------------------------------------------------------------
    def _start_nginx(self):
        folder = os.path.join(self.inst.root, "nginx")
        os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
        max_body = "15728640"
        with open(FRAGMENT) as f:
            fragment = f.read()
        fragment = (fragment.replace("@FASTCGI_PARAMS@", "/etc/nginx/fastcgi_params")
                    .replace("@FASTCGI_PASS@", f"unix:{self.socket}" if self.socket else f"127.0.0.1:{self.host.port}")
                    .replace("@MAX_BODY@", max_body).replace("@PAGES@", self.pages))
        with open(os.path.join(folder, "zrweb.conf"), "w") as f:
            f.write(fragment)
        for attempt in range(5):
            port = free_port()
            with open(os.path.join(folder, "nginx.conf"), "w") as f:
                f.write(self.nginx_conf(folder, port, self.nginx_extra))
            if self.root_user:
                subprocess.run(["chown", "-R", "nobody:nogroup", folder], check=True)
            process = subprocess.Popen(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                                        "-e", os.path.join(folder, "error.log")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_port(port, 10) and process.poll() is None:
                self.nginx, self.port = process, port
                return
            process.kill()
            process.wait()
        raise RuntimeError("nginx did not start")

    def nginx_conf(self, folder, port, extra=""):
        user = "user nobody nogroup;\n" if self.root_user else ""
        temp = "".join(f"  {kind}_temp_path {folder}/{kind};\n"
                       for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
        return (f"daemon off;\n{user}worker_processes 2;\npid {folder}/nginx.pid;\n"
                f"error_log {folder}/error.log;\nevents {{ worker_connections 1024; }}\n"
                f"http {{\n  access_log off;\n{temp}  include /etc/nginx/mime.types;\n"
                f"  default_type application/octet-stream;\n"
                f"  server {{\n    listen 127.0.0.1:{port};\n    server_name localhost;\n"
                f"    root {folder}/empty;\n    include {folder}/zrweb.conf;\n{extra}"
                f"    location / {{ return 404; }}\n  }}\n}}\n")

    def close(self):
        if self.nginx and self.nginx.poll() is None:
            self.nginx.terminate()
            try:
                self.nginx.wait(10)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
                self.nginx.wait()
        self.inst.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- clients --------------------------------------------------------------------------
    def jar(self):
        self.jars += 1
        return os.path.join(self.inst.root, f"jar{self.jars}")

    def curl(self, path, *args, jar=None, cookie=None):
        """(status code, headers text, body bytes) of one request."""
        command = ["curl", "-s", "-i", "--path-as-is", "--max-time", "30"]
        if jar:
            command += ["-b", jar, "-c", jar]
        if cookie is not None:
            command += ["-H", f"Cookie: {cookie}"]
        result = subprocess.run(command + list(args) + [self.base + path], capture_output=True, timeout=60)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        code = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
        return code, "\r\n".join(lines[1:]), body

    def sign_in(self, user="alice", password="alice-pw", page="/zrweb/listofmessages.srf"):
        """Signs in by the form's POST; (status, headers, session id)."""
        code, headers, _ = self.curl(page, "--data-urlencode", f"QVUSERNAME={user}",
                                     "--data-urlencode", f"QVPASSWORD={password}")
        match = re.search(r"Set-Cookie: QVSESSION=([0-9a-f]*);", headers)
        return code, headers, match.group(1) if match else ""

    def give(self, path):
        """Hands a file or folder the test made (and the folders above it
        inside the installation) to the user the host serves as."""
        if not self.root_user:
            return
        nobody = pwd.getpwnam("nobody")
        path = os.path.abspath(path)
        while path.startswith(self.inst.root + os.sep):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
            path = os.path.dirname(path)

    def cgi_fcgi(self, env):
        """The host's own answer to a FastCGI request cgi-fcgi makes (no web server)."""
        full = dict(os.environ)
        full.update(env)
        result = subprocess.run(["cgi-fcgi", "-bind", "-connect", f"127.0.0.1:{self.host.port}"], env=full,
                                capture_output=True, timeout=30)
        return result.stdout


def many_messages(site, count, user="alice", folder="INBOX"):
    """A folder of count small messages, written straight into the store
    in its naming (no delivery), numbered 1 to count in arrival order:
    message n is "Subject: message <n, six digits>" from s<n>@example.net.
    Returns the folder's path. 100,000 take a few seconds."""
    path = os.path.join(site.inst.home, "Pop3Mail", user, folder)
    os.makedirs(path, exist_ok=True)
    for n in range(1, count + 1):
        fd = os.open(os.path.join(path, f"2026121500{n:013d}.in"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o660)
        try:
            os.write(fd, f"From: s{n}@example.net\r\nSubject: message {n:06d}\r\n\r\nx\r\n".encode())
        finally:
            os.close(fd)
    if site.root_user:
        subprocess.run(["chown", "-R", "nobody:nogroup", path], check=True)
        site.give(path)
    return path


def start_access(site, protocols=("POP3",)):
    """ZRPop3 in the site's installation, as the user the web host serves
    as (as installed, they share the suite's group, so each opens the
    change signals the other makes); the first port of each protocol asked
    for ({"POP3": port, "HTTP": port}), as its "listening" lines name them,
    and each listener's by protocol and address ({"TUNNEL@127.0.1.2": port};
    ask for those). The site's settings say which listeners are on."""
    command = [find_program("ZRPop3"), "-debug"]
    if site.root_user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    process = subprocess.Popen(command, env=site.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    site.inst.programs.append(Program(process))
    ports = {}
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not all(p in ports for p in protocols):
        words = process.stdout.readline().split()
        if len(words) == 3 and words[0] == "listening":
            address, port = words[1].rsplit(":", 1)
            ports.setdefault(words[2], int(port))
            ports.setdefault(f"{words[2]}@{address}", int(port))
    if not all(p in ports for p in protocols):
        raise RuntimeError(f"ZRPop3 did not start listening for {protocols}")
    return ports


def token_of(cookie):
    """The anti-forgery token of the session a cookie header names: what
    the pages' forms carry as QVTOKEN."""
    session = re.search(r"QVSESSION=([0-9a-fA-F]+)", cookie).group(1)
    return hmac.new(session.encode(), b"QVTOKEN", hashlib.md5).hexdigest()


def install_stand_in(site, name, start=False):
    """A local service record for a stand-in named name (ZRSmtp, ZRPop3),
    in the site's installation; started now when asked (as the test's
    user). Returns the record's program path."""
    folder = os.path.join(site.inst.root, "standins")
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, name)
    if not os.path.exists(program):
        os.symlink(find_program("zrlibdyn_standin"), program)
    records = os.path.join(site.inst.sysroot, "var", "lib", "quillmere", "services")
    os.makedirs(records, exist_ok=True)
    # The system's folders on the way are open to everyone, as on a system
    # (the host, run as nobody, reads the records below them).
    for system_folder in ("var", "var/lib"):
        os.chmod(os.path.join(site.inst.sysroot, system_folder), 0o755)
    with open(os.path.join(records, name + ".ini"), "w") as f:
        f.write(f"[Service]\nPath={program}\nDisplayName={name} stand-in\nStartType=demand\nUser=\n")
    if site.root_user:
        subprocess.run(["chown", "-R", "nobody:nogroup", folder, os.path.join(site.inst.sysroot, "etc"),
                        os.path.join(site.inst.sysroot, "var", "lib", "quillmere")], check=True)
    if start:
        subprocess.Popen([program], env=site.inst.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and service_state(site, name) != "4":
            time.sleep(0.05)
    return program


def service_state(site, name):
    """The state number a service's status file holds ("" when none): 1
    stopped, 2 start pending, 4 running."""
    try:
        with open(os.path.join(site.inst.sysroot, "run", "quillmere", name + ".status")) as f:
            for line in f:
                if line.startswith("state="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def service_pid(site, name):
    try:
        with open(os.path.join(site.inst.sysroot, "run", "quillmere", name + ".status")) as f:
            for line in f:
                if line.startswith("pid="):
                    return int(line.split("=", 1)[1])
    except (OSError, ValueError):
        pass
    return 0


def stop_stand_in(site, name):
    """Ends a stand-in that still runs, by the pid its status names."""
    pid = service_pid(site, name)
    if pid and service_state(site, name) not in ("", "1"):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def page_left(old):
    """A wait condition for WebDriverWait: the page that held the element
    `old` has been replaced. While Chromium swaps documents, asking about
    the old node may also fail with "does not belong to the document"
    rather than as a stale reference; both mean the page is gone."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException

    def gone(_driver):
        try:
            old.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException as e:
            if "does not belong to the document" in str(e):
                return True
            raise
    return gone


def chromium(profile, height):
    """Headless Chromium with its profile in the folder profile and a window
    1100 pixels wide and height high; a page must load within 30 s. Makes
    ARTIFACTS for the test's screenshots."""
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", f"--window-size=1100,{height}",
                     f"--user-data-dir={profile}"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    os.makedirs(ARTIFACTS, exist_ok=True)
    return driver
