"""The package's life in a throwaway Debian root, run by test_package.py
inside private PID, network and mount namespaces: the cached root is the
lower layer of an overlay whose upper layer is a tmpfs, so nothing of a run
stays. Services run under the local back-end (no systemd in the root) and
listen on the namespace's loopback. Every step asserts; the first failure
ends the run with a report that comes first: the step's name, the last
command it ran with its exit code and output, then the failure itself."""

import glob
import hashlib
import hmac
import imaplib
import os
import poplib
import shutil
import smtplib
import socket
import ssl
import subprocess
import sys
import time
import traceback
import urllib.error
import urllib.request

PASSWORD = "Demo-pw-7!"
DOMAIN = "local.test"
PROGRAMS = ("ZRSmtp", "ZRPop3", "OvaData", "ZRInst")
TLS_PLACES = ("smtps", "pop3s", "imaps", "snews", "https", "tunnel")
MAILNAME = "mail.example.test"
# What a chroot's administrator puts in place so that no package starts a
# service while it is installed.
POLICY = "#!/bin/sh\nexit 101\n"
FOLDERS = ("/var/opt/quillmere", "/etc/quillmere", "/run/quillmere", "/var/log/quillmere")
ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C",
       "DEBIAN_FRONTEND": "noninteractive"}


# What the scenario is doing, for the report of a failure: the step's name
# and the last command the step ran (argv, exit code, output).
STATE = {"step": "starting", "command": None}
STARTED = time.monotonic()


def begin(name):
    STATE["step"] = name
    STATE["command"] = None
    # When each step began, for a reader of the output.
    print(f"{time.monotonic() - STARTED:7.1f} s: {name}", flush=True)


def note(argv, result):
    STATE["command"] = (list(argv), result.returncode, result.stdout or "", result.stderr or "")


def failure_report(error):
    lines = ["step: " + STATE["step"]]
    if STATE["command"]:
        argv, code, out, err = STATE["command"]
        lines += ["command: " + " ".join(argv), f"exit code: {code}", "output:", (out + err).strip()[-4000:]]
    lines.append("failure: " + (str(error) or type(error).__name__)[-4000:])
    return "\n".join(lines)


def run_scenario(function, lower, work):
    """Runs a scenario: "scenario passed" at its end; else the failure's
    report in <work>/failed-step.txt and first on stderr, exit code 1."""
    try:
        function(lower, work)
    except SystemExit:
        raise
    except BaseException as e:
        report = failure_report(e)
        with open(os.path.join(work, "failed-step.txt"), "w") as f:
            f.write(report)
        sys.stderr.write("STEP FAILED\n" + report + "\n")
        traceback.print_exc()
        sys.exit(1)
    print("scenario passed")


