"""The configuration tool's sheet on a real display: Xvfb at 800x600 and
1280x1024 with a window manager that frames windows and puts the frame
where the program asked (openbox; its title bar alone is some 25 pixels).
zrmail_tool_probe shows the sheet as the program does and grabs the
screen; the screenshot must show each button of the OK, Cancel, Help and
Apply row as the button draws itself, and the whole frame on the screen.

Skipped where Xvfb, openbox or xprop are not installed
(scripts/packages/test/gui.txt lists them)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zrfixture import Installation, run_probe  # noqa: E402

NEEDED = ("Xvfb", "openbox", "xprop")


class Display:
    """Xvfb on a display number it picks itself, and openbox on it."""

    def __init__(self, width, height):
        self.home = tempfile.mkdtemp(prefix="zrscreen.")
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                                        "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()  # written once the server takes clients
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = {"DISPLAY": ":" + number, "HOME": self.home}
        self.manager = subprocess.Popen(["openbox"], env={**os.environ, **self.env}, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self.manager_runs():
            if time.monotonic() > deadline or self.manager.poll() is not None:
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)

    def manager_runs(self):
        # An EWMH window manager names its check window on the root once it
        # manages the screen.
        run = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={**os.environ, **self.env},
                             capture_output=True, text=True)
        return "window id" in run.stdout

    def close(self):
        for process in (self.manager, self.server):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def inside(rect, width, height):
    x, y, w, h = rect
    return x >= 0 and y >= 0 and x + w <= width and y + h <= height


@unittest.skipUnless(all(shutil.which(p) for p in NEEDED), f"{', '.join(NEEDED)} are not all installed")
class SheetOnScreen(unittest.TestCase):
    def test_the_button_row_and_the_frame_are_on_the_screen(self):
        for width, height in ((800, 600), (1280, 1024)):
            with self.subTest(screen=f"{width}x{height}"):
                inst = Installation()
                display = Display(width, height)
                try:
                    env = {**display.env, "QT_QPA_PLATFORM": "xcb"}
                    shot = run_probe("zrmail_tool_probe", inst, "sheetscreen", env=env, timeout=120)
                finally:
                    display.close()
                self.assertEqual(shot["screen"], [width, height])
                self.assertTrue(inside(shot["frame"], width, height), shot)
                self.assertEqual([b["id"] for b in shot["buttons"]], [1, 2, 9, 12321])
                for button in shot["buttons"]:
                    self.assertTrue(inside(button["rect"], width, height), button)
                    self.assertEqual(button["shown"], 1, f"the screenshot shows {button}")
                if width > 860:
                    # Room enough: the sheet keeps the size its pages were
                    # laid out for.
                    self.assertGreaterEqual(shot["frame"][2], 860, shot)
                    self.assertGreaterEqual(shot["frame"][3], 620, shot)


if __name__ == "__main__":
    unittest.main()
