# Debian's hardening flags on everything this project builds, in every build: the binaries that the tests
# run are the binaries that ship. Included by the top-level CMakeLists.txt before any target exists.
#
# The flags are dpkg-buildflags' own, with every hardening feature on: fortified libc calls
# (-D_FORTIFY_SOURCE=2), -fstack-protector-strong, stack-clash and control-flow protection where the
# architecture has them, format-string checks, and the linker's relro and bindnow (-z relro -z now).
# Optimisation and debug info are left to the build type, so those tokens are dropped. Programs are
# position-independent executables.

find_program(KELVARO_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(kelvaro_dpkg_buildflags variable flag)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
                ${KELVARO_DPKG_BUILDFLAGS} --get ${flag}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O|g)")
    set(${variable} ${flags} PARENT_SCOPE)
endfunction()

kelvaro_dpkg_buildflags(kelvaro_cppflags CPPFLAGS)
kelvaro_dpkg_buildflags(kelvaro_cxxflags CXXFLAGS)
kelvaro_dpkg_buildflags(kelvaro_ldflags LDFLAGS)

# glibc's fortified calls need optimisation (and warn without it, which -Werror turns into a failure),
# and they hide the calls they check from AddressSanitizer, which checks them better. KELVARO_FORTIFIED
# tells the packaging checks which it is.
set(KELVARO_FORTIFIED ON)
if(CMAKE_BUILD_TYPE STREQUAL "Debug"
   OR "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=([a-z,]*,)?address")
    set(KELVARO_FORTIFIED OFF)
    list(FILTER kelvaro_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
add_compile_options(${kelvaro_cppflags})
add_compile_options(${kelvaro_cxxflags})
add_link_options(${kelvaro_ldflags})
unset(kelvaro_cppflags)
unset(kelvaro_cxxflags)
unset(kelvaro_ldflags)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
