"""INN (Debian's inn2) as a real news peer of the tests, started from a
private tree: its own inn.conf through INNCONF, folders inside the test
folder, a free port above 1024 on 127.0.0.1, tradspool articles with
tradindexed overview, readers.conf granting 127.0.0.1 read and post, and
innd running as the package's unprivileged "news" user.

    with Inn(groups=("test.one",)) as inn:
        inn.post("test.one", "Subject", "body")
        ...
        inn.stop()        # ctlinnd shutdown

incoming.conf lists no peer, so a connection from 127.0.0.1 is a reader:
innd hands it to nnrpd, which greets with 200 and serves GROUP, XOVER,
ARTICLE and POST without MODE READER (a listed peer would get
"401 MODE-READER").

available() says whether the tests can run INN here (the package, root to
switch to "news"); tests skip with its reason otherwise.
"""

import nntplib
import os
import pwd
import random
import shutil
import socket
import subprocess
import tempfile
import time

BIN = "/usr/lib/news/bin"


def available():
    """None when INN can be used, else the reason to skip."""
    if not os.access(os.path.join(BIN, "innd"), os.X_OK):
        return "inn2 is not installed"
    try:
        pwd.getpwnam("news")
    except KeyError:
        return "no news user"
    if os.geteuid() != 0:
        return "starting innd as the news user needs root"
    return None


def free_port():
    """A port above 1024 that was free a moment ago, below the range the
    kernel hands to outgoing connections: a test that stops INN and starts
    it again on the same port finds it free, whatever else connects
    meanwhile."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 0
    if low > 10000:
        for port in random.sample(range(10000, low), 64):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


INN_CONF = """\
organization:   "Quillmere tests"
domain:         inn.test
pathhost:       inn.test
fromhost:       inn.test
server:         127.0.0.1
bindaddress:    127.0.0.1
port:           {port}
nnrpdpostport:  {port}
runasuser:      news
runasgroup:     news
ovmethod:       tradindexed
hismethod:      hisv6
enableoverview: true
storeonxref:    true
wireformat:     true
maxartsize:     1000000
localmaxartsize: 1000000
mta:            "/bin/true %s"
mailcmd:        /bin/true
pgpverify:      false
doinnwatch:     false
docnfsstat:     false
logsitename:    false
nnrpdcheckart:  true
readerswhenstopped: false
noreader:       false
nnrpdloadlimit: 0
pathnews:       /usr/lib/news
pathbin:        /usr/lib/news/bin
pathcontrol:    /usr/lib/news/bin/control
pathfilter:     {root}/filter
pathetc:        {root}/etc
pathdb:         {root}/db
pathrun:        {root}/run
pathlog:        {root}/log
pathhttp:       {root}/http
pathspool:      {root}/spool
patharticles:   {root}/spool/articles
pathoverview:   {root}/spool/overview
pathincoming:   {root}/spool/incoming
pathtmp:        {root}/spool/incoming/tmp
patharchive:    {root}/spool/archive
pathoutgoing:   {root}/spool/outgoing
"""

READERS_CONF = """\
auth "local" {
    hosts: "127.0.0.1, localhost"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "*"
    access: RPA
}
"""

STORAGE_CONF = """\
method tradspool {
    newsgroups: *
    class: 0
}
"""


class Inn:
    """One private INN server; stop() shuts it down with ctlinnd."""

    def __init__(self, groups=("test.group",), start=True):
        self.root = tempfile.mkdtemp(prefix="innit.")
        os.chmod(self.root, 0o755)
        self.port = free_port()
        self.groups = list(groups)
        self.process = None
        self._write_tree()
        if start:
            self.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def env(self):
        env = dict(os.environ)
        env["INNCONF"] = os.path.join(self.root, "etc", "inn.conf")
        env["HOME"] = self.root
        return env

    def _write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def _write_tree(self):
        for folder in ("etc", "db", "run", "log", "http", "filter", "spool/articles", "spool/overview",
                       "spool/incoming/tmp", "spool/archive", "spool/outgoing"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        self._write("etc/inn.conf", INN_CONF.format(port=self.port, root=self.root))
        self._write("etc/readers.conf", READERS_CONF)
        self._write("etc/storage.conf", STORAGE_CONF)
        self._write("etc/incoming.conf", "")
        self._write("etc/newsfeeds", "ME:*::\n")
        self._write("etc/expire.ctl", "/remember/:10\n*:A:1:10:never\n")
        for name in ("control.ctl", "control.ctl.local", "distrib.pats", "moderators", "localgroups",
                     "innfeed.conf", "innwatch.ctl", "nnrpd.track", "passwd.nntp", "subscriptions"):
            self._write(f"etc/{name}", "")
        active = ["control 0000000000 0000000001 n", "control.cancel 0000000000 0000000001 n",
                  "junk 0000000000 0000000001 n"]
        active += [f"{group} 0000000000 0000000001 y" for group in self.groups]
        self._write("db/active", "\n".join(active) + "\n")
        self._write("db/active.times", "")
        self._write("db/newsgroups", "")
        self._write("db/history", "")
        news = pwd.getpwnam("news")
        for folder, dirs, files in os.walk(self.root):
            os.chown(folder, news.pw_uid, news.pw_gid)
            for name in files:
                os.chown(os.path.join(folder, name), news.pw_uid, news.pw_gid)
        self._as_news([os.path.join(BIN, "makedbz"), "-i", "-o"], cwd=os.path.join(self.root, "db"))

    def _as_news(self, args, cwd=None, check=True):
        return subprocess.run(["setpriv", "--reuid=news", "--regid=news", "--init-groups", *args], env=self.env,
                              cwd=cwd or self.root, check=check, capture_output=True, text=True, timeout=60)

    def start(self, timeout=20):
        """innd in the foreground (-f) as news; returns when it answers 200."""
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=news", "--regid=news", "--init-groups", os.path.join(BIN, "innd"), "-f"],
            env=self.env, cwd=self.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"innd ended with {self.process.returncode}: {self.errors()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.recv(512).startswith(b"200"):
                        return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError(f"innd did not answer 200 on {self.port}: {self.errors()}")

    def stop(self):
        """ctlinnd shutdown; innd is killed only when it does not end."""
        if not self.process or self.process.poll() is not None:
            return
        self._as_news([os.path.join(BIN, "ctlinnd"), "-t", "20", "shutdown", "test done"], check=False)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def errors(self):
        text = ""
        for name in ("news.err", "news.crit", "errlog", "news.notice"):
            path = os.path.join(self.root, "log", name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text

    def client(self):
        return nntplib.NNTP("127.0.0.1", self.port, readermode=False, timeout=20)

    def post(self, group, subject, body, message_id=None):
        """Posts one article through nnrpd; returns its Message-ID."""
        message_id = message_id or f"<{time.monotonic_ns()}.{os.getpid()}@inn.test>"
        lines = [f"From: poster@inn.test", f"Newsgroups: {group}", f"Subject: {subject}",
                 f"Message-ID: {message_id}", ""] + body.split("\n")
        with self.client() as c:
            c.post("\r\n".join(lines).encode())
        return message_id

    def wait_count(self, group, count, timeout=10):
        """Waits until the group lists at least count articles; returns the GROUP numbers."""
        deadline = time.monotonic() + timeout
        while True:
            with self.client() as c:
                _, n, first, last, _ = c.group(group)
            if n >= count or time.monotonic() > deadline:
                return n, first, last
            time.sleep(0.1)
