# Where Kelvaro installs, and the helpers that put programs and man pages there. Included by the top-level
# CMakeLists.txt in place of GNUInstallDirs, before any target exists.
#
# The device library is a public library, in the multiarch library directory whatever the prefix:
#   <prefix>/lib/<triplet>/libSimpleIO-UM.so.1
# Debian's loader searches that directory for /usr and /usr/local. An installed program also carries a run
# path relative to itself, so that an install under any other prefix (/opt/kelvaro, ~/.local) finds its
# own library with no LD_LIBRARY_PATH; the .deb drops that run path when it packs the programs
# (packaging/strip.cmake), as Debian wants none.
#
#   kelvaro_install_program(<target> COMPONENT <c>)  installs an executable to bin, with that run path
#
# A program is installed from a link of its own, made with its install run path from the start
# (build/installed/): CMake would otherwise make room to edit the run path at install time by ending the
# build tree's run path with empty entries, and the loader reads an empty entry as the current directory.
#   kelvaro_install_man_page(<file>... COMPONENT <c>)  installs man pages (name.<section>) gzipped the
#                                                      Debian way

include(GNUInstallDirs)

# Debian's GNUInstallDirs picks the multiarch directory for the prefix /usr only, and the .deb is packed
# from a /usr/local build tree: the library directory is chosen here, the same for every prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(kelvaro_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
    set(kelvaro_libdir "${CMAKE_INSTALL_LIBDIR}")
endif()
set(KELVARO_LIBDIR "${kelvaro_libdir}" CACHE PATH "The device library's directory (relative to the prefix)")
unset(kelvaro_libdir)
cmake_path(ABSOLUTE_PATH KELVARO_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           OUTPUT_VARIABLE kelvaro_full_libdir)
file(RELATIVE_PATH kelvaro_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${kelvaro_full_libdir}")
unset(kelvaro_full_libdir)
# The one run path of an installed program. Set as the default after qt_standard_project_setup(), which
# would otherwise add $ORIGIN and the library directory as an absolute path.
set(KELVARO_PROGRAM_INSTALL_RPATH "$ORIGIN/${kelvaro_bin_to_lib}")
unset(kelvaro_bin_to_lib)

function(kelvaro_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "COMPONENT" "")
    set_target_properties(${target} PROPERTIES
        INSTALL_RPATH "${KELVARO_PROGRAM_INSTALL_RPATH}"
        BUILD_WITH_INSTALL_RPATH ON
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_COMPONENT})
endfunction()

# Debian wants man pages compressed with gzip -9n: best compression, no name or time stamp in the
# header, so the .deb is the same on every build. The section comes from the file's extension.
find_program(KELVARO_GZIP gzip REQUIRED)
function(kelvaro_install_man_page)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "COMPONENT" "")
    foreach(page IN LISTS ARG_UNPARSED_ARGUMENTS)
        cmake_path(ABSOLUTE_PATH page BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE source)
        cmake_path(GET source FILENAME name)
        cmake_path(GET source EXTENSION LAST_ONLY section)
        string(REGEX REPLACE "^\\." "" section "${section}")
        if(NOT section MATCHES "^[1-9]$")
            message(FATAL_ERROR "kelvaro_install_man_page: ${page} has no section (name.1 to name.9)")
        endif()
        set(compressed "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
        add_custom_command(OUTPUT "${compressed}"
            COMMAND "${KELVARO_GZIP}" -9 -n -c "${source}" > "${compressed}"
            DEPENDS "${source}"
            COMMENT "Compressing the man page ${name}")
        string(MAKE_C_IDENTIFIER "man_${name}" target)
        add_custom_target(${target} ALL DEPENDS "${compressed}")
        install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
                COMPONENT ${ARG_COMPONENT})
    endforeach()
endfunction()
