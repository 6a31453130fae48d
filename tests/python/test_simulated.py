"""The module simpleio over the shipped device library and the simulated chip.

What each chip ended up with is read from the simulated bus (simchip show --json), whose bytes are those
of the chip's HID commands: CONFIGURE byte 5 (alternate pins) has SSPND in bit 7, USBCFG in bit 6, RxLED in
bit 3 and TxLED in bit 2; byte 7 (alternate options) has RxTGL in bit 7, TxTGL in bit 6, LEDX (blink slow)
in bit 5, INVERT in bit 1 and hardware flow in bit 0; the divisor is round(12,000,000 / baud) - 1.
"""

from __future__ import annotations

import dataclasses
import inspect
import json
import pydoc
import threading

import pytest

import simpleio
from simpleio import LedMode

SSPND, USBCFG, RXLED, TXLED = 0x80, 0x40, 0x08, 0x04
RXTGL, TXTGL, LEDX, INVERT, FLOW = 0x80, 0x40, 0x20, 0x02, 0x01


def divisor(baud: int) -> int:
    return round(12_000_000 / baud) - 1


# ---- Finding and opening ------------------------------------------------------------------------------


def test_lists_every_chip_with_the_ids_and_says_which_are_refused(bus):
    first = bus.plug("--serial", "BENCH-A", "--manufacturer", "Maker", "--product", "Bridge")
    second = bus.plug("--serial", "BENCH-B")
    keyboard = bus.plug("--keyboard", "--id", "04D8:00DF", "--serial", "KEYS")
    bus.plug("--serial", "OTHER", "--id", "1234:5678")

    chips = simpleio.list_chips()

    assert [chip.path for chip in chips] == [first["path"], second["path"], keyboard["path"]]
    assert chips[0] == simpleio.ChipInfo(
        path=first["path"],
        vendor_id=0x04D8,
        product_id=0x00DF,
        serial_number="BENCH-A",
        manufacturer="Maker",
        product="Bridge",
        usage_page=0xFF00,
        usage=0x01,
        refused=False,
        serial_port=None,
        driver="",
    )
    assert [chip.refused for chip in chips] == [False, False, True]
    assert [chip.serial_number for chip in simpleio.list_chips(0x1234, 0x5678)] == ["OTHER"]
    assert simpleio.list_chips(0, 0) == []


@pytest.mark.parametrize(
    "how, error, kind",
    [
        ({"serial_number": "NO-SUCH"}, simpleio.NotFoundError, simpleio.ErrorKind.NOT_FOUND),
        ({"path": "/dev/hidraw31"}, simpleio.NotFoundError, simpleio.ErrorKind.NOT_FOUND),
        ({"serial_number": "KEYS"}, simpleio.RefusedError, simpleio.ErrorKind.REFUSED),
        ({"vendor_id": 0, "product_id": 0}, simpleio.SimpleIOError, None),
    ],
)
def test_an_open_that_fails_raises_the_librarys_kind_and_text(bus, how, error, kind):
    bus.plug("--serial", "BENCH-A")
    bus.plug("--keyboard", "--id", "04D8:00DF", "--serial", "KEYS")

    with pytest.raises(error) as raised:
        simpleio.open(**how)

    assert isinstance(raised.value.kind, simpleio.ErrorKind)
    if kind is not None:
        assert raised.value.kind is kind
    assert raised.value.text and str(raised.value) == raised.value.text
    assert bus.device(bus.devices()[1]["path"])["counters"]["reports_written"] == 0


def test_opens_the_chosen_chip_and_closes_it_at_the_end_of_the_block(bus):
    bus.plug("--serial", "BENCH-A")
    second = bus.plug("--serial", "BENCH-B")

    with simpleio.open(serial_number="BENCH-B") as chip:
        assert chip.info.path == second["path"]
        assert chip.info.serial_number == "BENCH-B"
        assert chip.serial_port is None
        assert not chip.closed
    assert chip.closed
    with simpleio.open(path=second["path"]) as chip:
        assert chip.info.serial_number == "BENCH-B"

    chip.close()  # a second close does nothing
    with pytest.raises(simpleio.ArgumentError) as raised:
        chip.read_state()
    assert raised.value.kind is simpleio.ErrorKind.ARGUMENT
    assert bus.device(second["path"])["counters"]["reports_written"] == 0


