#pragma once
// The back-end of the Tessel platform: its Init starts the real-time engine process Vorak
// beside the Tessel control, and its destruction stops both. Every wait on Vorak is bounded:
// a Vorak that is missing, ends or never says it is ready fails Init with E_FAIL, and
// whatever Init had started is stopped again.

#include <chrono>
#include <memory>
#include <string>

#include "platform/ipc/process.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/host_rtx_controller.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/tessel_memory.h"
#include "tarn/kernel/tessel_nic.h"

namespace tarn::kernel {

// Vorak's program in the RTX folder.
inline constexpr const char* kVorakProgram = "vorak";

class CRTXNativeFactory : public CAbstractFactory {
public:
    // How long Init waits for Vorak's ready event unless "VorakReadyTimeout" (ms, under the
    // settings key) says otherwise.
    static constexpr std::chrono::milliseconds kDefaultReadyTimeout{30000};

    CRTXNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode);
    // Stops the engine and Vorak.
    ~CRTXNativeFactory() override;

    LONG GetPlatformType() override { return kPlatformTessel; }
    [[nodiscard]] HRESULT Init(const FactoryInitArgs& args) override;

    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) override;
    HRESULT IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR* message) override;
    HRESULT GetInputLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetProcessingLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetOutputLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDeviceLabel(LPWSTR* label) override;
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*) override { return E_NOTIMPL; }
    HRESULT SetSyncSource(tagTarnSyncSource) override { return E_NOTIMPL; }
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetSyncSource(tagTarnSyncSource*) override { return E_NOTIMPL; }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDCName(LPWSTR* name) override;

    // The Tessel control while Init succeeded, else null.
    CHostRtxController* RtxControl() const { return rtx_; }
    iodevices::CIODevicesManagerBase* GetIODevicesManager() override { return rtx_; }
    // Vorak's process as Init started it; null before or without it.
    platform::Process* VorakProcess() const { return vorak_.get(); }
    const CTesselNICLauncher& NicLauncher() const { return nic_; }

private:
    // Stops the engine's channel (command 0, the died event) and then Vorak's process.
    void StopVorak();

    std::string folder_;
    CTesselNICLauncher nic_;
    CTesselMemory memory_;
    TesselMemoryRecord memoryRecord_{};
    CHostRtxController* rtx_ = nullptr;
    std::unique_ptr<platform::Process> vorak_;
};

std::unique_ptr<CAbstractFactory> MakeRtxNativeFactory(tagTarnSamplingRate rate,
                                                       tagTarnAudioMode mode);
// Makes the Tessel platform's handlers use this back-end; returns the maker it replaced.
FactoryMaker RegisterRtxNativeFactory();

}  // namespace tarn::kernel
