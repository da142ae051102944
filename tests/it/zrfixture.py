"""Shared fixture of the protocol tests: programs of the suite started with
their own installation (ZR_HOME, ZR_SYSROOT), settings written before the
start, listeners on kernel-picked ports, test certificates, and the logs.

    with Installation() as inst:
        inst.set_key("ZRPop3Server", "Idle Use Select", "1")
        server = inst.start("ZRTestListener", "--port", "0")
        sock = socket.create_connection(("127.0.0.1", server.port))

Programs are found in $ZR_TEST_BIN_DIR, then $ZR_BUILD_DIR/tests/bin and
$ZR_BUILD_DIR/bin. A started program prints "listening <address>:<port>"
when it serves; start() waits for that line. Everything an installation
started is ended when it closes.

Failed logins are answered at once ("Sleep On Failed Login" 0) unless a
test sets that key itself.

Installation(moved_clock=True) gives its programs a clock the test moves
(ZR_CLOCK_FILE): inst.move_clock(3600) puts them an hour ahead at once, and
their timed passes come as that clock says, so no test waits real minutes.
"""

import struct

import glob
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def find_program(name):
    folders = []
    if os.environ.get("ZR_TEST_BIN_DIR"):
        folders.append(os.environ["ZR_TEST_BIN_DIR"])
    build = os.environ.get("ZR_BUILD_DIR")
    if not build:
        here = os.path.dirname(os.path.abspath(__file__))
        build = os.path.join(here, "..", "..", "build")
    folders += [os.path.join(build, "tests", "bin"), os.path.join(build, "bin")]
    for folder in folders:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    raise FileNotFoundError(f"{name} not found in {folders}")


