# The device library's tests. The command table is tested on its own objects; the operations run in the
# shipped library over the simulated chip's stand-in hidapi, each test process on a private bus.
set(KELVARO_SIMULATED SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
kelvaro_add_test(test_commands SOURCES test_commands.cpp LIBRARIES simpleio_commands)
kelvaro_add_test(test_operations SOURCES test_operations.cpp LIBRARIES ${KELVARO_SIMULATED})
target_compile_definitions(test_operations PRIVATE SHIPPED_LIBRARY="$<TARGET_FILE:simpleio>"
                                                   SIMULATED_HIDAPI="$<TARGET_FILE:simchip>")
kelvaro_add_test(test_faults SOURCES test_faults.cpp LIBRARIES ${KELVARO_SIMULATED})

# The simulated chip itself, through hidapi's functions as the library calls them.
kelvaro_add_test(test_simbus SOURCES test_simbus.cpp LIBRARIES Simchip::Simchip Simchip::TestBus)
target_compile_definitions(test_simbus PRIVATE SIMULATED_HIDAPI="$<TARGET_FILE:simchip>")

# The simchip command, run as a process on the test's own bus.
find_package(nlohmann_json REQUIRED)
kelvaro_add_test(test_simchip_command SOURCES test_simchip_command.cpp
                 LIBRARIES Simchip::Simchip Simchip::TestBus nlohmann_json::nlohmann_json)
target_compile_definitions(test_simchip_command PRIVATE SIMCHIP_TOOL="$<TARGET_FILE:simchip_tool>")
add_dependencies(test_simchip_command simchip_tool)
