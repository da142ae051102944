"""HTML mails in both web front ends against Chromium (scripts off): for a
table of element names, each closed and left open in a mail, every word
Chromium shows for the mail's raw HTML is in the message view of the web
mail (the mail-access service) and of the web front end (behind nginx),
and opening the views sends no request anywhere, though every element
names a URL of a listener of the test in each attribute that could load
one. The raw pages and the stored mails name different paths of the
listener, so a late request of a raw page is never taken for a view's; a
last page the browser loads from the listener is the evidence that every
request sent before it has come."""

import http.server
import os
import re
import shutil
import threading
import time
import unittest

from webfixture import CHROMEDRIVER, WebSite, start_access, webdriver

# The elements the views once lost text at, and their neighbours: forms and
# controls, embedded and foreign content, text-only and obsolete elements.
NAMES = [
    "applet", "button", "canvas", "fieldset", "form", "frameset", "ilayer", "layer", "legend", "map", "marquee",
    "math", "menu", "noscript", "object", "option", "output", "picture", "plaintext", "portal", "slot", "svg",
    "xml", "xmp", "textarea", "select", "optgroup", "label", "datalist", "dialog", "meter", "progress", "details",
    "summary", "iframe", "noembed", "noframes", "template", "title", "audio", "video", "head", "isindex",
    "keygen", "embed", "frame", "input", "image", "listing", "blink", "acronym", "search", "hgroup", "ruby",
    "nobr", "center", "font", "big", "tt", "strike", "bdi", "data", "kbd", "style", "script", "body", "html",
]
ACCESS_KEYS = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
               "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}
STEM = "2026121500000000000"


class Listener(http.server.BaseHTTPRequestHandler):
    """Serves the raw mails under /raw/ (from where a browser may load this
    listener's other URLs) and the last page, and counts every other
    request; served is every page served, in order."""
    hits = []
    pages = {}
    served = []
    lock = threading.Lock()

    def do_GET(self):  # noqa: N802
        page = Listener.pages.get(self.path)
        if page is None:
            with Listener.lock:
                Listener.hits.append(self.path)
            self.send_response(404)
            self.end_headers()
            return
        with Listener.lock:
            Listener.served.append(self.path)
        body = page.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET  # noqa: N815

    def log_message(self, *args):
        pass


def cases(url):
    """(file name, raw HTML) of every mail: each name closed and left open,
    and the comment forms a browser ends early."""
    attributes = (f'id="x" src="{url}/src" data="{url}/data" href="{url}/href" background="{url}/bg" '
                  f'poster="{url}/poster" action="{url}/action" formaction="{url}/fa" srcset="{url}/set" '
                  f'style="background:url({url}/style)"')
    out = []
    for number, name in enumerate(NAMES):
        words = [f"w{number}x{i}" for i in range(5)]
        closed = (f"<p>{words[0]}</p><{name} {attributes}>{words[1]} <b>{words[2]}</b>"
                  f'<img src="{url}/img"></{name}><p>{words[3]}</p>')
        left_open = f"<p>{words[0]}</p><{name} {attributes}>{words[1]} <b>{words[2]}</b> {words[3]}<p>{words[4]}</p>"
        out.append((f"{STEM}{number:03d}1.in", closed))
        out.append((f"{STEM}{number:03d}2.in", left_open))
    for number, html in enumerate(["<p>c0x1<!-->c0x2</p>", "<p>c1x1<!--->c1x2 --!> c1x3</p>",
                                   "<p>c2x1<? x >c2x2</p><!--", "<table><tr><td>c3x1</td>c3x2<form>c3x3</table>c3x4"]):
        out.append((f"{STEM}9{number:02d}3.in", html))
    return out


def mail(html):
    return ("From: sender@example.org\r\nTo: alice@example.test\r\nSubject: html\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n").encode()


def words(text):
    """The mail's own words in a text (markers such as w12x3), also where
    a browser's text runs two of them together."""
    return set(re.findall(r"[wc]\d+x\d", text or ""))


@unittest.skipUnless(webdriver and os.access(CHROMEDRIVER, os.X_OK) and shutil.which("chromium"),
                     "headless Chromium and Selenium are not installed")
