"""The Debian packages: made by cpack from the build, looked at with dpkg-deb,
lintian and systemd-analyze, then installed, upgraded, removed and purged in a
throwaway Debian 12 root (debootstrap minbase, cached under
~/.cache/quillmere) inside private PID, network and mount namespaces, where
the two services must answer SMTP and IMAP and keep a mail across the upgrade.

A sanitizer build is not packaged; the throwaway root is skipped with a line
saying why where namespaces, debootstrap or the mirror are refused."""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ.get("ZR_BUILD_DIR", "")
DEBS = os.path.join(BUILD, "package", "debs")
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "quillmere")
ROOT = os.path.join(CACHE, "debian12-minbase")
READY = os.path.join(ROOT, ".quillmere-root-ready")
SYSTEMD_ROOT = os.path.join(CACHE, "debian12-systemd")
SYSTEMD_READY = os.path.join(SYSTEMD_ROOT, ".quillmere-root-ready")
SYSTEMD_PACKAGES = ("systemd", "systemd-sysv", "dbus", "polkitd", "procps", "nginx")
MIRROR = os.environ.get("ZR_DEBIAN_MIRROR", "http://deb.debian.org/debian")
HERE = os.path.dirname(os.path.abspath(__file__))
NGINX_SNIPPET = "/etc/nginx/snippets/quillmere-zrweb.conf"
# Programs the build runs for itself and never ships.
BUILD_ONLY = {"ZRWriteUnit", "ZRWriteConfigHelper"}


