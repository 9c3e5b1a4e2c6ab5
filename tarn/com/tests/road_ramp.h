// The road's ramp, shared by the road's audio tests and the example host that runs the road: a
// 24-bit counting ramp, the host's playback client that plays it and record client that keeps
// what arrives, 24-bit stereo WAV files, and the check that finds the ramp bit-exact.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/task_memory.h"
#include "tarn/com/tests/block_store.h"
#include "tarn/com/tests/road_machine.h"
#include "tarn/streaming/playback_data_client.h"
#include "tarn/streaming/record_data_client.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::com::road {

using namespace std::chrono_literals;

inline constexpr std::size_t kRampFrames = 120000;
inline constexpr LONGLONG kPreRollFrames = 24000;
inline constexpr DWORD kSinkGroup = 0xEF011301;    // 239.1.19.1
inline constexpr DWORD kSourceGroup = 0xEF011302;  // 239.1.19.2

// The ramp's frame n: left counts up from 1, right counts down from -1.
constexpr std::int32_t RampSample(std::size_t n, ULONG channel) {
    return channel == 0 ? static_cast<std::int32_t>(n + 1) : -static_cast<std::int32_t>(n + 1);
}

// Channel `channel` of a programme carried on more than two: its pair's stereo sample with the
// pair's number in the low bits, so that every channel differs from every other and a swap
// shows. Pair 0 is the stereo programme itself; a 24-bit sample stays one.
constexpr std::int32_t ChannelSample(std::int32_t stereo, ULONG channel) {
    return stereo ^ static_cast<std::int32_t>(channel / 2);
}

// A 24-bit WAV at 48 kHz of `channels` interleaved channels.
inline bool WriteWav(const std::string& file, const std::vector<std::int32_t>& interleaved,
                     unsigned channels = 2) {
    std::ofstream out(file, std::ios::binary);
    const auto word = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto data = static_cast<std::uint32_t>(interleaved.size() * 3);
    out << "RIFF";
    word(36 + data, 4);
    out << "WAVEfmt ";
    word(16, 4);
    word(1, 2);
    word(channels, 2);
    word(48000, 4);
    word(48000 * 3 * channels, 4);
    word(3 * channels, 2);
    word(24, 2);
    out << "data";
    word(data, 4);
    for (std::int32_t v : interleaved) word(static_cast<std::uint32_t>(v), 3);
    return static_cast<bool>(out);
}

