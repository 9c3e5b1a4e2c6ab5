/*
 * Drives the playback and record tracks of a DSP card through its kernel driver, with each
 * operation sent as a device control request. Many setters only change host images, vectors with
 * an entry per track guarded by imageLock_, and a later batch call sends whole images to the
 * driver. Open must succeed before requests can go out, and LinkBoardIoBlock must succeed before
 * the shared block in card memory can be read. Audio packets are queued without waiting and
 * complete on their own events, while other requests wait for the driver's answer. Direct I/O runs
 * either on a thread owned by the object or through descriptors that the caller signals.
 */
#include "tarn/kernel/dspcard/tm_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/wstring.h"
#include "platform/devices/device/version_resource.h"
#include "platform/rtx/hardware.h"
#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/tessel_memory.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "vncommon/threads/thread_priority.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {

namespace {

namespace io {
// The driver tells requests apart by these values alone, so they must match the ones it was built
// with. Reading and writing the same set of flags takes two codes, such as kReadEnabled and
// kWriteEnabled.
constexpr DWORD kPlaybackPacket = 0x80422002;
constexpr DWORD kTrackPosition = 0x80422004;
constexpr DWORD kAcknowledgeStalls = 0x80422008;
constexpr DWORD kStallFlags = 0x8042200C;
constexpr DWORD kFlushPlayback = 0x80422010;
constexpr DWORD kReadEnabled = 0x80422014;
constexpr DWORD kWriteEnabled = 0x80422018;
constexpr DWORD kPlayPosition = 0x8042201C;
constexpr DWORD kFirstPositions = 0x80422020;
constexpr DWORD kSecondPositions = 0x80422024;
constexpr DWORD kSpeedRatio = 0x80422040;
constexpr DWORD kReadVarispeed = 0x80422044;
constexpr DWORD kWriteVarispeed = 0x80422048;
constexpr DWORD kReadFilter = 0x8042204C;
constexpr DWORD kWriteFilter = 0x80422050;
constexpr DWORD kTrackScrubQuality = 0x80422054;
constexpr DWORD kScrubQuality = 0x80422058;
constexpr DWORD kRecordPacket = 0x80422081;
constexpr DWORD kAcknowledgeRecordStalls = 0x80422088;
constexpr DWORD kRecordStallFlags = 0x8042208C;
constexpr DWORD kFlushRecord = 0x80422090;
constexpr DWORD kReadRecordEnabled = 0x80422094;
constexpr DWORD kWriteRecordEnabled = 0x80422098;
constexpr DWORD kRecordSegment = 0x8042209C;
constexpr DWORD kRecordPosition = 0x804220A0;
constexpr DWORD kRecordFirstValues = 0x804220A4;
constexpr DWORD kRecordMaxAlignment = 0x804220C0;
constexpr DWORD kRecordAlignment = 0x804220C4;
constexpr DWORD kComputePosition = 0x80422104;
constexpr DWORD kBoardIoBlock = 0x80422140;
constexpr DWORD kSamplingRate = 0x80422180;
constexpr DWORD kFrameSize = 0x804221C4;
constexpr DWORD kBoardNumber = 0x80422204;
constexpr DWORD kEndPosition = 0x8042221C;
constexpr DWORD kPostPosition = 0x80422220;
constexpr DWORD kTwoPositions = 0x80422224;
constexpr DWORD kCacheThreshold = 0x80422240;
constexpr DWORD kStallThreshold = 0x80422244;
constexpr DWORD kForwardLength = 0x80422248;
constexpr DWORD kBackwardLength = 0x8042224C;
constexpr DWORD kReverseFlags = 0x80422250;
constexpr DWORD kReversed = 0x80422254;
constexpr DWORD kRecordAvailable = 0x80422260;
constexpr DWORD kPciOverloads = 0x80422400;
constexpr DWORD kPciLoad = 0x80422404;
constexpr DWORD kPciSecondCounter = 0x80422408;
constexpr DWORD kAddOffsets = 0x80422440;
constexpr DWORD kCommitSwitches = 0x80422448;
constexpr DWORD kPlaybackTrackCount = 0x80422480;
constexpr DWORD kRecordTrackCount = 0x80422484;
constexpr DWORD kDsdFlag = 0x804224C0;
constexpr DWORD kLoopFlags = 0x80422580;
constexpr DWORD kLoopStarts = 0x80422584;
constexpr DWORD kLoopLengths = 0x80422588;
constexpr DWORD kLoopCount = 0x8042258C;
constexpr DWORD kLoopNumbers = 0x80422590;
constexpr DWORD kBoardCallTwo = 0x80422640;
constexpr DWORD kBoardCall = 0x80422644;
constexpr DWORD kMapDirectIO = 0x80422800;
constexpr DWORD kUnmapDirectIO = 0x80422804;
constexpr DWORD kDirectIOInput = 0x80422808;
constexpr DWORD kDirectIOOutput = 0x8042280C;
}  // namespace io

// The board I/O block as the interface reads it.
constexpr std::uint32_t kIoBlockSize = 136;
// Byte offsets into the block. ReadBlockWords takes seven words from 84 up to 112, which includes
// the frame counter at 104 and the acknowledged word at 108. The four extra words run from 120 to
// 136, exactly the end of the block.
constexpr std::size_t kHostSamplesAt = 8;
constexpr std::size_t kBlockIndexAt = 84;
constexpr std::size_t kFrameCounterAt = 104;
constexpr std::size_t kAcknowledgedAt = 108;
constexpr std::size_t kExtraWordsAt = 120;
constexpr int kDirectIOLevel = 31;

// Host track numbers of a second board of a multi-board bus start here.
constexpr ULONG kSecondBoardTracks = 152;
// A loop length must be a nonzero multiple of this: 2560 is accepted, while 640 and 1300 are
// refused.
constexpr LONG kLoopGranule = 1280;

// An empty insert selects the call without an insertion count, so a message text without
// placeholders gets no stray argument.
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
    // A file without version text and a text that cannot be packed both end as an empty optional,
    // so the two failures share one path below.
    const std::optional<DWORD> version = text ? PackFileVersion(*text) : std::nullopt;
    // This is a plain integer comparison, so it orders versions correctly only while
    // PackFileVersion puts the more significant parts in the higher bits. An equal version passes.
    return version && *version >= required;
}

// Copying the bytes avoids any demand on the alignment or type of the block. The caller must make
// sure that four bytes from the offset lie inside it.
std::uint32_t ReadWord(const std::byte* block, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, block + at, 4);
    return w;
}

}  // namespace

// The gate is a flag under a mutex rather than a held mutex, because it stays closed between two
// separate public calls and a std::mutex may only be unlocked by the thread that locked it. It is
// not recursive: a thread that enters twice waits for itself.
void CTMPlayback::Gate::Enter() {
    std::unique_lock guard(lock_);
    // The predicate is checked again after each wakeup, so a spurious one cannot let two holders
    // in.
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
}

void CTMPlayback::Gate::Leave() {
    {
        std::lock_guard guard(lock_);
        held_ = false;
    }
    // Notifying after the lock is released keeps the woken thread from blocking at once on that
    // same lock. One waiter is enough, since only one can enter.
    free_.notify_one();
}

CTMPlayback::CTMPlayback(ULONG processingMode) : CTMPlayback(processingMode, Settings{}) {}

CTMPlayback::CTMPlayback(ULONG processingMode, Settings settings)
    : mode_(processingMode), settings_(settings) {}

