/*
 * Opens an alsa-lib PCM with a fixed 16-bit interleaved layout and moves whole blocks of frames
 * through it. Open negotiates the hardware parameters and stores the granted period and the frame
 * size, which Write and Read then use to split a request and to step through the caller's memory.
 * Both retry after errors that alsa-lib can recover from, so callers see either the full count or
 * a negative code.
 */
#include "platform/devices/sound/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace platform::sound {

namespace {
// A PCM keeps no time when it is null, or a file writer over one: the file plugin has no clock
// of its own and names its slave in its configuration.
bool IsClockless(snd_pcm_t* pcm) {
    // The type settles most cases; only a file PCM needs its dump searched for the name of a null
    // slave.
    const snd_pcm_type_t type = snd_pcm_type(pcm);
    if (type == SND_PCM_TYPE_NULL) return true;
    if (type != SND_PCM_TYPE_FILE) return false;
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) < 0) return false;
    snd_pcm_dump_setup(pcm, out);
    snd_pcm_dump(pcm, out);
    char* text = nullptr;
    const std::size_t size = snd_output_buffer_string(out, &text);
    // The text belongs to the output object, so it is copied by length before the close frees it.
    const std::string dump(text != nullptr ? text : "", size);
    snd_output_close(out);
    return dump.find("Null PCM") != std::string::npos;
}
}  // namespace

AlsaPcm::~AlsaPcm() {
    if (pcm_ != nullptr) {
        // Drop discards frames still queued, so destruction does not wait for them to play.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
}

std::unique_ptr<AlsaPcm> AlsaPcm::Open(const std::string& name, bool capture, unsigned channels,
                                       unsigned rate, unsigned periodFrames, int* error) {
    int dummy = 0;
    // Lets the code below write err without checking whether the caller passed a pointer.
    int& err = error != nullptr ? *error : dummy;
    std::unique_ptr<AlsaPcm> pcm(new AlsaPcm());
    err = snd_pcm_open(&pcm->pcm_, PcmName(name).c_str(),
                       capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        // Nothing was opened, so the destructor must find null here. The later failures leave pcm_
        // set and rely on the destructor to close it.
        pcm->pcm_ = nullptr;
        return nullptr;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = periodFrames;
    // Room for a stalled moment of the machine: sixteen periods.
    snd_pcm_uframes_t buffer = periodFrames * 16;
    unsigned exact = rate;
    // The chain stops at the first refusal with its code in err. Access, format, channels and rate
    // must match exactly, while period and buffer size take the nearest value the PCM offers.
    if ((err = snd_pcm_hw_params_any(pcm->pcm_, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm->pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm->pcm_, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm->pcm_, hw, channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm->pcm_, hw, exact, 0)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(pcm->pcm_, hw, &period, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size_near(pcm->pcm_, hw, &buffer)) < 0 ||
        (err = snd_pcm_hw_params(pcm->pcm_, hw)) < 0) {
        return nullptr;
    }
    // The granted period can differ from the request, so it is read back; callers size their
    // blocks by it.
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    pcm->period_ = static_cast<unsigned>(period);
    // Two bytes a sample: a stereo frame takes 4.
    pcm->blockAlign_ = channels * 2;
    pcm->clockless_ = IsClockless(pcm->pcm_);
    if ((err = snd_pcm_prepare(pcm->pcm_)) < 0) return nullptr;
    err = 0;
    return pcm;
}

unsigned AlsaPcm::MaxChannels(const std::string& name, bool capture) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a PCM in use makes the query fail with 0 instead of waiting for it.
    if (snd_pcm_open(&pcm, PcmName(name).c_str(),
                     capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0) {
        return 0;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned channels = 0;
    // The format is narrowed first, so the maximum read next holds for 16-bit samples.
    if (snd_pcm_hw_params_any(pcm, hw) >= 0 &&
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0) {
        snd_pcm_hw_params_get_channels_max(hw, &channels);
    }
    snd_pcm_close(pcm);
    // Plug-ins that convert answer "any"; the layers speak at most eight.
    return channels > 8 ? 8 : channels;
}

// Writes at most one period at a time: 600 frames with a period of 256 go out as 256, 256 and 88
// if each call takes its whole run. An error that cannot be recovered from replaces the count,
// even when earlier frames were written.
long AlsaPcm::Write(const void* frames, unsigned long count) {
    const auto* bytes = static_cast<const std::uint8_t*>(frames);
    unsigned long done = 0;
    while (done < count) {
        const unsigned long run = std::min<unsigned long>(count - done, period_);
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes + done * blockAlign_, run);
        if (n < 0) {
            // After a recovery done has not moved, so the same run is tried again.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return n;
            continue;
        }
        done += static_cast<unsigned long>(n);
    }
    return static_cast<long>(done);
}

// Blocks until all the frames are in, adding up short reads; a positive result therefore equals
// count.
long AlsaPcm::Read(void* frames, unsigned long count) {
    auto* bytes = static_cast<std::uint8_t*>(frames);
    unsigned long done = 0;
    while (done < count) {
        // The file plug-in reads its input file at most a period at a time.
        const unsigned long run = std::min<unsigned long>(count - done, period_);
        const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, bytes + done * blockAlign_, run);
        if (n < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return n;
            continue;
        }
        done += static_cast<unsigned long>(n);
    }
    return static_cast<long>(done);
}

bool AlsaPcm::Wait(int ms) {
    const int result = snd_pcm_wait(pcm_, ms);
    // An error is recovered where possible and still counts as ready, so the caller goes on to its
    // read or write, which reports a lasting failure.
    if (result < 0) snd_pcm_recover(pcm_, result, 1);
    return result != 0;
}

}  // namespace platform::sound
