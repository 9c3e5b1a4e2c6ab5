// Stream records and renames as the host sends them to the network node: a whole stream
// record (name, codec, routing, counts) added to the streams manager, renamed by a request of
// any bytes, the live channels' name records read back, then removed.
// Input: [record: CRTP_stream_info][rename request: 72 bytes][lives to read: 1].
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ravenna/audio_streamer/rtp_streams_manager.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

int Quiet(const char*, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::ScopeNamedObjects("stream_info");
        VNAL_SetPrintRoutine(&Quiet);
        return true;
    }();
    (void)ready;
    static ravenna::testing::FakeHost host{8, 1024};
    static ravenna::testing::FakeNIC card;
    // One manager for the run, as the node keeps one: each input's stream is removed again.
    static ravenna::CRTP_streams_manager streams(&host, &card);
    static const bool started = streams.Init();
    (void)started;
    fuzz::Input in(data, size);
    CRTP_stream_info info;
    const auto bytes = in.Bytes(sizeof info);
    if (!bytes.empty()) std::memcpy(static_cast<void*>(&info), bytes.data(), bytes.size());
    ULONGLONG handle = 0;
    const bool added = streams.AddRTPStream(&info, &handle);
    // The request names the stream just added when its first byte is odd.
    const auto request = in.Bytes(ravenna::CRTP_streams_manager::kRenameRequestSize);
    std::vector<BYTE> rename(ravenna::CRTP_streams_manager::kRenameRequestSize);
    std::copy(request.begin(), request.end(), rename.begin());
    if (added && !request.empty() && (request[0] & 1)) std::memcpy(rename.data(), &handle, 8);
    streams.RenameRTPStream(rename.data(), static_cast<DWORD>(rename.size()));
    const DWORD lives = in.Take<uint8_t>() % 16;
    std::vector<BYTE> record(channel::kLiveInfoRecordSize);
    for (DWORD live = 0; live < lives; ++live) {
        streams.GetLiveInName(live, record.data());
        streams.GetLiveOutName(live, record.data());
    }
    if (added) streams.RemoveRTPStream(handle);
    return 0;
}
