"""Configure MCP2200 USB-to-serial bridges and switch their eight general-purpose pins.

The module runs the device library libSimpleIO-UM.so.1 (the one the package libsimpleio-um1 installs)
through ctypes. Every call reaches the chip over USB HID and returns within one second; a failure raises
a SimpleIOError whose ``kind`` and ``text`` are the library's own.

    import simpleio

    for info in simpleio.list_chips():
        print(info.path, info.serial_number, info.serial_port)

    with simpleio.open(serial_number="0001234567") as chip:
        chip.configure(io_map=0b1111_0000, baud_rate=115200)
        chip.write_pins({0: True, 1: False})
        print(chip.read_state())

Several chips may be open at once, and each may be used from its own thread: the library serves the
calls on one chip in the order they arrive, and calls on different chips run side by side.
"""

from __future__ import annotations

import ctypes
import dataclasses
import enum
from collections.abc import Iterator, Mapping, Sequence
from typing import Optional, Union, overload

from . import _library
from ._library import library as _lib

__all__ = [
    "FACTORY_VENDOR_ID",
    "FACTORY_PRODUCT_ID",
    "PIN_COUNT",
    "EEPROM_SIZE",
    "MIN_BAUD_RATE",
    "MAX_BAUD_RATE",
    "ErrorKind",
    "SimpleIOError",
    "ArgumentError",
    "NotFoundError",
    "AccessError",
    "ChipIOError",
    "ChipTimeoutError",
    "BusyError",
    "MismatchError",
    "InternalError",
    "RefusedError",
    "LedMode",
    "ChipInfo",
    "Configuration",
    "State",
    "Eeprom",
    "Chip",
    "list_chips",
    "open",
    "actual_baud_rate",
]

#: The vendor and product id an MCP2200 carries from the factory.
FACTORY_VENDOR_ID = 0x04D8
FACTORY_PRODUCT_ID = 0x00DF
#: The general-purpose pins GP0 to GP7.
PIN_COUNT = 8
#: Bytes of the chip's EEPROM, addresses 0 to 255.
EEPROM_SIZE = 256
#: The baud rates the chip can be configured to.
MIN_BAUD_RATE = 300
MAX_BAUD_RATE = 1_000_000


# ---- Errors -------------------------------------------------------------------------------------------


class ErrorKind(enum.IntEnum):
    """The library's kinds of failure (SimpleIOErrorKind)."""

    OK = 0
    ARGUMENT = 1  #: an argument was refused; nothing was sent
    NOT_FOUND = 2  #: no chip with the given ids, serial number or node
    ACCESS = 3  #: the node exists, but the system refused to open it (no udev rule)
    IO = 4  #: a write or read failed, or the chip went away
    TIMEOUT = 5  #: the chip did not take a report, or did not answer, within the bound
    BUSY = 6  #: the call could not begin in time, and sent nothing
    MISMATCH = 7  #: the chip answered, but not with what was sent
    INTERNAL = 8  #: out of memory, or hidapi could not start
    REFUSED = 9  #: a standard input device (a keyboard, a mouse): nothing is written to it


class SimpleIOError(Exception):
    """A call of the device library failed.

    ``kind`` is the library's ErrorKind and ``text`` its own words for the reason. Each kind has a
    subclass below, so ``except simpleio.NotFoundError`` catches one kind only.
    """

    kind: ErrorKind = ErrorKind.INTERNAL

    def __init__(self, text: str, kind: Optional[ErrorKind] = None) -> None:
        super().__init__(text)
        self.text = text
        if kind is not None:
            self.kind = kind

    def __str__(self) -> str:
        return self.text


class ArgumentError(SimpleIOError, ValueError):
    """An argument was refused before anything was sent."""

    kind = ErrorKind.ARGUMENT


class NotFoundError(SimpleIOError, LookupError):
    """No chip matches the ids, serial number or node."""

    kind = ErrorKind.NOT_FOUND


class AccessError(SimpleIOError, PermissionError):
    """The system refused to open the chip's node; the text names the node and the udev rule."""

    kind = ErrorKind.ACCESS


class ChipIOError(SimpleIOError):
    """A write or read failed, or the chip went away."""

    kind = ErrorKind.IO


class ChipTimeoutError(SimpleIOError, TimeoutError):
    """The chip did not take a report or did not answer within the bound.

    When the text says a write is still held by the kernel, its report may still arrive: read the pins
    back before sending it again.
    """

    kind = ErrorKind.TIMEOUT


