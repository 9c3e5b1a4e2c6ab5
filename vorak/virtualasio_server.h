#pragma once
// The VirtualASIO server in Vorak: the engine-side logic over "SM_VirtualASIO" and
// "EVT_VirtualASIO_BufferSwitch" made as Vorak makes its shared objects, below 4 GiB and
// registered with the core address space, so that the live records can give the host core
// addresses. Vorak never makes the timecode events.

#include <memory>

#include "kivo/virtualasio/virtualasio_engine_server.h"

namespace vorak {

class CRTXVNASIOBridgeEngineServer final : public kivo::virtualasio::CVirtualASIOEngineServer {
public:
    explicit CRTXVNASIOBridgeEngineServer(kivo::virtualasio::EngineOffsetTable offsets);
    ~CRTXVNASIOBridgeEngineServer() override;

    HRESULT CreateSharedMemoryAndEvents() override;
    HRESULT DestroySharedMemoryAndEvents() override;

protected:
    std::unique_ptr<kivo::virtualasio::LiveRecordMemory> AllocateLiveRecords(
        std::size_t bytes) override;
};

}  // namespace vorak
