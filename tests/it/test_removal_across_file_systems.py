"""Removal when Pop3Done stands on a file system of its own (a tmpfs in a
private user and mount namespace, as the mailboxes are on another): POP3
DELE and QUIT, and IMAP EXPUNGE, answer +OK and OK and the removed messages
are in Pop3Done byte for byte, gone from the INBOX; fetchmail without keep
collects each message once over three polls. The two folders are proved to
stand on different devices first (a tmpfs that failed to mount would make
every move a plain rename). A full Pop3Done then fails the removal: POP3
QUIT answers -ERR and IMAP EXPUNGE NO, and the messages stay whole in the
INBOX with nothing half-copied left in Pop3Done. A full mailbox disk
answers APPEND and COPY with NO [OVERQUOTA], never "Not Allowed". A large
EXPUNGE copies into Pop3Done before it holds the folder: another session's
STORE meanwhile is answered before the copies are all made. An EXPUNGE
killed while it places its copies leaves them to the next, which takes
each as it is: one copy per message.

Skipped where the machine refuses the namespaces."""

import imaplib
import json
import os
import poplib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

PASSWORD = "S3cret-pw!"
SIZE = 4 * 1024 * 1024


def message(n):
    return b"From: a@example.org\r\nSubject: m%d\r\n\r\n" % n + b"line of message %d\r\n" % n * (50 * n)


def inner(work):
    from test_pop3_clients import run_fetchmail
    from test_smtp_spool_full import fill
    from zrfixture import Installation, announced_ports, mount_tmpfs
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mail, done = os.path.join(work, "mail"), os.path.join(work, "done")
    mount_tmpfs((mail, done), SIZE)
    # Each folder a file system of its own, apart from the other and from
    # the work folder's (or a rename would pass for the copy, and filling
    # one would fill the machine's disk): nothing goes on otherwise.
    results = {"devices": [os.stat(mail).st_dev, os.stat(done).st_dev, os.stat(work).st_dev]}
    if len(set(results["devices"])) != 3:
        with open(os.path.join(work, "results.json"), "w") as f:
            json.dump(results, f)
        return
    inst = Installation()
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
    inst.configure_access({"Mail Directory": mail, "Pop3Done Directory": done, "Pop3 port": "0",
                           "Imap Enable": "1", "Imap port": "0", "Pop3 Service IP": "127.0.0.1",
                           "Http Enable": "0", "Pop3 Enable DNS BL Threading": "0"})
    inbox = os.path.join(mail, "alice", "INBOX")
    os.makedirs(inbox)

    def deliver(numbers):
        for n in numbers:
            with open(os.path.join(inbox, "20261214000000%09d.in" % n), "wb") as f:
                f.write(message(n))

    def messages(folder):
        return sorted(name for name in os.listdir(folder) if not name.startswith("."))

    def in_done():
        found = {}
        for name in messages(done):
            with open(os.path.join(done, name), "rb") as f:
                found[name] = f.read().decode("latin-1")
        return found

    ports = announced_ports(inst.start("ZRPop3", "-debug", expect_listening=False), {"POP3", "IMAP"})

    def pop3_delete(numbers):
        """A POP3 session that marks the messages and quits: QUIT's answer."""
        pop = poplib.POP3("127.0.0.1", ports["POP3"], timeout=30)
        pop.user("alice")
        pop.pass_(PASSWORD)
        for n in numbers:
            pop.dele(n)
        try:
            return pop.quit().decode()
        except poplib.error_proto as error:
            return error.args[0].decode()

    def imap_expunge(number):
        """An IMAP session that marks the message and expunges: the answer."""
        imap = imaplib.IMAP4("127.0.0.1", ports["IMAP"], timeout=30)
        imap.login("alice", PASSWORD)
        imap.select("INBOX")
        imap.store(str(number), "+FLAGS", "(\\Deleted)")
        typ, data = imap.expunge()
        imap.logout()
        return [typ, [d.decode() for d in data if d]]

    deliver(range(1, 6))
    # POP3: two messages marked and removed at QUIT.
    results["pop3 quit"] = pop3_delete([1, 2])
    results["after pop3"] = {"inbox": messages(inbox), "done": in_done()}
    # IMAP: the next one marked and expunged.
    results["imap expunge"] = imap_expunge(1)
    results["after imap"] = {"inbox": messages(inbox), "done": in_done()}
    # fetchmail without keep, three polls: each message once.
    fetch = os.path.join(inst.root, "fetchmail")
    os.makedirs(fetch)
    rc = (f'poll 127.0.0.1 protocol pop3 port {ports["POP3"]}\n'
          f'  user "alice" password "{PASSWORD}" mda "cat >> @OUT@" no sslcertck sslproto ""\n')
    polls = []
    for _ in range(3):
        run, _ = run_fetchmail(fetch, rc)
        polls.append(run.returncode)
    with open(os.path.join(fetch, "out"), "rb") as f:
        results["fetched"] = f.read().decode("latin-1")
    results["polls"] = polls
    results["after fetchmail"] = {"inbox": messages(inbox), "done": sorted(in_done()),
                                  "temporaries": [n for n in os.listdir(done) if n.startswith(".")]}
    # Pop3Done full: neither removal happens, and each answer says so.
    deliver([8, 9])
    filler = fill(done)
    results["pop3 quit when done is full"] = pop3_delete([1])
    results["imap expunge when done is full"] = imap_expunge(2)
    kept = {}
    for name in messages(inbox):
        with open(os.path.join(inbox, name), "rb") as f:
            kept[name[:23]] = f.read().decode("latin-1")
    results["when done is full"] = {"inbox": kept, "done": sorted(n for n in os.listdir(done) if n != "filler")}
    # With room again, the next QUIT removes them.
    os.remove(filler)
    results["pop3 quit with room"] = pop3_delete([1, 2])
    results["inbox with room"] = messages(inbox)
    # The mailbox disk full: APPEND and COPY say so. The message comes
    # with a UID above every one the folder gave (one below enters again
    # under a fresh UID, which a full disk may hold off).
    deliver([10])
    imap = imaplib.IMAP4("127.0.0.1", ports["IMAP"], timeout=30)
    imap.login("alice", PASSWORD)
    imap.create("Kept")
    imap.select("INBOX")
    filler = fill(mail)
    typ, data = imap.append("INBOX", None, None, message(7))
    results["append when full"] = [typ, data[0].decode()]
    typ, data = imap.copy("1", "Kept")
    results["copy when full"] = [typ, data[0].decode()]
    imap.logout()
    os.remove(filler)
    results["log"] = inst.log()
    inst.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