class Root:
    def __init__(self, lower, work):
        self.work = work
        self.path = overlay(lower, work)
        mount(["-t", "proc", "proc", self.at("/proc")])
        mount(["--rbind", "/dev", self.at("/dev")])
        # As a booted system has them: /run root's alone, /tmp anyone's.
        mount(["-t", "tmpfs", "-o", "mode=0755", "tmpfs", self.at("/run")])
        mount(["-t", "tmpfs", "-o", "mode=1777", "tmpfs", self.at("/tmp")])
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for name in ("quillmere_N.deb", "quillmere_N1.deb"):
            subprocess.run(["cp", os.path.join(work, name), self.at("/tmp/" + name)], check=True)

    def at(self, path):
        return self.path + path

    def run(self, *argv, check=True, timeout=300, user=None):
        command = ["runuser", "-u", user, "--", *argv] if user else list(argv)
        result = subprocess.run(["chroot", self.path, *command], env=ENV, capture_output=True, text=True,
                                timeout=timeout)
        note(command, result)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} exited {result.returncode}:\n{result.stdout}\n{result.stderr}"
                                 + self.installer_log())
        return result

    def installer_log(self):
        """The installer's newest log, which names the step that failed."""
        logs = sorted(glob.glob(self.at("/var/opt/quillmere/Log/ZRInst_*.log")))
        if not logs:
            return ""
        with open(logs[-1], errors="replace") as f:
            return "\n" + os.path.basename(logs[-1]) + ":\n" + f.read()[-3000:]

    def id_of(self, database, name):
        out = self.run("getent", database, name, check=False).stdout.strip()
        return out.split(":") if out else None

    # --- what package_attack asks of a root ---
    systemd = False

    def spawn_root_sleep(self):
        """A process of root's that is no service: its pid."""
        self.sleeper = subprocess.Popen(["chroot", self.path, "sleep", "900"], start_new_session=True)
        return self.sleeper.pid

    def spawn_as(self, user, *argv):
        """A command left running as the user, its standard input and
        output piped (it ends when its input closes, or is ended)."""
        return subprocess.Popen(["chroot", self.path, "runuser", "-u", user, "--", *argv], env=ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)

    def alive(self, pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def kill(self, pid):
        os.kill(pid, 9)
        self.sleeper.wait()

    def owners(self):
        return [(name, uid) for name, uid, _ in suite_processes(owners=True)]

    def start_services(self):
        """Both services (again: one may still run on what it read before)."""
        self.run("/opt/quillmere/bin/ZRInst", "-restart")
        answers(25, b"220")
        answers(110, b"+OK")

    def set_key(self, settings, key, value):
        path = self.at(f"/var/opt/quillmere/Config/{settings}.ini")
        with open(path) as f:
            lines = [l.rstrip("\r\n") for l in f]
        if f"[{settings}]" not in lines:
            lines.insert(0, f"[{settings}]")
        lines = [l for l in lines if l.split("=", 1)[0].strip().lower() != key.lower()]
        lines.insert(lines.index(f"[{settings}]") + 1, f"{key}={value}")
        with open(path, "w") as f:  # keeps the file's owner and mode
            f.write("\n".join(lines) + "\n")

    def key(self, settings, key):
        with open(self.at(f"/var/opt/quillmere/Config/{settings}.ini")) as f:
            for line in f:
                name, _, value = line.rstrip("\r\n").partition("=")
                if name.strip().lower() == key.lower():
                    return value
        return None


def mount(args):
    subprocess.run(["mount", *args], check=True)


def overlay(lower, work):
    """The cached root as the lower layer of an overlay whose upper layer is
    a tmpfs; the merged folder."""
    layers = os.path.join(work, "layers")
    os.makedirs(layers)
    mount(["-t", "tmpfs", "tmpfs", layers])
    for d in ("upper", "work", "merged"):
        os.makedirs(os.path.join(layers, d))
    merged = os.path.join(layers, "merged")
    mount(["-t", "overlay", "overlay", "-o", f"lowerdir={lower},upperdir={layers}/upper,workdir={layers}/work",
           merged])
    return merged


def answers(port, greeting, timeout=30):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                line = s.recv(512)
                if line.startswith(greeting):
                    return True
                last = line
        except OSError as e:
            last = e
        time.sleep(0.2)
    raise AssertionError(f"port {port} does not answer {greeting!r}: {last!r}")


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


def suite_processes(owners=False):
    """The names of the suite's processes (with owners: (name, uid, the
    capabilities it may use) of each)."""
    found = []
    for status in glob.glob("/proc/[0-9]*/status"):
        try:
            with open(status) as f:
                fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        except OSError:
            continue
        if fields.get("Name") in PROGRAMS and not fields.get("State", "").startswith("Z"):
            uid = int(fields.get("Uid", "-1").split()[0])
            found.append((fields["Name"], uid, fields.get("CapEff")) if owners else fields["Name"])
    return found


# What the mail-access service keeps of a folder beside its mail (facts,
# listing and the names that left it), rewritten whenever it lets go of a
# folder, a service stop included: no mail.
KEPT_STATE = (".zrfacts", ".zrlisting", ".zrleft")


def tree_bytes(folder):
    """Every file below a folder but the service's kept state: its path,
    bytes, mode and owner."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            if name in KEPT_STATE:
                continue
            path = os.path.join(base, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = (f.read(), st.st_mode, st.st_uid, st.st_gid)
    return files


def differing(before, after):
    """The paths of two tree_bytes results that differ."""
    return sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))


def offers_tls(smtp_port=25, pop3_port=110):
    """STARTTLS in the EHLO reply and STLS in CAPA, each taken by the client."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if shutil.which("swaks"):
        said = subprocess.run(["swaks", "--server", f"127.0.0.1:{smtp_port}", "--to", "postmaster@localhost",
                               "--tls", "--quit-after", "TLS", "--timeout", "30"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        assert said.returncode == 0, said.stdout[-2000:] + said.stderr[-500:]
    else:
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=30) as smtp:
            smtp.ehlo()
            assert smtp.has_extn("starttls"), smtp.esmtp_features
            smtp.starttls(context=context)
    pop3 = poplib.POP3("127.0.0.1", pop3_port, timeout=30)
    try:
        assert "STLS" in pop3.capa(), pop3.capa()
        pop3.stls(context=context)
    finally:
        pop3.quit()


def pop3_logs_in(user, password, port=110, timeout=30):
    """A POP3 login succeeds within timeout (the service reloads a users
    table another program saved)."""
    deadline = time.monotonic() + timeout
    while True:
        pop3 = poplib.POP3("127.0.0.1", port, timeout=30)
        try:
            pop3.user(user)
            pop3.pass_(password)
            return
        except poplib.error_proto:
            if time.monotonic() > deadline:
                raise
        finally:
            try:
                pop3.quit()
            except Exception:
                pass
        time.sleep(0.5)


def pop3_retrieves(user, password, text, port=110, timeout=60):
    """A POP3 client finds the text in one of the user's messages (RETR)."""
    deadline = time.monotonic() + timeout
    while True:
        pop3 = poplib.POP3("127.0.0.1", port, timeout=30)
        try:
            pop3.user(user)
            pop3.pass_(password)
            count = pop3.stat()[0]
            for number in range(1, count + 1):
                if text in b"\r\n".join(pop3.retr(number)[1]):
                    return
        except poplib.error_proto:
            pass
        finally:
            try:
                pop3.quit()
            except Exception:
                pass
        assert time.monotonic() < deadline, f"POP3 never gave {user} {text!r}"
        time.sleep(0.5)


def listening_address(port):
    """The local address of the TCP listener on port in this network
    namespace, as /proc/net/tcp shows it ("127.0.0.1", "0.0.0.0"), or None."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, _, hex_port = fields[1].partition(":")
            if fields[3] == "0A" and int(hex_port, 16) == port:
                return socket.inet_ntoa(int(address, 16).to_bytes(4, "little"))
    return None


def http_status(url, timeout=60):
    """The status of a GET, retried while the answer is a 502 or refused."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen(url, timeout=30) as answer:
                return answer.status
        except urllib.error.HTTPError as e:
            if e.code != 502 or time.monotonic() > deadline:
                return e.code
        except OSError:
            if time.monotonic() > deadline:
                raise
        time.sleep(0.2)


def mode_of(root, path):
    st = os.lstat(root.at(path))
    return st.st_mode & 0o7777, st.st_uid, st.st_gid


def imap_state(timeout=30):
    """UIDVALIDITY, UID and text of the demo user's one message."""
    deadline = time.monotonic() + timeout
    while True:
        imap = imaplib.IMAP4("127.0.0.1", 143, timeout=30)
        try:
            imap.login("demo", PASSWORD)
            typ, data = imap.select("INBOX", readonly=True)
            assert typ == "OK", data
            validity = imap.untagged_responses.get("UIDVALIDITY", [b""])[0]
            typ, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[])")
            items = [d for d in data if isinstance(d, tuple)]
            if items:
                uid = items[0][0].split(b"UID ")[1].split()[0] if b"UID " in items[0][0] else None
                return validity, uid, items[0][1]
        finally:
            try:
                imap.logout()
            except Exception:
                pass
        if time.monotonic() > deadline:
            raise AssertionError("the mail never reached the demo user's INBOX")
        time.sleep(0.5)


class WebHostClient:
    """Requests to the web host's FastCGI socket through cgi-fcgi, with the
    session's cookies kept between them."""

    def __init__(self, socket_path):
        self.socket_path = socket_path
        self.cookies = {}

    def post(self, page, body):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "REQUEST_METHOD": "POST",
               "SCRIPT_NAME": "/zrweb/" + page, "CONTENT_TYPE": "application/x-www-form-urlencoded",
               "CONTENT_LENGTH": str(len(body)),
               "HTTP_COOKIE": "; ".join(f"{k}={v}" for k, v in self.cookies.items())}
        result = subprocess.run(["cgi-fcgi", "-bind", "-connect", self.socket_path], input=body.encode(),
                                env=env, capture_output=True, timeout=180)
        answer = result.stdout.decode("utf-8", "replace")
        head = answer.split("\r\n\r\n", 1)[0]
        for line in head.split("\r\n"):
            if line.startswith("Set-Cookie: ") and "=" in line:
                name, value = line[len("Set-Cookie: "):].split(";", 1)[0].split("=", 1)
                self.cookies[name] = value
        return answer

    def token(self):
        session = self.cookies.get("QVSESSION", "")
        return "QVTOKEN=" + hmac.new(session.encode(), b"QVTOKEN", hashlib.md5).hexdigest()


