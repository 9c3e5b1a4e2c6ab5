#pragma once
// Named shared memory: a block of memory that processes map by name. The block lives while
// any process holds it open and is removed when the last holder closes it; one whose holders
// all died is found stale by the next create or open and made afresh.
//
// A new block is zero-filled, and its memory is reserved when it is created, so running out
// shows as an error then and never later as a fault.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

namespace detail {
class Segment;
}

class SharedMemory {
public:
    // Where this process maps the block. Below4GiB puts the whole mapping below 4 GiB, so that
    // the low 32 bits of an address in it are the address (ERROR_NOT_ENOUGH_MEMORY when there
    // is no room there). Each process chooses for its own mapping.
    enum class Placement { Anywhere, Below4GiB };

    // Opens the block of that name or creates it with `size` bytes; `existed` (if given) tells
    // which. An empty name makes a block that only this process reaches. An existing block must hold at least `size` bytes (else ERROR_INVALID_PARAMETER).
    // Nothing, with the last error set, on failure: ERROR_INVALID_HANDLE when the name belongs to
    // another kind of object, ERROR_ACCESS_DENIED when it is not ours alone,
    // ERROR_NOT_ENOUGH_MEMORY when the memory cannot be had, ERROR_INVALID_PARAMETER for size 0.
    static std::unique_ptr<SharedMemory> Create(std::u16string_view name, std::size_t size,
                                                bool* existed = nullptr,
                                                Placement placement = Placement::Anywhere);
    // Maps an existing block whole. ERROR_FILE_NOT_FOUND when there is none.
    static std::unique_ptr<SharedMemory> Open(std::u16string_view name,
                                              Placement placement = Placement::Anywhere);
    // Maps an existing block whole with its data at `data` exactly (page-aligned), as memory a
    // driver reserved is mapped at the addresses it promised. ERROR_INVALID_ADDRESS when
    // anything of this process lies there already.
    static std::unique_ptr<SharedMemory> OpenAt(std::u16string_view name, void* data);
    // Unmaps; the last holder removes the block.
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Page-aligned, valid while this object lives.
    void* Data() const;
    // The block's size: what it was created with, which may exceed what an opener asked for.
    std::size_t Size() const;

private:
    explicit SharedMemory(std::unique_ptr<detail::Segment> segment);
    const std::unique_ptr<detail::Segment> segment_;
};

}  // namespace platform
