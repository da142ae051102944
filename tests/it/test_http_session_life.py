"""A web session lives "Session Life Time" seconds (at its floor, 60) past
its last use: requests keep it beyond the time since sign-in, idleness
ends it. Slow by nature (about two minutes), so it stands alone."""

import time
import unittest

from httpfixture import HttpServer


class SessionLife(unittest.TestCase):
    def test_use_keeps_a_session_and_idleness_ends_it(self):
        server = HttpServer(keys={"Session Life Time": "60"})
        try:
            jar, _, _, _ = server.sign_in()
            signed_in = time.monotonic()
            for pause in (35, 35):
                time.sleep(pause)
                body = server.curl("/top.html", jar=jar)[2]
                self.assertIn(b"Quillmere web mail", body)
            self.assertGreater(time.monotonic() - signed_in, 65)
            time.sleep(63)
            self.assertIn(b"Sign-in failed", server.curl("/top.html", jar=jar)[2])
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
