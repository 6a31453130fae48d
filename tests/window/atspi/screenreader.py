"""Orca on a private desktop, with what it speaks as text.

Orca runs under run_orca.py, which keeps it from looking for or ending any other Orca, on the Desktop's
own X server, D-Bus session and accessibility bus, with settings in the Desktop's home. Its speech goes to
a speech-dispatcher of its own, on a socket in that home, whose only output module is "generic" appending
each text to a file; no audio device is opened. What the tests read is Orca's debug log, where every
string sent to speech is a "SPEECH OUTPUT: '...'" line, in order, before speech-dispatcher had a chance
to cut it short.

Waits are on the log, each with a deadline; none is a fixed sleep.
"""

import os
import re
from dataclasses import dataclass

from desktop import wait_until

# The string, then the voice it is spoken in: "SPEECH OUTPUT: 'text'{...}" or "...'text'[{...}]", with
# " voice=name" between for a voice other than the default.
_SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?(?:[\[{].*)?$")

_SPEECHD_CONF = """\
AddModule "generic" "sd_generic" "generic.conf"
DefaultModule generic
AudioOutputMethod "alsa"
AudioALSADevice "null"
LogDir "{home}"
LogLevel 3
"""

# $DATA comes quoted for the shell by the module.
_GENERIC_CONF = """\
GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> {said}"
AddVoice "en" "MALE1" "default"
"""


def _spoken_text(line):
    """The spoken string of a log line, without the voice that follows it, or None."""
    match = _SPOKEN.search(line)
    return None if match is None else match.group(1)


@dataclass
class Speech:
    index: int
    text: str


class ScreenReader:
    """Orca on `desktop`. Use as a context manager; it ends Orca and its speech server on leaving."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.home = os.path.join(desktop.home, "orca")
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        self.log = os.path.join(self.home, "debug.out")
        self.said = os.path.join(self.home, "said.txt")
        self._speechd = None
        self._orca = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        config = os.path.join(self.home, "speechd")
        os.makedirs(os.path.join(config, "modules"), exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as f:
            f.write(_SPEECHD_CONF.format(home=self.home))
        with open(os.path.join(config, "modules", "generic.conf"), "w") as f:
            f.write(_GENERIC_CONF.format(said=self.said))
        socket = os.path.join(self.home, "speechd.sock")
        self._speechd = self.desktop.launch(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", config,
             "--communication-method", "unix_socket", "--socket-path", socket,
             "--pid-file", os.path.join(self.home, "speechd.pid"), "--log-dir", self.home])
        self._wait(lambda: os.path.exists(socket), "speech-dispatcher's socket")

        here = os.path.dirname(os.path.abspath(__file__))
        env = {"SPEECHD_ADDRESS": f"unix_socket:{socket}", "GTK_A11Y": "none", "NO_AT_BRIDGE": "1"}
        self._orca = self.desktop.launch(["/usr/bin/python3", "-B", os.path.join(here, "run_orca.py"),
                                          self.log, os.path.join(self.home, "prefs")], env=env)
        self._wait(lambda: "ORCA: Starting registry" in self._read(), "Orca to start", process=self._orca)

    def close(self):
        for process in (self._orca, self._speechd):
            if process is not None:
                self.desktop.end(process)
        self._orca = self._speechd = None

    # --- what was spoken ---------------------------------------------------------------------------------

    def _read(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spoken(self):
        """Every string spoken so far, in order."""
        texts = []
        for line in self._read().splitlines():
            text = _spoken_text(line)
            if text is not None:
                texts.append(text)
        return texts

    def mark(self):
        """An index into what was spoken, from which a later wait looks."""
        return len(self.spoken())

    @staticmethod
    def _wait(condition, what, process=None, context=lambda: ""):
        """wait_until, and a failure at once should the process end. The client's main loop runs
        meanwhile: the program under test waits on its answers."""

        def done():
            if process is not None and process.poll() is not None:
                raise AssertionError(f"{what}: the process ended ({process.returncode}){context()}")
            return condition()

        return wait_until(done, what, context=context)

    def wait_for(self, matches, what, since=0):
        """All that was spoken from `since` on, once some string in it satisfies matches(text)."""

        def found():
            said = self.spoken()[since:]
            return said if any(matches(t) for t in said) else None

        return self._wait(found, what, process=self._orca,
                          context=lambda: f"; spoken since: {self.spoken()[since:]!r}")

    def expect(self, expected, since, what):
        """What was spoken from `since` on, once it is as long as `expected` or has left it: a string
        said that differs from the expected one at its place can no longer turn out right."""

        def settled():
            said = self.spoken()[since:since + len(expected)]
            if said != expected[:len(said)] or len(said) == len(expected):
                return said or [""]
            return None

        said = self._wait(settled, f"Orca to say {expected!r} ({what})", process=self._orca,
                          context=lambda: f"; spoken since: {self.spoken()[since:]!r}")
        return [] if said == [""] and expected[:1] != [""] else said
