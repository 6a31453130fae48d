# The shipped device library on the simulated bus: bus conditions, several chips, read-back, threads.
kelvaro_add_test(test_bus SOURCES test_bus.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)

# The hardware self-test (make test-chip, built with the program) runs here on the simulated bus.
kelvaro_add_test(test_chip_selftest SOURCES test_chip_selftest.cpp LIBRARIES Simchip::Simchip Simchip::TestBus)
target_compile_definitions(test_chip_selftest PRIVATE CHIP_SELFTEST="$<TARGET_FILE:chip_selftest>"
                                                      SIMCHIP_DIR="$<TARGET_FILE_DIR:Simchip::Simchip>")
add_dependencies(test_chip_selftest chip_selftest)