class BusyError(SimpleIOError):
    """The call could not begin in time and sent nothing; the text says what held it up."""

    kind = ErrorKind.BUSY


class MismatchError(SimpleIOError):
    """The chip answered, but not with what was sent (a configuration or EEPROM byte not taken)."""

    kind = ErrorKind.MISMATCH


class InternalError(SimpleIOError):
    """Out of memory, or hidapi could not start."""

    kind = ErrorKind.INTERNAL


class RefusedError(SimpleIOError):
    """The interface is a standard input device; the library writes nothing to it."""

    kind = ErrorKind.REFUSED


_ERRORS: dict[int, type[SimpleIOError]] = {
    cls.kind: cls
    for cls in (
        ArgumentError,
        NotFoundError,
        AccessError,
        ChipIOError,
        ChipTimeoutError,
        BusyError,
        MismatchError,
        InternalError,
        RefusedError,
    )
}


def _last_error() -> SimpleIOError:
    """The calling thread's last failure as an exception (read at once, before any other call)."""
    lib = _lib()
    code = lib.SimpleIOLastErrorKind()
    text = _library.text(lib.SimpleIOLastError() or b"")
    try:
        kind = ErrorKind(code)
    except ValueError:
        return InternalError(f"{text} (the library's error kind {code} is unknown to this module)")
    if kind is ErrorKind.OK:
        return InternalError("the library failed without saying why")
    return _ERRORS[kind](text)


def _check(succeeded: bool) -> None:
    if not succeeded:
        raise _last_error()


# ---- What the chip holds ------------------------------------------------------------------------------


class LedMode(enum.IntEnum):
    """What the rx LED (on GP6) or the tx LED (on GP7) does. An LED that is not OFF takes its pin."""

    OFF = 0  #: the pin stays a GPIO
    ON = 1  #: pulses on traffic
    TOGGLE = 3  #: toggles on traffic
    BLINK_SLOW = 4  #: pulses at the slow blink speed
    BLINK_FAST = 5  #: pulses at the fast blink speed; the chip holds it as ON, and reads back ON


@dataclasses.dataclass(frozen=True)
class ChipInfo:
    """One HID interface with the chip's ids, as listed or as opened."""

    path: str  #: the HID node, such as "/dev/hidraw3"
    vendor_id: int
    product_id: int
    serial_number: str
    manufacturer: str
    product: str
    usage_page: int  #: 0xFF00 for an MCP2200; a standard page marks an input device
    usage: int
    refused: bool  #: a standard input device, which every operation refuses
    serial_port: Optional[str]  #: the chip's own tty ("/dev/ttyACM0"), None when none was found
    driver: str  #: the kernel driver bound to the HID interface, "" when unknown

    @classmethod
    def _from(cls, device: _library.Device) -> "ChipInfo":
        text = _library.text
        return cls(
            path=text(device.path),
            vendor_id=device.vendorId,
            product_id=device.productId,
            serial_number=text(device.serialNumber),
            manufacturer=text(device.manufacturer),
            product=text(device.product),
            usage_page=device.usagePage,
            usage=device.usage,
            refused=bool(device.refused),
            serial_port=text(device.serialPort) or None,
            driver=text(device.driver),
        )


@dataclasses.dataclass(frozen=True)
class Configuration:
    """Every setting the chip holds, as read back from it."""

    io_map: int  #: bit n set: GPn is an input
    baud_rate: int  #: the rate the divisor makes, 12,000,000 / (divisor + 1) rounded
    baud_divisor: int  #: the divisor the chip holds
    rx_led: LedMode
    tx_led: LedMode
    hardware_flow: bool  #: /RTS and /CTS flow control
    usb_configured_pin: bool  #: GP1 shows USB configured
    suspend_pin: bool  #: GP0 shows USB suspend
    invert_polarity: bool  #: the UART lines are inverted
    default_outputs: int  #: the output latch after power-on, bit n for GPn
    led_blink_slow: bool  #: the one blink-speed bit both LEDs share

    def is_input(self, pin: int) -> bool:
        """True when GP``pin`` is an input."""
        return bool(self.io_map >> _pin(pin) & 1)

    @classmethod
    def _from(cls, configuration: _library.Configuration) -> "Configuration":
        return cls(
            io_map=configuration.ioMap,
            baud_rate=configuration.baudRate,
            baud_divisor=configuration.baudDivisor,
            rx_led=_led(configuration.rxLedMode),
            tx_led=_led(configuration.txLedMode),
            hardware_flow=bool(configuration.hardwareFlow),
            usb_configured_pin=bool(configuration.usbConfiguredPin),
            suspend_pin=bool(configuration.suspendPin),
            invert_polarity=bool(configuration.invertPolarity),
            default_outputs=configuration.defaultOutputs,
            led_blink_slow=bool(configuration.ledBlinkSlow),
        )


