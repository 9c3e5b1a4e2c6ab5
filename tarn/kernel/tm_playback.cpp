/*
 * Opens the card driver, turns host track numbers into board-local ones, and passes settings and
 * packets on. Open has to come first, because Control and QueuePacket answer kTmNoDevice while
 * device_ is empty; ReadTrackCounts then narrows the limits that playback and record tracks are
 * checked against. Settings go through Control, which blocks until the driver has answered.
 * Packets go through QueuePacket, which may return while the driver still holds them and keeps a
 * Request in requests_ until it is reaped or cleared by Close. Host copies of the per-track
 * settings are guarded by imageLock_, the request list by requestLock_.
 */
#include "tarn/kernel/tm_playback.h"

#include <cstring>

#include "platform/core/wstring.h"
#include "platform/devices/device/version_resource.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/tessel_memory.h"
#include "tarn/kernel/tm_wrapper.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {

namespace {

namespace io {
constexpr DWORD kPlaybackPacket = 0x80422002;
constexpr DWORD kSpeedRatio = 0x80422040;
constexpr DWORD kRecordPacket = 0x80422081;
constexpr DWORD kSamplingRate = 0x80422180;
constexpr DWORD kBoardNumber = 0x80422204;
constexpr DWORD kReverseFlags = 0x80422250;
constexpr DWORD kPlaybackTrackCount = 0x80422480;
constexpr DWORD kRecordTrackCount = 0x80422484;
}  // namespace io

// Host track numbers of a second board of a multi-board bus start here.
constexpr ULONG kSecondBoardTracks = 152;
constexpr LONG kLoopGranule = 1280;

void Report(DWORD code, std::u16string_view insert = {}) {
    if (insert.empty()) {
        CMessage::Instance().Report(nullptr, platform::EVENTLOG_ERROR_TYPE, code, TRUE);
    } else {
        CMessage::Instance().Report(nullptr, platform::EVENTLOG_ERROR_TYPE, code, TRUE, 1, insert);
    }
}

// Whether the driver file's version is at least `required`; a missing or unreadable file is not.
bool DriverVersionAtLeast(const char16_t* file, DWORD required) {
    const auto windows = platform::devices::WindowsDirectory();
    if (!windows) return false;
    const auto text = platform::devices::ReadFileVersionText(*windows / "system32" / "drivers" /
                                                             platform::Utf16ToUtf8(file));
    const std::optional<DWORD> version = text ? PackFileVersion(*text) : std::nullopt;
    return version && *version >= required;
}

}  // namespace

// Until ReadTrackCounts succeeds, the track limits stand at their maxima of 152 and 128.
CTMPlayback::CTMPlayback(ULONG processingMode) : mode_(processingMode) {}

CTMPlayback::~CTMPlayback() { Close(); }

void CTMPlayback::Close() {
    // The handle waits for what the driver still holds; the requests outlive it.
    device_.reset();
    std::lock_guard guard(requestLock_);
    requests_.clear();
}

// The TMOnd check runs on every call, but the board driver's check and the opening only while
// device_ is empty. If a later step fails the handle stays open, so another call resumes at the
// sampling rate.
LONG CTMPlayback::Open(tmmanHandle dsp, ULONG dspNumber) {
    if (!DriverVersionAtLeast(u"TMOnd.sys", kTmOndRequiredVersion)) {
        Report(tarn::messages::kWrongOndrelDriverVersion);
        return -2;
    }
    if (!device_) {
        char name[260] = {};
        // One byte less than the zeroed buffer is offered, so the name stays terminated even when
        // it fills the space.
        if (TMWrapper::tmmanDSPGetTMOndDriverName(dspNumber, name, sizeof(name) - 1) != 0) return -1;
        const std::string path(name);
        // The PNX1300 file is the default for any driver name that contains neither X1700 nor
        // X1500.
        const char16_t* file = u"PNX1300.sys";
        DWORD message = tarn::messages::kWrongPnx1300DriverVersion;
        if (path.find("X1700") != std::string::npos) {
            file = u"PNX1700.sys";
            message = tarn::messages::kWrongPnx1700DriverVersion;
        } else if (path.find("X1500") != std::string::npos) {
            file = u"PNX1500.sys";
            message = tarn::messages::kWrongPnx1500DriverVersion;
        }
        if (!DriverVersionAtLeast(file, kPnxRequiredVersion)) {
            Report(message);
            return -2;
        }
        const std::u16string wide = platform::Utf8ToUtf16(path);
        // Overlapped mode lets QueuePacket leave requests pending; Control waits for its own
        // explicitly.
        device_ = platform::devices::CreateFileW(wide, 0, 0, 4 /* open always */,
                                                 platform::devices::FILE_FLAG_OVERLAPPED);
        if (!device_) {
            Report(tarn::messages::kDriverOpenFailed, wide);
            return -1;
        }
    }
    const ULONG rate = samplingRate_;
    if (Control(io::kSamplingRate, &rate, 4, nullptr, 0) != 0) return -1;
    dsp_ = dsp;
    dspNumber_ = dspNumber;
    tmmanDSPInfo info{};
    if (TMWrapper::tmmanDSPGetInfo(dsp, &info) != 0) return -1;
    cardOffset_ = info.words[0] - info.words[1];
    const ULONG number = dspNumber;
    if (Control(io::kBoardNumber, &number, 4, nullptr, 0) != 0) return -1;
    return 0;
}

