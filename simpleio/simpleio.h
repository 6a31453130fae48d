/*
 * SimpleIO-UM: configure an MCP2200 USB-to-serial bridge and switch its eight general-purpose pins.
 *
 * One plain C API over hidapi's hidraw backend. Every operation is synchronous and may be called from any
 * thread.
 *
 * Time. Every call returns within 1 s of its start, whatever the chip does. Reads have a timeout. A write
 * can block in the kernel for its USB timeout (5 s): it runs on the library's own I/O thread, and the
 * call stops waiting for it in time and fails with SIMPLEIO_ERROR_TIMEOUT, its last error saying that the
 * write is still blocked and the report may still arrive. Until that write ends, every call that needs
 * the chip fails at once with SIMPLEIO_ERROR_BUSY and sends nothing; once it ends, the next call works. A
 * write that failed or timed out is never sent again.
 *
 * Several threads. Calls are served one at a time, in the order they arrive, and the 1 s bound counts
 * from each call's start, its wait for its turn included. A call begins its I/O only while it still has
 * the time that I/O needs: it keeps 100 ms for each report it exchanges with the chip (1 for a pin
 * operation, 2 for a read-back, 3 for a configuration). A call whose turn has not come by then fails with
 * SIMPLEIO_ERROR_BUSY, having sent nothing, and its last error says how many calls of other threads were
 * still ahead of it. So on a healthy chip no call fails for having waited, as long as the calls ahead of
 * it are done within 800 ms of its start (700 ms for a read-back, 600 ms for a configuration).
 *
 * What false tells. A pin operation (SetPin, ClearPin, WritePort, SimpleIOSetClear) that returns false did
 * not get its report to the chip, with one exception: SIMPLEIO_ERROR_TIMEOUT after a write that the
 * kernel still holds, whose last error says that the report may still arrive (read the pins back before
 * sending it again). A configuration returns false whenever the chip's read-back does not confirm it,
 * also when the chip took CONFIGURE and then gave no reply, a wrong one, or went away before READ_ALL; no
 * call sends CONFIGURE twice. A call never fails for its own timing once the chip has taken its reports.
 *
 * A failed operation returns false (or -1) and leaves the reason in SimpleIOLastError() and its kind in
 * SimpleIOLastErrorKind(). Both are kept per thread, like errno: a call on one thread never changes what
 * another thread reads.
 *
 * Which chip: only a HID interface whose vendor and product id both equal the selected ids is ever opened
 * or written to. The ids start as the chip's factory ids, 04D8:00DF; InitMCP2200 selects others. An id of
 * 0 selects nothing (hidapi would read it as "any device"). When several interfaces have the selected ids,
 * SimpleIOSelectSerial or SimpleIOSelectPath picks one; without such a choice the first one hidapi lists
 * is used.
 *
 * Nothing is ever written to a standard input device: an interface that hidapi reports with a standard
 * usage page (0x01 Generic Desktop, 0x07 Keyboard, 0x0C Consumer, 0x0D Digitizer: keyboards, mice,
 * joysticks, media keys, touch screens, pens) is not opened even when its ids, serial number or node were
 * chosen, and operations fail with SIMPLEIO_ERROR_REFUSED and a last error that says what the device is.
 * The MCP2200's own interface is vendor-defined (page 0xFF00); an interface whose usage hidapi cannot tell
 * (page 0) is not refused.
 *
 * The device is opened on first need and kept open. A kept handle that turns out to be gone (the cable
 * was pulled and put back) is reopened once within the same call, and only when nothing of the call had
 * reached the chip yet. Any other failure closes it, and the next call opens it afresh.
 *
 * Several chips. The five operations and the other SimpleIO* functions without a chip argument talk to
 * one chip, chosen process-wide as above. The handle API (SimpleIOOpen and the SimpleIOChip* functions)
 * opens chips of its own, each a handle with everything above applying to it alone: its own order of
 * calls, its own 1 s bound per call, its own I/O thread for writes that may block, its own kept device
 * and reopen. A write blocked on one chip makes BUSY only that chip's calls; two handles on two chips
 * work from two threads at once. The last error stays per thread.
 *
 * The chip's reports are laid out in docs/hid-reports.md.
 *
 * Finding and opening the chip count against a call's time like its reports: a call that has the chip
 * open only once less than half its reserve is left fails with SIMPLEIO_ERROR_TIMEOUT before any write,
 * its last error saying how long the search and the open took and that nothing was sent. No write is ever
 * begun after a call's deadline.
 *
 * A late reply. The chip's reports carry no sequence number, and the chip answers its requests in order.
 * When a call has given up waiting for a READ_ALL reply, that reply may still come, after the next call
 * has drained its input. So the next read-back (SimpleIOReadAll, or a configuration's) asks twice and
 * takes only the second reply, which can only answer one of its own requests, then reads and drops the
 * answer to its other request if it comes within 20 ms; one READ_ALL reply drained before that pays the
 * debt as well. A caller may rely on this: a read-back that returns true shows what the chip answered to
 * a READ_ALL sent by that call, as long as the chip answers in order.
 *
 * Cancellation. No function of the library is a cancellation point: it runs with the caller's
 * cancellation disabled and puts the caller's state back before it returns, so a pthread_cancel() of a
 * thread inside a call acts once the call has returned whole (its result and last error set, its turn
 * passed on), at the thread's next cancellation point. A call is never cut short by it.
 *
 * Signals. A signal that the caller's process takes (a timer, SIGCHLD, a handler of its own, with or
 * without SA_RESTART) does not fail a call: a wait that it interrupts goes on for the time the call has
 * left. The library's I/O threads block every signal, so none is ever delivered to it.
 *
 * fork(). A child of fork() uses the library as a fresh process would, whatever the parent's other
 * threads were doing at the fork: in a call, waiting for their turn, or with a write blocked in the
 * kernel. None of that comes along: the child's calls take their turns among the child's own threads
 * only, are never BUSY for a write of the parent's, and get I/O threads of their own on first need.
 * The child keeps the process-wide selection (InitMCP2200, SimpleIOSelectSerial, SimpleIOSelectPath)
 * and every handle the parent had open, each still keeping to its interface, and usable in the child.
 * The devices the parent held open are let go of in the child without a report sent or read on them,
 * and the child opens each chip afresh on first need, so the two processes never share an open device:
 * neither takes an input report from the other's. A handle is then open in both processes:
 * SimpleIOClose in one leaves it open in the other. Where a call or a write of the parent was running
 * on a chip at the fork, the child leaves the device it inherited for that chip untouched, as it may
 * have been half-changed: its descriptor then stays open in the child, unused. Both processes may then
 * use the chip, as any two processes may: it takes their reports in the order they reach it and sends
 * each reply to both, so a read-back made while the other process reads back too may show the answer
 * to the other's request. fork() waits in the parent only for the library's short internal locks, and
 * for a search of the bus or an open running in another thread to end.
 *
 * Setting the environment variable SIMPLEIO_TRACE to 1, and to no other value, makes the library print,
 * to standard error, every report it writes and reads (in hex) and every failure reason. It is read once,
 * at the first call of any function of the library but the pure ones (the baud-rate arithmetic) and the
 * two last-error functions: setting or clearing it later changes nothing.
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

/* ---- The chip's facts ------------------------------------------------------------------------------- */

