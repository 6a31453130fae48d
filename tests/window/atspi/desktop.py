"""A private desktop for reading the real window as a screen reader does.

Each Desktop is an X server of its own (Xvfb), a window manager that honours the Motif hints (openbox), a
D-Bus session of its own with the accessibility bus that Debian's at-spi2-core starts on request, and an
AT-SPI client on that bus. Accessibility is switched on the way a desktop does it, through the
org.a11y.Status property of the bus, so the program under test finds the bus by itself. Nothing outside
the desktop's own processes and its temporary folder is touched, so several can run at once.

Waits are for events or states, each with a generous deadline; none is a fixed sleep.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Generous: a loaded machine runs several of these at once.
TIMEOUT = 30.0

# What a screen reader such as Orca listens for. The bridge sends only the events that some client has
# asked for, so the client must ask for the ones a screen reader asks for.
EVENT_TYPES = [
    "object:state-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:property-change:accessible-description",
    "object:value-changed",
    "object:text-changed",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:announcement",
    "object:children-changed",
    "focus:",
    "window:activate",
    "window:deactivate",
]

KEYSYMS = {
    "Tab": 0xFF09,
    "Return": 0xFF0D,
    "Escape": 0xFF1B,
    "Down": 0xFF54,
    "Up": 0xFF52,
    "F4": 0xFFC1,
    "space": 0x20,
    "KP_Enter": 0xFF8D,
}


class Event:
    """An event as it reached the client, with what its source said at that moment."""

    def __init__(self, raw):
        self.type = raw.type
        self.detail1 = raw.detail1
        self.detail2 = raw.detail2
        self.data = raw.any_data
        self.source = raw.source
        try:
            self.role = raw.source.get_role_name()
            self.name = raw.source.get_name()
        except GLib.Error:
            self.role = self.name = None  # gone already

    def __repr__(self):
        data = self.data if isinstance(self.data, (str, int)) else ""
        return f"{self.type}({self.detail1},{self.detail2},{data!r}) on {self.role} {self.name!r}"


def _end_with_parent():
    """In a child, before it runs its program: it gets SIGTERM when the test ends, however the test ends
    (a test runner's timeout kills it without a word)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _read_line(fd):
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(fd, 1)
        if not chunk:
            raise RuntimeError("the process closed its descriptor before writing a line")
        data += chunk
    os.close(fd)
    return data.decode().strip()


def wait_until(condition, what, timeout=TIMEOUT, context=lambda: ""):
    """Runs the main loop until condition() returns something true, and returns it."""
    main = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        while main.pending():
            main.iteration(False)
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}{context()}")
        main.iteration(False)
        time.sleep(0.01)