LONG CTMPlayback::Control(DWORD code, const void* in, DWORD inLength, void* out,
                          DWORD outLength) {
    if (!device_) return kTmNoDevice;
    DWORD answer = 0;
    // A caller that wants no answer still gives the driver a four-byte buffer; what lands there is
    // dropped.
    if (out == nullptr) {
        out = &answer;
        outLength = sizeof(answer);
    }
    platform::Event done(platform::ResetMode::Manual);
    platform::devices::Overlapped request;
    request.event = &done;
    DWORD returned = 0;
    if (!platform::devices::DeviceIoControl(device_.get(), code, in, inLength, out, outLength,
                                            &returned, &request) &&
        ::GetLastError() != platform::devices::ERROR_IO_PENDING) {
        return kTmIoControlFailed;
    }
    // The wait must finish before returning, because the event, the request and possibly the
    // answer buffer live on this stack frame.
    return platform::devices::GetOverlappedResult(device_.get(), &request, &returned, TRUE)
               ? 0
               : kTmIoControlFailed;
}

// Both counts are read before either member changes, so a failed control leaves the old limits in
// place. Answers of 64 and 200 are stored as 64 and 128.
LONG CTMPlayback::ReadTrackCounts() {
    ULONG playback = 0;
    ULONG record = 0;
    if (LONG r = Control(io::kPlaybackTrackCount, nullptr, 0, &playback, 4)) return r;
    if (LONG r = Control(io::kRecordTrackCount, nullptr, 0, &record, 4)) return r;
    // Every image holds 152 and 128 tracks, whatever the driver claims.
    playbackTracks_ = std::min(playback, kTmMaxPlaybackTracks);
    recordTracks_ = std::min(record, kTmMaxRecordTracks);
    return 0;
}

// In modes 2 and 5 host track 155 becomes local track 3 and tracks below 152 are refused; mode 3
// refuses all, and other modes pass 0 to 151 unchanged. An accepted result is below
// playbackTracks_, at most 151, so it can index the host images and never equals kTmRefused (160).
LONG CTMPlayback::MapPlaybackTrack(ULONG track) const {
    ULONG local;
    switch (mode_) {
        case 2:
        case 5:
            if (track < kSecondBoardTracks) return kTmRefused;
            local = track - kSecondBoardTracks;
            break;
        case 3: return kTmRefused;
        default:
            if (track >= kSecondBoardTracks) return kTmRefused;
            local = track;
    }
    return local < playbackTracks_ ? static_cast<LONG>(local) : kTmRefused;
}

void CTMPlayback::ReapRequests() {
    // A finished request touches only its event, which the packet's owner keeps until the
    // packet is freed.
    std::lock_guard guard(requestLock_);
    requests_.remove_if([](const Request& r) {
        return r.overlapped.done.load(std::memory_order_acquire);
    });
}

LONG CTMPlayback::QueuePacket(DWORD code, __tagTarnKernelAudioPacket* packet, DWORD length) {
    if (!device_) return kTmNoDevice;
    ReapRequests();
    Request* request;
    {
        std::lock_guard guard(requestLock_);
        // A list keeps each element at a fixed address, which the driver needs while it holds the
        // overlapped structure and other requests come and go.
        request = &requests_.emplace_back();
    }
    request->event = KernelAudioPacketEvent(packet);
    request->overlapped.event = request->event.get();
    DWORD returned = 0;
    // Immediate completion and a pending request both count as queued; the caller learns of the
    // end through the packet's event.
    if (platform::devices::DeviceIoControl(device_.get(), code, nullptr, 0, packet, length,
                                           &returned, &request->overlapped) ||
        ::GetLastError() == platform::devices::ERROR_IO_PENDING) {
        return 0;
    }
    // A request the driver refused at once still completed on the event.
    return kTmIoControlFailed;
}