class Program:
    """A started program: its process, the address and port it listens on."""

    def __init__(self, process, address=None, port=None):
        self.process = process
        self.address = address
        self.port = port

    def stop(self, timeout=10):
        """SIGTERM, then the exit code (None when it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return None
            finally:
                self._close_pipe()
        self._close_pipe()
        return self.process.returncode

    def _close_pipe(self):
        if self.process.stdout:
            self.process.stdout.close()


class Installation:
    """A fresh installation folder and system root for the programs of one test."""

    def __init__(self, keep=False, moved_clock=False):
        self.root = tempfile.mkdtemp(prefix="zrit.")
        self.home = os.path.join(self.root, "home")
        self.sysroot = os.path.join(self.root, "sysroot")
        os.makedirs(os.path.join(self.home, "Config"))
        os.makedirs(self.sysroot)
        self.keep = keep or bool(os.environ.get("ZR_KEEP_TEST_DIRS"))
        self.programs = []
        self.clock = None
        self.clock_ahead = 0
        if moved_clock:
            self.clock = os.path.join(self.root, "clock")
            with open(self.clock, "wb") as f:
                f.write(struct.pack("=q", 0))
        # Failed logins answer at once unless a test asks for the wait
        # (set_key "Sleep On Failed Login" again): tests fail logins on
        # purpose, and the wait is a test of its own.
        self.set_key("ZRSmtpServer", "Sleep On Failed Login", "0")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for program in self.programs:
            program.stop()
        self.programs = []
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    @property
    def config(self):
        return os.path.join(self.home, "Config")

    def env(self, extra=None):
        env = dict(os.environ)
        env["ZR_HOME"] = self.home
        env["ZR_SYSROOT"] = self.sysroot
        if self.clock:
            env["ZR_CLOCK_FILE"] = self.clock
        env.update(extra or {})
        return env

    def move_clock(self, seconds):
        """Moves the clock of the installation's programs on by the seconds
        (the file is written in place: the programs map it)."""
        if not self.clock:
            raise RuntimeError("the installation was made without moved_clock")
        self.clock_ahead += seconds
        fd = os.open(self.clock, os.O_WRONLY)
        try:
            os.pwrite(fd, struct.pack("=q", int(self.clock_ahead * 1000)), 0)
        finally:
            os.close(fd)

    def set_key(self, settings, key, value):
        """Writes key=value into Config/<settings>.ini, section [<settings>]."""
        path = os.path.join(self.config, settings + ".ini")
        lines = []
        if os.path.exists(path):
            with open(path) as f:
                lines = [l.rstrip("\r\n") for l in f]
        if f"[{settings}]" not in lines:
            lines.insert(0, f"[{settings}]")
        lines = [l for l in lines if l.split("=", 1)[0].strip().lower() != key.lower()]
        lines.insert(lines.index(f"[{settings}]") + 1, f"{key}={value}")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")

    def configure_access(self, keys, smtp_keys=None):
        """The mail-access program's keys, and the SMTP side's it also reads
        (block-list look-ups off unless smtp_keys says otherwise)."""
        for key, value in keys.items():
            self.set_key("ZRPop3Server", key, value)
        smtp = {"Sleep On DNS Black List": "0", "Check Email DnsBL": "0"}
        smtp.update(smtp_keys or {})
        for key, value in smtp.items():
            self.set_key("ZRSmtpServer", key, value)

    def start(self, name, *args, env=None, expect_listening=True, timeout=20, prefix=()):
        """Starts a program (after the prefix's words: another user's, say);
        waits for its "listening" line unless told not to. Its standard
        error goes to <root>/<name>.stderr (a sanitizer's report stays there
        for ZR_KEEP_TEST_DIRS)."""
        with open(os.path.join(self.root, name + ".stderr"), "ab") as errors:
            process = subprocess.Popen([*prefix, find_program(name), *args], env=self.env(env),
                                       stdout=subprocess.PIPE, stderr=errors, text=True)
        program = Program(process)
        self.programs.append(program)
        if not expect_listening:
            return program
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            if line.startswith("listening "):
                address, port = line.split()[1].rsplit(":", 1)
                program.address, program.port = address, int(port)
                return program
        raise RuntimeError(f"{name} did not start listening")

    def log(self):
        """Every daily log of the installation so far, concatenated."""
        text = ""
        for path in sorted(glob.glob(os.path.join(self.home, "Log", "*.log"))):
            if not os.path.basename(path).startswith("JNL_"):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text

    def journals(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.home, "Log", "JNL_*.log"))):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def sessions_ended(self, prefix):
        """Whether every session that keeps a transcript in Pop3Log under
        the prefix ("POP3", "IMAP", "NEWS", "HTTP") has ended: each file
        ends with the mark its session writes last, so nothing more of the
        session will be written or done. At least one such file."""
        paths = glob.glob(os.path.join(self.home, "Pop3Log", prefix + "*.log"))
        for path in paths:
            with open(path, "rb") as f:
                if not f.read().endswith(b"<EOS>\r\n"):
                    return False
        return bool(paths)

    def certificate(self, name="localhost", pass_phrase=None):
        """A self-signed certificate and key for CN=name in the installation."""
        folder = tempfile.mkdtemp(prefix="cert.", dir=self.root)
        cert, key = os.path.join(folder, "server.cert"), os.path.join(folder, "server.key")
        args = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-subj", f"/CN={name}", "-addext",
                f"subjectAltName=DNS:{name}", "-days", "2", "-keyout", key, "-out", cert]
        args += ["-passout", f"pass:{pass_phrase}"] if pass_phrase else ["-nodes"]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return cert, key


def wait_for(condition, timeout=20, step=0.05):
    """Asks the condition every step seconds until it gives a true value, at
    most timeout seconds; its last value. For what a program does after the
    client's last reply (files written, log lines)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def listening(port, address="127.0.0.1"):
    """Whether something accepts connections on the port now."""
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


def announced_ports(program, wanted, timeout=30):
    """{protocol: port} from a program's "listening" lines on its output
    (the SMTP program's lines name no protocol: "SMTP"), until every
    wanted protocol has one."""
    ports = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not wanted <= ports.keys():
        words = program.process.stdout.readline().split()
        if not words:
            break
        if len(words) >= 2 and words[0] == "listening":
            ports.setdefault(words[2] if len(words) == 3 else "SMTP", int(words[1].rsplit(":", 1)[1]))
    if not wanted <= ports.keys():
        raise RuntimeError(f"no endpoint for {wanted - ports.keys()}")
    return ports


def run_probe(program, inst, *args, timeout=300, env=None):
    """Runs a desktop program's probe helper offscreen (or as env says) in
    the installation; the JSON object of its last line that begins with "{"."""
    import json
    env = inst.env({"QT_QPA_PLATFORM": "offscreen", **(env or {})})
    run = subprocess.run([find_program(program), *args], env=env, capture_output=True, text=True, timeout=timeout)
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    if not lines:
        raise AssertionError(f"{program} {args[0]} printed nothing: {run.returncode} {run.stderr[-2000:]}")
    return json.loads(lines[-1])


