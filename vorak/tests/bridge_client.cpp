// The second process of the bridge exchange test: a host-insert host and a VirtualASIO client
// in one, as the host side of each bridge behaves. It maps both blocks, says it is present,
// and at every buffer switch returns the negated inputs of the halves handed over and
// acknowledges, until told to hold (it then stays present and acknowledges nothing) or to quit.
//
// Arguments: host-insert channel count, host-insert frame size. Exit code 0 when every
// hand-over it saw was whole and in order, 1 for a bad argument or a missing object, 2 for a
// hand-over that did not fit or came out of order, 3 when it was never told to quit.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/host_insert_layout.h"
#include "vncommon/channel/virtualasio_layout.h"

using namespace std::chrono_literals;
using kivo::LoadShared;
using kivo::StoreShared;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// What a switch hands over, as read from a header after its switch count.
struct HandOver {
    DWORD switchCount;
    DWORD bufferIndex;
    DWORD channels;
    DWORD length;
    DWORD stride;
    ULONGLONG time;
};

// Negates `channels` channels of `length` samples, `stride` apart.
void Process(const float* in, float* out, DWORD channels, DWORD length, DWORD stride) {
    for (DWORD m = 0; m < channels; ++m) {
        for (DWORD i = 0; i < length; ++i)
            out[std::size_t{m} * stride + i] = -in[std::size_t{m} * stride + i];
    }
}

class Bridge {
public:
    virtual ~Bridge() = default;
    // False for a hand-over that does not fit or is out of order.
    bool Serve() {
        HandOver now{};
        if (!Read(now)) return true;  // nothing new
        if (now.bufferIndex > 1 || !Fits(now)) {
            std::fprintf(stderr, "%s: hand-over %u does not fit\n", name_, now.switchCount);
            return false;
        }
        // Every switch is acknowledged, so each follows the last by one block.
        if (served_ != 0 &&
            (now.switchCount != last_.switchCount + 1 || now.time != last_.time + now.length)) {
            std::fprintf(stderr, "%s: switch %u at %llu after switch %u at %llu\n", name_,
                         now.switchCount, static_cast<unsigned long long>(now.time),
                         last_.switchCount, static_cast<unsigned long long>(last_.time));
            return false;
        }
        Process(Input(now.bufferIndex), Output(now.bufferIndex), now.channels, now.length,
                now.stride);
        Acknowledge(now.switchCount);
        last_ = now;
        ++served_;
        return true;
    }
    unsigned Served() const { return served_; }
    platform::NamedEvent& Switch() { return *event_; }
    virtual void Leave() {}

protected:
    explicit Bridge(const char* name) : name_(name) {}
    // False when nothing new was handed over.
    virtual bool Read(HandOver& now) = 0;
    virtual bool Fits(const HandOver& now) const = 0;
    virtual const float* Input(DWORD half) const = 0;
    virtual float* Output(DWORD half) const = 0;
    virtual void Acknowledge(DWORD switchCount) = 0;

    const char* name_;
    std::unique_ptr<platform::SharedMemory> memory_;
    std::unique_ptr<platform::NamedEvent> event_;
    HandOver last_{};
    unsigned served_ = 0;
};

class HostInsertBridge final : public Bridge {
public:
    HostInsertBridge(DWORD channels, DWORD frameSize)
        : Bridge("host insert"), channels_(channels), frameSize_(frameSize) {}
    bool Attach() {
        memory_ = platform::SharedMemory::Open(channel::kHostInsertMemoryName);
        event_ = platform::NamedEvent::Open(channel::kHostInsertBufferSwitchEventName);
        if (!memory_ || !event_) return false;
        if (memory_->Size() < channel::kHostInsertGeometry.BlockSize(channels_, frameSize_)) return false;
        header_ = static_cast<channel::HostInsertHeader*>(memory_->Data());
        return true;
    }

private:
    bool Read(HandOver& now) override {
        now.switchCount = LoadShared(header_->switchCount);
        if (now.switchCount == LoadShared(header_->acknowledgeCount, kRelaxed)) return false;
        now.bufferIndex = LoadShared(header_->bufferIndex, kRelaxed);
        now.channels = LoadShared(header_->channelsAtRate, kRelaxed);
        now.length = LoadShared(header_->blockLength, kRelaxed);
        now.stride = LoadShared(header_->channelStride, kRelaxed);
        now.time = LoadShared(header_->hostBlockStartTime);
        return true;
    }
    bool Fits(const HandOver& now) const override {
        return channel::kHostInsertGeometry.HandOverFits(channels_, frameSize_, now.channels, now.length,
                                             now.stride);
    }
    const float* Input(DWORD half) const override {
        return channel::kHostInsertGeometry.RegionStart(memory_->Data(), channels_, frameSize_,
                                            static_cast<channel::BridgeRegion>(half));
    }
    float* Output(DWORD half) const override {
        return channel::kHostInsertGeometry.RegionStart(memory_->Data(), channels_, frameSize_,
                                            static_cast<channel::BridgeRegion>(2 + half));
    }
    void Acknowledge(DWORD switchCount) override {
        StoreShared(header_->acknowledgeCount, switchCount);
    }