def scenario(lower, work):
    root = Root(lower, work)

    # --- install, in a chroot whose policy holds services back: no service
    # runs (and without systemd none is ever started by the package).
    begin("install under a policy that holds services back")
    with open(root.at("/usr/sbin/policy-rc.d"), "w") as f:
        f.write(POLICY)
    os.chmod(root.at("/usr/sbin/policy-rc.d"), 0o755)
    with open(root.at("/etc/mailname"), "w") as f:
        f.write(MAILNAME + "\n")
    installed = root.run("dpkg", "-i", "/tmp/quillmere_N.deb")
    # The package's start step has run and says what it did.
    assert "no service was started" in installed.stderr, installed.stderr
    assert not suite_processes(), suite_processes()
    os.unlink(root.at("/usr/sbin/policy-rc.d"))
    group = root.id_of("group", "quillmere")
    user = root.id_of("passwd", "quillmere")
    web = root.id_of("passwd", "quillmere-web")
    assert group and user and web, (group, user, web)
    gid, uid = int(group[2]), int(user[2])
    assert int(user[3]) == gid and int(web[3]) == gid, (user, web)
    assert user[6] == "/usr/sbin/nologin", user
    expected = {"/var/opt/quillmere": (0o2770, uid, gid), "/etc/quillmere": (0o2770, 0, gid),
                "/run/quillmere": (0o2770, 0, gid), "/var/log/quillmere": (0o700, uid, gid)}
    for path, want in expected.items():
        assert mode_of(root, path) == want, (path, oct(mode_of(root, path)[0]), mode_of(root, path))
    # The shipped settings-keyword catalogue, put into Config.
    helper = "/var/opt/quillmere/Config/OvaConfigHelper.xml"
    assert mode_of(root, helper) == (0o640, uid, gid), mode_of(root, helper)
    # The settings the package made: transcripts off, the service's own web
    # server on the loopback, the host's mail name; a certificate and key
    # for every TLS place, readable by the services' group only.
    for settings, keys in (("ZRSmtpServer", ("Mail Debug Enable", "Mail Debug Enable Smtp", "Mail Debug Enable Retr")),
                           ("ZRPop3Server", ("Mail Debug Enable", "Mail Debug Enable Pop3", "Mail Debug Enable Imap",
                                             "Mail Debug Enable Http", "Mail Debug Enable News",
                                             "Mail Debug Enable Tunnel", "Http Enable"))):
        for key in keys:
            assert root.key(settings, key) == "0", (settings, key, root.key(settings, key))
    assert root.key("ZRSmtpServer", "Local Domain") == MAILNAME
    # The host's fully qualified name where it has one, else the mail name.
    assert "." in (root.key("ZRSmtpServer", "Local Host Name") or ""), root.key("ZRSmtpServer", "Local Host Name")
    with open(root.at("/var/opt/quillmere/Config/AddressAndPort.txt")) as f:
        assert f.read() == "HTTP|127.0.0.1|8080||\n", "the HTTP row"
    # The keys are the services' account's alone: the web front end's
    # account, in the group, reads none.
    for place in TLS_PLACES:
        path = f"/var/opt/quillmere/Config/{place}"
        assert mode_of(root, path + ".cert") == (0o640, uid, gid), (path, mode_of(root, path + ".cert"))
        assert mode_of(root, path + ".key") == (0o600, uid, gid), (path, mode_of(root, path + ".key"))

    begin("ZRInst /Install: both services under the local manager")
    # Without systemd the administrator starts the services. Out of the
    # box: SMTP and POP3 with STARTTLS and STLS, HTTP on the loopback; every
    # process of the suite runs as the services' account, with no
    # capability but the right to bind ports below 1024.
    root.run("/opt/quillmere/bin/ZRInst", "/Install")
    answers(25, b"220")
    answers(110, b"+OK")
    offers_tls()
    run_as_service_account(uid)
    deadline = time.monotonic() + 30
    while listening_address(8080) is None and time.monotonic() < deadline:
        time.sleep(0.2)
    assert listening_address(8080) == "127.0.0.1", listening_address(8080)
    assert http_status("http://127.0.0.1:8080/") == 200, "the service's web server answers"

    begin("a demo account, IMAP, a restart and a mail")
    # A demo account, the local domain and IMAP, then both services
    # restarted by the installer.
    root.run("/opt/quillmere/bin/ZRSmtp", "-usersettings", "add", "mailbox", "demo", "localuser", "demo",
             "localpassword", PASSWORD, "mail", f"demo@{DOMAIN}", "readonly", "0")
    for key, value in (("Local Domain", DOMAIN), ("Sleep On DNS Black List", "0"), ("Check Email DnsBL", "0"),
                       ("Consider MX Not Local", "0")):
        root.set_key("ZRSmtpServer", key, value)
    root.set_key("ZRPop3Server", "Imap Enable", "1")
    root.run("/opt/quillmere/bin/ZRInst", "-restart")
    answers(25, b"220")
    answers(143, b"* OK")
    with smtplib.SMTP("127.0.0.1", 25, timeout=30) as smtp:
        smtp.sendmail(f"sender@{DOMAIN}", [f"demo@{DOMAIN}"],
                      b"From: sender@local.test\r\nSubject: kept\r\n\r\nThe mail that must survive.\r\n")
    before = imap_state()
    assert b"The mail that must survive." in before[2], before
    run_as_service_account(uid)
    # Mail files as under systemd: the account's and its group's, for no one
    # else.
    for path in glob.glob(root.at("/var/opt/quillmere/Pop3Mail/demo/INBOX/*.in*")):
        st = os.stat(path)
        assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (uid, gid, 0o660), (path, oct(st.st_mode))

    untrusted_records_are_refused(root, uid)

    # --- upgrade: the mail, its UID and UIDVALIDITY, the settings and the
    # password stay; the services run again once restarted. The suite's own
    # scrambling key is no cause for a warning; a key the administrator put
    # in Config that the group may read is named.
    begin("upgrade")
    with open(root.at("/var/opt/quillmere/Config/admin.key"), "w") as f:
        f.write("the administrator's key\n")
    os.chmod(root.at("/var/opt/quillmere/Config/admin.key"), 0o644)
    assert mode_of(root, "/var/opt/quillmere/Config/ZRCrypt.key")[0] == 0o640
    upgraded = root.run("dpkg", "-i", "/tmp/quillmere_N1.deb")
    assert "ZRCrypt.key" not in upgraded.stderr, upgraded.stderr
    assert "/var/opt/quillmere/Config/admin.key can be read by more than" in upgraded.stderr, upgraded.stderr
    os.unlink(root.at("/var/opt/quillmere/Config/admin.key"))
    root.run("/opt/quillmere/bin/ZRInst", "-restart")
    answers(25, b"220")
    answers(143, b"* OK")
    after = imap_state()
    assert after == before, (before, after)
    assert root.key("ZRSmtpServer", "Local Domain") == DOMAIN
    assert root.key("ZRPop3Server", "Imap Enable") == "1"
    for path, want in expected.items():
        assert mode_of(root, path) == want, (path, mode_of(root, path))

    # --- remove: no process, port, service record or enabled unit; the data
    # stays.
    begin("remove")
    root.run("dpkg", "-r", "quillmere")
    deadline = time.monotonic() + 30
    while suite_processes() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert not suite_processes(), suite_processes()
    assert refused(25) and refused(143)
    assert not glob.glob(root.at("/var/lib/quillmere/services/*.ini")), os.listdir(root.at("/var/lib/quillmere/services"))
    assert not glob.glob(root.at("/etc/systemd/system/*.wants/ZR*")) and not glob.glob(
        root.at("/etc/systemd/system/*.wants/OvaData*"))
    assert not os.path.exists(root.at("/opt/quillmere/bin/ZRSmtp"))
    kept = glob.glob(root.at("/var/opt/quillmere/Pop3Mail/*/INBOX/*.in*"))
    assert kept, "the mail went with the package"
    for path in FOLDERS:
        assert os.path.isdir(root.at(path)), path

    # --- purge: what the package made goes; the mail stays byte for byte,
    # with what the package did not make: a certificate the administrator
    # put in Config, an archive the settings put into a queue folder, the
    # messages users removed where a setting written as people write it
    # (indented, another case, blanks around "=", quoted) put them. A line
    # of the package's list that leads out of Config deletes nothing, nor
    # does a list the web front end's account wrote where the list once was.
    begin("purge")
    home = "/var/opt/quillmere"
    victim = plant_purge_victim(root)
    mail = tree_bytes(root.at(home + "/Pop3Mail"))
    assert any(name.endswith(".in") for name in mail), mail.keys()
    with open(root.at(home + "/Config/mail.example.test.pem"), "w") as f:
        f.write("the administrator's certificate\n")
    archive = home + "/SmtpDone/Archive"
    os.makedirs(root.at(archive))
    with open(root.at(archive + "/20260101000000000000001.in"), "wb") as f:
        f.write(b"Subject: archived\r\n\r\nkept\r\n")
    root.set_key("ZRSmtpServer", "Archive Directory", archive)
    done = home + "/Working/done"
    os.makedirs(root.at(done))
    with open(root.at(done + "/20260101000000000000002.in"), "wb") as f:
        f.write(b"Subject: removed by its user\r\n\r\nkept\r\n")
    os.chown(root.at(done + "/20260101000000000000002.in"), uid, gid)
    removed = tree_bytes(root.at(done))
    # The first entry of a key is the one the programs read.
    with open(root.at(home + "/Config/ZRPop3Server.ini")) as f:
        text = f.read()
    with open(root.at(home + "/Config/ZRPop3Server.ini"), "w") as f:
        f.write(text.replace("[ZRPop3Server]\n", f'[ZRPop3Server]\n   pop3done DIRECTORY  =  "{done}"  \r\n', 1))
    purged = root.run("dpkg", "-P", "quillmere")
    assert tree_bytes(root.at(done)) == removed, "the removed messages changed"
    assert f"quillmere: {home}/Working holds mail: left as it is" in purged.stderr, purged.stderr
    assert os.path.exists(victim), "the purge deleted a root file the list led to"
    assert f"quillmere: kept {home}/Config/../../../../etc/zr-victim" in purged.stdout, purged.stdout
    now = tree_bytes(root.at(home + "/Pop3Mail"))
    assert now == mail, f"the mailboxes changed: {differing(mail, now)}"
    assert os.listdir(root.at(home + "/Config")) == ["mail.example.test.pem"], os.listdir(root.at(home + "/Config"))
    assert os.path.exists(root.at(archive + "/20260101000000000000001.in"))
    for path in ("/var/log/quillmere", "/run/quillmere", home + "/Log", home + "/ConfigACL",
                 home + "/Incoming", home + "/Received", home + "/Domains"):
        assert not os.path.lexists(root.at(path)), path
    # Of root's records only the one of the folders of mail stays, naming
    # those that stay.
    assert {home + "/Pop3Mail", archive, done} <= kept_records(root), kept_records(root)
    # Of /etc/quillmere only the list the web front end's account wrote
    # stays: the purge did not make it.
    assert os.listdir(root.at("/etc/quillmere")) == ["made-by-package"], os.listdir(root.at("/etc/quillmere"))
    for kept in (home + "/Pop3Mail", home + "/Config", home + "/SmtpDone"):
        assert f"quillmere: kept {kept}" in purged.stdout, purged.stdout
    # The mail's owner keeps its name while the mail stays.
    assert root.id_of("passwd", "quillmere")

    # --- the mail outside the installation (the settings moved it): the
    # purge takes the whole installation and keeps the account, and a new
    # install finds the mail its own (the same uid).
    begin("purge with the mail outside the installation")
    outside = "/srv/zrmail"
    shutil.move(root.at(home + "/Pop3Mail"), root.at(outside))
    shutil.rmtree(root.at(home))
    root.run("dpkg", "-i", "/tmp/quillmere_N.deb")
    root.set_key("ZRPop3Server", "Mail Directory", outside)
    root.set_key("ZRSmtpServer", "Pop3 Directory", outside)
    purged = root.run("dpkg", "-P", "quillmere")
    assert not os.path.lexists(root.at(home)), os.listdir(root.at(home))
    assert tree_bytes(root.at(outside)) == mail, "the mail changed"
    assert f"quillmere: kept {outside}" in purged.stdout, purged.stdout
    assert f"the account quillmere stays: {outside} holds its files" in purged.stdout, purged.stdout
    root.run("dpkg", "-i", "/tmp/quillmere_N.deb")
    assert int(root.id_of("passwd", "quillmere")[2]) == uid
    assert {st[2] for st in tree_bytes(root.at(outside)).values()} == {uid}

    redirected_purge(root, uid, gid)

    begin("services for the group's attack")
    root.run("/opt/quillmere/bin/ZRInst", "/Install")
    answers(25, b"220")
    answers(110, b"+OK")
    import package_attack
    package_attack.attack(root, "/tmp/quillmere_N1.deb")


