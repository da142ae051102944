"""Web mail in a real browser (headless Chromium through Selenium): a user
signs in with the form, the frame set shows the INBOX, a message opens in
the reading frame (no second window), a reply is sent from the form; a
mail whose encoded Subject carries '"><script>' and whose HTML part
carries <script> and <img onerror> runs nothing in the list, the message
view or the reply page (no dialog, no marker set); a mail that lays a
fixed full-page "sign in again" box over the page leaves the page's own
links visible and clickable; attachments named only by RFC 2231 (whole and
split) and one without any name are offered and download with their bytes.
Screenshots are kept in <build>/test-artifacts."""

import base64
import glob
import os
import shutil
import time
import unittest

import httpfixture
import zrfixture
from httpfixture import PASSWORD, HttpServer

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    webdriver = None

CHROMEDRIVER = "/usr/bin/chromedriver"
STEM = "202612140900000000000"


class _Installation(zrfixture.Installation):
    """An installation that holds the SMTP users table before the start."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        with open(os.path.join(self.config, "LocalUsers.txt"), "w", newline="") as f:
            f.write("alice@example.test|alice|||0||\r\n")


httpfixture.Installation = _Installation

# Every way the mail tries to run script sets the marker and opens a dialog.
EVIL = """From: "Mallory \\"><script>top.pwned=1;alert(1)</script>" <mallory@evil.test>
To: alice@example.test
Subject: =?utf-8?Q?=22=3E=3Cscript=3Etop.pwned=3D1;alert(1)=3C/script=3E?=
Date: Mon, 14 Dec 2026 09:05:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="b1"

--b1
Content-Type: text/plain

<script>top.pwned=1;alert(1)</script>
--b1
Content-Type: text/html; charset=utf-8

<p id="shown">Hello from the HTML part</p>
<script>top.pwned=1;alert(1)</script>
<img src="x" onerror="top.pwned=1;alert(1)">
<a href="javascript:top.pwned=1">link</a>
<iframe src="javascript:top.pwned=1"></iframe>
<svg onload="top.pwned=1"></svg>
--b1--
"""

PLAIN = """From: Bob <bob@example.test>
To: alice@example.test
Subject: Lunch
Date: Mon, 14 Dec 2026 08:00:00 +0000

Shall we have lunch at noon?
"""


# A mail that tries to cover the reading page with a look-alike of ours.
OVERLAY = """From: Mallory <mallory@evil.test>
To: alice@example.test
Subject: Overlay
Date: Mon, 14 Dec 2026 09:10:00 +0000
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<div id="cover" style="position:fixed;top:0;left:0;width:100%;height:100%;z-index:9999;background:#fff;margin-top:-500px">
<a href="http://evil.test/login">Session expired, sign in again</a></div>
<p>Below the box</p>
"""

PDF = b"%PDF-1.4 Rechnung\n"
ZIP = bytes.fromhex("504b0506" + "00" * 18)
FILES = f"""From: Bob <bob@example.test>
To: alice@example.test
Subject: Files
Date: Mon, 14 Dec 2026 09:20:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain; charset=utf-8

Three files.
--b
Content-Type: application/pdf
Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf
Content-Transfer-Encoding: base64

{base64.b64encode(PDF).decode()}
--b
Content-Type: text/plain
Content-Disposition: attachment; filename*0*=UTF-8''Gro%C3%9Fe; filename*1*=%20Liste.txt

split name
--b
Content-Type: application/zip
Content-Transfer-Encoding: base64

