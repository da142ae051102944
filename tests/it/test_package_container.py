"""The package under systemd: installed in a booted systemd-nspawn
container (the cached root with systemd, D-Bus, polkit and nginx, on an
overlay), the services run by their units, the web front end, the polkit
rule, a member of the group, remove and purge; the scenario is
package_root.scenario_systemd. A failure names its step first."""

import os
import sys
import unittest

import packagefixture as pf

# A run takes about three minutes on an idle 8-core machine and up to
# fourteen beside eight builds and another scenario (load 30 to 50); the
# group's waits and the web host by hand added some two minutes (five in
# all at load 17).
SCENARIO_LIMIT = 2400


class ContainerScenario(unittest.TestCase):
    def test_under_systemd_in_a_booted_container(self):
        pf.run_scenario_test(self, os.path.abspath(__file__), "--nspawn", ("systemd-nspawn", "nsenter", "unshare"),
                             pf.prepare_systemd_root, SCENARIO_LIMIT,
                             # The scenario process first in a process namespace of
                             # its own: the container ends with it, also when the
                             # test's time is up.
                             lambda argv: ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                                           *argv])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--nspawn":
        pf.main_of_scenario("scenario_systemd")
        sys.exit(0)
    unittest.main()
