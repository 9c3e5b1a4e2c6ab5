#pragma once
// A client of the VirtualASIO block: it maps the block a server made, waits for each buffer on
// its process thread, lets its callback work in the half it owns and acknowledges the buffer.
// One class in two kinds that differ by the marker they announce themselves with: host clients
// attach to the host's server, real-time clients to the real-time engine's.
//
// Everything in the header was written by another process: each word is read once and checked
// before anything it describes is touched; a buffer whose words do not fit the mapped block is
// acknowledged and left alone.

#include <atomic>
#include <memory>
#include <mutex>

#include "kivo/virtualasio/timecode_record.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace kivo::virtualasio {

inline constexpr int kClientProcessThreadLevel = 28;
inline constexpr int kClientTimeCodeThreadLevel = 25;

enum class ClientKind { Host, RealTime };

// Called on the process thread with the client's half (the toggle) and the position of the
// buffer's end.
using BufferSwitchCallback = void (*)(void* context, DWORD toggle, ULONGLONG position);
// kind 0: a timecode record; kind 1: a mid-frame one (syncMode 1, the counter in LXI, the other
// counters and words 0, both byte areas zero).
using TimeCodeCallback = void (*)(void* context, DWORD kind, DWORD syncMode, ULONGLONG lxi,
                                  ULONGLONG lri, ULONGLONG vli, DWORD ltcWord, const BYTE* ltcBytes,
                                  DWORD vitcWord, const BYTE* vitcBytes, DWORD count);

class CVirtualASIOEngineClient {
public:
    virtual ~CVirtualASIOEngineClient();
    CVirtualASIOEngineClient(const CVirtualASIOEngineClient&) = delete;
    CVirtualASIOEngineClient& operator=(const CVirtualASIOEngineClient&) = delete;

    // Maps the block and its events. E_FAIL when there is none, or when its header does not
    // describe a block that fits what was mapped.
    HRESULT Open();
    void Close();
    // Announces the client by its marker and starts the process thread. E_FAIL, after the box
    // "There is already a Virtual ASIO client connected.", when a client of this kind is there.
    HRESULT Start();
    void Stop();
    void SetBufferSwitchCallback(void* context, BufferSwitchCallback callback);
    HRESULT StartProcessThread();
    void StopProcessThread();
    void SetTimeCodeCallback(void* context, TimeCodeCallback callback);
    HRESULT StartTimeCodeThread();
    void StopTimeCodeThread();
    const char16_t* GetConnectedEventName() const;

    HRESULT GetSamplingRate(DWORD* rate) const;
    HRESULT GetBufferSize(DWORD* samples) const;
    HRESULT GetChannelCounts(DWORD* inputs, DWORD* outputs) const;
    HRESULT GetInputBuffer(DWORD channel, DWORD half, float** address) const;
    HRESULT GetOutputBuffer(DWORD channel, DWORD half, float** address) const;
    // What a timecode writer on the client's side hands on (the Tessel back-end to the
    // real-time engine's clients). E_FAIL without a block.
    HRESULT WriteTimeCode(const TimeCodeRecord& record);
    HRESULT WriteMidTimeCode(const MidTimeCodeRecord& record);

    bool IsOpen() const { return header_ != nullptr; }
    // Where this process mapped the block; null when it is not open.
    const BYTE* Block() const { return reinterpret_cast<const BYTE*>(header_); }
    // Buffers acknowledged without touching them because the header did not fit.
    DWORD RefusedBuffers() const { return refused_.load(); }

protected:
    explicit CVirtualASIOEngineClient(ClientKind kind) : kind_(kind) {}

private:
    struct Geometry {
        DWORD toggle = 0;
        DWORD channels = 0;
        DWORD stride = 0;
        DWORD bufferSize = 0;
    };
    // The header's hand-over words, each read once; nothing when they do not fit the block.
    bool ReadGeometry(Geometry& geometry) const;
    HRESULT Buffer(DWORD area, DWORD channel, DWORD half, float** address) const;
    float* Area(DWORD area) const;
    DWORD ProcessThread();
    DWORD TimeCodeThread();

    const ClientKind kind_;
    std::unique_ptr<platform::SharedMemory> memory_;
    channel::VirtualASIOHeader* header_ = nullptr;
    std::unique_ptr<platform::NamedEvent> bufferSwitch_;
    std::unique_ptr<platform::NamedEvent> timeCode_;
    std::unique_ptr<platform::NamedEvent> midTimeCode_;
    std::unique_ptr<platform::NamedEvent> marker_;
    // Cached at Open, checked against the mapping.
    DWORD totalLength_ = 0;
    DWORD channelCount_ = 0;
    DWORD capacity_ = 0;
    DWORD frameSize_ = 0;

    std::mutex periodLock_;
    void* switchContext_ = nullptr;
    BufferSwitchCallback switchCallback_ = nullptr;
    std::unique_ptr<platform::Event> processStop_;
    std::unique_ptr<platform::Thread> process_;
    std::atomic<bool> processRunning_{false};

    std::mutex timeCodeLock_;
    void* timeCodeContext_ = nullptr;
    TimeCodeCallback timeCodeCallback_ = nullptr;
    std::unique_ptr<platform::Event> timeCodeStop_;
    std::unique_ptr<platform::Thread> timeCodeThread_;
    std::atomic<bool> timeCodeRunning_{false};

    std::atomic<DWORD> refused_{0};
};

class CWin32VNASIOBridgeEngineClient final : public CVirtualASIOEngineClient {
public:
    CWin32VNASIOBridgeEngineClient() : CVirtualASIOEngineClient(ClientKind::Host) {}
};

class CRTXVNASIOBridgeEngineClient final : public CVirtualASIOEngineClient {
public:
    CRTXVNASIOBridgeEngineClient() : CVirtualASIOEngineClient(ClientKind::RealTime) {}
};

}  // namespace kivo::virtualasio