@dataclasses.dataclass(frozen=True)
class State:
    """A chip's configuration and the level of each of its pins, read back together."""

    configuration: Configuration
    port: int  #: every pin's level, bit n for GPn (outputs show their latch, inputs what drives them)

    @property
    def pins(self) -> tuple[bool, ...]:
        """The levels of GP0 to GP7, True for high."""
        return tuple(bool(self.port >> pin & 1) for pin in range(PIN_COUNT))


def _led(code: int) -> Union[LedMode, int]:
    try:
        return LedMode(code)
    except ValueError:
        return code


def _pin(pin: int) -> int:
    if isinstance(pin, bool) or not isinstance(pin, int):
        raise TypeError(f"a pin is an int from 0 to {PIN_COUNT - 1}, not {type(pin).__name__}")
    if not 0 <= pin < PIN_COUNT:
        raise ArgumentError(f"there is no pin {pin}: the pins are 0 to {PIN_COUNT - 1}")
    return pin


def _byte(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} is an int from 0 to 255, not {type(value).__name__}")
    if not 0 <= value <= 255:
        raise ArgumentError(f"{what} {value} does not fit in 8 bits")
    return value


# ---- Finding chips ------------------------------------------------------------------------------------


def list_chips(vendor_id: int = FACTORY_VENDOR_ID, product_id: int = FACTORY_PRODUCT_ID) -> list[ChipInfo]:
    """Every HID interface with both ids, in the order hidapi lists them. Opens nothing.

    Standard input devices with these ids are listed too (``refused`` is True), so that a caller can say
    what they are; opening one raises RefusedError. Ids of 0 select nothing: the list is empty.
    """
    lib = _lib()
    capacity = 0
    while True:
        devices = (_library.Device * max(capacity, 1))()
        count = lib.SimpleIOListChips(vendor_id, product_id, devices, capacity)
        if count < 0:
            raise _last_error()
        if count <= capacity:
            return [ChipInfo._from(devices[index]) for index in range(count)]
        capacity = count  # more came than there was room for: again, with room for all


def open(  # noqa: A001 - the module's own open, as gzip.open or serial's
    serial_number: Optional[str] = None,
    path: Optional[str] = None,
    *,
    vendor_id: int = FACTORY_VENDOR_ID,
    product_id: int = FACTORY_PRODUCT_ID,
) -> "Chip":
    """Opens the first chip with both ids and, when given, exactly this serial number and node.

    Returns a Chip, which is a context manager: ``with simpleio.open() as chip:`` closes it at the end of
    the block. Raises NotFoundError when no chip matches, AccessError when the system refuses to open it,
    RefusedError for a standard input device.
    """
    lib = _lib()
    handle = lib.SimpleIOOpen(
        vendor_id,
        product_id,
        serial_number.encode("utf-8") if serial_number else None,
        path.encode("utf-8") if path else None,
    )
    if not handle:
        raise _last_error()
    return Chip(handle)


def actual_baud_rate(baud_rate: int) -> int:
    """The rate the chip really runs at when asked for ``baud_rate`` (115200 runs at 115385).

    Raises ArgumentError for a rate out of range (300 to 1,000,000).
    """
    rate = _lib().SimpleIOActualBaudRate(baud_rate) if 0 < baud_rate <= 0xFFFFFFFF else 0
    if rate == 0:
        raise ArgumentError(f"the baud rate {baud_rate} is out of range ({MIN_BAUD_RATE} to {MAX_BAUD_RATE})")
    return rate


# ---- One open chip ------------------------------------------------------------------------------------


