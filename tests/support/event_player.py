"""Input events for a window under X, as a person would give them: key
presses, typing and clicks with xdotool, window lookup and focus, and
screenshots with ImageMagick's import. Every call is bounded in time."""

import re
import subprocess
import time


class EventPlayer:
    """Plays events on the display that env (DISPLAY, XAUTHORITY) names."""

    def __init__(self, env, key_delay_ms=120, timeout=30):
        self.env = env
        self.key_delay_ms = key_delay_ms
        self.timeout = timeout

    def _tool(self, args, check=True):
        return subprocess.run(args, env=self.env, check=check, timeout=self.timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    # --- keyboard --------------------------------------------------------

    def key(self, *keys):
        """Key presses on the focused window (xdotool names: Tab, shift+Tab, Return)."""
        self._tool(["xdotool", "key", "--delay", str(self.key_delay_ms)] + list(keys))

    def type_text(self, text):
        self._tool(["xdotool", "type", "--delay", str(self.key_delay_ms), "--", text])

    def press_until(self, done, key="Tab", limit=30, settle=0.35, what="the wanted state"):
        """Presses key until done() holds, letting the window settle before each look."""
        for _ in range(limit):
            time.sleep(settle)
            if done():
                return
            self.key(key)
        # Named only now: what may tell the state it ended in.
        raise TimeoutError("%s not reached after %d presses of %s"
                           % (what() if callable(what) else what, limit, key))

    # --- pointer ---------------------------------------------------------

    def click_at(self, x, y):
        # Away first: a button that appears under a resting pointer gets no
        # enter event, and Qt then ignores the press.
        self._tool(["xdotool", "mousemove", "0", "0", "sleep", "0.1", "mousemove", str(x), str(y),
                    "sleep", "0.2", "click", "1"])

    # --- windows ---------------------------------------------------------

    def find_window(self, title, timeout=None):
        """The X window of exactly that title (xdotool matches its UTF-8
        name), waiting for it to be mapped."""
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            found = self._tool(["xdotool", "search", "--name", "^%s$" % title],
                               check=False)
            ids = found.stdout.decode().split()
            if found.returncode == 0 and ids:
                return ids[0]
            if time.monotonic() > end:
                raise TimeoutError("no window titled %r" % title)
            time.sleep(0.1)

    def focus_window(self, title):
        """Gives the window the keyboard, as a window manager would (no click)."""
        self._tool(["xdotool", "windowfocus", "--sync", self.find_window(title)])

    def window_classes(self, title):
        """WM_CLASS of the window: [instance, class]."""
        out = self._tool(["xprop", "-id", self.find_window(title), "WM_CLASS"]).stdout.decode()
        return re.findall(r'"([^"]*)"', out)

    def window_size(self, title):
        """(width, height) of the window as the X server has it."""
        out = self._tool(["xwininfo", "-id", self.find_window(title)]).stdout.decode()
        return (int(re.search(r"Width: (\d+)", out).group(1)),
                int(re.search(r"Height: (\d+)", out).group(1)))

    def close_window(self, closer, title, seconds=10):
        """Asks the window to close, as its title bar's button would (closer
        is the tests' xclose tool, which waits up to seconds for the window)."""
        self._tool([closer, title, str(seconds)])

    # --- pictures --------------------------------------------------------

    def screenshot(self, path):
        """The whole screen as a PNG."""
        self._tool(["import", "-window", "root", path])
