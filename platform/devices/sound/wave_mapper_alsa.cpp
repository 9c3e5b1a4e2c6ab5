/*
 * Runs each open wave stream as a WaveQueue joined to an alsa-lib PCM by one thread that moves
 * bytes between them. AlsaWaveSystem::Open checks the request, opens the PCM and hands it to an
 * AlsaWaveStream, whose application calls go on to the queue. The thread either takes bytes from
 * the front header and writes them to the PCM, or reads the PCM and gives the bytes to the front
 * header. Streams on clockless PCMs also share one process-wide frame count under its own lock.
 * Closing ends the thread's loop; destroying the stream joins it.
 */
#include "platform/devices/sound/wave_mapper_alsa.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/sound/alsa_pcm.h"
#include "platform/devices/sound/wave_queues.h"

namespace platform::wave {

namespace {

constexpr unsigned kPeriodFrames = 256;
// Bounds each wait of the device threads, so a thread looks at stop_ again after at most this long
// even when no header arrives.
constexpr int kPollMs = 100;

// Frames moved by the time-less streams of the process.
struct ClocklessFrames {
    // Guards the counts below; `changed` is signalled when playback advances or a stream goes
    // away.
    std::mutex lock;
    std::condition_variable changed;
    long long played = 0;
    long long recorded = 0;
    // Clockless wave-out streams now alive. At 0 there is nothing to follow, and recording does
    // not wait.
    int outputs = 0;
};
// One instance for the process, so streams opened through different wave systems still pace each
// other.
ClocklessFrames& Clockless() {
    static ClocklessFrames instance;
    return instance;
}

// The thread starts in the constructor's body, once all members exist, and uses them until the
// destructor joins it. input_ is read from queue_, so it must stay declared after it.
class AlsaWaveStream final : public WaveStream {
public:
    AlsaWaveStream(bool input, const WaveFormat& format, WaveCallback callback,
                   ULONG_PTR instance, std::unique_ptr<sound::AlsaPcm> pcm)
        : pcm_(std::move(pcm)), queue_(input, format, callback, instance) {
        if (pcm_->Clockless()) {
            std::lock_guard<std::mutex> hold(Clockless().lock);
            if (input) {
                // A new recording owes nothing for what earlier ones recorded.
                Clockless().recorded = Clockless().played;
            } else {
                ++Clockless().outputs;
            }
        }
        thread_ = std::thread([this] { input_ ? Record() : Play(); });
    }
    // The order matters: stop_ is set first so the loop ends, Reset returns the queued headers
    // through the callback on this thread, and Close wakes a thread waiting in WaitFront. Only
    // after the join may the members go.
    ~AlsaWaveStream() override {
        stop_ = true;
        Clockless().changed.notify_all();
        queue_.Reset();
        queue_.Close();
        thread_.join();
        // Leaves the count after the join, when this stream can play no more, and wakes recorders
        // that were waiting for it.
        if (pcm_->Clockless() && !input_) {
            std::lock_guard<std::mutex> hold(Clockless().lock);
            --Clockless().outputs;
            Clockless().changed.notify_all();
        }
    }
    MMRESULT Prepare(WaveHeader* header) override { return queue_.Prepare(header); }
    MMRESULT Unprepare(WaveHeader* header) override { return queue_.Unprepare(header); }
    MMRESULT Queue(WaveHeader* header) override { return queue_.Queue(header); }
    MMRESULT Start() override { return queue_.Start(); }
    MMRESULT Stop() override { return queue_.Stop(); }
    MMRESULT Reset() override { return queue_.Reset(); }
    // A refused Close leaves the thread running, since headers are still queued. After a
    // successful one the loop ends by itself, and the destructor joins the thread.
    MMRESULT Close() override {
        const MMRESULT result = queue_.Close();
        if (result == MMSYSERR_NOERROR) stop_ = true;
        return result;
    }

private:
    // Moves at most one period per turn, so a long header goes out in several writes. With
    // 256-frame periods of 4-byte frames, a 4096-byte header takes four turns.
    void Play() {
        const DWORD align = queue_.Format().blockAlign;
        std::vector<std::uint8_t> data(std::size_t{pcm_->Period()} * align);
        while (!stop_.load()) {
            DWORD left = 0;
            if (!queue_.WaitFront(kPollMs, &left)) continue;
            const DWORD taken = queue_.Take(data.data(), static_cast<DWORD>(data.size()));
            // A Reset between WaitFront and Take can empty the queue.
            if (taken == 0) continue;
            const unsigned long frames = taken / align;
            // Only frames the PCM accepted count as played, so a failed write does not let
            // recording run ahead.
            if (pcm_->Write(data.data(), frames) < 0) continue;
            if (pcm_->Clockless()) {
                std::lock_guard<std::mutex> hold(Clockless().lock);
                Clockless().played += static_cast<long long>(frames);
                Clockless().changed.notify_all();
            }
        }
    }

