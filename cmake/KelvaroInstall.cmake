# Where Kelvaro installs, and the helpers that put programs and man pages there. Included by the top-level
# CMakeLists.txt in place of GNUInstallDirs, before any target exists.
#
# The device library is private to Kelvaro's own programs (nothing else links it, and nothing builds
# against it), so it goes to its own directory under the multiarch library directory:
#   <prefix>/lib/<triplet>/kelvaro/libSimpleIO-UM.so.1
# outside the loader's search path. Each installed program finds it through a run path relative to the
# program itself, so any prefix works (/usr, /usr/local, ~/.local) with no LD_LIBRARY_PATH and no ldconfig.
#
#   kelvaro_install_program(<target>...)   installs executables to bin, with that run path
#
# A program is installed from a link of its own, made with its install run path from the start
# (build/installed/): CMake would otherwise make room to edit the run path at install time by ending the
# build tree's run path with empty entries, and the loader reads an empty entry as the current directory.
#   kelvaro_install_man_page(<file>...)    installs man pages (name.<section>) gzipped the Debian way

include(GNUInstallDirs)

# The private directory is under the multiarch directory whatever the prefix (Debian's GNUInstallDirs
# picks that one for the prefix /usr only, and the .deb is packed from a /usr/local build tree).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(kelvaro_private_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelvaro")
else()
    set(kelvaro_private_libdir "${CMAKE_INSTALL_LIBDIR}/kelvaro")
endif()
set(KELVARO_PRIVATE_LIBDIR "${kelvaro_private_libdir}" CACHE PATH
    "The device library's directory, private to Kelvaro's programs (relative to the prefix)")
unset(kelvaro_private_libdir)
cmake_path(ABSOLUTE_PATH KELVARO_PRIVATE_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           OUTPUT_VARIABLE kelvaro_full_private_libdir)
file(RELATIVE_PATH kelvaro_bin_to_private_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${kelvaro_full_private_libdir}")
unset(kelvaro_full_private_libdir)
# The one run path of an installed program. Set as the default after qt_standard_project_setup(), which
# would otherwise add $ORIGIN and the public library directory.
set(KELVARO_PROGRAM_INSTALL_RPATH "$ORIGIN/${kelvaro_bin_to_private_lib}")
unset(kelvaro_bin_to_private_lib)

function(kelvaro_install_program)
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES
            INSTALL_RPATH "${KELVARO_PROGRAM_INSTALL_RPATH}"
            BUILD_WITH_INSTALL_RPATH ON
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed)
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endforeach()
endfunction()

# Debian wants man pages compressed with gzip -9n: best compression, no name or time stamp in the
# header, so the .deb is the same on every build. The section comes from the file's extension.
find_program(KELVARO_GZIP gzip REQUIRED)
function(kelvaro_install_man_page)
    foreach(page IN LISTS ARGN)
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
        install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
    endforeach()
endfunction()
