# Warnings as errors on our own code only; Qt's and GoogleTest's headers come in as system headers.
function(kelvaro_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion -Werror)
endfunction()
