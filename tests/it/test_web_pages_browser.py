"""The web front end's mail and administration pages in a real browser
(headless Chromium through Selenium), behind nginx, with ZRSmtp and ZRPop3
running on the same installation: a mailbox user reads mail that smtplib
sent (a script in an HTML part runs nowhere), replies with an uploaded
file that imaplib then fetches at the recipient, and deletes and files
mail as spam; the administrator adds a POP3 user in the table editor
(poplib signs in as it at once) and hides the product name from the SMTP
greeting in the settings editor. Screenshots are kept in
<build>/test-artifacts."""

import email
import glob
import imaplib
import os
import poplib
import smtplib
import subprocess
import time
import unittest

from webfixture import ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, page_left
from zrfixture import Program, find_program

try:
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false

DOMAIN = "example.test"
USERS = [("alice", "alice-pw", "alice", 0), ("bob", "bob-pw", "bob", 0), ("ADMINISTRATOR", "admin-pw", "", 0)]
SMTP_USERS = f"alice@{DOMAIN}|alice|||0||\r\nbob@{DOMAIN}|bob|||0||\r\n"
TARGETS = {f"Http Target {kind}": "_self" for kind in ("Mail", "Text", "Spam", "Del", "Reply")}

EVIL = (f"From: mallory@example.net\r\nTo: alice@{DOMAIN}\r\nSubject: evil page\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>look</p><script>document.title='pwned'</script><img src=x onerror=alert(1)>\r\n")
PLAIN = (f"From: carl@example.net\r\nTo: alice@{DOMAIN}\r\nSubject: lunch\r\nMessage-ID: <lunch-2@example.net>\r\n"
         "\r\nLunch at noon?\r\n")


