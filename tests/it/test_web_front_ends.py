"""Both web front ends on one host name: the web host behind nginx
(/zrweb/) and the mail-access service's web mail on its own port of the
same 127.0.0.1, in one installation, so a browser sends each the cookies
of the other too.

In headless Chromium: both stay signed in over ten page loads each; links
to the sign-in, failure, sign-out and administration pages (and one naming
another user) clicked in a mail, and another site's page that loads all of
them as images, leave a mailbox user and the administrator signed in to
both. A password changed in either front end ends the other's session
whatever cookies the browser holds, and a session id signs in only where
it was issued (neither is ever in the users file). Mails whose markup would
hide their text (every void element, nesting 300 to 100,000 deep) show
every word in both views, run nothing and fetch nothing; both reply forms
answer every From mailbox (its angle-addr) of five From: forms that write
addresses in display names, comments and groups, from alice's own address. With curl: a password changed in one front end
ends the session of the other and the changer's goes on; a text/html mail
with <wbr> and <embed> shows the text after each in both; attachments
download with their own media types. Screenshots are kept in
<build>/test-artifacts."""

import html
import http.server
import os
import re
import subprocess
import sys
import threading
import unittest

from webfixture import (ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, free_port, page_left, start_access, token_of,
                        wait_port)

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false

STEM = "2026121400000000000010"  # and one digit: a message name of 23 digits
WHOLE = "<p>news<wbr>letter for <embed src=\"x.swf\">all readers</p><p>the end</p>"
SHOWN = "newsletter for all readers"

# What a mail or another page may link to: the pages whose read signed a
# user out of the web host, and their kin in the mail-access service.
WEB_HOST_READS = ["index.srf", "loginfailure.srf", "ZRWeb.srf", "admin_index.srf", "admin_loginfailure.srf",
                  "settings_loginfailure.srf", "admin_state.srf", "admin_data.srf", "admin_logout.srf", "logout.srf",
                  "listofmessages.srf?QVUSERNAME=bob"]
ACCESS_READS = ["index.html", "loginfailure.html", "logout.html", "admin.html", "admin_main.html",
                "invalidpassword.html"]


def message(subject, body):
    return (f"From: news@example.net\r\nTo: alice@example.test\r\nSubject: {subject}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/html; charset=utf-8\r\n\r\n{body}\r\n").encode()