    // Asks the PCM for all the room left in the front header at once; a short read leaves the
    // header at the front, and the next turn asks for the rest.
    void Record() {
        const DWORD align = queue_.Format().blockAlign;
        std::vector<std::uint8_t> data;
        while (!stop_.load()) {
            DWORD room = 0;
            if (!queue_.WaitFront(kPollMs, &room)) continue;
            const unsigned long frames = room / align;
            if (frames == 0) continue;
            if (pcm_->Clockless()) {
                // The next buffer once playback has caught up with what was recorded.
                std::unique_lock<std::mutex> hold(Clockless().lock);
                auto& clock = Clockless();
                // If playback stood at 4800 when this stream opened, `recorded` starts at 4800 too
                // and a 480-frame buffer goes ahead at once, raising it to 5280. The next one
                // waits until `played` reaches 5280. A timeout goes back to the loop's head, where
                // stop_ and the queue are checked again.
                if (!clock.changed.wait_for(hold, std::chrono::milliseconds(kPollMs), [&] {
                        return stop_.load() || clock.outputs == 0 || clock.played >= clock.recorded;
                    })) {
                    continue;
                }
                if (stop_.load()) return;
                clock.recorded += static_cast<long long>(frames);
            }
            data.resize(frames * align);
            const long got = pcm_->Read(data.data(), frames);
            if (got <= 0) continue;
            // Give takes nothing if the header was reset or recording stopped during the read;
            // those frames are dropped.
            queue_.Give(data.data(), static_cast<DWORD>(got) * align);
        }
    }

    std::unique_ptr<sound::AlsaPcm> pcm_;
    WaveQueue queue_;
    const bool input_ = queue_.Input();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class AlsaWaveSystem final : public WaveSystem {
public:
    explicit AlsaWaveSystem(std::string pcm) : pcm_(std::move(pcm)) {}

    MMRESULT GetCaps(UINT device, bool input, WaveCaps* caps) override {
        if (caps == nullptr) return MMSYSERR_INVALPARAM;
        if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
        const unsigned channels = sound::AlsaPcm::MaxChannels(pcm_, input);
        if (channels == 0) return MMSYSERR_NODRIVER;
        *caps = WaveCaps{};
        // Cut to 31 characters, so the last of the 32 zeroed places still ends the name.
        const std::string name = sound::PcmName(pcm_).substr(0, 31);
        std::copy(name.begin(), name.end(), caps->name);
        caps->channels = static_cast<WORD>(channels);
        caps->formats = 0xFFF;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(std::unique_ptr<WaveStream>* out, UINT device, bool input,
                  const WaveFormat* format, WaveCallback callback, ULONG_PTR instance,
                  DWORD flags) override {
        if (format == nullptr) return MMSYSERR_INVALPARAM;
        if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
        // The shared check also admits 8-bit samples, which this device refuses.
        if (!sound::IsPlayablePcm(*format) || format->bitsPerSample != 16) return WAVERR_BADFORMAT;
        int error = 0;
        // A format query opens the PCM as well, since only the device can tell whether it takes
        // the format; `pcm` closes it again on return.
        auto pcm = sound::AlsaPcm::Open(pcm_, input, format->channels, format->samplesPerSec,
                                        kPeriodFrames, &error);
        if (pcm == nullptr) {
            if (error == -16) return MMSYSERR_ALLOCATED;
            // A missing device is told apart from the remaining errors, which are reported as a
            // format that does not open.
            if (error == -ENOENT || error == -ENODEV) return MMSYSERR_NODRIVER;
            return WAVERR_BADFORMAT;
        }
        if ((flags & WAVE_FORMAT_QUERY) != 0) return MMSYSERR_NOERROR;
        if (out == nullptr) return MMSYSERR_INVALPARAM;
        *out = std::make_unique<AlsaWaveStream>(input, *format, callback, instance,
                                                std::move(pcm));
        return MMSYSERR_NOERROR;
    }

private:
    std::string pcm_;
};

}  // namespace

std::unique_ptr<WaveSystem> OpenAlsaWaveSystem(const std::string& pcm) {
    return std::make_unique<AlsaWaveSystem>(pcm);
}

}  // namespace platform::wave
