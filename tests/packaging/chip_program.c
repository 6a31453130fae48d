/*
 * A program of a user's own on the installed development package: built with nothing but
 * `pkg-config --cflags --libs simpleio-um`, it opens two chips by serial number and drives each.
 *
 *   chip_program SERIAL_A SERIAL_B
 *
 * A: IO map 0x0F at 19200 baud with the rx LED toggling, then GP4 and GP5 high. B: its port to 0x81.
 * Prints what it did; exits 1, naming the call and the library's reason, when a call fails.
 */
#include <simpleio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void check(bool succeeded, const char* call) {
    if (!succeeded) {
        fprintf(stderr, "%s: %s (kind %d)\n", call, SimpleIOLastError(), (int)SimpleIOLastErrorKind());
        exit(1);
    }
}

static SimpleIOChip* openBySerial(const char* serial) {
    SimpleIOChip* chip =
        SimpleIOOpen(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID, serial, NULL);
    check(chip != NULL, "SimpleIOOpen");
    return chip;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: chip_program SERIAL_A SERIAL_B\n");
        return 2;
    }
    const int listed = SimpleIOListChips(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID, NULL, 0);
    check(listed >= 0, "SimpleIOListChips");
    printf("chips: %d\n", listed);

    SimpleIOChip* a = openBySerial(argv[1]);
    SimpleIOChip* b = openBySerial(argv[2]);

    SimpleIOConfiguration wanted;
    memset(&wanted, 0, sizeof wanted);
    wanted.ioMap = 0x0F;
    wanted.baudRate = 19200;
    wanted.rxLedMode = SIMPLEIO_LED_TOGGLE;
    wanted.txLedMode = SIMPLEIO_LED_OFF;
    SimpleIOConfiguration confirmed;
    uint8_t port = 0;
    check(SimpleIOChipConfigure(a, &wanted, &confirmed, &port), "SimpleIOChipConfigure");
    printf("a: io map 0x%02X, divisor %u\n", confirmed.ioMap, (unsigned)confirmed.baudDivisor);
    check(SimpleIOChipSetClear(a, 0x30, 0x00), "SimpleIOChipSetClear");
    check(SimpleIOChipWritePort(b, 0x81), "SimpleIOChipWritePort");

    SimpleIODevice device;
    check(SimpleIOChipDevice(b, &device), "SimpleIOChipDevice");
    printf("b: %s %s\n", device.path, device.serialNumber);

    check(SimpleIOClose(a), "SimpleIOClose");
    check(SimpleIOClose(b), "SimpleIOClose");
    /* A closed handle is refused, never used. */
    if (SimpleIOClose(a) || SimpleIOLastErrorKind() != SIMPLEIO_ERROR_ARGUMENT) {
        fprintf(stderr, "a second SimpleIOClose was not refused\n");
        return 1;
    }
    printf("done\n");
    return 0;
}
