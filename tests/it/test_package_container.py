"""The package under systemd: installed in a booted systemd-nspawn
container (the cached root with systemd, D-Bus, polkit and nginx, on an
overlay), the services run by their units, the web front end, the polkit
rule, a member of the group, remove and purge; the scenario is
package_root.scenario_systemd. A failure names its step first."""

import os
import shutil
import sys
import unittest

import packagefixture as pf

# A run on an idle 8-core machine takes about three minutes; loaded (builds
# and another container beside it) several times that.
SCENARIO_LIMIT = 1500


class ContainerScenario(unittest.TestCase):
    def test_under_systemd_in_a_booted_container(self):
        if os.geteuid() != 0:
            self.skipTest("the container needs root")
        for tool in ("systemd-nspawn", "nsenter", "unshare"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing (scripts/deps installs systemd-container)")
        server, _ = pf.make_packages()
        pf.prepare_systemd_root(pf.depends(server))
        with pf.new_work("zrspawn") as work:
            shutil.copy(server, os.path.join(work, "quillmere_N.deb"))
            argv = ["unshare", "--mount", "--fork", sys.executable, os.path.abspath(__file__), "--nspawn", work]
            try:
                pf.scenario_result(self, argv, work, SCENARIO_LIMIT)
            except AssertionError as e:
                if "NSPAWN-DOES-NOT-BOOT" in str(e):
                    self.skipTest("systemd-nspawn does not boot the root here: " + str(e)[-300:])
                raise


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--nspawn":
        pf.main_of_scenario("scenario_systemd")
        sys.exit(0)
    unittest.main()
