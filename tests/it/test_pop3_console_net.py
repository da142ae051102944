"""The host tools of the ZRPop3 console: -hostaddr and -hostname against a
zone of the test's own (a private network namespace, unshare -r --net
--mount, whose resolv.conf names a dnsmasq on 192.0.2.53; this host owns
192.0.2.1 and its "Local Domain" is local.test), and -checklocal, which
needs no resolver. Skipped where network namespaces are refused."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, find_program, run_in_namespace  # noqa: E402

DNSMASQ = "/usr/sbin/dnsmasq"

# word 2 of the switch -> (exit code, the lines printed)
LOOKUPS = {
    ("-hostaddr", "www.example.test"): (0, ["Host Name 'www.example.test' is [192.0.2.80]",
                                            "Host www.example.test is Not Local",
                                            "Domain www.example.test is Not Local"]),
    # An address of this host: the host is local, and so is its name as a domain.
    ("-hostaddr", "mail.local.test"): (0, ["Host Name 'mail.local.test' is [192.0.2.1]",
                                           "Host mail.local.test is Local",
                                           "Domain mail.local.test is Local"]),
    ("-hostaddr", "local.test"): (0, ["Host Name 'local.test' is [192.0.2.1]", "Host local.test is Local",
                                      "Domain local.test is Local"]),
    ("-hostname", "192.0.2.80"): (0, ["Host Name '192.0.2.80' is [192.0.2.80]",
                                      "Host Name Found 'www.example.test'",
                                      "Host 192.0.2.80 is Not Local", "Domain 192.0.2.80 is Not Local"]),
    ("-hostaddr", "missing.example.test"): (1, ["Host Name 'missing.example.test' is [0.0.0.0]"]),
}


def inner(work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ("192.0.2.1", "192.0.2.53"):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    for name, text in (("resolv.conf", "nameserver 192.0.2.53\n"), ("hosts", "127.0.0.1 localhost\n")):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    dnsmasq = subprocess.Popen([DNSMASQ, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--bind-interfaces", "--listen-address=192.0.2.53", "--port=53", "--pid-file=",
                                "--host-record=www.example.test,192.0.2.80",
                                "--host-record=mail.local.test,192.0.2.1",
                                "--address=/local.test/192.0.2.1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    until = time.time() + 20
    while time.time() < until:
        if subprocess.run(["getent", "hosts", "www.example.test"], stdout=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    results = {}
    with Installation() as inst:
        inst.set_key("ZRSmtpServer", "Local Domain", "local.test")
        inst.set_key("ZRSmtpServer", "Local Host Name", "zr.local.test")
        inst.set_key("ZRSmtpServer", "Dns Server 1", "192.0.2.53")
        try:
            for switch, word in LOOKUPS:
                run = subprocess.run([find_program("ZRPop3"), switch, word], env=inst.env(), capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
                results[f"{switch} {word}"] = [run.returncode, run.stdout.decode(errors="replace")]
        finally:
            dnsmasq.terminate()
            dnsmasq.wait()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class HostTools(unittest.TestCase):
    def test_hostaddr_and_hostname_against_a_zone(self):
        if not os.access(DNSMASQ, os.X_OK):
            self.skipTest("dnsmasq is not installed")
        work = tempfile.mkdtemp(prefix="zrpop3net.")
        results = run_in_namespace(__file__, work, 300)
        for (switch, word), (code, lines) in LOOKUPS.items():
            with self.subTest(switch=switch, word=word):
                got_code, out = results[f"{switch} {word}"]
                self.assertEqual((got_code, out), (code, "".join(line + "\r\n" for line in lines)))


class CheckLocal(unittest.TestCase):
    def test_checklocal_prints_both_orders_and_says_which_are_local(self):
        cases = {
            "192.168.1.5": ["Long Address\t: 0501a8c0", "NetWork Address\t: c0a80105",
                            "NetWork Address\t: c0a80105 is Local"],
            "127.0.0.1": ["Long Address\t: 0100007f", "NetWork Address\t: 7f000001",
                          "NetWork Address\t: 7f000001 is Local"],
            "8.8.4.4": ["Long Address\t: 04040808", "NetWork Address\t: 08080404"],
        }
        with Installation() as inst:
            for address, lines in cases.items():
                with self.subTest(address=address):
                    run = subprocess.run([find_program("ZRPop3"), "-checklocal", address], env=inst.env(),
                                         capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual((run.returncode, run.stdout.decode()),
                                     (0, "".join(line + "\r\n" for line in lines)))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner(sys.argv[2])
    else:
        unittest.main()