LONG CTMPlayback::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return kTmRefused;
    const LONG local = MapPlaybackTrack(packet->trackIndex);
    if (local == kTmRefused) {
        // Nothing goes to the driver; the waiter learns at once.
        SignalKernelAudioPacket(packet);
        return kTmRefused;
    }
    // The board-local number travels inside the packet, while trackIndex keeps the host's number.
    packet->backEndWord = static_cast<std::uint32_t>(local);
    // Only sample packets carry data behind the header; for other content the header alone is
    // sent.
    const DWORD length = packet->content == channel::kPacketContentSamples
                             ? packet->headerSize + packet->byteLength
                             : packet->headerSize;
    // The driver reads what the packet's memory holds, no more.
    if (packet->allocationSize != 0 &&
        static_cast<std::uint64_t>(length) > packet->allocationSize) {
        return kTmRefused;
    }
    return QueuePacket(io::kPlaybackPacket, packet, length);
}

LONG CTMPlayback::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return kTmRefused;
    packet->backEndWord = packet->trackIndex;
    if (packet->trackIndex >= recordTracks_ || packet->byteLength == 0) return kTmRefused;
    // The sum is made in 64 bits so that it cannot wrap below the allocation size: 256 plus
    // 0xFFFFFF80 would be just 0x80 in 32 bits.
    const std::uint64_t length = std::uint64_t{packet->headerSize} + packet->byteLength;
    if (packet->allocationSize != 0 && length > packet->allocationSize) return kTmRefused;
    return QueuePacket(io::kRecordPacket, packet, static_cast<DWORD>(length));
}

LONG CTMPlayback::SetPlaybackTrackSpeedRatio(ULONG track, float ratio) {
    const LONG local = MapPlaybackTrack(track);
    // Written as a negated comparison so that NaN is refused along with negative ratios.
    if (local == kTmRefused || !(ratio >= 0.0f)) return kTmRefused;
    if (ratio > GetVarispeedLimit()) ratio = GetVarispeedLimit();
    {
        std::lock_guard guard(imageLock_);
        speedRatio_[static_cast<std::size_t>(local)] = ratio;
    }
    return Control(io::kSpeedRatio, &ratio, 4, nullptr, 0);
}

// A refused track reads as 0.0, which is also the initial value of a track never set.
float CTMPlayback::GetPlaybackTrackSpeedRatio(ULONG track) const {
    const LONG local = MapPlaybackTrack(track);
    if (local == kTmRefused) return 0.0f;
    std::lock_guard guard(imageLock_);
    return speedRatio_[static_cast<std::size_t>(local)];
}

LONG CTMPlayback::SetPlaybackTrackReverse(ULONG track, BYTE reverse) {
    const LONG local = MapPlaybackTrack(track);
    if (local == kTmRefused) return kTmRefused;
    std::vector<BYTE> image;
    {
        std::lock_guard guard(imageLock_);
        BYTE& flag = reverse_[static_cast<std::size_t>(local)];
        // An unchanged flag costs no driver call.
        if (flag == reverse) return 0;
        flag = reverse;
        // The driver is sent the flags of all 152 tracks, not just the changed one. Copying them
        // under the lock gives Control a consistent image without holding imageLock_ during its
        // wait.
        image = reverse_;
    }
    return Control(io::kReverseFlags, image.data(), static_cast<DWORD>(image.size()), nullptr, 0);
}

LONG CTMPlayback::SetPlaybackTrackLoopPlayLength(ULONG track, LONG length) {
    const LONG local = MapPlaybackTrack(track);
    // Lengths are whole multiples of 1280: 2560 passes, while 1900, zero and negative values are
    // refused. The length is only stored here, with no driver call.
    if (local == kTmRefused || length < kLoopGranule || length % kLoopGranule != 0) return kTmRefused;
    std::lock_guard guard(imageLock_);
    loopLength_[static_cast<std::size_t>(local)] = length;
    return 0;
}

}  // namespace tarn::kernel
