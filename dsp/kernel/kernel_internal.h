#pragma once
// Helpers shared by the engine's sources; not part of its interface.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/ordered_list.h"

namespace dsp {

// Declared, not included: the engine's own source includes this header.
struct KernelEngineInstance;

// Walks the shared lists of a state through the address space. The engine never links or frees
// nodes of those lists, so it has nothing to allocate.
class AddressSpaceLists final : public ListAllocator {
public:
    explicit AddressSpaceLists(const CoreAddressSpace& space) : space_(space) {}
    std::uint32_t Allocate(std::uint32_t) override { return 0; }
    void Free(std::uint32_t) override {}
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        return space_.ResolveBytes(handle, bytes);
    }

private:
    const CoreAddressSpace& space_;
};

// Formats one line into a stack buffer (cut at 255 characters) for the instance's printer.
void Printf(const KernelEngineInstance* instance, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace dsp
