// The bus file: where it lives, how it is laid out, mapped and locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "bus.h"

namespace simchip::detail {

namespace {

std::atomic<Mapping*> g_current{nullptr};
std::mutex g_attachMutex;       // guards the list of mappings and the switch of the current one
Mapping* g_mappings = nullptr;  // the newest mapping; each lists the one made before it

std::string errnoText(const std::string& what, int error) {
    return "simulated bus " + what + ": " + std::strerror(error);
}

// Sets up a file that reads as zeros. Caller holds the file's flock.
void layOut(BusFile* bus, bool factoryChip) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&bus->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    bus->version = kLayoutVersion;
    bus->size = sizeof(BusFile);
    // Identities differ between buses too, so a Chip kept from another bus never matches by chance.
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(time(nullptr));
    bus->nextIdentity = (seed | 1) & 0x7FFF'FFFF'FFFF'FFFFULL;
    if (factoryChip) {
        if (Device* d = allocate(*bus))
            fillFactoryChip(*bus, *d);
    }
    std::atomic_thread_fence(std::memory_order_release);
    bus->magic = kMagic;
}

bool laidOut(const BusFile* bus) {
    return bus->magic == kMagic && bus->version == kLayoutVersion && bus->size == sizeof(BusFile);
}

// A report the chip sends in answer to one it took in `frame`: on a bus keeping USB time, the host polls

}  // namespace

std::string defaultPath() {
    if (const char* named = std::getenv("SIMCHIP_BUS"); named != nullptr && *named != '\0')
        return named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return std::string(runtime) + "/kelvaro-simchip.bus";
    return "/tmp/kelvaro-simchip-" + std::to_string(getuid()) + ".bus";
}

Mapping* attach(const std::string& path, bool factoryChip) {
    // O_NOFOLLOW and the owner check: in a shared /tmp another user could have put a file there first.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error(errnoText("file " + path, errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        ::close(fd);
        throw std::runtime_error("simulated bus file " + path + " is not a regular file of this user");
    }
    // The layout is set up under an exclusive flock, so two processes starting together lay it out once.
    if (flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (lock)", error));
    }
    // Sized again now that the flock is held: another process may have laid it out meanwhile.
    const bool sized = fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(sizeof(BusFile));
    if (!sized && ftruncate(fd, sizeof(BusFile)) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (size)", error));
    }
    void* memory = mmap(nullptr, sizeof(BusFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (map)", error));
    }
    auto* bus = static_cast<BusFile*>(memory);
    if (!sized || !laidOut(bus)) {
        // Cut to nothing and grown again, the file reads as zeros without a page of it being touched:
        // most of it is input rings that a test never fills.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(BusFile)) != 0) {
            const int error = errno;
            munmap(memory, sizeof(BusFile));
            ::close(fd);
            throw std::runtime_error(errnoText("file " + path + " (size)", error));
        }
        layOut(bus, factoryChip);
    }
    // The mapping holds the open file, so closing the descriptor alone would keep the flock.
    flock(fd, LOCK_UN);
    ::close(fd);
    std::lock_guard guard(g_attachMutex);
    g_mappings = new Mapping{bus, path, g_mappings};
    return g_mappings;
}

Mapping* currentOrNull(std::string& error) {
    if (Mapping* mapping = g_current.load(std::memory_order_acquire))
        return mapping;
    static std::mutex firstUse;  // attach takes g_attachMutex itself
    std::lock_guard guard(firstUse);
    if (Mapping* mapping = g_current.load(std::memory_order_acquire))
        return mapping;
    try {
        Mapping* mapping = attach(defaultPath(), true);
        g_current.store(mapping, std::memory_order_release);
        return mapping;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

Mapping& current() {
    std::string error;
    Mapping* mapping = currentOrNull(error);
    if (mapping == nullptr)
        throw std::runtime_error(error);
    return *mapping;
}

void setCurrent(Mapping* mapping) {
    std::lock_guard guard(g_attachMutex);
    g_current.store(mapping, std::memory_order_release);
}

Mapping* peekCurrent() {
    return g_current.load(std::memory_order_acquire);
}

Lock::Lock(BusFile* file) : file_(file) {
    const int result = pthread_mutex_lock(&file_->mutex);
    // Its holder died mid-call: the state it left is whole at every field, so carry on.
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(&file_->mutex);
    else if (result != 0)
        std::abort();  // ENOTRECOVERABLE cannot happen: every owner-dead lock is made consistent
}

Lock::~Lock() {
    pthread_mutex_unlock(&file_->mutex);
}

}  // namespace simchip::detail
