#pragma once
// The host's VirtualASIO server: the native control makes it for an ASIO device with the bridge
// enabled. Its block holds 4096 samples a channel in each half and one engine period a client
// buffer; it lies below 4 GiB in the process's core address space, so the kernels reach its
// lives by core address.
//
// Late buffers are counted in the period only while a client's marker event exists, which goes
// with the client's process; PollClient, off the period, looks for the marker and reports what
// the period counted to the "Tarn.VirtualASIO" logger.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kivo/virtualasio/timecode_record.h"
#include "kivo/virtualasio/virtualasio_engine_server.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"

namespace kivo::virtualasio {

// Samples a channel in each half of the host's block.
inline constexpr DWORD kHostChannelCapacity = 4096;

// Tells the log that the bridge was given up because the engine period is too long for it.
void ReportBridgeGivenUp(DWORD frameSize);

class CWin32VNASIOBridgeEngineServer final : public CVirtualASIOEngineServer {
public:
    // The live module's latency in samples, input (false) or output (true); 0 without one.
    using LiveLatency = std::function<DWORD(bool output)>;
    // Called off the period with the late buffers counted since the last report.
    using LateReport = std::function<void(DWORD late)>;

    struct Settings {
        // How often the watcher thread polls; 0: no thread, the owner calls PollClient.
        DWORD pollMilliseconds = 500;
    };

    CWin32VNASIOBridgeEngineServer(EngineOffsetTable offsets, LiveLatency latency,
                                   Settings settings);
    CWin32VNASIOBridgeEngineServer(EngineOffsetTable offsets, LiveLatency latency)
        : CWin32VNASIOBridgeEngineServer(offsets, std::move(latency), Settings{}) {}
    ~CWin32VNASIOBridgeEngineServer() override;

    HRESULT CreateSharedMemoryAndEvents() override;
    HRESULT DestroySharedMemoryAndEvents() override;

    // Channel count, the owner's frame size and its application name. E_FAIL when the block or
    // its events cannot be had (another server holds the name, or no room below 4 GiB).
    HRESULT Open(DWORD channels, DWORD frameSize, std::u16string_view name);
    void Close();
    // The client buffer is always one period here.
    HRESULT SetBufferSize(DWORD) override { return E_FAIL; }
    // E_FAIL above 4096 samples, nothing changed.
    HRESULT SetFrameSize(DWORD samples);
    HRESULT SetSamplingRate(DWORD rate, DWORD audioMode, DWORD inputMode, DWORD outputMode);
    DWORD GetInputLatency() const override;
    DWORD GetOutputLatency() const override;

    // At the start and the end of every engine period.
    void FromHost(LONGLONG position) { ProcessFrame(static_cast<std::uint64_t>(position)); }
    void ToHost(LONGLONG) { EndFrame(); }

    // E_FAIL without a block.
    HRESULT WriteTimeCode(const TimeCodeRecord& record);
    HRESULT WriteMidTimeCode(const MidTimeCodeRecord& record);

    // Looks for the client's marker and reports late buffers; never from the period.
    void PollClient();
    void SetLateReport(LateReport report);
    bool ClientMarkerSeen() const { return clientSeen_.load(std::memory_order_relaxed); }
    // Core addresses of the live records (0 when there are none).
    DWORD LiveInAddress(DWORD index) const;
    DWORD LiveOutAddress(DWORD index) const;

protected:
    DWORD ChannelCapacity(DWORD) const override { return kHostChannelCapacity; }
    DWORD MaxFrameSize() const override { return kHostChannelCapacity; }
    std::optional<DWORD> RateFactorOf(DWORD) const override { return 1; }
    bool ClientPresent(const VirtualASIOHeader&) const override {
        return clientSeen_.load(std::memory_order_relaxed);
    }
    std::unique_ptr<LiveRecordMemory> AllocateLiveRecords(std::size_t bytes) override;

private:
    void StartWatcher();
    void StopWatcher();

    LiveLatency latency_;
    Settings settings_;
    std::atomic<bool> clientSeen_{false};
    std::mutex reportLock_;
    LateReport report_;
    DWORD lateReported_ = 0;
    bool registered_ = false;
    std::unique_ptr<platform::Event> stopWatcher_;
    std::unique_ptr<platform::Thread> watcher_;
};

}  // namespace kivo::virtualasio
