#pragma once
// Tarn's client of the memory driver: checks the version of the driver's file, opens
// "\\.\TesselMemory" and reads the record that describes the memory it reserved (heap block,
// host-insert block, third block, four regions). ReadTesselMemoryConfig is the Tessel
// factory's whole use of it: a record that cannot be trusted counts as no driver, and the
// control then makes "SMM_Allocator" itself.

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/devices/device/device.h"

namespace tarn::kernel {

// What the Tessel factory read from the memory driver (ReadTesselMemoryConfig fills it from the
// driver's record). A heap size of 0: no driver block (the control makes "SMM_Allocator"
// itself, and learns its core address from Vorak).
struct TesselControlConfig {
    ULONG heapCoreAddress = 0;
    BYTE* heapHostAddress = nullptr;
    ULONG heapSize = 0;
    BYTE* hostInsertBlock = nullptr;
    ULONG hostInsertSize = 0;
};

using TesselMemoryRecord = std::array<LONG, 18>;

// 1.4.0.0 packed as the version check packs a version.
inline constexpr DWORD kTesselMemoryRequiredVersion = 0x01040000;

// "a.b.c.d" (dots or commas, spaces around the numbers allowed) packed as a << 24 | b << 16 |
// c << 8 | d; nothing when the text is not four numbers of 0 to 255.
std::optional<DWORD> PackFileVersion(std::u16string_view text);

class CTesselMemory {
public:
    CTesselMemory() = default;
    ~CTesselMemory() { Close(); }
    CTesselMemory(const CTesselMemory&) = delete;
    CTesselMemory& operator=(const CTesselMemory&) = delete;

    // 0 (also when open already); RPC_E_VERSION_MISMATCH when the driver's file is missing,
    // unreadable or older than 1.4.0.0; E_FAIL when the device does not open.
    HRESULT Open();
    // I/O control 0x80432040 into `record` (cleared first); 0 or E_FAIL.
    HRESULT GetInfo(TesselMemoryRecord* record);
    // I/O control 0x80432044; 0 or E_FAIL.
    HRESULT Query24(BYTE (*buffer)[24]);
    void Close() { device_.reset(); }
    bool IsOpen() const { return device_ != nullptr; }

private:
    HRESULT Control(DWORD code, void* output, DWORD length);
    std::unique_ptr<platform::devices::DeviceFile> device_;
};

// True when every block of the record has a size, core and host addresses that 32 bits hold,
// lies inside one of the driver's regions, and overlaps no other block on either side.
bool IsTrustworthyRecord(const TesselMemoryRecord& record);

// The factory's reading of the driver: open, read, second query, read again, check. The
// config names the driver's blocks, or none (heap size 0) when there is no usable driver; the
// driver is left open only when it is used. `versionResult` gets Open's answer.
TesselControlConfig ReadTesselMemoryConfig(CTesselMemory& driver, TesselMemoryRecord* record,
                                           HRESULT* versionResult = nullptr);

}  // namespace tarn::kernel
