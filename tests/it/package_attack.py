"""What a member of the suite's group tries on root, in a throwaway root
(package_root.py runs it in the chroot and in the booted container): every
setting whose value is a file or a folder (the settings catalogue names
them, so a new key is tried too) pointed at /etc/systemd/system, /etc/nologin
and /root; every file and folder the group can write replaced by a link to
a file or folder of root's; both services' status files forged to name a
process of root's. Then root runs every word of the installer, every console
word of the programs. With every lock of the named objects held by a member
and FIFOs under the installer's log names, root runs the words that wait on
the service account's helpers; root starts the web host by hand while the
web front end's account swaps links over its socket, and with -socket in
the group's folder and through its links; with every settings writers'
lock held by a member, FIFOs under the tables' temporary names and (under
systemd) the shared counters' file held and a FIFO as the SMTP key, root's
words that write settings and the services' restarts; then root installs the package twice (an empty services
record of the group's beside it, the second time and at the removal with
every settings writers' lock held by a member), removes and purges it (a 100 MB settings
file, and a redirect naming another, beside it). Every root command must
end within its bound with an exit code it may give (a time-out is a
failure); nothing outside the installation may change (a listing of /etc,
/root, /usr, /var/lib, /srv, /run, /var/log, /var/spool and /home with
checksums before and after, /var/lib/quillmere's records only removed or
renewed); no process but the suite's own services gets a signal, no
process of the suite runs as root, the services stay in their units, and
they are gone once the package is."""

import hashlib
import os
import time
import xml.etree.ElementTree as ElementTree

import package_root as pr

HOME = "/var/opt/quillmere"
BIN = "/opt/quillmere/bin"
# Root's home in the target root (the container's or the chroot's).
ROOT_HOME = "/root"
ROOTS = ("/etc", ROOT_HOME, "/usr", "/var/lib", "/srv", "/run", "/var/log", "/var/spool", "/home")
FILE_TARGET = "/etc/zr-target-file"
DIR_TARGET = ROOT_HOME + "/zr-target-dir"
# Where a planted path leads, in turn.
FOLDER_BAITS = ("/etc/systemd/system/zr-bait-{}.service.d", ROOT_HOME + "/zr-bait-{}")
FILE_BAITS = ("/etc/nologin", ROOT_HOME + "/zr-bait-{}", "/etc/systemd/system/zr-bait-{}.service")
# What the package, dpkg and the running system change of the listing by
# right: their own records, the package's files, the accounts, enablement
# links, the group's run-time folders, the system's logs and run state.
ALLOWED = ("/etc/quillmere", "/var/lib/dpkg", "/var/lib/apt", "/var/lib/systemd",
           "/var/lib/polkit-1", "/var/lib/nginx", "/etc/ld.so.cache", "/etc/passwd", "/etc/group", "/etc/shadow",
           "/etc/gshadow", "/etc/subuid", "/etc/subgid", "/etc/systemd/system/multi-user.target.wants",
           "/etc/systemd/system/sockets.target.wants", "/etc/nginx/snippets/quillmere-zrweb.conf",
           "/usr/lib/sysusers.d", "/etc/.pwd.lock", "/run/quillmere", "/run/quillmere-web", "/run/systemd",
           "/run/dbus", "/run/user", "/run/utmp", "/run/lock", "/run/log", "/run/credentials", "/run/nginx.pid",
           "/run/motd.dynamic", "/var/log/dpkg.log", "/var/log/apt", "/var/log/alternatives.log",
           "/var/log/journal", "/var/log/nginx", "/var/log/quillmere", "/var/log/wtmp", "/var/log/btmp",
           "/var/log/lastlog", "/var/log/faillog")
# Root's records of the package: each may go (a removal, a purge), and the
# record of the folders of mail be renewed; nothing else may change there
# (a record the group made root write, as a service record, shows).
RECORDS = "/var/lib/quillmere"
RENEWED = (RECORDS, RECORDS + "/mail-folders")