class MailHtmlInChromium(unittest.TestCase):
    def setUp(self):
        self.listener = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Listener)
        threading.Thread(target=self.listener.serve_forever, daemon=True).start()
        self.addCleanup(self.listener.server_close)
        self.addCleanup(self.listener.shutdown)
        self.url = f"http://127.0.0.1:{self.listener.server_address[1]}"
        self.site = WebSite(smtp_keys={"Local Domain": "example.test"}, pop3_keys=ACCESS_KEYS)
        self.addCleanup(self.site.close)
        self.access = f"http://127.0.0.1:{start_access(self.site, ('HTTP',))['HTTP']}"
        inbox = os.path.join(self.site.inst.home, "Pop3Mail", "alice", "INBOX")
        os.makedirs(inbox, exist_ok=True)
        self.mails = cases(self.url + "/loads")
        for name, html in self.mails:
            with open(os.path.join(inbox, name), "wb") as f:
                f.write(mail(html))
            self.site.give(os.path.join(inbox, name))
        self.site.give(inbox)
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1100,900",
                         f"--user-data-dir={self.site.inst.root}/chromium"):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.addCleanup(self.driver.quit)
        self.driver.set_page_load_timeout(30)

    def shown(self, expression):
        """The value of an expression in the page (the page's own scripts
        stay off; DevTools evaluates it)."""
        result = self.driver.execute_cdp_cmd("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def view_words(self, url):
        self.driver.get(url)
        return words(self.shown("Array.from(document.querySelectorAll('.mailbody'))"
                                ".map(e => e.innerText).join(' ')"))

    def sign_in_both(self):
        d = self.driver
        d.get(self.access + "/")
        from selenium.webdriver.common.by import By
        d.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
        d.find_element(By.NAME, "QVPASSWORD").send_keys("alice-pw")
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The web mail's answer to the sign-in sets its session cookie.
        deadline = time.monotonic() + 30
        while not d.get_cookie("QVSESSION") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(d.get_cookie("QVSESSION"), "the web mail's sign-in set no session cookie")
        code, _, session = self.site.sign_in("alice", "alice-pw")
        self.assertTrue(session, code)
        d.get(self.site.base + "/zrweb/zrweb.css")
        for name, value in (("QVUSERNAME", "alice"), ("QVSESSION", session)):
            d.add_cookie({"name": name, "value": value, "path": "/zrweb/"})

    def last_page(self, name):
        """Loads a page of the listener in the browser and waits until the
        listener served it: what the browser sent before it has come."""
        Listener.pages[name] = "<p>end</p>"
        self.driver.get(self.url + name)
        deadline = time.monotonic() + 30
        while name not in Listener.served and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(name, Listener.served, "the listener never served the last page")

    def test_every_word_chromium_shows_is_in_both_views(self):
        raw = {}
        for name, html in self.mails:
            # The same mail with its URLs under /raw-loads: only the stored
            # mails name /loads.
            Listener.pages["/raw/" + name] = html.replace(self.url + "/loads/", self.url + "/raw-loads/")
            self.driver.get(f"{self.url}/raw/{name}")
            raw[name] = words(self.shown("(document.body || document.documentElement).innerText"))
        self.last_page("/raw-end")
        self.assertTrue(any(hit.startswith("/raw-loads/") for hit in Listener.hits),
                        "the raw mails load nothing: the listener is not reached")
        self.sign_in_both()
        for name, html in self.mails:
            with self.subTest(mail=html):
                web_mail = self.view_words(f"{self.access}/INBOX/{name}")
                front_end = self.view_words(f"{self.site.base}/zrweb/message.srf?QVFOLDER=INBOX&QVMESSAGE={name}")
                self.assertTrue(raw[name] <= web_mail, f"web mail lost {raw[name] - web_mail}")
                self.assertTrue(raw[name] <= front_end, f"web front end lost {raw[name] - front_end}")
        self.last_page("/views-end")
        # Every URL of the stored mails is under /loads (the browser asks
        # the listener for its own icon of the pages it served).
        self.assertEqual([hit for hit in Listener.hits if hit.startswith("/loads/")], [], "a view sent a request")


if __name__ == "__main__":
    unittest.main()
