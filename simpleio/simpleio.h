/*
 * SimpleIO-UM: configure an MCP2200 USB-to-serial bridge and switch its eight general-purpose pins.
 *
 * One plain C API. Every operation is synchronous, safe to call from any thread (calls are serialised),
 * and returns within one second, even when the chip never answers. A failed operation returns false and
 * leaves the reason in SimpleIOLastError().
 *
 * The device is found by USB vendor and product id: the first HID interface with the selected ids. The
 * ids start as the chip's factory ids, 04D8:00DF. The device is opened on first need and kept open; a
 * failed write or read closes it, and the next operation opens it afresh. An operation that finds its
 * kept handle dead (the cable was pulled and put back) reopens once and tries again before it fails.
 *
 * Two builds of this library exist with the same file name and symbols: the shipped one talks to the
 * chip through hidapi's hidraw backend, the simulated one to an in-memory model of the chip.
 */
#ifndef SIMPLEIO_H
#define SIMPLEIO_H

#include <stdbool.h>
#include <stdint.h>

#if defined(SIMPLEIO_BUILDING)
#define SIMPLEIO_API __attribute__((visibility("default")))
#else
#define SIMPLEIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Selects the vendor and product id of the chip that later operations talk to, and closes any open
 * handle. Does no I/O.
 *
 * Returns true. Returns false, and keeps the current selection, when either id does not fit in 16 bits
 * (no USB device can carry such an id).
 */
SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId);

/*
 * Writes the chip's configuration, then reads it back to confirm it.
 *
 * ioMap          bit n set: GPn is an input; clear: an output.
 * baudRate       300 to 1,000,000. The chip's divisor is round(12,000,000 / baudRate) - 1.
 * rxLedMode,     0 off (the pin stays a GPIO), 1 on (pulses on traffic), 3 toggle on traffic,
 * txLedMode      4 blink slow, 5 blink fast. Any other code is refused.
 *                The chip has a single blink-speed bit for both LEDs. When the two modes ask for different
 *                speeds, slow wins: the bit is set whenever either LED's mode is 4, so both LEDs then
 *                blink slow. Modes 1 and 5 pulse at the fast speed unless the other LED asks for slow.
 * hardwareFlow   true: /RTS and /CTS flow control.
 * usbConfiguredPin, suspendPin
 *                true: GP1 shows USB configured, GP0 shows USB suspend, instead of being GPIOs.
 * invertPolarity true: the UART lines are inverted.
 *
 * The default output values sent with the configuration are all low.
 *
 * Returns true only when the chip's read-back shows exactly the IO map, options and baud divisor that
 * were sent. Returns false with no I/O for a refused argument, and false when the chip is absent, cannot
 * be opened, fails a write, or does not answer with a matching read-back within the time bound.
 */
SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity);

/*
 * Drives general-purpose pin `pin` (0 to 7) high, with one report to the chip. Pins configured as inputs
 * keep their level; the chip only latches the value.
 *
 * Returns true when the report was written. Returns false with no I/O when pin is above 7, and false
 * when the chip is absent, cannot be opened or fails the write. The chip sends no acknowledgement, so
 * true means "sent", not "seen on the pin".
 */
SIMPLEIO_API bool SetPin(uint32_t pin);

/* As SetPin, driving the pin low. */
SIMPLEIO_API bool ClearPin(uint32_t pin);

/*
 * Drives all eight output latches at once with one report: bit n of portValue (0 to 255) high or low.
 *
 * Returns true when the report was written. Returns false with no I/O when portValue is above 255, and
 * false when the chip is absent, cannot be opened or fails the write.
 */
SIMPLEIO_API bool WritePort(uint32_t portValue);

/*
 * Says why the last operation of this library failed, in English, or "" when it succeeded.
 *
 * The text is owned by the library and stays valid until the next call of any operation above. It is
 * never NULL.
 */
SIMPLEIO_API const char* SimpleIOLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* SIMPLEIO_H */