/* The ids an MCP2200 carries from the factory, which InitMCP2200 starts from. */
#define SIMPLEIO_FACTORY_VENDOR_ID 0x04D8
#define SIMPLEIO_FACTORY_PRODUCT_ID 0x00DF

/* The baud rates that ConfigureMCP2200 takes. The library takes these, and the LED codes below, from here
   alone. */
#define SIMPLEIO_MIN_BAUD_RATE 300
#define SIMPLEIO_MAX_BAUD_RATE 1000000

/* The size of every report the chip takes, without hidapi's report-id byte. */
#define SIMPLEIO_REPORT_SIZE 16

/* The LED mode codes of ConfigureMCP2200, for either LED. There is no code 2. An LED that is not off
   takes its pin from the GPIOs: the rx LED drives GP6, the tx LED GP7. */
typedef enum SimpleIOLedMode {
    SIMPLEIO_LED_OFF = 0,        /* the pin stays a GPIO */
    SIMPLEIO_LED_ON = 1,         /* the LED pulses on traffic */
    SIMPLEIO_LED_TOGGLE = 3,     /* the LED toggles on traffic */
    SIMPLEIO_LED_BLINK_SLOW = 4, /* pulses, at the slow blink speed */
    SIMPLEIO_LED_BLINK_FAST = 5  /* pulses, at the fast blink speed: the same bits as SIMPLEIO_LED_ON */
} SimpleIOLedMode;

