// "SM_VirtualASIO" as a server of another process left it: a block of any size whose header
// words say anything. A client opens it, asks for its geometry and buffers, and writes its
// timecode, never outside the mapping. Input: [block size: 2][block bytes][queries].
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "kivo/virtualasio/bridge_client.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace {

// Every address a client hands out lies inside the mapping, or it is refused.
void CheckInside(const kivo::virtualasio::CVirtualASIOEngineClient& client, std::size_t mapped,
                 HRESULT hr, const float* at) {
    if (FAILED(hr)) return;
    const auto* begin = client.Block();
    const auto* p = reinterpret_cast<const uint8_t*>(at);
    if (p < begin || p + sizeof(float) > begin + mapped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ScopeNamedObjects("virtualasio");
    fuzz::Input in(data, size);
    const std::size_t blockSize = std::max<std::size_t>(in.Take<uint16_t>(), 1);
    auto memory = platform::SharedMemory::Create(channel::kVirtualASIOMemoryName, blockSize);
    if (!memory) return 0;
    const std::size_t n = std::min(blockSize, in.size());
    std::memcpy(memory->Data(), in.data(), n);
    in = fuzz::Input(in.data() + n, in.size() - n);

    kivo::virtualasio::CRTXVNASIOBridgeEngineClient client;
    if (FAILED(client.Open())) return 0;
    DWORD a = 0, b = 0;
    client.GetSamplingRate(&a);
    client.GetBufferSize(&a);
    client.GetChannelCounts(&a, &b);
    for (int i = 0; i < 8; ++i) {
        const DWORD channel = in.Take<uint32_t>();
        const DWORD half = in.Take<uint8_t>();
        float* at = nullptr;
        HRESULT hr = client.GetInputBuffer(channel, half, &at);
        CheckInside(client, blockSize, hr, at);
        hr = client.GetOutputBuffer(channel, half, &at);
        CheckInside(client, blockSize, hr, at);
    }
    client.WriteTimeCode(kivo::virtualasio::TimeCodeRecord{});
    client.WriteMidTimeCode(kivo::virtualasio::MidTimeCodeRecord{});
    client.Close();
    return 0;
}
