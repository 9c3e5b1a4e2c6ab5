#include "vorak/hardware.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/core/hresult.h"
#include "platform/rtx/affinity.h"
#include "platform/rtx/hardware.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

// ---- debug port -----------------------------------------------------------------------------

std::atomic<bool> g_debugPortEnabled{false};
// Changed in one atomic step, so that the period's threads set their bits without the lock.
std::atomic<BYTE> g_debugPortByte{0};

// byte = set | (byte & ~clear); returns the new byte.
BYTE UpdateDebugPortByte(BYTE set, BYTE clear) {
    BYTE now = g_debugPortByte.load(std::memory_order_relaxed);
    BYTE next = 0;
    do {
        next = static_cast<BYTE>(set | (now & ~clear));
    } while (!g_debugPortByte.compare_exchange_weak(now, next, std::memory_order_relaxed));
    return next;
}

CVNAL_CriticalSection& DebugPortLock() {
    static CVNAL_CriticalSection g_DebugPortLock("DebugPort");
    return g_DebugPortLock;
}
// Made while the program starts, before any real-time thread sets a bit.
[[maybe_unused]] CVNAL_CriticalSection& g_debugPortLockMadeAtStart = DebugPortLock();

// Pulses queued from the period: one producer, drains take the port's lock.
constexpr std::size_t kPulseRing = kDebugPortPulseRing;
std::array<std::atomic<BYTE>, kPulseRing> g_pulses{};
std::atomic<std::size_t> g_pulseHead{0};  // next to write (producer)
std::atomic<std::size_t> g_pulseTail{0};  // next to drain (under the lock)
std::atomic<std::uint64_t> g_pulsesDropped{0};

platform::rtx::PUCHAR Port(ULONG port) {
    return reinterpret_cast<platform::rtx::PUCHAR>(static_cast<std::uintptr_t>(port));
}

// ---- PCI ------------------------------------------------------------------------------------

constexpr ULONG kBuses = 256;
constexpr ULONG kDevices = 32;
constexpr ULONG kFunctions = 8;
constexpr ULONG kConfigurationHeader = 64;

constexpr WORD kNoVendor = 0xFFFF;
constexpr WORD kBridgeVendor = 0x104C;
constexpr WORD kBridgeDevice = 0x8231;
constexpr WORD kCardVendor = 0x1131;
constexpr WORD kCardDevices[] = {0x5405, 0x5406};

constexpr ULONG kCacheLineSizeRegister = 0x0C;
constexpr ULONG kBusNumbersRegister = 0x18;
constexpr BYTE kCacheLineSize = 0x20;

constexpr ULONG kConfigAddressPort = 0xCF8;
constexpr ULONG kConfigDataPort = 0xCFC;

struct Function {
    ULONG bus;
    ULONG device;
    ULONG function;
    BYTE header[kConfigurationHeader];

    ULONG Slot() const { return device | (function << 5); }
    WORD Vendor() const { return static_cast<WORD>(header[0] | header[1] << 8); }
    WORD Device() const { return static_cast<WORD>(header[2] | header[3] << 8); }
    BYTE CacheLine() const { return header[kCacheLineSizeRegister]; }
    ULONG ConfigAddress(ULONG reg) const {
        return 0x80000000u | bus << 16 | device << 11 | function << 8 | reg;
    }
};

enum class Read { Done, Empty, Present };

// Reads the function's header; Done when the bus cannot be read, Empty when no device answers.
// Bytes the bus did not give read as zero.
Read ReadHeader(IPciAccess& pci, Function& f) {
    std::memset(f.header, 0, sizeof f.header);
    const ULONG read = pci.ReadConfiguration(f.bus, f.Slot(), f.header, 0, kConfigurationHeader);
    if (read == 0) return Read::Done;
    if (read < 2 || f.Vendor() == kNoVendor) return Read::Empty;
    return Read::Present;
}

// Calls visit(function) for every function present on the bus until visit answers true (then
// true) or the bus cannot be read (then false). An absent function ends its device.
template <class Visit>
bool ForEachFunction(IPciAccess& pci, ULONG bus, bool& busReadable, Visit visit) {
    busReadable = true;
    for (ULONG device = 0; device < kDevices; ++device) {
        for (ULONG function = 0; function < kFunctions; ++function) {
            Function f{bus, device, function, {}};
            const Read read = ReadHeader(pci, f);
            if (read == Read::Done) {
                busReadable = false;
                return false;
            }
            if (read == Read::Empty) break;
            if (visit(f)) return true;
        }
    }
    return false;
}

bool IsCard(const Function& f) {
    if (f.Vendor() != kCardVendor) return false;
    for (WORD device : kCardDevices) {
        if (f.Device() == device) return true;
    }
    return false;
}

void FixBridge(IPciAccess& pci, const Function& bridge) {
    VorakPrint(
        "Found Texas PCI bridge on bus VendorID: 0x%x, DeviceID: 0x%x, Bus: 0x%x, SlotNumber: "
        "0x%x CacheLine = 0x%x\n",
        bridge.Vendor(), bridge.Device(), bridge.bus, bridge.Slot(), bridge.CacheLine());
    // The secondary bus number is byte 1 of the bus-numbers register.
    UCHAR secondary = 0;
    if (!pci.WritePortUlong(kConfigAddressPort, bridge.ConfigAddress(kBusNumbersRegister)) ||
        !pci.ReadPortUchar(kConfigDataPort + 1, &secondary)) {
        VorakPrint("\tThe configuration ports cannot be reached (0x%x)\n", GetLastError());
        return;
    }
    if (!FindDSPCardOnBus(secondary, pci)) return;
    if (!pci.WritePortUlong(kConfigAddressPort, bridge.ConfigAddress(kCacheLineSizeRegister)) ||
        !pci.WritePortUchar(kConfigDataPort, kCacheLineSize)) {
        VorakPrint("\tThe configuration ports cannot be reached (0x%x)\n", GetLastError());
    }
}