// The direct I/O thread waits on the event destroyed at the end, so it has to be joined first.
// Close stops the thread again, which does nothing once it has been joined.
CTMPlayback::~CTMPlayback() {
    StopDirectIO();
    Close();
    if (directIOEventMade_ && directIOHandle_ != 0) TMWrapper::tmmanEventDestroy(directIOHandle_);
}

// The order matters: the thread uses both the device and the mapped card memory, and it sends its
// unmap request on the way out, so it must end while both still exist.
void CTMPlayback::Close() {
    StopDirectIO();
    if (device_) {
        // What the driver still holds ends now, aborted, on each packet's event.
        platform::devices::CancelIo(device_.get());
        device_.reset();
    }
    {
        std::lock_guard guard(requestLock_);
        // The request records go only after the cancel and the closing of the handle, because the
        // driver holds pointers to their overlapped structures while a packet is pending.
        requests_.clear();
    }
    // The block pointer aims into the mapping released just below. With it cleared first, later
    // callers of IoBlock see null and not an address that is no longer mapped.
    ioBlock_.store(nullptr);
    if (cardMemory_ != nullptr) {
        platform::rtx::RtUnmapMemory(cardMemory_);
        cardMemory_ = nullptr;
    }
}

// Returns 0 on success, -2 when a driver file is too old or its version cannot be read, and -1 for
// other failures. A failure after the device was opened leaves it open, and a later call then
// skips the name lookup and goes on from the sampling rate.
LONG CTMPlayback::Open(tmmanHandle dsp, ULONG dspNumber) {
    if (!DriverVersionAtLeast(u"TMOnd.sys", kTmOndRequiredVersion)) {
        Report(tarn::messages::kWrongOndrelDriverVersion);
        return -2;
    }
    if (!device_) {
        char name[260] = {};
        // The size passed is one less than the buffer, so the zero that initialises the last byte
        // stays and the text is terminated even when the name fills the rest.
        if (TMWrapper::tmmanDSPGetTMOndDriverName(dspNumber, name, sizeof(name) - 1) != 0) return -1;
        const std::string path(name);
        const char16_t* file = u"PNX1300.sys";
        DWORD message = tarn::messages::kWrongPnx1300DriverVersion;
        // The driver's device name tells which chip driver file to check. A name with neither
        // X1700 nor X1500 in it is checked against the PNX1300 file.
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
        // Overlapped mode lets queued packets stay pending while other control requests run on the
        // same handle. It also means that each request needs its own overlapped structure, even
        // the ones that are waited for.
        device_ = platform::devices::CreateFileW(wide, 0, 0, 4 /* open always */,
                                                 platform::devices::FILE_FLAG_OVERLAPPED);
        if (!device_) {
            Report(tarn::messages::kDriverOpenFailed, wide);
            return -1;
        }
    }
    // The rate comes from the member, so one given to SetSamplingRate before the device was open
    // is not lost: that call stores it and fails, and this request delivers it.
    const ULONG rate = samplingRate_;
    if (Control(io::kSamplingRate, &rate, 4, nullptr, 0) != 0) return -1;
    dsp_ = dsp;
    dspNumber_ = dspNumber;
    tmmanDSPInfo info{};
    if (TMWrapper::tmmanDSPGetInfo(dsp, &info) != 0) return -1;
    info_ = info;
    // The distance from a card address to the matching physical address, since words[0] is the
    // physical start of card memory and words[1] its start as the card sees it. With 0x9000 and
    // 0x1000 the offset is 0x8000, so card address 0x1200 is physical 0x9200.
    cardOffset_ = info.words[0] - info.words[1];
    const ULONG number = dspNumber;
    if (Control(io::kBoardNumber, &number, 4, nullptr, 0) != 0) return -1;
    if (!directIOEventMade_) {
        // Set before the attempt, so the event is tried once per object. If creation fails, the
        // handle stays 0 and the destructor has nothing to destroy.
        directIOEventMade_ = true;
        // The board number makes the name distinct for each board: board 1 gets E_TM_DIO1.
        const std::string name = "E_TM_DIO" + std::to_string(dspNumber);
        if (TMWrapper::tmmanEventCreate(dsp, name.c_str(), &directIOEvent_, 2, &directIOHandle_) != 0)
            directIOHandle_ = 0;
    }
    return 0;
}

// Sends one request and blocks until the driver has finished it. Failures come back as kTmNoDevice
// or kTmIoControlFailed, without the system error code. The number of bytes returned is not passed
// on, so callers preset their output buffers.
LONG CTMPlayback::Control(DWORD code, const void* in, DWORD inLength, void* out,
                          DWORD outLength) {
    if (!device_) return kTmNoDevice;
    DWORD answer = 0;
    // A request without an answer still gets a four-byte output buffer, so the driver always has
    // somewhere to write a status word.
    if (out == nullptr) {
        out = &answer;
        outLength = sizeof(answer);
    }
    // Each call has its own event, so calls from several threads can wait on the same handle
    // without waking each other.
    platform::Event done(platform::ResetMode::Manual);
    platform::devices::Overlapped request;
    request.event = &done;
    DWORD returned = 0;
    // A false result with ERROR_IO_PENDING means the request was accepted and is still running, so
    // only other errors count as failure here.
    if (!platform::devices::DeviceIoControl(device_.get(), code, in, inLength, out, outLength,
                                            &returned, &request) &&
        ::GetLastError() != platform::devices::ERROR_IO_PENDING) {
        return kTmIoControlFailed;
    }
    // The wait cannot be cut short: the event, the overlapped structure and often the caller's
    // buffers live on the stack, and the driver may write to them until the request completes.
    return platform::devices::GetOverlappedResult(device_.get(), &request, &returned, TRUE)
               ? 0
               : kTmIoControlFailed;
}

LONG CTMPlayback::ReadTrackCounts() {
    ULONG playback = 0;
    ULONG record = 0;
    if (LONG r = Control(io::kPlaybackTrackCount, nullptr, 0, &playback, 4)) return r;
    if (LONG r = Control(io::kRecordTrackCount, nullptr, 0, &record, 4)) return r;
    // Both counts are stored only after both reads succeed, so a failure keeps the previous pair.
    SetTrackCounts(playback, record);
    return 0;
}

void CTMPlayback::SetTrackCounts(ULONG playback, ULONG record) {
    // Every image holds 152 and 128 tracks, whatever the driver claims.
    playbackTracks_ = std::min(playback, kTmMaxPlaybackTracks);
    recordTracks_ = std::min(record, kTmMaxRecordTracks);
}

// Turns a host track number into the board's own number, which also indexes the host images. In
// modes 2 and 5, track 155 becomes 3 and track 100 is refused; in mode 3 nothing is accepted; in
// other modes 100 stays 100 and 155 is refused. The error value doubles as the failure mark, which
// works because ERROR_BAD_ARGUMENTS is 160 on Windows and local numbers stay below 152.
LONG CTMPlayback::MapPlaybackTrack(ULONG track) const {
    ULONG local;
    switch (mode_) {
        case 2:
        case 5:
            if (track < kSecondBoardTracks) return ERROR_BAD_ARGUMENTS;
            local = track - kSecondBoardTracks;
            break;
        case 3: return ERROR_BAD_ARGUMENTS;
        default:
            if (track >= kSecondBoardTracks) return ERROR_BAD_ARGUMENTS;
            local = track;
    }
    // The count is clamped to the image size in SetTrackCounts, so a number that passes here is a
    // valid index into every playback image.
    return local < playbackTracks_ ? static_cast<LONG>(local) : ERROR_BAD_ARGUMENTS;
}