# ---- Configuration ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "settings, io_map, alt_pins, alt_options, baud",
    [
        ({"io_map": 0b1111_0000, "baud_rate": 115200}, 0xF0, 0, 0, 115200),
        (
            {"rx_led": LedMode.TOGGLE, "tx_led": LedMode.BLINK_SLOW, "hardware_flow": True},
            0xFF,
            RXLED | TXLED,
            RXTGL | LEDX | FLOW,
            9600,
        ),
        ({"rx_led": LedMode.ON, "tx_led": LedMode.BLINK_FAST}, 0xFF, RXLED | TXLED, 0, 9600),
        (
            {"usb_configured_pin": True, "suspend_pin": True, "invert_polarity": True, "baud_rate": 300},
            0xFF,
            SSPND | USBCFG,
            INVERT,
            300,
        ),
    ],
)
def test_configures_with_keywords_what_the_chip_then_holds(bus, settings, io_map, alt_pins, alt_options, baud):
    plugged = bus.plug("--serial", "BENCH-A")

    with simpleio.open() as chip:
        state = chip.configure(**settings)

    held = bus.device(plugged["path"])["config"]
    assert (held["io_map"], held["alt_pins"], held["alt_options"], held["divisor"]) == (
        io_map,
        alt_pins,
        alt_options,
        divisor(baud),
    )
    # The state returned is the chip's read-back.
    assert state.configuration.io_map == io_map
    assert state.configuration.baud_divisor == divisor(baud)
    assert state.configuration.baud_rate == round(12_000_000 / (divisor(baud) + 1))


def test_a_configuration_changes_only_the_settings_given(bus):
    plugged = bus.plug("--serial", "BENCH-A", "--io-map", "00001111", "--baud", "19200")

    with simpleio.open() as chip:
        chip.configure(hardware_flow=True, default_outputs=0b1010_0000)
        state = chip.configure(rx_led=LedMode.TOGGLE)

    held = bus.device(plugged["path"])["config"]
    assert held == {**held, "io_map": 0x0F, "divisor": divisor(19200), "default_outputs": 0xA0}
    assert held["alt_options"] == RXTGL | FLOW and held["alt_pins"] == RXLED
    configuration = state.configuration
    assert (configuration.hardware_flow, configuration.rx_led, configuration.tx_led) == (True, LedMode.TOGGLE, 0)
    assert configuration.is_input(0) and not configuration.is_input(7)


@pytest.mark.parametrize(
    "settings",
    [{"baud_rate": 299}, {"baud_rate": 1_000_001}, {"rx_led": 2}, {"tx_led": 6}, {"io_map": 256}],
)
def test_a_refused_setting_raises_and_sends_no_configuration(bus, settings):
    plugged = bus.plug("--serial", "BENCH-A")

    with simpleio.open() as chip, pytest.raises(simpleio.ArgumentError) as raised:
        chip.configure(**settings)

    assert raised.value.kind is simpleio.ErrorKind.ARGUMENT
    assert not [line for line in bus.log() if "configure" in line]
    assert bus.device(plugged["path"])["config"] == plugged["config"]


def test_reads_the_state_back_as_a_dataclass(bus):
    bus.plug("--serial", "BENCH-A", "--io-map", "11110000", "--baud", "57600", "--latch", "5", "--inputs", "0x90")

    with simpleio.open() as chip:
        state = chip.read_state()

    assert dataclasses.is_dataclass(state) and dataclasses.is_dataclass(state.configuration)
    assert state.configuration.io_map == 0xF0
    assert state.configuration.baud_divisor == divisor(57600)
    # Outputs GP0..GP3 show the latch (0101), inputs GP4..GP7 what drives them (1001).
    assert state.port == 0x95
    assert state.pins == (True, False, True, False, True, False, False, True)


