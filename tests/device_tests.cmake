# The device library's tests. The command table is tested on its own objects; the operations run
# against the simulated chip through the simulated build of the library.
kelvaro_add_test(test_commands SOURCES test_commands.cpp LIBRARIES simpleio_commands)
kelvaro_add_test(test_operations SOURCES test_operations.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
kelvaro_add_test(test_faults SOURCES test_faults.cpp LIBRARIES SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
# The simulated chip itself, through hidapi's functions as the library calls them.
kelvaro_add_test(test_simbus SOURCES test_simbus.cpp LIBRARIES Simchip::Simchip Simchip::TestBus)
target_compile_definitions(test_simbus PRIVATE SIMULATED_HIDAPI="$<TARGET_FILE:simchip>")
# The simchip command, run as a process on the test's own bus.
find_package(nlohmann_json REQUIRED)
kelvaro_add_test(test_simchip_command SOURCES test_simchip_command.cpp
                 LIBRARIES Simchip::Simchip Simchip::TestBus nlohmann_json::nlohmann_json)
target_compile_definitions(test_simchip_command PRIVATE SIMCHIP_TOOL="$<TARGET_FILE:simchip_tool>")
add_dependencies(test_simchip_command simchip_tool)