def kept_records(root):
    """What a purge left of root's records: the folders its record of the
    folders of mail names (nothing else may be there), each still there."""
    records = root.at("/var/lib/quillmere")
    assert os.listdir(records) == ["mail-folders"], os.listdir(records)
    with open(records + "/mail-folders") as f:
        folders = {line.split("=", 1)[1] for line in f.read().split("\n") if "=" in line}
    for folder in folders:
        assert os.path.isdir(root.at(folder)), folder
    return folders


def set_keys_in(path, section, values):
    """Keys of an INI file written as an administrator writes them."""
    import package_attack
    text = open(path).read() if os.path.exists(path) else ""
    with open(path, "w") as f:
        f.write(package_attack.with_keys(text, section, values))


def redirected_purge(root, uid, gid):
    """Both sides' settings redirected to files of their own ("Smtp Server
    Initialization File", "Pop3 Server Initialization File"), which put the
    mail into a queue folder: mail comes in by SMTP there and goes out by
    POP3 and IMAP; the purge (which reads the settings as the programs do,
    and keeps what they said at the removal) keeps it byte for byte and
    names it."""
    begin("purge with the mail moved by the settings' redirect")
    home = "/var/opt/quillmere"
    moved, other = home + "/Received/boxes", home + "/Moved"
    root.run("/opt/quillmere/bin/ZRInst", "/Install")
    root.run("/opt/quillmere/bin/ZRSmtp", "-usersettings", "add", "mailbox", "demo", "localuser", "demo",
             "localpassword", PASSWORD, "mail", f"demo@{DOMAIN}", "readonly", "0")
    os.makedirs(root.at(other), exist_ok=True)
    os.chown(root.at(other), uid, gid)
    keys = {"ZRSmtpServer": ("Smtp", {"Pop3 Directory": moved, "Local Domain": DOMAIN, "Sleep On DNS Black List": "0",
                                      "Check Email DnsBL": "0", "Consider MX Not Local": "0"}),
            "ZRPop3Server": ("Pop3", {"Mail Directory": moved, "Imap Enable": "1"})}
    for settings, (side, values) in keys.items():
        target = f"{other}/{settings}.ini"
        shutil.copy(root.at(f"{home}/Config/{settings}.ini"), root.at(target))
        set_keys_in(root.at(target), settings, values)
        os.chown(root.at(target), uid, gid)
        os.chmod(root.at(target), 0o660)
        root.set_key(settings, f"{side} Server Initialization File", target)
    root.run("/opt/quillmere/bin/ZRInst", "-restart")
    answers(25, b"220")
    answers(143, b"* OK")
    with smtplib.SMTP("127.0.0.1", 25, timeout=30) as smtp:
        smtp.sendmail(f"sender@{DOMAIN}", [f"demo@{DOMAIN}"], b"Subject: moved\r\n\r\nMail in the moved folder.\r\n")
    pop3_retrieves("demo", PASSWORD, b"Mail in the moved folder.")
    assert b"Mail in the moved folder." in imap_state()[2]
    assert glob.glob(root.at(moved + "/demo/INBOX/*.in*")), "the mail is not where the redirect put it"
    mail = tree_bytes(root.at(moved))
    purged = root.run("dpkg", "-P", "quillmere")
    now = tree_bytes(root.at(moved))
    assert now == mail, f"the mailboxes changed: {differing(mail, now)}"
    assert f"quillmere: kept {moved}" in purged.stdout, purged.stdout
    # The settings that moved the mail went with the purge, the record of
    # the folders of mail did not: a new install and its purge keep the
    # mail too.
    root.run("dpkg", "-i", "/tmp/quillmere_N.deb")
    purged = root.run("dpkg", "-P", "quillmere")
    assert tree_bytes(root.at(moved)) == mail, "the purge after a new install changed the mailboxes"
    assert f"quillmere: {home}/Received holds mail: left as it is" in purged.stderr, purged.stderr
    root.run("dpkg", "-i", "/tmp/quillmere_N.deb")


