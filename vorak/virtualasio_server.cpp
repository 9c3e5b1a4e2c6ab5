/*
 * Supplies the shared memory and event that the base class's VirtualASIO engine logic works on.
 * Creation makes the named block, points block_ and header_ at its start, records its core
 * address, zeroes it and then makes the buffer-switch event; teardown closes both and resets those
 * fields. Live records use separate core blocks, each owned by the object handed back.
 */
#include "vorak/virtualasio_server.h"

#include <cstring>

#include "vorak/bridge_block.h"
#include "vorak/core_address.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

using channel::kVirtualASIOBufferSwitchEventName;
using channel::kVirtualASIOMemoryName;
using channel::VirtualASIOHeader;

class CoreLiveRecords final : public kivo::virtualasio::LiveRecordMemory {
public:
    explicit CoreLiveRecords(std::unique_ptr<CCoreBlock> block) : block_(std::move(block)) {}
    void* Data() const override { return block_->Data(); }

private:
    std::unique_ptr<CCoreBlock> block_;
};

}  // namespace

CRTXVNASIOBridgeEngineServer::CRTXVNASIOBridgeEngineServer(
    kivo::virtualasio::EngineOffsetTable offsets)
    : CVirtualASIOEngineServer(offsets) {}

CRTXVNASIOBridgeEngineServer::~CRTXVNASIOBridgeEngineServer() {
    // Here, while this class's DestroySharedMemoryAndEvents still runs.
    Uninit();
}

HRESULT CRTXVNASIOBridgeEngineServer::CreateSharedMemoryAndEvents() {
    VorakPrint("VirtualASIO %d channels of frame size %d\n", static_cast<int>(channelCount_),
               static_cast<int>(frameSize_));
    const auto size = static_cast<std::size_t>(blockSize_);
    memory_ = CreateBridgeBlock(kVirtualASIOMemoryName, size);
    if (!memory_) {
        VorakPrint("failed to allocate SharedMemory for VirtualASIO\n");
        return E_FAIL;
    }
    block_ = static_cast<BYTE*>(memory_->Data());
    header_ = reinterpret_cast<VirtualASIOHeader*>(block_);
    // When the translation yields nothing the address becomes 0, the same value teardown leaves.
    blockAddress_ = CoreAddressSpace().ToCore(block_).value_or(0);
    std::memset(block_, 0, size);
    // If this fails, memory_ and the pointers into it stay set; DestroySharedMemoryAndEvents
    // releases them.
    bufferSwitch_ = CreateBridgeEvent(kVirtualASIOBufferSwitchEventName, "VirtualASIO");
    return bufferSwitch_ ? S_OK : E_FAIL;
}

HRESULT CRTXVNASIOBridgeEngineServer::DestroySharedMemoryAndEvents() {
    VorakPrint("CRTXVNASIOBridgeEngineServer::DestroySharedMemoryAndEvents()\n");
    CloseBridgeBlock(memory_, bufferSwitch_);
    // Both pointers lead into the block just closed, so they must not outlive it.
    block_ = nullptr;
    header_ = nullptr;
    blockAddress_ = 0;
    return S_OK;
}

std::unique_ptr<kivo::virtualasio::LiveRecordMemory>
CRTXVNASIOBridgeEngineServer::AllocateLiveRecords(std::size_t bytes) {
    auto block = CCoreBlock::Allocate(bytes);
    // Returning null here keeps Data() from ever dereferencing an empty block_.
    if (!block) return nullptr;
    return std::make_unique<CoreLiveRecords>(std::move(block));
}

}  // namespace vorak
