// umockdev_host COMMAND...: runs COMMAND (the module's pytest suite) over an emulated bus of its own, under
// umockdev's preload, so that the module's library reaches Debian's own hidapi and, through it, this
// process's emulated chips (tests/umockdev/emulated_bus.h). Exits with COMMAND's status.
//
// The tests set the bus up and read what the chips ended up with through a socket whose path is in
// UMOCKDEV_BUS_CONTROL, one request a line, one answer a line ("ok ..." or "error TEXT"):
//   plug KIND SERIAL VID PID IOMAP LATCH INPUTS   KIND mcp2200 or keyboard; ids and bytes in hex
//                                                 -> ok NODE
//   state NODE       -> ok IOMAP ALTPINS DEFAULTS ALTOPTIONS DIVISOR LATCH INPUTS REPORTS (decimal)
//   reply NODE HOW [LENGTH]   HOW normal, none, short or ignores: how it answers READ_ALL -> ok
//   eeprom NODE      -> ok and the 256 EEPROM bytes, in hex, two digits each, no spaces
//   wear NODE ADDR   the EEPROM cell ADDR (hex) takes no more writes -> ok
//   tty NODE         -> ok and the node of the chip's serial port, "" without one
//   unplug NODE      -> ok
//   problems NODE    -> ok, or error with what went wrong in the emulation or a malformed write
//   clear            -> ok, every device unplugged
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "emulated_bus.h"

namespace {

bool underPreload() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void*) {
                   return std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr ? 1 : 0;
               },
               nullptr) != 0;
}

class Host {
  public:
    std::string answer(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "plug")
            return plug(words);
        if (verb == "clear") {
            for (auto& [node, device] : devices_)
                bus_.unplug(*device);
            devices_.clear();
            return "ok";
        }
        std::string node;
        words >> node;
        const auto found = devices_.find(node);
        if (found == devices_.end())
            return "error no device " + node;
        umock::Device& device = *found->second;
        if (verb == "state") {
            const umock::ChipState s = device.state();
            std::ostringstream out;
            out << "ok " << +s.ioMap << ' ' << +s.altPins << ' ' << +s.defaultOutputs << ' ' << +s.altOptions
                << ' ' << s.divisor << ' ' << +s.latch << ' ' << +s.inputs << ' ' << device.reports().size();
            return out.str();
        }
        if (verb == "reply") {
            std::string how;
            std::size_t length = umock::kReportSize;
            words >> how >> length;
            const std::map<std::string, umock::Reply> replies = {{"normal", umock::Reply::Normal},
                                                                 {"none", umock::Reply::None},
                                                                 {"short", umock::Reply::Short},
                                                                 {"ignores", umock::Reply::Ignores}};
            if (!replies.contains(how))
                return "error no reply " + how;
            device.setReply(replies.at(how), length);
            return "ok";
        }
        if (verb == "eeprom") {
            std::string bytes;
            for (const std::uint8_t byte : device.state().eeprom) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", byte);
                bytes += digits;
            }
            return "ok " + bytes;
        }
        if (verb == "wear") {
            unsigned address = 0x100;
            words >> std::hex >> address;
            if (!words || address > 0xFF)
                return "error wear NODE ADDR, ADDR 0 to ff";
            device.wearOutEepromCell(static_cast<std::uint8_t>(address));
            return "ok";
        }
        if (verb == "tty")
            return "ok " + device.tty();
        if (verb == "unplug") {
            bus_.unplug(device);
            devices_.erase(found);
            return "ok";
        }
        if (verb == "problems") {
            std::string problems;
            for (const std::size_t size : device.malformedWrites())
                problems += " a malformed write of " + std::to_string(size) + " bytes;";
            for (const std::string& problem : device.problems())
                problems += " " + problem + ";";
            return problems.empty() ? "ok" : "error" + problems;
        }
        return "error unknown request " + verb;
    }

  private:
    std::string plug(std::istringstream& words) {
        std::string kind, serial;
        unsigned vendor = 0, product = 0, ioMap = 0, latch = 0, inputs = 0;
        words >> kind >> serial >> std::hex >> vendor >> product >> ioMap >> latch >> inputs;
        if (!words || (kind != "mcp2200" && kind != "keyboard"))
            return "error plug KIND SERIAL VID PID IOMAP LATCH INPUTS";
        umock::DeviceSpec setup;
        setup.kind = kind == "keyboard" ? umock::Kind::Keyboard : umock::Kind::Mcp2200;
        setup.serial = serial;
        setup.vendorId = static_cast<std::uint16_t>(vendor);
        setup.productId = static_cast<std::uint16_t>(product);
        setup.state.ioMap = static_cast<std::uint8_t>(ioMap);
        setup.state.latch = static_cast<std::uint8_t>(latch);
        setup.state.inputs = static_cast<std::uint8_t>(inputs);
        umock::Device& device = bus_.plug(setup);
        devices_[device.node()] = &device;
        return "ok " + device.node();
    }

    umock::Bus bus_;
    std::map<std::string, umock::Device*> devices_;
};

// Serves one connection after another, each until it closes, until the listening socket is shut down.
void serve(int listener, Host& host) {
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string pending;
        char buffer[512];
        for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string reply = host.answer(pending.substr(0, end)) + "\n";
                pending.erase(0, end + 1);
                if (write(connection, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                    break;
            }
        }
        close(connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: umockdev_host COMMAND...\n");
        return 2;
    }
    if (!underPreload()) {
        if (std::getenv("KELVARO_UMOCKDEV_RESTARTED") != nullptr) {
            std::fprintf(stderr, "umockdev_host: umockdev's preload library did not load\n");
            return 1;
        }
        std::string preload = "libumockdev-preload.so.0";
        if (const char* others = std::getenv("LD_PRELOAD"); others != nullptr && *others != '\0')
            preload += std::string(":") + others;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("KELVARO_UMOCKDEV_RESTARTED", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer insists that its runtime come first among the libraries; here umockdev's preload
        // does, in this process and in python3, which gets the runtime preloaded after it. Both only wrap
        // calls and pass them on, so the check is turned off.
        std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
#endif
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "umockdev_host: cannot start again under umockdev: %s\n", std::strerror(errno));
        return 1;
    }

    Host host;
    const char* testbed = std::getenv("UMOCKDEV_DIR");
    const std::string control = std::string(testbed != nullptr ? testbed : "/tmp") + "/bus-control";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || control.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "umockdev_host: no control socket at %s\n", control.c_str());
        return 1;
    }
    std::memcpy(address.sun_path, control.c_str(), control.size() + 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::fprintf(stderr, "umockdev_host: %s: %s\n", control.c_str(), std::strerror(errno));
        return 1;
    }
    std::thread server(serve, listener, std::ref(host));

    int status = 1;
    const pid_t child = fork();
    if (child == 0) {
        setenv("UMOCKDEV_BUS_CONTROL", control.c_str(), 1);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "umockdev_host: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    if (child > 0)
        waitpid(child, &status, 0);
    shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
    unlink(control.c_str());
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