// The samples of a 24-bit WAV, interleaved, and its channel count; empty when it is not one.
inline std::vector<std::int32_t> ReadWav24(const std::string& file, unsigned* channels = nullptr) {
    const std::string bytes = ReadAll(file);
    std::vector<std::int32_t> samples;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return samples;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    bool is24 = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::size_t size = u32(at + 4);
        if (id == "fmt " && at + 8 + 16 <= bytes.size()) {
            is24 = static_cast<unsigned char>(bytes[at + 8 + 14]) == 24;
            if (channels != nullptr)
                *channels = static_cast<unsigned char>(bytes[at + 10]) |
                            static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 11])) << 8;
        }
        if (id == "data") {
            // A writer stopped by a signal may leave the size it began with.
            if (size == 0 || size == 0xFFFFFFFFu || at + 8 + size > bytes.size())
                size = bytes.size() - at - 8;
            if (!is24) return samples;
            for (std::size_t i = at + 8; i + 3 <= at + 8 + size; i += 3) {
                const std::uint32_t v = static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                        static_cast<unsigned char>(bytes[i + 2]) << 16;
                samples.push_back(static_cast<std::int32_t>(v << 8) >> 8);
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The ramp frames `samples` (interleaved stereo) holds after the silence before the ramp,
// which must begin with the ramp's first frame unless gaps are allowed. Without `gapsAllowed` every
// frame must be the ramp's next one. With it (the engine counted lost periods, whose network
// packets hold what the source's ring held) silence and other ramp frames may come between, but
// every sample must still be silence or a ramp sample of its channel, bit-exact. -1 with `why`
// when a frame is wrong or there is no ramp.
inline long RampFrames(const std::vector<std::int32_t>& samples, std::size_t rampFrames,
                       bool gapsAllowed, std::string* why) {
    std::size_t at = 0;
    while (at + 1 < samples.size() && samples[at] == 0 && samples[at + 1] == 0) at += 2;
    if (at + 1 >= samples.size()) return *why = "no signal", -1;
    std::size_t next = 0;
    if (gapsAllowed && samples[at] > 0 && samples[at + 1] == -samples[at] &&
        static_cast<std::size_t>(samples[at]) <= rampFrames)
        next = static_cast<std::size_t>(samples[at]) - 1;  // the first frames went with a period
    long found = 0;
    for (; next < rampFrames && at + 1 < samples.size(); at += 2) {
        const std::int32_t l = samples[at], r = samples[at + 1];
        if (l == RampSample(next, 0) && r == RampSample(next, 1)) {
            ++next;
            ++found;
            continue;
        }
        const bool rampFrame = l > 0 && r == -l && static_cast<std::size_t>(l) <= rampFrames;
        // In a lost period the channels' buses may have been left at different frames: each
        // channel on its own is still silence or one of its own ramp samples.
        const auto channelSample = [&](std::int32_t v, int channel) {
            const std::int32_t k = channel == 0 ? v : -v;
            return v == 0 || (k > 0 && static_cast<std::size_t>(k) <= rampFrames);
        };
        const bool lostPeriodFrame = channelSample(l, 0) && channelSample(r, 1);
        if (next > 0 && gapsAllowed && (lostPeriodFrame || rampFrame)) {
            // Back in step from a later frame on; an earlier one is a lost period's stale data.
            if (rampFrame && static_cast<std::size_t>(l) > next) {
                next = static_cast<std::size_t>(l);
                ++found;
            }
            continue;
        }
        *why = "frame " + std::to_string(found) + " (ramp frame " + std::to_string(next) +
               "): " + std::to_string(l) + " " + std::to_string(r);
        return -1;
    }
    return found;
}

template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A host's playback data client: answers each request from the ramp, or from `programme` when
// one is given (interleaved stereo, its frame n at transport position n), one channel per
// stream (beyond two, as ChannelSample makes them), as 24-bit samples the way they lie in a WAV.
class RampPlayer final : public studio::ITarnPlaybackDataClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == studio::IID_ITarnPlaybackDataClient) {
            *out = static_cast<studio::ITarnPlaybackDataClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    HRESULT RequestData(GUID ticket, ULONG stream, LONGLONG start, ULONG length) override {
        ++requests;
        if (playback == nullptr || stream >= channels) return E_FAIL;
        auto* data = static_cast<std::uint8_t*>(CoTaskMemAlloc(std::size_t{length} * 3 + 3));
        if (data == nullptr) return E_OUTOFMEMORY;
        for (ULONG i = 0; i < length; ++i) {
            // Silence before the ramp's first frame and, unless it loops, after its last.
            LONGLONG frame = start + i;
            std::int32_t v = 0;
            if (programme != nullptr) {
                const auto frames = static_cast<LONGLONG>(programme->size() / 2);
                if (loop && frames > 0 && frame >= 0) frame %= frames;
                if (frame >= 0 && frame < frames)
                    v = ChannelSample(
                        (*programme)[2 * static_cast<std::size_t>(frame) + stream % 2], stream);
            } else if (frame >= 0 && frame < static_cast<LONGLONG>(kRampFrames)) {
                v = ChannelSample(RampSample(static_cast<std::size_t>(frame), stream % 2), stream);
            }
            for (int b = 0; b < 3; ++b) data[i * 3 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        // One part per request.
        if (playback->SetRequestPartCount(ticket, 1) != S_OK) ++refused;
        const HRESULT hr =
            playback->ProvideData(ticket, data, TarnSDT_24BIT, start, length, nullptr, 0);
        if (hr != S_OK) ++refused;
        furthest = std::max<LONGLONG>(furthest.load(), start + length);
        return S_OK;
    }
    HRESULT NotifyStall(LONGLONG) override {
        ++stalls;
        return S_OK;
    }
    HRESULT NotifyValue(LONGLONG) override { return S_OK; }
    HRESULT NotifyPosition(LONGLONG) override { return S_OK; }
    HRESULT NotifyCacheRequest() override { return S_OK; }

    studio::ITarnPlayback* playback = nullptr;
    const std::vector<std::int32_t>* programme = nullptr;
    ULONG channels = 2;  // the streams it answers
    bool loop = false;   // the programme over and over
    std::atomic<int> requests{0}, refused{0}, stalls{0};
    std::atomic<LONGLONG> furthest{0};

private:
    std::atomic<ULONG> references_{1};
};

// A host's record data client: keeps what each delivery holds, 24-bit stereo interleaved, in
// the order of the record positions, and the transport position of the first. With `Expect`,
// each of the given tickets is a pair of streams kept on its own; else every delivery is one.
class RampRecorder final : public studio::ITarnRecordDataClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == studio::IID_ITarnRecordDataClient) {
            *out = static_cast<studio::ITarnRecordDataClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }

    // Before recording starts.
    void Expect(std::vector<GUID> tickets) {
        std::lock_guard lock(lock_);
        tickets_ = std::move(tickets);
        pairs_.clear();
        pairs_.resize(std::max<std::size_t>(tickets_.size(), 1));
    }

    HRESULT DeliverRecordData(ITarnAudioData2* data) override {
        if (data == nullptr) return E_POINTER;
        LONGLONG sac = 0;
        ULONG length = 0;
        void* bytes = nullptr;
        GUID ticket{};
        const bool ticketed = data->GetTicket(&ticket) == S_OK;
        tagTarnStreamDataType type = TarnSDT_32BIT;
        if (data->GetSAC(&sac) != S_OK || data->GetLength(&length) != S_OK ||
            data->GetData(&bytes) != S_OK || data->GetDataType(&type) != S_OK ||
            type != TarnSDT_24BIT || bytes == nullptr) {
            ++malformed;
            return S_OK;
        }
        // An interleaved buffer's length counts the samples of both channels.
        if (length % 2 != 0) {
            ++malformed;
            return S_OK;
        }
        std::lock_guard lock(lock_);
        std::size_t index = 0;
        if (!tickets_.empty()) {
            const auto known = std::find(tickets_.begin(), tickets_.end(), ticket);
            if (!ticketed || known == tickets_.end()) {
                ++malformed;
                return S_OK;
            }
            index = static_cast<std::size_t>(known - tickets_.begin());
        }
        Pair& pair = pairs_[index];
        // Each delivery lands at its record position, as a workstation writes its file: a
        // period the engine lost leaves silence and what follows stays in place.
        if (!pair.started) {
            pair.firstSac = sac;
        } else if (sac != pair.next) {
            breaks_.push_back({index, sac, pair.next, static_cast<LONGLONG>(length / 2)});
            if (breaks++ == 0) {
                firstBreak_ = "pair " + std::to_string(index + 1) + " delivered " +
                             std::to_string(length / 2) + " frames at " + std::to_string(sac) +
                             " where " + std::to_string(pair.next) + " was next, " +
                             std::to_string(pair.next - pair.firstSac) + " frames into it";
            }
        }
        pair.started = true;
        const LONGLONG at = sac - pair.firstSac;
        if (at < 0 || at > pair.next - pair.firstSac + kMaxGapFrames) return S_OK;
        const std::size_t first = static_cast<std::size_t>(at) * 2;
        pair.samples.Grow(first + length);
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        for (ULONG i = 0; i < length; ++i) {
            const std::uint32_t v = b[i * 3] | b[i * 3 + 1] << 8 | b[i * 3 + 2] << 16;
            pair.samples[first + i] = static_cast<std::int32_t>(v << 8) >> 8;
        }
        pair.next = sac + length / 2;
        if (index == 0) {
            if (frames == 0) firstSac = pair.firstSac;
            frames += length / 2;
        }
        return S_OK;
    }
    HRESULT RecordRequestDone(GUID) override { return S_OK; }
    HRESULT NotifyRecordValue(ULONG, ULONG) override { return S_OK; }

    // The pair's samples from its first record position on.
    std::vector<std::int32_t> Samples(std::size_t pair = 0) {
        std::lock_guard lock(lock_);
        return pair < pairs_.size() ? pairs_[pair].samples.Copy() : std::vector<std::int32_t>{};
    }
    // The pair's first record position; false before it got any.
    bool FirstSac(std::size_t pair, LONGLONG* sac) {
        std::lock_guard lock(lock_);
        if (pair >= pairs_.size() || !pairs_[pair].started) return false;
        *sac = pairs_[pair].firstSac;
        return true;
    }
    // Of the first pair.
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> malformed{0};
    // Deliveries that did not follow on from the one before.
    std::atomic<int> breaks{0};
    // The first of them, so that a failed run says where its record broke.
    std::string FirstBreak() {
        std::lock_guard lock(lock_);
        return firstBreak_;
    }
    std::atomic<LONGLONG> firstSac{0};
    // Every delivery that did not follow on: the pair (from 0), the record position it came at,
    // the one that was next and the frames it held, in the order they came.
    struct Break {
        std::size_t pair = 0;
        LONGLONG at = 0, next = 0, frames = 0;
    };
    std::vector<Break> Breaks() {
        std::lock_guard lock(lock_);
        return breaks_;
    }

private:
    // A position further on than this is no record position of this run.
    static constexpr LONGLONG kMaxGapFrames = 60 * 48000;
    struct Pair {
        bool started = false;
        LONGLONG firstSac = 0, next = 0;
        BlockStore samples;
    };
    std::mutex lock_;
    std::string firstBreak_;
    std::vector<Break> breaks_;
    std::vector<GUID> tickets_;
    std::vector<Pair> pairs_{1};
    std::atomic<ULONG> references_{1};
};

}  // namespace tarn::com::road