/*
 * The divisor that ConfigureMCP2200 sends for baudRate, round(12,000,000 / baudRate) - 1; 0 when the rate
 * is out of range (no valid rate gives 0).
 */
SIMPLEIO_API uint16_t SimpleIOBaudDivisor(uint32_t baudRate);

/* The rate that a divisor makes the chip run at: 12,000,000 / (divisor + 1), rounded. */
SIMPLEIO_API uint32_t SimpleIOBaudRateOfDivisor(uint16_t divisor);

/*
 * The rate the chip really runs at when asked for baudRate, which differs from it where 12,000,000 does
 * not divide evenly (115200 runs at 115385); 0 when the rate is out of range.
 */
SIMPLEIO_API uint32_t SimpleIOActualBaudRate(uint32_t baudRate);

/* ---- The five operations ---------------------------------------------------------------------------- */

/*
 * Selects the vendor and product id of the chip that later operations talk to, drops any choice made with
 * SimpleIOSelectSerial / SimpleIOSelectPath, and closes any open handle. Does no I/O.
 *
 * Returns true. Returns false (SIMPLEIO_ERROR_ARGUMENT), and keeps the current selection, when either id
 * does not fit in 16 bits (no USB device can carry such an id). Ids of 0 are taken, but select no device:
 * later operations then fail with SIMPLEIO_ERROR_NOT_FOUND and a last error that says why.
 */
SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId);

/*
 * Writes the chip's configuration, then reads it back to confirm it.
 *
 * ioMap          bit n set: GPn is an input; clear: an output.
 * baudRate       300 to 1,000,000. The chip's divisor is round(12,000,000 / baudRate) - 1.
 * rxLedMode,     0 off (the pin, GP6 for rx and GP7 for tx, stays a GPIO), 1 on (pulses on traffic),
 * txLedMode      3 toggle on traffic, 4 blink slow, 5 blink fast. Any other code is refused.
 *                The chip has a single blink-speed bit for both LEDs. When the two modes ask for different
 *                speeds, slow wins: the bit is set whenever either LED's mode is 4, so both LEDs then
 *                blink slow. Modes 1 and 5 pulse at the fast speed unless the other LED asks for slow.
 * hardwareFlow   true: /RTS and /CTS flow control.
 * usbConfiguredPin, suspendPin
 *                true: GP1 shows USB configured, GP0 shows USB suspend, instead of being GPIOs.
 * invertPolarity true: the UART lines are inverted.
 *
 * The default output values sent with the configuration are all low (SimpleIOConfigure sets others).
 *
 * First drains every input report already waiting (replies to earlier calls that gave up waiting, stray
 * input), however many there are. Then sends CONFIGURE, then READ_ALL, and skips any input report that is
 * not the READ_ALL reply (an acknowledgement, stray input) until the reply comes or the time bound is
 * reached. A READ_ALL reply of the wrong length is the chip's answer, and a wrong one: the call fails at
 * once (SIMPLEIO_ERROR_MISMATCH, naming the length).
 *
 * Returns true only when the chip's read-back shows exactly the IO map, options, default outputs and baud
 * divisor that were sent. Returns false with no I/O for a refused argument (SIMPLEIO_ERROR_ARGUMENT), and
 * false when the chip is absent, cannot be opened, is a standard input device, fails a write, or does not
 * answer with a matching read-back within the time bound.
 */
SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity);

/*
 * Drives general-purpose pin `pin` (0 to 7) high, with one SET_CLEAR_OUTPUT report. Pins configured as
 * inputs keep their level; the chip only latches the value.
 *
 * Returns true when the report was written. Returns false with no I/O when pin is above 7, and false when
 * the chip is absent, cannot be opened or fails the write, or when the call could not begin in time
 * (SIMPLEIO_ERROR_BUSY, nothing sent). The chip sends no acknowledgement, so true means "sent", not "seen
 * on the pin" (SimpleIOReadAll reads the levels back).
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
 * Drives several pins at once with one SET_CLEAR_OUTPUT report: the pins of setMask high, those of
 * clearMask low, the others unchanged.
 *
 * Returns true when the report was written. Returns false with no I/O (SIMPLEIO_ERROR_ARGUMENT) when a pin
 * is in both masks, and false when the chip is absent, cannot be opened or fails the write. Both masks 0
 * is no error: the report is still sent.
 */
SIMPLEIO_API bool SimpleIOSetClear(uint8_t setMask, uint8_t clearMask);

/* ---- Errors ----------------------------------------------------------------------------------------- */

/* What kind of failure the calling thread's last call met. */
typedef enum SimpleIOErrorKind {
    SIMPLEIO_OK = 0,
    SIMPLEIO_ERROR_ARGUMENT = 1,  /* an argument was refused; nothing was sent */
    SIMPLEIO_ERROR_NOT_FOUND = 2, /* no interface with the selected ids (and serial number or node) */
    SIMPLEIO_ERROR_ACCESS = 3,    /* the node exists but the system refused to open it (no udev rule) */
    SIMPLEIO_ERROR_IO = 4,        /* a write or read failed (a short write too), or the interface went away */
    SIMPLEIO_ERROR_TIMEOUT = 5,   /* the chip did not take a report, or did not answer, within the bound;
                                     after a write that the kernel still holds, the report may still
                                     arrive, and the last error says so */
    SIMPLEIO_ERROR_BUSY = 6,      /* the call could not begin its I/O in time, and sent nothing: an earlier
                                     write is still blocked in the kernel, or calls of other threads were
                                     ahead of it for too long; the last error says which */
    SIMPLEIO_ERROR_MISMATCH = 7,  /* the chip answered, but not with what was sent, or with a READ_ALL reply
                                     of the wrong length */
    SIMPLEIO_ERROR_INTERNAL = 8,  /* out of memory, or hidapi could not start */
    SIMPLEIO_ERROR_REFUSED = 9    /* the interface is a standard input device (a keyboard, a mouse...): the
                                     library writes nothing to it, even when its ids were chosen */
} SimpleIOErrorKind;

/*
 * Says why the calling thread's last call of this library failed, in English whatever the caller's
 * locale (system errors too: "Broken pipe"), or "" when it succeeded. The text is always valid UTF-8: a
 * byte of a text it quotes (a serial number given in another encoding) that is not UTF-8 shows as
 * U+FFFD. A refused open names the device node and the udev rule that grants access.
 *
 * The text belongs to the calling thread and stays valid until that thread's next call into the library
 * (or its end). It is never NULL.
 */
SIMPLEIO_API const char* SimpleIOLastError(void);

/* The kind of the calling thread's last failure, SIMPLEIO_OK after a success. */
SIMPLEIO_API SimpleIOErrorKind SimpleIOLastErrorKind(void);

