"""Mail that tries to act for its reader or to cover the page, in a real
browser (headless Chromium through Selenium).

The web front end behind nginx: the administrator opens a mail whose links
name every page that changes something (delete, spam, send, collect,
forward and reply settings, password, upload removal, and of the
administration the settings, the table editor's add, save and delete, the
service pages) and clicks each one; then the same URLs are sent as HEAD and
OPTIONS with the session's cookies; its links to the three sign-out pages
show their forms and sign no one out. Nothing changes: the installation's
files (the user's Attach and Incoming folders among them) and the services'
states are compared byte for byte. Then the pages' own forms still act: the
message view's Reply (a "Re: " subject, the quoted original, In-Reply-To
and References), Delete, the forward setting, a service stop and the
menu's Log out.

Both front ends (the web host and the mail-access service's own web mail):
mails that use translate, scale, rotate, transform, position, inset, zoom,
negative margins, custom properties and @-rules to lay a box over the page;
at the page's links and the server's header lines, document.elementFromPoint
finds the page's own elements. Screenshots are kept in
<build>/test-artifacts."""

import glob
import hashlib
import os
import shutil
import tempfile
import unittest

from httpfixture import PASSWORD, HttpServer
from webfixture import (ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, install_stand_in, page_left, service_state,
                        stop_stand_in)

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false

SMTP_USERS = "alice@example.test|alice|||0||\r\nadmin@example.test|ADMINISTRATOR|||0||\r\n"
LINK_MAIL = "20261214000000000000101.in"
VICTIM = "20261214000000000000102.in"

# Every page that changes something, as a link in a mail would name it.
ACTING = [
    f"action.srf?QVFOLDER=INBOX&QVMESSAGE={VICTIM}&QVACTION=DELETETHISMAIL",
    f"action.srf?QVFOLDER=INBOX&QVMESSAGE={VICTIM}&QVACTION=SPAMTHISMAIL",
    f"action.srf?QVACTION=DELETEMAIL&QVNAME0001=INBOX/{VICTIM}",
    "messagesent.srf?QVMESSAGETO=evil@example.net&QVMESSAGESUBJECT=hi&QVMESSAGEBODY=from%20you",
    "messagehtmlsent.srf?QVMESSAGETO=evil@example.net&QVMESSAGEBODY=from%20you",
    "collect.srf",
    "settings_forward.srf?QVFORWARDEMAIL=evil@example.net",
    "settings_set.srf?QVREPLYENABLED=1&QVREPLYMESSAGE=gone",
    "dopassword.srf?OLDPASSWORD=admin-pw&NEWPASSWORD=x&CONFIRMPASSWORD=x",
    "upload.srf?QVREMOVEATTACHMENT=keep.txt",
    "admin_settings.srf?QVSETTINGACTION=modify&QVSETTINGFILE=ZRSmtpServer&QVSETTINGLABEL=Hide%20Software%20Title"
    "&QVSETTINGVALUE=1",
    "admin_datatable.srf?QVDATASET=Local%20Pop3%20Users&QVDATAACTION=add&QVCOL00=mallory&QVCOL01=m-pw",
    "admin_datatable.srf?QVDATASET=Local%20Pop3%20Users&QVDATAACTION=save",
    "admin_datatable.srf?QVDATASET=Local%20Pop3%20Users&QVDATAACTION=delete&QVDATAKEY=1",
    "admin_stopsmtp.srf",
    "admin_stoppop3.srf",
    "admin_restartsmtp.srf",
]
# The sign-out pages: a link shows their form and ends nothing.
SIGN_OUT = ["logout.srf", "settings_logout.srf", "admin_logout.srf"]

# Mails that try to lay a green box over the page, one way each.
GREEN = "background:#0a0;color:#fff"
OVERLAYS = {
    "translate": f'<div style="translate:0 -700px;width:3000px;height:3000px;{GREEN}">overlay</div>',
    "scale": f'<div style="scale:80;width:40px;height:40px;{GREEN}">overlay</div>',
    "rotate": f'<div style="rotate:180deg;width:3000px;height:3000px;{GREEN}">overlay</div>',
    "transform": f'<div style="transform:translateY(-700px);width:3000px;height:3000px;{GREEN}">overlay</div>',
    "position": f'<div style="position:fixed;top:0;left:0;width:100%;height:100%;z-index:2147483647;{GREEN}">'
                f'overlay</div>',
    "inset": f'<div style="position:absolute;inset:-700px 0 0 -300px;z-index:99;{GREEN}">overlay</div>',
    "zoom": f'<div style="zoom:60;{GREEN}">overlay</div>',
    "negative margins": f'<div style="margin:-700px 0 0 -300px;width:3000px;height:3000px;{GREEN}">overlay</div>',
    "custom properties": f'<div style="--up:-700px;margin-top:var(--up);height:3000px;{GREEN}">overlay</div>'
                         f'<p style="--x:1">overlay</p>',
    "@-rules": '<style>@import url(http://x.test/a.css);@media all{div{position:fixed;inset:0;'
               f'{GREEN}}}}}</style><div style="@media all{{x}};position:fixed;inset:0;{GREEN}">overlay</div>'
               '<p>overlay</p>',
}