    DWORD channels_;
    DWORD frameSize_;
    channel::HostInsertHeader* header_ = nullptr;
};

class VirtualASIOBridge final : public Bridge {
public:
    VirtualASIOBridge() : Bridge("VirtualASIO") {}
    bool Attach() {
        memory_ = platform::SharedMemory::Open(channel::kVirtualASIOMemoryName);
        event_ = platform::NamedEvent::Open(channel::kVirtualASIOBufferSwitchEventName);
        if (!memory_ || !event_ || memory_->Size() < channel::kVirtualASIOGeometry.headerSize) return false;
        header_ = static_cast<channel::VirtualASIOHeader*>(memory_->Data());
        // The block describes itself; what it says must fit what is mapped.
        channels_ = LoadShared(header_->channelCount);
        frameSize_ = LoadShared(header_->frameSize);
        const std::uint64_t size = channel::kVirtualASIOGeometry.BlockSize(channels_, frameSize_);
        if (size != LoadShared(header_->blockSize) || size > memory_->Size()) return false;
        StoreShared(header_->clientPresent, 1);
        return true;
    }
    void Leave() override { StoreShared(header_->clientPresent, 0); }

private:
    bool Read(HandOver& now) override {
        now.switchCount = LoadShared(header_->switchCount);
        if (now.switchCount == LoadShared(header_->acknowledgeCount, kRelaxed)) return false;
        now.bufferIndex = LoadShared(header_->bufferIndex, kRelaxed);
        now.channels = LoadShared(header_->channelsAtRate, kRelaxed);
        now.length = LoadShared(header_->blockLength, kRelaxed);
        now.stride = LoadShared(header_->channelStride, kRelaxed);
        now.time = LoadShared(header_->blockEndTime);
        return true;
    }
    bool Fits(const HandOver& now) const override {
        return channel::kVirtualASIOGeometry.HandOverFits(channels_, frameSize_, now.channels, now.length,
                                           now.stride);
    }
    const float* Input(DWORD half) const override {
        return channel::kVirtualASIOGeometry.RegionStart(memory_->Data(), channels_, frameSize_,
                                          static_cast<channel::BridgeRegion>(half));
    }
    float* Output(DWORD half) const override {
        return channel::kVirtualASIOGeometry.RegionStart(memory_->Data(), channels_, frameSize_,
                                          static_cast<channel::BridgeRegion>(2 + half));
    }
    void Acknowledge(DWORD switchCount) override {
        StoreShared(header_->acknowledgeCount, switchCount);
    }

    DWORD channels_ = 0;
    DWORD frameSize_ = 0;
    channel::VirtualASIOHeader* header_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const DWORD channels = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    const DWORD frameSize = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    HostInsertBridge hostInsert(channels, frameSize);
    VirtualASIOBridge virtualAsio;
    auto ready = platform::NamedEvent::Open(u"EVT_BridgeClient_Ready");
    auto hold = platform::NamedEvent::Open(u"EVT_BridgeClient_Hold");
    auto quit = platform::NamedEvent::Open(u"EVT_BridgeClient_Quit");
    if (!ready || !hold || !quit || !hostInsert.Attach() || !virtualAsio.Attach()) return 1;
    ready->Set();

    Bridge* bridges[] = {&hostInsert, &virtualAsio};
    int result = 3;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const platform::WaitResult woken =
            platform::WaitAny({&hostInsert.Switch(), &virtualAsio.Switch(), quit.get()}, 1s);
        if (woken.status != platform::WaitStatus::Signaled) continue;
        if (woken.index == 2) {
            result = 0;
            break;
        }
        if (hold->IsSet()) continue;
        if (!bridges[woken.index]->Serve()) {
            result = 2;
            break;
        }
    }
    virtualAsio.Leave();
    std::fprintf(stderr, "bridge client: %u host-insert and %u VirtualASIO blocks served\n",
                 hostInsert.Served(), virtualAsio.Served());
    return result;
}
