"""The web server in a real browser (headless Chromium through Selenium):
the administrator signs in with the form, the frame set loads its frames
from this site (the SameSite=Strict cookie travels with them), the
statistics document is turned into a table by its XSL style sheet (a
screenshot of it is kept in <build>/test-artifacts), the overview shows the
services' states, and the menu's Sign out ends the session."""

import os
import shutil
import unittest

from httpfixture import ADMIN_PASSWORD, HttpServer

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    webdriver = None

CHROMEDRIVER = "/usr/bin/chromedriver"


@unittest.skipUnless(webdriver and os.access(CHROMEDRIVER, os.X_OK) and shutil.which("chromium"),
                     "headless Chromium and Selenium are not installed")
class Browser(unittest.TestCase):
    def setUp(self):
        self.server = HttpServer()
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,900",
                         f"--user-data-dir={self.server.inst.root}/chromium"):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(30)

    def tearDown(self):
        self.driver.quit()
        self.server.close()

    def test_administrator_signs_in_and_reads_the_statistics(self):
        d = self.driver
        wait = WebDriverWait(d, 20)
        d.get(self.server.base + "/")
        d.find_element(By.NAME, "QVUSERNAME").send_keys("Administrator")
        d.find_element(By.NAME, "QVPASSWORD").send_keys(ADMIN_PASSWORD)
        d.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "left")))
        wait.until(expected_conditions.presence_of_element_located((By.LINK_TEXT, "Statistics"))).click()
        d.switch_to.default_content()
        wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "main")))
        cell = wait.until(expected_conditions.presence_of_element_located(
            (By.XPATH, "//td[text()='SHARE_HTTP_TABLE']")))
        self.assertTrue(cell.is_displayed())
        self.assertEqual(len(d.find_elements(By.XPATH, "//h2[text()='Counters']/following-sibling::table[1]//tr")),
                         65)
        d.switch_to.default_content()
        folder = os.path.join(os.environ.get("ZR_BUILD_DIR", os.path.join("..", "..", "build")), "test-artifacts")
        os.makedirs(folder, exist_ok=True)
        self.assertTrue(d.save_screenshot(os.path.join(folder, "http_admin_statistics.png")))

        # The overview shows the services' states; then the menu's Sign out
        # ends the session and the whole window shows it.
        wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "left")))
        d.find_element(By.LINK_TEXT, "Overview").click()
        d.switch_to.default_content()
        wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "main")))
        state = wait.until(expected_conditions.presence_of_element_located((By.ID, "smtp-state")))
        self.assertEqual(state.text, "not installed as a service")
        d.switch_to.default_content()
        wait.until(expected_conditions.frame_to_be_available_and_switch_to_it((By.NAME, "left")))
        d.find_element(By.XPATH, "//button[text()='Sign out']").click()
        d.switch_to.default_content()
        wait.until(expected_conditions.text_to_be_present_in_element((By.TAG_NAME, "h1"), "Signed out"))
        self.assertEqual(d.get_cookies(), [])
        self.assertTrue(d.save_screenshot(os.path.join(folder, "http_admin_signed_out.png")))
        d.get(self.server.base + "/admin.html")
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "Sign-in failed")


if __name__ == "__main__":
    unittest.main()