void CTMPlayback::ReapRequests() {
    // A finished request touches only its event, which the packet's owner keeps until the
    // packet is freed.
    std::lock_guard guard(requestLock_);
    requests_.remove_if([](const Request& r) {
        return r.overlapped.done.load(std::memory_order_acquire);
    });
}

// A return of 0 means only that the driver accepted the packet. Its completion is learned from the
// packet's event, and the packet's memory must stay valid until then.
LONG CTMPlayback::QueuePacket(DWORD code, __tagTarnKernelAudioPacket* packet, DWORD length) {
    if (!device_) return kTmNoDevice;
    // Finished requests are dropped whenever a new one is queued, which keeps the list from
    // growing during long playback without a separate cleanup task.
    ReapRequests();
    Request* request;
    {
        std::lock_guard guard(requestLock_);
        // The driver keeps the address of the overlapped structure. A list never moves its
        // elements, so that address stays good while other requests are added or removed.
        request = &requests_.emplace_back();
    }
    request->event = KernelAudioPacketEvent(packet);
    request->overlapped.event = request->event.get();
    DWORD returned = 0;
    // The packet travels as the output buffer and there is no input buffer, so header and samples
    // are handled in place in the packet's own memory.
    if (platform::devices::DeviceIoControl(device_.get(), code, nullptr, 0, packet, length,
                                           &returned, &request->overlapped) ||
        ::GetLastError() == platform::devices::ERROR_IO_PENDING) {
        return 0;
    }
    // A request the driver refused at once still completed on the event.
    return kTmIoControlFailed;
}

// Checks the packet, writes the board's track number into it and queues it. The host number in
// trackIndex is left as it was, so the owner can still read it.
LONG CTMPlayback::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return ERROR_BAD_ARGUMENTS;
    const LONG local = MapPlaybackTrack(packet->trackIndex);
    if (local == ERROR_BAD_ARGUMENTS) {
        // Nothing goes to the driver; the waiter learns at once.
        SignalKernelAudioPacket(packet);
        return ERROR_BAD_ARGUMENTS;
    }
    packet->backEndWord = static_cast<std::uint32_t>(local);
    // Only sample packets carry data behind the header. With a 64-byte header and 5120 bytes of
    // samples the request covers 5184 bytes; any other content sends just the 64.
    const DWORD length = packet->content == channel::kPacketContentSamples
                             ? packet->headerSize + packet->byteLength
                             : packet->headerSize;
    // The driver reads what the packet's memory holds, no more.
    if (packet->allocationSize != 0 &&
        static_cast<std::uint64_t>(length) > packet->allocationSize) {
        return ERROR_BAD_ARGUMENTS;
    }
    return QueuePacket(io::kPlaybackPacket, packet, length);
}

// Record tracks have no second-board numbering, so the host number goes to the driver unchanged.
// An empty packet is refused, since there would be nothing to record into.
LONG CTMPlayback::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return ERROR_BAD_ARGUMENTS;
    packet->backEndWord = packet->trackIndex;
    if (packet->trackIndex >= recordTracks_ || packet->byteLength == 0) return ERROR_BAD_ARGUMENTS;
    // The sum is formed in 64 bits so that a huge byteLength cannot wrap to a small number and
    // slip past the allocation check. An allocationSize of 0 means that no size is known and skips
    // that check.
    const std::uint64_t length = std::uint64_t{packet->headerSize} + packet->byteLength;
    if (packet->allocationSize != 0 && length > packet->allocationSize) return ERROR_BAD_ARGUMENTS;
    return QueuePacket(io::kRecordPacket, packet, static_cast<DWORD>(length));
}

// ---- helpers -----------------------------------------------------------------------------

template <class T>
LONG CTMPlayback::SendImage(DWORD code, const std::vector<T>& image) {
    // The whole vector is sent, including entries beyond the tracks in use. Callers pass a copy
    // taken under imageLock_, so other threads can use the images while the driver works.
    return Control(code, image.data(), static_cast<DWORD>(image.size() * sizeof(T)), nullptr, 0);
}

// The driver fills a private buffer, which replaces the image in one step under the lock. Readers
// never see a half-filled image, and a failed request leaves the old one in place.
LONG CTMPlayback::ReadImage(DWORD code, std::vector<BYTE>& image) {
    std::vector<BYTE> read(image.size(), 0);
    if (LONG r = Control(code, nullptr, 0, read.data(), static_cast<DWORD>(read.size()))) return r;
    std::lock_guard guard(imageLock_);
    image = std::move(read);
    return 0;
}

// The images are replaced one by one, so a failure midway leaves the earlier ones fresh and the
// later ones as they were.
LONG CTMPlayback::ReadDriverFlags() {
    if (LONG r = ReadImage(io::kReadEnabled, enabled_)) return r;
    if (LONG r = ReadImage(io::kReadVarispeed, varispeed_)) return r;
    if (LONG r = ReadImage(io::kReadFilter, filter_)) return r;
    return ReadImage(io::kReadRecordEnabled, recordEnabled_);
}

// Uses the same failure mark as MapPlaybackTrack. It cannot be confused with a track, because the
// record count is clamped to 128.
LONG CTMPlayback::RecordTrack(ULONG track) const {
    return track < recordTracks_ ? static_cast<LONG>(track) : ERROR_BAD_ARGUMENTS;
}

LONG CTMPlayback::TrackValue(DWORD code, ULONG local, void* out, DWORD outLength) {
    const ULONG in = local;
    return Control(code, &in, 4, out, outLength);
}

// ---- timing and the board ------------------------------------------------------------------

LONG CTMPlayback::SetSamplingRate(ULONG rate, bool dsd64) {
    // Stored even when the request fails, so that the next Open sends it. The DSD flag is neither
    // stored nor sent unless the driver takes the rate.
    samplingRate_ = rate;
    if (LONG r = Control(io::kSamplingRate, &rate, 4, nullptr, 0)) return r;
    return SetDsdFlag(dsd64);
}

LONG CTMPlayback::SetDsdFlag(bool dsd64) {
    dsd64_ = dsd64;
    const ULONG flag = dsd64 ? 1 : 0;
    return Control(io::kDsdFlag, &flag, 4, nullptr, 0);
}

// The driver gets the size together with its reciprocal, as the bits of a float in the second
// word: 512 goes with 0.001953125. Zero is refused because it has no reciprocal.
LONG CTMPlayback::SetFrameSize(ULONG frameSize) {
    if (frameSize == 0) return ERROR_BAD_ARGUMENTS;
    frameSize_ = frameSize;
    std::uint32_t in[2] = {frameSize, 0};
    const float reciprocal = 1.0f / static_cast<float>(frameSize);
    std::memcpy(&in[1], &reciprocal, 4);
    return Control(io::kFrameSize, in, sizeof(in), nullptr, 0);
}