class Eeprom(Sequence):
    """The chip's 256 bytes of EEPROM, as a sequence of ints that can also be assigned to.

    ``eeprom[5]`` reads one byte, ``eeprom[16:32]`` reads a run as bytes, and ``bytes(eeprom)`` all of
    them, each with one read per byte on the chip. ``eeprom[5] = 0x2A`` and ``eeprom[16:20] =
    b"\\x01\\x02\\x03\\x04"`` write, and every byte written is read back to confirm it: a byte the chip did
    not take raises MismatchError, whose ``written`` tells how many bytes were written and confirmed. The
    length cannot change.
    """

    def __init__(self, chip: "Chip") -> None:
        self._chip = chip

    def __len__(self) -> int:
        return EEPROM_SIZE

    @overload
    def __getitem__(self, index: int) -> int: ...

    @overload
    def __getitem__(self, index: slice) -> bytes: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[int, bytes]:
        if isinstance(index, slice):
            start, stop, step = index.indices(EEPROM_SIZE)
            if step != 1:
                return bytes(self[address] for address in range(start, stop, step))
            return self.read(start, max(stop - start, 0))
        return self.read(self._address(index), 1)[0]

    def __setitem__(self, index: Union[int, slice], value: Union[int, bytes, Sequence[int]]) -> None:
        if isinstance(index, slice):
            start, stop, step = index.indices(EEPROM_SIZE)
            data = bytes(value)  # type: ignore[arg-type]
            if step != 1 or len(data) != len(range(start, stop)):
                raise ArgumentError(
                    f"the EEPROM has a fixed length: {len(range(start, stop, step))} bytes at addresses "
                    f"{start} to {stop - 1} cannot take {len(data)}"
                    + (" with a step" if step != 1 else "")
                )
            self.write(start, data)
        else:
            self.write(self._address(index), bytes([_byte(value, "an EEPROM byte")]))  # type: ignore[arg-type]

    def __iter__(self) -> Iterator[int]:
        return iter(bytes(self))

    def __bytes__(self) -> bytes:
        return self.read(0, EEPROM_SIZE)

    def read(self, address: int, count: int) -> bytes:
        """``count`` bytes from ``address`` on. Raises ArgumentError past address 255."""
        buffer = (ctypes.c_uint8 * max(count, 1))()
        self._chip._call("SimpleIOChipReadEeprom", address, buffer, count)
        return bytes(buffer[:count])

    def write(self, address: int, data: Union[bytes, bytearray, Sequence[int]]) -> None:
        """Writes ``data`` from ``address`` on, each byte confirmed by reading it back.

        Raises ArgumentError past address 255 (nothing written), MismatchError for a byte the chip did not
        take; either way the exception's ``written`` is the count of bytes written and confirmed.
        """
        data = bytes(data)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
        written = ctypes.c_uint32(0)
        try:
            self._chip._call("SimpleIOChipWriteEeprom", address, buffer, len(data), ctypes.byref(written))
        except SimpleIOError as error:
            error.written = written.value  # type: ignore[attr-defined]
            raise

    def _address(self, index: int) -> int:
        if index < 0:
            index += EEPROM_SIZE
        if not 0 <= index < EEPROM_SIZE:
            raise IndexError(f"EEPROM address {index} out of range (0 to {EEPROM_SIZE - 1})")
        return index


