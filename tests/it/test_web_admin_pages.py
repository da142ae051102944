"""The web front end's administration and user settings pages through
nginx and curl: the table editor (a POP3 user added in the browser signs
in to the running mail-access service without a restart; a save over a
file changed by another program is refused), the settings editor (only
catalogue keywords are written; "Hide Software Title" takes effect at the
SMTP service's next start), the reply and forward settings of a mailbox,
escaping of stored values and log lines, and request names that would
leave their folder changing nothing."""

import imaplib
import os
import poplib
import re
import smtplib
import subprocess
import time
import unittest
import urllib.parse

from webfixture import WebSite, start_access, token_of
from zrfixture import find_program

SMTP_USERS = "alice@example.test|alice|||0||\r\nalias@example.test|alice|||0||\r\n"


def start_pop3(site):
    """ZRPop3 in the site's installation (webfixture.start_access); its POP3 port."""
    return start_access(site)["POP3"]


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
        # As the user the web host serves as, who owns the installation
        # (root would act as the suite's account, which does not own it).
        prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups") if site.root_user else ()
        program = _smtp[site] = site.inst.start("ZRSmtp", "-debug", prefix=prefix)
    client = smtplib.SMTP(timeout=30)
    try:
        _, text = client.connect("127.0.0.1", program.port)
    finally:
        client.close()
    return text


