# The shipped device library on the simulated bus: bus conditions, several chips, read-back, threads.
kelvaro_add_test(test_bus SOURCES test_bus.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip)

# The hardware self-test (make test-chip) is a program of its own; its test runs it on the simulated bus.
add_executable(chip_selftest chip_selftest.cpp)
target_link_libraries(chip_selftest PRIVATE SimpleIO::SimpleIO)
kelvaro_warnings(chip_selftest)