class Chip:
    """One open chip. Made by simpleio.open(); a context manager, closed at the end of its ``with`` block.

    Every method raises a SimpleIOError subclass when the library fails, and ArgumentError once the chip
    is closed. A chip that was unplugged fails (ChipIOError or NotFoundError) and works again once it is
    back; close it and open it again to choose another.
    """

    def __init__(self, handle: "ctypes._Pointer[_library.Chip]") -> None:
        self._handle: Optional["ctypes._Pointer[_library.Chip]"] = handle
        self.eeprom = Eeprom(self)
        """The chip's EEPROM (see Eeprom)."""

    # Context manager and closing.

    def __enter__(self) -> "Chip":
        self._open_handle()
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:  # a finalizer has no one to tell
                pass

    def close(self) -> None:
        """Closes the chip. Closing a closed chip does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None and not _lib().SimpleIOClose(handle):
            raise _last_error()

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def __repr__(self) -> str:
        if self._handle is None:
            return "<simpleio.Chip closed>"
        info = self.info
        return f"<simpleio.Chip {info.path} {info.vendor_id:04X}:{info.product_id:04X} {info.serial_number!r}>"

    # What it is.

    @property
    def info(self) -> ChipInfo:
        """What the chip was opened on: its node, ids, texts, usage, serial port and driver."""
        device = _library.Device()
        self._call("SimpleIOChipDevice", ctypes.byref(device))
        return ChipInfo._from(device)

    @property
    def serial_port(self) -> Optional[str]:
        """The chip's own serial port ("/dev/ttyACM0"), or None when none was found."""
        return self.info.serial_port

    # Configuration.

    def read_state(self) -> State:
        """Reads the configuration and the pin levels back from the chip (one READ_ALL)."""
        configuration = _library.Configuration()
        port = ctypes.c_uint8(0)
        self._call("SimpleIOChipReadAll", ctypes.byref(configuration), ctypes.byref(port))
        return State(Configuration._from(configuration), port.value)

    def configure(
        self,
        *,
        io_map: Optional[int] = None,
        baud_rate: Optional[int] = None,
        rx_led: Optional[LedMode] = None,
        tx_led: Optional[LedMode] = None,
        hardware_flow: Optional[bool] = None,
        usb_configured_pin: Optional[bool] = None,
        suspend_pin: Optional[bool] = None,
        invert_polarity: Optional[bool] = None,
        default_outputs: Optional[int] = None,
        led_blink_slow: Optional[bool] = None,
    ) -> State:
        """Writes the chip's configuration and returns the read-back that confirmed it.

        Only the settings given change; the others are kept as the chip holds them now (read first). A
        baud rate is from 300 to 1,000,000; the chip runs at the rate its divisor makes (see
        actual_baud_rate). Raises ArgumentError for a refused value (nothing sent), MismatchError when the
        chip's read-back does not show what was sent; the chip is never sent the configuration twice.
        """
        current = self.read_state().configuration
        wanted = _library.Configuration(
            ioMap=current.io_map if io_map is None else _byte(io_map, "the IO map"),
            # 0 keeps the divisor the chip holds, which may stand for no rate in range.
            baudRate=0 if baud_rate is None else _baud(baud_rate),
            baudDivisor=current.baud_divisor,
            rxLedMode=int(current.rx_led if rx_led is None else rx_led),
            txLedMode=int(current.tx_led if tx_led is None else tx_led),
            hardwareFlow=current.hardware_flow if hardware_flow is None else bool(hardware_flow),
            usbConfiguredPin=current.usb_configured_pin if usb_configured_pin is None else bool(usb_configured_pin),
            suspendPin=current.suspend_pin if suspend_pin is None else bool(suspend_pin),
            invertPolarity=current.invert_polarity if invert_polarity is None else bool(invert_polarity),
            defaultOutputs=(
                current.default_outputs if default_outputs is None else _byte(default_outputs, "the default outputs")
            ),
            ledBlinkSlow=current.led_blink_slow if led_blink_slow is None else bool(led_blink_slow),
        )
        confirmed = _library.Configuration()
        port = ctypes.c_uint8(0)
        self._call("SimpleIOChipConfigure", ctypes.byref(wanted), ctypes.byref(confirmed), ctypes.byref(port))
        return State(Configuration._from(confirmed), port.value)

    # Pins.

    def write_pin(self, pin: int, high: bool) -> None:
        """Drives GP``pin`` high or low (one report). An input pin keeps its level; the chip latches it."""
        mask = 1 << _pin(pin)
        self._call("SimpleIOChipSetClear", mask if high else 0, 0 if high else mask)

    def write_pins(self, levels: Mapping[int, bool]) -> None:
        """Drives several pins at once, in one report: ``{0: True, 3: False}``. The others keep theirs."""
        set_mask = clear_mask = 0
        for pin, high in levels.items():
            if high:
                set_mask |= 1 << _pin(pin)
            else:
                clear_mask |= 1 << _pin(pin)
        self._call("SimpleIOChipSetClear", set_mask, clear_mask)

    def write_port(self, port: int) -> None:
        """Drives all eight output latches at once: bit n of ``port`` for GPn."""
        self._call("SimpleIOChipWritePort", _byte(port, "a port value"))

    def read_pin(self, pin: int) -> bool:
        """The level of GP``pin``, True for high, read from the chip."""
        return self.read_state().pins[_pin(pin)]

    def read_pins(self) -> tuple[bool, ...]:
        """The levels of GP0 to GP7, read from the chip at once: ``chip.read_pins()[3]``."""
        return self.read_state().pins

    def read_port(self) -> int:
        """Every pin's level at once, bit n for GPn."""
        return self.read_state().port

    # The library's calls on this chip.

    def _open_handle(self) -> "ctypes._Pointer[_library.Chip]":
        if self._handle is None:
            raise ArgumentError("the chip is closed")
        return self._handle

    def _call(self, name: str, *arguments: object) -> None:
        _check(getattr(_lib(), name)(self._open_handle(), *arguments))


def _baud(rate: int) -> int:
    if isinstance(rate, bool) or not isinstance(rate, int):
        raise TypeError(f"a baud rate is an int, not {type(rate).__name__}")
    if not MIN_BAUD_RATE <= rate <= MAX_BAUD_RATE:
        raise ArgumentError(f"the baud rate {rate} is out of range ({MIN_BAUD_RATE} to {MAX_BAUD_RATE})")
    return rate