class FrontEnds:
    """The two front ends of one installation; the mail-access service
    serves HTTP alone."""

    def __init__(self):
        # alice's own address, which a reply of hers comes from.
        self.site = WebSite(pop3_keys={"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
                                       "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"},
                            config_files={"LocalUsers.txt": "alice@example.test|alice|||0||\r\n"})
        self.web = self.site.base + "/zrweb/"
        self.access = ""

    def deliver(self, user, name, text):
        folder = os.path.join(self.site.inst.home, "Pop3Mail", user, "INBOX")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)
        self.site.give(os.path.join(folder, name))

    def start(self):
        self.access = f"http://127.0.0.1:{start_access(self.site, ('HTTP',))['HTTP']}/"

    def access_curl(self, path, *args, jar=None):
        command = ["curl", "-s", "-i", "--max-time", "30"] + (["-b", jar, "-c", jar] if jar else [])
        result = subprocess.run(command + list(args) + [self.access + path], capture_output=True, timeout=60)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        return head.decode("latin-1"), body

    def close(self):
        self.site.close()


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class OneBrowser(unittest.TestCase):
    def setUp(self):
        self.ends = FrontEnds()
        self.addCleanup(self.ends.close)
        links = "".join(f'<p><a href="{self.ends.web}{page}">{page}</a></p>' for page in WEB_HOST_READS)
        for user in ("alice", "ADMINISTRATOR"):
            self.ends.deliver(user, STEM + "1.in", message("links", "<p>Read me</p>" + links))
        self.ends.start()
        # Another site (another port of the same host): a page that loads
        # every one of them as an image.
        other = os.path.join(self.ends.site.inst.root, "other")
        os.makedirs(other)
        urls = [self.ends.web + p for p in WEB_HOST_READS] + [self.ends.access + p for p in ACCESS_READS]
        with open(os.path.join(other, "images.html"), "w") as f:
            f.write("<!DOCTYPE html><title>Elsewhere</title>" + "".join(f'<img src="{html.escape(u)}">' for u in urls))
        port = free_port()
        self.other = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                       "--directory", other], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_other)
        self.assertTrue(wait_port(port))
        self.elsewhere = f"http://127.0.0.1:{port}/images.html"
        self.driver = chromium(f"{self.ends.site.inst.root}/chromium", 800)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 20)

    def stop_other(self):
        self.other.terminate()
        self.other.wait(10)

    def heading(self):
        return self.wait.until(ec.presence_of_element_located((By.TAG_NAME, "h1"))).text

    def submit(self, user, password):
        d = self.driver
        d.find_element(By.NAME, "QVUSERNAME").send_keys(user)
        d.find_element(By.NAME, "QVPASSWORD").send_keys(password)
        old = d.find_element(By.TAG_NAME, "html")
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait.until(page_left(old))

    def sign_in_to_both(self, user, password):
        d = self.driver
        d.get(self.ends.web + ("admin_index.srf" if user == "ADMINISTRATOR" else "index.srf"))
        self.submit(user, password)
        d.get(self.ends.access)
        self.submit(user, password)

    def signed_in_to_both(self, user):
        """The heading of a page behind a session in each front end."""
        d = self.driver
        d.get(self.ends.web + ("admin_state.srf" if user == "ADMINISTRATOR" else "listofmessages.srf"))
        web = self.heading()
        d.get(self.ends.access + ("admin_main.html" if user == "ADMINISTRATOR" else "newmessage.html"))
        return web, self.heading()

    def test_both_front_ends_stay_signed_in_over_ten_page_loads_each(self):
        self.sign_in_to_both("alice", "alice-pw")
        d = self.driver
        d.get(self.ends.web + "listofmessages.srf")
        paths = {c["path"] for c in d.get_cookies() if c["name"] == "QVSESSION"}
        self.assertEqual(paths, {"/zrweb/", "/"}, "the web host's pages get both front ends' cookie of one name")
        for load in range(10):
            d.get(self.ends.web + ("listofmessages.srf", "newmessage.srf")[load % 2])
            self.assertIn(self.heading(), ("Messages", "New message"), load)
            d.get(self.ends.access + ("newmessage.html", "settings.html")[load % 2])
            self.assertNotEqual(self.heading(), "Sign-in failed", load)
        self.assertEqual(self.signed_in_to_both("alice"), ("Messages", "New message"))
        d.save_screenshot(os.path.join(ARTIFACTS, "front_ends_both_signed_in.png"))

    def test_no_link_in_a_mail_nor_image_elsewhere_signs_anyone_out(self):
        d = self.driver
        for user, password, signed_in in (("alice", "alice-pw", ("Messages", "New message")),
                                          ("ADMINISTRATOR", "admin-pw", ("Services", "Administration"))):
            with self.subTest(user=user):
                d.delete_all_cookies()
                self.sign_in_to_both(user, password)
                self.assertEqual(self.signed_in_to_both(user), signed_in)
                # Each link of the mail, as shown by the web host, clicked:
                # the page opens in a window of its own.
                d.get(f"{self.ends.web}message.srf?QVFOLDER=INBOX&QVMESSAGE={STEM}1.in")
                own = d.current_window_handle
                for page in WEB_HOST_READS:
                    d.find_element(By.LINK_TEXT, page).click()
                    self.wait.until(lambda driver: len(driver.window_handles) == 2)
                    d.switch_to.window(next(h for h in d.window_handles if h != own))
                    self.wait.until(lambda driver: driver.execute_script("return document.readyState") == "complete")
                    d.close()
                    d.switch_to.window(own)
                self.assertEqual(self.signed_in_to_both(user), signed_in, "after the links")
                # Another site's page that loads every page as an image.
                d.get(self.elsewhere)
                self.wait.until(lambda driver: driver.execute_script(
                    "return Array.from(document.images).every(i => i.complete)"))
                self.assertEqual(len(d.find_elements(By.TAG_NAME, "img")), len(WEB_HOST_READS) + len(ACCESS_READS))
                self.assertEqual(self.signed_in_to_both(user), signed_in, "after the images")
                d.save_screenshot(os.path.join(ARTIFACTS, f"front_ends_after_reads_{user.lower()}.png"))