# ---- Pins ---------------------------------------------------------------------------------------------


def test_drives_pins_singly_and_several_in_one_report(bus):
    plugged = bus.plug("--serial", "BENCH-A", "--io-map", "00000000", "--latch", "0b00010000")

    def latch() -> int:
        return bus.device(plugged["path"])["latch"]

    def written() -> int:
        return bus.device(plugged["path"])["counters"]["reports_written"]

    with simpleio.open() as chip:
        chip.write_pin(3, True)
        assert latch() == 0b0001_1000
        chip.write_pin(4, False)
        assert latch() == 0b0000_1000

        before = written()
        chip.write_pins({0: True, 1: True, 3: False, 7: True})
        assert written() == before + 1
        assert latch() == 0b1000_0011

        chip.write_port(0xA5)
        assert latch() == 0xA5
        assert chip.read_port() == 0xA5
        assert chip.read_pin(0) and not chip.read_pin(1)
        assert chip.read_pins() == (True, False, True, False, False, True, False, True)


def test_reads_the_levels_driven_onto_input_pins(bus):
    plugged = bus.plug("--serial", "BENCH-A", "--io-map", "11111111")
    bus.run("input", "--device", plugged["path"], "--levels", "0b01000010")

    with simpleio.open() as chip:
        assert chip.read_pins() == (False, True, False, False, False, False, True, False)
        assert chip.read_pin(6)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda chip: chip.write_pin(8, True), simpleio.ArgumentError),
        (lambda chip: chip.write_pins({-1: True}), simpleio.ArgumentError),
        (lambda chip: chip.write_port(256), simpleio.ArgumentError),
        (lambda chip: chip.write_pin("3", True), TypeError),
        (lambda chip: chip.read_pin(8), simpleio.ArgumentError),
    ],
)
def test_a_pin_that_does_not_exist_is_refused_before_anything_is_sent(bus, call, error):
    plugged = bus.plug("--serial", "BENCH-A")

    with simpleio.open() as chip, pytest.raises(error):
        call(chip)

    assert not [line for line in bus.log() if "pins" in line or "port" in line]
    assert bus.device(plugged["path"])["latch"] == 0


# ---- Failures of the chip -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fault, error, kind",
    [
        ("no-reply", simpleio.ChipTimeoutError, simpleio.ErrorKind.TIMEOUT),
        ("garbage-reply", simpleio.SimpleIOError, None),
        ("short-reply", simpleio.MismatchError, simpleio.ErrorKind.MISMATCH),
        ("write-error", simpleio.ChipIOError, simpleio.ErrorKind.IO),
    ],
)
def test_a_chip_that_misbehaves_raises_the_librarys_kind(bus, fault, error, kind):
    plugged = bus.plug("--serial", "BENCH-A")

    with simpleio.open() as chip:
        bus.run("fault", "--device", plugged["path"], fault)
        with pytest.raises(error) as raised:
            chip.read_state()
        assert raised.value.text
        if kind is not None:
            assert raised.value.kind is kind

        bus.run("fault", "--device", plugged["path"], "none")
        assert chip.read_state().configuration.io_map == 0xFF


def test_an_unplugged_chip_fails_and_works_again_once_it_is_back(bus):
    plugged = bus.plug("--serial", "BENCH-A", "--io-map", "00000000")

    with simpleio.open() as chip:
        bus.run("unplug", "--device", plugged["path"])
        with pytest.raises((simpleio.ChipIOError, simpleio.NotFoundError)):
            chip.write_pin(2, True)
        bus.run("replug", "--device", plugged["path"])
        chip.write_pin(2, True)

    assert bus.device(plugged["path"])["latch"] == 0b100