def cache_value(name):
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def run(argv, timeout=600, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


def deb(name):
    found = sorted(glob.glob(os.path.join(DEBS, f"{name}_*_amd64.deb")))
    return found[-1] if found else None


def listing(path):
    """The paths a package holds, without the leading '.'."""
    out = run(["dpkg-deb", "-c", path]).stdout
    return [line.split()[-1].lstrip(".") for line in out.splitlines() if line.strip()]


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise unittest.SkipTest("ZR_BUILD_DIR is not set")
        if cache_value("ZR_SANITIZE"):
            raise unittest.SkipTest("a sanitizer build is not packaged")
        for tool in ("cpack", "dpkg-deb"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (scripts/deps installs it)")
        made = run(["cpack", "-G", "DEB"], cwd=BUILD)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout[-3000:] + made.stderr[-3000:])
        cls.server = deb("quillmere")
        cls.desktop = deb("quillmere-desktop")

    def test_packages_hold_programs_units_and_machine_files(self):
        self.assertIsNotNone(self.server)
        self.assertIsNotNone(self.desktop)
        server = listing(self.server)
        for path in ("/opt/quillmere/bin/ZRSmtp", "/opt/quillmere/bin/ZRPop3", "/opt/quillmere/bin/OvaData",
                     "/opt/quillmere/bin/ZRInst", "/opt/quillmere/lib/libZRLibRtl.so",
                     "/opt/quillmere/bin/OvaConfigHelper.xml",
                     "/lib/systemd/system/ZRSmtp.service", "/lib/systemd/system/ZRPop3.service",
                     "/lib/systemd/system/OvaData.service", "/usr/share/polkit-1/rules.d/50-quillmere.rules",
                     "/usr/lib/tmpfiles.d/quillmere.conf", "/usr/share/doc/quillmere/copyright",
                     "/usr/share/lintian/overrides/quillmere"):
            self.assertIn(path, server)
        if os.path.exists(os.path.join(BUILD, "bin", "ZRWebHost")):
            for path in ("/opt/quillmere/bin/ZRWebHost", "/opt/quillmere/bin/libZRWebIsapi.so",
                         "/opt/quillmere/bin/libZRWeb.so", "/opt/quillmere/bin/libZRLibDyn.so",
                         "/opt/quillmere/bin/ZRWebPages/index.srf", "/opt/quillmere/bin/ZRWebPages/zrweb.css",
                         "/lib/systemd/system/zrweb.service", "/lib/systemd/system/zrweb.socket",
                         "/usr/lib/tmpfiles.d/quillmere-web.conf", NGINX_SNIPPET):
                self.assertIn(path, server)
            # The fragment is a configuration file: kept on remove, so an
            # nginx that includes it still starts.
            with tempfile.TemporaryDirectory() as tmp:
                run(["dpkg-deb", "-e", self.server, tmp], check=True)
                with open(os.path.join(tmp, "conffiles")) as f:
                    self.assertEqual(f.read().split(), [NGINX_SNIPPET])
        desktop = listing(self.desktop)
        for path in ("/opt/quillmere/bin/ZRMail", "/usr/share/applications/quillmere-zrmail.desktop",
                     "/opt/quillmere/bin/ZRWinMail", "/usr/share/applications/quillmere-zrwinmail.desktop"):
            self.assertIn(path, desktop)
        # Each menu entry starts a program the package holds.
        with tempfile.TemporaryDirectory() as tmp:
            run(["dpkg-deb", "-x", self.desktop, tmp], check=True)
            for entry in ("quillmere-zrmail.desktop", "quillmere-zrwinmail.desktop"):
                with open(os.path.join(tmp, "usr/share/applications", entry)) as f:
                    commands = [line.split("=", 1)[1].split()[0] for line in f if line.startswith("Exec=")]
                self.assertEqual(len(commands), 1, entry)
                self.assertIn(commands[0], desktop, entry)
        # A server without a display pulls no Qt.
        self.assertFalse([p for p in server if "ZRMail" in p])
        depends = run(["dpkg-deb", "-f", self.server, "Depends"]).stdout
        self.assertNotIn("qt6", depends.lower())
        self.assertIn("adduser", depends)
        self.assertIn("ssl-cert", depends)
        self.assertIn("quillmere (= ", run(["dpkg-deb", "-f", self.desktop, "Depends"]).stdout)

    def test_every_program_and_library_of_the_build_is_in_the_right_package(self):
        # Each program folder declares its own install() lines: a program
        # that forgot them, or one that landed in both packages, shows here.
        # A program linked against Qt belongs to quillmere-desktop, every
        # other one to quillmere.
        bin_dir = os.path.join(BUILD, "bin")
        built = sorted(name for name in os.listdir(bin_dir)
                       if not name.startswith("test_") and name not in BUILD_ONLY
                       and os.path.isfile(os.path.join(bin_dir, name))
                       and os.access(os.path.join(bin_dir, name), os.X_OK))
        self.assertIn("ZRSmtp", built)
        placed = {}
        for package in (self.server, self.desktop):
            for path in listing(package):
                folder, _, name = path.rpartition("/")
                if folder in ("/opt/quillmere/bin", "/opt/quillmere/lib") and name:
                    placed.setdefault(name, []).append(package)
        for name in built:
            needed = run(["readelf", "-d", os.path.join(bin_dir, name)]).stdout
            expected = self.desktop if "libQt6" in needed else self.server
            self.assertEqual(placed.get(name), [expected], name)

    def test_the_nginx_fragment_names_the_package_places_and_parses(self):
        if not os.path.exists(os.path.join(BUILD, "bin", "ZRWebHost")):
            self.skipTest("the web host is not built (libfcgi-dev is missing)")
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "deb")
            run(["dpkg-deb", "-x", self.server, tree], check=True)
            fragment = os.path.join(tree, NGINX_SNIPPET.lstrip("/"))
            with open(fragment) as f:
                text = f.read()
            self.assertNotIn("@", text)
            self.assertIn("fastcgi_pass unix:/run/quillmere-web/zrweb.sock;", text)
            self.assertIn("alias /opt/quillmere/bin/ZRWebPages/$1;", text)
            self.assertIn("client_max_body_size 15728640;", text)
            if not shutil.which("nginx"):
                self.skipTest("nginx is not installed")
            conf = os.path.join(tmp, "nginx.conf")
            with open(conf, "w") as f:
                f.write(f"pid {tmp}/nginx.pid;\nerror_log {tmp}/error.log;\nevents {{}}\n"
                        f"http {{ server {{ listen 127.0.0.1:8; include {fragment}; }} }}\n")
            result = run(["nginx", "-t", "-q", "-p", tmp, "-c", conf, "-e", os.path.join(tmp, "error.log")])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_lintian_reports_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/deps installs it)")
        # The debug packages too: their md5sums name paths below the root.
        debug = sorted(glob.glob(os.path.join(DEBS, "*-dbgsym_*.ddeb")))
        self.assertEqual(len(debug), 2, debug)
        result = run(["lintian", "--no-cfg", "--fail-on", "error", self.server, self.desktop, *debug])
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The one override is the add-on tree in /opt.
        shown = run(["lintian", "--no-cfg", "--show-overrides", self.server, self.desktop]).stdout
        overridden = {line.split()[2] for line in shown.splitlines() if line.startswith("O:")}
        self.assertEqual(overridden, {"dir-or-file-in-opt"}, shown)

    def test_binaries_are_stripped_and_their_debug_information_is_found_by_build_id(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree, debug = os.path.join(tmp, "deb"), os.path.join(tmp, "dbgsym")
            run(["dpkg-deb", "-x", self.server, tree], check=True)
            dbgsym = glob.glob(os.path.join(DEBS, "quillmere-dbgsym_*.ddeb"))
            self.assertTrue(dbgsym)
            run(["dpkg-deb", "-x", dbgsym[0], debug], check=True)
            for program in ("opt/quillmere/bin/ZRSmtp", "opt/quillmere/lib/libZRLibRtl.so"):
                path = os.path.join(tree, program)
                sections = run(["readelf", "-S", "-W", path]).stdout
                self.assertNotIn(".debug_info", sections, program)
                note = run(["readelf", "-n", path]).stdout
                build_id = re.search(r"Build ID: ([0-9a-f]+)", note).group(1)
                self.assertTrue(os.path.exists(os.path.join(
                    debug, "usr/lib/debug/.build-id", build_id[:2], build_id[2:] + ".debug")), program)
            # The package's run-time library knows its installation.
            with open(os.path.join(tree, "opt/quillmere/lib/libZRLibRtl.so"), "rb") as f:
                self.assertIn(b"/var/opt/quillmere\0", f.read())
            # Debian's hardening of the link: relocations read-only and
            # bound at start.
            for program in ("opt/quillmere/bin/ZRSmtp", "opt/quillmere/bin/ZRPop3", "opt/quillmere/lib/libZRLibRtl.so"):
                path = os.path.join(tree, program)
                self.assertIn("GNU_RELRO", run(["readelf", "-l", "-W", path]).stdout, program)
                self.assertRegex(run(["readelf", "-d", "-W", path]).stdout, r"FLAGS.*BIND_NOW", program)
            # Built with the rest of Debian's flags, as every build is
            # unless they were turned off or dpkg-buildflags is missing:
            # fortified C library calls and the stack protector.
            if cache_value("ZR_DEB_BUILDFLAGS") == "ON":
                for program in ("opt/quillmere/bin/ZRSmtp", "opt/quillmere/lib/libZRLibRtl.so"):
                    symbols = run(["readelf", "--dyn-syms", "-W", os.path.join(tree, program)]).stdout
                    self.assertIn("__stack_chk_fail", symbols, program)
                    self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)", program)
            # The build's date is the commit's, not the hour of the build.
            stamp = run(["git", "-C", os.path.dirname(os.path.dirname(HERE)), "log", "-1", "--format=%ct"]).stdout.strip()
            if stamp.isdigit() and not os.environ.get("SOURCE_DATE_EPOCH"):
                date = time.strftime("%a %b %d %H:%M %Y", time.gmtime(int(stamp)))
                section = run(["readelf", "-p", ".zrversion", os.path.join(tree, "opt/quillmere/bin/ZRSmtp")]).stdout
                self.assertIn("LegalCopyright=" + date, section)

    def test_units_pass_systemd_analyze_verify(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "deb")
            run(["dpkg-deb", "-x", self.server, tree], check=True)
            # verify wants the programs where ExecStart names them: the
            # extracted tree stands in for /opt/quillmere.
            units = []
            for unit in sorted(glob.glob(os.path.join(tree, "lib/systemd/system/*"))):
                with open(unit) as f:
                    text = f.read()
                name = os.path.basename(unit)
                copy = os.path.join(tmp, name)
                with open(copy, "w") as f:
                    f.write(text.replace("/opt/quillmere", os.path.join(tree, "opt/quillmere")))
                units.append(copy)
                if name not in ("ZRSmtp.service", "ZRPop3.service", "OvaData.service"):
                    continue
                self.assertIn("Type=notify\n", text)
                self.assertIn("User=quillmere\nGroup=quillmere\n", text)
                self.assertIn('Environment="ZR_HOME=/var/opt/quillmere"\n', text)
                self.assertIn("UMask=0007\n", text)
                self.assertEqual("AmbientCapabilities=CAP_NET_BIND_SERVICE\n" in text, name != "OvaData.service")
            self.assertEqual(len(units), 5 if os.path.exists(os.path.join(BUILD, "bin", "ZRWebHost")) else 3)
            result = run(["systemd-analyze", "verify", *units])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            # Every service is confined.
            for unit in units:
                if not unit.endswith(".service"):
                    continue
                result = run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit])
                level = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
                self.assertTrue(level, result.stdout[-1000:] + result.stderr)
                self.assertLessEqual(float(level.group(1)), 5.0, result.stdout)

    def test_a_second_packaging_gives_the_same_packages(self):
        # The packages' file times are the build's date, never the hour cpack
        # ran: packaging the same build again gives the same bytes.
        with tempfile.TemporaryDirectory() as tmp:
            made = run(["cpack", "-G", "DEB", "-B", tmp], cwd=BUILD)
            self.assertEqual(made.returncode, 0, made.stdout[-2000:] + made.stderr[-2000:])
            for first in (self.server, self.desktop, *glob.glob(os.path.join(DEBS, "*-dbgsym_*.ddeb"))):
                second = os.path.join(tmp, os.path.basename(first))
                with open(first, "rb") as a, open(second, "rb") as b:
                    self.assertTrue(a.read() == b.read(), os.path.basename(first))

    def test_install_upgrade_remove_purge_in_a_throwaway_root(self):
        if os.geteuid() != 0:
            self.skipTest("the throwaway root needs root (chroot, mounts)")
        for tool in ("unshare", "chroot"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing")
        prepare_root(self.depends())
        with tempfile.TemporaryDirectory(prefix="zrpkg") as work:
            shutil.copy(self.server, os.path.join(work, "quillmere_N.deb"))
            next_version(self.server, os.path.join(work, "quillmere_N1.deb"), work)
            inner = ["/bin/bash", "-c", 'PYTHONPATH="$1" "$2" "$3" --inner "$4" & wait $!', "zrpkg", HERE,
                     sys.executable, os.path.abspath(__file__), work]
            result = run(["unshare", "--net", "--pid", "--mount", "--fork", "--mount-proc", *inner], timeout=600)
            if result.returncode != 0 and "unshare" in result.stderr and (
                    "Operation not permitted" in result.stderr or "denied" in result.stderr):
                self.skipTest("private namespaces are refused here: " + result.stderr.strip()[-300:])
            self.assertEqual(result.returncode, 0, result.stdout[-6000:] + result.stderr[-6000:])
            self.assertIn("scenario passed", result.stdout)


    def test_under_systemd_in_a_booted_container(self):
        if os.geteuid() != 0:
            self.skipTest("the container needs root")
        for tool in ("systemd-nspawn", "nsenter", "unshare"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing (scripts/deps installs systemd-container)")
        prepare_systemd_root(self.depends())
        with tempfile.TemporaryDirectory(prefix="zrspawn") as work:
            shutil.copy(self.server, os.path.join(work, "quillmere_N.deb"))
            result = run(["unshare", "--mount", "--fork", sys.executable, os.path.abspath(__file__), "--nspawn",
                          work], timeout=600, env={**os.environ, "PYTHONPATH": HERE})
            if result.returncode == 77:
                self.skipTest("systemd-nspawn does not boot the root here: " + result.stdout.strip()[-300:])
            self.assertEqual(result.returncode, 0, result.stdout[-6000:] + result.stderr[-6000:])
            self.assertIn("scenario passed", result.stdout)

    def depends(self):
        return [re.split(r"[ (]", alt.split("|")[0].strip())[0]
                for alt in run(["dpkg-deb", "-f", self.server, "Depends"]).stdout.split(",") if alt.strip()]


def chroot_install(root, packages):
    """apt-get install in a cached root (through the mirror); a SkipTest
    when the mirror refuses."""
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive"}
    got = run(["chroot", root, "sh", "-c", "apt-get update -qq && apt-get install -y -qq "
               "--no-install-recommends " + " ".join(packages)], env=env, timeout=900)
    if got.returncode != 0:
        raise unittest.SkipTest("the mirror refused " + " ".join(packages) + ": " +
                                (got.stdout + got.stderr).strip()[-300:])
    run(["chroot", root, "apt-get", "clean"], env=env)


def missing_in(root, packages):
    admin = os.path.join(root, "var/lib/dpkg")
    return [p for p in packages
            if "install ok installed" not in run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status}",
                                                  p]).stdout]


