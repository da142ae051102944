"""What the package tests share: the packages made from the build (cpack,
once per build, under a lock), the cached Debian 12 roots (debootstrap
minbase, and one with systemd besides, under ~/.cache/quillmere), and the
run of a scenario of package_root.py in private namespaces with its
failure report first.

The contents of the packages are test_package.py's; the package's life
without systemd is test_package_chroot.py's, under systemd in a booted
container test_package_container.py's: each its own ctest entry with its own
time limit, the two scenarios after the first (a ctest fixture)."""

import fcntl
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


def skip_unless_packaged():
    if not BUILD:
        raise unittest.SkipTest("ZR_BUILD_DIR is not set")
    if cache_value("ZR_SANITIZE"):
        raise unittest.SkipTest("a sanitizer build is not packaged")
    for tool in ("cpack", "dpkg-deb"):
        if not shutil.which(tool):
            raise unittest.SkipTest(f"{tool} is not installed (scripts/deps installs it)")


def make_packages(again=False):
    """The packages of the build: made by cpack when asked (again) or when
    missing, one cpack at a time."""
    skip_unless_packaged()
    os.makedirs(os.path.join(BUILD, "package"), exist_ok=True)
    with open(os.path.join(BUILD, "package", ".cpack.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if again or not deb("quillmere"):
            made = run(["cpack", "-G", "DEB"], cwd=BUILD, timeout=1200)
            if made.returncode != 0:
                raise AssertionError("cpack failed:\n" + made.stdout[-3000:] + made.stderr[-3000:])
    return deb("quillmere"), deb("quillmere-desktop")


def depends(server):
    return [re.split(r"[ (]", alt.split("|")[0].strip())[0]
            for alt in run(["dpkg-deb", "-f", server, "Depends"]).stdout.split(",") if alt.strip()]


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


def prepare_root(needed):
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
            made = run(["debootstrap", "--variant=minbase", "--include=" + ",".join(needed), "bookworm", tmp,
                        MIRROR], timeout=1200)
            if made.returncode != 0:
                shutil.rmtree(tmp, ignore_errors=True)
                raise unittest.SkipTest("debootstrap could not reach the mirror " + MIRROR + ": " +
                                        (made.stdout + made.stderr).strip()[-300:])
            os.rename(tmp, ROOT)
            open(READY, "w").close()
        missing = missing_in(ROOT, needed)
        if missing:
            chroot_install(ROOT, missing)


def prepare_systemd_root(needed):
    """The cached root with systemd, D-Bus and polkit besides, for nspawn."""
    prepare_root(needed)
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
        missing = missing_in(SYSTEMD_ROOT, list(needed) + list(SYSTEMD_PACKAGES))
        if missing:
            chroot_install(SYSTEMD_ROOT, missing)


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


def scenario_result(test, argv, work, timeout):
    """Runs a scenario process; a failure names its step first (the
    scenario's report), then the tail of what the process printed."""
    try:
        result = run(argv, timeout=timeout, env={**os.environ, "PYTHONPATH": HERE})
    except subprocess.TimeoutExpired as e:
        report = read_report(work)
        test.fail((report + "\n\n" if report else "") + f"the scenario ran past {timeout} s:\n" +
                  str(e.stdout or "")[-3000:] + str(e.stderr or "")[-3000:])
    if result.returncode == 77:
        test.skipTest("this machine cannot run the scenario: " + result.stdout.strip()[-300:])
    if result.returncode != 0:
        report = read_report(work)
        test.fail((report + "\n\n--- the scenario's output, its end ---\n" if report else "") +
                  result.stdout[-4000:] + result.stderr[-4000:])
    test.assertIn("scenario passed", result.stdout)
    # When each step began (ctest -V shows it).
    print("".join(line + "\n" for line in result.stdout.splitlines() if " s: " in line), end="")
    return result


def run_scenario_test(test, script, mode, tools, needed_root, limit, wrap):
    """The test of a scenario: as root, with the tools it needs, the
    packages made and the cached root ready, the scenario process (the
    test's own script run with mode and a work folder holding the package
    and the one a version up, in the namespaces wrap puts it in) run with
    its limit. Exit code 77 of the process: the machine cannot run it."""
    if os.geteuid() != 0:
        test.skipTest("the scenario needs root (chroot, mounts, a container)")
    for tool in tools:
        if not shutil.which(tool):
            test.skipTest(f"{tool} is missing (scripts/deps installs it)")
    server, _ = make_packages()
    needed_root(depends(server))
    with tempfile.TemporaryDirectory(prefix="zrpkg") as work:
        shutil.copy(server, os.path.join(work, "quillmere_N.deb"))
        next_version(server, os.path.join(work, "quillmere_N1.deb"), work)
        scenario_result(test, wrap([sys.executable, script, mode, work]), work, limit)


def read_report(work):
    try:
        with open(os.path.join(work, "failed-step.txt")) as f:
            return "the scenario failed at\n" + f.read()
    except OSError:
        return ""


def main_of_scenario(name):
    """The scenario process's own entry: package_root.<name> on the cached
    root, with the report of its failure."""
    import package_root
    lower = SYSTEMD_ROOT if name == "scenario_systemd" else ROOT
    package_root.run_scenario(getattr(package_root, name), lower, sys.argv[2])