/* ---- Finding the chip ------------------------------------------------------------------------------- */

/* Sizes of SimpleIODevice's texts, the terminating NUL included. Longer texts are cut (at a UTF-8
   character boundary). */
#define SIMPLEIO_PATH_SIZE 256
#define SIMPLEIO_TEXT_SIZE 128

/* One HID interface on the bus. Texts are UTF-8 whatever the caller's locale, and NUL-terminated; ""
   when the device gives none. */
typedef struct SimpleIODevice {
    char path[SIMPLEIO_PATH_SIZE]; /* the node, such as "/dev/hidraw3" */
    uint16_t vendorId;
    uint16_t productId;
    char serialNumber[SIMPLEIO_TEXT_SIZE];
    char manufacturer[SIMPLEIO_TEXT_SIZE];
    char product[SIMPLEIO_TEXT_SIZE];
    /* The HID usage page and usage that hidapi reports for the interface (0 when it cannot tell): the
       MCP2200's is vendor-defined (page 0xFF00); a standard page (0x01 Generic Desktop, 0x07 Keyboard,
       0x0C Consumer, 0x0D Digitizer) marks an input device that operations refuse. */
    uint16_t usagePage;
    uint16_t usage;
    /* The interface is a standard input device (usagePage above), which operations refuse. */
    bool refused;
    /* The chip's own serial port ("/dev/ttyACM0"): the tty of the USB device that the interface belongs
       to, named only when that USB device carries the interface's ids and serial number, as sysfs shows
       them. "" when there is none, which is an answer, not an error. */
    char serialPort[SIMPLEIO_PATH_SIZE];
    /* The kernel driver bound to the HID interface, as sysfs names it: "hid-generic" normally. Any other
       driver (a GPIO driver of the kernel's own) drives the same pins beside this library. "" when none is
       bound or it cannot be told. */
    char driver[SIMPLEIO_TEXT_SIZE];
} SimpleIODevice;

/*
 * Lists the HID interfaces whose vendor and product id both equal the selected ids (InitMCP2200), in
 * hidapi's order, ignoring any choice of serial number or node. Opens nothing. Each node is listed once
 * (hidapi may list one per top-level collection), with its usage page and usage; when any of a node's
 * collections is a standard input device's, that one is given. Standard input devices are listed too, so
 * that a caller can say what they are; operations refuse them.
 *
 * Fills at most `capacity` entries of `devices` (which may be NULL when capacity is 0) and returns how
 * many interfaces are present, which may exceed capacity: call again with a larger array to get them all.
 * Returns 0 when none is present, and 0 with no lookup when an id is 0. Returns -1 on failure (a
 * negative capacity, devices NULL with a positive capacity, hidapi failing to start).
 */
SIMPLEIO_API int SimpleIOListDevices(SimpleIODevice* devices, int capacity);

/*
 * Chooses, among the interfaces with the selected ids, the one whose serial number is exactly
 * `serialNumber`; NULL or "" drops the choice. Closes any open handle. Does no I/O: when no interface
 * matches, the next operation fails with SIMPLEIO_ERROR_NOT_FOUND.
 *
 * Returns true. Returns false (SIMPLEIO_ERROR_ARGUMENT), keeping the current choice, when the text does
 * not fit in SIMPLEIO_TEXT_SIZE.
 */
SIMPLEIO_API bool SimpleIOSelectSerial(const char* serialNumber);

/*
 * As SimpleIOSelectSerial, choosing by device node (the `path` of SimpleIODevice). The interface must
 * still carry the selected ids. A serial number and a node may both be chosen; then both must match.
 * Returns false when the text does not fit in SIMPLEIO_PATH_SIZE.
 */
SIMPLEIO_API bool SimpleIOSelectPath(const char* path);