def plant_purge_victim(root):
    """A root file the purge must never delete, named by two lists: a line
    of the package's own list that climbs out of Config, and a list the web
    front end's account wrote where the list was kept before (the group may
    write there). The account cannot write the package's list. Returns the
    victim's path outside the root."""
    victim = root.at("/etc/zr-victim")
    with open(victim, "w") as f:
        f.write("root's own file\n")
    sum_ = subprocess.run(["sha256sum", victim], capture_output=True, text=True, check=True).stdout.split()[0]
    line = f"{sum_}  /var/opt/quillmere/Config/../../../../etc/zr-victim\n"
    refused = root.run("sh", "-c", f"printf '%s' '{line}' >> /var/lib/quillmere/made-by-package",
                       user="quillmere-web", check=False)
    assert refused.returncode != 0, "the web front end's account wrote the package's list"
    root.run("sh", "-c", f"printf '{sum_}  /etc/zr-victim\\n' > /etc/quillmere/made-by-package", user="quillmere-web")
    with open(root.at("/var/lib/quillmere/made-by-package"), "a") as f:
        f.write(line)
    return victim


def untrusted_records_are_refused(root, uid):
    """What root starts comes from records the group cannot change: the web
    front end's account can neither replace the service records nor point
    the data server's activation record elsewhere. Where a record could be
    changed by others all the same (an administrator loosened a mode), root
    refuses it, and the event log names it: no script runs, no suite
    process runs as root."""
    begin("records the group cannot change; loosened ones refused")
    script = "/var/opt/quillmere/evil.sh"
    marker = "/var/opt/quillmere/evil-ran"
    with open(root.at(script), "w") as f:
        f.write(f"#!/bin/sh\nid -u > {marker}\n")
    os.chmod(root.at(script), 0o755)
    records = "/var/lib/quillmere/services"
    activation = "/var/lib/quillmere/OvaData.ZRDataHandler.ini"
    for attempt in (f"mv {records} {records}.gone", f"printf 'x' >> {records}/ZRSmtp.ini",
                    f"printf 'x' >> {activation}", "mkdir /var/lib/quillmere/x"):
        tried = root.run("sh", "-c", attempt, user="quillmere-web", check=False)
        assert tried.returncode != 0, attempt
    saved = {path: open(root.at(path), "rb").read() for path in (records + "/ZRSmtp.ini", activation)}
    os.chmod(root.at(records), 0o777)
    root.run("sh", "-c", f"rm -f {records}/ZRSmtp.ini && printf '[Service]\\nPath={script}\\nUser=root\\n' > "
             f"{records}/ZRSmtp.ini", user="quillmere-web")
    root.set_key("ZRSmtpServer", "Use Active Template", "1")
    restarted = root.run("/opt/quillmere/bin/ZRInst", "-restart", check=False)
    assert f"{records}/ZRSmtp.ini: refused" in restarted.stdout + restarted.stderr, restarted.stdout + restarted.stderr
    # (The data server's activation record is read only after root's console
    # words became the account: root never starts what it names.)
    # The chroot has no syslog, and root writes no event into the services'
    # account's private log folder: root's console is the log here (the
    # container's journal holds the event).
    # Said once by each program run that met it: the stop and the start.
    assert (restarted.stdout + restarted.stderr).count(f"{records}/ZRSmtp.ini: refused") == 2, restarted.stderr
    assert not os.path.exists(root.at(marker)), "the script ran"
    assert not [p for p in suite_processes(owners=True) if p[1] == 0], suite_processes(owners=True)
    # Put right by root: the records as they were, both services running
    # again; the data server, started by root's console command, runs as
    # the services' account.
    os.unlink(root.at(records + "/ZRSmtp.ini"))
    for path, data in saved.items():
        with open(root.at(path), "wb") as f:
            f.write(data)
        os.chmod(root.at(path), 0o644)
    os.chmod(root.at(records), 0o755)
    root.run("/opt/quillmere/bin/ZRInst", "-restart")
    answers(25, b"220")
    answers(143, b"* OK")
    root.run("/opt/quillmere/bin/ZRSmtp", "-usersettings", "list")
    deadline = time.monotonic() + 30
    while "OvaData" not in {p[0] for p in suite_processes(owners=True)} and time.monotonic() < deadline:
        time.sleep(0.1)
    data_servers = [p for p in suite_processes(owners=True) if p[0] == "OvaData"]
    assert data_servers and all(owner == uid for _, owner, _ in data_servers), data_servers
    root.set_key("ZRSmtpServer", "Use Active Template", "0")
    os.unlink(root.at(script))


def run_as_service_account(uid):
    """Every process of the suite runs as the services' account, with the
    right to bind ports below 1024 as its only capability."""
    owners = suite_processes(owners=True)
    assert {"ZRSmtp", "ZRPop3"} <= {name for name, _, _ in owners}, owners
    for name, owner, capabilities in owners:
        assert owner == uid and int(capabilities, 16) in (0, 1 << 10), (name, owner, capabilities)


# --- under systemd: a booted container -------------------------------------------

