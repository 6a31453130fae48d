# Run by CPack on its staged install, before it packs the .debs (CPACK_PRE_BUILD_SCRIPTS): strips every ELF
# file as Debian's dh_strip does. Programs lose their symbol table and debug info; shared libraries keep
# only what the loader needs (--strip-unneeded); both lose the compiler's .comment and .note sections. The
# build tree's own binaries keep their debug info.
#
# The programs also lose their run path: installed under /usr, they find the library where the loader
# looks, and Debian wants no run path in a package.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    set(options --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
        list(APPEND options --strip-unneeded)
    else()
        file(RPATH_REMOVE FILE "${file}")
    endif()
    execute_process(COMMAND "${CPACK_KELVARO_STRIP}" ${options} "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
