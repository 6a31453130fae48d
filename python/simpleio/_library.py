"""The C library libSimpleIO-UM.so.1 as ctypes sees it: its structures and its functions' signatures.

Everything here mirrors simpleio.h; nothing else in the package touches ctypes' view of the library.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Optional

SONAME = "libSimpleIO-UM.so.1"

# The sizes of the text fields of SimpleIODevice, the terminating NUL included.
PATH_SIZE = 256
TEXT_SIZE = 128


class Device(ctypes.Structure):
    """struct SimpleIODevice."""

    _fields_ = [
        ("path", ctypes.c_char * PATH_SIZE),
        ("vendorId", ctypes.c_uint16),
        ("productId", ctypes.c_uint16),
        ("serialNumber", ctypes.c_char * TEXT_SIZE),
        ("manufacturer", ctypes.c_char * TEXT_SIZE),
        ("product", ctypes.c_char * TEXT_SIZE),
        ("usagePage", ctypes.c_uint16),
        ("usage", ctypes.c_uint16),
        ("refused", ctypes.c_bool),
        ("serialPort", ctypes.c_char * PATH_SIZE),
        ("driver", ctypes.c_char * TEXT_SIZE),
    ]


class Configuration(ctypes.Structure):
    """struct SimpleIOConfiguration."""

    _fields_ = [
        ("ioMap", ctypes.c_uint8),
        ("baudRate", ctypes.c_uint32),
        ("baudDivisor", ctypes.c_uint16),
        ("rxLedMode", ctypes.c_uint32),
        ("txLedMode", ctypes.c_uint32),
        ("hardwareFlow", ctypes.c_bool),
        ("usbConfiguredPin", ctypes.c_bool),
        ("suspendPin", ctypes.c_bool),
        ("invertPolarity", ctypes.c_bool),
        ("defaultOutputs", ctypes.c_uint8),
        ("ledBlinkSlow", ctypes.c_bool),
    ]


class Chip(ctypes.Structure):
    """struct SimpleIOChip, opaque: only pointers to it are handled."""


ChipPointer = ctypes.POINTER(Chip)

_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_u32 = ctypes.c_uint32
_bool = ctypes.c_bool
_int = ctypes.c_int
_text = ctypes.c_char_p
_u8p = ctypes.POINTER(ctypes.c_uint8)
_u32p = ctypes.POINTER(ctypes.c_uint32)
_devicep = ctypes.POINTER(Device)
_configurationp = ctypes.POINTER(Configuration)

# name: (result type, argument types)
_SIGNATURES = {
    "SimpleIOLastError": (_text, []),
    "SimpleIOLastErrorKind": (_int, []),
    "SimpleIOActualBaudRate": (_u32, [_u32]),
    "SimpleIOListChips": (_int, [_u16, _u16, _devicep, _int]),
    "SimpleIOOpen": (ChipPointer, [_u16, _u16, _text, _text]),
    "SimpleIOClose": (_bool, [ChipPointer]),
    "SimpleIOChipDevice": (_bool, [ChipPointer, _devicep]),
    "SimpleIOChipConfigure": (_bool, [ChipPointer, _configurationp, _configurationp, _u8p]),
    "SimpleIOChipReadAll": (_bool, [ChipPointer, _configurationp, _u8p]),
    "SimpleIOChipSetClear": (_bool, [ChipPointer, _u8, _u8]),
    "SimpleIOChipWritePort": (_bool, [ChipPointer, _u8]),
    "SimpleIOChipReadEeprom": (_bool, [ChipPointer, _u32, _u8p, _u32]),
    "SimpleIOChipWriteEeprom": (_bool, [ChipPointer, _u32, _u8p, _u32, _u32p]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, its functions' signatures declared; loaded on first use.

    The loader finds it as any program's libraries (the multiarch directory, LD_LIBRARY_PATH); OSError
    when it cannot.
    """
    global _library
    with _lock:
        if _library is None:
            loaded = ctypes.CDLL(SONAME)
            for name, (result, arguments) in _SIGNATURES.items():
                function = getattr(loaded, name)
                function.restype = result
                function.argtypes = arguments
            _library = loaded
        return _library


def text(field: bytes) -> str:
    """A NUL-terminated UTF-8 field of a structure as a str (the library cuts at character boundaries)."""
    return field.decode("utf-8", errors="replace")