/*
 * Describes the interface that operations would open now, without opening it: fills `device` and returns
 * true; returns false with SIMPLEIO_ERROR_NOT_FOUND when none matches. When several match and none was
 * chosen, it is the first, as for the operations. When it is a standard input device, which operations
 * refuse, returns false with SIMPLEIO_ERROR_REFUSED and still fills `device`, to show what it is.
 */
SIMPLEIO_API bool SimpleIOSelectedDevice(SimpleIODevice* device);

/* ---- Reading back ----------------------------------------------------------------------------------- */

/* A chip's configuration, as SimpleIOReadAll reads it and SimpleIOConfigure writes it. */
typedef struct SimpleIOConfiguration {
    uint8_t ioMap;        /* bit n set: GPn is an input */
    uint32_t baudRate;    /* read: 12,000,000 / (baudDivisor + 1), rounded; written: 300 to 1,000,000 */
    uint16_t baudDivisor; /* read only: the divisor the chip holds; ignored by SimpleIOConfigure */
    uint32_t rxLedMode;   /* LED codes as for ConfigureMCP2200; read back as 0, 1, 3 or 4 (see below) */
    uint32_t txLedMode;
    bool hardwareFlow;      /* /RTS, /CTS flow control */
    bool usbConfiguredPin;  /* USBCFG on GP1 */
    bool suspendPin;        /* SSPND on GP0 */
    bool invertPolarity;    /* UART polarity inverted */
    uint8_t defaultOutputs; /* the output latch after power-on, bit n for GPn */
    /* The chip's one blink-speed bit, shared by both LEDs. Read: set when the chip blinks slow. Written:
       the bit is set when this is true or either LED's code is SIMPLEIO_LED_BLINK_SLOW. */
    bool ledBlinkSlow;
} SimpleIOConfiguration;

/*
 * Drains every input report already waiting, sends READ_ALL and decodes the reply, skipping input reports
 * that are not the reply. A reply of the wrong length fails at once (SIMPLEIO_ERROR_MISMATCH).
 *
 * LED modes are read from the chip's bits: function bit clear gives 0 (off); its toggle bit set gives 3;
 * otherwise the shared blink-speed bit gives 4 (blink slow) when set and 1 when clear. Blink fast (5) sets
 * the same bits as on (1), so it reads back as 1.
 *
 * `configuration` and `portValue` may each be NULL when not wanted. *portValue gets the level of every
 * pin, bit n for GPn (outputs show their latch, inputs what drives them).
 *
 * Returns true with both filled. Returns false when the chip is absent, cannot be opened, fails the
 * write, or gives no valid READ_ALL reply within the time bound; nothing is filled then.
 */
SIMPLEIO_API bool SimpleIOReadAll(SimpleIOConfiguration* configuration, uint8_t* portValue);

/*
 * As ConfigureMCP2200, with every setting the chip holds, default outputs included. A baudRate of 0
 * sends baudDivisor unchanged (a divisor read back from a chip may stand for no rate in range). Returns
 * false with no I/O (SIMPLEIO_ERROR_ARGUMENT) when configuration is NULL, the baud rate is out of range
 * (or 0 with a divisor of 0) or an LED code is refused.
 */
SIMPLEIO_API bool SimpleIOConfigure(const SimpleIOConfiguration* configuration);

/*
 * As SimpleIOConfigure, handing back the READ_ALL reply that confirmed the configuration: `confirmed`
 * gets it decoded as SimpleIOReadAll would, `portValue` the pin levels in it. Either may be NULL. Both
 * are filled only when true is returned, so a caller needs no second read to show the state after.
 */
SIMPLEIO_API bool SimpleIOConfigureConfirmed(const SimpleIOConfiguration* wanted,
                                             SimpleIOConfiguration* confirmed, uint8_t* portValue);

/* ---- Dry runs --------------------------------------------------------------------------------------- */

