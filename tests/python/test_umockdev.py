"""The module simpleio over the shipped device library and Debian's own hidapi, under umockdev.

umockdev_host runs this suite over an emulated bus of its own (sysfs and /dev/hidraw nodes) whose chips are
a model written from the chip's HID command table (tests/umockdev/emulated_bus.h); the tests set it up and
read what the chips ended up with through its control socket. The bytes are CONFIGURE's: byte 5 (alternate
pins) RxLED in bit 3; byte 7 (alternate options) RxTGL in bit 7, hardware flow in bit 0; the divisor is
round(12,000,000 / baud) - 1.
"""

from __future__ import annotations

import os
import socket
import threading
from typing import Iterator, NamedTuple

import pytest

import simpleio

RXLED = 0x08
RXTGL, FLOW = 0x80, 0x01


class Held(NamedTuple):
    io_map: int
    alt_pins: int
    default_outputs: int
    alt_options: int
    divisor: int
    latch: int
    inputs: int
    reports: int


class EmulatedBus:
    def __init__(self, path: str) -> None:
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.settimeout(30)
        self._socket.connect(path)
        self._replies = self._socket.makefile("r")
        self.nodes: list[str] = []

    def ask(self, line: str) -> str:
        self._socket.sendall(line.encode() + b"\n")
        reply = self._replies.readline().rstrip("\n")
        if not reply.startswith("ok"):
            raise AssertionError(f"{line}: {reply}")
        return reply[3:]

    def plug(self, serial: str, kind: str = "mcp2200", ids: str = "04D8 00DF", io_map: int = 0xFF,
             latch: int = 0, inputs: int = 0) -> str:
        node = self.ask(f"plug {kind} {serial} {ids} {io_map:x} {latch:x} {inputs:x}")
        self.nodes.append(node)
        return node

    def held(self, node: str) -> Held:
        return Held(*map(int, self.ask(f"state {node}").split()))

    def eeprom(self, node: str) -> bytes:
        return bytes.fromhex(self.ask(f"eeprom {node}"))

    def close(self) -> None:
        self._replies.close()
        self._socket.close()


@pytest.fixture(scope="session")
def control() -> Iterator[EmulatedBus]:
    path = os.environ.get("UMOCKDEV_BUS_CONTROL")
    if not path:
        pytest.fail("no emulated bus: run this suite under umockdev_host (through ctest)")
    connection = EmulatedBus(path)
    yield connection
    connection.close()


@pytest.fixture
def bus(control: EmulatedBus) -> Iterator[EmulatedBus]:
    yield control
    # Every device saw well-formed reports only, and the emulation itself went well.
    for node in control.nodes:
        control.ask(f"problems {node}")
    control.nodes.clear()
    control.ask("clear")


def divisor(baud: int) -> int:
    return round(12_000_000 / baud) - 1


def test_lists_what_hidapi_reads_from_sysfs_and_refuses_an_input_device(bus):
    chip = bus.plug("A1")
    keyboard = bus.plug("KB", kind="keyboard")

    listed = simpleio.list_chips()

    assert [(info.path, info.serial_number, info.refused) for info in listed] == [
        (chip, "A1", False),
        (keyboard, "KB", True),
    ]
    assert (listed[0].manufacturer, listed[0].product, listed[0].usage_page) == ("Bench Maker", "USB bridge", 0xFF00)
    with pytest.raises(simpleio.RefusedError):
        simpleio.open(serial_number="KB")
    assert bus.held(keyboard).reports == 0


def test_configures_and_drives_pins_as_the_chip_then_holds(bus):
    node = bus.plug("A1")

    with simpleio.open(serial_number="A1") as chip:
        state = chip.configure(io_map=0x0F, baud_rate=19200, rx_led=simpleio.LedMode.TOGGLE, hardware_flow=True)
        chip.write_pins({4: True, 5: True, 7: False})
        chip.write_pin(6, True)

    held = bus.held(node)
    assert (held.io_map, held.divisor, held.alt_pins, held.alt_options) == (0x0F, divisor(19200), RXLED, RXTGL | FLOW)
    assert held.latch == 0x70
    assert state.configuration.io_map == 0x0F and state.configuration.rx_led is simpleio.LedMode.TOGGLE


