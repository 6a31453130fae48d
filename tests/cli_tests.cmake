# kelvaro-cli: the real binary run over the simulated bus, and its man page.
find_package(nlohmann_json CONFIG REQUIRED)
kelvaro_add_test(test_cli SOURCES test_cli.cpp cli_runner.h
                 LIBRARIES Simchip::Simchip Simchip::TestBus nlohmann_json::nlohmann_json)
target_compile_definitions(test_cli PRIVATE
    KELVARO_CLI="$<TARGET_FILE:kelvaro-cli>"
    SIMCHIP_LIBRARY_DIR="$<TARGET_FILE_DIR:simchip>"
    KELVARO_CLI_MAN_PAGE="${PROJECT_SOURCE_DIR}/cli/kelvaro-cli.1")
add_dependencies(test_cli kelvaro-cli simchip)

# The man page renders without a warning from groff.
add_test(NAME cli_man_page
         COMMAND sh -c "out=$(LC_ALL=C.UTF-8 groff -t -man -ww -z \"$1\" 2>&1); [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                 sh ${PROJECT_SOURCE_DIR}/cli/kelvaro-cli.1)