def prepare_systemd_root(depends):
    """The cached root with systemd, D-Bus and polkit besides, for nspawn."""
    prepare_root(depends)
    with open(os.path.join(CACHE, "debian12-systemd.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(SYSTEMD_READY):
            tmp = SYSTEMD_ROOT + ".tmp"
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.rmtree(SYSTEMD_ROOT, ignore_errors=True)
            run(["cp", "-a", ROOT, tmp], check=True)
            try:
                chroot_install(tmp, SYSTEMD_PACKAGES)
            except unittest.SkipTest:
                shutil.rmtree(tmp, ignore_errors=True)
                raise
            os.rename(tmp, SYSTEMD_ROOT)
            open(SYSTEMD_READY, "w").close()
        missing = missing_in(SYSTEMD_ROOT, list(depends) + list(SYSTEMD_PACKAGES))
        if missing:
            chroot_install(SYSTEMD_ROOT, missing)


def prepare_root(depends):
    """The cached Debian 12 minbase root with the package's dependencies,
    made once (debootstrap) and completed when a dependency is new."""
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, "debian12-minbase.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(READY):
            if not shutil.which("debootstrap"):
                raise unittest.SkipTest("debootstrap is not installed (scripts/deps installs it)")
            tmp = ROOT + ".tmp"
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.rmtree(ROOT, ignore_errors=True)
            made = run(["debootstrap", "--variant=minbase", "--include=" + ",".join(depends), "bookworm", tmp,
                        MIRROR], timeout=1200)
            if made.returncode != 0:
                shutil.rmtree(tmp, ignore_errors=True)
                raise unittest.SkipTest("debootstrap could not reach the mirror " + MIRROR + ": " +
                                        (made.stdout + made.stderr).strip()[-300:])
            os.rename(tmp, ROOT)
            open(READY, "w").close()
        missing = missing_in(ROOT, depends)
        if missing:
            chroot_install(ROOT, missing)


def next_version(path, out, work):
    """The same package one version up, for the upgrade."""
    tree = os.path.join(work, "next")
    run(["dpkg-deb", "-R", path, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    text = re.sub(r"^Version: (.*)$", lambda m: "Version: " + m.group(1) + ".1", text, flags=re.M)
    with open(control, "w") as f:
        f.write(text)
    run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True)
    shutil.rmtree(tree)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        import package_root
        package_root.scenario(ROOT, sys.argv[2])
        print("scenario passed")
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[1] == "--nspawn":
        import package_root
        package_root.scenario_systemd(SYSTEMD_ROOT, sys.argv[2])
        print("scenario passed")
        sys.exit(0)
    unittest.main()
