"""The web front end's administration and user settings pages through
nginx and curl: the table editor (a POP3 user added in the browser signs
in to the running mail-access service without a restart; a save over a
file changed by another program is refused), the settings editor (only
catalogue keywords are written; "Hide Software Title" takes effect at the
SMTP service's next start), the reply and forward settings of a mailbox,
escaping of stored values and log lines, and request names that would
leave their folder changing nothing."""

import os
import poplib
import re
import smtplib
import subprocess
import time
import unittest
import urllib.parse

from webfixture import WebSite, token_of
from zrfixture import Program, find_program

SMTP_USERS = "alice@example.test|alice|||0||\r\nalias@example.test|alice|||0||\r\n"


def start_pop3(site):
    """ZRPop3 in the site's installation, as the user the web host serves
    as (as installed, they share the suite's group, so each opens the
    change signals the other makes); its POP3 port."""
    command = [find_program("ZRPop3"), "-debug"]
    if site.root_user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    process = subprocess.Popen(command, env=site.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    program = Program(process)
    site.inst.programs.append(program)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        words = program.process.stdout.readline().split()
        if len(words) == 3 and words[0] == "listening" and words[2] == "POP3":
            return int(words[1].rsplit(":", 1)[1])
    raise RuntimeError("ZRPop3 did not start listening for POP3")


def pop3_login(port, user, password):
    pop = poplib.POP3("127.0.0.1", port, timeout=10)
    try:
        pop.user(user)
        pop.pass_(password)
        return True
    except poplib.error_proto:
        return False
    finally:
        try:
            pop.quit()
        except (poplib.error_proto, OSError):
            pass


_smtp = {}


def greeting(site, restart=False):
    """The SMTP service's greeting; started once, or again after a stop."""
    program = _smtp.get(site)
    if program and restart:
        program.stop(30)
        program = None
    if not program:
        program = _smtp[site] = site.inst.start("ZRSmtp", "-debug")
    client = smtplib.SMTP(timeout=30)
    try:
        _, text = client.connect("127.0.0.1", program.port)
    finally:
        client.close()
    return text


def read(path):
    with open(path, "rb") as f:
        return f.read()


class AdminPages(unittest.TestCase):
    def setUp(self):
        self.site = WebSite(
            pop3_keys={"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0",
                       "Pop3 Enable DNS BL Threading": "0"},
            smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "example.test",
                       "Sleep On DNS Black List": "0", "Check Email DnsBL": "0"},
            config_files={"LocalUsers.txt": SMTP_USERS})
        self.addCleanup(self.site.close)
        code, _, session = self.site.sign_in("ADMINISTRATOR", "admin-pw", "/zrweb/admin_state.srf")
        self.assertTrue(session, code)
        self.admin = f"QVUSERNAME=ADMINISTRATOR; QVSESSION={session}"

    def post(self, page, fields, cookie=None):
        """A POST as the page's own form sends it, with the session's token."""
        cookie = cookie or self.admin
        args = ["--data-urlencode", f"QVTOKEN={token_of(cookie)}"]
        for name, value in fields.items():
            args += ["--data-urlencode", f"{name}={value}"]
        return self.site.curl(page, *args, cookie=cookie)

    def config(self, name):
        return os.path.join(self.site.inst.config, name)

    def test_a_user_added_in_the_table_editor_signs_in_without_a_restart(self):
        port = start_pop3(self.site)
        self.assertFalse(pop3_login(port, "zoe", "zoe-pw"))
        code, _, body = self.post("/zrweb/admin_datatable.srf",
                                  {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "add", "QVCOL00": "zoe",
                                   "QVCOL01": "zoe-pw", "QVCOL02": "zoe", "QVCOL03": "0"})
        self.assertEqual(code, 200)
        self.assertIn(b"<td>zoe</td><td>********</td>", body)
        self.assertNotIn(b"zoe-pw", body)
        self.assertNotIn(b"zoe|", read(self.config("LocalPop3Users.txt")))
        code, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        self.assertNotIn(b"press Load", body)
        self.assertIn(b"\r\nzoe|", read(self.config("LocalPop3Users.txt")))
        self.assertTrue(os.path.exists(self.config("LocalPop3Users.txt.old")))
        deadline = time.monotonic() + 30
        while not pop3_login(port, "zoe", "zoe-pw") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(pop3_login(port, "zoe", "zoe-pw"))

        # A save over a file another program changed is refused until Load.
        self.post("/zrweb/admin_datatable.srf",
                  {"QVDATASET": "Local Smtp Users", "QVDATAACTION": "add", "QVCOL00": "mine@example.test",
                   "QVCOL01": "alice"})
        with open(self.config("LocalUsers.txt"), "ab") as f:
            f.write(b"theirs@example.test|alice|||0||\r\n")
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Smtp Users", "QVDATAACTION": "save"})
        self.assertIn(b"table changed on disk, press Load", body)
        self.assertNotIn(b"mine@example.test", read(self.config("LocalUsers.txt")))
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Smtp Users", "QVDATAACTION": "load"})
        self.assertIn(b"<td>theirs@example.test</td>", body)

    def test_settings_editor_writes_catalogue_keywords_and_the_smtp_service_takes_them(self):
        self.greeting_before = greeting(self.site)
        self.assertIn(b"Quillmere", self.greeting_before)
        code, _, page = self.site.curl("/zrweb/admin_settings.srf", cookie=self.admin)
        self.assertEqual(code, 200)
        self.assertIn(b'name="QVSETTINGLABEL" value="Hide Software Title"', page)
        smtp_ini = self.config("ZRSmtpServer.ini")
        before = read(smtp_ini)
        for fields in ({"QVSETTINGFILE": "../x", "QVSETTINGLABEL": "Hide Software Title"},
                       {"QVSETTINGFILE": "ZRSmtpServer", "QVSETTINGLABEL": "No Such Key"},
                       {"QVSETTINGFILE": "ZRSmtpServer", "QVSETTINGLABEL": "Hide Software Title",
                        "QVSETTINGACTION": "Modify"}):
            fields.setdefault("QVSETTINGACTION", "modify")
            self.post("/zrweb/admin_settings.srf", dict(fields, QVSETTINGVALUE="1"))
            self.assertEqual(read(smtp_ini), before, fields)
        self.assertFalse(os.path.exists(os.path.join(self.site.inst.root, "x.ini")))

        self.post("/zrweb/admin_settings.srf", {"QVSETTINGACTION": "modify", "QVSETTINGFILE": "zrsmtpserver",
                                                "QVSETTINGLABEL": "Hide Software Title", "QVSETTINGVALUE": "1"})
        _, _, page = self.post("/zrweb/admin_settings.srf",
                               {"QVSETTINGACTION": "modify", "QVSETTINGFILE": "ZRSmtpServer",
                                "QVSETTINGLABEL": "Local Host Name", "QVSETTINGVALUE": 'mx"><b>x</b>'})
        self.assertIn(b'value="mx&quot;&gt;&lt;b&gt;x&lt;/b&gt;"', page)
        self.assertNotIn(b"<b>x</b>", page)
        self.assertRegex(read(smtp_ini).decode(), r"(?im)^Hide Software Title\s*=\s*1\s*$")

        self.assertNotEqual(greeting(self.site, restart=True), self.greeting_before)
        self.assertNotIn(b"Quillmere", greeting(self.site))

    def test_stored_values_and_log_lines_show_escaped(self):
        log_folder = os.path.join(self.site.inst.home, "Log")
        os.makedirs(log_folder, exist_ok=True)
        with open(os.path.join(log_folder, "web.log"), "w") as f:
            f.write("one <script>alert(1)</script>\nlast line without end")
        self.site.give(os.path.join(log_folder, "web.log"))
        code, _, body = self.site.curl("/zrweb/admin_showlogfile.srf?QVLOGFILE=web.log", cookie=self.admin)
        self.assertEqual(code, 200)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", body)
        self.assertIn(b"last line without end", body)
        self.assertNotIn(b"<script>alert", body)
        for name in ("a/b.log", "../Config/LocalPop3Users.txt", "..%2fConfig%2fx.log"):
            _, _, body = self.site.curl("/zrweb/admin_showlogfile.srf?QVLOGFILE=" + urllib.parse.quote(name),
                                        cookie=self.admin)
            self.assertNotIn(b"admin-pw", body)
        _, _, body = self.post("/zrweb/admin_datatable.srf",
                               {"QVDATASET": "Host Denied", "QVDATAACTION": "add", "QVCOL00": "<img src=x onerror=alert(1)>"})
        self.assertIn(b"&lt;img src=x onerror=alert(1)&gt;", body)
        self.assertNotIn(b"<img src=x", body)

    def test_mailbox_user_sets_reply_and_forward(self):
        _, _, session = self.site.sign_in("alice", "alice-pw", "/zrweb/settings.srf")
        alice = f"QVUSERNAME=alice; QVSESSION={session}"
        code, _, body = self.post("/zrweb/settings_forward.srf", {"QVFORWARDEMAIL": "away@example.net"}, alice)
        self.assertEqual(code, 200)
        self.assertEqual(body.count(b"<tr><th>EMail: "), 2)
        self.assertEqual(read(self.config("LocalUsers.txt")).count(b"|away@example.net|"), 2)
        _, _, body = self.post("/zrweb/settings_forward.srf", {"QVFORWARDEMAIL": "x@y.test\r\nBcc: z@y.test"}, alice)
        self.assertIn(b"Forward Address Is Not Valid", body)
        self.assertEqual(read(self.config("LocalUsers.txt")).count(b"|away@example.net|"), 2)

        _, _, body = self.post("/zrweb/settings_set.srf",
                               {"QVREPLYMESSAGE": "Back <b>monday</b>", "QVREPLYENABLED": "1"}, alice)
        self.assertIn(b"Reply File has been Set", body)
        self.assertIn(b"Back &lt;b&gt;monday&lt;/b&gt;", body)
        self.assertEqual(read(self.config("LocalUsers.txt")).count(b"|alice_mailreply.template|"), 2)
        _, _, page = self.site.curl("/zrweb/settings.srf", cookie=alice)
        self.assertIn(b'name="QVREPLYENABLED" value="1"', page)
        self.assertIn(b">Back &lt;b&gt;monday&lt;/b&gt;</textarea>", page)
        self.assertIn(b'value="away@example.net"', page)
        # The administrator's pages stay closed to a mailbox user.
        _, _, body = self.post("/zrweb/admin_datatable.srf",
                               {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "list"}, alice)
        self.assertNotIn(b"admin-pw", body)
        self.assertNotIn(b"<td>ADMINISTRATOR</td>", body)

    def test_no_rename_or_add_in_the_table_editor_takes_another_users_login(self):
        # Saved first: the administrator's own session is written then.
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        users = read(self.config("LocalPop3Users.txt"))
        row = next(r for r in body.split(b"<tr>") if b"</td><td>bob</td><td>********</td>" in r)
        bob = re.search(rb"QVDATAKEY=(\d+)&amp;QVDATAACTION=edit", row)
        self.assertIsNotNone(bob, body)
        code, _, body = self.post("/zrweb/admin_datatable.srf",
                                  {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "modify",
                                   "QVDATAKEY": bob.group(1).decode(), "QVCOL00": "Alice", "QVCOL01": "bob-new",
                                   "QVCOL02": "bob", "QVCOL03": "0"})
        self.assertEqual(code, 200)
        self.assertIn(b"<tr><th>Unable to Modify Record: 'Alice' Already Exists, Nothing Changed</th></tr>", body)
        _, _, body = self.post("/zrweb/admin_datatable.srf",
                               {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "add", "QVCOL00": "alice",
                                "QVCOL01": "other-pw", "QVCOL02": "other", "QVCOL03": "0"})
        self.assertIn(b"<tr><th>Unable to Add Record: 'alice' Already Exists, Nothing Changed</th></tr>", body)
        self.assertEqual(read(self.config("LocalPop3Users.txt")), users, "byte for byte")
        # A save writes the rows as they were (passwords are scrambled anew).
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        self.assertNotIn(b"Unable to Save", body)
        lines = read(self.config("LocalPop3Users.txt")).lower().split(b"\r\n")
        logins = [line.split(b"|")[0] for line in lines[1:] if line]
        self.assertEqual(logins, [line.split(b"|")[0] for line in users.lower().split(b"\r\n")[1:] if line])
        self.assertEqual(logins.count(b"alice"), 1)
        self.assertTrue(self.site.sign_in("bob", "bob-pw")[2], "bob signs in as before")
        self.assertTrue(self.site.sign_in("alice", "alice-pw")[2])


if __name__ == "__main__":
    unittest.main()