/*
 * The CONFIGURE report that SimpleIOConfigure would send for `configuration`, into `report`
 * (SIMPLEIO_REPORT_SIZE bytes, without hidapi's report-id byte). Sends nothing.
 *
 * Returns true. Returns false (SIMPLEIO_ERROR_ARGUMENT), leaving `report` alone, for what
 * SimpleIOConfigure would refuse, or when either pointer is NULL.
 */
SIMPLEIO_API bool SimpleIOEncodeConfigure(const SimpleIOConfiguration* configuration, uint8_t* report);

/*
 * The SET_CLEAR_OUTPUT report that SimpleIOSetClear would send, into `report` (SIMPLEIO_REPORT_SIZE
 * bytes). Sends nothing. Returns false (SIMPLEIO_ERROR_ARGUMENT) as SimpleIOSetClear would, or when
 * report is NULL.
 */
SIMPLEIO_API bool SimpleIOEncodeSetClear(uint8_t setMask, uint8_t clearMask, uint8_t* report);

/* ---- Chips as handles ------------------------------------------------------------------------------- */

/* One opened chip. Opaque; never reused after close: a closed or unknown handle is refused
   (SIMPLEIO_ERROR_ARGUMENT), never followed. */
typedef struct SimpleIOChip SimpleIOChip;

/*
 * Lists the HID interfaces whose ids both equal vendorId/productId, as SimpleIOListDevices does for the
 * selected ids, without reading or changing the process-wide selection. Ids of 0 list nothing (0).
 * Returns how many are present (may exceed capacity), or -1 on failure.
 */
SIMPLEIO_API int SimpleIOListChips(uint16_t vendorId, uint16_t productId, SimpleIODevice* devices,
                                   int capacity);

/*
 * Opens the first HID interface, in hidapi's order, whose ids both equal vendorId/productId and, when
 * given (non-NULL, non-""), whose serial number is exactly serialNumber and whose node is exactly path.
 * Ids of 0 select nothing. Standard input devices are refused, as by the operations.
 *
 * The handle keeps to the interface it opened: to its serial number when it has one (or the one given),
 * else to its node. After a replug it reopens that chip, never another with the same ids.
 *
 * Returns the handle, which the caller owns and closes with SimpleIOClose. Returns NULL with the last
 * error set: SIMPLEIO_ERROR_NOT_FOUND (none matches, or an id is 0), SIMPLEIO_ERROR_ACCESS,
 * SIMPLEIO_ERROR_REFUSED (a standard input device), SIMPLEIO_ERROR_ARGUMENT (a text longer than its
 * field), SIMPLEIO_ERROR_IO. Within the 1 s bound; sends no report.
 */
SIMPLEIO_API SimpleIOChip* SimpleIOOpen(uint16_t vendorId, uint16_t productId, const char* serialNumber,
                                        const char* path);

/*
 * Closes the handle; it is refused from then on. A call still running on it from another thread ends as
 * it would have; a write still blocked in the kernel is left to end on the chip's I/O thread, which then
 * closes the device. Returns true; false (SIMPLEIO_ERROR_ARGUMENT) for NULL, an unknown handle or one
 * already closed.
 */
SIMPLEIO_API bool SimpleIOClose(SimpleIOChip* chip);

/*
 * What the handle was opened on (the interface found at SimpleIOOpen, or at its latest reopen): the
 * fields of SimpleIODevice as SimpleIOListChips gives them. Does no I/O. Returns false
 * (SIMPLEIO_ERROR_ARGUMENT) for a handle that is not open or a NULL device.
 */
SIMPLEIO_API bool SimpleIOChipDevice(SimpleIOChip* chip, SimpleIODevice* device);

