"""Web sessions through nginx and the web host, with curl: a session is
the user's own, ends at logout (its form's POST, never a link), when the
row is disabled and when the password changes; no read and no refusal
touches the browser's cookies; no password in a query string signs anyone
in; a cross-site POST is refused; what a request echoes is escaped."""

import os
import re
import unittest

from webfixture import WebSite, install_stand_in, service_state, stop_stand_in, token_of, users_file, USERS

DELETED = ["QVUSERNAME=; Path=/zrweb/; Max-Age=0; HttpOnly; SameSite=Strict",
           "QVSESSION=; Path=/zrweb/; Max-Age=0; HttpOnly; SameSite=Strict"]


def set_cookies(headers):
    return re.findall(r"^Set-Cookie: ([^\r\n]*)", headers, re.M)


class Sessions(unittest.TestCase):
    def setUp(self):
        self.site = WebSite(moved_clock=True)

    def tearDown(self):
        stop_stand_in(self.site, "ZRSmtp")
        self.site.close()

    def refused(self, path, cookie, target="loginfailure.srf", *args):
        code, headers, body = self.site.curl(path, *args, cookie=cookie)
        self.assertEqual(code, 302, path)
        self.assertIn(f"Location: {target}", headers)
        self.assertEqual(set_cookies(headers), [], "a refusal signs no one out")
        return body

    def test_a_session_belongs_to_its_user(self):
        site = self.site
        code, headers, alice = site.sign_in()
        self.assertEqual(code, 200)
        self.assertRegex(alice, r"^[0-9a-f]{16}$")
        self.assertEqual(set_cookies(headers), ["QVUSERNAME=alice; Path=/zrweb/; HttpOnly; SameSite=Strict",
                                                f"QVSESSION={alice}; Path=/zrweb/; HttpOnly; SameSite=Strict"])
        self.assertIn("Cache-Control: no-store", headers)
        own = f"QVUSERNAME=alice; QVSESSION={alice}"
        self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=own)[0], 200)

        install_stand_in(site, "ZRSmtp", start=True)
        self.assertEqual(service_state(site, "ZRSmtp"), "4")
        cases = [
            ("/zrweb/listofmessages.srf", "", "loginfailure.srf"),
            ("/zrweb/listofmessages.srf", f"QVSESSION={alice}", "loginfailure.srf"),
            ("/zrweb/listofmessages.srf", f"QVUSERNAME=bob; QVSESSION={alice}", "loginfailure.srf"),
            ("/zrweb/listofmessages.srf?QVUSERNAME=bob", own, "loginfailure.srf"),
            ("/zrweb/admin_logout.srf?QVUSERNAME=ADMINISTRATOR", own, "admin_loginfailure.srf"),
            ("/zrweb/admin_logout.srf", f"QVUSERNAME=ADMINISTRATOR; QVSESSION={alice}", "admin_loginfailure.srf"),
            ("/zrweb/admin_logout.srf", f"QVSESSION={alice}", "admin_loginfailure.srf"),
            ("/zrweb/listofmessages.srf?QVUSERNAME=alice&QVPASSWORD=alice-pw", "", "loginfailure.srf"),
        ]
        for path, cookie, target in cases:
            with self.subTest(path=path, cookie=cookie):
                self.refused(path, cookie, target)
        # Her own session, with its own token, is no administrator's.
        code, headers, _ = site.curl("/zrweb/admin_stopsmtp.srf", "--data", f"QVTOKEN={token_of(own)}", cookie=own)
        self.assertEqual(code, 303)
        self.assertIn("Location: admin_loginfailure.srf", headers)
        self.assertEqual(set_cookies(headers), [])
        self.assertEqual(service_state(site, "ZRSmtp"), "4", "her own session stopped nothing")
        self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=own)[0], 200)

        # A link to a sign-out page (the mail pages' and the settings
        # pages') shows its form and ends nothing; the form's POST with the
        # token ends the session at once.
        for page in ("logout.srf", "settings_logout.srf"):
            with self.subTest(page=page):
                if page != "logout.srf":
                    own = f"QVUSERNAME=alice; QVSESSION={site.sign_in()[2]}"
                code, headers, body = site.curl("/zrweb/" + page, cookie=own)
                self.assertEqual(code, 200)
                self.assertEqual(set_cookies(headers), [])
                self.assertIn(f'name="QVTOKEN" value="{token_of(own)}"'.encode(), body)
                self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=own)[0], 200)
                code, headers, _ = site.curl("/zrweb/" + page, "--data", "QVTOKEN=" + "0" * 32, cookie=own)
                self.assertEqual(code, 403)
                self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=own)[0], 200)
                code, headers, _ = site.curl("/zrweb/" + page, "--data", f"QVTOKEN={token_of(own)}", cookie=own)
                self.assertEqual(code, 200)
                self.assertEqual(set_cookies(headers), DELETED)
                self.refused("/zrweb/listofmessages.srf", own)

    def test_no_read_signs_anyone_out(self):
        # A link in a mail or an image on another page: the sign-in and
        # failure pages, an administration page read by a mailbox user, a
        # page naming another user. Each answers its page or the failure
        # page, sets no cookie, and both sessions live on.
        site = self.site
        alice = f"QVUSERNAME=alice; QVSESSION={site.sign_in()[2]}"
        admin = f"QVUSERNAME=ADMINISTRATOR; QVSESSION={site.sign_in('ADMINISTRATOR', 'admin-pw')[2]}"
        reads = ["index.srf", "loginfailure.srf", "ZRWeb.srf", "admin_index.srf", "admin_loginfailure.srf",
                 "settings_login.srf", "settings_loginfailure.srf", "admin_state.srf", "admin_data.srf",
                 "admin_logout.srf", "logout.srf", "listofmessages.srf?QVUSERNAME=bob",
                 "admin_state.srf?QVUSERNAME=alice", "whoisresult.srf?QVIPADDRESS=192.0.2.1"]
        for cookie in (alice, admin):
            for page in reads:
                for method in ([], ["-I"]):
                    with self.subTest(cookie=cookie.split(";")[0], page=page, method=method):
                        code, headers, _ = site.curl("/zrweb/" + page, *method, cookie=cookie)
                        self.assertIn(code, (200, 302))
                        self.assertEqual(set_cookies(headers), [])
            self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=alice)[0], 200)
            self.assertEqual(site.curl("/zrweb/admin_state.srf", cookie=admin)[0], 200)

    def test_use_keeps_a_session_and_idleness_ends_it(self):
        # "Session Life Time" is 120 s: each request is a use; the host's
        # clock is moved on (a second of slack either way for the requests'
        # own time; the exact bounds are the handler's unit tests).
        site = self.site
        _, _, alice = site.sign_in()
        own = f"QVUSERNAME=alice; QVSESSION={alice}"
        for _ in range(2):
            site.inst.move_clock(118)
            self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=own)[0], 200)
        site.inst.move_clock(121)
        self.refused("/zrweb/listofmessages.srf", own)

    def test_a_disabled_row_and_a_new_password_end_the_session(self):
        site = self.site
        _, _, alice = site.sign_in()
        _, _, bob = site.sign_in("bob", "bob-pw")
        # The administrator disables alice in the users file.
        rows = [(u, p, m, 1 if u == "alice" else d) for u, p, m, d in USERS]
        path = os.path.join(site.inst.config, "LocalPop3Users.txt")
        with open(path + ".new", "w", newline="") as f:
            f.write(users_file(rows))
        os.replace(path + ".new", path)
        self.refused("/zrweb/listofmessages.srf", f"QVUSERNAME=alice; QVSESSION={alice}")
        bob_cookie = f"QVUSERNAME=bob; QVSESSION={bob}"
        self.assertEqual(site.curl("/zrweb/listofmessages.srf", cookie=bob_cookie)[0], 200)

        # bob changes his password on the public form: his session ends, the
        # old password no longer signs in, the new one does.
        code, _, body = site.curl("/zrweb/ZRWebDoChangePassword.srf", "--data-urlencode", "USERNAME=bob",
                                  "--data-urlencode", "OLDPASSWORD=bob-pw", "--data-urlencode", "NEWPASSWORD=bob-new",
                                  "--data-urlencode", "CONFIRMPASSWORD=bob-new")
        self.assertEqual(code, 200)
        self.assertIn(b"Success: Password has Been Changed", body)
        self.refused("/zrweb/listofmessages.srf", bob_cookie)
        self.assertEqual(site.sign_in("bob", "bob-pw")[2], "")
        self.assertNotEqual(site.sign_in("bob", "bob-new")[2], "")

    def test_cross_site_posts_and_echoed_texts(self):
        site = self.site
        form = ["--data-urlencode", "QVUSERNAME=alice", "--data-urlencode", "QVPASSWORD=alice-pw"]
        code, _, _ = site.curl("/zrweb/listofmessages.srf", *form, "-H", "Origin: http://evil.test")
        self.assertEqual(code, 403)
        code, _, _ = site.curl("/zrweb/listofmessages.srf", *form, "-H", "Referer: http://evil.test/x")
        self.assertEqual(code, 403)
        code, _, _ = site.curl("/zrweb/listofmessages.srf", *form, "-H", f"Origin: {site.base}")
        self.assertEqual(code, 200)

        code, _, body = site.curl("/zrweb/ZRWeb.srf?note=%3Cscript%3Ealert(1)%3C/script%3E&QVPASSWORD=url-Secret-9",
                                  cookie="c=<img src=x onerror=alert(2)>")
        self.assertEqual(code, 200)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", body)
        self.assertIn(b"&lt;img src=x onerror=alert(2)&gt;", body)
        self.assertNotIn(b"<script>alert", body)
        self.assertNotIn(b"url-Secret-9", body)


if __name__ == "__main__":
    unittest.main()
