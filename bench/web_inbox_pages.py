#!/usr/bin/python3
"""The first page of an INBOX of 100,000 messages in both web front ends
(the mail-access service's web mail, and the web host behind nginx), in
headless Chromium: the time from asking for the page to its load event
(the browser's own navigation timing), the first look after the services
started (the folder read) and the best and median of the looks after it,
beside the same page of a folder of 100 messages, and beside the target
of 1 s. Exits 1 when a first page of the large inbox takes longer.

    bench/web_inbox_pages.py [--messages 100000] [--looks 5]

Needs a build (ZR_BUILD_DIR, default build/), nginx, chromium and
chromedriver with python3-selenium. The inbox is written straight into the
store (a few seconds for 100,000); the installation is removed at the
end."""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "it"))
os.environ.setdefault("ZR_BUILD_DIR", os.path.join(HERE, "..", "build"))

from webfixture import HAVE_CHROMIUM, WebSite, chromium, many_messages, page_left, start_access  # noqa: E402

TARGET_SECONDS = 1.0
ACCESS_KEYS = {"Pop3 Enable": "0", "Imap Enable": "0", "Http Enable": "1", "Http port": "0",
               "Pop3 Service IP": "127.0.0.1", "Pop3 Enable DNS BL Threading": "0"}


def load_seconds(driver, url, count):
    """Loads the page and gives the seconds from its request to its load
    event; checks it names the folder's count."""
    driver.get(url)
    timing = driver.execute_script("const t = performance.getEntriesByType('navigation')[0];"
                                   "return [t.startTime, t.loadEventEnd, document.body.innerText];")
    if f" of {count}" not in timing[2]:
        raise RuntimeError(f"{url} does not show the count {count}")
    return (timing[1] - timing[0]) / 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--looks", type=int, default=5)
    args = parser.parse_args()
    if not HAVE_CHROMIUM:
        print("web_inbox_pages: needs chromium, chromedriver and python3-selenium")
        return 2
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    site = WebSite(pop3_keys=ACCESS_KEYS)
    driver = None
    try:
        many_messages(site, args.messages)
        many_messages(site, 100, folder="Hundred")
        access = f"http://127.0.0.1:{start_access(site, ('HTTP',))['HTTP']}"
        driver = chromium(os.path.join(site.inst.root, "chromium"), 900)
        driver.set_page_load_timeout(120)
        wait = WebDriverWait(driver, 120)
        for form in (site.base + "/zrweb/index.srf", access + "/"):
            driver.get(form)
            driver.find_element(By.NAME, "QVUSERNAME").send_keys("alice")
            driver.find_element(By.NAME, "QVPASSWORD").send_keys("alice-pw")
            old = driver.find_element(By.TAG_NAME, "html")
            driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            wait.until(page_left(old))
        web = site.base + "/zrweb/listofmessages.srf?QVFOLDER="
        failed = False
        print(f"web_inbox_pages: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}; "
              f"first page in Chromium, request to load event")
        for name, large, small in (("web mail", access + "/INBOX/", access + "/Hundred/"),
                                   ("web host", web + "INBOX", web + "Hundred")):
            first = load_seconds(driver, large, args.messages)
            looks = [load_seconds(driver, large, args.messages) for _ in range(args.looks)]
            hundred = [load_seconds(driver, small, 100) for _ in range(args.looks)]
            print(f"  {name}: {args.messages:,} messages: first look {first * 1000:.0f} ms, then best "
                  f"{min(looks) * 1000:.0f} ms, median {statistics.median(looks) * 1000:.0f} ms; "
                  f"100 messages: median {statistics.median(hundred) * 1000:.0f} ms "
                  f"(target at most {TARGET_SECONDS * 1000:.0f} ms)")
            failed |= max(first, statistics.median(looks)) > TARGET_SECONDS
        return 1 if failed else 0
    finally:
        if driver:
            driver.quit()
        site.close()


if __name__ == "__main__":
    sys.exit(main())
