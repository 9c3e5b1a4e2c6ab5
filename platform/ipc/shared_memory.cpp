/*
 * A thin layer over the segment: each factory asks it for an object of the shared-memory kind and
 * wraps the result. When the segment comes back null, the factory returns null too and leaves the
 * last error as the segment set it. The wrapper owns its segment, so the mapping ends with the
 * object.
 */
#include "platform/ipc/shared_memory.h"

#include "platform/core/hresult.h"
#include "platform/ipc/segment.h"

namespace platform {
namespace {

detail::Placement ToSegment(SharedMemory::Placement placement) {
    return placement == SharedMemory::Placement::Below4GiB ? detail::Placement::Below4GiB
                                                           : detail::Placement::Anywhere;
}

}  // namespace

SharedMemory::SharedMemory(std::unique_ptr<detail::Segment> segment)
    : segment_(std::move(segment)) {}

// Defined here, where the segment type is complete; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::Create(std::u16string_view name, std::size_t size,
                                                   bool* existed, Placement placement) {
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool found = false;
    if (name.empty()) {
        auto segment = detail::Segment::CreatePrivate(detail::ObjectKind::SharedMemory, size, {},
                                                      ToSegment(placement));
        if (!segment) return nullptr;
        // Written only on success: after a failure the caller's flag keeps its old value.
        if (existed) *existed = false;
        return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(segment)));
    }
    auto segment = detail::Segment::CreateOrOpen(name, detail::ObjectKind::SharedMemory, size,
                                                 {}, found, ToSegment(placement));
    if (!segment) return nullptr;
    if (existed) *existed = found;
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(segment)));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::u16string_view name, Placement placement) {
    auto segment = detail::Segment::OpenExisting(name, detail::ObjectKind::SharedMemory,
                                                 ToSegment(placement));
    if (!segment) return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(segment)));
}

std::unique_ptr<SharedMemory> SharedMemory::OpenAt(std::u16string_view name, void* data) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Zero has to be refused here, because OpenExisting takes a `dataAt` of 0 as no fixed address.
    if (at == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    // The address is that of the data, and the header page lies 4096 bytes below it: for data at
    // 0x20000000 the mapping starts at 0x1FFFF000.
    auto segment = detail::Segment::OpenExisting(name, detail::ObjectKind::SharedMemory,
                                                 detail::Placement::Anywhere, at);
    if (!segment) return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(segment)));
}

void* SharedMemory::Data() const { return segment_->Data(); }

std::size_t SharedMemory::Size() const { return static_cast<std::size_t>(segment_->DataSize()); }

}  // namespace platform
