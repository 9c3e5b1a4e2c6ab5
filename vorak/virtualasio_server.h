#pragma once
// The VirtualASIO server in Vorak: the engine-side logic over "SM_VirtualASIO" and
// "EVT_VirtualASIO_BufferSwitch" made as Vorak makes its shared objects, below 4 GiB and
// registered with the core address space, so that the live records can give the host core
// addresses. Vorak never makes the timecode events.

#include <memory>

#include "kivo/virtualasio/virtualasio_engine_server.h"
#include "vorak/engine_hooks.h"

namespace vorak {

class CRTXVNASIOBridgeEngineServer final : public kivo::virtualasio::CVirtualASIOEngineServer,
                                           public IRtxEngineVirtualASIO {
public:
    explicit CRTXVNASIOBridgeEngineServer(kivo::virtualasio::EngineOffsetTable offsets);
    ~CRTXVNASIOBridgeEngineServer() override;

    HRESULT CreateSharedMemoryAndEvents() override;
    HRESULT DestroySharedMemoryAndEvents() override;

    // The engine's frame calls, as the server's own.
    void SetSamplingRate(DWORD rate, DWORD mode) override {
        CVirtualASIOEngineServer::SetSamplingRate(rate, mode);
    }
    bool ReadDropStatus(bool acknowledge) override {
        return CVirtualASIOEngineServer::ReadDropStatus(acknowledge);
    }
    void ProcessFrame(ULONGLONG time) override { CVirtualASIOEngineServer::ProcessFrame(time); }
    void EndFrame() override { CVirtualASIOEngineServer::EndFrame(); }

protected:
    std::unique_ptr<kivo::virtualasio::LiveRecordMemory> AllocateLiveRecords(
        std::size_t bytes) override;
};

}  // namespace vorak
