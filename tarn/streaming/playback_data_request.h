#pragma once
// One playback data request, from the send thread's call to the host until its packet is
// handed off.

#include "tarn/streaming/extra_process_copy.h"
#include "tarn/streaming/studio_kernel.h"

namespace tarn::studio {

struct CTarnPlaybackDataRequest {
    GUID ticket{};
    ULONG stream = 0;
    LONGLONG start = 0;
    ULONG length = 0;
    ULONG reverse = 0;
    ULONG sequence = 0;
    ExtraProcessCopy extra;
    bool hasExtra = false;
    LONG outstanding = kPartsUnknown;
    KernelAudioPacket* packet = nullptr;
    float* samples = nullptr;

    static constexpr LONG kPartsUnknown = 1000000;
};

}  // namespace tarn::studio
