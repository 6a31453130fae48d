// The floor for kelvaro-cli's start-up: a program that loads what the tool loads (the device library,
// and through it hidapi; the C++ runtime) and exits without doing anything.
#include <simpleio.h>

#include <string>

int main(int argc, char** argv) {
    // A use of each library that costs nothing, so the linker keeps both as the tool has them.
    const char* (*volatile lastError)() = &SimpleIOLastError;
    const std::string name = argc > 0 ? argv[0] : "";
    return lastError != nullptr && !name.empty() ? 0 : 1;
}