class Container:
    """The cached root with systemd, booted by systemd-nspawn on an overlay,
    with only a loopback network; commands enter it with nsenter."""

    def __init__(self, lower, work):
        self.path = overlay(lower, work)
        for name in ("quillmere_N.deb", "quillmere_N1.deb"):
            subprocess.run(["cp", os.path.join(work, name), self.path + "/var/tmp/"], check=True)
        self.log = open(os.path.join(work, "boot.log"), "w")
        self.nspawn = subprocess.Popen(["systemd-nspawn", "-q", "-D", self.path, "--boot", "--register=no",
                                        "--keep-unit", "--private-network", "--machine",
                                        f"zrpkg{os.getpid()}"], stdout=self.log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
        self.leader = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.nspawn.poll() is None:
            self.leader = self.find_init(self.nspawn.pid)
            if self.leader:
                state = self.run("systemctl", "is-system-running", "--wait", check=False, timeout=90).stdout
                if state.strip() in ("running", "degraded"):
                    return
            time.sleep(0.5)
        raise RuntimeError("the container did not boot")

    @staticmethod
    def find_init(pid):
        todo = [pid]
        while todo:
            p = todo.pop()
            for children in glob.glob(f"/proc/{p}/task/*/children"):
                try:
                    with open(children) as f:
                        kids = [int(k) for k in f.read().split()]
                except OSError:
                    continue
                for k in kids:
                    try:
                        with open(f"/proc/{k}/comm") as f:
                            if f.read().strip() == "systemd":
                                return k
                    except OSError:
                        pass
                    todo.append(k)
        return None

    def run(self, *argv, check=True, timeout=300, user=None):
        command = ["nsenter", "-t", str(self.leader), "-a", "env", "-i", *[f"{k}={v}" for k, v in ENV.items()]]
        if user:
            command += ["runuser", "-u", user, "--"]
        result = subprocess.run([*command, *argv], capture_output=True, text=True, timeout=timeout)
        note([*(["runuser", "-u", user, "--"] if user else []), *argv], result)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} exited {result.returncode}:\n{result.stdout}\n{result.stderr}")
        return result

    def probe(self, code):
        """Runs Python code of this module in the container's network."""
        result = subprocess.run(["nsenter", "-t", str(self.leader), "-n", sys.executable, "-c",
                                 "import package_root as p; " + code],
                                env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.abspath(__file__))},
                                capture_output=True, text=True, timeout=120)
        note(["python3", "-c", code], result)
        assert result.returncode == 0, code + ": " + result.stdout[-2000:] + result.stderr[-2000:]
        return result.stdout

    def answers(self, port, greeting):
        self.probe(f"p.answers({port}, {greeting!r})")

    def page(self, url):
        """The status of a GET through nginx (retried while the host starts)."""
        return int(self.probe(f"print(p.http_status({url!r}))").strip())

    def active(self, unit):
        return self.run("systemctl", "is-active", unit, check=False).stdout.strip()

    # --- what package_attack asks of a root ---
    systemd = True

    def at(self, path):
        return self.path + path

    def spawn_as(self, user, *argv):
        """A command left running in the container as the user, its
        standard input and output piped."""
        return subprocess.Popen(["nsenter", "-t", str(self.leader), "-a", "env", "-i",
                                 *[f"{k}={v}" for k, v in ENV.items()], "runuser", "-u", user, "--", *argv],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)

    def spawn_root_sleep(self):
        """A process of root's in the container that is no service: its pid
        there."""
        return int(self.run("sh", "-c", "setsid sleep 900 </dev/null >/dev/null 2>&1 & echo $!").stdout.strip())

    def alive(self, pid):
        return self.run("kill", "-0", str(pid), check=False).returncode == 0

    def kill(self, pid):
        self.run("kill", "-9", str(pid), check=False)

    def owners(self):
        listed = self.run("ps", "-C", ",".join(PROGRAMS + ("ZRWebHost",)), "-o", "comm=,uid=", check=False).stdout
        return [(line.split()[0], int(line.split()[1])) for line in listed.splitlines() if line.strip()]

    def start_services(self):
        self.run("systemctl", "restart", "ZRSmtp.service", "ZRPop3.service")
        self.answers(25, b"220")
        self.answers(110, b"+OK")

    def write(self, path, text, mode=0o644):
        with open(self.path + path, "w") as f:
            f.write(text)
        os.chmod(self.path + path, mode)

    def main_pid(self, unit):
        return int(self.run("systemctl", "show", "-p", "MainPID", "--value", unit).stdout.strip() or 0)

    def user_of(self, pid):
        return self.run("ps", "-o", "user=", "-p", str(pid)).stdout.strip()

    def uid(self, user, group=False):
        return int(self.run("id", "-g" if group else "-u", user).stdout.strip())

    def close(self):
        if self.leader:
            try:
                os.kill(self.leader, 9)
            except OSError:
                pass
        try:
            self.nspawn.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.nspawn.kill()
            self.nspawn.wait()
        self.log.close()


def suite_units(box):
    """The lines of systemctl list-units that name a unit of the suite
    still loaded or not inactive. A unit whose file went stays listed as
    "not-found inactive dead" until systemd's collection of unused units
    gets to it, later on a loaded machine: that one is gone all the same
    (a failed one shows "failed" and counts)."""
    listed = box.run("systemctl", "list-units", "--all", "--plain", "--no-legend", check=False).stdout
    return [line for line in listed.splitlines() if ("ZR" in line or "Ova" in line or "zrweb" in line)
            and line.split()[1:3] != ["not-found", "inactive"]]


class ContainerAsRoot:
    """What plant_purge_victim uses of a root, for the container."""

    def __init__(self, box):
        self.box = box

    def at(self, path):
        return self.box.path + path

    def run(self, *argv, check=True, user=None):
        return self.box.run(*argv, check=check, user=user)


def box_records_are_root_only(box):
    """Under systemd as without it: the web front end's account cannot
    change the data server's activation record; the data server root's
    console command starts runs as the services' account."""
    begin("the data server's record is root's")
    activation = "/var/lib/quillmere/OvaData.ZRDataHandler.ini"
    tried = box.run("sh", "-c", f"printf 'x' >> {activation}", user="quillmere-web", check=False)
    assert tried.returncode != 0, "the web front end's account changed the activation record"
    settings = "/var/opt/quillmere/Config/ZRSmtpServer.ini"
    box.run("sh", "-c", f"sed -i '1a Use Active Template=1' {settings}", user="quillmere-web")
    # Root's console word reads the record only as the account: root never
    # starts what it names, and the server runs as the account.
    box.run("/opt/quillmere/bin/ZRSmtp", "-usersettings", "list")
    deadline = time.monotonic() + 30
    owners = ""
    while not owners and time.monotonic() < deadline:
        owners = box.run("ps", "-C", "OvaData", "-o", "user=", check=False).stdout.split()
        time.sleep(0.1)
    assert owners and set(owners) == {"quillmere"}, owners
    assert not box.run("ps", "-C", "ZRSmtp,ZRPop3,OvaData", "-o", "user=", check=False).stdout.split().count("root")
    box.run("sed", "-i", "/^Use Active Template=1$/d", settings)


