/* Prints, as JSON, the size of the structures of simpleio.h that the module mirrors with ctypes, and the
   offset of each of their fields, as this C compiler lays them out; and the chip's facts that the module
   spells out again, since a Python module cannot read the header's macros. */
#include <simpleio.h>
#include <stddef.h>
#include <stdio.h>

#define FIELD(type, field) printf("%s\"%s\": %zu", first ? "" : ", ", #field, offsetof(type, field)), first = 0

int main(void) {
    int first = 1;
    printf("{\"Device\": {\"size\": %zu, \"fields\": {", sizeof(SimpleIODevice));
    FIELD(SimpleIODevice, path);
    FIELD(SimpleIODevice, vendorId);
    FIELD(SimpleIODevice, productId);
    FIELD(SimpleIODevice, serialNumber);
    FIELD(SimpleIODevice, manufacturer);
    FIELD(SimpleIODevice, product);
    FIELD(SimpleIODevice, usagePage);
    FIELD(SimpleIODevice, usage);
    FIELD(SimpleIODevice, refused);
    FIELD(SimpleIODevice, serialPort);
    FIELD(SimpleIODevice, driver);
    first = 1;
    printf("}}, \"Configuration\": {\"size\": %zu, \"fields\": {", sizeof(SimpleIOConfiguration));
    FIELD(SimpleIOConfiguration, ioMap);
    FIELD(SimpleIOConfiguration, baudRate);
    FIELD(SimpleIOConfiguration, baudDivisor);
    FIELD(SimpleIOConfiguration, rxLedMode);
    FIELD(SimpleIOConfiguration, txLedMode);
    FIELD(SimpleIOConfiguration, hardwareFlow);
    FIELD(SimpleIOConfiguration, usbConfiguredPin);
    FIELD(SimpleIOConfiguration, suspendPin);
    FIELD(SimpleIOConfiguration, invertPolarity);
    FIELD(SimpleIOConfiguration, defaultOutputs);
    FIELD(SimpleIOConfiguration, ledBlinkSlow);
    printf("}}, \"facts\": {\"FACTORY_VENDOR_ID\": %d, \"FACTORY_PRODUCT_ID\": %d, \"MIN_BAUD_RATE\": %d, "
           "\"MAX_BAUD_RATE\": %d, \"EEPROM_SIZE\": %d, \"PATH_SIZE\": %d, \"TEXT_SIZE\": %d},",
           SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID, SIMPLEIO_MIN_BAUD_RATE, SIMPLEIO_MAX_BAUD_RATE,
           SIMPLEIO_EEPROM_SIZE, SIMPLEIO_PATH_SIZE, SIMPLEIO_TEXT_SIZE);
    printf(" \"leds\": {\"OFF\": %d, \"ON\": %d, \"TOGGLE\": %d, \"BLINK_SLOW\": %d, \"BLINK_FAST\": %d}}\n",
           SIMPLEIO_LED_OFF, SIMPLEIO_LED_ON, SIMPLEIO_LED_TOGGLE, SIMPLEIO_LED_BLINK_SLOW, SIMPLEIO_LED_BLINK_FAST);
    return 0;
}