def shown(text):
    """A text as the pages write it, escaped (' as &#39;)."""
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("'", "&#39;")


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

    def test_every_writer_refuses_a_field_with_the_same_words_and_writes_nothing(self):
        # One check per field, whichever writer: the web host's table and
        # settings editors here, ZRSmtp -usersettings beside them, in the
        # same words; no file changes.
        self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        names = ["LocalPop3Users.txt", "LocalUsers.txt", "Pop3Config.txt", "ZRSmtpServer.ini", "ZRPop3Server.ini"]
        before = {name: read(self.config(name)) if os.path.exists(self.config(name)) else None for name in names}
        mailbox_rule = ("' Refused: a mailbox is one name of letters, digits, '.', '_', '@', '+' and '-', not "
                        "starting with '.', not a reserved name, at most 128 characters")
        bar = "Column 'Username': '|alice' holds '|', which separates the cells of the table file"
        rows = [
            ("Local Pop3 Users", {"QVCOL00": "|alice", "QVCOL01": "pw", "QVCOL02": "alice"}, bar),
            ("Local Pop3 Users", {"QVCOL00": "eve", "QVCOL01": "pw", "QVCOL02": "../evil"},
             "Mailbox '../evil" + mailbox_rule),
            ("Local Pop3 Users", {"QVCOL00": "eve", "QVCOL01": "pw", "QVCOL02": "m" * 300},
             "Mailbox '" + "m" * 64 + "..." + mailbox_rule),
            ("Local Pop3 Users", {"QVCOL00": "eve", "QVCOL01": "pw", "QVCOL02": "eve", "QVCOL03": "4294967301"},
             "Column 'RO': '4294967301' is not one of 0 or 1"),
            ("Local Smtp Users", {"QVCOL00": "eve@example.test", "QVCOL01": "alice", "QVCOL02": "a\r\nb"},
             "Column 'Reply': 'a\\x0D\\x0Ab' holds a line break, which ends a row of the table file"),
            ("Local Pop3 Retriever", {"QVCOL00": "alice", "QVCOL02": "pop.example.test", "QVCOL03": "70000"},
             "Column 'Port': '70000' is outside 0 to 65535"),
            ("Local Mailbox Users", {"QVCOL00": "../../etc"}, "Mailbox '../../etc" + mailbox_rule),
        ]
        # A user name that stands for an empty Mailbox cell is that mailbox.
        stand_in = ("' Refused Without a Mailbox: an empty Mailbox means the Username, and a mailbox is one name of "
                    "letters, digits, '.', '_', '@', '+' and '-', not starting with '.', not a reserved name, at most "
                    "128 characters")
        rows += [("Local Pop3 Users", {"QVCOL00": user, "QVCOL01": "pw", "QVCOL02": ""}, f"Username '{user}" + stand_in)
                 for user in ("SPAM", "Pop3Done", "../x")]
        for table, cells, why in rows:
            with self.subTest(table=table, cells=cells):
                _, _, body = self.post("/zrweb/admin_datatable.srf",
                                       dict(cells, QVDATASET=table, QVDATAACTION="add"))
                self.assertIn(f"<tr><th>Unable to Add Record: {shown(why)}, Nothing Changed</th></tr>".encode(), body)
        settings = [("ZRPop3Server", "Session Life Time", "abc", "is not a whole number"),
                    ("ZRSmtpServer", "Thread Mailer Count", "4294967301", "is outside 1 to 96"),
                    ("ZRPop3Server", "Pop3 port", "70000", "is outside 1 to 65535")]
        for config, key, value, why in settings:
            with self.subTest(setting=key):
                _, _, page = self.post("/zrweb/admin_settings.srf", {"QVSETTINGACTION": "modify",
                                                                      "QVSETTINGFILE": config,
                                                                      "QVSETTINGLABEL": key, "QVSETTINGVALUE": value})
                line = f"Setting Not Written: Setting '{key}': '{value}' {why}"
                self.assertIn(shown(line).encode(), page)

        tool = [find_program("ZRSmtp"), "-usersettings", "add"]
        if self.site.root_user:
            tool = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + tool
        console = [(["mailbox", "../evil", "localpassword", "pw"], "Mailbox '../evil" + mailbox_rule),
                   (["mailbox", "m" * 300, "localpassword", "pw"], "Mailbox '" + "m" * 64 + "..." + mailbox_rule),
                   (["mailbox", "zz", "localuser", "|alice", "localpassword", "pw"], "Value of 'localuser': '|alice' "
                    "holds '|', which separates the cells of the table file"),
                   (["mailbox", "zz", "localpassword", "pw", "external", "h", "username", "u", "password", "p",
                     "port", "70000"], "Value of 'port' Refused: '70000' is not a port from 1 to 65535")]
        for args, why in console:
            with self.subTest(console=args[:2]):
                run = subprocess.run(tool + args, env=self.site.inst.env(), capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(why, run.stderr)
        for name in names:
            now = read(self.config(name)) if os.path.exists(self.config(name)) else None
            self.assertEqual(now, before[name], name)

    def test_every_numeric_key_is_stored_as_typed_or_refused_naming_its_range(self):
        # The settings editor: every number kind of the catalogue (a 32-bit
        # key, one with a floor, one with a range, a port, a duration) takes
        # a number whole and within its key's range and its type's, or
        # refuses it naming the key and the range, writing nothing.
        ini = self.config("ZRPop3Server.ini")
        int32 = "is outside -2147483648 to 2147483647"
        ranges = {"Http TimeOut Request": "-2147483648 to 2147483647", "Clean Pop3 Delay": "at least 300",
                  "Pop3 DNS BL Thread Count": "1 to 16", "Pop3 port": "1 to 65535",
                  "Session Life Time": "60 to 8639999999 seconds"}
        kinds = {
            "Http TimeOut Request": [("2147483648", int32), ("4294967296", int32),
                                     ("99999999999999999999", int32), ("-2147483649", int32), ("-1", None),
                                     ("-2147483648", None), ("2147483647", None)],
            "Clean Pop3 Delay": [("2147483648", "is outside 300 to 2147483647"),
                                 ("99999999999999999999", "is outside 300 to 2147483647"), ("-1", "is below 300"),
                                 ("299", "is below 300"), ("300", None), ("2147483647", None)],
            "Pop3 DNS BL Thread Count": [(v, "is outside 1 to 16") for v in
                                         ("2147483648", "4294967296", "99999999999999999999", "-1", "0", "17")] +
                                        [("1", None), ("16", None)],
            "Pop3 port": [(v, "is outside 1 to 65535") for v in
                          ("2147483648", "4294967296", "99999999999999999999", "-1", "0", "65536")] +
                         [("1", None), ("65535", None)],
            "Session Life Time": [(v, "is outside 60 to 8639999999 seconds") for v in
                                  ("99999999999", "99999999999999999999", "-1", "59", "8640000000")] +
                                 [("2147483648", None), ("4294967296", None), ("60", None), ("8639999999", None)],
        }
        for key, typed in kinds.items():
            word = f"is not a whole number ({ranges[key]})"
            untaken = [("12abc", word), (" 2 5", word), ("1,5", word), ("", word), ("+", word)]
            for value, why in untaken + typed:
                with self.subTest(key=key, value=value):
                    before = read(ini)
                    _, _, page = self.post("/zrweb/admin_settings.srf",
                                           {"QVSETTINGACTION": "modify", "QVSETTINGFILE": "ZRPop3Server",
                                            "QVSETTINGLABEL": key, "QVSETTINGVALUE": value})
                    if why:
                        line = shown(f"Setting Not Written: Setting '{key}': '{value}' {why}").encode() + b"</th>"
                        self.assertTrue(line in page, re.findall(rb"Setting Not Written[^<]*", page))
                        self.assertEqual(read(ini), before, "nothing written")
                    else:
                        self.assertNotIn(b"Setting Not Written", page)
                        self.assertRegex(read(ini).decode(), rf"(?im)^{re.escape(key)}\s*=\s*{re.escape(value)}\r?$")

    def test_every_key_is_taken_in_the_form_the_services_read_it(self):
        # The one key rule of every table with a key column, in the table
        # editor and in ZRSmtp -usersettings add: a key another row holds in
        # another spelling (blanks or a tab around it, another case), an
        # empty key, one with a control character and one longer than a key
        # holds are refused, naming the key; nothing is written; alice then
        # signs in with her own password only, on POP3, IMAP and both front
        # ends. Saved first: the administrator's own session is written then.
        self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        users = read(self.config("LocalPop3Users.txt"))
        refused = [(" alice ", "Key 'alice' Already Exists"), ("\talice", "Key 'alice' Already Exists"),
                   ("ALICE", "Key 'ALICE' Already Exists"),
                   ("al\x01ice", "Key 'al\\x01ice' Holds a Control Character"), ("", "Key '' Is Empty"),
                   ("k" * 256, "Key '" + "k" * 64 + "...' Is Longer Than 255 Characters")]
        keyed = ["Host Allowed", "Country Info", "Host Denied", "Denied Keyword", "Domain Names", "DynDns Infos",
                 "Friend Keywords", "Local Pop3 Users", "Local Smtp Users", "Local Mailbox Users", "News Groups",
                 "NIC Servers"]
        # A keyword table keeps the blanks around a keyword (" alice " is
        # another keyword) and takes one as long as its column is wide.
        keyword_refused = [("ALICE", "Key 'ALICE' Already Exists"),
                           ("\talice", "Key '\\x09alice' Holds a Control Character"),
                           ("al\x01ice", "Key 'al\\x01ice' Holds a Control Character"), ("", "Key '' Is Empty"),
                           ("k" * 385, "Key '" + "k" * 64 + "...' Is Longer Than 384 Characters")]
        for table in keyed:
            fields = {"QVDATASET": table, "QVDATAACTION": "add", "QVCOL00": "alice", "QVCOL01": "Pw-x1",
                      "QVCOL02": "zz"}
            if table in ("Denied Keyword", "Friend Keywords"):
                fields["QVCOL01"] = "I"
            if table == "Local Mailbox Users":  # its other cells are counts
                fields.update(QVCOL01="0", QVCOL02="0")
            if table == "News Groups":  # its third cell is a duration
                fields["QVCOL02"] = "0"
            if table != "Local Pop3 Users":
                code, _, body = self.post("/zrweb/admin_datatable.srf", fields)
                self.assertNotIn(b"Unable to Add Record", body, table)
            for key, why in (keyword_refused if table in ("Denied Keyword", "Friend Keywords") else refused):
                with self.subTest(table=table, key=key):
                    code, _, body = self.post("/zrweb/admin_datatable.srf", dict(fields, QVCOL00=key))
                    self.assertEqual(code, 200)
                    line = f"<tr><th>Unable to Add Record: {shown(why)}, Nothing Changed</th></tr>"
                    self.assertIn(line.encode(), body)
        # A rename in the editor: bob may not become alice.
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "list"})
        row = next(r for r in body.split(b"<tr>") if b"</td><td>bob</td><td>********</td>" in r)
        bob = re.search(rb"QVDATAKEY=(\d+)&amp;QVDATAACTION=edit", row).group(1).decode()
        for key, why in refused:
            with self.subTest(rename=key):
                _, _, body = self.post("/zrweb/admin_datatable.srf",
                                       {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "modify", "QVDATAKEY": bob,
                                        "QVCOL00": key, "QVCOL01": "Pw-x1", "QVCOL02": "zz", "QVCOL03": "0"})
                self.assertIn(f"<tr><th>Unable to Modify Record: {shown(why)}, Nothing Changed</th></tr>".encode(),
                              body)
        self.assertEqual(read(self.config("LocalPop3Users.txt")), users, "byte for byte")

        # The console tool, as the user the services share the tables with.
        tool = [find_program("ZRSmtp"), "-usersettings", "add"]
        if self.site.root_user:
            tool = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + tool
        smtp_users = read(self.config("LocalUsers.txt"))
        cases = [(["mailbox", "zz", "localuser", key, "localpassword", "Pw-x1"], f"Username Refused: {why}")
                 for key, why in refused]
        cases.append((["mailbox", "alice", "mail", " ALICE@example.test\t"],
                      "eMail Refused: Key 'ALICE@example.test' Already Exists"))
        for args, why in cases:
            with self.subTest(console=args):
                run = subprocess.run(tool + args, env=self.site.inst.env(), capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(why + "\n", run.stderr)
        self.assertEqual(read(self.config("LocalPop3Users.txt")), users, "byte for byte")
        self.assertEqual(read(self.config("LocalUsers.txt")), smtp_users, "byte for byte")

        # Saved, the editor writes the rows as they were (passwords are
        # scrambled anew): one alice.
        _, _, body = self.post("/zrweb/admin_datatable.srf", {"QVDATASET": "Local Pop3 Users", "QVDATAACTION": "save"})
        self.assertNotIn(b"Unable to Save", body)
        lines = read(self.config("LocalPop3Users.txt")).lower().split(b"\r\n")
        logins = [line.split(b"|")[0] for line in lines[1:] if line]
        self.assertEqual(logins, [line.split(b"|")[0] for line in users.lower().split(b"\r\n")[1:] if line])
        for key in ("Imap Enable", "Http Enable"):
            self.site.inst.set_key("ZRPop3Server", key, "1")
        for key in ("Imap port", "Http port"):
            self.site.inst.set_key("ZRPop3Server", key, "0")
        ports = start_access(self.site, ("POP3", "IMAP", "HTTP"))
        for password, signs_in in (("alice-pw", True), ("Pw-x1", False)):
            with self.subTest(password=password):
                self.assertEqual(pop3_login(ports["POP3"], "alice", password), signs_in)
                imap = imaplib.IMAP4("127.0.0.1", ports["IMAP"], timeout=30)
                try:
                    self.assertEqual(imap.login("alice", password)[0] == "OK", signs_in)
                except imaplib.IMAP4.error:
                    self.assertFalse(signs_in)
                finally:
                    imap.shutdown()
                answer = subprocess.run(["curl", "-s", "-i", "--data-urlencode", "QVUSERNAME=alice",
                                         "--data-urlencode", f"QVPASSWORD={password}",
                                         f"http://127.0.0.1:{ports['HTTP']}/webmaillogin.html"],
                                        capture_output=True, timeout=60).stdout
                self.assertEqual(b"Set-Cookie: QVSESSION=" in answer, signs_in, "the mail-access web mail")
                self.assertEqual(bool(self.site.sign_in("alice", password)[2]), signs_in, "the web host")


if __name__ == "__main__":
    unittest.main()
