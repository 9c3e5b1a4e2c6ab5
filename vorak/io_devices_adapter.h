/*
 * Puts one object behind two interfaces: the controller and the engine drive the device manager
 * from above, and the manager reaches Vorak's services from below. Calls from above are passed on
 * to manager_, nearly all with arguments and result unchanged. The one state kept here besides the
 * manager is lives_, the blocks the manager has asked for. The destructor runs Uninit itself, so
 * the manager lets go of its memory while those blocks still exist.
 */
#pragma once
// The I/O devices manager as the controller and the engine reach it: the manager of the I/O
// devices over Vorak's core address space, event log and hardware helpers.

#include <memory>
#include <mutex>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "vorak/core_address.h"
#include "vorak/io_devices_manager.h"

namespace vorak {

class CVorakIODevicesManager final : public IRtxIODevicesManager,
                                     public iodevices::IIODevicesEnvironment {
public:
    CVorakIODevicesManager();
    ~CVorakIODevicesManager() override;

    // Gives direct access to the manager, past the interface; the reference is good for as long as
    // this object lives.
    iodevices::CIODevicesManager& Manager() { return manager_; }

    // ---- IRtxIODevicesManager
    HRESULT Init(std::span<const BYTE> configuration, const BYTE (&setup)[kIODevicesSetupSize],
                 WORD frameSize) override;
    HRESULT Start() override { return manager_.Start(); }
    void Stop() override { manager_.Stop(); }
    void Uninit() override { manager_.Uninit(); }
    DWORD GetLivesInCount() const override { return manager_.GetLivesInCount(); }
    DWORD GetLivesOutCount() const override { return manager_.GetLivesOutCount(); }
    DWORD GetMonitorsCount() const override { return manager_.GetMonitorsCount(); }
    // The interface promises const for the three router getters, so they reach the manager through
    // Mutable.
    const void* GetLivesInRouter(DWORD index) const override {
        return Mutable().GetLivesInRouter(index);
    }
    const void* GetLivesOutRouter(DWORD index) const override {
        return Mutable().GetLivesOutRouter(index);
    }
    const void* GetMonitorRouter(DWORD index) const override {
        return Mutable().GetMonitorRouter(index);
    }
    HRESULT GetLiveInInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return manager_.GetLiveInInfo(index, info);
    }
    HRESULT GetLiveOutInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return manager_.GetLiveOutInfo(index, info);
    }
    HRESULT GetMonitorInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return manager_.GetMonitorInfo(index, info);
    }
    HRESULT GetDevicesInfo(BYTE (&info)[kIODevicesInfoSize]) override {
        return manager_.GetDevicesInfo(info);
    }
    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                  BYTE subCode, const BYTE* input, WORD inputLength,
                                  BYTE* output, WORD outputLength, LONG argument) override {
        // The signed argument is passed on by its bit pattern: -1 arrives as 0xFFFFFFFF.
        return manager_.SendIODeviceIOControl(node, address1, address2, code, subCode, input,
                                              inputLength, output, outputLength,
                                              static_cast<DWORD>(argument));
    }
    // The load query and the drop query each have a lost-frame flag and a read counter of their
    // own. This pair serves the load query; IsFrameDropped and CountFrameDropRead serve the other.
    // Keep the pairs matched, or a read of one flag is counted against the other.
    bool IsOverloaded() const override { return manager_.LoadLostFrame(); }
    void CountOverloadRead() override { manager_.CountLoadRead(); }
    HRESULT WaitOnNextFrame(DWORD& frames) override { return manager_.WaitOnNextFrame(frames); }
    void CancelWaitOnNextFrame() override { manager_.CancelWaitOnNextFrame(); }
    ULONGLONG GetSampleTime() override { return manager_.GetSampleTime(); }
    void ReadInputs() override { manager_.ReadInputs(); }
    void PrepareFrame(std::int32_t* offsets, DWORD frame) override {
        manager_.PrepareFrame(offsets, frame);
    }
    void ClearLivesInUsage(std::int32_t* offsets) override { manager_.ClearLivesInUsage(offsets); }
    void ClearLivesOutUsage() override { manager_.ClearLivesOutUsage(); }
    void CheckLivesOutUsage(std::int32_t* offsets) override {
        manager_.CheckLivesOutUsage(offsets);
    }
    void EndOfFrames() override { manager_.EndOfFrames(); }
    void SkipFrames() override { manager_.SkipFrames(); }
    HRESULT SetSamplingRate(DWORD rate, DWORD mode) override {
        return manager_.SetSamplingRate(rate, mode);
    }
    HRESULT SetBoardLives(std::span<const BYTE> table) override {
        return manager_.SetBoardLives(table);
    }
    HRESULT SetupLives() override { return manager_.SetupLives(); }
    DWORD GetSamplingRate() const override { return manager_.SamplingRate(); }
    DWORD GetAudioMode() const override { return manager_.AudioMode(); }
    DWORD GetRateFactor() const override { return manager_.RateFactor(); }
    // Frame size is the value at single rate, frame length the value at the current rate. Swapping
    // them would go unnoticed at single rate, where the two agree.
    DWORD GetFrameSize() const override { return manager_.FrameSizeAt1FS(); }
    DWORD GetFrameLength() const override { return manager_.FrameSizeAtRate(); }
    // Constantly false, so with this manager the first processor is not kept free of kernels.
    bool IsCoreReserved() const override { return false; }
    bool IsFrameDropped() const override { return manager_.StatusLostFrame(); }
    void CountFrameDropRead() override { manager_.CountStatusRead(); }

    // ---- iodevices::IIODevicesEnvironment
    void* AllocateLives(std::size_t size) override;
    void FreeLives(void* lives) override;
    bool AddDeviceMemory(void* base, std::size_t size) override;
    void RemoveDeviceMemory(void* base) override;
    std::uint32_t CoreAddressOf(const void* pointer) const override;
    void UserEventLog(LONG id, LONG value) override;
    void SetPCIBridgesCacheLineSize() override;

private:
    // Casts const away for the router getters. That is well defined as long as the object itself
    // was not created const, and IODevicesFactory creates it non-const.
    iodevices::CIODevicesManager& Mutable() const {
        return const_cast<iodevices::CIODevicesManager&>(manager_);
    }

    // Declared before manager_ and therefore destroyed after it, so the blocks outlast even the
    // manager's own destructor. Reordering these two members would break that.
    std::vector<std::unique_ptr<CCoreBlock>> lives_;
    // Built with *this as its environment, so this object must stay at one address while the
    // manager lives.
    iodevices::CIODevicesManager manager_;
};

// Makes the manager over the DSP cards the start record names.
IODevicesManagerFactory IODevicesFactory();

}  // namespace vorak
