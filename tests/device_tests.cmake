# The device library's tests. The command table is tested on its own objects; the operations run
# against the simulated chip through the simulated build of the library.
kelvaro_add_test(test_commands SOURCES test_commands.cpp LIBRARIES simpleio_commands)
kelvaro_add_test(test_operations SOURCES test_operations.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
kelvaro_add_test(test_faults SOURCES test_faults.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
