"""The package's life without systemd: installed, upgraded, removed and
purged in a throwaway Debian 12 root (the cached debootstrap minbase root as
the lower layer of an overlay) inside private PID, network and mount
namespaces, with the services under the local service manager; the
scenario is package_root.scenario. A failure names its step first."""

import os
import shutil
import sys
import unittest

import packagefixture as pf

# A run on an idle 8-core machine takes about two minutes; loaded (builds
# and another container beside it) several times that.
SCENARIO_LIMIT = 1500


class ChrootScenario(unittest.TestCase):
    def test_install_upgrade_remove_purge_in_a_throwaway_root(self):
        if os.geteuid() != 0:
            self.skipTest("the throwaway root needs root (chroot, mounts)")
        for tool in ("unshare", "chroot", "runuser"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing")
        server, _ = pf.make_packages()
        pf.prepare_root(pf.depends(server))
        with pf.new_work("zrpkg") as work:
            shutil.copy(server, os.path.join(work, "quillmere_N.deb"))
            pf.next_version(server, os.path.join(work, "quillmere_N1.deb"), work)
            inner = ["/bin/bash", "-c", '"$1" "$2" --inner "$3" & wait $!', "zrpkg", sys.executable,
                     os.path.abspath(__file__), work]
            argv = ["unshare", "--net", "--pid", "--mount", "--fork", "--mount-proc", *inner]
            probe = pf.run(["unshare", "--net", "--pid", "--mount", "--fork", "true"])
            if probe.returncode != 0 and ("Operation not permitted" in probe.stderr or "denied" in probe.stderr):
                self.skipTest("private namespaces are refused here: " + probe.stderr.strip()[-300:])
            pf.scenario_result(self, argv, work, SCENARIO_LIMIT)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        pf.main_of_scenario("scenario")
        sys.exit(0)
    unittest.main()
