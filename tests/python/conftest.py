"""Fixtures of the module's tests over the simulated chip.

The tests run the module as installed or from the source tree (PYTHONPATH), over the shipped device
library, which the loader finds with the simulated bus's stand-in libhidapi-hidraw.so.0 first
(LD_LIBRARY_PATH, set by CTest). The chips are set up, and what they ended up with is read, with the
simchip command (SIMCHIP_TOOL), on a bus file private to this test run.
"""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
from typing import Any, Iterator

import pytest

# The stand-in hidapi attaches to its bus at its first use and keeps it: one bus for the whole run, set
# before the module is first used, emptied before each test.
_directory = tempfile.TemporaryDirectory(prefix="simpleio-python-")
os.environ["SIMCHIP_BUS"] = os.path.join(_directory.name, "bus")
os.environ.pop("SIMPLEIO_TRACE", None)


class SimulatedBus:
    """The simulated bus through the simchip command."""

    def __init__(self, tool: str) -> None:
        self.tool = tool

    def run(self, *arguments: str) -> str:
        done = subprocess.run([self.tool, *arguments], capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"simchip {' '.join(arguments)} failed: {done.stderr}")
        return done.stdout

    def plug(self, *options: str) -> dict[str, Any]:
        """Plugs a device and returns it as `simchip show --json` describes it."""
        before = {device["path"] for device in self.devices()}
        self.run("plug", *options)
        (added,) = [device for device in self.devices() if device["path"] not in before]
        return added

    def devices(self) -> list[dict[str, Any]]:
        return json.loads(self.run("show", "--json"))["devices"]

    def device(self, path: str) -> dict[str, Any]:
        (found,) = [device for device in self.devices() if device["path"] == path]
        return found

    def log(self) -> list[str]:
        return self.run("log").splitlines()


@pytest.fixture
def bus() -> Iterator[SimulatedBus]:
    tool = os.environ.get("SIMCHIP_TOOL")
    if not tool:
        pytest.fail("SIMCHIP_TOOL names no simchip command (run the tests through ctest)")
    simulated = SimulatedBus(tool)
    simulated.run("clear")
    simulated.run("log", "--clear")
    yield simulated
    simulated.run("clear")