def connect(port, address="127.0.0.1", source=None, timeout=10):
    """A TCP client, bound to a source address of 127/8 when given."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    if source:
        sock.bind((source, 0))
    sock.connect((address, port))
    return sock


def read_line(sock, limit=65536):
    """One line (bytes, with its line end), b"" at the end of the connection."""
    data = b""
    while not data.endswith(b"\n") and len(data) < limit:
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def client_tls_context():
    """A client context that accepts the tests' self-signed certificates."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


DNSMASQ = "/usr/sbin/dnsmasq"


def namespace_network(work, addresses, dnsmasq_args=(), dnsmasq=True):
    """Inside a namespace of run_in_namespace: loopback up with the TEST-NET
    addresses on it, resolv.conf and hosts bind-mounted (the name server is
    192.0.2.53, which must be among the addresses), and dnsmasq there with
    the records of dnsmasq_args. Returns the dnsmasq process (None with
    dnsmasq=False: the test serves 192.0.2.53 itself)."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in addresses:
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    if not dnsmasq:
        return None
    args = [DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=192.0.2.53", "--port=53", "--pid-file=", *dnsmasq_args]
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return process


# The outside peer's network (TEST-NET-3): a machine apart from the one the
# suite runs on, for targets that must not be the machine itself.
OUTSIDE_PEER = "203.0.113.2"
OUTSIDE_SIDE = "203.0.113.1"
OUTSIDE_NAME = "outside.test"
_outside = None


class OutsidePeer:
    """Inside a namespace of run_in_namespace: a second network namespace,
    joined to this one by a veth pair, whose one address is OUTSIDE_PEER
    (this side holds OUTSIDE_SIDE). Nothing there is an address of the
    machine under test, as a host across the network. socket() makes a
    socket there (bound and listened to there, it is served by any thread
    of this process); command(argv) runs a program there."""

    def __init__(self):
        import ctypes
        self._libc = ctypes.CDLL(None, use_errno=True)
        subprocess.run(["ip", "link", "add", "zrhere", "type", "veth", "peer", "name", "zrpeer"], check=True)
        self.process = subprocess.Popen(["unshare", "--net", "sh", "-c", "echo ready; exec sleep 86400"],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()
        pid = str(self.process.pid)
        subprocess.run(["ip", "link", "set", "zrpeer", "netns", pid], check=True)
        subprocess.run(["ip", "addr", "add", OUTSIDE_SIDE + "/24", "dev", "zrhere"], check=True)
        subprocess.run(["ip", "link", "set", "zrhere", "up"], check=True)
        for args in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", OUTSIDE_PEER + "/24", "dev", "zrpeer"],
                     ["ip", "link", "set", "zrpeer", "up"]):
            subprocess.run(self.command(args), check=True)
        self._here = os.open("/proc/self/ns/net", os.O_RDONLY)
        self._there = os.open(f"/proc/{pid}/ns/net", os.O_RDONLY)

    def command(self, argv):
        return ["nsenter", "-t", str(self.process.pid), "-n", *argv]

    def socket(self, family=socket.AF_INET, kind=socket.SOCK_STREAM):
        clone_newnet = 0x40000000
        if self._libc.setns(self._there, clone_newnet) != 0:
            raise OSError("setns into the outside peer failed")
        try:
            return socket.socket(family, kind)
        finally:
            self._libc.setns(self._here, clone_newnet)

    def listener(self, port=0):
        """A listening TCP socket at OUTSIDE_PEER; its port."""
        sock = self.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((OUTSIDE_PEER, port))
        sock.listen(64)
        return sock, sock.getsockname()[1]


def outside_peer():
    """The outside peer of this namespace run (namespace_unittests), or None
    where the tests run without one."""
    return _outside


def bench_in_namespace(script):
    """For a benchmark whose SOCKS targets must not be this machine: runs
    the script again (once) in a private user, network, mount and process
    namespace, where the loopback is up and an outside peer stands; there,
    returns the peer."""
    global _outside
    if os.environ.get("ZR_BENCH_NAMESPACE") != "1":
        env = dict(os.environ, ZR_BENCH_NAMESPACE="1")
        argv = ["unshare", "-r", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                sys.executable, os.path.abspath(script), *sys.argv[1:]]
        os.execvpe("unshare", argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    _outside = OutsidePeer()
    return _outside


def namespace_unittests(test_file, classes, addresses=(), timeout=600):
    """A load_tests for a module whose test classes need targets that are
    not the machine under test. Run as usual, the module is one test that
    runs the classes in a private network namespace (run_in_namespace, the
    module's main calling run_namespace_unittests) with an outside peer,
    and passes when every one of them passed there, showing their report.
    Inside, the classes themselves."""
    import unittest

    def load_tests(loader, tests, pattern):
        suite = unittest.TestSuite()
        if os.environ.get("ZR_INNER_TESTS"):
            for case in classes:
                suite.addTests(loader.loadTestsFromTestCase(case))
            return suite

        class InNamespace(unittest.TestCase):
            def test_in_a_namespace_with_an_outside_peer(self):
                with tempfile.TemporaryDirectory() as work:
                    env = dict(os.environ, ZR_INNER_TESTS="1", ZR_INNER_ADDRESSES=",".join(addresses))
                    r = run_in_namespace(test_file, work, timeout, env=env)
                sys.stderr.write(r["output"])
                self.assertTrue(r["ok"], r["output"][-6000:])

        InNamespace.__module__ = os.path.splitext(os.path.basename(test_file))[0]
        suite.addTests(loader.loadTestsFromTestCase(InNamespace))
        return suite

    return load_tests


def run_namespace_unittests(work, module):
    """The inner side of namespace_unittests: the network (the addresses on
    lo, no name server), the outside peer, then the module's classes;
    work/results.json says how they went."""
    import io
    import json
    import unittest
    global _outside
    addresses = [a for a in os.environ.get("ZR_INNER_ADDRESSES", "").split(",") if a]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in addresses:
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    # Names without a name server: the outside peer is OUTSIDE_NAME.
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n::1 localhost ip6-localhost\n{OUTSIDE_PEER} {OUTSIDE_NAME}\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    _outside = OutsidePeer()
    stream = io.StringIO()
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(stream=stream, verbosity=2).run(suite)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"ok": result.wasSuccessful() and not result.skipped, "output": stream.getvalue()}, f)


def mount_tmpfs(folders, size):
    """Inside a namespace of run_in_namespace: each folder made and given a
    tmpfs of its own of size bytes (a file system apart, that fills), the
    caller's alone as the folder was (a tmpfs is otherwise anyone's to
    write, which root's programs refuse to work in)."""
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder], check=True)