// Tells the driver where the block lies and makes it readable from the host. The range check uses
// 64-bit arithmetic so the sum cannot wrap: with card memory starting at 0x1000 and 0x2000 bytes
// long, 0x2F78 is the last address at which all 136 bytes fit.
LONG CTMPlayback::LinkBoardIoBlock(ULONG cardAddress) {
    if (!device_) return kTmNoDevice;
    // The block must lie whole in the card memory the information record describes.
    if (cardAddress < info_.words[1] ||
        std::uint64_t{cardAddress} - info_.words[1] + kIoBlockSize > info_.words[2])
        return ERROR_BAD_ARGUMENTS;
    if (LONG r = Control(io::kBoardIoBlock, &cardAddress, 4, nullptr, 0)) return r;
    // All of card memory is mapped once and kept until Close, so linking another address later
    // only moves the pointer inside the same mapping.
    if (cardMemory_ == nullptr) {
        LARGE_INTEGER physical{};
        physical.QuadPart = info_.words[0];
        cardMemory_ = static_cast<std::byte*>(
            platform::rtx::RtMapMemory(physical, info_.words[2], platform::rtx::MmNonCached));
        if (cardMemory_ == nullptr) return kTmIoControlFailed;
    }
    ioBlockAddress_ = cardAddress;
    // Published last, once the mapping exists, since the direct I/O thread starts to use the block
    // as soon as it sees a pointer that is not null.
    ioBlock_.store(cardMemory_ + (cardAddress - info_.words[1]));
    return 0;
}

std::byte* CTMPlayback::IoBlock() const { return ioBlock_.load(); }

// Reads the counter straight from card memory without a driver request, which makes it cheap to
// poll. It fails until a block has been linked, and a null pointer just tests for that.
LONG CTMPlayback::GetHostSamplePosition(LONGLONG* position) const {
    std::byte* block = IoBlock();
    if (block == nullptr) return kTmNoDevice;
    if (position != nullptr) {
        std::uint64_t value;
        std::memcpy(&value, block + kHostSamplesAt, 8);
        *position = static_cast<LONGLONG>(value);
    }
    return 0;
}

LONG CTMPlayback::BoardCall(ULONG word, BYTE value) {
    const std::uint32_t in[2] = {word, value};
    return Control(io::kBoardCallTwo, in, sizeof(in), nullptr, 0);
}

LONG CTMPlayback::BoardCall() { return Control(io::kBoardCall, nullptr, 0, nullptr, 0); }

// As in the other getters that ask the driver, the out pointer may be null. The request is still
// made and its status returned, and the caller's variable is written only on success.
LONG CTMPlayback::GetPCIOverloadCount(ULONG* count) {
    ULONG value = 0;
    if (LONG r = Control(io::kPciOverloads, nullptr, 0, &value, 4)) return r;
    if (count != nullptr) *count = value;
    return 0;
}

LONG CTMPlayback::GetPCISecondCounter(ULONG* count) {
    ULONG value = 0;
    if (LONG r = Control(io::kPciSecondCounter, nullptr, 0, &value, 4)) return r;
    if (count != nullptr) *count = value;
    return 0;
}

LONG CTMPlayback::GetPCILoad(float* load) {
    ULONG value = 0;
    if (LONG r = Control(io::kPciLoad, nullptr, 0, &value, 4)) return r;
    // The driver reports the load in twentieths, so a raw value of 50 gives 2.5.
    if (load != nullptr) *load = static_cast<float>(value) / 20.0f;
    return 0;
}

float CTMPlayback::GetPCILoad() {
    // Stays in place when the query fails, so a caller of this form gets 1.0 instead of an error.
    float load = 1.0f;
    GetPCILoad(&load);
    return load;
}

// ---- state batches -------------------------------------------------------------------------

LONG CTMPlayback::StopPlaybackProcessing() {
    // Opens a batch. The gate stays closed until StartPlaybackProcessing, even when the read below
    // fails, so every call must be followed by that one or the next batch waits forever. Fresh
    // flags are read so that tracks not touched in the batch are sent back as the driver had them.
    stateLock_.Enter();
    return ReadDriverFlags();
}

LONG CTMPlayback::StartPlaybackProcessing() {
    std::vector<LONGLONG> second, first, recordFirst, maxAlignment, alignment;
    std::vector<BYTE> enabled, varispeed, filter, recordEnabled;
    {
        // All nine images are copied under one lock, so they belong to the same moment, and no
        // setter has to wait for the driver calls that follow.
        std::lock_guard guard(imageLock_);
        second = secondPosition_;
        first = firstPosition_;
        enabled = enabled_;
        varispeed = varispeed_;
        filter = filter_;
        recordFirst = recordFirst_;
        maxAlignment = maxAlignment_;
        alignment = alignment_;
        recordEnabled = recordEnabled_;
    }
    // Positions go ahead of the enable flags, so a track is switched on only after its positions
    // have arrived. The first failure skips the remaining sends, and what was already sent stays
    // in force.
    LONG r = SendImage(io::kSecondPositions, second);
    if (r == 0) r = SendImage(io::kFirstPositions, first);
    if (r == 0) r = SendImage(io::kWriteEnabled, enabled);
    if (r == 0) r = SendImage(io::kWriteVarispeed, varispeed);
    if (r == 0) r = SendImage(io::kWriteFilter, filter);
    if (r == 0) r = SendImage(io::kRecordFirstValues, recordFirst);
    if (r == 0) r = SendImage(io::kRecordMaxAlignment, maxAlignment);
    if (r == 0) r = SendImage(io::kRecordAlignment, alignment);
    if (r == 0) r = SendImage(io::kWriteRecordEnabled, recordEnabled);
    // Reached on failure too, so that a refused image cannot block later batches.
    stateLock_.Leave();
    return r;
}

// Belongs between StopPlaybackProcessing and StartPlaybackProcessing. The first reloads the enable
// flags from the driver and would overwrite a value set earlier; the second sends what is set
// here.
LONG CTMPlayback::SetPlaybackTrackState(ULONG track, BYTE enabled, LONGLONG first, LONGLONG second) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(imageLock_);
    enabled_[local] = enabled;
    firstPosition_[local] = first;
    secondPosition_[local] = second;
    return 0;
}

LONG CTMPlayback::DriverFlag(DWORD read, LONG local, BYTE* out) {
    // All four images are read, as the batch reads them, but into copies: a getter between
    // the batches must not undo what the setters put in the host images.
    const DWORD codes[] = {io::kReadEnabled, io::kReadVarispeed, io::kReadFilter,
                           io::kReadRecordEnabled};
    // Sized for playback tracks, the larger of the two counts, so it can also hold the record
    // flags.
    BYTE wanted[kTmMaxPlaybackTracks] = {};
    for (DWORD c : codes) {
        BYTE image[kTmMaxPlaybackTracks] = {};
        const DWORD length = c == io::kReadRecordEnabled ? kTmMaxRecordTracks : kTmMaxPlaybackTracks;
        if (LONG r = Control(c, nullptr, 0, image, length)) return r;
        if (c == read) std::memcpy(wanted, image, length);
    }
    // Any nonzero byte from the driver is reported as 1.
    if (out != nullptr) *out = wanted[static_cast<std::size_t>(local)] != 0 ? 1 : 0;
    return 0;
}

// Asks the driver and not the host image, so a state set in an open batch shows up only after the
// batch has been sent.
LONG CTMPlayback::IsPlaybackTrackEnabled(ULONG track, BYTE* enabled) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    return DriverFlag(io::kReadEnabled, local, enabled);
}

// Works within a batch like the playback version, but takes just one position.
LONG CTMPlayback::SetRecordTrackState(ULONG track, BYTE enabled, LONGLONG first) {
    const LONG local = RecordTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(imageLock_);
    recordEnabled_[local] = enabled;
    recordFirst_[local] = first;
    return 0;
}

