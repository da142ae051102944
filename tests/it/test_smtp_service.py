"""The SMTP service program ZRSmtp as a running service: its start and stop
records and lines, the stop by Ctrl-C, the journals under "Smtp Optimized",
the extra processes of OtherServices.txt (standard files, kill at stop with
their children, survivors, a program that cannot start), and service
control through the local manager and through a fake systemctl."""

import glob
import os
import signal
import subprocess
import time
import unittest

from zrfixture import Installation, find_program

BANNER = ["***************************", "**** Starting - ZRSmtp ****", "***************************"]
STOPPING = ["***************************", "**** Stopping - ZRSmtp ****", "***************************"]


def wait_for(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def pids_running(argument):
    """Pids of live processes (not zombies) whose argv holds the argument."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if argument.encode() in argv and state != "Z":
            found.append(int(entry))
    return found


def log_lines(inst):
    """The messages of the daily log, without their time and source."""
    return [line.split("\t- ", 1)[1] for line in inst.log().splitlines() if "\t- " in line]


class RunningService(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        # The listener binds a port of the kernel's choice on loopback.
        self.inst.set_key("ZRSmtpServer", "port", "0")
        self.inst.set_key("ZRSmtpServer", "Smtp Service IP", "127.0.0.1")
        self.strays = []

    def tearDown(self):
        for argument in self.strays:
            for pid in pids_running(argument):
                os.kill(pid, signal.SIGKILL)
        self.inst.close()

    def start(self):
        program = self.inst.start("ZRSmtp", "-debug", expect_listening=False)
        self.assertTrue(wait_for(lambda: "START" in self.inst.journals() and BANNER[1] in self.inst.log()))
        return program

    def interrupt(self, program):
        program.process.send_signal(signal.SIGINT)
        return program.process.wait(60)

    def test_start_records_and_a_clean_stop_on_ctrl_c(self):
        program = self.start()
        self.assertEqual(self.interrupt(program), 0)
        lines = log_lines(self.inst)
        # A thread the stop did not wake is waited for and then named.
        self.assertFalse([line for line in lines
                          if "did not stop within" in line or "left to end on its own" in line])
        start = lines.index(BANNER[0])
        self.assertEqual(lines[start:start + 3], BANNER)
        stop = lines.index(STOPPING[0], start + 3)
        # Threads still winding down may log between the banner's lines.
        self.assertEqual([line for line in lines[stop:] if line.startswith("****")][:3], STOPPING)
        self.assertIn("Killing Launched Processes", lines[stop:])
        # The service ends after its stop pause; a spool thread still in its
        # pass may write a line of its own after the last one of the service.
        killing = lines.index("Killing Launched Processes", stop)
        self.assertIn("End Of Service SMTP", lines[killing:])
        self.assertEqual([line for line in lines[killing:] if line.startswith("End Of Service")],
                         ["End Of Service SMTP"])
        ova = glob.glob(os.path.join(self.inst.home, "Log", "JNL_ZRSmtp_Ova__*.log"))
        self.assertEqual(len(ova), 1)
        with open(ova[0]) as f:
            journal = f.read()
        self.assertIn('START - 100 "Quillmere - ZRSmtp" "4.9.07.020"', journal)
        self.assertIn('STOP - 100 "Quillmere - ZRSmtp" "4.9.07.020"', journal)
        for prefix in ("SMTP", "RETR"):
            self.assertEqual(len(glob.glob(os.path.join(self.inst.home, "Log", f"JNL_ZRSmtp_{prefix}_*.log"))), 1)
        # The reply texts used so far are kept for the next start.
        self.assertTrue(os.path.exists(os.path.join(self.inst.config, "MessagesText.smtp.txt")))

    def test_optimized_writes_the_records_to_the_ova_journal_only(self):
        self.inst.set_key("ZRSmtpServer", "Smtp Optimized", "1")
        self.inst.set_key("ZRSmtpServer", "Start ZRMail GUI", "1")
        code = self.interrupt(self.start())
        self.assertEqual(code, 0)
        # The desktop tool is never started by the service: one line says so.
        self.assertEqual(len([l for l in log_lines(self.inst) if l.startswith("Start ZRMail GUI")]), 1)
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.inst.home, "Log", "JNL_*")))
        self.assertEqual(len(names), 1)
        self.assertTrue(names[0].startswith("JNL_ZRSmtp_Ova__"))

    def test_extra_processes(self):
        kept, killed = "3000.23", "3000.17"
        self.strays = [kept, killed]
        with open(os.path.join(self.inst.config, "OtherServices.txt"), "w") as f:
            f.write(f'0||/bin/sh -c "echo out; echo err 1>&2; sleep {killed} & wait"||1|0|1|\n')
            f.write(f"1||/bin/sleep {kept}||0|0|0|\n")
            f.write("2|/nonexistent/zrsmtp-program|zr x||1|0|0|\n")
        program = self.start()
        self.assertTrue(wait_for(lambda: pids_running(killed) and pids_running(kept)))
        out = glob.glob(os.path.join(self.inst.home, "Log", "ZRProc00_*_StdOut.log"))
        self.assertEqual(len(out), 1)
        def content(path):
            with open(path) as f:
                return f.read()
        self.assertTrue(wait_for(lambda: content(out[0]) == "out\n"))
        self.assertEqual(content(out[0].replace("StdOut", "StdErr")), "err\n")
        code = self.interrupt(program)
        self.assertEqual(code, 0)
        # Kill 1: gone with its child; Kill 0 keeps running.
        self.assertTrue(wait_for(lambda: not pids_running(killed), 10))
        self.assertTrue(pids_running(kept))
        lines = log_lines(self.inst)
        self.assertIn("Unable to Start Process : '/nonexistent/zrsmtp-program'('zr x')", lines)
        self.assertIn(f"Process '' Started ('/bin/sleep {kept}')", lines)
        self.assertEqual(len([l for l in lines if l.startswith("Killing  Process 0x")]), 1)


class ServiceControl(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.inst.set_key("ZRSmtpServer", "port", "0")
        self.inst.set_key("ZRSmtpServer", "Smtp Service IP", "127.0.0.1")
        self.program = find_program("ZRSmtp")

    def tearDown(self):
        status = self.status()
        if status.get("pid", "0") not in ("", "0"):
            try:
                os.kill(int(status["pid"]), signal.SIGKILL)
            except OSError:
                pass
        self.inst.close()

    def run_switch(self, *args, env=None):
        result = subprocess.run([self.program, *args], env=self.inst.env(env), capture_output=True, timeout=180)
        return result.returncode, result.stdout.decode()

    def status(self):
        path = os.path.join(self.inst.sysroot, "run", "quillmere", "ZRSmtp.status")
        values = {}
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if "=" in line:
                        key, value = line.rstrip("\n").split("=", 1)
                        values[key] = value
        return values

    def test_local_manager(self):
        env = {"ZR_SERVICE_BACKEND": "local"}
        record = os.path.join(self.inst.sysroot, "var", "lib", "quillmere", "services", "ZRSmtp.ini")
        self.assertEqual(self.run_switch("-installonly", env=env), (0, "Smtp Service - Installing...\r\n"))
        self.assertTrue(os.path.exists(record))
        self.assertEqual(self.run_switch("-start", env=env), (0, "Smtp Service - Starting...\r\n"))
        self.assertEqual(self.status().get("state"), "4")
        first = self.status()["pid"]
        self.assertTrue(wait_for(lambda: "START" in self.inst.journals()))
        # The restart of both services (the threads' form after lock errors).
        self.assertEqual(self.run_switch("-restart", "-automatic", env=env)[0], 0)
        self.assertTrue(wait_for(lambda: self.status().get("state") == "4" and self.status()["pid"] != first))
        self.assertEqual(self.run_switch("-stop", env=env), (0, "Smtp Service - Stopping...\r\n"))
        self.assertEqual(self.status().get("state"), "1")
        self.assertIn("End Of Service SMTP", self.inst.log())
        self.assertEqual(self.run_switch("-remove", env=env), (0, "Smtp Service - Removing...\r\n"))
        self.assertFalse(os.path.exists(record))

    def test_systemd_manager_through_systemctl(self):
        fake = os.path.join(self.inst.root, "fakebin")
        os.makedirs(fake)
        calls, state = os.path.join(fake, "calls"), os.path.join(fake, "state")
        with open(state, "w") as f:
            f.write("LoadState=loaded\nActiveState=inactive\nMainPID=0\n")
        with open(os.path.join(fake, "systemctl"), "w") as f:
            f.write(f"""#!/bin/sh
echo "$*" >> '{calls}'
case "$1" in
  show) cat '{state}' ;;
  start) printf 'LoadState=loaded\\nActiveState=active\\nMainPID=4242\\n' > '{state}' ;;
  stop) printf 'LoadState=loaded\\nActiveState=inactive\\nMainPID=0\\n' > '{state}' ;;
esac
exit 0
""")
        os.chmod(os.path.join(fake, "systemctl"), 0o755)
        env = {"ZR_SERVICE_BACKEND": "systemd", "PATH": fake + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        unit = os.path.join(self.inst.sysroot, "etc", "systemd", "system", "ZRSmtp.service")
        for switch in ("-installonly", "-start", "-stop"):
            self.assertEqual(self.run_switch(switch, env=env)[0], 0, switch)
        with open(unit) as f:
            self.assertIn('ExecStart="%s"' % self.program, f.read())
        self.assertEqual(self.run_switch("-restart", "-automatic", env=env)[0], 0)
        self.assertEqual(self.run_switch("-remove", env=env)[0], 0)
        self.assertFalse(os.path.exists(unit))
        with open(calls) as f:
            made = [line.strip() for line in f if not line.startswith("show")]
        self.assertEqual(made, ["daemon-reload", "enable ZRSmtp.service", "start ZRSmtp.service",
                                "stop ZRSmtp.service", "restart --no-block ZRSmtp.service", "disable ZRSmtp.service",
                                "daemon-reload"])


if __name__ == "__main__":
    unittest.main()