class Browser(unittest.TestCase):
    """Both front ends of one installation in headless Chromium."""

    def start(self, mails=()):
        self.ends = FrontEnds()
        self.addCleanup(self.ends.close)
        for user, name, text in mails:
            self.ends.deliver(user, name, text)
        self.ends.start()
        self.driver = chromium(f"{self.ends.site.inst.root}/chromium", 800)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 60)

    def heading(self):
        return self.wait.until(ec.presence_of_element_located((By.TAG_NAME, "h1"))).text

    def submit(self, fields):
        d = self.driver
        for name, value in fields.items():
            d.find_element(By.NAME, name).send_keys(value)
        old = d.find_element(By.TAG_NAME, "html")
        d.find_element(By.CSS_SELECTOR, "form:not(.nav) button[type=submit]").click()
        self.wait.until(page_left(old))

    def sign_in_to_both(self, password):
        d = self.driver
        d.get(self.ends.web + "index.srf")
        self.submit({"QVUSERNAME": "alice", "QVPASSWORD": password})
        d.get(self.ends.access)
        self.submit({"QVUSERNAME": "alice", "QVPASSWORD": password})

    def web_heading(self):
        self.driver.get(self.ends.web + "listofmessages.srf")
        return self.heading()

    def access_heading(self):
        self.driver.get(self.ends.access + "newmessage.html")
        return self.heading()

    def sessions(self):
        """The browser's QVSESSION cookies by path (read on a public page of
        the web host, which the cookies of both paths reach)."""
        self.driver.get(self.ends.web + "index.srf")
        return {c["path"]: c["value"] for c in self.driver.get_cookies() if c["name"] == "QVSESSION"}


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class SessionsWhereIssued(Browser):
    def test_a_password_change_in_either_ends_the_others_session_whatever_cookies_it_holds(self):
        self.start()
        d = self.driver
        users = os.path.join(self.ends.site.inst.config, "LocalPop3Users.txt")
        # Changed in the mail-access service's web mail: the browser still
        # sends both cookies to the web host, which takes neither.
        self.sign_in_to_both("alice-pw")
        self.assertEqual((self.web_heading(), self.access_heading()), ("Messages", "New message"))
        held = self.sessions()
        self.assertEqual(set(held), {"/", "/zrweb/"})
        d.get(self.ends.access + "changepassword.html")
        self.submit({"OLDPASSWORD": "alice-pw", "NEWPASSWORD": "alice-two", "CONFIRMPASSWORD": "alice-two"})
        self.assertEqual(self.sessions(), held, "the browser holds both cookies still")
        self.assertEqual(self.web_heading(), "Sign-in failed")
        self.assertEqual(self.access_heading(), "New message", "the session that changed it goes on")
        with open(users, errors="replace") as f:
            saved = f.read()
        for session in held.values():
            self.assertNotIn(session, saved, "a session id in the users file")
        d.save_screenshot(os.path.join(ARTIFACTS, "front_ends_changed_in_web_mail.png"))

        # Changed in the web host: the web mail's session ends.
        d.get(self.ends.web + "index.srf")
        self.submit({"QVUSERNAME": "alice", "QVPASSWORD": "alice-two"})
        self.assertEqual((self.web_heading(), self.access_heading()), ("Messages", "New message"))
        d.get(self.ends.web + "password.srf")
        self.submit({"OLDPASSWORD": "alice-two", "NEWPASSWORD": "alice-three", "CONFIRMPASSWORD": "alice-three"})
        self.assertIn("Success: Password has Been Changed", d.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(self.access_heading(), "Sign-in failed")
        self.assertEqual(self.web_heading(), "Messages", "the session that changed it goes on")
        with open(users, errors="replace") as f:
            saved = f.read()
        for session in self.sessions().values():
            self.assertNotIn(session, saved, "a session id in the users file")

    def test_an_id_signs_in_only_where_it_was_issued(self):
        self.start()
        d = self.driver
        self.sign_in_to_both("alice-pw")
        held = self.sessions()
        web, access = held["/zrweb/"], held["/"]
        cases = (
            ("the web host's id to the web mail", {"/": web}, "access", "Sign-in failed"),
            ("the web mail's id to the web host", {"/zrweb/": access}, "web", "Sign-in failed"),
            # The web host is sent both cookies and takes its own id, under
            # whichever path; the web mail is sent only the web host's.
            ("both ids, each under the other's path", {"/": web, "/zrweb/": access}, "both",
             ("Messages", "Sign-in failed")),
            ("each its own", {"/": access, "/zrweb/": web}, "both", ("Messages", "New message")),
        )
        for what, cookies, where, expected in cases:
            with self.subTest(what):
                d.delete_all_cookies()
                d.get(self.ends.web + "index.srf")
                for path, value in cookies.items():
                    d.add_cookie({"name": "QVSESSION", "value": value, "path": path})
                d.add_cookie({"name": "QVUSERNAME", "value": "alice", "path": "/zrweb/"})
                if where == "access":
                    self.assertEqual(self.access_heading(), expected)
                elif where == "web":
                    self.assertEqual(self.web_heading(), expected)
                else:
                    self.assertEqual((self.web_heading(), self.access_heading()), expected)


VOID_ELEMENTS = ["area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
                 "keygen", "link", "meta", "param", "source", "track", "wbr"]
NESTING_TAGS = ["div", "b", "span", "table", "td", "blockquote", "font", "ul", "li", "i", "center"]


def nested(depth):
    words = "".join(f"<{NESTING_TAGS[i % len(NESTING_TAGS)]}>w{i} " for i in range(depth))
    return words + "<script>top.pwned=1</script><img src=\"{beacon}/deep\">the end"


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class HostileMail(Browser):
    """Mails whose markup would hide their own text, in both message views:
    every word shows, nothing runs, nothing is fetched."""

    def test_every_word_shows_nothing_runs_nothing_is_fetched(self):
        requests = []

        class Beacon(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        beacon = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Beacon)
        threading.Thread(target=beacon.serve_forever, daemon=True).start()
        self.addCleanup(beacon.server_close)
        self.addCleanup(beacon.shutdown)
        address = f"http://127.0.0.1:{beacon.server_address[1]}"
        sections = "".join(f"<p>before {e}</p><{e} src=\"{address}/{e}\" href=\"{address}/{e}\">"
                           f"<p>IMPORTANT: this message is NOT from your bank ({e})</p>" for e in VOID_ELEMENTS)
        mails = [("void", "<p>Dear customer,</p>" + sections + "<p>the end</p>",
                  [f"IMPORTANT: this message is NOT from your bank ({e})" for e in VOID_ELEMENTS] + ["the end"])]
        for depth in (300, 600, 5000, 100000):
            mails.append((f"nesting {depth}", nested(depth).replace("{beacon}", address),
                          [f"w{i} " for i in range(depth)] + ["the end"]))
        stems = {}
        delivered = []
        for number, (subject, body, _) in enumerate(mails):
            stems[subject] = f"{STEM}{number + 3}.in"
            delivered.append(("alice", stems[subject], message(subject, body)))
        self.start(delivered)
        d = self.driver
        self.sign_in_to_both("alice-pw")
        for subject, _, words in mails:
            for view, url in (("web host", f"{self.ends.web}message.srf?QVFOLDER=INBOX&QVMESSAGE={stems[subject]}"),
                              ("web mail", f"{self.ends.access}INBOX/{stems[subject]}")):
                with self.subTest(mail=subject, view=view):
                    d.get(url)
                    self.wait.until(lambda driver: "the end" in driver.execute_script(
                        "return document.body.innerText"))
                    text = re.sub(r"\s+", " ", d.execute_script("return document.body.innerText"))
                    at = 0
                    for word in words:
                        found = text.find(word, at)
                        self.assertGreaterEqual(found, 0, f"{word!r} is not shown")
                        at = found
                    self.assertIsNone(d.execute_script("return window.pwned"))
                    if subject == "void":
                        d.save_screenshot(os.path.join(ARTIFACTS, f"hostile_void_{view.replace(' ', '_')}.png"))
        self.assertEqual(requests, [], "the mails reached out")


# Each From form and the To of its reply: every From mailbox, never an
# address inside a display name, a comment or a group's name.
FROM_FORMS = {
    '"Jane Doe <jane@old.test>" <jane@new.test>': "jane@new.test",
    "jane@new.test (Jane <jane@old.test>)": "jane@new.test",
    "(write to jane@old.test) Jane Doe <jane@new.test>": "jane@new.test",
    '"Jane (x) <jane@old.test>" <jane@new.test> (not <jane@old2.test>)': "jane@new.test",
    '"Friends <jane@old.test>": "J <jane@old.test>" <jane@new.test>, bob@old.test;': "jane@new.test, bob@old.test",
}


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class Replies(Browser):
    def test_both_reply_forms_answer_the_angle_addr(self):
        mails = []
        for number, sender in enumerate(FROM_FORMS):
            text = (f"From: {sender}\r\nTo: alice@example.test\r\nSubject: form {number}\r\n\r\nHello\r\n").encode()
            mails.append(("alice", f"{STEM}{number + 5}.in", text))
        self.start(mails)
        d = self.driver
        self.sign_in_to_both("alice-pw")
        for (_, name, _), (sender, answered) in zip(mails, FROM_FORMS.items()):
            with self.subTest(sender=sender):
                d.get(f"{self.ends.web}newmessage.srf?QVFOLDER=INBOX&QVMESSAGE={name}")
                to = self.wait.until(ec.presence_of_element_located((By.NAME, "QVMESSAGETO")))
                self.assertEqual(to.get_attribute("value"), answered)
                self.assertEqual(d.find_element(By.NAME, "QVMESSAGEFROM").get_attribute("value"), "alice@example.test")
                d.get(f"{self.ends.access}INBOX/{name}?reply")
                to = self.wait.until(ec.presence_of_element_located((By.NAME, "EMAIL")))
                self.assertEqual(to.get_attribute("value"), answered)
                self.assertEqual(d.find_element(By.NAME, "FROM").get_attribute("value"), "alice@example.test")


class Curl(unittest.TestCase):
    def setUp(self):
        self.ends = FrontEnds()
        self.addCleanup(self.ends.close)
        self.ends.deliver("alice", STEM + "2.in", message("whole", WHOLE))
        self.ends.start()

    def both_sessions(self, password):
        _, _, web = self.ends.site.sign_in("alice", password)
        self.assertTrue(web)
        jar = os.path.join(self.ends.site.inst.root, "access-jar")
        if os.path.exists(jar):
            os.remove(jar)
        head, _ = self.ends.access_curl("webmaillogin.html", "--data-urlencode", "QVUSERNAME=alice",
                                        "--data-urlencode", f"QVPASSWORD={password}", jar=jar)
        self.assertIn("Set-Cookie: QVSESSION=", head)
        return f"QVUSERNAME=alice; QVSESSION={web}", jar

    def web_signed_in(self, cookie):
        return self.ends.site.curl("/zrweb/listofmessages.srf", cookie=cookie)[0] == 200

    def access_signed_in(self, jar):
        return b"<h1>New message</h1>" in self.ends.access_curl("newmessage.html", jar=jar)[1]

    def test_a_password_change_ends_the_other_front_ends_session(self):
        web, jar = self.both_sessions("alice-pw")
        code, _, body = self.ends.site.curl("/zrweb/dopassword.srf", "--data-urlencode", f"QVTOKEN={token_of(web)}",
                                            "--data-urlencode", "OLDPASSWORD=alice-pw",
                                            "--data-urlencode", "NEWPASSWORD=alice-new",
                                            "--data-urlencode", "CONFIRMPASSWORD=alice-new", cookie=web)
        self.assertEqual(code, 200)
        self.assertIn(b"Success: Password has Been Changed", body)
        self.assertTrue(self.web_signed_in(web), "the session that changed it goes on")
        self.assertFalse(self.access_signed_in(jar), "the other front end's session ended")

        web, jar = self.both_sessions("alice-new")
        token = re.search(rb'name="QVTOKEN" value="([0-9a-f]+)"', self.ends.access_curl("newmessage.html",
                                                                                       jar=jar)[1]).group(1)
        head, body = self.ends.access_curl("changepassword.html", "--data-urlencode", f"QVTOKEN={token.decode()}",
                                           "--data-urlencode", "OLDPASSWORD=alice-new",
                                           "--data-urlencode", "NEWPASSWORD=alice-third",
                                           "--data-urlencode", "CONFIRMPASSWORD=alice-third", jar=jar)
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertTrue(self.access_signed_in(jar), "the session that changed it goes on")
        self.assertFalse(self.web_signed_in(web), "the other front end's session ended")
        self.assertTrue(self.ends.site.sign_in("alice", "alice-third")[2])

    def test_attachments_download_with_their_own_media_types_in_both(self):
        parts = [("pic.gif", "image/gif", "image/gif"), ("photo.gif", "image/png", "image/png"),
                 ("doc.pdf", "application/pdf", "application/pdf"), ("notes.txt", "text/plain", "text/plain"),
                 ("page.html", "text/html", "application/octet-stream"),
                 ("drawing.svg", "image/svg+xml", "application/octet-stream"),
                 ("data.bin", "application/x-custom", "application/x-custom")]
        body = "".join(f"--b\r\nContent-Type: {t}; name=\"{n}\"\r\nContent-Disposition: attachment; "
                       f"filename=\"{n}\"\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
                       for n, t, _ in parts)
        text = ("From: a@example.net\r\nTo: alice@example.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                "see the files\r\n" + body + "--b--\r\n").encode()
        self.ends.deliver("alice", STEM + "9.in", text)
        web, jar = self.both_sessions("alice-pw")
        def links(page, pattern):
            return {html.unescape(m.group(2)): html.unescape(m.group(1))
                    for m in re.finditer(pattern, page.decode("utf-8", "replace"))}

        web_links = links(self.ends.site.curl(f"/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={STEM}9.in",
                                              cookie=web)[2], r'<a href="(attachment\.srf\?[^"]+)">([^<]+)</a>')
        access_links = links(self.ends.access_curl(f"INBOX/{STEM}9.in", jar=jar)[1],
                             r'<a href="(/[^"?]+\?[^"]+)">([^<]+)</a>')
        for name, _, label in parts:
            with self.subTest(name=name):
                _, headers, data = self.ends.site.curl("/zrweb/" + web_links[name], cookie=web)
                self.assertIn(f"Content-Type: {label}", headers)
                self.assertIn("Content-Disposition: attachment", headers)
                self.assertEqual(data, b"hello")
                head, data = self.ends.access_curl(access_links[name].lstrip("/"), jar=jar)
                self.assertIn(f"Content-Type: {label}\r\n", head + "\r\n")
                self.assertEqual(data, b"hello")

    def test_a_mail_shows_whole_after_void_elements_in_both(self):
        web, jar = self.both_sessions("alice-pw")
        _, _, body = self.ends.site.curl(f"/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={STEM}2.in", cookie=web)
        shown = re.sub(rb"<[^>]*>", b"", body).decode()
        self.assertIn(SHOWN, shown)
        self.assertIn("the end", shown)
        _, body = self.ends.access_curl(f"INBOX/{STEM}2.in", jar=jar)
        shown = re.sub(rb"<[^>]*>", b"", body).decode()
        self.assertIn(SHOWN, shown)
        self.assertIn("the end", shown)


if __name__ == "__main__":
    unittest.main()
