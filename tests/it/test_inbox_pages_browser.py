"""An inbox of 100,000 messages in both web front ends of one
installation: the web mail of the mail-access service and the web host
behind nginx.

In headless Chromium, signed in through each front end's own form: the
first page shows the 50 newest messages and the count "of 100000"; Next
and Previous lead from page to page, the last page shows the 50 oldest
and no Next. Over real sockets with a plain HTTP client (a browser's walk
of 2,000 pages each way is minutes): Next from the first page to the last
and Previous from the last back to the first reach every message exactly
once, newest first, on pages of 50. How long a page takes is a figure of
bench/web_inbox_pages.py."""

import concurrent.futures
import html
import http.cookiejar
import os
import re
import unittest
import urllib.parse
import urllib.request

from webfixture import ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, many_messages, page_left, start_access

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false

COUNT = 100000
PAGE = 50
PAGES = COUNT // PAGE
ACCESS_KEYS = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
               "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}
# A link to another page, by its label, as both front ends write it.
LINK = r'<a href="([^"]+)" target="_self">{}</a>'


def shown(text):
    """The message numbers a page shows, in its order."""
    return [int(n) for n in re.findall(r"message (\d{6})", text)]


def newest_first(first, last):
    """The numbers of pages first to last (from 1), newest first."""
    return list(range(COUNT - (first - 1) * PAGE, COUNT - last * PAGE, -1))


class FrontEnd:
    """One front end as the tests walk it: its first page, the page by
    number, and a signed-in opener for the plain client."""

    def __init__(self, name, first, numbered, opener, headers):
        self.name, self.first, self.numbered = name, first, numbered
        self.opener, self.headers = opener, headers

    def get(self, url):
        request = urllib.request.Request(url, headers=self.headers)
        with self.opener.open(request, timeout=30) as answer:
            return answer.read().decode("utf-8", "replace")


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class LargeInbox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = WebSite(pop3_keys=ACCESS_KEYS)
        try:
            many_messages(cls.site, COUNT)
            cls.access = f"http://127.0.0.1:{start_access(cls.site, ('HTTP',))['HTTP']}"
        except BaseException:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def front_ends(self):
        """Both front ends, each signed in for the plain client."""
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        form = urllib.parse.urlencode({"QVUSERNAME": "alice", "QVPASSWORD": "alice-pw"}).encode()
        with opener.open(self.access + "/webmaillogin.html", data=form, timeout=30) as answer:
            answer.read()
        self.assertIn("QVSESSION", [c.name for c in jar], "the web mail's sign-in set no session")
        _, _, session = self.site.sign_in("alice", "alice-pw")
        self.assertTrue(session, "the web host's sign-in set no session")
        web = self.site.base + "/zrweb/listofmessages.srf?QVFOLDER=INBOX"
        return [FrontEnd("web mail", self.access + "/INBOX/", lambda n: f"{self.access}/INBOX/?page={n}", opener, {}),
                FrontEnd("web host", web, lambda n: f"{web}&QVPAGE={n}", urllib.request.build_opener(),
                         {"Cookie": f"QVUSERNAME=alice; QVSESSION={session}"})]

    def walk(self, end, start, label):
        """Follows the link of that label from the page at start until a
        page has none: the numbers each page showed, in the order seen."""
        pages, url = [], start
        while url:
            self.assertLessEqual(len(pages), PAGES, f"{end.name}: the {label} links never end")
            page = end.get(url)
            self.assertIn(f" of {COUNT}", page, f"{end.name}: {url}")
            pages.append(shown(page))
            link = re.search(LINK.format(label), page)
            url = urllib.parse.urljoin(url, html.unescape(link.group(1))) if link else ""
        return pages

    def test_next_and_previous_reach_every_message_once(self):
        # The four walks (each front end, each way) at once: each is one
        # client following links, and the services serve them side by side.
        ends = self.front_ends()
        with concurrent.futures.ThreadPoolExecutor(len(ends) * 2) as pool:
            walks = [(end, pool.submit(self.walk, end, end.first, "Next"),
                      pool.submit(self.walk, end, end.numbered(PAGES), "Previous")) for end in ends]
            for end, forward, backward in walks:
                with self.subTest(end.name):
                    forward, backward = forward.result(), backward.result()
                    self.assertEqual(len(forward), PAGES)
                    self.assertEqual([len(p) for p in forward], [PAGE] * PAGES)
                    self.assertEqual([n for p in forward for n in p], newest_first(1, PAGES))
                    self.assertEqual(backward, forward[::-1])

    def test_chromium_shows_the_first_and_last_pages_and_steps_between(self):
        d = chromium(f"{self.site.inst.root}/chromium", 900)
        self.addCleanup(d.quit)
        wait = WebDriverWait(d, 30)

        def sign_in(url):
            d.get(url)
            d.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
            d.find_element(By.NAME, "QVPASSWORD").send_keys("alice-pw")
            old = d.find_element(By.TAG_NAME, "html")
            d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            wait.until(page_left(old))

        def text():
            wait.until(ec.presence_of_element_located((By.TAG_NAME, "body")))
            return d.execute_script("return document.body.innerText")

        def follow(label):
            old = d.find_element(By.TAG_NAME, "html")
            d.find_element(By.LINK_TEXT, label).click()
            wait.until(page_left(old))
            return text()

        sign_in(self.site.base + "/zrweb/index.srf")
        sign_in(self.access + "/")
        web = self.site.base + "/zrweb/listofmessages.srf?QVFOLDER=INBOX"
        for name, first, last in (("web mail", self.access + "/INBOX/", f"{self.access}/INBOX/?page={PAGES}"),
                                  ("web host", web, f"{web}&QVPAGE={PAGES}")):
            with self.subTest(name):
                d.get(first)
                page = text()
                self.assertIn(f"Messages 1-{PAGE} of {COUNT}", page)
                self.assertEqual(shown(page), newest_first(1, 1))
                self.assertEqual(d.find_elements(By.LINK_TEXT, "Previous"), [])
                d.save_screenshot(os.path.join(ARTIFACTS, f"inbox_pages_{name.replace(' ', '_')}_first.png"))
                for number in (2, 3):
                    page = follow("Next")
                    self.assertIn(f"Messages {(number - 1) * PAGE + 1}-{number * PAGE} of {COUNT}", page)
                    self.assertEqual(shown(page), newest_first(number, number))
                page = follow("Previous")
                self.assertEqual(shown(page), newest_first(2, 2))
                d.get(last)
                page = text()
                self.assertIn(f"Messages {COUNT - PAGE + 1}-{COUNT} of {COUNT}", page)
                self.assertEqual(shown(page), newest_first(PAGES, PAGES))
                self.assertEqual(d.find_elements(By.LINK_TEXT, "Next"), [])
                page = follow("Previous")
                self.assertEqual(shown(page), newest_first(PAGES - 1, PAGES - 1))
                page = follow("Next")
                self.assertEqual(shown(page), newest_first(PAGES, PAGES))


if __name__ == "__main__":
    unittest.main()
