"""The package's life without systemd: installed, upgraded, removed and
purged in a throwaway Debian 12 root (the cached debootstrap minbase root as
the lower layer of an overlay) inside private PID, network and mount
namespaces, with the services under the local service manager; the
scenario is package_root.scenario. A failure names its step first."""

import os
import sys
import unittest

import packagefixture as pf

# A run took about two minutes on an idle 8-core machine and seven to
# nine beside eight builds and another container (load 30 to 50); the
# group's waits and the web host by hand added some two minutes (eight in
# all at load 20 to 30).
SCENARIO_LIMIT = 2400


def in_namespaces(argv):
    # The scenario's shell is the first process of the process namespace:
    # what the scenario started (the services, a hung command) ends with it,
    # and it ends with unshare when the test's time is up.
    return ["unshare", "--net", "--pid", "--mount", "--fork", "--kill-child", "--mount-proc", "/bin/bash", "-c",
            '"$@" & wait $!', "zrpkg", *argv]


class ChrootScenario(unittest.TestCase):
    def test_install_upgrade_remove_purge_in_a_throwaway_root(self):
        probe = pf.run(["unshare", "--net", "--pid", "--mount", "--fork", "true"])
        if probe.returncode != 0 and ("Operation not permitted" in probe.stderr or "denied" in probe.stderr):
            self.skipTest("private namespaces are refused here: " + probe.stderr.strip()[-300:])
        pf.run_scenario_test(self, os.path.abspath(__file__), "--inner", ("unshare", "chroot", "runuser"),
                             pf.prepare_root, SCENARIO_LIMIT, in_namespaces)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        pf.main_of_scenario("scenario")
        sys.exit(0)
    unittest.main()