def start_as_web_user(site, name, protocols=()):
    """A service of the site's installation, as the user the web host serves
    as (installed, they share the suite's group and open each other's change
    signals); its Program and the ports it announced by protocol."""
    command = [find_program(name), "-debug"]
    if site.root_user:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    process = subprocess.Popen(command, env=site.inst.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    program = Program(process)
    site.inst.programs.append(program)
    ports = {}
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        words = process.stdout.readline().split()
        if len(words) >= 2 and words[0] == "listening":
            kind = words[2] if len(words) == 3 else "SMTP"
            ports.setdefault(kind, int(words[1].rsplit(":", 1)[1]))
            if all(p in ports for p in protocols):
                return program, ports
    raise RuntimeError(f"{name} did not announce {protocols}")


def wait_for(check, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.2)
    return check()


def files(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith(".")) if os.path.isdir(folder) else []


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class PagesInTheBrowser(unittest.TestCase):
    def setUp(self):
        self.site = WebSite(
            users=USERS,
            pop3_keys={"Pop3 port": "0", "Pop3 Service IP": "127.0.0.1", "Http Enable": "0", "Imap Enable": "1",
                       "Imap port": "0", "Pop3 Enable DNS BL Threading": "0", **TARGETS},
            smtp_keys={"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": DOMAIN, "Local Host Name": "mx",
                       "Consider MX Not Local": "0", "Sleep On DNS Black List": "0", "Check Email DnsBL": "0"},
            config_files={"LocalUsers.txt": SMTP_USERS})
        self.addCleanup(self.site.close)
        self.home = self.site.inst.home
        self.smtp, ports = start_as_web_user(self.site, "ZRSmtp")
        self.smtp_port = ports["SMTP"]
        self.pop3, self.ports = start_as_web_user(self.site, "ZRPop3", ("POP3", "IMAP"))
        self.driver = chromium(f"{self.site.inst.root}/chromium", 900)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 20)

    # --- helpers ------------------------------------------------------------------------------
    def url(self, page):
        return f"{self.site.base}/zrweb/{page}"

    def heading(self):
        return self.wait.until(ec.presence_of_element_located((By.TAG_NAME, "h1"))).text

    def follow(self, element):
        old = self.driver.find_element(By.TAG_NAME, "html")
        element.click()
        self.wait.until(page_left(old))

    def sign_in(self, page, user, password):
        d = self.driver
        d.get(self.url(page))
        d.find_element(By.NAME, "QVUSERNAME").send_keys(user)
        d.find_element(By.NAME, "QVPASSWORD").send_keys(password)
        self.follow(d.find_element(By.NAME, "login"))
        return self.heading()

    def shot(self, name):
        self.assertTrue(self.driver.save_screenshot(os.path.join(ARTIFACTS, f"web_pages_{name}.png")))

    def row_link(self, subject, alt):
        """The link, or the button of a small form, of a message row (by its
        subject) whose picture is alt."""
        return self.driver.find_element(
            By.XPATH, f"//tr[td/a[text()='{subject}']]//*[(self::a and img[@alt='{alt}']) or "
                      f"(self::input and @type='image' and @alt='{alt}')]")

    def no_dialog(self):
        try:
            self.driver.switch_to.alert
            return False
        except NoAlertPresentException:
            return True

    # --- the mailbox user -----------------------------------------------------------------------
    def test_mailbox_user_reads_replies_with_a_file_and_files_mail(self):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as client:
            client.sendmail("mallory@example.net", [f"alice@{DOMAIN}"], EVIL.encode())
            client.sendmail("carl@example.net", [f"alice@{DOMAIN}"], PLAIN.encode())
        inbox = os.path.join(self.home, "Pop3Mail", "alice", "INBOX")
        self.assertTrue(wait_for(lambda: len(files(inbox)) == 2), files(inbox))

        d = self.driver
        self.assertEqual(self.sign_in("index.srf", "alice", "alice-pw"), "Messages")
        d.get(self.url("listofmessages.srf?QVFOLDER=INBOX"))
        self.shot("inbox")
        self.follow(self.row_link("evil page", "Show Mail"))
        self.assertEqual(self.heading(), "Message")
        self.assertIn("look", d.find_element(By.CLASS_NAME, "mail").text)
        # Loaded whole: an image's onerror handler would have run by now.
        self.wait.until(lambda _: d.execute_script("return document.readyState") == "complete")
        self.assertNotEqual(d.title, "pwned")
        self.assertTrue(self.no_dialog())
        self.shot("html_mail")

        # Reply with an uploaded file: the form quotes the original, the
        # reply carries its thread and the file.
        d.get(self.url("listofmessages.srf?QVFOLDER=INBOX"))
        self.follow(self.row_link("lunch", "Reply To Mail"))
        self.assertEqual(self.heading(), "New message")
        self.assertEqual(d.find_element(By.NAME, "QVMESSAGEBODY").get_attribute("value"),
                         "carl@example.net wrote:\n> Lunch at noon?\n")
        upload = os.path.join(self.site.inst.root, "menu.bin")
        data = bytes(range(256)) * 16
        with open(upload, "wb") as f:
            f.write(data)
        d.switch_to.frame("upload")
        d.find_element(By.NAME, "QVFILE").send_keys(upload)
        self.follow(d.find_element(By.CSS_SELECTOR, "button[type=submit]"))
        self.assertIn("menu.bin", d.find_element(By.TAG_NAME, "body").text)
        d.switch_to.default_content()
        to = d.find_element(By.NAME, "QVMESSAGETO")
        to.clear()
        to.send_keys(f"bob@{DOMAIN}")
        d.find_element(By.NAME, "QVMESSAGEBODY").send_keys("Yes, noon is fine.")
        self.shot("reply")
        self.follow(d.find_element(By.XPATH, "//button[text()='Send']"))
        self.assertIn("Message Has Been Successfully Sent.", d.find_element(By.TAG_NAME, "body").text)

        # The recipient fetches it with the file's bytes; the sender's copy
        # entered "Sent Messages" under a number of its own.
        bob = os.path.join(self.home, "Pop3Mail", "bob", "INBOX")
        self.assertTrue(wait_for(lambda: files(bob)), "nothing delivered to bob")
        imap = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"])
        imap.login("bob", "bob-pw")
        imap.select("INBOX")
        _, numbers = imap.search(None, "ALL")
        _, parts = imap.fetch(numbers[0].split()[0], "(RFC822)")
        imap.logout()
        message = email.message_from_bytes(parts[0][1])
        attached = [p.get_payload(decode=True) for p in message.walk() if p.get_filename() == "menu.bin"]
        self.assertEqual(attached, [data])
        self.assertIn(f"alice@{DOMAIN}", message["From"])
        self.assertEqual((message["Subject"], message["In-Reply-To"], message["References"]),
                         ("Re: lunch", "<lunch-2@example.net>", "<lunch-2@example.net>"))
        # The reply's own folder went with the send.
        self.assertEqual(os.listdir(os.path.join(self.home, "WebData", "Outgoing", "alice")), [])
        imap = imaplib.IMAP4("127.0.0.1", self.ports["IMAP"])
        imap.login("alice", "alice-pw")
        typ, _ = imap.select('"Sent Messages"')
        self.assertEqual(typ, "OK")
        _, uids = imap.uid("SEARCH", None, "ALL")
        imap.logout()
        self.assertEqual(len(uids[0].split()), 1)

        # Delete and spam move the two messages out of the INBOX.
        d.get(self.url("listofmessages.srf?QVFOLDER=INBOX"))
        self.follow(self.row_link("lunch", "Delete Message"))
        d.get(self.url("listofmessages.srf?QVFOLDER=INBOX"))
        self.follow(self.row_link("evil page", "Put in Spam"))
        self.assertTrue(wait_for(lambda: files(inbox) == []), files(inbox))
        spam = os.path.join(self.home, "Pop3Mail", "SPAM", "INBOX")
        self.assertEqual(len([n for n in files(spam) if n.endswith(".in") or ".in_" in n]), 1, files(spam))
        d.get(self.url("listofmessages.srf?QVFOLDER=INBOX"))
        self.shot("inbox_after")

    # --- the administrator ----------------------------------------------------------------------
    def test_administrator_adds_a_user_and_hides_the_product_name(self):
        d = self.driver
        self.assertEqual(self.sign_in("admin_index.srf", "ADMINISTRATOR", "admin-pw"), "Services")
        d.get(self.url("admin_data.srf"))
        d.find_element(By.LINK_TEXT, "Local Pop3 Users").click()
        d.switch_to.frame("right")
        self.wait.until(ec.text_to_be_present_in_element((By.TAG_NAME, "h2"), "Local Pop3 Users"))
        self.follow(d.find_element(By.XPATH, "//input[@value='Add']"))
        for column, value in enumerate(("zoe", "zoe-pw", "zoe", "0")):
            d.find_element(By.NAME, f"QVCOL{column:02d}").send_keys(value)
        self.follow(d.find_element(By.XPATH, "//input[@value='Create']"))
        self.assertIn("zoe", d.find_element(By.TAG_NAME, "body").text)
        self.assertNotIn("zoe-pw", d.page_source)
        self.follow(d.find_element(By.XPATH, "//input[@value='Save']"))
        d.switch_to.default_content()
        self.shot("table_saved")
        users = os.path.join(self.site.inst.config, "LocalPop3Users.txt")
        with open(users, "rb") as f:
            self.assertIn(b"\r\nzoe|", f.read())
        self.assertTrue(os.path.exists(users + ".old"))

        def pop3_login():
            try:
                pop = poplib.POP3("127.0.0.1", self.ports["POP3"], timeout=10)
                pop.user("zoe")
                pop.pass_("zoe-pw")
                pop.quit()
                return True
            except poplib.error_proto:
                return False
        self.assertTrue(wait_for(pop3_login), "the new user cannot sign in to POP3")

        # A value with a quote comes back as typed; "Hide Software Title"
        # takes effect when the SMTP service starts again.
        d.get(self.url("admin_settings.srf"))

        def setting(label, value):
            field = d.find_element(By.XPATH, f"//form[input[@name='QVSETTINGLABEL' and @value='{label}']]"
                                             "/input[@name='QVSETTINGVALUE']")
            field.clear()
            field.send_keys(value)
            self.follow(field.find_element(By.XPATH, "../input[@type='submit']"))
        setting("Hide Software Title", "1")
        setting("DynDNS Host", 'a"b<i>')
        field = d.find_element(By.XPATH, "//form[input[@value='DynDNS Host']]/input[@name='QVSETTINGVALUE']")
        self.assertEqual(field.get_attribute("value"), 'a"b<i>')
        self.shot("settings")
        self.smtp.stop()
        self.smtp, ports = start_as_web_user(self.site, "ZRSmtp")
        client = smtplib.SMTP(timeout=30)
        _, greeting = client.connect("127.0.0.1", ports["SMTP"])
        client.close()
        self.assertNotIn(b"Quillmere", greeting)


if __name__ == "__main__":
    unittest.main()
