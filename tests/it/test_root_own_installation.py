"""Root in an installation of its own (a test's or a developer's tree only
root can change) acts as itself: so every place it writes must be root's
alone, the folders its settings name included, and a home reached through
a link counts only where nobody else can change that link. A place another
account can change refuses the program before it makes or writes anything
there; a link root's own folders hold is followed, and the program works on
the path as resolved. Seen through ZRPop3 -mailfolders, which reads the
settings (and makes the mail folders) and prints the folders in force."""

import os
import shutil
import subprocess
import tempfile
import unittest

from zrfixture import find_program


def folder(path, mode, uid=0):
    os.makedirs(path, exist_ok=True)
    os.chown(path, uid, 0)
    os.chmod(path, mode)
    return path


def with_key(home, key, value):
    with open(os.path.join(home, "Config", "ZRPop3Server.ini"), "a") as f:
        f.write(f"[ZRPop3Server]\n{key}={value}\n")


class Tree:
    """An installation whose every folder is root's alone, 0755, with a
    folder anyone may write, a sticky one (as /tmp) and a private one
    beside it."""

    def __init__(self):
        self.base = folder(tempfile.mkdtemp(prefix="zrroot."), 0o755)
        self.sysroot = folder(os.path.join(self.base, "sysroot"), 0o755)
        self.home = folder(os.path.join(self.base, "home"), 0o755)
        folder(os.path.join(self.home, "Config"), 0o755)
        self.open = folder(os.path.join(self.base, "open"), 0o777)
        self.sticky = folder(os.path.join(self.base, "sticky"), 0o1777)
        self.private = folder(os.path.join(self.base, "private"), 0o700)
        self.victim = folder(os.path.join(self.private, "victim"), 0o700)

    def mail_folders(self, home=None):
        return subprocess.run([find_program("ZRPop3"), "-mailfolders"], capture_output=True, text=True, timeout=60,
                              env={**os.environ, "ZR_HOME": home or self.home, "ZR_SYSROOT": self.sysroot},
                              cwd=self.base)


# Each case: what it does to a tree; the home to run with (None: the tree's
# own); what the refusal names, or None where root goes on; the Mail
# Directory then in force (None: the default).
def mail_in_open(t):
    with_key(t.home, "Mail Directory", t.open + "/boxes")
    return None, f'the setting "Mail Directory" names {t.open}/boxes: {t.open} can be written by others', None


def mail_through_planted_link(t):
    os.symlink(t.victim, t.open + "/planted")
    with_key(t.home, "Mail Directory", t.open + "/planted")
    return None, f"{t.open} can be written by others", None


def mail_made_in_sticky(t):
    with_key(t.home, "Mail Directory", t.sticky + "/boxes")
    return None, f"{t.sticky} can be written by others", None


def done_in_another_users_folder(t):
    folder(t.base + "/nobodys", 0o755, uid=65534)
    with_key(t.home, "Pop3Done Directory", t.base + "/nobodys/done")
    return None, f"{t.base}/nobodys is not root's", None


def settings_redirected_into_open(t):
    with_key(t.home, "Pop3 Server Initialization File", t.open + "/ZRPop3Server.ini")
    return None, f"{t.open} can be written by others", None


def home_link_in_open(t):
    os.symlink(t.home, t.open + "/home")
    return t.open + "/home", f"{t.open} can be written by others", None


def run_folder_of_a_group(t):
    folder(t.sysroot + "/run", 0o755)
    folder(t.sysroot + "/run/quillmere", 0o2770)
    os.chown(t.sysroot + "/run/quillmere", 0, 65534)
    return None, "run/quillmere can be written by others", None


def mail_through_roots_link(t):
    os.symlink(t.private, t.base + "/rootlink")
    with_key(t.home, "Mail Directory", t.base + "/rootlink/boxes")
    return None, None, t.private + "/boxes"


def home_roots_link_in_sticky(t):
    os.symlink(t.home, t.sticky + "/home")
    return t.sticky + "/home", None, t.home + "/Pop3Mail"


@unittest.skipUnless(os.geteuid() == 0, "root's own installation: run as root")
class RootsOwnInstallation(unittest.TestCase):
    def test_a_place_another_account_can_change_is_refused_and_nothing_is_made_there(self):
        for case in (mail_in_open, mail_through_planted_link, mail_made_in_sticky, done_in_another_users_folder,
                     settings_redirected_into_open, home_link_in_open, run_folder_of_a_group,
                     mail_through_roots_link, home_roots_link_in_sticky):
            with self.subTest(case.__name__):
                tree = Tree()
                self.addCleanup(shutil.rmtree, tree.base, True)
                home, refused, mail = case(tree)
                planted = {f: sorted(os.listdir(f)) for f in (tree.open, tree.sticky, tree.victim)}
                said = tree.mail_folders(home)
                if refused:
                    self.assertEqual(said.returncode, 1, said.stdout + said.stderr)
                    self.assertIn("ZRPop3: refused to run as root: ", said.stderr)
                    self.assertIn(refused, said.stderr)
                    # Nothing made where the refused place leads.
                    self.assertEqual({f: sorted(os.listdir(f)) for f in planted}, planted)
                else:
                    self.assertEqual(said.returncode, 0, said.stdout + said.stderr)
                    self.assertIn(f"Mail Directory={mail}\n", said.stdout)
                    self.assertTrue(os.path.isdir(mail))


if __name__ == "__main__":
    unittest.main()