EXPUNGED = 3000


def inner_expunge(work):
    """A large EXPUNGE into a Pop3Done on another file system while another
    session changes flags in the same folder."""
    from zrfixture import Installation, announced_ports, mount_tmpfs
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mail, done = os.path.join(work, "mail"), os.path.join(work, "done")
    mount_tmpfs((mail, done), 256 * 1024 * 1024)
    inst = Installation()
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
    inst.configure_access({"Mail Directory": mail, "Pop3Done Directory": done, "Pop3 Enable": "0",
                           "Imap Enable": "1", "Imap port": "0", "Pop3 Service IP": "127.0.0.1",
                           "Http Enable": "0", "Mail Debug Enable": "0"})
    inbox = os.path.join(mail, "alice", "INBOX")
    os.makedirs(inbox)
    body = b"x" * 40000  # copies that take a while
    for n in range(1, EXPUNGED + 11):
        with open(os.path.join(inbox, "20261214000000%09d.in_d" % n if n <= EXPUNGED else
                               "20261214000000%09d.in" % n), "wb") as f:
            f.write(b"Subject: m%d\r\n\r\n" % n + body)
    port = announced_ports(inst.start("ZRPop3", "-debug", expect_listening=False), {"IMAP"})["IMAP"]
    expunging = imaplib.IMAP4("127.0.0.1", port, timeout=120)
    expunging.login("alice", PASSWORD)
    expunging.select("INBOX")
    other = imaplib.IMAP4("127.0.0.1", port, timeout=120)
    other.login("alice", PASSWORD)
    other.select("INBOX")
    # The EXPUNGE sent; once its first copies stand in Pop3Done, the other
    # session changes a flag of a message that stays.
    expunging.send(b"x1 EXPUNGE\r\n")
    deadline = time.monotonic() + 60
    while len([n for n in os.listdir(done) if not n.startswith(".")]) < 10 and time.monotonic() < deadline:
        time.sleep(0.005)
    typ, data = other.uid("STORE", "%d" % (EXPUNGED + 1), "+FLAGS", "(\\Flagged)")
    copied = len([n for n in os.listdir(done) if not n.startswith(".")])
    results = {"store": typ, "copied when the store was answered": copied}
    answer = b""
    while b"x1 " not in answer:
        answer += expunging.readline()
    results["expunge"] = answer.split(b"x1 ", 1)[1].decode().strip()
    results["inbox"] = sorted(n for n in os.listdir(inbox) if not n.startswith("."))
    results["done"] = len([n for n in os.listdir(done) if not n.startswith(".")])
    other.logout()
    expunging.logout()
    inst.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


