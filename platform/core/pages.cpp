/*
 * Takes memory from mmap and returns it with munmap, with null as the one sign of failure.
 */
#include "platform/core/pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

std::size_t PageSize() {
    // Asked of the system once, on the first call; later calls reuse the value.
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* AllocatePages(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void FreePages(void* base, std::size_t bytes) {
    // A null base, as a failed allocation gives, is ignored.
    if (base != nullptr) munmap(base, bytes);
}

}  // namespace platform
