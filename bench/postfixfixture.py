"""Postfix beside ZRSmtp in a bench: a master of its own, started from the
Debian package's files (installed at "/", or unpacked without installing
at a folder of its own: `apt-get download postfix && dpkg -x postfix_*.deb
ROOT`), with its configuration, queue and data under the bench's work
folder, listening on 127.0.0.1 only (so an address of a peer on another
loopback address is not its own: no "loops back to myself").

Run inside a private mount namespace as root (Postfix's processes switch
to its own user): the "postfix" and "postdrop" accounts are the machine's
when it has them, else added to the namespace's own copies of /etc/passwd
and /etc/group. The work folder must be reachable by that user (mode
0755): Postfix's data folder lies below it."""

import grp
import os
import pwd
import socket
import subprocess
import time

SERVICES = ["pickup unix n - n 60 1 pickup", "cleanup unix n - n - 0 cleanup", "qmgr unix n - n 300 1 qmgr",
            "rewrite unix - - n - - trivial-rewrite", "bounce unix - - n - 0 bounce",
            "defer unix - - n - 0 bounce", "trace unix - - n - 0 bounce", "verify unix - - n - 1 verify",
            "flush unix n - n 1000? 0 flush", "proxymap unix - - n - - proxymap", "smtp unix - - n - - smtp",
            "relay unix - - n - - smtp", "showq unix n - n - - showq", "error unix - - n - - error",
            "retry unix - - n - - error", "discard unix - - n - - discard", "virtual unix - n n - - virtual",
            "scache unix - - n - 1 scache", "postlog unix-dgram n - n - 1 postlogd",
            "anvil unix - - n - 1 anvil"]


def _id(lookup, name):
    try:
        return lookup(name)
    except KeyError:
        return None


def accounts(work):
    """(uid of postfix, gid of postfix, gid of postdrop): the machine's, or
    added in this mount namespace where missing (never a second one)."""
    additions = {"passwd": [], "group": []}
    if _id(grp.getgrnam, "postfix") is None:
        additions["group"].append("postfix:x:64990:\n")
    if _id(grp.getgrnam, "postdrop") is None:
        additions["group"].append("postdrop:x:64991:\n")
    if _id(pwd.getpwnam, "postfix") is None:
        group = _id(grp.getgrnam, "postfix")
        gid = group.gr_gid if group else 64990
        additions["passwd"].append(f"postfix:x:64990:{gid}::/nonexistent:/usr/sbin/nologin\n")
    for name, lines in additions.items():
        if not lines:
            continue
        copy = os.path.join(work, name)
        with open("/etc/" + name) as f, open(copy, "w") as out:
            text = f.read()
            out.write(text + ("" if text.endswith("\n") else "\n") + "".join(lines))
        subprocess.run(["mount", "--bind", copy, "/etc/" + name], check=True)
    return pwd.getpwnam("postfix").pw_uid, grp.getgrnam("postfix").gr_gid, grp.getgrnam("postdrop").gr_gid


def paths(root):
    """(daemon folder, command folder, shared-library folder)."""
    libs = os.path.join(root, "usr/lib/postfix")
    return os.path.join(libs, "sbin"), os.path.join(root, "usr/sbin"), libs


def start(root, work, port, main_cf="", listen="127.0.0.1"):
    """Writes the configuration (main_cf: lines added to main.cf) and starts
    the master; returns it once smtpd answers on listen:port."""
    uid, gid, drop = accounts(work)
    daemons, commands, libs = paths(root)
    conf, queue, data = (os.path.join(work, "postfix-" + n) for n in ("conf", "queue", "data"))
    for folder in (conf, queue, data):
        os.makedirs(folder, exist_ok=True)
    os.chown(data, uid, gid)
    with open(os.path.join(conf, "main.cf"), "w") as f:
        f.write(f"""compatibility_level = 3.6
config_directory = {conf}
queue_directory = {queue}
data_directory = {data}
daemon_directory = {daemons}
command_directory = {commands}
meta_directory = {conf}
shlib_directory = {libs}
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C LD_LIBRARY_PATH={libs}
mail_owner = postfix
setgid_group = postdrop
myhostname = mx.local.test
mydestination =
inet_interfaces = {listen}
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
maillog_file = {work}/postfix.log
maillog_file_prefixes = {work}
""" + main_cf)
    with open(os.path.join(conf, "master.cf"), "w") as f:
        f.write("\n".join([f"{listen}:{port} inet n - n - - smtpd"] + SERVICES) + "\n")
    for sub, mode, group in (("active", 0o700, 0), ("bounce", 0o700, 0), ("corrupt", 0o700, 0),
                             ("defer", 0o700, 0), ("deferred", 0o700, 0), ("flush", 0o700, 0),
                             ("hold", 0o700, 0), ("incoming", 0o700, 0), ("private", 0o700, 0),
                             ("saved", 0o700, 0), ("trace", 0o700, 0), ("maildrop", 0o730, drop),
                             ("public", 0o710, drop), ("pid", 0o755, 0)):
        path = os.path.join(queue, sub)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, 0 if sub == "pid" else uid, group)
    env = dict(os.environ, LD_LIBRARY_PATH=libs)
    master = subprocess.Popen([os.path.join(daemons, "master"), "-c", conf, "-d"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection((listen, port), timeout=1).close()
            return master
        except OSError:
            time.sleep(0.1)
    master.terminate()
    master.wait()
    raise RuntimeError("Postfix did not start: see " + os.path.join(work, "postfix.log"))


def ids(work):
    """The postfix account's uid and gid (after start)."""
    return pwd.getpwnam("postfix").pw_uid, grp.getgrnam("postfix").gr_gid