# ---- Several chips ------------------------------------------------------------------------------------


def test_two_threads_drive_two_chips_each_its_own(bus):
    chips = {serial: bus.plug("--serial", serial, "--io-map", "00000000") for serial in ("LEFT", "RIGHT")}
    rounds = 40
    failures: list[BaseException] = []

    def drive(serial: str, pin: int, baud: int) -> None:
        try:
            with simpleio.open(serial_number=serial) as chip:
                chip.configure(baud_rate=baud)
                for round_ in range(rounds):
                    chip.write_pin(pin, round_ % 2 == 0)
                chip.write_pin(pin, True)
        except BaseException as error:  # handed to the main thread, which fails the test
            failures.append(error)

    threads = [
        threading.Thread(target=drive, args=("LEFT", 1, 19200)),
        threading.Thread(target=drive, args=("RIGHT", 6, 57600)),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert failures == []
    left, right = (bus.device(chips[serial]["path"]) for serial in ("LEFT", "RIGHT"))
    assert (left["latch"], left["config"]["divisor"]) == (0b0000_0010, divisor(19200))
    assert (right["latch"], right["config"]["divisor"]) == (0b0100_0000, divisor(57600))
    # Each chip got its own reports only: the read-back before the configuration, CONFIGURE and its
    # READ_ALL, then one report per pin write.
    assert [chip["counters"]["reports_written"] for chip in (left, right)] == [3 + rounds + 1] * 2


# ---- The module as documentation ----------------------------------------------------------------------


def test_every_public_name_is_documented_and_typed():
    undocumented = []
    untyped = []
    for name in simpleio.__all__:
        item = getattr(simpleio, name)
        if not (inspect.isclass(item) or inspect.isfunction(item)):
            continue
        members = [(name, item)]
        if inspect.isclass(item) and not issubclass(item, (Exception, int)):
            members += [
                (f"{name}.{member}", value)
                for member, value in vars(item).items()
                if not member.startswith("_") and (inspect.isfunction(value) or isinstance(value, property))
            ]
        for label, member in members:
            if not inspect.getdoc(member):
                undocumented.append(label)
            function = member.fget if isinstance(member, property) else member
            if inspect.isfunction(function) and "return" not in function.__annotations__:
                untyped.append(label)
    assert undocumented == [] and untyped == []
    assert "Configure MCP2200" in pydoc.render_doc(simpleio)


def test_the_structures_are_laid_out_as_the_header_makes_them():
    import ctypes
    import json
    import os
    import subprocess

    from simpleio import _library

    probe = os.environ.get("SIMPLEIO_LAYOUT_PROBE")
    if not probe:
        pytest.fail("SIMPLEIO_LAYOUT_PROBE names no layout probe (run the tests through ctest)")
    layout = json.loads(subprocess.run([probe], capture_output=True, text=True, check=True).stdout)
    for name in ("Device", "Configuration"):
        structure = getattr(_library, name)
        mirrored = {field: getattr(structure, field).offset for field, _ in structure._fields_}
        assert (ctypes.sizeof(structure), mirrored) == (layout[name]["size"], layout[name]["fields"]), name
    # The chip's facts have their home in simpleio.h: the module's copies must follow it.
    spelt = {name: getattr(_library if name.endswith("_SIZE") and name != "EEPROM_SIZE" else simpleio, name)
             for name in layout["facts"]}
    assert spelt == layout["facts"]
    assert {mode.name: mode.value for mode in simpleio.LedMode} == layout["leds"]


# ---- EEPROM -------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda eeprom: eeprom.read(250, 7), simpleio.ArgumentError),
        (lambda eeprom: eeprom.write(255, b"\x01\x02"), simpleio.ArgumentError),
        (lambda eeprom: eeprom.__setitem__(slice(250, 256), b"123"), simpleio.ArgumentError),
        (lambda eeprom: eeprom[256], IndexError),
        (lambda eeprom: eeprom.__setitem__(3, 256), simpleio.ArgumentError),
    ],
)
def test_an_eeprom_range_past_its_end_is_refused_before_anything_is_sent(bus, call, error):
    plugged = bus.plug("--serial", "BENCH-A")

    with simpleio.open() as chip:
        assert len(chip.eeprom) == simpleio.EEPROM_SIZE
        with pytest.raises(error) as raised:
            call(chip.eeprom)

    if isinstance(raised.value, simpleio.SimpleIOError):
        assert raised.value.kind is simpleio.ErrorKind.ARGUMENT
    assert getattr(raised.value, "written", 0) == 0
    assert bus.device(plugged["path"])["counters"]["reports_written"] == 0


