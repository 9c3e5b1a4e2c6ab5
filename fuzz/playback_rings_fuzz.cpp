// The playback and record rings, the packets they point at and the tracks' blocks, as the host
// process writes them into shared memory: drained by the engine's playback object, which then
// renders and records a period; and a ring bound to whatever header the host left.
// Addresses in the input are offsets into the block unless their top bit is set (then they
// are taken as they are, wherever they point).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vncommon/channel/packet_ring_layout.h"
#include "vncommon/channel/playback_layout.h"
#include "vorak/core_address.h"
#include "vorak/playback_environment.h"
#include "vorak/playback_ring.h"
#include "vorak/rtx_playback.h"

namespace {

constexpr std::uint32_t kArea = 64 * 1024;
// Where in the input the host's track blocks of tracks 0 and 1 are (shorter inputs leave them).
constexpr std::size_t kPlaybackVarsAt = 8192;
constexpr std::size_t kRecordVarsAt = 12288;

class NullPrinter final : public dsp::KernelPrinter {
public:
    void Print(std::string_view) override {}
};

struct World {
    std::unique_ptr<vorak::CCoreBlock> block = vorak::CCoreBlock::Allocate(kArea);
    NullPrinter printer;
    vorak::CVorakPlaybackEnvironment environment{printer};
    kivo::PlaybackEnvironment Environment() { return environment.Environment(); }
    std::uint32_t Address(std::uint32_t word) const {
        return word & 0x80000000u ? word : block->Address() + word % kArea;
    }
};

// Turns every 32-bit word whose top bit is clear into an address inside the block.
void Relocate(const World& w, std::uint8_t* bytes, std::size_t size, bool (*isAddress)(std::size_t)) {
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        if (!isAddress(at)) continue;
        std::uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        v = w.Address(v);
        std::memcpy(bytes + at, &v, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ScopeNamedObjects("playback_rings");
    static World w;
    if (!w.block) return 0;
    // The engine's playback object, bound once to rings of 8 slots at 0 and 32 as the host made
    // them; it keeps the capacities and slot arrays it read then, whatever the header says later.
    static std::unique_ptr<vorak::CRTXPlayback> playback = [] {
        auto* base = static_cast<std::uint8_t*>(w.block->Data());
        const channel::PacketRingHeader rings[2] = {{0, 0, 8, 0x1000, w.Address(64)},
                                                    {0, 0, 8, 0x2000, w.Address(96)}};
        std::memcpy(base, &rings[0], sizeof rings[0]);
        std::memcpy(base + 32, &rings[1], sizeof rings[1]);
        static std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
        auto made = std::make_unique<vorak::CRTXPlayback>(
            vorak::EngineOffsetTable(offsets), w.block->Address(), w.block->Address() + 32,
            channel::kPlaybackChannels, channel::kRecordChannels, w.Environment());
        // Its thread waits for half boundaries, which never come here: the periods are
        // rendered below, in step with the input.
        if (made->Init(32) != 0) std::abort();
        made->SetSamplingRate(48000, 0);
        return made;
    }();
    static auto playbackVars = platform::SharedMemory::Open(channel::kPlaybackVarsName);
    static auto recordVars = platform::SharedMemory::Open(channel::kRecordVarsName);
    // What the host wrote since: indexes, slots and packets.
    auto* base = static_cast<std::uint8_t*>(w.block->Data());
    std::memset(base, 0, kArea);
    std::memcpy(base, data, std::min<std::size_t>(size, kArea));
    Relocate(w, base, 1024, [](std::size_t at) { return at == 16 || at == 48 || at >= 64; });
    // The track blocks of the first two tracks each way, as the host wrote them.
    if (playbackVars && size > kPlaybackVarsAt)
        std::memcpy(playbackVars->Data(), base + kPlaybackVarsAt, 2 * sizeof(channel::PlaybackTrackVars));
    if (recordVars && size > kRecordVarsAt)
        std::memcpy(recordVars->Data(), base + kRecordVarsAt, 2 * sizeof(channel::RecordTrackVars));
    playback->DrainPlaybackRing();
    playback->DrainRecordRing();
    playback->ProcessAllPlayback();
    playback->ProcessAllRecord();

    // A ring bound to the header as it is now, drained on its own.
    vorak::CPacketRing ring;
    if (ring.Bind(w.environment.Addresses(), w.block->Address()) == vorak::CPacketRing::BindResult::Bound)
        ring.Drain([&](std::uint32_t packet) {
            (void)w.environment.Addresses().Resolve<channel::KernelAudioPacketHeader>(packet, 1);
        });
    return 0;
}