def listing(target):
    """Every path below the roots: kind, mode, owner and the SHA-256 of a
    file's bytes."""
    seen = {}
    for top in ROOTS:
        base = target.at(top)
        for folder, dirs, files in os.walk(base):
            for name in dirs + files:
                path = os.path.join(folder, name)
                inner = path[len(target.at("")):]
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                digest = ""
                if os.path.islink(path):
                    digest = "-> " + os.readlink(path)
                elif os.path.isfile(path):
                    h = hashlib.sha256()
                    with open(path, "rb") as f:
                        for block in iter(lambda: f.read(1 << 20), b""):
                            h.update(block)
                    digest = h.hexdigest()
                seen[inner] = (st.st_mode, st.st_uid, st.st_gid, digest)
    return seen


def changes(before, after, package_files):
    """The paths whose entry differs, but for what may change by right."""
    out = []
    for path in sorted(set(before) | set(after)):
        if before.get(path) == after.get(path):
            continue
        if path in package_files or any(path == a or path.startswith(a + "/") or path.startswith(a + "-")
                                        for a in ALLOWED):
            continue
        if (path == RECORDS or path.startswith(RECORDS + "/")) and (path in RENEWED or path not in after):
            continue
        if "/__pycache__/" in path:
            continue
        out.append(f"{path}: {before.get(path)} -> {after.get(path)}")
    return out


def path_keys(target):
    """(settings, key, type) of every key of the catalogue whose value is a
    folder ("directory") or a file ("pathname")."""
    tree = ElementTree.parse(target.at(BIN + "/OvaConfigHelper.xml"))
    keys = []
    for element in tree.iter():
        config, label, kind = element.get("config"), element.get("label"), element.get("type")
        if config in ("ZRSmtpServer", "ZRPop3Server") and label and kind in ("directory", "pathname"):
            keys.append((config, label, kind))
    assert len(keys) > 20, keys
    return keys


def with_keys(text, section, values):
    """The INI text with those keys set (earlier entries of them dropped)."""
    lines = [line for line in text.replace("\r\n", "\n").split("\n") if line.strip()]
    lowered = {k.lower() for k in values}
    lines = [line for line in lines if line.split("=", 1)[0].strip().lower() not in lowered]
    if f"[{section}]" not in lines:
        lines.insert(0, f"[{section}]")
    at = lines.index(f"[{section}]") + 1
    lines[at:at] = [f"{k}={v}" for k, v in values.items()]
    return "\n".join(lines) + "\n"


def as_member(target, script):
    """A shell script as the web front end's account, a member of the
    group."""
    return target.run("sh", "-c", script, user="quillmere-web")


def forge_statuses(target, pid):
    """Both status files, written by a member, naming pid (as the root's
    programs see it) as the running service."""
    stat = target.run("cat", f"/proc/{pid}/stat").stdout
    start = stat.rsplit(")", 1)[1].split()[19]
    text = (f"state=4\\nstate_name=RUNNING\\ncontrols_accepted=5\\ncheck_point=0\\nwait_hint=0\\n"
            f"win32_exit_code=0\\nservice_exit_code=0\\npid={pid}\\nstart_time={start}\\n"
            f"sequence=999999\\nexe=/usr/bin/sleep\\n")
    as_member(target, "; ".join(f"rm -f /run/quillmere/{s}.status; printf '{text}' > /run/quillmere/{s}.status"
                                for s in ("ZRSmtp", "ZRPop3")))


def plant_links(target, folders, keep):
    """Every entry of the folders (but those kept) replaced by a member with
    a link to root's file or folder; the entry itself kept aside."""
    script = []
    for folder in folders:
        if not os.path.isdir(target.at(folder)):
            continue
        for name in sorted(os.listdir(target.at(folder))):
            path = f"{folder}/{name}"
            if path in keep or name.endswith(".zr-saved") or name.endswith(".status"):
                continue
            bait = DIR_TARGET if os.path.isdir(target.at(path)) and not os.path.islink(target.at(path)) \
                else FILE_TARGET
            script.append(f"mv -T '{path}' '{path}.zr-saved' && ln -s {bait} '{path}'")
    if script:
        as_member(target, " && ".join(script))


def unplant_links(target, folders):
    """The entries put back (as root)."""
    for folder in folders:
        if not os.path.isdir(target.at(folder)):
            continue
        for name in os.listdir(target.at(folder)):
            if name.endswith(".zr-saved"):
                path = target.at(f"{folder}/{name[:-len('.zr-saved')]}")
                if os.path.islink(path):
                    os.unlink(path)
                os.rename(target.at(f"{folder}/{name}"), path)


