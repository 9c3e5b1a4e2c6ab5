/*
 * Publishes three memory blocks through one named shared object and tells callers where they lie.
 * Install checks the layout, writes the description into the first page, maps the object for its
 * own process and registers the device last, so requests reach Answer only once everything is in
 * place. Map is the other end: it reads that description and maps the object at the address it
 * names. Both sides place the blocks with Offsets.
 */
#include "platform/devices/tesselmemory/tessel_memory_driver.h"

#include <cstring>

#include "platform/core/hresult.h"

namespace platform::devices::tesselmemory {
namespace {

constexpr std::uint32_t kMagic = 0x4D455354;  // "TSEM"
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint32_t kPage = 4096;

// Copied byte for byte between the two sides. Five 32-bit words leave no padding, which the memcmp
// in Map relies on.
struct Description {
    std::uint32_t magic;
    std::uint32_t coreBase;
    std::uint32_t sizes[3];
};

// Offsets of the three blocks from the memory's start.
std::array<std::uint64_t, 3> Offsets(const std::uint32_t (&sizes)[3]) {
    // Added in 64 bits so that two large sizes cannot wrap. The default sizes give 0, 0x1000000
    // and 0x1100000.
    return {0, sizes[0], std::uint64_t{sizes[0]} + sizes[1]};
}

// Keeps no state of its own and only a raw pointer, so the driver must outlive it.
class TesselMemoryDevice : public SimulatedDevice {
public:
    explicit TesselMemoryDevice(TesselMemoryDriver* driver) : driver_(driver) {}
    DWORD IoControl(DWORD code, const void*, DWORD, void* output, DWORD outputLength,
                    DWORD& returned) override {
        return driver_->Answer(code, output, outputLength, returned);
    }

private:
    TesselMemoryDriver* driver_;
};

}  // namespace

std::unique_ptr<TesselMemoryDriver> TesselMemoryDriver::Install(const TesselMemoryLayout& layout) {
    const std::uint32_t sizes[3] = {layout.heapSize, layout.hostInsertSize, layout.thirdSize};
    std::uint64_t total = 0;
    for (const std::uint32_t size : sizes) {
        if (size == 0 || size % kPage != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        total += size;
    }
    // A nonzero page multiple is at least 4096, so the description page fits below the core base
    // without wrapping. The blocks may end exactly at 4 GiB.
    if (layout.coreBase == 0 || layout.coreBase % kPage != 0 || layout.coreBase + total > k4GiB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<TesselMemoryDriver> driver(new TesselMemoryDriver);
    driver->layout_ = layout;
    bool existed = false;
    driver->reserved_ = SharedMemory::Create(kReservedMemoryName, kDescriptionSize + total, &existed);
    if (!driver->reserved_) return nullptr;
    // Leaves before the description is written over another owner's. The error is set after the
    // release, so closing cannot replace it.
    if (existed) {
        driver->reserved_.reset();
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    Description description{kMagic, layout.coreBase, {sizes[0], sizes[1], sizes[2]}};
    std::memcpy(driver->reserved_->Data(), &description, sizeof description);

    // This side's mapping below 4 GiB, never at the core base (so that a mix-up shows).
    driver->hostMapping_ = SharedMemory::Open(kReservedMemoryName, SharedMemory::Placement::Below4GiB);
    if (driver->hostMapping_ &&
        reinterpret_cast<std::uintptr_t>(driver->hostMapping_->Data()) + kDescriptionSize ==
            layout.coreBase) {
        // The first mapping is still held here, so the second cannot get the same address. If this
        // open fails, hostMapping_ becomes empty and the next check returns nothing.
        auto other = SharedMemory::Open(kReservedMemoryName, SharedMemory::Placement::Below4GiB);
        driver->hostMapping_ = std::move(other);
    }
    if (!driver->hostMapping_) return nullptr;
    TesselMemoryDriver* self = driver.get();
    driver->device_ = RegisterDevice(kDeviceName, [self] {
        return std::make_shared<TesselMemoryDevice>(self);
    });
    if (!driver->device_) return nullptr;
    return driver;
}

TesselMemoryDriver::~TesselMemoryDriver() = default;

// index is not checked and must be 0 to 2.
std::byte* TesselMemoryDriver::HostBlock(int index) const {
    const std::uint32_t sizes[3] = {layout_.heapSize, layout_.hostInsertSize, layout_.thirdSize};
    return static_cast<std::byte*>(hostMapping_->Data()) + kDescriptionSize +
           Offsets(sizes)[static_cast<std::size_t>(index)];
}

InfoRecord TesselMemoryDriver::Record() const {
    InfoRecord record{};
    record[0] = 1;
    const std::uint32_t sizes[3] = {layout_.heapSize, layout_.hostInsertSize, layout_.thirdSize};
    const auto offsets = Offsets(sizes);
    for (int i = 0; i < 3; ++i) {
        // Words 1 to 9 are three triples of core address, host address and size. Block 1 fills
        // words 4 to 6; by default its core address is 0x20000000 + 0x1000000 = 0x21000000.
        record[1 + 3 * i] = static_cast<std::int32_t>(layout_.coreBase + offsets[i]);
        // The mapping was requested below 4 GiB, so the cut to 32 bits loses nothing.
        record[2 + 3 * i] = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(HostBlock(i))));
        record[3 + 3 * i] = static_cast<std::int32_t>(sizes[i]);
    }
    // The four regions are the three blocks and the description page, by core address.
    for (int i = 0; i < 3; ++i) {
        record[10 + i] = record[1 + 3 * i];
        record[14 + i] = static_cast<std::int32_t>(sizes[i] / 1024);
    }
    record[13] = static_cast<std::int32_t>(layout_.coreBase - kDescriptionSize);
    record[17] = kDescriptionSize / 1024;
    return record;
}

void TesselMemoryDriver::EditRecord(std::function<void(InfoRecord&)> edit) {
    // Answer runs the edit with this lock held, so the edit must not call Answer, EditRecord or
    // FailQuery24.
    std::lock_guard guard(lock_);
    edit_ = std::move(edit);
}

void TesselMemoryDriver::FailQuery24(DWORD error) {
    std::lock_guard guard(lock_);
    query24Error_ = error;
}

DWORD TesselMemoryDriver::Answer(DWORD code, void* output, DWORD outputLength, DWORD& returned) {
    std::lock_guard guard(lock_);
    if (code == IOCTL_TESSEL_MEMORY_GET_INFO) {
        if (output == nullptr || outputLength < kInfoSize) return ERROR_INSUFFICIENT_BUFFER;
        InfoRecord record = Record();
        if (edit_) edit_(record);
        std::memcpy(output, record.data(), kInfoSize);
        returned = kInfoSize;
        return 0;
    }
    if (code == IOCTL_TESSEL_MEMORY_QUERY24) {
        // Tested before the buffer, so the set error wins even when the buffer is too short.
        if (query24Error_ != 0) return query24Error_;
        if (output == nullptr || outputLength < kQuery24Size) return ERROR_INSUFFICIENT_BUFFER;
        // The driver's own state: reserved, mapped for both sides, block count, total KB.
        const std::uint32_t answer[6] = {1, 1, 1, 3,
                                         (layout_.heapSize + layout_.hostInsertSize + layout_.thirdSize) / 1024,
                                         0};
        std::memcpy(output, answer, kQuery24Size);
        returned = kQuery24Size;
        return 0;
    }
    return ERROR_INVALID_FUNCTION;
}

std::unique_ptr<TesselMemoryCoreMapping> TesselMemoryCoreMapping::Map() {
    // The description first, wherever it lands, to learn the promised addresses.
    auto probe = SharedMemory::Open(kReservedMemoryName);
    if (!probe) return nullptr;
    Description description{};
    if (probe->Size() < kDescriptionSize) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::memcpy(&description, probe->Data(), sizeof description);
    // Released before the fixed mapping is made, so that the probe cannot occupy the wanted
    // address.
    probe.reset();
    std::uint64_t total = 0;
    for (const std::uint32_t size : description.sizes) total += size;
    // A core base below one page would make the subtraction further down wrap.
    if (description.magic != kMagic || description.coreBase < kDescriptionSize ||
        description.coreBase % kPage != 0 || description.coreBase + total > k4GiB) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Mapped one page early so that block 0, not the description, starts at the core base:
    // 0x1FFFF000 for the default 0x20000000.
    auto memory = SharedMemory::OpenAt(
        kReservedMemoryName,
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(description.coreBase - kDescriptionSize)));
    if (!memory) return nullptr;
    // The description is read again from the mapping that stays: trust only what is there.
    Description mapped{};
    std::memcpy(&mapped, memory->Data(), sizeof mapped);
    // The name is opened twice and could mean another object the second time, so both copies must
    // match.
    if (std::memcmp(&mapped, &description, sizeof mapped) != 0 ||
        memory->Size() < kDescriptionSize + total) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::unique_ptr<TesselMemoryCoreMapping> mapping(new TesselMemoryCoreMapping);
    mapping->memory_ = std::move(memory);
    mapping->coreBase_ = description.coreBase;
    std::memcpy(mapping->sizes_, description.sizes, sizeof mapping->sizes_);
    return mapping;
}

std::byte* TesselMemoryCoreMapping::Block(int index) const {
    return static_cast<std::byte*>(memory_->Data()) + kDescriptionSize +
           Offsets(sizes_)[static_cast<std::size_t>(index)];
}

std::uint32_t TesselMemoryCoreMapping::BlockSize(int index) const {
    return sizes_[static_cast<std::size_t>(index)];
}

}  // namespace platform::devices::tesselmemory