/*
 * The operations on a handle's chip, as their process-wide forms: SimpleIOChipConfigure as
 * SimpleIOConfigureConfirmed (`confirmed` and `portValue`, each NULL ok, get the read-back that
 * confirmed it), SimpleIOChipReadAll as SimpleIOReadAll, SimpleIOChipSetClear as SimpleIOSetClear,
 * SimpleIOChipWritePort as WritePort (its argument is the port value's 8 bits). Each returns false
 * (SIMPLEIO_ERROR_ARGUMENT) for a handle that is not open, and otherwise as its process-wide form.
 */
SIMPLEIO_API bool SimpleIOChipConfigure(SimpleIOChip* chip, const SimpleIOConfiguration* wanted,
                                        SimpleIOConfiguration* confirmed, uint8_t* portValue);
SIMPLEIO_API bool SimpleIOChipReadAll(SimpleIOChip* chip, SimpleIOConfiguration* configuration,
                                      uint8_t* portValue);
SIMPLEIO_API bool SimpleIOChipSetClear(SimpleIOChip* chip, uint8_t setMask, uint8_t clearMask);
SIMPLEIO_API bool SimpleIOChipWritePort(SimpleIOChip* chip, uint8_t portValue);

/* The chip's user EEPROM: SIMPLEIO_EEPROM_SIZE bytes, addresses 0 to 255; a factory chip holds 0xFF. */
#define SIMPLEIO_EEPROM_SIZE 256

/*
 * Reads `count` bytes from `address` on into `bytes` (room for count bytes; NULL ok when count is 0),
 * one READ_EE each. Input reports that are not the awaited reply (a late reply for another address, an
 * acknowledgement) are skipped; a reply of the wrong length fails (SIMPLEIO_ERROR_MISMATCH).
 *
 * Time. A range is served in steps, each of them one call of the contract above: its own turn, its own
 * 1 s bound, stale input drained first. A step begins a byte only while it keeps 100 ms for each report
 * the byte exchanges (one READ_EE and its reply here; a WRITE_EE and its READ_EE for a write), and
 * begins none after 300 ms of its own. So another thread's call on the same chip waits for one step at
 * most, and a range of any length comes out whole, in a time that grows with count: on a healthy chip,
 * a few milliseconds a byte. A count of 0 does nothing and succeeds.
 *
 * Returns true with every byte read. Returns false (SIMPLEIO_ERROR_ARGUMENT), before any I/O, when
 * address + count exceeds 256 or bytes is NULL; otherwise as SimpleIOReadAll fails, the last error then
 * saying how many bytes had been read. `bytes` is then filled only up to there.
 */
SIMPLEIO_API bool SimpleIOChipReadEeprom(SimpleIOChip* chip, uint32_t address, uint8_t* bytes,
                                         uint32_t count);

/*
 * Writes `count` bytes from `bytes` to the EEPROM from `address` on, one WRITE_EE each, each confirmed by
 * a READ_EE of its address before the next is written. In steps, as SimpleIOChipReadEeprom.
 *
 * *written (NULL ok) gets the number of bytes written and confirmed, in order from `address`, also when
 * the call fails. Returns true when all were. Returns false (SIMPLEIO_ERROR_ARGUMENT), before any I/O
 * and with *written 0, when address + count exceeds 256 or bytes is NULL with a count; false with
 * SIMPLEIO_ERROR_MISMATCH when a byte reads back other than written, the last error naming its address,
 * the value read and the value written (the byte at that address may hold either: write it again);
 * otherwise as SimpleIOConfigure fails.
 */
SIMPLEIO_API bool SimpleIOChipWriteEeprom(SimpleIOChip* chip, uint32_t address, const uint8_t* bytes,
                                          uint32_t count, uint32_t* written);

/* One byte, as SimpleIOChipReadEeprom and SimpleIOChipWriteEeprom with a count of 1. */
SIMPLEIO_API bool SimpleIOChipReadEepromByte(SimpleIOChip* chip, uint32_t address, uint8_t* value);
SIMPLEIO_API bool SimpleIOChipWriteEepromByte(SimpleIOChip* chip, uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif /* SIMPLEIO_H */