def eeprom_held(bus, node: str) -> list[int]:
    """The chip's 256 bytes as the simulated chip holds them."""
    return json.loads(bus.run("eeprom", "--device", node, "show", "--json"))["eeprom"]


def eeprom_writes(bus) -> list[str]:
    """The WRITE_EE commands of the bus's log, in order: "addr=0x10 value=0x4b" and so on."""
    return [line.split("eeprom write ", 1)[1] for line in bus.log() if "eeprom write " in line]


def test_eeprom_slices_read_and_assign_what_the_chip_holds(bus):
    node = bus.plug("--serial", "BENCH-A")["path"]
    # The board's own bytes, as its programmer left them: no write through the library.
    bus.run("eeprom", "--device", node, "set", "0x20", "0x4b", "0x31", "0x2d", "0x30")

    with simpleio.open() as chip:
        assert chip.eeprom[0x20:0x24] == b"K1-0"
        assert chip.eeprom[0x21] == 0x31 and chip.eeprom[-1] == 0xFF
        assert chip.eeprom[0x22:0x20] == b""
        chip.eeprom[0x10:0x14] = b"\x00\x7f\x80\xa5"
        chip.eeprom[-1] = 0x00
        chip.eeprom[0] = 0x5A
        image = bytes(chip.eeprom)
        assert list(chip.eeprom)[0x10:0x14] == [0x00, 0x7F, 0x80, 0xA5]

    expected = [0xFF] * simpleio.EEPROM_SIZE
    expected[0x20:0x24] = b"K1-0"
    expected[0x10:0x14] = [0x00, 0x7F, 0x80, 0xA5]
    expected[0xFF], expected[0] = 0x00, 0x5A
    assert eeprom_held(bus, node) == expected
    assert list(image) == expected
    assert eeprom_writes(bus) == [
        "addr=0x10 value=0x00",
        "addr=0x11 value=0x7f",
        "addr=0x12 value=0x80",
        "addr=0x13 value=0xa5",
        "addr=0xff value=0x00",
        "addr=0x00 value=0x5a",
    ]


@pytest.mark.parametrize("fault, stored", [("eeprom-ignores", 0xFF), ("eeprom-corrupts", ord("C") ^ 0x01)])
def test_a_byte_that_reads_back_otherwise_raises_with_how_many_were_written(bus, fault, stored):
    node = bus.plug("--serial", "BENCH-A")["path"]
    bus.run("fault", "--device", node, fault, "0x12")

    with simpleio.open() as chip, pytest.raises(simpleio.MismatchError) as raised:
        chip.eeprom[0x10:0x14] = b"ABCD"

    assert raised.value.kind is simpleio.ErrorKind.MISMATCH
    assert raised.value.written == 2
    assert "address 18" in str(raised.value) and "43" in str(raised.value), str(raised.value)
    held = eeprom_held(bus, node)
    # The two before it written and confirmed, the cell as the fault left it, nothing written after it.
    assert held[0x10:0x14] == [ord("A"), ord("B"), stored, 0xFF]
    assert [write.split()[0] for write in eeprom_writes(bus)] == ["addr=0x10", "addr=0x11", "addr=0x12"]
