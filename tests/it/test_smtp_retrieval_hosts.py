"""Remote retrieval of accounts spread over several providers, against
Dovecot's POP3 in a private network namespace (TEST-NET addresses on lo).
The account rows are sorted by mailbox, so the rows of one host stand apart
(bob and carol on 192.0.2.41, dave on .42, erin and a wrong password on .41
again, a provider on .43 that accepts and never speaks, and another silent
one on .41 itself, port 1110). One pass logs in to each account once
(Dovecot's log), tries the wrong password once, brings each message once,
and the mail of the quick accounts is in its INBOX while the silent
providers still hold their own workers: a work order is one server (host
and port), so the silent port of .41 holds up none of .41:110.

Dovecot switches to other users, so the namespace needs a root caller;
without root or dovecot the test is skipped."""

import glob
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from dovecotfixture import DOVECOT, available as dovecot_available

QUICK, OTHER, SILENT = "192.0.2.41", "192.0.2.42", "192.0.2.43"
SILENT_PORT = 1110  # a silent server beside Dovecot on QUICK
# mailbox: (host, remote user, messages on the server)
ACCOUNTS = {"bob": (QUICK, "rbob", 5), "carol": (QUICK, "rcarol", 2), "dave": (OTHER, "rdave", 3),
            "erin": (QUICK, "rerin", 1)}
PASSWORD = "secret"