KILLED = 20000


def inner_kill(work):
    """An EXPUNGE into a Pop3Done on another file system killed while its
    copies are being placed, then the service started again and the
    EXPUNGE sent once more."""
    import signal
    from zrfixture import Installation, announced_ports, mount_tmpfs
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mail, done = os.path.join(work, "mail"), os.path.join(work, "done")
    mount_tmpfs((mail, done), 512 * 1024 * 1024)
    inst = Installation()
    with open(os.path.join(inst.config, "LocalPop3Users.txt"), "w", newline="") as f:
        f.write(f"alice|{PASSWORD}||0|||0|0|0\r\n")
    inst.configure_access({"Mail Directory": mail, "Pop3Done Directory": done, "Pop3 Enable": "0",
                           "Imap Enable": "1", "Imap port": "0", "Pop3 Service IP": "127.0.0.1",
                           "Http Enable": "0", "Mail Debug Enable": "0"})
    inbox = os.path.join(mail, "alice", "INBOX")
    os.makedirs(inbox)
    for n in range(1, KILLED + 3):
        with open(os.path.join(inbox, "20261214000000%09d.in_d" % n if n <= KILLED else
                               "20261214000000%09d.in" % n), "wb") as f:
            f.write(b"Subject: m%d\r\n\r\n" % n + b"x" * (n % 700))

    def visible(folder):
        return [e.name for e in os.scandir(folder) if not e.name.startswith(".")]

    results = {"rounds": []}
    program = inst.start("ZRPop3", "-debug", expect_listening=False)
    # Killed once copies stand in Pop3Done and before their messages left
    # (a kill that misses that moment is tried again on what is left).
    for _ in range(4):
        port = announced_ports(program, {"IMAP"})["IMAP"]
        imap = imaplib.IMAP4("127.0.0.1", port, timeout=120)
        imap.login("alice", PASSWORD)
        imap.select("INBOX")
        before = len(visible(done))
        imap.send(b"x1 EXPUNGE\r\n")
        deadline = time.monotonic() + 120
        while len(visible(done)) <= before and time.monotonic() < deadline:
            time.sleep(0.001)
        program.process.send_signal(signal.SIGKILL)
        program.process.wait()
        imap.shutdown()
        copies = set(n[:23] for n in visible(done))
        left = set(n[:23] for n in visible(inbox) if n.endswith("_d"))
        results["rounds"].append({"copies": len(copies), "left": len(left), "both": len(copies & left)})
        program = inst.start("ZRPop3", "-debug", expect_listening=False)
        if copies & left or not left:
            break
    port = announced_ports(program, {"IMAP"})["IMAP"]
    imap = imaplib.IMAP4("127.0.0.1", port, timeout=300)
    imap.login("alice", PASSWORD)
    imap.select("INBOX")
    typ, _ = imap.expunge()
    results["expunge"] = typ
    imap.logout()
    names = visible(done)
    results["done"] = len(names)
    results["done stems"] = len(set(n[:23] for n in names))
    results["renamed in done"] = [n for n in names if "-" in n][:5]
    results["hidden in done"] = [n for n in os.listdir(done) if n.startswith(".")][:5]
    results["inbox"] = sorted(visible(inbox))
    inst.close()
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f)


