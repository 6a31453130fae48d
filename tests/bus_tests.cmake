# The shipped device library on the simulated bus: bus conditions, several chips, read-back, threads.
kelvaro_add_test(test_bus SOURCES test_bus.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)

# The hardware self-test (make test-chip) is a program of its own; its test runs it on the simulated bus.
add_executable(chip_selftest chip_selftest.cpp)
target_link_libraries(chip_selftest PRIVATE SimpleIO::SimpleIO)
kelvaro_warnings(chip_selftest)
kelvaro_add_test(test_chip_selftest SOURCES test_chip_selftest.cpp LIBRARIES Simchip::Simchip Simchip::TestBus)
target_compile_definitions(test_chip_selftest PRIVATE CHIP_SELFTEST="$<TARGET_FILE:chip_selftest>"
                                                      SIMCHIP_DIR="$<TARGET_FILE_DIR:Simchip::Simchip>")
add_dependencies(test_chip_selftest chip_selftest)
