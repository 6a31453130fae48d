// A process that is not yet under umockdev's preload library starts itself again with it, as
// umockdev-wrapper would, so that ctest, a debugger or a shell can run a test program directly. The
// programs it starts (kelvaro-cli, the self-test) inherit it.
#pragma once

#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace umock {

// Whether umockdev's preload library is mapped in this process. (umockdev_in_mock_environment() answers
// only once a testbed exists, and keeps its first answer.)
inline bool underPreload() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void*) {
                   return std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr ? 1 : 0;
               },
               nullptr) != 0;
}

// Returns true when the process runs under the preload library. Otherwise starts it again under it, and
// returns false only when that failed, having said why.
inline bool runUnderPreload(char** argv) {
    if (underPreload())
        return true;
    if (std::getenv("KELVARO_UMOCKDEV_RESTARTED") != nullptr) {
        std::fprintf(stderr, "%s: umockdev's preload library did not load (is umockdev installed?)\n",
                     argv[0]);
        return false;
    }
    std::string preload = "libumockdev-preload.so.0";
    if (const char* others = std::getenv("LD_PRELOAD"); others != nullptr && *others != '\0')
        preload += std::string(":") + others;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("KELVARO_UMOCKDEV_RESTARTED", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer insists that its runtime come first among the libraries; here umockdev's preload
    // does. Both only wrap calls and pass them on, so the check is turned off, for this process and the
    // programs it starts.
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
#endif
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: cannot start again under umockdev: %s\n", argv[0], std::strerror(errno));
    return false;
}

}  // namespace umock