def port_taken_fails(box):
    """With port 25 taken, ZRSmtp under its unit never says it is ready: its
    start fails (as the package's scripts see it), systemd shows the
    service failed (or restarting by the unit's policy) and the journal
    names the bind error; freed, the service runs again."""
    box.run("systemctl", "stop", "ZRSmtp.service")
    holder = subprocess.Popen(["nsenter", "-t", str(box.leader), "-n", sys.executable, "-c",
                               "import signal, socket\n"
                               "s = socket.socket()\n"
                               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               "s.bind(('0.0.0.0', 25))\n"
                               "s.listen()\n"
                               "print('held', flush=True)\n"
                               "signal.pause()\n"], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        started = box.run("systemctl", "start", "ZRSmtp.service", check=False, timeout=120)
        assert started.returncode != 0, (started.stdout, started.stderr)
        # The unit's policy restarts it until the start limit: between two
        # runs systemd shows it failed or waiting to restart.
        deadline = time.monotonic() + 90
        while True:
            status = box.run("systemctl", "status", "--no-pager", "ZRSmtp.service", check=False)
            if status.returncode != 0 and ("failed" in status.stdout or "auto-restart" in status.stdout):
                break
            assert time.monotonic() < deadline, status.stdout
            time.sleep(0.2)
        journal = box.run("journalctl", "-u", "ZRSmtp.service", "--no-pager", "-o", "cat").stdout
        for said in ("Address already in use", "no listener could open its endpoint", "status=1/FAILURE"):
            assert said in journal, journal[-3000:]
    finally:
        holder.kill()
        holder.wait()
    box.run("systemctl", "reset-failed", "ZRSmtp.service", check=False)
    box.run("systemctl", "restart", "ZRSmtp.service")
    box.answers(25, b"220")


def fail_a_unit(box, unit, port):
    """Holds the unit's port until systemd gives up starting it (failed)."""
    box.run("systemctl", "stop", unit)
    holder = subprocess.Popen(["nsenter", "-t", str(box.leader), "-n", sys.executable, "-c",
                               "import signal, socket\n"
                               "s = socket.socket()\n"
                               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               f"s.bind(('0.0.0.0', {port}))\n"
                               "s.listen()\n"
                               "print('held', flush=True)\n"
                               "signal.pause()\n"], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        box.run("systemctl", "start", unit, check=False, timeout=120)
        deadline = time.monotonic() + 90
        while box.run("systemctl", "is-failed", unit, check=False).stdout.strip() != "failed":
            assert time.monotonic() < deadline, box.run("systemctl", "status", unit, check=False).stdout
            time.sleep(0.2)
    finally:
        holder.kill()
        holder.wait()


def plain_text_offers(source):
    """What shows a password in clear that the SMTP and POP3 services offer
    a client from the source address: of PLAIN and LOGIN in EHLO, USER in
    CAPA."""
    offered = []
    with smtplib.SMTP(source, 25, timeout=30, source_address=(source, 0)) as smtp:
        smtp.ehlo("client.test")
        offered += [m for m in ("PLAIN", "LOGIN") if m in smtp.esmtp_features.get("auth", "").split()]
    with socket.create_connection((source, 110), timeout=30, source_address=(source, 0)) as sock:
        lines = sock.makefile("rb")
        lines.readline()
        sock.sendall(b"CAPA\r\n")
        lines.readline()
        while (line := lines.readline().strip()) != b".":
            if line == b"USER":
                offered.append("USER")
        sock.sendall(b"QUIT\r\n")
    return offered


def send_mail(recipient, text):
    with smtplib.SMTP("127.0.0.1", 25, timeout=30) as smtp:
        smtp.sendmail("sender@localhost", [recipient], text)


def scenario_systemd(lower, work):
    try:
        box = Container(lower, work)
    except RuntimeError as e:
        with open(os.path.join(work, "boot.log")) as f:
            print("NSPAWN-DOES-NOT-BOOT: " + str(e) + ": " + f.read()[-500:])
        sys.exit(77)
    try:
        # Installed while a policy holds services back: enabled, not run.
        begin("install under a policy that holds services back")
        box.write("/usr/sbin/policy-rc.d", POLICY, 0o755)
        box.run("dpkg", "-i", "/var/tmp/quillmere_N.deb")
        for unit in ("ZRSmtp.service", "ZRPop3.service"):
            assert box.active(unit) != "active", unit
        assert not box.run("pgrep", "-x", "ZRSmtp|ZRPop3", check=False).stdout.strip()
        os.unlink(box.path + "/usr/sbin/policy-rc.d")
        box.run("systemctl", "start", "ZRSmtp.service", "ZRPop3.service")
        for unit in ("ZRSmtp.service", "ZRPop3.service"):
            assert box.run("systemctl", "is-active", unit, check=False).stdout.strip() == "active", unit
            assert box.run("systemctl", "is-enabled", unit, check=False).stdout.strip() == "enabled", unit
            assert box.user_of(box.main_pid(unit)) == "quillmere", unit
        assert box.run("systemctl", "is-enabled", "OvaData.service", check=False).stdout.strip() == "disabled"
        box.answers(25, b"220")
        box.answers(110, b"+OK")
        # TLS from the first start, with the package's certificates.
        begin("TLS from the first start; keys only the services' account reads")
        box.probe("p.offers_tls()")

        # The private keys are the services' account's alone: the web front
        # end's account, in the group, reads none of them.
        for place in TLS_PLACES:
            read = box.run("cat", f"/var/opt/quillmere/Config/{place}.key", user="quillmere-web", check=False)
            assert read.returncode != 0 and not read.stdout, place

        begin("keys the service account cannot read")
        # Keys the service account cannot read: said in the journal, with
        # the file's name and the system's reason; a client outside the
        # loopback is then offered no password in clear (no PLAIN, LOGIN or
        # USER), one on the loopback as before.
        key, pop3_key = "/var/opt/quillmere/Config/smtps.key", "/var/opt/quillmere/Config/pop3s.key"
        for path in (key, pop3_key):
            os.chown(box.path + path, 0, 0)
        box.run("systemctl", "restart", "ZRSmtp.service", "ZRPop3.service")
        deadline = time.monotonic() + 30
        while True:
            journal = box.run("journalctl", "-u", "ZRSmtp.service", "--no-pager", "-o", "cat").stdout
            if f"cannot read the key '{key}': Permission denied" in journal or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert f"cannot read the key '{key}': Permission denied; PLAIN and LOGIN not offered outside the loopback" \
            in journal, journal[-3000:]
        # An information event names no error.
        assert not [line for line in journal.splitlines() if "[0x4002" in line and "Error: 0" in line], journal[-3000:]
        subprocess.run(["nsenter", "-t", str(box.leader), "-n", "ip", "addr", "add", "192.0.2.1/32", "dev", "lo"],
                       check=True)
        box.answers(110, b"+OK")
        outside = eval(box.probe("print(p.plain_text_offers('192.0.2.1'))"))
        assert not {"PLAIN", "LOGIN", "USER"} & set(outside), outside
        inside = eval(box.probe("print(p.plain_text_offers('127.0.0.1'))"))
        assert {"PLAIN", "LOGIN", "USER"} <= set(inside), inside
        for path in (key, pop3_key):
            os.chown(box.path + path, box.uid("quillmere"), box.uid("quillmere", group=True))
        box.run("systemctl", "restart", "ZRSmtp.service", "ZRPop3.service")

        begin("the services' own automatic restart")
        # The services' own automatic restart asks systemd, as the service
        # account (the polkit rule lets its group restart them).
        before = {u: box.main_pid(u) for u in ("ZRSmtp.service", "ZRPop3.service")}
        box.run("/opt/quillmere/bin/ZRSmtp", "-restart", "-automatic", user="quillmere")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            now = {u: box.main_pid(u) for u in before}
            if all(now[u] and now[u] != before[u] for u in before) and all(
                    box.run("systemctl", "is-active", u, check=False).stdout.strip() == "active" for u in before):
                break
            time.sleep(0.5)
        else:
            raise AssertionError(f"no restart: {before} -> {now}")

        begin("a taken port fails the start")
        port_taken_fails(box)

        begin("the web front end")
        # The web front end ships disabled. Enabled, its socket folder is
        # root's with nginx's group, the socket the web user's, reachable
        # by that group only, and a connection starts the host as the web
        # user. The service manager hands the socket over by its path: the
        # web user, renaming links to /etc/passwd over that name all the
        # while, reaches nothing of root's.
        assert box.run("systemctl", "is-enabled", "zrweb.socket", check=False).stdout.strip() == "disabled"
        passwd = box.run("stat", "-c", "%U:%G %a %s", "/etc/passwd").stdout + box.run("sha256sum", "/etc/passwd").stdout
        swapper = box.spawn_as("quillmere-web", "sh", "-c",
                               "while :; do ln -sfn /etc/passwd /run/quillmere-web/.l 2>/dev/null && "
                               "mv -Tf /run/quillmere-web/.l /run/quillmere-web/zrweb.sock 2>/dev/null; done")
        try:
            box.run("systemctl", "enable", "--now", "zrweb.socket")
            for _ in range(3):
                box.run("systemctl", "restart", "zrweb.socket")
        finally:
            os.killpg(swapper.pid, 9)
            swapper.wait(60)
            swapper.stdin.close()
            swapper.stdout.close()
        assert box.run("stat", "-c", "%U:%G %a %s", "/etc/passwd").stdout + box.run(
            "sha256sum", "/etc/passwd").stdout == passwd, box.run("ls", "-la", "/etc/passwd").stdout
        modes = box.run("stat", "-c", "%U:%G %a %F", "/run/quillmere-web", "/run/quillmere-web/zrweb.sock").stdout
        assert modes.split("\n")[:2] == ["root:www-data 750 directory", "quillmere-web:www-data 660 socket"], modes
        # The administration pages (their first request starts the host)
        # stop and start a service through systemd: the web user is in the
        # suite's group, which the polkit rule lets.
        box.run("sh", "-c", "printf 'ADMINISTRATOR|admin-pw||0||0|0|0||\\r\\n' >> "
                "/var/opt/quillmere/Config/LocalPop3Users.txt")
        web = WebHostClient(os.path.join(f"/proc/{box.leader}", "root", "run/quillmere-web/zrweb.sock"))
        page = web.post("admin_state.srf", "QVUSERNAME=ADMINISTRATOR&QVPASSWORD=admin-pw")
        assert "Pop3 Process Is Running" in page, page[-2000:]
        page = web.post("admin_stoppop3.srf", web.token())
        assert "Pop3 Process Has Been Stopped Successfully" in page, page[-2000:]
        assert box.run("systemctl", "is-active", "ZRPop3.service", check=False).stdout.strip() == "inactive"
        assert "Pop3 Process Is Stopped" in web.post("admin_state.srf", "")
        page = web.post("admin_startpop3.srf", web.token())
        assert "Pop3 Process Has Been Started Successfully" in page, page[-2000:]
        assert box.run("systemctl", "is-active", "ZRPop3.service", check=False).stdout.strip() == "active"

        with socket.socket(socket.AF_UNIX) as client:
            # The container's file system as its first process sees it.
            client.connect(os.path.join(f"/proc/{box.leader}", "root", "run/quillmere-web/zrweb.sock"))
            deadline = time.monotonic() + 60
            while not box.main_pid("zrweb.service") and time.monotonic() < deadline:
                time.sleep(0.2)
            assert box.user_of(box.main_pid("zrweb.service")) == "quillmere-web", box.run(
                "systemctl", "status", "zrweb.service", check=False).stdout

        # Through nginx, with the fragment included as the README says: the
        # pages answer, and still after the host was restarted or stopped
        # (its socket stays with systemd and starts it again).
        box.write("/etc/nginx/sites-enabled/quillmere-test",
                  "server {\n  listen 127.0.0.1:8088;\n  root /var/www/html;\n"
                  "  include /etc/nginx/snippets/quillmere-zrweb*.conf;\n}\n")
        box.run("nginx", "-t")
        box.run("systemctl", "restart", "nginx.service")
        page = "http://127.0.0.1:8088/zrweb/index.srf"
        assert box.page(page) == 200
        for verb in ("restart", "stop"):
            box.run("systemctl", verb, "zrweb.service")
            assert box.page(page) == 200, verb

        begin("a member of the group")
        # A member of the group stops ZRPop3, and no other unit.
        box.run("useradd", "--no-create-home", "--groups", "quillmere", "alice")
        box.run("systemctl", "--no-ask-password", "stop", "ZRPop3.service", user="alice")
        assert box.run("systemctl", "is-active", "ZRPop3.service", check=False).stdout.strip() == "inactive"
        refused = box.run("systemctl", "--no-ask-password", "stop", "systemd-journald.service", user="alice",
                          check=False)
        said = (refused.stderr + refused.stdout).lower()
        assert refused.returncode != 0 and ("denied" in said or "authentication required" in said), said
        box.run("systemctl", "--no-ask-password", "start", "ZRPop3.service", user="alice")
        # As README says, she restarts both services with the installer,
        # and stops and starts one with its own words: through systemd.
        before = {u: box.main_pid(u) for u in ("ZRSmtp.service", "ZRPop3.service")}
        box.run("/opt/quillmere/bin/ZRInst", "-restart", user="alice")
        for unit in before:
            assert box.active(unit) == "active" and box.main_pid(unit) not in (0, before[unit]), unit
        box.run("/opt/quillmere/bin/ZRSmtp", "-stop", user="alice")
        assert box.active("ZRSmtp.service") == "inactive"
        box.run("/opt/quillmere/bin/ZRSmtp", "-start", user="alice")
        assert box.active("ZRSmtp.service") == "active"

        # She adds an account under a private umask: the users tables and
        # the kept previous one stay the group's with their modes, and the
        # running service takes the account.
        box.run("sh", "-c", "umask 077 && exec /opt/quillmere/bin/ZRSmtp -usersettings add mailbox bob localuser "
                "bob localpassword Bob-pw-7x mail bob@localhost", user="alice")
        config = "/var/opt/quillmere/Config/"
        tables = box.run("stat", "-c", "%n %G %a", config + "LocalPop3Users.txt", config + "LocalPop3Users.txt.old",
                         config + "LocalUsers.txt").stdout.split("\n")[:3]
        assert tables == [config + "LocalPop3Users.txt quillmere 640", config + "LocalPop3Users.txt.old quillmere 640",
                          config + "LocalUsers.txt quillmere 660"], tables
        box.probe("p.pop3_logs_in('bob', 'Bob-pw-7x')")
        box.probe("p.send_mail('bob@localhost', b'Subject: for bob\\r\\n\\r\\nKept over a purge.\\r\\n')")
        box.probe("p.pop3_retrieves('bob', 'Bob-pw-7x', b'Kept over a purge.')")
        inbox = box.path + "/var/opt/quillmere/Pop3Mail/bob/INBOX"
        deadline = time.monotonic() + 60
        while not glob.glob(inbox + "/*.in*") and time.monotonic() < deadline:
            time.sleep(0.2)
        assert glob.glob(inbox + "/*.in*"), "the mail never reached bob's INBOX"

        box_records_are_root_only(box)

        # A unit that failed before the removal (its port taken until
        # systemd gave up on it) is not left behind as failed.
        begin("a unit failed before the removal")
        fail_a_unit(box, "ZRSmtp.service", 25)

        # Remove: nothing of the suite runs, is enabled or failed, the data
        # server's record is gone, and nginx still starts; then purge.
        begin("remove")
        box.run("dpkg", "-r", "quillmere")
        for unit in ("ZRSmtp.service", "ZRPop3.service"):
            assert box.active(unit) != "active", unit
        assert box.active("zrweb.socket") != "active"
        assert not glob.glob(box.path + "/etc/systemd/system/*.wants/ZR*")
        assert not glob.glob(box.path + "/etc/systemd/system/*.wants/zrweb*")
        left = suite_units(box)
        assert not left, "units of the suite left after the removal:\n" + "\n".join(left) + "\n" + box.run(
            "systemctl", "status", "--no-pager", *[line.split()[0] for line in left], check=False).stdout[-3000:]
        assert not os.path.exists(box.path + "/var/lib/quillmere/OvaData.ZRDataHandler.ini")
        assert os.path.isdir(box.path + "/var/opt/quillmere/Config")
        box.run("nginx", "-t")
        begin("purge")
        mail = tree_bytes(box.path + "/var/opt/quillmere/Pop3Mail")
        victim = plant_purge_victim(ContainerAsRoot(box))
        purged = box.run("dpkg", "-P", "quillmere")
        assert os.path.exists(victim), "the purge deleted a root file the list led to"
        assert tree_bytes(box.path + "/var/opt/quillmere/Pop3Mail") == mail, "the mailboxes changed"
        assert "quillmere: kept /var/opt/quillmere/Pop3Mail" in purged.stdout, purged.stdout
        for gone in ("/var/opt/quillmere/Config", "/var/opt/quillmere/Log", "/var/log/quillmere", "/run/quillmere"):
            assert not os.path.lexists(box.path + gone), gone
        assert "/var/opt/quillmere/Pop3Mail" in kept_records(ContainerAsRoot(box)), kept_records(ContainerAsRoot(box))
        assert os.listdir(box.path + "/etc/quillmere") == ["made-by-package"], os.listdir(box.path + "/etc/quillmere")
        assert not os.path.exists(box.path + "/etc/nginx/snippets/quillmere-zrweb.conf")
        box.run("nginx", "-t")

        begin("services for the group's attack")
        box.run("dpkg", "-i", "/var/tmp/quillmere_N.deb")
        box.answers(25, b"220")
        import package_attack
        package_attack.attack(box, "/var/tmp/quillmere_N1.deb")
    finally:
        box.close()