def aiosmtpd_python():
    """A Python that can import aiosmtpd (Debian's package, for the system's
    Python), or None."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import aiosmtpd"], capture_output=True).returncode == 0:
            return candidate
    return None


def run_in_namespace(test_file, work, timeout, python=None, env=None, user_namespace=True):
    """Runs `<python> <test_file> --inner <work>` in a private user, network
    and mount namespace and returns what it wrote to work/results.json.
    Without user_namespace (for a root caller whose peers switch to other
    users, as Dovecot's processes do) only the network and mount namespaces
    are private. The inner run is the first process of a process namespace
    of its own: whatever it started (a dnsmasq, a server, a peer) ends with
    it, also when it fails or its time is up. Raises unittest.SkipTest where
    the machine refuses the namespace, and AssertionError when the inner
    run failed otherwise."""
    import json
    import unittest
    unshare = ["unshare", "-r", "--net", "--mount"] if user_namespace else ["unshare", "--net", "--mount"]
    unshare += ["--pid", "--fork", "--kill-child", "--mount-proc"]
    run = subprocess.run([*unshare, python or sys.executable, os.path.abspath(test_file), "--inner", work],
                         env=env if env is not None else dict(os.environ), capture_output=True, text=True,
                         timeout=timeout)
    path = os.path.join(work, "results.json")
    if not os.path.exists(path):
        if "unshare" in run.stderr and ("Operation not permitted" in run.stderr or "denied" in run.stderr):
            raise unittest.SkipTest("no private network namespace here: " + run.stderr.strip()[-300:])
        raise AssertionError("the namespace run failed: " + run.stderr[-3000:])
    with open(path) as f:
        return json.load(f)