LONG CTMPlayback::IsRecordTrackEnabled(ULONG track, BYTE* enabled) {
    const LONG local = RecordTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    return DriverFlag(io::kReadRecordEnabled, local, enabled);
}

namespace {
// Takes the result of the track mapping directly, so the range check and the locking sit in one
// place. The value must have exactly the element type of the image, which is why callers write
// BYTE{1} or cast to a 32-bit integer.
template <class T>
LONG Store(LONG local, std::vector<T>& image, T value, std::mutex& lock) {
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(lock);
    image[static_cast<std::size_t>(local)] = value;
    return 0;
}
// The counterpart of Store for values kept on the host. A null out pointer still checks the track.
template <class T>
LONG Load(LONG local, const std::vector<T>& image, T* out, std::mutex& lock) {
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(lock);
    if (out != nullptr) *out = image[static_cast<std::size_t>(local)];
    return 0;
}
}  // namespace

// Both alignment delays stay in the host images until StartPlaybackProcessing sends them. Their
// getters read those images, so they return a new value at once.
LONG CTMPlayback::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    return Store(RecordTrack(track), maxAlignment_, delay, imageLock_);
}
LONG CTMPlayback::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) const {
    return Load(RecordTrack(track), maxAlignment_, delay, imageLock_);
}
LONG CTMPlayback::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    return Store(RecordTrack(track), alignment_, delay, imageLock_);
}
LONG CTMPlayback::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) const {
    return Load(RecordTrack(track), alignment_, delay, imageLock_);
}
// Changes the image only, and the flag goes out with the batch. The matching getter asks the
// driver, so the two can differ until then.
LONG CTMPlayback::EnablePlaybackTrackVarispeed(ULONG track, BYTE on) {
    return Store(MapPlaybackTrack(track), varispeed_, on, imageLock_);
}
LONG CTMPlayback::IsPlaybackTrackVarispeedEnabled(ULONG track, BYTE* on) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    return DriverFlag(io::kReadVarispeed, local, on);
}
LONG CTMPlayback::EnablePlaybackTrackVarispeedFilter(ULONG track, BYTE on) {
    return Store(MapPlaybackTrack(track), filter_, on, imageLock_);
}
LONG CTMPlayback::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, BYTE* on) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    return DriverFlag(io::kReadFilter, local, on);
}

// ---- flushes, stalls, offsets, switches ----------------------------------------------------

LONG CTMPlayback::FlushPlaybackTrack(ULONG track) {
    // Only marks the track. Marks from several calls are gathered and go out together in
    // ApplyTrackFlushes.
    return Store(MapPlaybackTrack(track), flush_, BYTE{1}, imageLock_);
}
LONG CTMPlayback::FlushRecordTrack(ULONG track) {
    return Store(RecordTrack(track), recordFlush_, BYTE{1}, imageLock_);
}

// Sends the gathered flush marks, resets the host state of the flushed tracks and then reads the
// stall flags again. When a send fails, the marks stay set and the next call tries them again.
LONG CTMPlayback::ApplyTrackFlushes() {
    if (!device_) return kTmNoDevice;
    // The wait comes before the marks are copied, so a flush requested during it still joins this
    // round.
    if (settings_.flushSettle.count() > 0) std::this_thread::sleep_for(settings_.flushSettle);
    std::vector<BYTE> requests;
    {
        std::lock_guard guard(imageLock_);
        requests = flush_;
    }
    // Without a mark on a track in use the driver is not called at all. The copy decides both what
    // is sent and what is reset below, so a mark on another track set during the request survives
    // for the next round.
    if (std::any_of(requests.begin(), requests.begin() + playbackTracks_, [](BYTE b) { return b != 0; })) {
        if (SendImage(io::kFlushPlayback, requests) != 0) return kTmIoControlFailed;
        // Only the tracks flushed start over: the board's other tracks may be other studios'.
        std::lock_guard guard(imageLock_);
        for (std::size_t t = 0; t < playbackTracks_; ++t) {
            if (requests[t] == 0) continue;
            // A flushed track starts over enabled, at position zero and without varispeed, pending
            // offset or switch. The host images must say so too, or the next batch would send the
            // old state back.
            enabled_[t] = 1;
            varispeed_[t] = 0;
            speedRatio_[t] = 0.0f;
            stall_[t] = 0;
            flush_[t] = 0;
            firstPosition_[t] = 0;
            secondPosition_[t] = 0;
            offset_[t] = 0;
            pendingSwitch_[t] = 0;
        }
    }
    {
        std::lock_guard guard(imageLock_);
        requests = recordFlush_;
    }
    // The record side follows the same steps, but is reached only if the playback flush was not
    // refused.
    if (std::any_of(requests.begin(), requests.begin() + recordTracks_, [](BYTE b) { return b != 0; })) {
        if (SendImage(io::kFlushRecord, requests) != 0) return kTmIoControlFailed;
        std::lock_guard guard(imageLock_);
        for (std::size_t t = 0; t < recordTracks_; ++t) {
            if (requests[t] == 0) continue;
            recordEnabled_[t] = 1;
            recordStall_[t] = 0;
            recordFlush_[t] = 0;
            recordFirst_[t] = 0;
        }
    }
    return RefreshStreamStatus();
}

// Replaces both stall images with the driver's flags. A clear requested but not yet acknowledged
// is overwritten as well.
LONG CTMPlayback::RefreshStreamStatus() {
    if (LONG r = ReadImage(io::kStallFlags, stall_)) return r;
    return ReadImage(io::kRecordStallFlags, recordStall_);
}

// The stall images serve two purposes: a nonzero entry is a stall reported by the driver or a
// clear requested by the host, and both are sent as acknowledgements. Playback goes first, and if
// it fails the record stalls are left for a later call.
LONG CTMPlayback::AcknowledgeStreamStatus() {
    // Only what was sent is cleared: a stall cleared meanwhile goes with the next round.
    const auto send = [this](DWORD code, std::vector<BYTE>& image) -> LONG {
        std::vector<BYTE> acks;
        {
            std::lock_guard guard(imageLock_);
            acks = image;
        }
        // A failure returns before anything is cleared, so the same acknowledgements go out again
        // next time.
        if (LONG r = SendImage(code, acks)) return r;
        std::lock_guard guard(imageLock_);
        for (std::size_t t = 0; t < acks.size(); ++t)
            if (acks[t] != 0) image[t] = 0;
        return 0;
    };
    if (LONG r = send(io::kAcknowledgeStalls, stall_)) return r;
    return send(io::kAcknowledgeRecordStalls, recordStall_);
}

LONG CTMPlayback::GetPlaybackTrackStall(ULONG track, BYTE* stalled) const {
    return Load(MapPlaybackTrack(track), stall_, stalled, imageLock_);
}
LONG CTMPlayback::GetRecordTrackStall(ULONG track, BYTE* stalled) const {
    return Load(RecordTrack(track), recordStall_, stalled, imageLock_);
}
// Writes 1 and not 0, because the entry is an acknowledgement still to be sent. It drops to 0 once
// AcknowledgeStreamStatus has delivered it.
LONG CTMPlayback::ClearPlaybackTrackStall(ULONG track) {
    return Store(MapPlaybackTrack(track), stall_, BYTE{1}, imageLock_);
}
LONG CTMPlayback::ClearRecordTrackStall(ULONG track) {
    return Store(RecordTrack(track), recordStall_, BYTE{1}, imageLock_);
}

