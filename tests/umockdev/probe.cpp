// A client of the shipped device library for the tests that run it as another user (it must be a
// process of its own to have another uid). It makes one call and prints its outcome on standard output:
//
//   umockdev_probe list        one line per listed interface: node and serial number
//   umockdev_probe configure   "ok", or "failed <error kind>" and the last error on the next line
#include <cstdio>
#include <cstring>

#include "simpleio.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        SimpleIODevice devices[8]{};
        const int count = SimpleIOListDevices(devices, 8);
        for (int i = 0; i < count && i < 8; ++i)
            std::printf("%s %s\n", devices[i].path, devices[i].serialNumber);
        return count < 0 ? 1 : 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "configure") == 0) {
        if (ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false)) {
            std::printf("ok\n");
            return 0;
        }
        std::printf("failed %d\n%s\n", static_cast<int>(SimpleIOLastErrorKind()), SimpleIOLastError());
        return 1;
    }
    std::fprintf(stderr, "usage: %s list|configure\n", argv[0]);
    return 2;
}
