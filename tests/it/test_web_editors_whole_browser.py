"""The web table editor in headless Chromium keeps a cell whole or refuses
it: a distribution list of 60 addresses (1,319 bytes) edited through the
edit form (only Usage changed, then an address appended) reaches the
table file byte for byte; a line feed typed into any cell (a key, a user
name, any other column, on the new form and the edit form) is refused
naming the line break, and the files keep their bytes. (The forward page's
address is a one-line field: a browser never sends a line feed in it, and
the page refuses one a client posts: test_web_admin_pages.) Screenshots
are kept in <build>/test-artifacts."""

import os
import unittest

from webfixture import ARTIFACTS, HAVE_CHROMIUM, WebSite, chromium, page_left

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    pass  # HAVE_CHROMIUM is false

USERS = [("alice", "alice-pw", "alice", 0), ("ADMINISTRATOR", "admin-pw", "", 0)]
LIST = ",".join(f"member{n:03d}@example.org" for n in range(60))
MORE = ",member060@example.org"
REFUSED = "holds a line break, which ends a row of the table file"


@unittest.skipUnless(HAVE_CHROMIUM, "headless Chromium and Selenium are not installed")
class EditorsInTheBrowser(unittest.TestCase):
    def setUp(self):
        assert len(LIST) == 1319
        self.site = WebSite(users=USERS, config_files={
            "LocalUsers.txt": "alice@example.test|alice|||0||\r\n",
            "DistributionList.txt": f"team|{LIST}|0|\r\n"})
        self.addCleanup(self.site.close)
        self.driver = chromium(f"{self.site.inst.root}/chromium", 900)
        self.addCleanup(self.driver.quit)
        self.wait = WebDriverWait(self.driver, 20)

    def url(self, page):
        return f"{self.site.base}/zrweb/{page}"

    def file(self, name):
        with open(os.path.join(self.site.inst.config, name), "rb") as f:
            return f.read()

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

    def table(self, name):
        """The table's list page in the frame "right" of the menu page, where
        its links and forms show."""
        d = self.driver
        d.switch_to.default_content()
        d.get(self.url("admin_data.srf"))
        d.find_element(By.LINK_TEXT, name).click()
        d.switch_to.frame("right")
        self.wait.until(ec.text_to_be_present_in_element((By.TAG_NAME, "h2"), name))

    def save(self):
        self.follow(self.driver.find_element(By.XPATH, "//input[@value='Save']"))

    def body(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def test_a_long_list_is_kept_whole_by_the_edit_form(self):
        d = self.driver
        self.sign_in("admin_index.srf", "ADMINISTRATOR", "admin-pw")
        self.table("Distribution List")
        self.follow(d.find_element(By.XPATH, "//tr[td[text()='team']]//a[img[@alt='Edit']]"))
        field = d.find_element(By.NAME, "QVCOL01")
        self.assertEqual(field.get_attribute("value"), LIST, "the form shows the whole cell")
        usage = d.find_element(By.NAME, "QVCOL02")
        usage.clear()
        usage.send_keys("1")
        self.follow(d.find_element(By.XPATH, "//input[@value='Update']"))
        self.save()
        self.assertIn(f"team|{LIST}|1|".encode(), self.file("DistributionList.txt"))

        # An address appended at the end of the text.
        self.follow(d.find_element(By.XPATH, "//tr[td[text()='team']]//a[img[@alt='Edit']]"))
        field = d.find_element(By.NAME, "QVCOL01")
        field.send_keys(Keys.END, MORE)
        self.follow(d.find_element(By.XPATH, "//input[@value='Update']"))
        self.save()
        d.save_screenshot(os.path.join(ARTIFACTS, "web_editors_long_list.png"))
        self.assertIn(f"team|{LIST}{MORE}|1|".encode(), self.file("DistributionList.txt"))

    def test_a_line_feed_is_refused_in_every_cell(self):
        d = self.driver
        self.sign_in("admin_index.srf", "ADMINISTRATOR", "admin-pw")
        before = {name: self.file(name) for name in ("LocalUsers.txt", "LocalPop3Users.txt")}
        # Every column of the new-row form of the SMTP users, one at a time
        # (the rest filled in as a valid row), then a user name.
        cases = [("Local Smtp Users", column, ["x@example.test", "alice", "", "", "0", ""])
                 for column in range(6)]
        cases.append(("Local Pop3 Users", 0, ["newuser", "pw", "newuser", "0"]))
        for table, column, row in cases:
            with self.subTest(table=table, column=column):
                self.table(table)
                self.follow(d.find_element(By.XPATH, "//input[@value='Add']"))
                for index, value in enumerate(row):
                    typed = (value or "lf") + "\nX" if index == column else value
                    field = d.find_element(By.NAME, f"QVCOL{index:02d}")
                    field.clear()
                    field.send_keys(typed)
                self.follow(d.find_element(By.XPATH, "//input[@value='Create']"))
                text = self.body()
                self.assertIn("Unable to Add Record", text)
                self.assertTrue(REFUSED in text or "Holds a Control Character" in text, text)
        # The edit form refuses alike.
        self.table("Local Smtp Users")
        self.follow(d.find_element(By.XPATH, "//tr[td[text()='alice@example.test']]//a[img[@alt='Edit']]"))
        d.find_element(By.NAME, "QVCOL03").send_keys("fwd\nX@example.org")
        self.follow(d.find_element(By.XPATH, "//input[@value='Update']"))
        self.assertIn("Unable to Modify Record", self.body())
        self.save()
        for name, text in before.items():
            self.assertEqual(self.file(name), text, name)


if __name__ == "__main__":
    unittest.main()