LONG CTMPlayback::SetPlaybackTrackOffset(ULONG track, LONGLONG offset) {
    // A second offset for the same track before the batch replaces the first and is not added to
    // it.
    return Store(MapPlaybackTrack(track), offset_, offset, imageLock_);
}

LONG CTMPlayback::ApplyPlaybackTrackOffsets() {
    std::vector<LONGLONG> offsets;
    {
        std::lock_guard guard(imageLock_);
        offsets = offset_;
    }
    if (LONG r = SendImage(io::kAddOffsets, offsets)) return r;
    // Offsets set meanwhile are kept for the next batch; the ones sent are spent.
    std::lock_guard guard(imageLock_);
    // Subtracting and not zeroing keeps a change made during the request. If 100 was sent and the
    // track was set to 250 meanwhile, 150 remains, so the driver receives 250 in total; an
    // untouched track ends at 0. After a failed send nothing is subtracted.
    for (std::size_t t = 0; t < offset_.size(); ++t) offset_[t] -= offsets[t];
    return 0;
}

LONG CTMPlayback::SetPlaybackTrackPendingSwitch(ULONG track, BYTE pending) {
    return Store(MapPlaybackTrack(track), pendingSwitch_, pending, imageLock_);
}

// Sends the flags without clearing them. They keep their values until the setter changes them or a
// flush resets the track.
LONG CTMPlayback::CommitPlaybackTrackSwitches() {
    std::vector<BYTE> switches;
    {
        std::lock_guard guard(imageLock_);
        switches = pendingSwitch_;
    }
    return SendImage(io::kCommitSwitches, switches);
}

// ---- per-track controls --------------------------------------------------------------------

LONG CTMPlayback::SetPlaybackTrackSpeedRatio(ULONG track, float ratio) {
    const LONG local = MapPlaybackTrack(track);
    // Written as a negated comparison so that NaN is refused along with negative ratios, because
    // every comparison with NaN is false.
    if (local == ERROR_BAD_ARGUMENTS || !(ratio >= 0.0f)) return ERROR_BAD_ARGUMENTS;
    // A ratio above the limit is lowered to it and not refused, and the getter then returns the
    // lowered value.
    if (ratio > GetVarispeedLimit()) ratio = GetVarispeedLimit();
    {
        std::lock_guard guard(imageLock_);
        speedRatio_[static_cast<std::size_t>(local)] = ratio;
    }
    return Control(io::kSpeedRatio, &ratio, 4, nullptr, 0);
}

// Returns the ratio last stored on the host. A track that is not on this board gives 0, the same
// value a flushed track has.
float CTMPlayback::GetPlaybackTrackSpeedRatio(ULONG track) const {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return 0.0f;
    std::lock_guard guard(imageLock_);
    return speedRatio_[static_cast<std::size_t>(local)];
}

LONG CTMPlayback::SetPlaybackTrackScrubQuality(ULONG track, ULONG quality) {
    if (MapPlaybackTrack(track) == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    return Control(io::kTrackScrubQuality, &quality, 4, nullptr, 0);
}

LONG CTMPlayback::SetScrubQuality(ULONG quality) {
    return Control(io::kScrubQuality, &quality, 4, nullptr, 0);
}

LONG CTMPlayback::SetPlaybackTrackCacheThreshold(ULONG track, ULONG value) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    // Threshold requests carry the board's track number followed by the value. They take effect at
    // once and are kept in no host image, so no batch sends them again.
    const std::uint32_t in[2] = {static_cast<std::uint32_t>(local), value};
    return Control(io::kCacheThreshold, in, sizeof(in), nullptr, 0);
}

LONG CTMPlayback::SetPlaybackTrackStallThreshold(ULONG track, ULONG value) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    const std::uint32_t in[2] = {static_cast<std::uint32_t>(local), value};
    return Control(io::kStallThreshold, in, sizeof(in), nullptr, 0);
}

LONG CTMPlayback::SetPlaybackTrackReverse(ULONG track, BYTE reverse) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::vector<BYTE> image;
    {
        std::lock_guard guard(imageLock_);
        BYTE& flag = reverse_[static_cast<std::size_t>(local)];
        // An unchanged flag costs no driver request. The comparison is by byte, so 1 and 2 count
        // as different.
        if (flag == reverse) return 0;
        flag = reverse;
        // The driver takes the flags of all tracks in one image, so the whole vector is copied
        // while the lock is held.
        image = reverse_;
    }
    return SendImage(io::kReverseFlags, image);
}

LONG CTMPlayback::IsPlaybackTrackReversed(ULONG track, BYTE* reversed) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    BYTE value = 0;
    if (LONG r = TrackValue(io::kReversed, static_cast<ULONG>(local), &value, 1)) return r;
    if (reversed != nullptr) *reversed = value;
    return 0;
}

// ---- positions and lengths -----------------------------------------------------------------

LONG CTMPlayback::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    // Word 0 holds the track and word 1 is padding, which puts the 64-bit position at byte 8 on
    // its natural alignment.
    std::uint32_t in[4] = {static_cast<std::uint32_t>(local), 0, 0, 0};
    std::memcpy(&in[2], &position, 8);
    return Control(io::kTrackPosition, in, sizeof(in), nullptr, 0);
}

LONG CTMPlayback::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    LONGLONG value = 0;
    if (LONG r = TrackValue(io::kPlayPosition, static_cast<ULONG>(local), &value, 8)) return r;
    if (position != nullptr) *position = value;
    return 0;
}

LONG CTMPlayback::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    if (RecordTrack(track) == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    LONGLONG value = 0;
    // The host number is passed as it is, because record tracks need no mapping.
    if (LONG r = TrackValue(io::kRecordPosition, track, &value, 8)) return r;
    if (position != nullptr) *position = value;
    return 0;
}

// The driver answers with a base, a scale and a count, and the position is the base minus count
// times scale. A base of 10000 with count 200 and scale 1.5 gives 9700.
LONG CTMPlayback::ComputePlaybackTrackPosition(ULONG track, LONGLONG value, LONGLONG* position) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::byte buffer[24] = {};
    const std::uint32_t t = static_cast<std::uint32_t>(local);
    std::memcpy(buffer, &t, 4);
    std::memcpy(buffer + 8, &value, 8);
    // One buffer serves as input and output, so the answer replaces the question. The base comes
    // back in the slot that held the value.
    if (LONG r = Control(io::kComputePosition, buffer, 24, buffer, 24)) return r;
    LONGLONG base;
    float scale;
    std::int32_t count;
    std::memcpy(&base, buffer + 8, 8);
    std::memcpy(&scale, buffer + 16, 4);
    std::memcpy(&count, buffer + 20, 4);
    const double product = static_cast<double>(count) * static_cast<double>(scale);
    // A product the answer cannot hold is the driver's fault, not a position.
    if (!(std::abs(product) < 9.0e18)) return kTmIoControlFailed;
    // The conversion drops the fraction toward zero, so a product of 2.75 takes 2 off the base.
    if (position != nullptr) *position = base - static_cast<LONGLONG>(product);
    return 0;
}

namespace {
// Builds the 24-byte request shared by the two posting calls: the track at 0 and the position at 8
// or 16, with the slot not used left at zero. The caller must keep the offset at 16 or below.
void PositionBuffer(std::byte (&buffer)[24], std::uint32_t track, std::size_t at, LONGLONG value) {
    std::memset(buffer, 0, 24);
    std::memcpy(buffer, &track, 4);
    std::memcpy(buffer + at, &value, 8);
}
}  // namespace