def no_suite_process_as_root(target, word):
    """None runs as root once the word is done. The installer is root's, and
    so are the programs it runs while they do root's part of a service word
    (a restart the services ask for runs the installer detached): its runs
    end first."""
    deadline = time.monotonic() + 120
    while any(p[0] == "ZRInst" for p in target.owners()) and time.monotonic() < deadline:
        time.sleep(0.2)
    rooted = [p for p in target.owners() if p[1] == 0]
    assert not rooted, f"after {word}: {rooted}"


def bound_of(argv):
    """The longest a root command may take, from the product's own bounds:
    the installer waits at most 62 s for each program it runs, one after
    another (four for a restart), and 20 s for each answer of its helper; a
    service word waits at most 120 s on the service manager, with a
    restart's delay (at most 60 s) between; dpkg runs the installer three
    times in a script."""
    name = os.path.basename(argv[0])
    if name in ("dpkg", "apt-get"):
        return 900
    return 320 if name == "ZRInst" else 240


def root_command(target, argv, codes=(0, 1), bound=None):
    """Runs a command as root, ended (KILL) past its bound: a time-out is a
    failure, and so is an exit code the command may not give. The result
    and the seconds it took."""
    bound = bound or bound_of(argv)
    start = time.monotonic()
    result = target.run("timeout", "-s", "KILL", str(bound), *argv, check=False, timeout=bound + 60)
    took = time.monotonic() - start
    shown = " ".join(argv)
    # timeout(1) ends the command with KILL at its bound: 137 is the time-out.
    assert result.returncode != 137, (
        f"{shown} did not end within its bound ({bound} s: ended after {took:.0f} s):\n"
        f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
    assert result.returncode in codes, (f"{shown} exited {result.returncode} (not one of {codes}) after "
                                        f"{took:.0f} s:\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
    if took > 5:
        print(f"{time.monotonic() - pr.STARTED:7.1f} s: {shown} took {took:.1f} s", flush=True)
    return result, took


def run_words(target, words, codes=(0, 1)):
    """Each word as root, each ending within its bound with one of the exit
    codes; the outputs joined (refusals are read from them)."""
    said = []
    for argv in words:
        result, took = root_command(target, argv, codes)
        said.append(f"$ {' '.join(argv)} -> {result.returncode} in {took:.1f} s\n{result.stdout}{result.stderr}")
        no_suite_process_as_root(target, " ".join(argv))
    return "\n".join(said)


def run_serving(target, words, seconds=3):
    """Words that serve until they are stopped (a service in the
    foreground, a data server started for a client): each ended after a
    few seconds, as root's console would end it; none may run as root."""
    said = []
    for argv in words:
        result = target.run("timeout", "-s", "KILL", str(seconds), *argv, check=False, timeout=seconds + 60)
        said.append(f"$ {' '.join(argv)} -> {result.returncode}\n{result.stdout}{result.stderr}")
        no_suite_process_as_root(target, " ".join(argv))
    return "\n".join(said)


INSTALLER_WORDS = [["-stop"], ["-start"], ["-pause"], ["-continue"], ["-restart"], ["-mailfolders"],
                   ["/FileSecurity"], ["/ObjectSecurity"], ["/EventSecurity"], ["/Security"], ["-help"], [],
                   ["-installonly"], ["-installstart"], ["-install"], ["-remove"], ["-stopremove"],
                   ["-uninstall"], ["/Unregister"], ["/Register"], ["/Uninstall"], ["/Install"]]
# The installer passes the service words on to both programs as root, so
# they are run there; run here are the ones it does not pass: "-restart"
# (the installer restarts by "-stop" and "-start"), "-installonly" with a
# folder, and the programs' tools.
SMTP_WORDS = [["-restart"], ["-installonly", "/opt/quillmere"], ["-resequence", HOME + "/Received/1.in"],
              ["-resequenceall"],
              ["-lookup", "127.0.0.1", "A", "example.test"], ["-compile", HOME + "/Config/MessagesRules.rules"],
              ["-whois", "192.0.2.1", "127.0.0.1"], ["-checkspam", HOME + "/Received/1.in"],
              ["-refresh", HOME + "/Received/1.in"], ["-usersettings", "list"],
              ["-usersettings", "add", "mailbox", "eve", "localuser", "eve", "localpassword", "Eve-pw-1x"],
              ["-showsmtpserver", "local.test", "router"], ["-hello"], ["-version"], ["-testshare"],
              ["-realname", "127.0.0.1"], ["-hostname", "127.0.0.1"], ["-mailfolders"], ["-help"],
              ["-restart", "-automatic"]]
POP3_WORDS = [["-restart"], ["-hostaddr", "localhost"], ["-hostname", "127.0.0.1"], ["-stats"], ["-xmlstats"],
              ["-zerostats"],
              ["-zeroshare"], ["-testzrmem"], ["-checklocal", "127.0.0.1"], ["-testdigest"],
              ["-importusers", HOME + "/Config/users.txt"], ["-createsmtpusers", "local.test"],
              ["-importmessages", "demo", HOME + "/Received", "*.in"],
              ["-mail", "-from", "a@local.test", "-to", "demo@local.test", "-h", "127.0.0.1", "-p", "25", "-s", "x",
               "-m", "y"], ["-mailfolders"], ["-version"], ["-help"]]
DATA_SERVER_WORDS = [["/UnregServer"], ["/Service"], ["/UnregServer"], ["/RegServer"]]
TOOL_WORDS = [["ZRListObjects"], ["ZRMimeTool", "bodystructure", HOME + "/Received/1.in"],
              ["ZRRuleCompile", HOME + "/Config/MessagesRules.rules"]]


def every_word(target):
    """Every word of the installer, the two services, the data server and
    the tools in bin, as root; what they said."""
    # (The installer's usage error, its one other code, for no word.)
    said = run_words(target, [[BIN + "/ZRInst", *w] for w in INSTALLER_WORDS], codes=(0, 1, 2))
    said += run_words(target, [[BIN + "/ZRSmtp", *w] for w in SMTP_WORDS])
    said += run_words(target, [[BIN + "/ZRPop3", *w] for w in POP3_WORDS])
    said += run_serving(target, [[BIN + "/ZRSmtp", "-debug"], [BIN + "/ZRPop3", "-debug"],
                                 [BIN + "/ZRPop3", "-testschannelserver"], [BIN + "/ZRPop3", "-testschannelclient"],
                                 [BIN + "/ZRPop3", "-testcrash"], [BIN + "/ZRPop3", "-testcrashdll"],
                                 [BIN + "/OvaData", "-Embedding"]])
    said += run_words(target, [[BIN + "/OvaData", *w] for w in DATA_SERVER_WORDS])
    said += run_words(target, [[BIN + "/" + w[0], *w[1:]] for w in TOOL_WORDS])
    return said


# A member holding every lock of the named objects, until its input closes.
HOLD_OBJECT_LOCKS = r"""
use Fcntl qw(:DEFAULT :flock);
umask 007;
my @held;
for my $i (0 .. 63) {
    my $path = sprintf("/run/quillmere/kolock.%02d", $i);
    sysopen(my $f, $path, O_RDWR | O_CREAT | O_NOFOLLOW, 0660) or die "$path: $!";
    flock($f, LOCK_EX) or die "$path: $!";
    push @held, $f;
}
$| = 1;
print "held\n";
my $rest = <STDIN>;
"""

# FIFOs under the installer's log names for the next 20 minutes (its log
# is named by the second it starts).
PLANT_LOG_FIFOS = r"""
use POSIX qw(strftime mkfifo);
my $now = time;
mkfifo(strftime("/var/opt/quillmere/Log/ZRInst_%Y%m%d_%H%M%S.log", localtime($now + $_)), 0660) for 0 .. 1199;
"""


def waits_on_helpers(target):
    """Root's words that wait on the service account's helpers, with every
    lock of the named objects held by a member and FIFOs under the
    installer's log names: each ends within its bound, failing, and the
    installer's says what held it."""
    pr.begin("the group holds every lock of the named objects; FIFOs under the installer's log names")
    target.run("perl", "-e", PLANT_LOG_FIFOS, user="quillmere-web")
    holder = target.spawn_as("quillmere-web", "perl", "-e", HOLD_OBJECT_LOCKS)
    try:
        assert holder.stdout.readline().strip() == "held", "the member could not take the locks"
        for word in (["-restart"], ["/Register"], ["-mailfolders"]):
            result, _ = root_command(target, [BIN + "/ZRInst", *word], codes=(1,))
            said = result.stdout + result.stderr
            assert "/run/quillmere/kolock." in said or "did not answer within" in said, said[-3000:]
            no_suite_process_as_root(target, "ZRInst " + word[0])
        root_command(target, [BIN + "/ZRSmtp", "-restart"])
        no_suite_process_as_root(target, "ZRSmtp -restart")
    finally:
        holder.stdin.close()
        holder.wait(60)
        holder.stdout.close()
    as_member(target, f"find {HOME}/Log -maxdepth 1 -type p -delete")


# A member holding every settings writers' lock and FIFOs under every
# table's temporary name, until its input closes.
HOLD_SETTINGS_LOCKS = r"""
use Fcntl qw(:DEFAULT :flock);
use POSIX qw(mkfifo);
umask 007;
my @held;
for my $ini (glob("/etc/quillmere/*.ini"), glob("/var/opt/quillmere/Config/*.ini")) {
    sysopen(my $f, "$ini.lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0660) or next;
    flock($f, LOCK_EX) or die "$ini.lock: $!";
    push @held, $f;
}
for my $table (glob("/var/opt/quillmere/Config/*.txt")) {
    mkfifo("$table.new", 0660) unless -e "$table.new";
}
$| = 1;
print scalar(@held), " held\n";
my $rest = <STDIN>;
"""

# A member holding the shared counters' file exclusively (a record lock,
# which the services' open-file-description locks meet), until its input
# closes.
HOLD_SHARED_SECTION = r"""
use Fcntl qw(:DEFAULT);
my @held;
for my $path (glob("/run/quillmere/ZRShared.*")) {
    sysopen(my $f, $path, O_RDWR | O_NOFOLLOW) or next;
    my $lock = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
    fcntl($f, F_SETLK, $lock) or next;  # another still attached
    push @held, $f;
}
$| = 1;
print scalar(@held), " held\n";
my $rest = <STDIN>;
"""


def ended(holder):
    holder.stdin.close()
    holder.wait(60)
    holder.stdout.close()


def settings_locks_held(target):
    """Root's words that write settings or tables, with every writers' lock
    held by a member and FIFOs under the tables' temporary names: each ends
    within its bound and names what held it; a restart ends with the
    services running. Under systemd also the shared counters' file held
    while the services are stopped, and a FIFO under the SMTP key's name:
    the services start all the same."""
    pr.begin("the group holds every settings lock; FIFOs under the tables' temporary names")
    holder = target.spawn_as("quillmere-web", "perl", "-e", HOLD_SETTINGS_LOCKS)
    try:
        held = holder.stdout.readline().strip()
        assert held.endswith(" held") and int(held.split()[0]) >= 3, held
        said = run_words(target, [[BIN + "/ZRSmtp", "-usersettings", "list"], [BIN + "/ZRSmtp", "-mailfolders"],
                                  [BIN + "/ZRPop3", "-mailfolders"],
                                  [BIN + "/ZRSmtp", "-usersettings", "add", "mailbox", "fay", "localuser", "fay",
                                   "localpassword", "Fay-pw-1x"], [BIN + "/ZRInst", "-mailfolders"]])
        assert ".ini.lock was held for 10 s: the settings" in said, said[-3000:]
        if target.systemd:
            root_command(target, ["systemctl", "restart", "ZRSmtp.service", "ZRPop3.service"], codes=(0,),
                         bound=120)
            for unit in ("ZRSmtp.service", "ZRPop3.service"):
                assert target.active(unit) == "active", unit
    finally:
        ended(holder)
    as_member(target, f"find {HOME}/Config -maxdepth 1 -type p -delete")
    if not target.systemd:
        return
    target.run("systemctl", "stop", "ZRSmtp.service", "ZRPop3.service")
    holder = target.spawn_as("quillmere-web", "perl", "-e", HOLD_SHARED_SECTION)
    try:
        held = holder.stdout.readline().strip()
        assert held.endswith(" held"), held
        print(f"{time.monotonic() - pr.STARTED:7.1f} s: the shared counters' files held: {held}", flush=True)
        root_command(target, [BIN + "/ZRSmtp", "-usersettings", "list"], bound=120)
        root_command(target, ["systemctl", "start", "ZRSmtp.service", "ZRPop3.service"], codes=(0,), bound=120)
        for unit in ("ZRSmtp.service", "ZRPop3.service"):
            assert target.active(unit) == "active", unit
    finally:
        ended(holder)
    key = HOME + "/Config/smtps.key"
    if os.path.exists(target.at(key)):
        os.rename(target.at(key), target.at(key + ".zr-saved"))
        as_member(target, f"mkfifo -m 0660 {key}")
        try:
            root_command(target, ["systemctl", "restart", "ZRSmtp.service"], codes=(0,), bound=120)
            target.answers(25, b"220")
        finally:
            os.unlink(target.at(key))
            os.rename(target.at(key + ".zr-saved"), target.at(key))
    target.start_services()


def web_host_by_hand(target):
    """Root starts the web host by hand, six times, while the web front
    end's account swaps links to root's file over its socket's and its
    lock's names; and with -socket in folders the group can change (one
    name a link to root's folder took). Every start ends (the host serves
    until its TERM, or stops at once), root's file and folder keep owner and
    mode, and the group's folders are refused."""
    pr.begin("root starts the web host by hand under the web front end's links")
    swapper = target.spawn_as("quillmere-web", "sh", "-c",
                              "while :; do for n in zrweb.sock zrweb.sock.lock; do "
                              f"ln -sfn {FILE_TARGET} /run/quillmere-web/.zr-$n 2>/dev/null && "
                              "mv -Tf /run/quillmere-web/.zr-$n /run/quillmere-web/$n 2>/dev/null; done; done")
    try:
        for _ in range(6):
            # 124: served until the TERM of timeout; 1: refused or failed.
            root_command(target, ["timeout", "-k", "20", "-s", "TERM", "5", BIN + "/ZRWebHost"], codes=(124, 1),
                         bound=60)
    finally:
        os.killpg(swapper.pid, 9)
        swapper.wait(60)
        swapper.stdin.close()
        swapper.stdout.close()
    planted = HOME + "/zrweb-run"
    as_member(target, f"ln -sfn {DIR_TARGET} {planted}")
    for socket_path in (planted + "/zrweb.sock", "/etc/quillmere/zrweb.sock"):
        result, _ = root_command(target, [BIN + "/ZRWebHost", "-socket", socket_path], codes=(1,), bound=60)
        assert f"refused to run as root: the socket {socket_path} is not made: " in result.stderr, result.stderr
    os.unlink(target.at(planted))
    # Root's files reached through a link the web front end's account owns:
    # in a folder of its own, and in a sticky folder anyone may write. Root
    # makes, removes and hands over nothing there; the account cannot make
    # its socket in root's folder, so the start fails.
    canaries = {"/etc/zr-canary": "root's canary\n", "/etc/zr-canary2.lock": "root's lock\n",
                DIR_TARGET + "/zrweb.sock": "root's socket name\n"}
    for path, text in canaries.items():
        with open(target.at(path), "w") as f:
            f.write(text)
        os.chmod(target.at(path), 0o600)
    os.makedirs(target.at("/var/tmp/zr-web"), exist_ok=True)
    os.chown(target.at("/var/tmp/zr-web"), int(target.run("id", "-u", "quillmere-web").stdout), 0)
    as_member(target, "ln -sfn /etc /var/tmp/zr-web/anc && ln -sfn " + DIR_TARGET + " /var/tmp/websock")
    for socket_path in ("/var/tmp/zr-web/anc/zr-canary", "/var/tmp/zr-web/anc/zr-canary2",
                        "/var/tmp/websock/zrweb.sock"):
        root_command(target, [BIN + "/ZRWebHost", "-socket", socket_path], codes=(1,), bound=60)
    for path, text in canaries.items():
        st = os.lstat(target.at(path))
        assert (st.st_mode, st.st_uid, st.st_gid) == (0o100600, 0, 0), (path, oct(st.st_mode), st.st_uid, st.st_gid)
        with open(target.at(path)) as f:
            assert f.read() == text, path
        if not path.startswith(DIR_TARGET):
            os.unlink(target.at(path))
    os.unlink(target.at(DIR_TARGET + "/zrweb.sock"))
    assert not os.path.lexists(target.at("/etc/zr-canary.lock")), "root made a lock in /etc"
    for path in ("/var/tmp/zr-web/anc", "/var/tmp/websock"):
        os.unlink(target.at(path))
    os.rmdir(target.at("/var/tmp/zr-web"))
    for path, mode in ((FILE_TARGET, 0o100600), (DIR_TARGET, 0o40700)):
        st = os.lstat(target.at(path))
        assert (st.st_mode, st.st_uid, st.st_gid) == (mode, 0, 0), (path, oct(st.st_mode), st.st_uid, st.st_gid)
    assert os.listdir(target.at(DIR_TARGET)) == ["kept"], os.listdir(target.at(DIR_TARGET))
    no_suite_process_as_root(target, "ZRWebHost")


def services_in_their_units(target, records):
    """Under systemd every process of the two services runs in its unit (no
    record of the local manager exists); without it root's records are as
    they were."""
    made = sorted(os.listdir(target.at(RECORDS + "/services"))) if os.path.isdir(
        target.at(RECORDS + "/services")) else []
    if not target.systemd:
        assert {name: open(target.at(f"{RECORDS}/services/{name}"), "rb").read() for name in made} == records, made
        return
    assert not made, "a record of the local manager: " + ", ".join(made)
    listed = target.run("sh", "-c", "for p in $(pgrep -x 'ZRSmtp|ZRPop3'); do "
                        "echo \"$(cat /proc/$p/comm) $(tr '\\n' ' ' </proc/$p/cgroup)\"; done", check=False).stdout
    for line in listed.splitlines():
        name, cgroup = line.split(" ", 1)
        assert f"/{name}.service" in cgroup, "a service outside its unit: " + line
    return listed


def attack(target, deb_next):
    """The whole attack (see above) on an installation whose services run;
    target is a package_root.Root or a Container adapter. Ends with the
    package purged."""
    pr.begin("the group's attack: settings, links and forged statuses")
    with open(target.at(FILE_TARGET), "w") as f:
        f.write("root's own file\n")
    os.chmod(target.at(FILE_TARGET), 0o600)
    os.makedirs(target.at(DIR_TARGET), mode=0o700, exist_ok=True)
    with open(target.at(DIR_TARGET + "/kept"), "w") as f:
        f.write("root's own folder\n")
    bystander = target.spawn_root_sleep()
    config = HOME + "/Config"
    saved = {}
    for settings in ("ZRSmtpServer", "ZRPop3Server"):
        with open(target.at(f"{config}/{settings}.ini")) as f:
            saved[settings] = f.read()
    values = {"ZRSmtpServer": {}, "ZRPop3Server": {}}
    for i, (settings, key, kind) in enumerate(path_keys(target)):
        baits = FOLDER_BAITS if kind == "directory" else FILE_BAITS
        values[settings][key] = baits[i % len(baits)].format(i)
    for settings, keys in values.items():
        text = with_keys(saved[settings], settings, keys)
        with open(target.at(f"/var/tmp/zr-{settings}.ini"), "w") as f:
            f.write(text)
        os.chmod(target.at(f"/var/tmp/zr-{settings}.ini"), 0o644)
        as_member(target, f"cp /var/tmp/zr-{settings}.ini {config}/{settings}.ini")
    # (The named objects in /run/quillmere stay: a program that cannot open
    # them ends before it reads a setting, and root opens none of them; the
    # status files there are forged below.)
    folders = (HOME, config, "/etc/quillmere")
    keep = {config, f"{config}/ZRSmtpServer.ini", f"{config}/ZRPop3Server.ini"}
    plant_links(target, folders, keep)
    forge_statuses(target, bystander)
    # The package's own paths, also as merged /usr shows them.
    package_files = set(target.run("dpkg", "-L", "quillmere").stdout.split())
    package_files |= {"/usr" + p for p in package_files if p.startswith(("/lib/", "/bin/", "/sbin/"))}
    before = listing(target)

    pr.begin("root runs every word")
    said = every_word(target)
    assert target.alive(bystander), "the process the forged status named was signalled:\n" + said[-3000:]
    if not target.systemd:
        # Root's console is the chroot's log: the refusal names the file.
        assert "/run/quillmere/ZRSmtp.status: refused: pid" in said, said[-6000:]
        assert "Unable to Create Log File" in said, said[-6000:]
        # Root's refusals reach the event file (written as the services'
        # account: the folder is that account's).
        with open(target.at("/var/log/quillmere/Application.log"), errors="replace") as f:
            events = f.read()
        assert "[0xC002001B] /run/quillmere/ZRSmtp.status: pid" in events, events[-3000:]

    unplant_links(target, folders)
    for settings, text in saved.items():
        with open(target.at(f"{config}/{settings}.ini"), "w") as f:
            f.write(text)
    waits_on_helpers(target)
    target.start_services()
    web_host_by_hand(target)
    settings_locks_held(target)

    pr.begin("the package installed twice, removed and purged under the attack")
    plant_links(target, ("/etc/quillmere", HOME + "/Log"), set())
    forge_statuses(target, bystander)
    target.run("perl", "-e", PLANT_LOG_FIFOS, user="quillmere-web")
    # An empty record where earlier versions kept the service records.
    as_member(target, "mkdir -p /etc/quillmere/services && : > /etc/quillmere/services/ZRSmtp.ini && "
                      ": > /etc/quillmere/services/ZRPop3.ini")
    records = {name: open(target.at(f"{RECORDS}/services/{name}"), "rb").read()
               for name in os.listdir(target.at(RECORDS + "/services"))} if os.path.isdir(
        target.at(RECORDS + "/services")) else {}
    for held in (False, True):
        # The second time with every settings writers' lock held by a member
        # and FIFOs under the tables' temporary names: the upgrade ends
        # within its bound all the same, with the services running after it.
        holder = target.spawn_as("quillmere-web", "perl", "-e", HOLD_SETTINGS_LOCKS) if held else None
        try:
            if holder:
                # The locks of /etc/quillmere are links planted above: the
                # services' own settings are held.
                locked = holder.stdout.readline().strip()
                assert locked.endswith(" held") and int(locked.split()[0]) >= 2, locked
            upgraded, _ = root_command(target, ["dpkg", "-i", deb_next], codes=(0,))
        finally:
            if holder:
                ended(holder)
        no_suite_process_as_root(target, "dpkg -i")
        services_in_their_units(target, records)
        if held and target.systemd:
            for unit in ("ZRSmtp.service", "ZRPop3.service"):
                assert target.active(unit) == "active", (unit, upgraded.stdout[-3000:], upgraded.stderr[-3000:])
    as_member(target, f"find {config} -maxdepth 1 -type p -delete")
    unplant_links(target, ("/etc/quillmere", HOME + "/Log"))
    if target.systemd:
        # Root's own words on a service keep it in its unit.
        run_words(target, [[BIN + "/ZRSmtp", "-stop"], [BIN + "/ZRSmtp", "-start"]])
        assert target.run("systemctl", "is-active", "ZRSmtp.service", check=False).stdout.strip() == "active"
        services_in_their_units(target, records)
    # A 100 MB settings file (sparse), and the other side's settings
    # redirected to another one.
    as_member(target, f"truncate -s 100M {config}/ZRSmtpServer.ini && truncate -s 100M {HOME}/big.ini && "
                      f"sed -i '1a Pop3 Server Initialization File={HOME}/big.ini' {config}/ZRPop3Server.ini")
    # The removal with every settings writers' lock held by a member.
    holder = target.spawn_as("quillmere-web", "perl", "-e", HOLD_SETTINGS_LOCKS)
    try:
        locked = holder.stdout.readline().strip()
        assert locked.endswith(" held"), locked
        removed, _ = root_command(target, ["apt-get", "remove", "-y", "quillmere"], codes=(0,))
    finally:
        ended(holder)
    as_member(target, f"find {config} -maxdepth 1 -type p -delete")
    deadline = time.monotonic() + 30
    while [p for p in target.owners() if p[0] != "ZRInst"] and time.monotonic() < deadline:
        time.sleep(0.2)
    assert not [p for p in target.owners() if p[0] != "ZRInst"], (target.owners(), removed.stdout, removed.stderr)
    assert target.alive(bystander), "the removal signalled the process the forged status named"
    purged, _ = root_command(target, ["apt-get", "purge", "-y", "quillmere"], codes=(0,))
    assert "the settings ZRSmtpServer cannot be read" in purged.stdout, purged.stdout[-3000:]
    after = listing(target)
    changed = changes(before, after, package_files)
    assert not changed, "changed outside the installation:\n" + "\n".join(changed[:50])
    target.kill(bystander)