def test_reads_back_the_pins(bus):
    bus.plug("A1", io_map=0xF0, latch=0x05, inputs=0x90)

    with simpleio.open() as chip:
        assert chip.read_port() == 0x95
        assert chip.read_pins() == (True, False, True, False, True, False, False, True)


@pytest.mark.parametrize(
    "reply, error",
    [
        ("none", simpleio.ChipTimeoutError),
        ("short 8", simpleio.MismatchError),
        ("ignores", simpleio.MismatchError),
    ],
)
def test_a_chip_that_answers_wrongly_raises_the_librarys_kind(bus, reply, error):
    node = bus.plug("A1")
    bus.ask(f"reply {node} {reply}")

    with simpleio.open() as chip, pytest.raises(error) as raised:
        chip.configure(io_map=0x00) if reply == "ignores" else chip.read_state()

    assert raised.value.kind is error.kind and raised.value.text


def test_an_unplugged_chip_fails_cleanly(bus):
    node = bus.plug("A1")

    with simpleio.open() as chip:
        chip.write_pin(0, True)
        bus.ask(f"unplug {node}")
        bus.nodes.remove(node)
        with pytest.raises((simpleio.ChipIOError, simpleio.NotFoundError)):
            chip.write_pin(0, False)


def test_two_threads_drive_two_chips_each_its_own(bus):
    nodes = {serial: bus.plug(serial, io_map=0x00) for serial in ("LEFT", "RIGHT")}
    failures: list[BaseException] = []
    rounds = 20

    def drive(serial: str, pin: int) -> None:
        try:
            with simpleio.open(serial_number=serial) as chip:
                for round_ in range(rounds):
                    chip.write_pin(pin, round_ % 2 == 1)
        except BaseException as error:  # handed to the main thread, which fails the test
            failures.append(error)

    threads = [threading.Thread(target=drive, args=("LEFT", 2)), threading.Thread(target=drive, args=("RIGHT", 5))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert failures == []
    left, right = bus.held(nodes["LEFT"]), bus.held(nodes["RIGHT"])
    assert (left.latch, right.latch) == (0b0000_0100, 0b0010_0000)
    assert (left.reports, right.reports) == (rounds, rounds)


def test_names_the_chips_own_serial_port_and_writes_its_eeprom_as_the_chip_then_holds(bus):
    node = bus.plug("A1")
    other = bus.plug("B2")

    with simpleio.open(serial_number="A1") as chip:
        assert chip.serial_port == bus.ask(f"tty {node}") != bus.ask(f"tty {other}")
        chip.eeprom[0xF0:0xF4] = b"K1-0"
        chip.eeprom[0] = 0x00
        assert chip.eeprom[0xEF:0xF5] == b"\xffK1-0\xff"

    expected = bytearray(b"\xff" * simpleio.EEPROM_SIZE)
    expected[0xF0:0xF4] = b"K1-0"
    expected[0] = 0x00
    assert bus.eeprom(node) == bytes(expected)
    assert bus.eeprom(other) == b"\xff" * simpleio.EEPROM_SIZE
    assert [info.serial_port for info in simpleio.list_chips()] == [bus.ask(f"tty {node}"), bus.ask(f"tty {other}")]


def test_a_worn_eeprom_cell_raises_with_how_many_bytes_were_written(bus):
    node = bus.plug("A1")
    bus.ask(f"wear {node} 12")

    with simpleio.open() as chip, pytest.raises(simpleio.MismatchError) as raised:
        chip.eeprom[0x10:0x14] = b"ABCD"

    assert raised.value.written == 2
    assert bus.eeprom(node)[0x10:0x14] == b"AB\xff\xff"
