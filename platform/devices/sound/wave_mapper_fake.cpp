/*
 * Opens wave streams that are bare WaveQueue objects and plays the device's part for them whenever
 * the test calls Advance. The caller owns each stream; the system keeps plain pointers, which a
 * stream removes through onDestroy when it is destroyed, so the system must outlive its streams.
 * Advance holds the system's lock while it enters a stream's, and callbacks run inside both, so a
 * callback must not call back into either.
 */
#include "platform/devices/sound/wave_mapper_fake.h"

#include <algorithm>

namespace platform::wave {

MMRESULT FakeWaveSystem::GetCaps(UINT device, bool input, WaveCaps* caps) {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
    *caps = WaveCaps{};
    const char16_t name[] = u"Fake wave device";
    // The copy includes the terminating zero of the literal.
    std::copy(std::begin(name), std::end(name), caps->name);
    caps->channels = input ? inputChannels : outputChannels;
    caps->formats = 0xFFF;
    return MMSYSERR_NOERROR;
}

// Kept per direction and in force until replaced: after a failure is set for input, output still
// opens.
void FakeWaveSystem::FailOpen(bool input, MMRESULT code) {
    std::lock_guard<std::mutex> hold(lock_);
    failures_[input] = code;
}

MMRESULT FakeWaveSystem::Open(std::unique_ptr<WaveStream>* out, UINT device, bool input,
                              const WaveFormat* format, WaveCallback callback,
                              ULONG_PTR instance, DWORD flags) {
    if (format == nullptr) return MMSYSERR_INVALPARAM;
    if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
    const WORD channels = input ? inputChannels : outputChannels;
    if (channels == 0) return MMSYSERR_NODRIVER;
    if (!sound::IsPlayablePcm(*format) || format->channels > channels ||
        format->samplesPerSec > maxRate) {
        return WAVERR_BADFORMAT;
    }
    // A query ends here, before `out` is needed and before a chosen failure can apply.
    if ((flags & WAVE_FORMAT_QUERY) != 0) return MMSYSERR_NOERROR;
    if (out == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(lock_);
    // Chosen failures reach only opens that ask for a function callback.
    if ((flags & CALLBACK_FUNCTION) == CALLBACK_FUNCTION) {
        const auto it = failures_.find(input);
        if (it != failures_.end() && it->second != MMSYSERR_NOERROR) return it->second;
    }
    auto queue = std::make_unique<WaveQueue>(input, *format, callback, instance);
    // The stream's destructor calls this before taking its own lock, which keeps the order of
    // system lock first, stream lock second, as in Advance.
    queue->onDestroy = [this](WaveQueue* gone) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase(streams_, gone);
    };
    streams_.push_back(queue.get());
    *out = std::move(queue);
    return MMSYSERR_NOERROR;
}

void FakeWaveSystem::Advance(DWORD frames) {
    std::lock_guard<std::mutex> hold(lock_);
    for (WaveQueue* stream : streams_) {
        if (stream->Closed()) continue;
        // 16 frames of 16-bit stereo are 64 bytes.
        const DWORD bytes = frames * stream->Format().blockAlign;
        std::vector<std::uint8_t> data(bytes, 0);
        if (stream->Input()) {
            // The source is asked even when nothing is queued or recording is off, so its sequence
            // moves on with time as a real input would.
            if (source) source(data.data(), bytes);
            // One Give fills at most the front header, so the loop carries the rest over to the
            // next: 128 bytes fill two 64-byte headers.
            for (DWORD done = 0; done < bytes;) {
                const DWORD given = stream->Give(data.data() + done, bytes - done);
                // Nothing queued: what the device records now is lost.
                if (given == 0) break;
                done += given;
            }
        } else {
            for (DWORD done = 0; done < bytes;) {
                const DWORD taken = stream->Take(data.data() + done, bytes - done);
                // The queue ran dry; the remaining time plays nothing and adds no silence to what
                // is kept.
                if (taken == 0) break;
                // All output streams append to the same record, in the order they were opened
                // within one Advance.
                played_.insert(played_.end(), data.begin() + done, data.begin() + done + taken);
                done += taken;
            }
        }
    }
}

std::vector<std::uint8_t> FakeWaveSystem::Played() {
    std::lock_guard<std::mutex> hold(lock_);
    return played_;
}

int FakeWaveSystem::OpenStreams(bool input) {
    std::lock_guard<std::mutex> hold(lock_);
    // Closed streams stay listed until they are destroyed, so they are left out here.
    return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [&](WaveQueue* s) {
        return s->Input() == input && !s->Closed();
    }));
}

}  // namespace platform::wave