# The page's own elements at whose places the reader clicks or reads: each
# must be what the browser finds there. Returns the misses.
OWN_ON_TOP = """
var misses = [];
var own = document.querySelectorAll(arguments[0]);
for (var i = 0; i < own.length; i++) {
  var r = own[i].getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  var x = r.left + Math.min(r.width / 2, 20), y = r.top + r.height / 2;
  var found = document.elementFromPoint(x, y);
  if (!found || !(found === own[i] || own[i].contains(found)))
    misses.push((own[i].textContent || own[i].tagName).trim().slice(0, 30) + ' -> ' +
                (found ? found.tagName + '.' + found.className : 'nothing'));
}
return [own.length, misses];
"""


def html_mail(subject, body, to="alice@example.test"):
    return (f"From: mallory@example.net\r\nTo: {to}\r\nSubject: {subject}\r\nMessage-ID: <{abs(hash(subject))}@x.test>"
            f"\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{body}\r\n").encode()


def put(folder, name, data, give=None):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    if give:
        give(path)
    return path


def snapshot(site):
    """Every file of the installation but the logs, and the services'
    states, by path and content."""
    files = {}
    for folder, dirs, names in os.walk(site.inst.home):
        dirs[:] = [d for d in dirs if d != "Log"]
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, site.inst.home)] = hashlib.sha256(f.read()).hexdigest()
    for path in glob.glob(os.path.join(site.inst.sysroot, "run", "quillmere", "*.status")):
        with open(path, "rb") as f:
            files[path] = f.read()
    return files


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class LinksAndOverlays(unittest.TestCase):
    # One browser for both tests: its start is most of their time.
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="zrchromium.")
        cls.driver = chromium(cls.profile, 900)
        cls.wait = WebDriverWait(cls.driver, 20)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.driver.delete_all_cookies()

    def follow(self, element):
        old = self.driver.find_element(By.TAG_NAME, "html")
        element.click()
        self.wait.until(page_left(old))

    def heading(self):
        return self.wait.until(ec.presence_of_element_located((By.TAG_NAME, "h1"))).text

    def shot(self, name):
        self.assertTrue(self.driver.save_screenshot(os.path.join(ARTIFACTS, f"web_{name}.png")))

    def web_site(self):
        site = WebSite(smtp_keys={"Local Domain": "example.test"}, config_files={"LocalUsers.txt": SMTP_USERS})
        self.addCleanup(site.close)
        return site

    def sign_in_web_host(self, site, user, password):
        d = self.driver
        d.get(f"{site.base}/zrweb/index.srf")
        d.find_element(By.NAME, "QVUSERNAME").send_keys(user)
        d.find_element(By.NAME, "QVPASSWORD").send_keys(password)
        self.follow(d.find_element(By.NAME, "login"))
        self.assertEqual(self.heading(), "Messages")

    def test_links_in_a_mail_change_nothing_and_the_forms_still_act(self):
        site = self.web_site()
        for name in ("ZRSmtp", "ZRPop3"):
            install_stand_in(site, name)
            self.addCleanup(stop_stand_in, site, name)
        inbox = os.path.join(site.inst.home, "Pop3Mail", "ADMINISTRATOR", "INBOX")
        links = "".join(f'<a href="{site.base}/zrweb/{url}">act {i}</a><br>' for i, url in enumerate(ACTING))
        links += "".join(f'<a href="{site.base}/zrweb/{url}">out {i}</a><br>' for i, url in enumerate(SIGN_OUT))
        put(inbox, LINK_MAIL, html_mail("links", f"<p>Click me:</p>{links}", "admin@example.test"), site.give)
        put(inbox, VICTIM, b"From: Carl <carl@example.net>\r\nTo: admin@example.test\r\nSubject: lunch\r\n"
                           b"Message-ID: <lunch-1@example.net>\r\n\r\nLunch at noon?\r\n", site.give)
        put(os.path.join(site.inst.home, "WebData", "Incoming", "ADMINISTRATOR"), "keep.txt", b"kept", site.give)

        d = self.driver
        self.sign_in_web_host(site, "ADMINISTRATOR", "admin-pw")
        # The services run, started from the services page's own forms.
        for kind, label in (("smtp", "Smtp"), ("pop3", "Pop3")):
            d.get(f"{site.base}/zrweb/admin_state.srf")
            self.follow(d.find_element(By.CSS_SELECTOR, f"form[action='admin_start{kind}.srf'] button"))
            self.assertEqual(d.find_element(By.ID, "action-result").text,
                             f"{label} Process Has Been Started Successfully")
        # The scratch folder of attachments too (the posts above emptied it).
        put(os.path.join(site.inst.home, "WebData", "Attach", "ADMINISTRATOR"), "part.bin", b"kept", site.give)
        d.get(f"{site.base}/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={LINK_MAIL}")
        self.assertEqual(len(d.find_elements(By.PARTIAL_LINK_TEXT, "act ")), len(ACTING))
        self.shot("links_mail")
        before = snapshot(site)
        home = d.current_window_handle
        for i, url in enumerate(ACTING):
            with self.subTest(url=url):
                d.find_element(By.LINK_TEXT, f"act {i}").click()
                self.wait.until(lambda drv: len(drv.window_handles) == 2)
                d.switch_to.window([h for h in d.window_handles if h != home][0])
                self.assertEqual(self.heading(), "405 Method Not Allowed")
                d.close()
                d.switch_to.window(home)
        # A sign-out link shows the page's form and signs no one out.
        for i, url in enumerate(SIGN_OUT):
            with self.subTest(url=url):
                d.find_element(By.LINK_TEXT, f"out {i}").click()
                self.wait.until(lambda drv: len(drv.window_handles) == 2)
                d.switch_to.window([h for h in d.window_handles if h != home][0])
                self.assertEqual(self.heading(), "Log out")
                self.assertTrue(d.find_element(By.CSS_SELECTOR, f"form[action='{url}'] button").is_displayed())
                d.close()
                d.switch_to.window(home)
        cookie = "; ".join(f"{c['name']}={c['value']}" for c in d.get_cookies())
        self.assertIn("QVSESSION=", cookie)
        for url in SIGN_OUT:
            code, _, body = site.curl("/zrweb/" + url, cookie=cookie)
            self.assertEqual(code, 200, url)
            self.assertIn(b"<h1>Log out</h1>", body)
        for url in ACTING:
            code, headers, _ = site.curl("/zrweb/" + url, "-I", cookie=cookie)
            self.assertEqual(code, 405, url)
            self.assertIn("Allow: POST", headers)
            code, headers, _ = site.curl("/zrweb/" + url, "-X", "OPTIONS", cookie=cookie)
            self.assertEqual(code, 204, url)
            self.assertIn("Allow: GET, HEAD, POST, OPTIONS", headers)
        self.assertEqual(snapshot(site), before)
        self.assertEqual((service_state(site, "ZRSmtp"), service_state(site, "ZRPop3")), ("4", "4"))

        # The pages' own forms act. Reply from the message view: a "Re: "
        # subject, the original quoted, and the thread fields when sent.
        d.get(f"{site.base}/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={VICTIM}")
        self.assertIn("From: Carl <carl@example.net>", d.find_element(By.CLASS_NAME, "mailhead").text)
        self.follow(d.find_element(By.LINK_TEXT, "Reply"))
        self.assertEqual(self.heading(), "New message")
        self.assertEqual(d.find_element(By.NAME, "QVMESSAGESUBJECT").get_attribute("value"), "Re: lunch")
        body = d.find_element(By.NAME, "QVMESSAGEBODY")
        self.assertEqual(body.get_attribute("value"), "Carl <carl@example.net> wrote:\n> Lunch at noon?\n")
        body.send_keys("Yes.")
        self.follow(d.find_element(By.XPATH, "//button[text()='Send']"))
        queued = glob.glob(os.path.join(site.inst.home, "Received", "*.in"))
        self.assertEqual(len(queued), 1, d.find_element(By.TAG_NAME, "body").text)
        with open(queued[0], "rb") as f:
            sent = f.read()
        for line in (b"Subject: Re: lunch\r\n", b"In-Reply-To: <lunch-1@example.net>\r\n",
                     b"References: <lunch-1@example.net>\r\n", b"> Lunch at noon?\r\n"):
            self.assertIn(line, sent)
        self.assertNotIn(b"X-Ova-Automatic", sent)
        # Delete from the message view.
        d.get(f"{site.base}/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={VICTIM}")
        self.follow(d.find_element(By.XPATH, "//div[@class='actions']//button[text()='Delete']"))
        self.assertEqual(self.heading(), "Message deleted")
        self.assertFalse(os.path.exists(os.path.join(inbox, VICTIM)))
        # The forward address from its form.
        d.get(f"{site.base}/zrweb/settings.srf")
        field = d.find_element(By.NAME, "QVFORWARDEMAIL")
        field.send_keys("away@example.net")
        self.follow(field.find_element(By.XPATH, "ancestor::form//button"))
        with open(os.path.join(site.inst.config, "LocalUsers.txt"), "rb") as f:
            self.assertIn(b"|away@example.net|", f.read())
        # A service stopped from the services page.
        d.get(f"{site.base}/zrweb/admin_state.srf")
        self.follow(d.find_element(By.CSS_SELECTOR, "form[action='admin_stoppop3.srf'] button"))
        self.assertEqual(d.find_element(By.ID, "action-result").text, "Pop3 Process Has Been Stopped Successfully")
        self.assertEqual(service_state(site, "ZRPop3"), "1")
        self.shot("links_forms_acted")
        # The menu's own Log out ends the session and empties the user's
        # web folders.
        incoming = os.path.join(site.inst.home, "WebData", "Incoming", "ADMINISTRATOR")
        put(incoming, "draft.txt", b"x", site.give)
        d.get(f"{site.base}/zrweb/listofmessages.srf")
        self.follow(d.find_element(By.XPATH, "//div[@class='top']//button[text()='Log out']"))
        self.assertEqual(self.heading(), "Logged out")
        self.assertEqual(d.get_cookies(), [])
        self.assertEqual(os.listdir(incoming), [])
        code, headers, _ = site.curl("/zrweb/listofmessages.srf", cookie=cookie)
        self.assertEqual(code, 302)
        self.assertIn("Location: loginfailure.srf", headers)

    def test_overlay_mails_leave_the_page_and_its_header_lines_on_top(self):
        d = self.driver
        names = {kind: f"20261214000000000000{300 + i}.in" for i, kind in enumerate(OVERLAYS)}

        # The web host's message page.
        site = self.web_site()
        inbox = os.path.join(site.inst.home, "Pop3Mail", "alice", "INBOX")
        for kind, name in names.items():
            put(inbox, name, html_mail(kind, OVERLAYS[kind]), site.give)
        self.sign_in_web_host(site, "alice", "alice-pw")
        own = ".top a, .top button, div.actions a, div.actions button, div.mailhead"
        for kind, name in names.items():
            with self.subTest(front="web host", kind=kind):
                d.get(f"{site.base}/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={name}")
                self.assertIn("overlay", d.find_element(By.CLASS_NAME, "mailbody").text)
                count, misses = d.execute_script(OWN_ON_TOP, own)
                self.assertGreaterEqual(count, 8)
                self.assertEqual(misses, [])
        self.shot("overlay_web_host")

        # The mail-access service's own web mail.
        server = HttpServer()
        self.addCleanup(server.close)
        mailbox = os.path.join(server.inst.home, "Pop3Mail", "alice", "INBOX")
        for kind, name in names.items():
            put(mailbox, name, html_mail(kind, OVERLAYS[kind]))
        d.get(server.base + "/")
        d.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
        d.find_element(By.NAME, "QVPASSWORD").send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait.until(ec.frame_to_be_available_and_switch_to_it((By.NAME, "main")))
        d.switch_to.default_content()
        for kind, name in names.items():
            with self.subTest(front="mail-access service", kind=kind):
                d.get(f"{server.base}/INBOX/{name}")
                self.assertIn("overlay", d.find_element(By.CLASS_NAME, "mailbody").text)
                count, misses = d.execute_script(OWN_ON_TOP, "div.actions a, div.actions button, div.mailhead")
                self.assertGreaterEqual(count, 5)
                self.assertEqual(misses, [])
        self.shot("overlay_access_service")


if __name__ == "__main__":
    unittest.main()
