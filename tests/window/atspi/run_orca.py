"""Starts Orca on the desktop this process was given, with every string it speaks in a log.

    run_orca.py <log> <prefs dir>

It does what Orca's own launcher does, less two things that reach beyond the test's desktop: that
launcher renames its process to "orca" and refuses to start while any other process of that name runs
for the same user (and with --replace ends them). Here the process keeps its own name and nothing looks
for other copies, so a user's Orca, or another test's, neither sees this one nor is seen by it.

The log is Orca's debug log at its information level, written a line at a time: each string sent to
speech is a "SPEECH OUTPUT: '...'" line.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

from orca import debug  # noqa: E402


def main(log, prefs):
    debug.debugLevel = debug.LEVEL_INFO
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(log, "w", buffering=1)
    if Gdk.Display.get_default() is None:
        print("run_orca: no X display", file=sys.stderr)
        return 1

    from orca import orca

    manager = orca.getSettingsManager()
    manager.activate(prefs, {})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