class RemovalAcrossFileSystems(unittest.TestCase):
    def test_an_expunge_killed_midway_makes_each_copy_once(self):
        # The copies a killed EXPUNGE placed in Pop3Done are its messages'
        # copies: the next EXPUNGE takes them as they are and removes the
        # messages, one copy each, and no half-made copy stays.
        from zrfixture import find_program, run_in_namespace
        find_program("ZRPop3")
        with tempfile.TemporaryDirectory() as work:
            r = run_in_namespace(__file__, work, timeout=600, env=dict(os.environ, ZR_SCENARIO="kill"))
        self.assertGreater(r["rounds"][-1]["both"], 0, r["rounds"])
        self.assertEqual(r["expunge"], "OK")
        self.assertEqual(r["done"], KILLED)
        self.assertEqual(r["done stems"], KILLED)
        self.assertEqual(r["renamed in done"], [])
        self.assertEqual(r["hidden in done"], [])
        self.assertEqual(r["inbox"], ["20261214000000%09d.in" % n for n in (KILLED + 1, KILLED + 2)])


    def test_a_large_expunge_copies_before_it_holds_the_folder(self):
        # The copies into Pop3Done are made without the folder's lock, so
        # another session's STORE is answered while they are being made;
        # the expunge takes the lock only to drop the names.
        from zrfixture import find_program, run_in_namespace
        find_program("ZRPop3")
        with tempfile.TemporaryDirectory() as work:
            r = run_in_namespace(__file__, work, timeout=300, env=dict(os.environ, ZR_SCENARIO="expunge"))
        self.assertEqual(r["store"], "OK")
        self.assertLess(r["copied when the store was answered"], EXPUNGED)
        self.assertTrue(r["expunge"].startswith("OK"), r["expunge"])
        self.assertEqual(r["done"], EXPUNGED)
        kept = ["20261214000000%09d.in_g" % (EXPUNGED + 1)]
        kept += ["20261214000000%09d.in" % n for n in range(EXPUNGED + 2, EXPUNGED + 11)]
        self.assertEqual(r["inbox"], sorted(kept))

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_removal_copies_into_pop3done_and_a_full_disk_is_named(self):
        from zrfixture import find_program, run_in_namespace
        find_program("ZRPop3")
        with tempfile.TemporaryDirectory() as work:
            r = run_in_namespace(__file__, work, timeout=300)
        name = "20261214000000%09d.in"
        self.assertEqual(len(set(r["devices"])), 3, "the mail folder, Pop3Done and the work folder share a device")
        # POP3 QUIT: +OK, the two messages in Pop3Done as they were (their
        # ".read" mark dropped: "Archive Mails" 1), gone from the INBOX.
        self.assertTrue(r["pop3 quit"].startswith("+OK"), r["pop3 quit"])
        self.assertEqual(r["after pop3"]["inbox"], [name % n for n in (3, 4, 5)])
        self.assertEqual(r["after pop3"]["done"], {name % n: message(n).decode() for n in (1, 2)})
        # IMAP EXPUNGE: OK, the message there too.
        self.assertEqual(r["imap expunge"], ["OK", ["1"]])
        self.assertEqual(r["after imap"]["inbox"], [name % n for n in (4, 5)])
        self.assertEqual(r["after imap"]["done"][(name % 3) + "_d"], message(3).decode())
        # fetchmail: the two left, each once; the later polls find nothing.
        self.assertEqual(r["polls"], [0, 1, 1])
        for n in (4, 5):
            self.assertEqual(r["fetched"].replace("\r\n", "\n").count("Subject: m%d\n" % n), 1, r["fetched"][:300])
        self.assertEqual(r["after fetchmail"]["inbox"], [])
        self.assertEqual(len(r["after fetchmail"]["done"]), 5)
        self.assertEqual(r["after fetchmail"]["temporaries"], [])
        # Pop3Done full: the removals fail and say so; both messages stay
        # whole, nothing of them in Pop3Done.
        self.assertEqual(r["pop3 quit when done is full"], "-ERR Some Deleted Messages Not Removed")
        self.assertEqual(r["imap expunge when done is full"], ["NO", ["Some messages could not be removed"]])
        self.assertEqual(r["when done is full"]["inbox"], {(name % n)[:23]: message(n).decode() for n in (8, 9)})
        self.assertEqual(r["when done is full"]["done"], sorted(r["after fetchmail"]["done"]))
        self.assertIn("TP3: 1 Deleted Message(s) Of", r["log"])
        self.assertIn("TIM: Unable to move file", r["log"])
        self.assertTrue(r["pop3 quit with room"].startswith("+OK"), r["pop3 quit with room"])
        self.assertEqual(r["inbox with room"], [])
        # A full disk is named as such.
        self.assertEqual(r["append when full"], ["NO", "[OVERQUOTA] Not enough disk space"])
        self.assertEqual(r["copy when full"], ["NO", "[OVERQUOTA] Not enough disk space"])
        self.assertIn("No space left on device", r["log"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        scenario = os.environ.get("ZR_SCENARIO")
        {"expunge": inner_expunge, "kill": inner_kill}.get(scenario, inner)(sys.argv[2])
        sys.exit(0)
    unittest.main()