def start_dovecot(work):
    import pwd
    nobody = pwd.getpwnam("nobody")
    root = os.path.join(work, "dovecot")
    os.makedirs(root)
    os.chmod(work, 0o755)
    os.chmod(root, 0o755)
    with open(os.path.join(root, "passwd"), "w") as f:
        for _, user, _ in ACCOUNTS.values():
            f.write(f"{user}:{{PLAIN}}{PASSWORD}::::::\n")
        f.write(f"rfrank:{{PLAIN}}{PASSWORD}::::::\n")
    for mailbox, (host, user, count) in ACCOUNTS.items():
        maildir = os.path.join(root, "home", user, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, sub))
        for i in range(1, count + 1):
            path = os.path.join(maildir, "new", f"{1700000000 + i}.M{i}P1.test")
            with open(path, "wb") as f:
                f.write(b"From: s%d@remote.test\nSubject: %s %d\n\nbody %d\n" % (i, mailbox.encode(), i, i))
    for folder, _, files in os.walk(os.path.join(root, "home")):
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        for name in files:
            os.chown(os.path.join(folder, name), nobody.pw_uid, nobody.pw_gid)
    conf = os.path.join(root, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(f"""protocols = pop3
listen = {QUICK}, {OTHER}
base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {root}/passwd
}}
userdb {{
  driver = static
  args = uid={nobody.pw_uid} gid={nobody.pw_gid} home={root}/home/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 110
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
""")
    process = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, os.path.join(root, "dovecot.log")


class SilentProvider:
    """Accepts connections on host:port and never says a word."""

    def __init__(self, host=SILENT, port=110):
        self.server = socket.socket()
        self.server.bind((host, port))
        self.server.listen(8)
        self.open = []
        self.first_accept = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            if self.first_accept is None:
                self.first_accept = time.monotonic()
            self.open.append(connection)

    def still_holding(self):
        """A connection that the client has not closed."""
        for connection in self.open:
            connection.setblocking(False)
            try:
                if connection.recv(1) == b"":
                    continue
            except BlockingIOError:
                return True
            except OSError:
                continue
        return False


def inner(work):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from zrfixture import Installation, wait_for
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in (QUICK, OTHER, SILENT):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    dovecot, dovecot_log = start_dovecot(work)
    silent = SilentProvider()
    beside = SilentProvider(QUICK, SILENT_PORT)
    inst = Installation()
    results = {}
    try:
        def listening(host):
            try:
                with socket.create_connection((host, 110), timeout=1):
                    return True
            except OSError:
                return False
        results["dovecot_up"] = bool(wait_for(lambda: listening(QUICK) and listening(OTHER), 20))
        # Dovecot starts its login and auth processes at the first login:
        # that one is made before the clock of the pass runs.
        try:
            import poplib
            warm = poplib.POP3(QUICK, 110, timeout=20)
            warm.user("rfrank")
            warm.pass_(PASSWORD)
            warm.quit()
        except Exception:
            pass
        for key, value in {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test",
                           "Check Email DnsBL": "0", "Sleep Before POP3 Retriever": "0"}.items():
            inst.set_key("ZRSmtpServer", key, value)
        rows = [(mailbox, host, 110, user, PASSWORD) for mailbox, (host, user, _) in ACCOUNTS.items()]
        rows += [("frank", QUICK, 110, "rfrank", "wrong"), ("zed", SILENT, 110, "rzed", PASSWORD),
                 ("abe", QUICK, SILENT_PORT, "rabe", PASSWORD)]
        with open(os.path.join(inst.config, "Pop3Config.txt"), "w", newline="") as f:
            for mailbox, host, port, user, password in sorted(rows):
                f.write(f"{mailbox}|0|{host}|{port}|{user}|{password}|0|0|0|\r\n")
        with open(os.path.join(inst.config, "LocalUsers.txt"), "w", newline="") as f:
            for mailbox in list(ACCOUNTS) + ["frank", "zed", "abe"]:
                f.write(f"{mailbox}@local.test|{mailbox}|||0||\r\n")
        service = inst.start("ZRSmtp", "-debug", env={"TZ": "UTC0"})

        def inbox(mailbox):
            return sorted(glob.glob(os.path.join(inst.home, "Pop3Mail", mailbox, "INBOX", "*.in*")))

        def all_delivered():
            return all(len(inbox(m)) >= count for m, (_, _, count) in ACCOUNTS.items())

        results["silent_accepted"] = bool(wait_for(lambda: beside.first_accept is not None, 45))
        results["delivered"] = bool(wait_for(all_delivered, 45))
        log = inst.log()
        results["silent_held"] = (silent.still_holding() and beside.still_holding() and
                                  f"Host <{SILENT}:110> Completed" not in log and
                                  f"Host <{QUICK}:{SILENT_PORT}> Completed" not in log)
        results["silent_connections"] = [len(silent.open), len(beside.open)]
        wait_for(lambda: all(f"Host <{h}:110> Completed" in inst.log() for h in (QUICK, OTHER)), 30)
        # The mover has taken what the work orders collected.
        wait_for(lambda: not glob.glob(os.path.join(inst.home, "Pop3External", "*", "*.in")), 30)
        log = inst.log()
        results["hosts_started"] = re.findall(r"TRT: Retriever #\d\d Host <([^>]*)> Started", log)
        subjects = {}
        for mailbox in ACCOUNTS:
            found = []
            for path in inbox(mailbox):
                with open(path, "rb") as f:
                    found.append(f.read().split(b"Subject: ")[1].split(b"\r\n")[0].decode())
            subjects[mailbox] = sorted(found)
        results["subjects"] = subjects

        def dovecot_lines():
            with open(dovecot_log, errors="replace") as f:
                return f.read().splitlines()

        # Dovecot notes a failed login when the client has gone, after its
        # answer: the wrong password's line may follow the pass's end.
        wait_for(lambda: any("auth failed" in l and "user=<rfrank>" in l for l in dovecot_lines()), 20)
        lines = dovecot_lines()
        results["logins"] = {user: sum(1 for l in lines if "pop3-login" in l and "Login: user=<%s>" % user in l)
                             for _, user, _ in ACCOUNTS.values()}
        results["frank_failures"] = sum(1 for l in lines if "auth failed" in l and "user=<rfrank>" in l)
        results["dovecot_log"] = "\n".join(lines[-40:])
        results["log"] = inst.log()[-4000:]
        service.stop()
    finally:
        inst.close()
        dovecot.terminate()
        try:
            dovecot.wait(10)
        except subprocess.TimeoutExpired:
            dovecot.kill()
            dovecot.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


@unittest.skipUnless(dovecot_available(), "dovecot and root needed")
class RetrievalAcrossHosts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("ip") is None:
            raise unittest.SkipTest("ip (iproute2) is not installed")
        from zrfixture import run_in_namespace
        cls.work = tempfile.mkdtemp(prefix="zrhosts.")
        cls.r = run_in_namespace(__file__, cls.work, 300, user_namespace=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_fixture_came_up(self):
        self.assertTrue(self.r["dovecot_up"], self.r["dovecot_log"])

    def test_each_server_gets_one_work_order(self):
        self.assertEqual(sorted(self.r["hosts_started"]),
                         sorted([f"{QUICK}:110", f"{QUICK}:{SILENT_PORT}", f"{OTHER}:110", f"{SILENT}:110"]),
                         self.r["log"])

    def test_each_account_is_opened_once_and_a_wrong_password_tried_once(self):
        self.assertEqual(self.r["logins"], {user: 1 for _, user, _ in ACCOUNTS.values()}, self.r["dovecot_log"])
        self.assertEqual(self.r["frank_failures"], 1, self.r["dovecot_log"])
        self.assertEqual(self.r["silent_connections"], [1, 1])

    def test_each_message_arrives_once(self):
        expected = {m: sorted(f"{m} {i}" for i in range(1, count + 1)) for m, (_, _, count) in ACCOUNTS.items()}
        self.assertEqual(self.r["subjects"], expected, self.r["log"])

    def test_quick_accounts_are_delivered_while_the_silent_providers_hold_their_workers(self):
        # The silent port of the quick host holds up nothing of its port
        # 110: its worker was accepted and still holds when all the quick
        # mail is delivered (a worker held behind it would deliver only
        # after it let go).
        self.assertTrue(self.r["silent_accepted"], self.r["log"])
        self.assertTrue(self.r["delivered"], self.r["log"])
        self.assertTrue(self.r["silent_held"], self.r["log"])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