class Desktop:
    def __init__(self, window_manager=True, accessibility=True):
        self._processes = []
        self.home = tempfile.mkdtemp(prefix="kelvaro-atspi-")
        os.chmod(self.home, 0o700)
        try:
            self._start(window_manager, accessibility)
        except BaseException:
            self.close()
            raise

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, start_new_session=True, stdin=subprocess.DEVNULL,
                                   preexec_fn=_end_with_parent, **kwargs)
        self._processes.append(process)
        return process

    def _start(self, window_manager, accessibility):
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "NO_AT_BRIDGE", "XAUTHORITY"):
            os.environ.pop(name, None)
        os.environ.update(HOME=self.home, XDG_RUNTIME_DIR=self.home, XDG_CONFIG_HOME=self.home + "/config",
                          XDG_CACHE_HOME=self.home + "/cache", XDG_DATA_HOME=self.home + "/data")

        read, write = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                    pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        os.environ["DISPLAY"] = ":" + _read_line(read)

        # The session bus starts the accessibility bus (at-spi-bus-launcher) when it is first asked for.
        # Started after DISPLAY is set, it hands the display on to the registry, which synthesises input.
        read, write = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={write}"], pass_fds=(write,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = _read_line(read)

        if window_manager:
            self._start_window_manager()

        self.set_accessibility(accessibility)
        self.events = []
        self._listener = Atspi.EventListener.new(lambda raw: self.events.append(Event(raw)))
        for event_type in EVENT_TYPES:
            self._listener.register(event_type)

    def _start_window_manager(self, tries=3):
        # On a loaded machine openbox now and then gives up at its start (status 1, saying nothing) when
        # many X servers and clients come up at once; it is started again, as a session would.
        for _ in range(tries):
            openbox = self._spawn(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            managed = wait_until(
                lambda: "window id #" in xprop("-root", "_NET_SUPPORTING_WM_CHECK") or openbox.poll() is not None,
                "openbox to manage the screen")
            if openbox.poll() is None and managed:
                return
        raise AssertionError(f"openbox did not start: it ended with status {openbox.returncode}, {tries} times")

    @staticmethod
    def set_accessibility(on):
        """Accessibility on or off, as a desktop switches it for a screen reader; programs follow it."""
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                          GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", on))),
                          None, Gio.DBusCallFlags.NONE, int(TIMEOUT * 1000), None)

    def launch(self, argv, env=None, stderr=None):
        return self._spawn(argv, env=dict(os.environ, **(env or {})), stdout=subprocess.DEVNULL,
                           stderr=stderr)

    def end(self, process):
        """Ends a process that launch() started, and what it started."""
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()

    def close(self):
        # Each process was started in a session of its own; its group holds what it started in turn
        # (the accessibility bus and its registry under the session bus).
        for process in reversed(self._processes):
            self.end(process)
        self._processes.clear()
        shutil.rmtree(self.home, ignore_errors=True)

    # --- reading the bus -------------------------------------------------------------------------------

    def application(self, pid):
        """The accessible application of the process `pid`, once it shows a window."""

        def found():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                        app.set_cache_mask(Atspi.Cache.NONE)  # every read asks the program itself
                        return app
                except GLib.Error:
                    pass  # an application that has just gone
            return None

        return wait_until(found, f"the application of process {pid} on the accessibility bus")

    def wait_for_event(self, matches, what, since=0):
        """The first event from index `since` on that matches; waits for it."""

        def found():
            for event in self.events[since:]:
                if matches(event):
                    return event
            return None

        return wait_until(found, what, context=lambda: "; events since:\n  " +
                          "\n  ".join(map(repr, self.events[since:])))

    def mark(self):
        """An index into the events, from which a later wait looks."""
        return len(self.events)

    # --- input, through the registry's synthesised X events ----------------------------------------------

    def key(self, name):
        """A key, or a chord with modifiers as xdotool names it ("alt+Down")."""
        if "+" in name:
            # The registry synthesises a modifier's press only by keycode, which depends on the keymap.
            subprocess.run(["xdotool", "key", name], check=True, timeout=TIMEOUT)
        elif not Atspi.generate_keyboard_event(KEYSYMS[name], None, Atspi.KeySynthType.SYM):
            raise AssertionError(f"the key {name} could not be sent")

    def wheel(self, accessible, down=True):
        extents = accessible.get_extents(Atspi.CoordType.SCREEN)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        if not Atspi.generate_mouse_event(x, y, "b5c" if down else "b4c"):
            raise AssertionError("the wheel could not be turned")
        # Out of the way again: a popup that opens under a resting pointer would follow it.
        Atspi.generate_mouse_event(1023, 767, "abs")


def xprop(*arguments):
    return subprocess.run(["xprop", *arguments], capture_output=True, text=True, timeout=TIMEOUT).stdout


def managed_windows(title):
    """The X ids of the windows that the window manager manages under this exact title."""
    line = xprop("-root", "_NET_CLIENT_LIST")
    ids = [w.strip() for w in line.split("#", 1)[1].split(",")] if "#" in line else []
    return [w for w in ids if w and xprop("-id", w, "WM_NAME").strip().endswith(f'= "{title}"')]


# --- the accessible tree -------------------------------------------------------------------------------


def walk(accessible):
    yield accessible
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for accessible in walk(root):
        if accessible.get_role_name() == role and (name is None or accessible.get_name() == name):
            return accessible
    return None


def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def describe(accessible):
    return f"{accessible.get_role_name()} {accessible.get_name()!r}"


def focused(app):
    """Every object of the application that says it has the focus."""
    return [describe(a) for a in walk(app) if has_state(a, Atspi.StateType.FOCUSED)]


def labelled_by(accessible):
    """The objects named by the accessible's labelled-by relations."""
    targets = []
    for relation in accessible.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            targets += [relation.get_target(i) for i in range(relation.get_n_targets())]
    return targets
