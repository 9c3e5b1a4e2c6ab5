#pragma once
// The network node in a test or benchmark without the I/O devices manager: an owner with a
// fixed rate and frame size, lives from the C heap, and a card that lends one buffer and
// counts what goes out (allocating nothing and taking no lock, so a period may send on it).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iodevices/io_devices_node.h"
#include "iodevices/nic_object.h"

namespace iodevices::test {

class HeapLives final : public IIODevicesEnvironment {
public:
    void* AllocateLives(std::size_t size) override { return std::calloc(1, size); }
    void FreeLives(void* lives) override { std::free(lives); }
    bool AddDeviceMemory(void*, std::size_t) override { return true; }
    void RemoveDeviceMemory(void*) override {}
    std::uint32_t CoreAddressOf(const void* p) const override {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    }
    void UserEventLog(LONG, LONG) override {}
    void SetPCIBridgesCacheLineSize() override {}
};

class FixedNodeOwner final : public IIODevicesNodeOwner {
public:
    explicit FixedNodeOwner(DWORD frameSize) : frameSize_(frameSize) {}
    DWORD SamplingRate() const override { return 48000; }
    DWORD AudioMode() const override { return 0; }
    DWORD RateFactor() const override { return 1; }
    DWORD FrameSizeAt1FS() const override { return frameSize_; }
    DWORD FrameSizeAtRate() const override { return frameSize_; }
    DWORD CompletedWakes() const override { return 1; }
    bool ReportFrameLoss(bool lost) override { return lost; }
    IIODevicesEnvironment& Environment() const override { return environment_; }

private:
    const DWORD frameSize_;
    mutable HeapLives environment_;
};

class CountingNIC final : public CNICObject {
public:
    bool LinkState() override { return true; }
    bool ReadMac(BYTE* mac, DWORD size) override {
        if (size < 6) return false;
        const BYTE own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::memcpy(mac, own, 6);
        return true;
    }
    bool LendTransmitBuffer(DWORD* handle, BYTE** out, DWORD* size) override {
        if (lent_.exchange(true)) return false;
        *handle = 1;
        *out = buffer_;
        *size = sizeof buffer_;
        return true;
    }
    bool SendLentBuffer(DWORD, BYTE*, DWORD length, DWORD* = nullptr) override {
        if (length > 0) sent.fetch_add(1, std::memory_order_relaxed);
        lent_.store(false);
        return true;
    }
    std::atomic<std::uint64_t> sent{0};

private:
    std::atomic<bool> lent_{false};
    BYTE buffer_[1514] = {};
};

}  // namespace iodevices::test