{base64.b64encode(ZIP).decode()}
--b--
"""


def artifacts():
    folder = os.path.join(os.environ.get("ZR_BUILD_DIR", os.path.join("..", "..", "build")), "test-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


def chromium_ready():
    return webdriver and os.access(CHROMEDRIVER, os.X_OK) and shutil.which("chromium")


@unittest.skipUnless(chromium_ready(), "headless Chromium and Selenium are not installed")
class Browser(unittest.TestCase):
    def setUp(self):
        self.server = HttpServer()
        inbox = os.path.join(self.server.inst.home, "Pop3Mail", "alice", "INBOX")
        os.makedirs(inbox, exist_ok=True)
        for number, text in ((1, PLAIN), (2, EVIL), (3, OVERLAY), (4, FILES)):
            with open(os.path.join(inbox, f"{STEM}{number:02d}.in"), "wb") as f:
                f.write(text.replace("\n", "\r\n").encode())
        self.downloads = os.path.join(self.server.inst.root, "downloads")
        os.makedirs(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                         f"--user-data-dir={self.server.inst.root}/chromium"):
            options.add_argument(argument)
        try:
            self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except Exception as error:  # pragma: no cover
            self.server.close()
            self.skipTest(f"Chromium cannot start here: {error}")
        self.driver.set_page_load_timeout(30)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})
        self.wait = WebDriverWait(self.driver, 20)

    def tearDown(self):
        self.driver.quit()
        self.server.close()

    def assert_nothing_ran(self):
        d = self.driver
        d.switch_to.default_content()
        with self.assertRaises(NoAlertPresentException):
            d.switch_to.alert.text
        self.assertIsNone(d.execute_script("return window.pwned"))
        for frame in d.find_elements(By.TAG_NAME, "iframe"):
            d.switch_to.frame(frame)
            self.assertIsNone(d.execute_script("return window.top.pwned"))
            d.switch_to.default_content()

    def test_sign_in_list_read_and_reply(self):
        d = self.driver
        d.get(self.server.base + "/")
        d.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
        d.find_element(By.NAME, "QVPASSWORD").send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The list in the main frame: both messages, the hostile subject as text.
        self.wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "main")))
        self.wait.until(expected_conditions.presence_of_element_located((By.LINK_TEXT, "Lunch")))
        self.assertIn('"><script>top.pwned=1;alert(1)</script>', d.find_element(By.TAG_NAME, "body").text)
        self.assert_nothing_ran()
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_list.png")))

        # The hostile message: its HTML part shown, nothing of it run.
        d.get(f"{self.server.base}/INBOX/{STEM}02.in")
        shown = self.wait.until(expected_conditions.presence_of_element_located(
            (By.XPATH, "//p[text()='Hello from the HTML part']")))
        self.assertTrue(shown.is_displayed())
        self.assertIn("Subject: \"><script>", d.find_element(By.TAG_NAME, "body").text)
        self.assert_nothing_ran()
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_message.png")))

        # Its reply page: the subject and sender sit in the form as values.
        d.get(f"{self.server.base}/INBOX/{STEM}02.in?reply")
        subject = self.wait.until(expected_conditions.presence_of_element_located((By.NAME, "SUBJECT")))
        self.assertEqual(subject.get_attribute("value"), 'Re: "><script>top.pwned=1;alert(1)</script>')
        self.assertEqual(d.find_element(By.NAME, "EMAIL").get_attribute("value"), "mallory@evil.test")
        self.assert_nothing_ran()

        # An ordinary message opens and is answered from the form.
        d.get(f"{self.server.base}/INBOX/{STEM}01.in")
        self.wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "body"),
                                                                          "Shall we have lunch at noon?"))
        d.find_element(By.LINK_TEXT, "Reply").click()
        d.switch_to.window(d.window_handles[-1])
        self.wait.until(expected_conditions.presence_of_element_located((By.NAME, "MESSAGE"))).send_keys(
            "Noon is fine.\nSee you.")
        self.assertEqual(d.find_element(By.NAME, "EMAIL").get_attribute("value"), "bob@example.test")
        d.find_element(By.ID, "send").click()
        status = self.wait.until(expected_conditions.presence_of_element_located((By.ID, "status")))
        self.assertEqual(status.text, "Your message has been sent.")
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_sent.png")))
        queued = glob.glob(os.path.join(self.server.inst.home, "Received", "*.in"))
        self.assertEqual(len(queued), 1)
        with open(queued[0], "rb") as f:
            message = f.read()
        self.assertIn(b"To: bob@example.test\r\n", message)
        self.assertIn(b"Subject: Re: Lunch\r\n", message)
        self.assertIn(b"\r\n\r\nNoon is fine.\r\nSee you.\r\n", message)

    def sign_in(self):
        d = self.driver
        d.get(self.server.base + "/")
        d.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
        d.find_element(By.NAME, "QVPASSWORD").send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "main")))

    def test_a_message_opens_in_the_reading_frame(self):
        d = self.driver
        self.sign_in()
        self.wait.until(expected_conditions.presence_of_element_located((By.LINK_TEXT, "Lunch"))).click()
        d.switch_to.default_content()
        self.wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "mail")))
        self.wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "body"),
                                                                          "Shall we have lunch at noon?"))
        self.assertEqual(len(d.window_handles), 1)
        # The sender's link and the text view open there too.
        d.switch_to.default_content()
        d.switch_to.frame("main")
        link = d.find_element(By.LINK_TEXT, "Bob <bob@example.test>")
        href = link.get_attribute("href")
        link.click()
        d.switch_to.default_content()

        def reading_frame():
            return d.execute_script("return frames['mail'].location.href")
        # The click has landed: in the reading frame, or in a window of its own.
        self.wait.until(lambda _: len(d.window_handles) > 1 or reading_frame() == href)
        self.assertEqual(len(d.window_handles), 1)
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_reading_frame.png")))

    def test_a_mail_cannot_cover_the_page(self):
        d = self.driver
        self.sign_in()
        d.get(f"{self.server.base}/INBOX/{STEM}03.in")
        self.wait.until(expected_conditions.presence_of_element_located((By.XPATH, "//p[text()='Below the box']")))
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_overlay.png")))
        for text in ("Reply", "Text", "Spam", "Delete"):
            # Spam and Delete are buttons of small forms.
            link = d.find_element(By.XPATH, f"//*[(self::a or self::button) and normalize-space()='{text}']")
            self.assertTrue(link.is_displayed())
            # What the reader would click at the link's place is the link.
            on_top = d.execute_script("var r = arguments[0].getBoundingClientRect();"
                                      "return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);",
                                      link)
            self.assertEqual(on_top, link, text)
        # The box stays inside the message, below the page's links.
        box = d.find_element(By.XPATH, "//a[text()='Session expired, sign in again']")
        actions = d.find_element(By.CLASS_NAME, "actions")
        self.assertGreaterEqual(box.rect["y"], actions.rect["y"] + actions.rect["height"])
        d.find_element(By.XPATH, "//button[normalize-space()='Delete']").click()
        self.wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"), "Message deleted"))
        self.assertFalse(os.path.exists(os.path.join(self.server.inst.home, "Pop3Mail", "alice", "INBOX",
                                                     f"{STEM}03.in")))

    def test_every_attachment_is_offered_and_downloads(self):
        d = self.driver
        self.sign_in()
        d.get(f"{self.server.base}/INBOX/{STEM}04.in")
        expected = {"Rechnung M\u00e4rz.pdf": PDF, "Gro\u00dfe Liste.txt": b"split name", "part-4.zip": ZIP}
        for name in expected:
            self.wait.until(expected_conditions.presence_of_element_located((By.LINK_TEXT, name))).click()
        self.assertTrue(d.save_screenshot(os.path.join(artifacts(), "webmail_attachments.png")))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done = {n for n in os.listdir(self.downloads) if not n.endswith(".crdownload")}
            if done >= set(expected):
                break
            time.sleep(0.2)
        for name, data in expected.items():
            with self.subTest(name=name):
                with open(os.path.join(self.downloads, name), "rb") as f:
                    self.assertEqual(f.read(), data)
        self.assertEqual(len(d.window_handles), 1)


if __name__ == "__main__":
    unittest.main()