class MachinePci final : public IPciAccess {
public:
    ULONG ReadConfiguration(ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length) override {
        return platform::rtx::RtGetBusDataByOffset(platform::rtx::PCIConfiguration, bus, slot,
                                                   buffer, offset, length);
    }
    // The real-time layer here offers byte writes only.
    bool WritePortUlong(ULONG, ULONG) override {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    bool ReadPortUchar(ULONG, UCHAR*) override {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    bool WritePortUchar(ULONG port, UCHAR value) override {
        platform::rtx::RtWritePortUchar(Port(port), value);
        return true;
    }
};

}  // namespace

void EnableDebugPort(bool enable) {
    g_debugPortEnabled.store(enable, std::memory_order_release);
}

bool IsDebugPortEnabled() {
    return g_debugPortEnabled.load(std::memory_order_acquire);
}

BYTE DebugPortByte() { return g_debugPortByte.load(std::memory_order_relaxed); }

void SetDebugPortBits(BYTE set, BYTE clear) {
    if (!g_debugPortEnabled.load(std::memory_order_acquire)) return;
    // Two threads' writes may reach the port in either order: it shows the other's byte until
    // the next write, which is all a debug port is owed.
    platform::rtx::RtWritePortUchar(Port(kDebugPort), UpdateDebugPortByte(set, clear));
}

void QueueDebugPortPulse(BYTE bits) {
    if (!g_debugPortEnabled.load(std::memory_order_acquire)) return;
    const std::size_t head = g_pulseHead.load(std::memory_order_relaxed);
    if (head - g_pulseTail.load(std::memory_order_acquire) >= kPulseRing) {
        g_pulsesDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    g_pulses[head % kPulseRing].store(bits, std::memory_order_relaxed);
    g_pulseHead.store(head + 1, std::memory_order_release);
}

void QueueDebugPortBits(DWORD set, DWORD) {
    if (set != 0) QueueDebugPortPulse(static_cast<BYTE>(set));
}

bool DebugPortPulsesPending() {
    return g_pulseTail.load(std::memory_order_acquire) != g_pulseHead.load(std::memory_order_acquire);
}

std::size_t DrainDebugPortPulses() {
    if (g_pulseTail.load(std::memory_order_relaxed) == g_pulseHead.load(std::memory_order_acquire)) {
        return 0;
    }
    CVNAL_ScopedLock lock(DebugPortLock());
    std::size_t count = 0;
    const std::size_t head = g_pulseHead.load(std::memory_order_acquire);
    for (std::size_t tail = g_pulseTail.load(std::memory_order_relaxed); tail != head; ++tail) {
        const BYTE bits = g_pulses[tail % kPulseRing].load(std::memory_order_relaxed);
        g_pulseTail.store(tail + 1, std::memory_order_release);
        ++count;
        // Switched off meanwhile: the port hears nothing more.
        if (!g_debugPortEnabled.load(std::memory_order_acquire)) continue;
        platform::rtx::RtWritePortUchar(Port(kDebugPort), UpdateDebugPortByte(bits, 0));
        platform::rtx::RtWritePortUchar(Port(kDebugPort), UpdateDebugPortByte(0, bits));
    }
    return count;
}

std::uint64_t DroppedDebugPortPulses() { return g_pulsesDropped.load(std::memory_order_relaxed); }

DWORD CountProcessors(DWORD_PTR mask) {
    return static_cast<DWORD>(std::popcount(static_cast<std::uint64_t>(mask) & 0x7FFFFFFFu));
}

DWORD GetCoreCount() {
    DWORD_PTR process = 0;
    if (!platform::rtx::RtGetProcessAffinityMask(&process, nullptr)) return 0;
    return CountProcessors(process);
}

IPciAccess& MachinePciAccess() {
    static MachinePci access;
    return access;
}

bool SetPCIBridgesCacheLineSize(IPciAccess& pci) {
    VorakPrint("/////////////////////////////////////////////////////\n");
    VorakPrint("Set Cache Line Size to 0x20 on PCI bridges:\n");
    bool busReadable = true;
    // A machine has at most 256 buses, whatever the reads say.
    for (ULONG bus = 0; bus < kBuses && busReadable; ++bus) {
        ForEachFunction(pci, bus, busReadable, [&](const Function& f) {
            if (f.Vendor() == kBridgeVendor && f.Device() == kBridgeDevice) FixBridge(pci, f);
            return false;
        });
    }
    VorakPrint("\n");
    return true;
}

bool FindDSPCardOnBus(ULONG bus, IPciAccess& pci) {
    bool busReadable = true;
    return ForEachFunction(pci, bus, busReadable, [&](const Function& f) {
        if (!IsCard(f)) return false;
        VorakPrint(
            "\tFound OndX on bus VendorID: 0x%x, DeviceID: 0x%x, Bus: 0x%x, SlotNumber: 0x%x "
            "CacheLine = 0x%x\n",
            f.Vendor(), f.Device(), f.bus, f.Slot(), f.CacheLine());
        return true;
    });
}

}  // namespace vorak