LONG CTMPlayback::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::byte buffer[24];
    PositionBuffer(buffer, static_cast<std::uint32_t>(local), 8, position);
    return Control(io::kPostPosition, buffer, 24, nullptr, 0);
}

LONG CTMPlayback::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::byte buffer[24];
    PositionBuffer(buffer, static_cast<std::uint32_t>(local), 16, position);
    return Control(io::kEndPosition, buffer, 24, nullptr, 0);
}

LONG CTMPlayback::GetPlaybackTrackPositions(ULONG track, LONGLONG* first, LONGLONG* second) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::byte buffer[24] = {};
    // The answer has the layout used for posting, with the two positions at bytes 8 and 16.
    // Neither output is written when the request fails.
    if (LONG r = TrackValue(io::kTwoPositions, static_cast<ULONG>(local), buffer, 24)) return r;
    if (first != nullptr) std::memcpy(first, buffer + 8, 8);
    if (second != nullptr) std::memcpy(second, buffer + 16, 8);
    return 0;
}

// Lengths are 32-bit values, unlike the 64-bit positions, so the answer is four bytes.
LONG CTMPlayback::GetPlaybackTrackForwardLength(ULONG track, LONG* length) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    LONG value = 0;
    if (LONG r = TrackValue(io::kForwardLength, static_cast<ULONG>(local), &value, 4)) return r;
    if (length != nullptr) *length = value;
    return 0;
}

LONG CTMPlayback::GetPlaybackTrackBackwardLength(ULONG track, LONG* length) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    LONG value = 0;
    if (LONG r = TrackValue(io::kBackwardLength, static_cast<ULONG>(local), &value, 4)) return r;
    if (length != nullptr) *length = value;
    return 0;
}

LONG CTMPlayback::GetRecordTrackAvailableLength(ULONG track, LONG* length) {
    if (RecordTrack(track) == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    LONG value = 0;
    if (LONG r = TrackValue(io::kRecordAvailable, track, &value, 4)) return r;
    if (length != nullptr) *length = value;
    return 0;
}

LONG CTMPlayback::AddRecordSegment(ULONG track, const ULONG (&words)[5]) {
    if (RecordTrack(track) == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    // The request is ten words: the track, the five given words and four that stay zero from the
    // initialiser.
    std::uint32_t in[10] = {track};
    for (std::size_t i = 0; i < 5; ++i) in[1 + i] = words[i];
    return Control(io::kRecordSegment, in, sizeof(in), nullptr, 0);
}

// ---- loop play -----------------------------------------------------------------------------

LONG CTMPlayback::LockPlaybackTracks() {
    // Checked before the gate is entered, so a failed call does not hold it. UnlockPlaybackTracks
    // may follow only a call that returned 0, because it opens the gate without checking who holds
    // it.
    if (!device_) return kTmNoDevice;
    loopLock_.Enter();
    return 0;
}

// Sends the loop settings gathered since the lock and then opens the gate, whether or not the
// driver took them.
LONG CTMPlayback::UnlockPlaybackTracks() {
    std::vector<BYTE> flags;
    std::vector<std::int32_t> starts, lengths, loops;
    {
        std::lock_guard guard(imageLock_);
        flags = loopPlay_;
        starts = loopStart_;
        lengths = loopLength_;
        loops = loops_;
    }
    LONG r = 0;
    // If the flags or the starts are refused, nothing more is sent. The lengths and loop numbers
    // are both tried even if one fails, and either failure is reported.
    if (SendImage(io::kLoopFlags, flags) != 0 || SendImage(io::kLoopStarts, starts) != 0) {
        r = kTmIoControlFailed;
    } else {
        const bool lengthsFailed = SendImage(io::kLoopLengths, lengths) != 0;
        const bool loopsFailed = SendImage(io::kLoopNumbers, loops) != 0;
        if (lengthsFailed || loopsFailed) r = kTmIoControlFailed;
    }
    loopLock_.Leave();
    return r;
}

LONG CTMPlayback::EnablePlaybackTrackLoopPlay(ULONG track, BYTE on) {
    return Store(MapPlaybackTrack(track), loopPlay_, on, imageLock_);
}

LONG CTMPlayback::SetPlaybackTrackLoopStart(ULONG track, LONG first, LONG second) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(imageLock_);
    // The image holds two values per track side by side: track 3 uses entries 6 and 7.
    loopStart_[2 * static_cast<std::size_t>(local)] = first;
    loopStart_[2 * static_cast<std::size_t>(local) + 1] = second;
    return 0;
}

LONG CTMPlayback::SetPlaybackTrackLoopPlayLength(ULONG track, LONG length) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS || length < kLoopGranule || length % kLoopGranule != 0)
        return ERROR_BAD_ARGUMENTS;
    std::lock_guard guard(imageLock_);
    loopLength_[static_cast<std::size_t>(local)] = length;
    return 0;
}

LONG CTMPlayback::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) {
    return Store(MapPlaybackTrack(track), loops_, static_cast<std::int32_t>(loops), imageLock_);
}

// Asks the driver for its loop count, a single byte. The number of loops requested is a separate
// value, kept in loops_.
LONG CTMPlayback::GetPlaybackTrackLoopCount(ULONG track, BYTE* loops) {
    const LONG local = MapPlaybackTrack(track);
    if (local == ERROR_BAD_ARGUMENTS) return ERROR_BAD_ARGUMENTS;
    BYTE value = 0;
    if (LONG r = TrackValue(io::kLoopCount, static_cast<ULONG>(local), &value, 1)) return r;
    if (loops != nullptr) *loops = value;
    return 0;
}

// ---- direct I/O ----------------------------------------------------------------------------

void CTMPlayback::ReadBlockWords(TMDirectIODescriptor& descriptor) const {
    // Until a block is linked all words read as zero. Afterwards block[0] is the buffer index at
    // 84, block[5] the frame counter at 104 and block[6] the acknowledged word at 108.
    std::byte* block = IoBlock();
    for (std::size_t i = 0; i < 7; ++i)
        descriptor.block[i] = block != nullptr ? ReadWord(block, kBlockIndexAt + 4 * i) : 0;
    for (std::size_t i = 0; i < 4; ++i)
        descriptor.extra[i] = block != nullptr ? ReadWord(block, kExtraWordsAt + 4 * i) : 0;
}

void CTMPlayback::AcknowledgeOutputBlock() {
    std::byte* block = IoBlock();
    if (block == nullptr) return;
    // Makes the acknowledged word equal to the frame counter as it stands now. This is a direct
    // write to card memory, so it needs no driver request.
    std::memcpy(block + kAcknowledgedAt, block + kFrameCounterAt, 4);
}

// The direct I/O thread holds callbackLock_ while it runs the callback, so once another thread
// returns from this call the old callback is no longer running and its user data can go. Passing
// null detaches the callback but leaves the thread in service.
HRESULT CTMPlayback::SetDirectIOCallback(TMDirectIOCallback callback, void* user) {
    {
        std::lock_guard guard(callbackLock_);
        callback_ = callback;
        callbackUser_ = user;
    }
    // Without a device the callback is only remembered. The thread starts when this is called
    // again after Open.
    if (callback == nullptr || !device_) return S_OK;
    std::lock_guard guard(threadLock_);
    if (directIOThread_.joinable()) return S_OK;
    // Set before the thread starts, or its loop could see false and end at once.
    directIORunning_.store(true);
    directIOThread_ = std::thread([this] { DirectIOThread(); });
    return S_OK;
}

