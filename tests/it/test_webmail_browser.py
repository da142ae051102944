"""Web mail in a real browser (headless Chromium through Selenium): a user
signs in with the form, the frame set shows the INBOX, a message opens, a
reply is sent from the form; a mail whose encoded Subject carries
'"><script>' and whose HTML part carries <script> and <img onerror> runs
nothing in the list, the message view or the reply page (no dialog, no
marker set). Screenshots are kept in <build>/test-artifacts."""

import glob
import os
import shutil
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
        for number, text in ((1, PLAIN), (2, EVIL)):
            with open(os.path.join(inbox, f"{STEM}{number:02d}.in"), "wb") as f:
                f.write(text.replace("\n", "\r\n").encode())
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                         f"--user-data-dir={self.server.inst.root}/chromium"):
            options.add_argument(argument)
        try:
            self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except Exception as error:  # pragma: no cover
            self.server.close()
            self.skipTest(f"Chromium cannot start here: {error}")
        self.driver.set_page_load_timeout(30)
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
        self.assertEqual(subject.get_attribute("value"), '"><script>top.pwned=1;alert(1)</script>')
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
        self.assertIn(b"Subject: Lunch\r\n", message)
        self.assertIn(b"\r\n\r\nNoon is fine.\r\nSee you.\r\n", message)


if __name__ == "__main__":
    unittest.main()
