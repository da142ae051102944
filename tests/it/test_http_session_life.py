"""A web session lives "Session Life Time" seconds (at its floor, 60) past
its last use: requests keep it beyond the time since sign-in, idleness
ends it. The server's clock is moved on between the requests."""

import unittest

from httpfixture import HttpServer


class SessionLife(unittest.TestCase):
    def test_use_keeps_a_session_and_idleness_ends_it(self):
        server = HttpServer(keys={"Session Life Time": "60"}, moved_clock=True)
        try:
            jar, _, _, _ = server.sign_in()
            for pause in (35, 35):
                server.inst.move_clock(pause)
                body = server.curl("/top.html", jar=jar)[2]
                self.assertIn(b"Quillmere web mail", body)
            # 70 s after the sign-in; 59 s after the last use it still lives.
            server.inst.move_clock(59)
            self.assertIn(b"Quillmere web mail", server.curl("/top.html", jar=jar)[2])
            server.inst.move_clock(61)
            self.assertIn(b"Sign-in failed", server.curl("/top.html", jar=jar)[2])
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