void CTMPlayback::StopDirectIO() {
    std::thread thread;
    {
        std::lock_guard guard(threadLock_);
        // Moving the thread out under the lock gives it to exactly one caller, so two calls at
        // once cannot both join it. The join itself runs without the lock.
        thread = std::move(directIOThread_);
    }
    if (!thread.joinable()) return;
    // The flag has to fall before the event is set: the woken thread checks the flag first, and
    // with the order reversed it could go back to waiting and never be joined.
    directIORunning_.store(false);
    directIOEvent_.Set();
    thread.join();
}

// Maps the buffers, then serves one block per event until stopped, and unmaps them on the way out.
// Blocks are skipped while no I/O block is linked.
void CTMPlayback::DirectIOThread() {
    std::uint64_t buffers[2] = {0, 0};
    if (Control(io::kMapDirectIO, nullptr, 0, buffers, sizeof(buffers)) != 0) {
        Report(tarn::messages::kDirectIoBuffersError);
        directIORunning_.store(false);
        return;
    }
    // Raised only after the mapping succeeded. The callback inherits this priority, so it has to
    // finish quickly.
    SetThreadAbsolutePriority(THREAD_PRIORITY_TIME_CRITICAL, kDirectIOLevel);
    bool reported = false;
    ULONG_PTR inputs[kTmDirectIOMaxChannels];
    ULONG_PTR outputs[kTmDirectIOMaxChannels];
    while (directIORunning_.load()) {
        platform::WaitOne(directIOEvent_);
        // StopDirectIO uses the same event to wake the thread, so a wakeup does not prove that a
        // block is ready.
        if (!directIORunning_.load()) break;
        std::byte* block = IoBlock();
        if (block == nullptr) continue;
        // Each word is copied out of card memory once, so the values checked are the ones used,
        // even if the card changes the block in the meantime.
        const std::uint32_t index = ReadWord(block, kBlockIndexAt);
        const std::uint32_t word88 = ReadWord(block, 88);
        const std::uint32_t blockSize = ReadWord(block, 92);
        const std::uint32_t channels = ReadWord(block, 96);
        ULONG words[4];
        for (std::size_t i = 0; i < 4; ++i) words[i] = ReadWord(block, kExtraWordsAt + 4 * i);
        // The card writes these words; a block that points outside the lists or the buffers
        // is skipped rather than handed on.
        if (index > 1 || channels > kTmDirectIOMaxChannels ||
            std::uint64_t{blockSize} * channels > kTmDirectIOHalfSamples) {
            skippedBlocks_.fetch_add(1);
            // Every skipped block is counted, but only the first is reported, so a lasting fault
            // does not flood the event log.
            if (!reported) {
                reported = true;
                Report(tarn::messages::kDirectIoBuffersError);
            }
            continue;
        }
        // Input is signalled before the callback and output after it, once the callback has filled
        // the output buffers. Both signals and the acknowledgement are also sent when no callback
        // is set, so the exchange with the card goes on.
        Control(io::kDirectIOInput, &index, 4, nullptr, 0);
        {
            std::lock_guard guard(callbackLock_);
            if (callback_ != nullptr) {
                const auto base = [&](std::uint64_t value) {
                    // Each mapped value packs two 32-bit addresses, buffer 0 in the low half and
                    // buffer 1 in the high half. From 0x2000000010000000, index 1 selects
                    // 0x20000000.
                    return static_cast<ULONG_PTR>(static_cast<std::uint32_t>(value >> (32 * index)));
                };
                for (std::uint32_t i = 0; i < channels; ++i) {
                    // Channels lie one after another with four bytes per sample: with 256 samples
                    // per block, channel 2 starts 2048 bytes into the buffer.
                    const ULONG_PTR step = ULONG_PTR{i} * blockSize * 4;
                    outputs[i] = base(buffers[1]) + step;
                    inputs[i] = base(buffers[0]) + step;
                }
                callback_(callbackUser_, inputs, outputs, channels, word88, words);
            }
        }
        Control(io::kDirectIOOutput, &index, 4, nullptr, 0);
        AcknowledgeOutputBlock();
    }
    Control(io::kUnmapDirectIO, buffers, sizeof(buffers), nullptr, 0);
}

// For a caller that serves direct I/O itself: it gets the event to wait on, the mapped buffers and
// the current block words, and then uses the two signal calls for each block.
HRESULT CTMPlayback::OpenDirectIO(TMDirectIODescriptor* descriptor) {
    if (descriptor == nullptr) return E_INVALIDARG;
    std::uint64_t buffers[2] = {0, 0};
    if (Control(io::kMapDirectIO, nullptr, 0, buffers, sizeof(buffers)) != 0) {
        Report(tarn::messages::kDirectIoBuffersError);
        return E_FAIL;
    }
    // Kept so that GetDirectIOInfo can hand out the same buffers without mapping them again.
    mappedBuffers_[0] = buffers[0];
    mappedBuffers_[1] = buffers[1];
    descriptor->event = static_cast<std::uint32_t>(directIOHandle_);
    descriptor->buffers[0] = buffers[0];
    descriptor->buffers[1] = buffers[1];
    ReadBlockWords(*descriptor);
    return S_OK;
}

// Refreshes a descriptor without a driver request. The buffers are those of the last successful
// OpenDirectIO, while the block words are read anew.
HRESULT CTMPlayback::GetDirectIOInfo(TMDirectIODescriptor* descriptor) {
    if (descriptor == nullptr) return E_INVALIDARG;
    if (!device_) return E_FAIL;
    descriptor->event = static_cast<std::uint32_t>(directIOHandle_);
    descriptor->buffers[0] = mappedBuffers_[0];
    descriptor->buffers[1] = mappedBuffers_[1];
    ReadBlockWords(*descriptor);
    return S_OK;
}

HRESULT CTMPlayback::CloseDirectIO(TMDirectIODescriptor* descriptor) {
    if (descriptor == nullptr) return E_INVALIDARG;
    // The buffers to unmap come from the descriptor and not from the object, so the caller must
    // return the values OpenDirectIO gave it.
    const std::uint64_t buffers[2] = {descriptor->buffers[0], descriptor->buffers[1]};
    return Control(io::kUnmapDirectIO, buffers, sizeof(buffers), nullptr, 0) == 0 ? S_OK : E_FAIL;
}

HRESULT CTMPlayback::SignalDirectIOInput(TMDirectIODescriptor* descriptor) {
    if (descriptor == nullptr) return E_INVALIDARG;
    // The index is the descriptor's copy, so the caller has to refresh the descriptor for each
    // block or it signals an old buffer. Only 0 and 1 exist.
    const std::uint32_t index = descriptor->block[0];
    if (index > 1) return E_INVALIDARG;
    return Control(io::kDirectIOInput, &index, 4, nullptr, 0) == 0 ? S_OK : E_FAIL;
}

HRESULT CTMPlayback::SignalDirectIOOutput(TMDirectIODescriptor* descriptor) {
    if (descriptor == nullptr) return E_INVALIDARG;
    const std::uint32_t index = descriptor->block[0];
    if (index > 1) return E_INVALIDARG;
    if (Control(io::kDirectIOOutput, &index, 4, nullptr, 0) != 0) return E_FAIL;
    // The block is acknowledged only after the driver accepted the output signal, in the same
    // order as on the direct I/O thread. If the signal fails, the acknowledged word stays as it
    // was.
    AcknowledgeOutputBlock();
    return S_OK;
}

}  // namespace tarn::kernel
