"""The Debian packages: made by cpack from the build and looked at with
dpkg-deb, nm, lintian and systemd-analyze; the settings reader of the purge
against the programs' own. Their life in a throwaway root is
test_package_chroot.py's and test_package_container.py's (each its own
ctest entry and time limit, after this one).

A sanitizer build is not packaged."""

import glob
import os
import re
import shutil
import tempfile
import time
import unittest

from packagefixture import BUILD, DEBS, HERE, cache_value, make_packages, run

NGINX_SNIPPET = "/etc/nginx/snippets/quillmere-zrweb.conf"
# Programs the build runs for itself and never ships.
BUILD_ONLY = {"ZRWriteUnit", "ZRWriteConfigHelper"}
# Names that only tests may link: none of them is in a shipped binary.
TEST_SEAMS = re.compile(r"ForTests\b|waitMsOf")


def listing(path):
    """The paths a package holds, without the leading '.'."""
    out = run(["dpkg-deb", "-c", path]).stdout
    return [line.split()[-1].lstrip(".") for line in out.splitlines() if line.strip()]


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Made by the ctest entry it.package_make before this test and the
        # scenarios; made here when missing (a run of this file alone).
        cls.server, cls.desktop = make_packages()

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

    def test_no_shipped_binary_carries_a_test_seam(self):
        # Every ELF file of both packages, by its symbols (the dynamic ones
        # of the stripped file, all of them in its debug file) and by the
        # names its debug information holds.
        if not shutil.which("nm"):
            self.skipTest("nm is not installed (binutils)")
        with tempfile.TemporaryDirectory() as tmp:
            checked = 0
            for package, debug in ((self.server, "quillmere-dbgsym"), (self.desktop, "quillmere-desktop-dbgsym")):
                tree, symbols = os.path.join(tmp, os.path.basename(package)), os.path.join(tmp, debug)
                run(["dpkg-deb", "-x", package, tree], check=True)
                run(["dpkg-deb", "-x", glob.glob(os.path.join(DEBS, debug + "_*.ddeb"))[0], symbols], check=True)
                for base, _, names in os.walk(tree):
                    for name in names:
                        path = os.path.join(base, name)
                        with open(path, "rb") as f:
                            if os.path.islink(path) or f.read(4) != b"\x7fELF":
                                continue
                        note = run(["readelf", "-n", path]).stdout
                        build_id = re.search(r"Build ID: ([0-9a-f]+)", note).group(1)
                        debug_file = os.path.join(symbols, "usr/lib/debug/.build-id", build_id[:2],
                                                  build_id[2:] + ".debug")
                        self.assertTrue(os.path.exists(debug_file), path)
                        names_in = run(["nm", "-C", "-D", path]).stdout + run(["nm", "-C", debug_file]).stdout
                        self.assertFalse(TEST_SEAMS.findall(names_in), name)
                        # The debug information's names, uncompressed in the file.
                        with open(debug_file, "rb") as f:
                            self.assertFalse(TEST_SEAMS.findall(f.read().decode("latin-1")), name)
                        checked += 1
            self.assertGreater(checked, 10)

    def test_purge_reads_the_settings_as_the_programs_do(self):
        # The purge finds the folders of mail in the settings with a reader
        # of its own (the programs are gone by then): it must read a value
        # as the programs' INI layer does, written however a person writes
        # it.
        reader = os.path.join(BUILD, "tests", "bin", "zrplat_ini")
        if not os.path.exists(reader):
            self.skipTest("the tests' helper zrplat_ini is not built")
        with open(os.path.join(BUILD, "package", "scripts", "postrm")) as f:
            script = f.read()
        # (The account's part runs here as the test's own user.)
        function = 'account=quillmere; as_quillmere() { "$@"; }\n' + \
            re.search(r"^ini_program='.*?^'\n", script, re.M | re.S).group(0) + \
            "".join(re.search(rf"^{name}\(\) \{{\n.*?^\}}\n", script, re.M | re.S).group(0)
                    for name in ("ini_read", "settings_file", "ini_value"))
        cases = [
            "[ZRPop3Server]\nPop3Done Directory=/srv/done\n",
            "[ZRPop3Server]\n   Pop3Done Directory = /srv/done   \n",
            "[ZRPop3Server]\r\npop3done directory\t=\t\"/srv/quoted dir\"\r\n",
            "[zrpop3server]\nPOP3DONE DIRECTORY='/srv/single'\n",
            "[ZRPop3Server]\nPop3Done Directory=\"/srv/unbalanced\n",
            "[ZRPop3Server]\nPop3Done Directory=relative/done\n",
            "[ZRPop3Server]\nPop3Done Directory=\n",
            "[ZRPop3Server]\nPop3Done Directory=\"\"\n",
            "[ZRPop3Server]\nPop3Done Directory=/first\nPop3Done Directory=/second\n",
            "[ZRPop3Server]\n;Pop3Done Directory=/comment\n# Pop3Done Directory=/hash\n",
            "[Other]\nPop3Done Directory=/other\n[ZRPop3Server]\nPop3Done Directory=/mine\n",
            "[ZRPop3Server]\nMail Directory=/m\n[Other]\n[ZRPop3Server]\nPop3Done Directory=/late\n",
            "\ufeff[ZRPop3Server]\nPop3Done Directory=/after-bom\n",
            "[ ZRPop3Server ]\nPop3Done Directory=/blank-section\n",
            "[ZRPop3Server]\nPop3Done Directory=/a=b\n",
            "[ZRPop3Server]\n",
        ]
        with tempfile.TemporaryDirectory() as tmp:
            ini = os.path.join(tmp, "ZRPop3Server.ini")
            for text in cases:
                with open(ini, "w", encoding="utf-8", newline="") as f:
                    f.write(text)
                theirs = run([reader, "get", ini, "ZRPop3Server", "Pop3Done Directory"])
                ours = run(["sh", "-c", function + 'config="$1"; ini_value ZRPop3Server "Pop3Done Directory"',
                            "sh", tmp])
                self.assertEqual(ours.returncode, 0, ours.stderr)
                self.assertEqual(ours.stdout.rstrip("\n"), theirs.stdout if theirs.returncode == 0 else "",
                                 repr(text))
            # What the programs would not read either (they take defaults,
            # never the folders the file names): said by the exit status,
            # at once, a FIFO never opened, a huge file never read; a link
            # to a regular file is read, a dangling one is no file.
            os.unlink(ini)
            other = os.path.join(tmp, "other.ini")
            with open(other, "w") as f:
                f.write("[ZRPop3Server]\nPop3Done Directory=/linked\n")

            def huge():
                with open(ini, "w") as f:
                    f.write("[ZRPop3Server]\nPop3Done Directory=/big\n")
                os.truncate(ini, (1 << 20) + 1)
            unreadable = [(lambda: os.mkfifo(ini), 2, ""), (huge, 2, ""),
                          (lambda: os.mkdir(ini), 2, ""),
                          (lambda: os.symlink(other, ini), 0, "/linked"),
                          (lambda: os.symlink(os.path.join(tmp, "gone"), ini), 0, "")]
            for make, status, value in unreadable:
                make()
                ours = run(["sh", "-c", function + 'config="$1"; ini_value ZRPop3Server "Pop3Done Directory"',
                            "sh", tmp], timeout=30)
                self.assertEqual((ours.returncode, ours.stdout.rstrip("\n")), (status, value), ours.stderr)
                (os.rmdir if os.path.isdir(ini) and not os.path.islink(ini) else os.unlink)(ini)

        # The settings moved to another file by the redirect: the program
        # itself says which folder is in force (its -mailfolders word).
        program = os.path.join(BUILD, "bin", "ZRPop3")
        with tempfile.TemporaryDirectory() as home:
            config, other = os.path.join(home, "Config"), os.path.join(home, "Other")
            redirects = [
                (f"[ZRPop3Server]\nPop3 Server Initialization File={other}/ZRPop3Server.ini\n",
                 f"[ZRPop3Server]\nPop3Done Directory={home}/moved\n"),
                (f'[zrpop3server]\r\n  pop3 server initialization file = "{other}/ZRPop3Server.ini"\r\n'
                 f"Pop3Done Directory={home}/not-this\r\n",
                 f"[ZRPop3Server]\n  Pop3Done Directory = '{home}/quoted'\n"),
                # Followed once: the second file's own redirect is not.
                (f"[ZRPop3Server]\nPop3 Server Initialization File={other}/ZRPop3Server.ini\n",
                 f"[ZRPop3Server]\nPop3 Server Initialization File={home}/third.ini\n"
                 f"Pop3Done Directory={home}/second\n"),
            ]
            for first, second in redirects:
                shutil.rmtree(config, ignore_errors=True)
                shutil.rmtree(other, ignore_errors=True)
                os.makedirs(config)
                os.makedirs(other)
                with open(os.path.join(config, "ZRPop3Server.ini"), "w", newline="") as f:
                    f.write(first)
                with open(os.path.join(other, "ZRPop3Server.ini"), "w", newline="") as f:
                    f.write(second)
                ours = run(["sh", "-c", function + 'config="$1"; ini_value ZRPop3Server "Pop3Done Directory"',
                            "sh", config])
                said = run([program, "-mailfolders"], env={**os.environ, "ZR_HOME": home,
                                                           "ZR_SYSROOT": os.path.join(home, "sysroot")})
                self.assertEqual(said.returncode, 0, said.stderr)
                theirs = re.search(r"^Pop3Done Directory=(.*?)\r?$", said.stdout, re.M)
                self.assertTrue(theirs, said.stdout)
                self.assertEqual(ours.stdout.rstrip("\n"), theirs.group(1), repr(first + second))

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


if __name__ == "__main__":
    unittest.main()
