"""The web front end in a real browser (headless Chromium through
Selenium), behind nginx: a mailbox user signs in, changes the password
(the old one fails afterwards), logs out, and going back shows the failure
page; the administrator stops and starts stand-ins named ZRSmtp and ZRPop3
(local service back-end), the state pictures follow, and the menu's Log out
ends the administrator's session. Screenshots are
kept in <build>/test-artifacts."""

import os
import unittest

from webfixture import (ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, install_stand_in, page_left, service_state,
                        stop_stand_in)

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class Browser(unittest.TestCase):
    def setUp(self):
        self.site = WebSite()
        self.driver = chromium(f"{self.site.inst.root}/chromium", 800)
        self.wait = WebDriverWait(self.driver, 20)

    def tearDown(self):
        self.driver.quit()
        for name in ("ZRSmtp", "ZRPop3"):
            stop_stand_in(self.site, name)
        self.site.close()

    def url(self, page):
        return f"{self.site.base}/zrweb/{page}"

    def heading(self):
        return self.wait.until(ec.presence_of_element_located((By.TAG_NAME, "h1"))).text

    def follow(self, element):
        """Clicks what leads to another page and waits until it is there."""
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
        self.assertTrue(self.driver.save_screenshot(os.path.join(ARTIFACTS, f"web_{name}.png")))

    def test_mailbox_user_signs_in_changes_the_password_and_logs_out(self):
        d = self.driver
        self.assertEqual(self.sign_in("index.srf", "alice", "alice-pw"), "Messages")
        self.shot("messages")
        self.follow(d.find_element(By.LINK_TEXT, "Password"))
        self.assertEqual(self.heading(), "Change password")
        d.find_element(By.NAME, "OLDPASSWORD").send_keys("alice-pw")
        d.find_element(By.NAME, "NEWPASSWORD").send_keys("alice-new-pw")
        d.find_element(By.NAME, "CONFIRMPASSWORD").send_keys("alice-new-pw")
        self.follow(d.find_element(By.CSS_SELECTOR, "form[action='dopassword.srf'] button[type=submit]"))
        self.assertIn("Success: Password has Been Changed", d.find_element(By.TAG_NAME, "body").text)
        self.shot("password_changed")
        self.follow(d.find_element(By.LINK_TEXT, "Messages"))
        self.assertEqual(self.heading(), "Messages", "the session that changed the password goes on")
        self.follow(d.find_element(By.XPATH, "//div[@class='top']//button[text()='Log out']"))
        self.assertEqual(self.heading(), "Logged out")
        self.assertEqual(d.get_cookies(), [])
        old = d.find_element(By.TAG_NAME, "html")
        d.back()
        self.wait.until(page_left(old))
        self.assertEqual(self.heading(), "Sign-in failed")
        self.assertTrue(d.current_url.endswith("/zrweb/loginfailure.srf"))
        self.shot("back_after_logout")
        self.assertEqual(self.sign_in("index.srf", "alice", "alice-pw"), "Sign-in failed")
        self.assertEqual(self.sign_in("index.srf", "alice", "alice-new-pw"), "Messages")
        cookies = {c["name"]: c for c in d.get_cookies()}
        self.assertEqual(set(cookies), {"QVUSERNAME", "QVSESSION"})
        for cookie in cookies.values():
            self.assertTrue(cookie["httpOnly"])
            self.assertEqual(cookie["sameSite"], "Strict")
            self.assertEqual(cookie["path"], "/zrweb/")

    def test_administrator_stops_and_starts_the_services(self):
        d = self.driver
        for name in ("ZRSmtp", "ZRPop3"):
            install_stand_in(self.site, name)
        self.assertEqual(self.sign_in("admin_index.srf", "ADMINISTRATOR", "admin-pw"), "Services")

        def state(service):
            picture = d.find_element(By.ID, f"{service}-state")
            loaded = d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", picture)
            self.assertGreater(loaded, 0, "the state picture shows")
            return picture.get_attribute("src").rsplit("/", 1)[1], d.find_element(By.ID, f"{service}-text").text

        self.assertEqual(state("smtp"), ("feurouge.bmp", "Smtp Process Is Stopped"))
        self.assertEqual(state("pop3"), ("feurouge.bmp", "Pop3 Process Is Stopped"))
        steps = [
            ("admin_startsmtp.srf", "Smtp Process Has Been Started Successfully",
             {"smtp": ("feuvert.bmp", "Smtp Process Is Running"), "pop3": ("feurouge.bmp", "Pop3 Process Is Stopped")}),
            ("admin_startpop3.srf", "Pop3 Process Has Been Started Successfully",
             {"smtp": ("feuvert.bmp", "Smtp Process Is Running"), "pop3": ("feuvert.bmp", "Pop3 Process Is Running")}),
            ("admin_stopsmtp.srf", "Smtp Process Has Been Stopped Successfully",
             {"smtp": ("feurouge.bmp", "Smtp Process Is Stopped"), "pop3": ("feuvert.bmp", "Pop3 Process Is Running")}),
        ]
        for page, result, states in steps:
            self.follow(d.find_element(By.CSS_SELECTOR, f"form[action='{page}'] button"))
            self.assertEqual(self.wait.until(ec.presence_of_element_located((By.ID, "action-result"))).text, result)
            self.follow(d.find_element(By.LINK_TEXT, "Back to the services"))
            self.assertEqual(self.heading(), "Services")
            for service, expected in states.items():
                self.assertEqual(state(service), expected, page)
            self.shot("services_after_" + page.split(".")[0])
        self.assertEqual(service_state(self.site, "ZRSmtp"), "1")
        self.assertEqual(service_state(self.site, "ZRPop3"), "4")
        # The administration menu's Log out ends the administrator's session.
        self.follow(d.find_element(By.XPATH, "//div[@class='top']//button[text()='Log out']"))
        self.assertEqual(self.heading(), "Logged out")
        self.assertIn("The administrator session has ended.", d.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(d.get_cookies(), [])
        d.get(self.url("admin_state.srf"))
        self.assertEqual(self.heading(), "Administration: sign-in failed")


if __name__ == "__main__":
    unittest.main()
