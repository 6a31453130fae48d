/* Prints, as JSON, the size of the structures of simpleio.h that the module mirrors with ctypes, and the
   offset of each of their fields, as this C compiler lays them out. */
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
    printf("}}}\n");
    return 0;
}
