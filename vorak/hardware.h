#pragma once
// Small services that touch the machine directly: debug bits on the parallel port for timing
// measurements with an oscilloscope, the count of usable processors, and the PCI fix-up that
// the I/O devices manager runs for DSP cards behind a particular PCI-to-PCI bridge.

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vorak {

// The parallel port's data register.
inline constexpr ULONG kDebugPort = 0x378;

// Bits in use: high while the playback thread handles a period, high while a host command is
// handled, pulsed at every dropped host-insert block.
inline constexpr BYTE kDebugBitPlayback = 0x20;
inline constexpr BYTE kDebugBitCommand = 0x40;
inline constexpr BYTE kDebugBitHostInsertDrop = 0x80;

// The host switches the debug bits on and off (command 17); off at start. Switching off leaves
// the port as it is.
void EnableDebugPort(bool enable);
bool IsDebugPortEnabled();
// The byte last written to the port (0 before any write).
BYTE DebugPortByte();
// While enabled: byte = set | (byte & ~clear), written to the port. Clear goes before set. Any
// thread, the period's too: the byte changes in one atomic step and no lock is taken.
void SetDebugPortBits(BYTE set, BYTE clear);
// For threads that may not wait for the port's lock (the period's): queues a pulse of `bits`
// (set, then cleared) in a lock-free ring, for DrainDebugPortPulses to write. One thread at a
// time queues. A full ring drops the pulse (counted).
void QueueDebugPortPulse(BYTE bits);
inline constexpr std::size_t kDebugPortPulseRing = 1024;
// The same in the shape host insert calls its port with: (bits, 0) then (0, bits) is a pulse;
// a set queues it, a clear is part of it.
void QueueDebugPortBits(DWORD set, DWORD clear);
// Writes the queued pulses, oldest first; any thread that may wait. Returns how many.
std::size_t DrainDebugPortPulses();
// Whether a pulse waits for the drain; for the period, which never drains.
bool DebugPortPulsesPending();
std::uint64_t DroppedDebugPortPulses();

// Set bits among bits 0..30 of `mask`: the processors the real-time core counts.
DWORD CountProcessors(DWORD_PTR mask);
// The processors in this process's affinity mask (bits 0..30); 0 when it cannot be read.
DWORD GetCoreCount();

// PCI configuration space and the configuration ports, as the fix-up reaches them.
class IPciAccess {
public:
    // Reads `length` bytes of the configuration space of (bus, slot) from `offset`; the number
    // of bytes read, 0 when there is no such bus. The slot number is the device in bits 0..4
    // and the function in bits 5..7.
    virtual ULONG ReadConfiguration(ULONG bus, ULONG slot, void* buffer, ULONG offset,
                                    ULONG length) = 0;
    // Port I/O. False when the port cannot be reached.
    virtual bool WritePortUlong(ULONG port, ULONG value) = 0;
    virtual bool ReadPortUchar(ULONG port, UCHAR* value) = 0;
    virtual bool WritePortUchar(ULONG port, UCHAR value) = 0;

protected:
    ~IPciAccess() = default;
};

// The machine's, through the real-time layer.
IPciAccess& MachinePciAccess();

// Sets the cache line size of every bridge of the kind that DSP cards sit behind to 0x20, when
// a card sits behind it. Always true.
bool SetPCIBridgesCacheLineSize(IPciAccess& pci = MachinePciAccess());
// True when a DSP card of the newer processors sits on `bus`.
bool FindDSPCardOnBus(ULONG bus, IPciAccess& pci = MachinePciAccess());

}  // namespace vorak
