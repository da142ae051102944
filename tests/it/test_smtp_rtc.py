"""The RTC line of ZRSmtp: with "Under RTC Control" on, the mailer sends
nothing until a retrieval pass has run "RTC Connect Command"; the mailer
pass that then works the queue runs "RTC DisConnect Command" at its end.
The commands are scripts that append their name to a file; the queued
message is for a domain routed to a loopback forwarder, which the mailer
refuses at once, so a worked queue shows as the pair moved on to
DomainsMail1."""

import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zrfixture import Installation  # noqa: E402

STEM = "20240101000000000000321"


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class RtcLine(unittest.TestCase):
    def test_mailer_waits_for_the_retrieval_to_connect_and_disconnects_after_its_pass(self):
        with Installation() as inst:
            trace = os.path.join(inst.home, "rtc-trace.txt")
            commands = {}
            for name in ("connect", "disconnect"):
                path = os.path.join(inst.home, name + ".sh")
                with open(path, "w") as f:
                    f.write(f"#!/bin/sh\necho {name} >> '{trace}'\n")
                os.chmod(path, 0o755)
                commands[name] = path
            keys = {"port": "0", "Smtp Service IP": "127.0.0.1", "Local Domain": "local.test",
                    "Local Host Name": "mx", "Check Email DnsBL": "0", "Sleep On DNS Black List": "0",
                    "Under RTC Control": "1", "RTC Connect Command": commands["connect"],
                    "RTC DisConnect Command": commands["disconnect"], "RTC Wait Command": "10",
                    "Pop3 Retrieve Enable": "1", "Sleep Before POP3 Retriever": "4",
                    "Forwarding Host": "127.0.0.1"}
            for key, value in keys.items():
                inst.set_key("ZRSmtpServer", key, value)
            folder = os.path.join(inst.home, "Domains", "far.test")
            os.makedirs(folder)
            with open(os.path.join(folder, STEM + ".in"), "wb") as f:
                f.write(b"From: a@local.test\r\nSubject: rtc\r\n\r\nbody\r\n")
            with open(os.path.join(folder, STEM + ".rcpt"), "wb") as f:
                f.write(b"<a@local.test\r\n>user@far.test\r\n")

            def queued(phase):
                return glob.glob(os.path.join(inst.home, phase, "far.test", STEM + ".rcpt"))

            program = inst.start("ZRSmtp", "-debug")
            try:
                # The first mailer pass comes before any retrieval pass.
                self.assertTrue(wait_for(lambda: "SML: RTC Not Currently Active." in inst.log(), 20))
                self.assertTrue(queued("Domains"))
                self.assertFalse(os.path.exists(trace))
                # The retrieval pass connects and wakes the mailer, whose pass
                # works the queue and disconnects.
                self.assertTrue(wait_for(lambda: queued("DomainsMail1"), 30), inst.log()[-3000:])
                wait_for(lambda: os.path.exists(trace) and open(trace).read().count("\n") >= 2, 20)
                with open(trace) as f:
                    self.assertEqual(f.read(), "connect\ndisconnect\n")
                self.assertFalse(queued("Domains"))
            finally:
                program.stop()


if __name__ == "__main__":
    unittest.main()
