/*
 * Runs one DSP card as a kernel factory. Init loads the manager library, opens the card, checks
 * its model, asks the driver for channel counts, finds the program folder in the registry and
 * starts the card program; a failure on the way undoes what was opened. After that, clock,
 * timecode and board requests go to the control object, while track and direct I/O requests go to
 * the playback object, and most methods only check their arguments and turn the card's status into
 * an HRESULT. Teardown runs in a fixed order, because the timecode worker, the program runner and
 * the card handle depend on one another. The DMA counters and the registered I/O engine share one
 * lock, apart from the rest.
 */
#include "tarn/kernel/ondrel/ondrel_factory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/devices/device/device.h"
#include "platform/registry/registry.h"
#include "platform/sync/sleep.h"
#include "tarn/kernel/dspcard/tm_control.h"
#include "tarn/kernel/dspcard/tm_playback.h"
#include "tarn/kernel/dspcard/tm_program_runner.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "tarn/kernel/effect_code.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;

// Init compares this with the low half of information word 4. The PCI ids tested further down
// carry the same number in their low half.
constexpr std::uint32_t kVendor = 0x1131;
constexpr std::uint32_t kStatusReset = 1;
constexpr std::uint32_t kStatusRunning = 2;
// Device control codes sent to the card's driver in Init; each is expected to return one full
// DWORD holding a channel count.
constexpr DWORD kIoPlaybackCount = 0x80422480;
constexpr DWORD kIoRecordCount = 0x80422484;
constexpr ULONG kSerialParameter = 68;
constexpr ULONG kVideoParameter = 50;
constexpr ULONG kRevisionParameter = 33;
// Bytes mapped and copied by ReadTimeCode. Taking the size from the record type keeps the copy
// from running past the caller's record.
constexpr std::size_t kTimeCodeBlockSize = sizeof(TimeCodeRecord);
// OutputLTCTimeCode writes at block + 72 + offset, where the offset is itself read from byte 52 of
// the block. With a block at 0x1000 and an offset of 20, the record lands at 0x1000 + 92 = 0x105C.
constexpr std::uint32_t kLtcRecordBase = 72;
constexpr std::uint32_t kLtcOffsetWord = 52;
constexpr std::uint32_t kLtcRecordSize = 20;

// The insert count and the insert are passed only when there is text, so a message without a
// placeholder is reported without a trailing argument.
void Report(DWORD code, WORD type = platform::EVENTLOG_ERROR_TYPE,
            std::u16string_view insert = {}) {
    if (insert.empty()) {
        CMessage::Instance().Report(nullptr, type, code, TRUE);
    } else {
        CMessage::Instance().Report(nullptr, type, code, TRUE, 1, insert);
    }
}

using platform::com::TaskString;
// Folds every non-zero card status into E_FAIL, so the number itself is lost here. The board
// setting methods further down return the raw status instead.
HRESULT FromStatus(LONG status) {
    return status == 0 ? S_OK : E_FAIL;
}

// The board's register window through the manager's view of it (word 3 of the record).
bool ReadWindow(const tmmanDSPInfo& info, std::uint32_t offset, std::uint32_t* value) {
    // The offset is rounded down to a multiple of four, so 0x103039 reads the word at 0x103038. A
    // missing table and a read that does not answer 1 both come back as false.
    const TarnRegisterWindowTable* table = TarnRegisterWindows();
    return table != nullptr && table->read(info.words[3], offset & ~3u, value) == 1;
}
// Counterpart of ReadWindow, with the same rounding and the same meaning of false. It writes the
// whole 32-bit word, so a caller that wants to change a few bits has to read first and merge.
bool WriteWindow(const tmmanDSPInfo& info, std::uint32_t offset, std::uint32_t value) {
    const TarnRegisterWindowTable* table = TarnRegisterWindows();
    return table != nullptr && table->write(info.words[3], offset & ~3u, value) == 1;
}

// Matches the full 32-bit id, device number in the high half (0x5400 or 0x5402) and vendor in the
// low half. Init uses the same test to decide whether register 0x103038 has to be cleared after a
// stop.
bool IsFirstSequenceBoard(std::uint32_t pciId) {
    return pciId == 0x54001131 || pciId == 0x54021131;
}
bool IsSecondSequenceBoard(std::uint32_t pciId) {
    return pciId == 0x54051131 || pciId == 0x54061131;
}

// Forces control bits 23 and 22 to the pattern 01, looks at the status register, pulses bit 18 low
// if status bit 1 is set, and finally puts bits 23 and 22 back. The delays and the order of the
// writes are part of the sequence.
void RunFirstSequence(const tmmanDSPInfo& info) {
    constexpr std::uint32_t kControl = 0x102C00, kStatus = 0x102C04;
    std::uint32_t control = 0;
    ReadWindow(info, kControl, &control);
    // Kept aside because the next write overwrites these two bits; the last write of the function
    // restores them.
    const std::uint32_t saved2223 = control & (3u << 22);
    // Clears bit 23 and sets bit 22, leaving the rest alone: 0x00C00000 becomes 0x00400000.
    control = (control & ~(1u << 23)) | (1u << 22);
    WriteWindow(info, kControl, control);
    std::uint32_t status = 0;
    ReadWindow(info, kStatus, &status);
    if (status & 2u) {
        // Read again after the first write so that the bits written back below come from the
        // register's current value. Bits 20 and 21 are saved from this reading.
        ReadWindow(info, kControl, &control);
        const std::uint32_t saved2021 = control & (3u << 20);
        // Bit 18 goes low together with bits 20 and 21, and stays low for the 1 ms sleep before it
        // is raised again.
        control &= ~((1u << 18) | (1u << 20) | (1u << 21));
        WriteWindow(info, kControl, control);
        platform::Sleep(1ms);
        control |= 1u << 18;
        WriteWindow(info, kControl, control);
        platform::Sleep(4ms);
        // Bits 20 and 21 get their old values only once bit 18 has been high for 4 ms; merging
        // them into the earlier write would drop that wait.
        control = (control & ~(3u << 20)) | saved2021;
        WriteWindow(info, kControl, control);
    }
    // Runs whether or not the pulse was given, because bits 22 and 23 were changed in both cases.
    // A fresh reading keeps the other bits as they now stand.
    ReadWindow(info, kControl, &control);
    control = (control & ~(3u << 22)) | saved2223;
    WriteWindow(info, kControl, control);
}

// Sets the mode register to a fixed value for the length of the sequence and restores it at the
// end. The reset register is driven in between, so an early return added here would leave the
// temporary mode in place.
void RunSecondSequence(const tmmanDSPInfo& info) {
    constexpr std::uint32_t kMode = 0x104000, kReset = 0x104010;
    std::uint32_t saved = 0;
    ReadWindow(info, kMode, &saved);
    WriteWindow(info, kMode, 0x0A000000);
    // 0x1000 is bit 12 alone. It is written and then read back, and the two following writes
    // happen only if the bit reads as set.
    WriteWindow(info, kReset, 0x1000);
    std::uint32_t reset = 0;
    ReadWindow(info, kReset, &reset);
    if (reset & (1u << 12)) {
        WriteWindow(info, kReset, 0x20000000);
        platform::Sleep(1ms);
        // Same value as before the 1 ms sleep with bit 13 added, so bit 13 goes from low to high
        // while bit 29 stays set.
        WriteWindow(info, kReset, 0x20002000);
    }
    WriteWindow(info, kMode, saved);
}

// Holds one use of the manager libraries for the span of a call.
class WrapperUse {
public:
    // Only a Load that answers 1 counts as a use. The destructor relies on this flag, so a failed
    // Load is not followed by an Unload.
    WrapperUse() : loaded_(TMWrapper::Load() == 1) {}
    ~WrapperUse() {
        if (loaded_) TMWrapper::Unload();
    }
    // A copy would carry the same flag and call Unload a second time for a single Load.
    WrapperUse(const WrapperUse&) = delete;
    WrapperUse& operator=(const WrapperUse&) = delete;
    bool Loaded() const { return loaded_; }

private:
    bool loaded_;
};

}  // namespace

// The ranges leave a gap: models 81 to 95, and those below 65 or above 105, give None, which Init
// refuses. Model 65 gives Pnx1300, 100 gives Pnx1500 and 101 gives Pnx1700.
DspFamily FamilyOfModel(ULONG model) {
    if (model >= 65 && model <= 80) return DspFamily::Pnx1300;
    if (model >= 96 && model <= 100) return DspFamily::Pnx1500;
    if (model >= 101 && model <= 105) return DspFamily::Pnx1700;
    return DspFamily::None;
}

// Name of the registry value that holds the program folder for the family. The null for None is
// not reached from Init, which has turned such models away before it asks.
const char16_t* FamilyFolderValue(DspFamily family) {
    switch (family) {
        case DspFamily::Pnx1300:
            return u"Path_tm32";
        case DspFamily::Pnx1500:
            return u"Path_tm3260";
        case DspFamily::Pnx1700:
            return u"Path_tm5250";
        case DspFamily::None:
            break;
    }
    return nullptr;
}

// Put in front of an effect's own file name, so a file "x" is looked up as "tm3260_x" on a Pnx1500
// card. LoadEffectCode tests for the null that None gives.
const char* FamilyCodePrefix(DspFamily family) {
    switch (family) {
        case DspFamily::Pnx1300:
            return "tm32_";
        case DspFamily::Pnx1500:
            return "tm3260_";
        case DspFamily::Pnx1700:
            return "tm5250_";
        case DspFamily::None:
            break;
    }
    return nullptr;
}

// Adds a slash only where the folder is non-empty and lacks a separator, so "/a" and "/a/" with
// "b" both give "/a/b". A result longer than the limit comes back empty rather than cut, since a
// shortened path could name another file; callers must test for empty. An empty folder yields the
// bare file name, which is relative.
std::string JoinDspPath(const std::string& folder, const std::string& file, std::size_t limit) {
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '/';
    path += file;
    if (path.size() > limit) return {};
    return path;
}

// Opens the board on its own, apart from any factory, and runs the register sequence that fits the
// PCI id in word 5. An id in neither group gives E_FAIL with no register touched. Each return
// after a successful open closes the handle first.
HRESULT IdentifyDSPBoard(ULONG dspNumber) {
    // Declared first so that its destructor runs last: the library stays loaded until after the
    // tmmanDSPClose calls below.
    WrapperUse use;
    if (!use.Loaded()) return E_FAIL;
    tmmanHandle dsp = 0;
    if (TMWrapper::tmmanDSPOpen(dspNumber, &dsp) != 0) {
        Report(messages::kDspOpenFailed);
        return E_FAIL;
    }
    tmmanDSPInfo info{};
    if (TMWrapper::tmmanDSPGetInfo(dsp, &info) != 0) {
        Report(messages::kDspGetInfoFailed);
        TMWrapper::tmmanDSPClose(dsp);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (IsFirstSequenceBoard(info.words[5])) {
        RunFirstSequence(info);
    } else if (IsSecondSequenceBoard(info.words[5])) {
        RunSecondSequence(info);
    } else {
        hr = E_FAIL;
    }
    TMWrapper::tmmanDSPClose(dsp);
    return hr;
}

// Only stores the waits, which Init later hands to the program runner for start and exit. The card
// is not touched before Init.
COndrelFactory::COndrelFactory(DspProgramWaits waits) : waits_(waits) {}

// The order of the steps matters: first the outside engine, then the worker, then the runner, and
// the card itself last.
COndrelFactory::~COndrelFactory() {
    // An engine still holding this board as I/O forgets it before it goes.
    IBoardIoEngine* engine = nullptr;
    CKernelHandler* board = nullptr;
    {
        // The lock covers only the swap. ForgetBoard is called after it is released, so an engine
        // that answers by calling UnregisterIoEngine does not meet a lock held by this thread.
        std::lock_guard guard(ioLock_);
        engine = std::exchange(ioEngine_, nullptr);
        board = ioBoard_;
    }
    if (engine != nullptr) engine->ForgetBoard(board);
    // The worker waits on the control's timecode event: it goes before the control.
    StopTimeCodeWorker();
    // The runner was started with the dsp_ handle, so it goes while that handle is still open.
    // CloseBoard does not touch runner_, which is why it is reset here.
    runner_.reset();
    CloseBoard();
}

// Undoes Init from whatever point it reached: resetting an empty pointer does nothing, and the
// handle and the library are each guarded by their own state. A second call is therefore harmless.
// It leaves runner_ alone, so a caller with a started program must reset that first.
void COndrelFactory::CloseBoard() {
    playback_.reset();
    tmAllocator_.reset();
    SetMemoryAllocator(nullptr);
    pendingControl_.reset();
    SetControl(nullptr);
    // A plain pointer to the control object that the base class holds; it has to be cleared along
    // with it. Most methods use this null as the sign that no board is ready.
    tmControl_ = nullptr;
    if (dsp_ != 0) {
        TMWrapper::tmmanDSPClose(dsp_);
        dsp_ = 0;
    }
    // Comes after the close above, because tmmanDSPClose is itself a call into the library being
    // released.
    if (wrapperLoaded_) {
        TMWrapper::Unload();
        wrapperLoaded_ = false;
    }
}

// Brings the card up in steps that build on each other: library, handle, model check, stop of an
// old program, channel counts, helper objects, folder, program, I/O block. Once the library is
// loaded, each failing return goes through CloseBoard, which sets dsp_ back to 0 so that Init may
// be called again. While a board is open, a further call is refused.
HRESULT COndrelFactory::Init(const FactoryInitArgs& args) {
    if (dsp_ != 0) return E_FAIL;
    StoreInitArgs(args);
    // Decides in IsSyncSourceSupported whether sources 0, 1 and 2 are offered.
    master_ = args.firstBoard != 0;
    secondFlag_ = args.lastBoard != 0;
    dspNumber_ = static_cast<ULONG>(args.boardIndex);
    storedValue_ = args.option;
    registryValue_ = args.valueB;
    frameSize_ = args.frameSize;
    SetBoardNumber(args.boardIndex);

    wrapperLoaded_ = TMWrapper::Load() == 1;
    if (!wrapperLoaded_) {
        Report(messages::kDspOpenFailed);
        return E_FAIL;
    }
    if (TMWrapper::tmmanDSPOpen(dspNumber_, &dsp_) != 0) {
        // Makes sure CloseBoard does not try to close a handle the failed open never delivered.
        dsp_ = 0;
        Report(messages::kDspOpenFailed);
        CloseBoard();
        return E_FAIL;
    }
    info_ = {};
    if (TMWrapper::tmmanDSPGetInfo(dsp_, &info_) != 0) {
        Report(messages::kDspGetInfoFailed);
        CloseBoard();
        return E_FAIL;
    }
    // Word 4 packs two numbers: the model in the high half and the vendor in the low half.
    // 0x00411131 means model 65 with vendor 0x1131, which is accepted as Pnx1300.
    const std::uint32_t subsystem = info_.words[4];
    const ULONG model = subsystem >> 16;
    // Models 65 to 80, the Pnx1300 range, need a frame of at least 64 samples. This is an argument
    // error and not a wrong card, hence the separate result code.
    if (model >= 65 && model <= 80 && frameSize_ < 64) {
        CloseBoard();
        return E_INVALIDARG;
    }
    if ((subsystem & 0xFFFFu) != kVendor || FamilyOfModel(model) == DspFamily::None) {
        CloseBoard();
        return E_FAIL;
    }
    model_ = model;

    // Starts at a value that is neither reset nor running, so if the call leaves it untouched the
    // code below reports a warning and goes on without stopping anything.
    std::uint32_t status = 0;
    TMWrapper::tmmanDSPGetStatus(dsp_, &status);
    // A program left running is stopped before a new one is started. A card in the reset state
    // needs nothing, and an unknown state is reported without failing Init.
    if (status == kStatusRunning) {
        TMWrapper::tmmanDSPStop(dsp_);
        if (IsFirstSequenceBoard(info_.words[5])) {
            std::uint32_t value = 0;
            // Clears the low four bits and keeps the others, so 0x1F becomes 0x10. The write
            // depends on the read having worked, as otherwise the other 28 bits would be
            // overwritten with zeros.
            if (ReadWindow(info_, 0x103038, &value)) WriteWindow(info_, 0x103038, value & ~0xFu);
        }
    } else if (status != kStatusReset) {
        Report(messages::kDspStatusUnknown, platform::EVENTLOG_WARNING_TYPE);
    }

    // The driver's channel counts.
    char driverName[260] = {};
    // Looks the driver up by board number, not by the open handle.
    if (TMWrapper::tmmanDSPGetTMOndDriverName(dspNumber_, driverName, sizeof driverName) != 0) {
        CloseBoard();
        return E_FAIL;
    }
    // Guarantees a terminator inside the buffer, so building the string below cannot read past its
    // end.
    driverName[sizeof driverName - 1] = 0;
    {
        const std::string name = driverName;
        auto device =
            platform::devices::CreateFileW(platform::Utf8ToUtf16(name), 0, 0, 4 /* open always */,
                                           platform::devices::FILE_FLAG_OVERLAPPED);
        if (!device) {
            Report(messages::kDriverOpenFailed, platform::EVENTLOG_ERROR_TYPE,
                   platform::Utf8ToUtf16(name));
            CloseBoard();
            return E_FAIL;
        }
        // Sends one request and waits for its end, so answer, event and request may live on the
        // stack. The fallback is used when the request fails or returns fewer bytes than a DWORD:
        // with two bytes returned, the half-filled answer is ignored.
        auto ask = [&](DWORD code, ULONG fallback) {
            DWORD answer = 0, returned = 0;
            platform::Event done(platform::ResetMode::Manual);
            platform::devices::Overlapped request;
            request.event = &done;
            BOOL ok = platform::devices::DeviceIoControl(device.get(), code, nullptr, 0, &answer,
                                                         sizeof answer, &returned, &request);
            // The device was opened for overlapped use, so a false result with this error means
            // the request is still under way. The TRUE below blocks until it has finished.
            if (!ok && ::GetLastError() == platform::devices::ERROR_IO_PENDING)
                ok =
                    platform::devices::GetOverlappedResult(device.get(), &request, &returned, TRUE);
            return ok && returned >= sizeof answer ? static_cast<ULONG>(answer) : fallback;
        };
        // Without a usable answer the largest track counts are assumed. The result sizes the
        // control and playback objects below and is also given to the card program.
        playbackChannels_ = ask(kIoPlaybackCount, kTmMaxPlaybackTracks);
        recordChannels_ = ask(kIoRecordCount, kTmMaxRecordTracks);
    }

    // Held in pendingControl_ until the program has started; only then does the base class receive
    // it. An earlier failure simply frees it in CloseBoard.
    pendingControl_ = std::make_unique<CTMControl>(frameSize_, playbackChannels_, recordChannels_);
    // Success codes differ between the helpers: the control and the allocator answer 1, the
    // playback object below answers 0.
    if (pendingControl_->Open(dsp_, dspNumber_) != 1) {
        Report(messages::kControllerAttachFailed);
        CloseBoard();
        return E_FAIL;
    }
    tmAllocator_ = std::make_unique<CTMMemoryAllocation>();
    if (tmAllocator_->Open(dsp_, dspNumber_) != 1) {
        Report(messages::kAllocatorAttachFailed);
        CloseBoard();
        return E_FAIL;
    }
    playback_ = std::make_unique<CTMPlayback>(static_cast<ULONG>(args.studioType));
    // Tracks beyond what the driver has are refused by the driver interface, not sent.
    playback_->SetTrackCounts(playbackChannels_, recordChannels_);
    if (playback_->Open(dsp_, dspNumber_) != 0) {
        CloseBoard();
        return E_FAIL;
    }
    playback_->SetFrameSize(frameSize_);

    // The program's folder. Without the key the program would come from the current folder:
    // refused as a missing value is.
    folder_.clear();
    {
        auto key = platform::RegistryKey::LocalMachine().Open(kTrimediaKey);
        bool found = false;
        if (key) {
            auto value = key.value.QueryString(FamilyFolderValue(Family()));
            // A relative folder would load from the current folder as well.
            if (value && !value.value.empty() && value.value.front() == u'/') {
                folder_ = platform::Utf16ToUtf8(value.value);
                found = true;
            }
        }
        // One message covers four cases: no key, no value, an empty value, and a value that does
        // not begin with a slash.
        if (!found) {
            Report(messages::kCardRegistryKeyMissing);
            CloseBoard();
            return E_FAIL;
        }
    }
    // An empty result means the joined path went over the limit, so nothing is started from a cut
    // path.
    programPath_ = JoinDspPath(folder_, kDspProgramFile);
    if (programPath_.empty()) {
        CloseBoard();
        return E_FAIL;
    }

    // The lettered fields do not line up with those of the arguments: valueA goes to valueE and
    // valueC to valueD, while valueB is kept in registryValue_ and not passed here. Match them by
    // position in this block, not by letter.
    TMProgramArguments program;
    program.dsp = dsp_;
    program.dspNumber = dspNumber_;
    program.programPath = programPath_;
    program.playbackTracks = playbackChannels_;
    program.recordTracks = recordChannels_;
    program.valueE = static_cast<LONG>(args.valueA);
    program.processingMode = args.studioType;
    program.valueD = static_cast<LONG>(args.valueC);
    program.frameSize = frameSize_;
    program.valueF = static_cast<LONG>(args.dspValue1);
    program.valueG = static_cast<LONG>(args.dspValue2);
    program.valueH = static_cast<LONG>(args.dspFlag);
    program.secondFlag = secondFlag_;
    // Kept in a local until Start answers 0, so a filled runner_ stands for a started program.
    auto runner = std::make_unique<CTMProgramRunner>(waits_.start, waits_.exit);
    if (runner->Start(program) != 0) {
        Report(messages::kDspStartFailed, platform::EVENTLOG_ERROR_TYPE,
               platform::Utf8ToUtf16(std::to_string(dspNumber_)));
        CloseBoard();
        return E_FAIL;
    }
    runner_ = std::move(runner);

    // The plain pointer is taken before the move, since pendingControl_ is empty afterwards. From
    // here on the base class holds the object and tmControl_ only refers to it.
    tmControl_ = pendingControl_.get();
    SetControl(std::move(pendingControl_));
    SetMemoryAllocator(tmAllocator_.get());
    // The control supplies the card address of the I/O block and the playback object is linked to
    // it. An address of 0 counts as failure even if the call succeeded. The runner is reset ahead
    // of CloseBoard here, as in the destructor.
    ULONG ioBlock = 0;
    if (tmControl_->GetBoardIoBlock(&ioBlock) != 0 || ioBlock == 0 ||
        playback_->LinkBoardIoBlock(ioBlock) != 0) {
        runner_.reset();
        CloseBoard();
        return E_FAIL;
    }
    // The result is not tested: a serial number that cannot be read does not make Init fail.
    // GetBoardNumber and GetDeviceLabel show this value.
    tmControl_->GetBoardParameter(kSerialParameter, &serial_);
    return S_OK;
}

// ---- rate ----

HRESULT COndrelFactory::SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                                        tagTarnAudioDataFormat input,
                                        tagTarnAudioDataFormat output) {
    if (tmControl_ == nullptr) return E_FAIL;
    // Converted once so that the control and the playback object get the same figure in Hz.
    const ULONG hz = static_cast<ULONG>(SamplingRateToHz(rate));
    if (tmControl_->SetSamplingRate(hz, mode, input, output) != 0) return E_FAIL;
    // Stored after the control has accepted the rate. FrameFactor reads it back, so the latencies
    // and the period length follow from here on.
    StoreSamplingRate(rate);
    if (playback_) {
        // The playback side is told only whether the mode is DSD64, not which of the other modes
        // is in use.
        if (playback_->SetSamplingRate(hz, mode == TarnAM_DSD64) != 0) return E_FAIL;
    }
    return S_OK;
}

// Passes the rate to the control without storing it, so the factor used for latencies stays that
// of the last SetSamplingRate.
HRESULT COndrelFactory::SyncSamplingRate(tagTarnSamplingRate rate) {
    if (tmControl_ == nullptr) return E_FAIL;
    return FromStatus(tmControl_->SyncSamplingRate(static_cast<ULONG>(SamplingRateToHz(rate))));
}

HRESULT COndrelFactory::IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) {
    // Needs no open board. The rates listed in the switch are refused by their value in Hz; any
    // other index from 0 to 13 is accepted, so index 14 gives 0. The answer is in *supported, and
    // the HRESULT is S_OK either way.
    if (supported == nullptr) return E_INVALIDARG;
    const LONG index = static_cast<LONG>(rate);
    switch (SamplingRateToHz(index)) {
        case 128000:
        case 64000:
        case 32000:
        case 24000:
        case 22050:
        case 256000:
            *supported = 0;
            break;
        default:
            *supported = index >= 0 && index <= 13 ? 1 : 0;
            break;
    }
    return S_OK;
}

// ---- timecode ----

HRESULT COndrelFactory::ReadTimeCode(TimeCodeRecord* record) {
    // S_OK here means that nothing was copied, for instance because there is no board or no block
    // yet. Only kTimeCodeRecordFilled tells the caller that the record holds new data.
    if (record == nullptr) return E_INVALIDARG;
    if (tmControl_ == nullptr || !tmAllocator_) return S_OK;
    // An address in card memory, not a pointer. Map turns it into a host pointer for the given
    // length, or null if it cannot.
    ULONG block = 0;
    if (tmControl_->GetBoardInformationBlock(&block) != 0 || block == 0) return S_OK;
    const void* host = tmAllocator_->Map(block, kTimeCodeBlockSize);
    if (host == nullptr) return S_OK;
    std::memcpy(record, host, kTimeCodeBlockSize);
    return kTimeCodeRecordFilled;
}

// The card is started first, so a refusal there leaves no worker thread waiting for timecode.
HRESULT COndrelFactory::StartTimeCode() {
    if (tmControl_ == nullptr) return E_FAIL;
    if (tmControl_->StartTimeCode() != 0) return E_FAIL;
    return StartTimeCodeWorker();
}

// Reverse order of StartTimeCode. The worker is stopped even when there is no control, and only
// the card step can then fail.
HRESULT COndrelFactory::StopTimeCode() {
    StopTimeCodeWorker();
    if (tmControl_ == nullptr) return E_FAIL;
    return FromStatus(tmControl_->StopTimeCode());
}

HRESULT COndrelFactory::OutputLTCTimeCode(const BYTE* record) {
    // The caller must supply at least kLtcRecordSize bytes; the length is not passed and so cannot
    // be checked here.
    if (record == nullptr) return E_INVALIDARG;
    if (tmControl_ == nullptr || !tmAllocator_) return E_FAIL;
    ULONG block = 0;
    if (tmControl_->GetBoardInformationBlock(&block) != 0 || block == 0) return E_FAIL;
    auto* info = static_cast<std::byte*>(tmAllocator_->Map(block, kTimeCodeBlockSize));
    if (info == nullptr) return E_FAIL;
    std::uint32_t offset = 0;
    // Copied bytewise rather than read through a cast pointer, which avoids any demand on
    // alignment.
    std::memcpy(&offset, info + kLtcOffsetWord, sizeof offset);
    // The offset comes from card memory: the target is checked as any card address is.
    const std::uint64_t target = std::uint64_t{block} + kLtcRecordBase + offset;
    // The sum is built in 64 bits so that an overflow shows. A block at 0xFFFFFFF0 with offset 0
    // gives 0x100000038 and is refused; in 32 bits it would have wrapped to 0x38.
    if (target > 0xFFFFFFFFull) return E_FAIL;
    void* host = tmAllocator_->Map(static_cast<std::uint32_t>(target), kLtcRecordSize);
    if (host == nullptr) return E_FAIL;
    std::memcpy(host, record, kLtcRecordSize);
    return S_OK;
}

// Despite its name it delivers a video format: the low five bits of the parameter, translated by
// VideoFormatOf. A parameter of 0x47 is looked up as 7. On failure *status is 0.
HRESULT COndrelFactory::GetTimeCodeBoardStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    if (tmControl_ == nullptr) return E_FAIL;
    ULONG value = 0;
    if (tmControl_->GetBoardParameter(kVideoParameter, &value) != 0) return E_FAIL;
    *status = static_cast<ULONG>(CTMControl::VideoFormatOf(value & 0x1F));
    return S_OK;
}

// This and the next two queries accept whatever value is asked about; the argument is unnamed
// because the answer does not depend on it.
HRESULT COndrelFactory::IsVideoFormatSupported(tagTarnVideoFormat, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 1;
    return S_OK;
}
HRESULT COndrelFactory::IsFrameRateSupported(tagTarnFrameRate, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 1;
    return S_OK;
}
HRESULT COndrelFactory::IsTimeCodeSourceSupported(tagTarnTimeCodeSource, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 1;
    return S_OK;
}

// Only sources 0 and 1 are reported as supported; anything else gives 0 with S_OK.
HRESULT COndrelFactory::IsReferenceSourceSupported(tagTarnReferenceSource source, LONG* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    const LONG s = static_cast<LONG>(source);
    *supported = s == 0 || s == 1 ? 1 : 0;
    return S_OK;
}

// Without a board this method and the two getters after it answer S_OK, not E_FAIL. The getters
// then leave *value as it was, so a caller should give it a starting value.
HRESULT COndrelFactory::SetTimeCodeValueD(LONG value) {
    return tmControl_ ? FromStatus(tmControl_->SetTimeCodeValueD(value)) : S_OK;
}
HRESULT COndrelFactory::GetTimeCodeValueD(LONG* value) {
    return tmControl_ ? FromStatus(tmControl_->GetTimeCodeValueD(value)) : S_OK;
}
HRESULT COndrelFactory::GetTimeCodeValueE(LONG* value) {
    return tmControl_ ? FromStatus(tmControl_->GetTimeCodeValueE(value)) : S_OK;
}

// With no board the loads are set to zero and the result is S_FALSE, which SUCCEEDED accepts;
// compare with S_OK to tell the cases apart. Either pointer may be null in that branch.
HRESULT COndrelFactory::GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) {
    if (tmControl_ == nullptr) {
        if (load != nullptr) *load = 0.0f;
        if (load2 != nullptr) *load2 = 0.0f;
        return S_FALSE;
    }
    tmControl_->GetLoad(core, load, load2);
    return S_OK;
}

// ---- sync ----

HRESULT COndrelFactory::IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    *present = 0;
    if (tmControl_ == nullptr) return E_FAIL;
    // Starts at 0 and is copied to *present even if the status reports an error, so the HRESULT
    // has to be looked at too.
    ULONG value = 0;
    const LONG status = tmControl_->IsInputSignalPresent(signal, &value);
    *present = static_cast<LONG>(value);
    return FromStatus(status);
}

HRESULT COndrelFactory::SetSyncSource(tagTarnSyncSource source) {
    if (tmControl_ == nullptr) return E_FAIL;
    const LONG status = tmControl_->SetSyncSource(source);
    // Remembers the source last asked for, which is what GetSyncSource returns; the card is not
    // read back for it. GetSyncStatus is the call that asks the card.
    syncSource_ = source;
    return FromStatus(status);
}

HRESULT COndrelFactory::GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) {
    if (tmControl_ == nullptr) return E_FAIL;
    return FromStatus(tmControl_->GetSyncStatus(signalToLock, locked));
}

HRESULT COndrelFactory::GetSyncSource(tagTarnSyncSource* source) {
    if (source == nullptr) return E_INVALIDARG;
    *source = syncSource_;
    return S_OK;
}

HRESULT COndrelFactory::IsSyncSourceSupported(tagTarnDCInputSelection selection,
                                              tagTarnSyncSource source, LONG* supported) {
    // Works in three stages: negative sources and the WAVE input support nothing, sources 0 to 2
    // depend only on the board being the first one, and the rest depend on the input. On a second
    // board with MADI input, only 4 and 4096 remain.
    if (supported == nullptr) return E_INVALIDARG;
    *supported = 0;
    const LONG s = static_cast<LONG>(source);
    if (s < 0 || selection == TarnDCIS_WAVE) return S_OK;
    // Returns at once, so for these three the switch below is not consulted.
    if (s == 0 || s == 1 || s == 2) {
        *supported = master_ ? 1 : 0;
        return S_OK;
    }
    switch (selection) {
        case TarnDCIS_ADAT:
        case TarnDCIS_SPDIF:
        case TarnDCIS_USB:
        case TarnDCIS_AESEBU:
        case TarnDCIS_TDIF:
        case TarnDCIS_FIREWIRE:
        case TarnDCIS_DUAL:
            *supported = s == 4 ? 1 : 0;
            break;
        case TarnDCIS_TDIFEXA:
        case TarnDCIS_TDIFEXB:
            *supported = s == 4 || s == 8 ? 1 : 0;
            break;
        // The one input listed here that does not offer source 4; it has four sources of its own
        // instead.
        case TarnDCIS_VELMAR:
            *supported = s == 256 || s == 512 || s == 1024 || s == 2048 ? 1 : 0;
            break;
        case TarnDCIS_MADI:
            *supported = s == 4 || s == 4096 ? 1 : 0;
            break;
        default:
            break;
    }
    return S_OK;
}

// The numbers handled are the same ten that GetSupportedSyncSources tries, so a source added to
// one belongs in the other. An unknown source gives E_FAIL with *name null. On success the caller
// receives a newly made string.
HRESULT COndrelFactory::GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    const char16_t* text = nullptr;
    switch (static_cast<LONG>(source)) {
        case 0:
            text = u"Internal";
            break;
        case 1:
            text = u"Video";
            break;
        case 2:
            text = u"WordClock";
            break;
        case 4:
            text = u"Audio Input";
            break;
        case 8:
            text = u"TDIF WordClock";
            break;
        case 256:
            text = u"DUA AES 1-2";
            break;
        case 512:
            text = u"DUA AES 3-4";
            break;
        case 1024:
            text = u"DUA AES Ref";
            break;
        case 2048:
            text = u"DUA WordClock";
            break;
        case 4096:
            text = u"MADI WordClock";
            break;
        default:
            return E_FAIL;
    }
    *name = TaskString(text);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Asks IsSyncSourceSupported about each candidate for the current input. A first board with ADAT
// input gets 0, 1, 2 and 4, so a count of 4; another board gets only 4. The caller takes over the
// list and frees it with CoTaskMemFree.
HRESULT COndrelFactory::GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) {
    if (sources == nullptr || count == nullptr) return E_INVALIDARG;
    *sources = nullptr;
    *count = 0;
    constexpr LONG kCandidates[] = {0, 1, 2, 4, 8, 256, 512, 1024, 2048, 4096};
    // Room for eleven entries while there are ten candidates, so the loop below cannot write past
    // the end.
    auto* list = static_cast<tagTarnSyncSource*>(CoTaskMemAlloc(11 * sizeof(tagTarnSyncSource)));
    if (list == nullptr) return E_OUTOFMEMORY;
    ULONG n = 0;
    for (LONG candidate : kCandidates) {
        LONG supported = 0;
        const auto source = static_cast<tagTarnSyncSource>(candidate);
        IsSyncSourceSupported(inputSelection_, source, &supported);
        if (supported) list[n++] = source;
    }
    // An empty result is not an error: the list is freed, and the caller sees null and 0 with
    // S_OK.
    if (n == 0) {
        CoTaskMemFree(list);
        return S_OK;
    }
    *sources = list;
    *count = n;
    return S_OK;
}

// Any non-zero value is sent as 1, so the card sees only 0 or 1.
HRESULT COndrelFactory::EnableWorkClock2FS(LONG enable) {
    if (tmControl_ == nullptr) return E_FAIL;
    return FromStatus(tmControl_->SetDoubleWorkClock(enable != 0 ? 1 : 0));
}
HRESULT COndrelFactory::IsWorkClock2FSEnabled(LONG* enabled) {
    if (tmControl_ == nullptr || enabled == nullptr) return E_FAIL;
    return FromStatus(tmControl_->GetDoubleWorkClock(enabled));
}
HRESULT COndrelFactory::StartTimer(ULONG period) {
    return tmControl_ ? FromStatus(tmControl_->StartDspTimer(period)) : E_FAIL;
}
HRESULT COndrelFactory::StopTimer() {
    return tmControl_ ? FromStatus(tmControl_->StopDspTimer()) : E_FAIL;
}
HRESULT COndrelFactory::SetTimerPeriod(ULONG period) {
    return tmControl_ ? FromStatus(tmControl_->SetDspTimerPeriod(period)) : E_FAIL;
}
// Delivers the name of the event, not a handle: the integer is a pointer to a newly made wide
// string, such as "E_TM_Timer0" for board 0. If the string cannot be made, *event is 0.
HRESULT COndrelFactory::GetTimerEvent(ULONG_PTR* event) {
    if (event == nullptr) return E_INVALIDARG;
    const std::u16string name = u"E_TM_Timer" + platform::Utf8ToUtf16(std::to_string(dspNumber_));
    LPWSTR text = TaskString(name);
    *event = reinterpret_cast<ULONG_PTR>(text);
    return text != nullptr ? S_OK : E_OUTOFMEMORY;
}
HRESULT COndrelFactory::GetHardwareStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    if (tmControl_ == nullptr) return E_FAIL;
    LONG value = 0;
    // Only the low four bits are passed on, so 0x25 is reported as 5. They are written whatever
    // the status says.
    const LONG r = tmControl_->GetHardwareStatus(&value);
    *status = static_cast<ULONG>(value) & 0xFu;
    return FromStatus(r);
}
HRESULT COndrelFactory::SendDCCommand(ULONG command, ULONG argument, ULONG* result) {
    if (tmControl_ == nullptr) return E_FAIL;
    return FromStatus(tmControl_->SendDCCommand(command, argument, result));
}

// ---- latencies and names ----

ULONG COndrelFactory::FrameFactor() {
    // Multiplier that belongs to the stored sampling rate, or 1 if the rate has none, so that a
    // product with it does not become zero.
    return static_cast<ULONG>(SamplingRateFactor(GetSamplingRate()).value_or(1));
}

// Latency is counted in whole frames: frame size times rate factor times multiplier. A frame of 64
// at factor 2 with multiplier 2 gives 256 samples. Input and output use two frames and processing
// uses one. No open board is needed.
HRESULT COndrelFactory::Latency(ULONG multiplier, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    *samples = frameSize_ * FrameFactor() * multiplier;
    return S_OK;
}

HRESULT COndrelFactory::GetInputLatency(ULONG* samples) {
    return Latency(2, samples);
}
HRESULT COndrelFactory::GetProcessingLatency(ULONG* samples) {
    return Latency(1, samples);
}
HRESULT COndrelFactory::GetOutputLatency(ULONG* samples) {
    return Latency(2, samples);
}

// Returns the serial number read from the card, not the index the board was opened with.
HRESULT COndrelFactory::GetBoardNumber(LONG* number) {
    if (number == nullptr) return E_INVALIDARG;
    *number = static_cast<LONG>(serial_);
    return S_OK;
}

// The number is padded with blanks to five places, so 42 becomes "#   42". Longer numbers are not
// cut, and the longest int still fits the buffer.
HRESULT COndrelFactory::GetDeviceLabel(LPWSTR* label) {
    if (label == nullptr) return E_INVALIDARG;
    char text[32];
    std::snprintf(text, sizeof text, "#%5d", static_cast<int>(serial_));
    *label = TaskString(platform::Utf8ToUtf16(text));
    return *label != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The pointer is cleared before the refusal, so a caller that frees it regardless does no harm.
HRESULT COndrelFactory::GetDCName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    return E_NOTIMPL;
}

// ---- direct I/O and board settings ----

HRESULT COndrelFactory::SetDirectIOBufferSize(ULONG samples) {
    return tmControl_ ? FromStatus(tmControl_->SetDirectIoBufferSize(samples)) : E_FAIL;
}
HRESULT COndrelFactory::GetDirectIOBlockSize(ULONG* samples) {
    return tmControl_ ? FromStatus(tmControl_->GetDirectIoBlockSize(samples)) : E_FAIL;
}
// The count arrives in pointer width and is cut to 32 bits. The first argument false selects the
// second ring; SetDirectIOFirstRing differs only by passing true.
HRESULT COndrelFactory::SetDirectIOSecondRing(ULONG_PTR count, ULONG on) {
    return tmControl_ ? FromStatus(tmControl_->SetDirectIoRing(false, static_cast<ULONG>(count),
                                                               on != 0))
                      : E_FAIL;
}
HRESULT COndrelFactory::SetDirectIOFirstRing(ULONG_PTR count, ULONG on) {
    return tmControl_ ? FromStatus(tmControl_->SetDirectIoRing(true, static_cast<ULONG>(count),
                                                               on != 0))
                      : E_FAIL;
}
// The playback object's own HRESULT is returned unchanged for the five descriptor calls from here
// on, unlike the track methods, which fold failures into E_FAIL.
HRESULT COndrelFactory::OpenDirectIO(TMDirectIODescriptor* descriptor) {
    return playback_ ? playback_->OpenDirectIO(descriptor) : E_FAIL;
}
HRESULT COndrelFactory::CloseDirectIO(TMDirectIODescriptor* descriptor) {
    return playback_ ? playback_->CloseDirectIO(descriptor) : E_FAIL;
}
HRESULT COndrelFactory::GetDirectIOInfo(TMDirectIODescriptor* descriptor) {
    return playback_ ? playback_->GetDirectIOInfo(descriptor) : E_FAIL;
}
HRESULT COndrelFactory::SignalDirectIOInput(TMDirectIODescriptor* descriptor) {
    return playback_ ? playback_->SignalDirectIOInput(descriptor) : E_FAIL;
}
HRESULT COndrelFactory::SignalDirectIOOutput(TMDirectIODescriptor* descriptor) {
    return playback_ ? playback_->SignalDirectIOOutput(descriptor) : E_FAIL;
}
// The event belongs to the playback object. The pointer stops being valid when CloseBoard frees
// that object, so it must not be kept beyond it.
HRESULT COndrelFactory::GetDirectIOBlockEvent(platform::Waitable** event) {
    if (event == nullptr) return E_INVALIDARG;
    *event = playback_ ? &playback_->DirectIOBlockEvent() : nullptr;
    return playback_ ? S_OK : E_FAIL;
}
bool COndrelFactory::CheckCommunicationOverload() {
    if (!playback_) return false;
    // A counter the driver cannot read says nothing either way.
    ULONG overloads = 0;
    ULONG dropped = 0;
    const bool overloaded = playback_->GetPCIOverloadCount(&overloads) == 0 && overloads != 0;
    // The second counter is read only if the first showed no overload. Either one being non-zero
    // is enough for true.
    return overloaded || (playback_->GetPCISecondCounter(&dropped) == 0 && dropped != 0);
}

HRESULT COndrelFactory::GetDMALoad(FLOAT* load) {
    if (load == nullptr) return E_INVALIDARG;
    *load = 0.0f;
    if (tmControl_ == nullptr) return E_FAIL;
    ULONG value = 0;
    const LONG r = tmControl_->GetDmaLoad(&value);
    *load = static_cast<FLOAT>(value);
    return FromStatus(r);
}
// From here to the board switches, the card's status is returned as it is, and 1 stands for no
// board. SUCCEEDED accepts 1 as well, so callers have to compare with 0.
HRESULT COndrelFactory::SetBoardSetting90(ULONG first, ULONG second) {
    return tmControl_ ? static_cast<HRESULT>(tmControl_->BoardSettingByte(first, second, nullptr))
                      : 1;
}
// Only the low byte of the third value is sent: 0x1FF arrives as 0xFF.
HRESULT COndrelFactory::SetBoardSetting91(ULONG first, ULONG second, ULONG third) {
    if (tmControl_ == nullptr) return 1;
    return static_cast<HRESULT>(
        tmControl_->BoardSetting(first, second, static_cast<BYTE>(third & 0xFFu)));
}
HRESULT COndrelFactory::GetBoardParameter(ULONG parameter, LONG* value) {
    if (tmControl_ == nullptr) return 1;
    ULONG v = 0;
    const LONG r = tmControl_->GetBoardParameter(parameter, &v);
    // The out pointer is optional. When given, it is written even if the card reported an error,
    // so check the result first.
    if (value != nullptr) *value = static_cast<LONG>(v);
    return static_cast<HRESULT>(r);
}
HRESULT COndrelFactory::SetBoardVarispeed(LONG code, LONG value) {
    return tmControl_ ? static_cast<HRESULT>(tmControl_->BoardVarispeed(
                            static_cast<ULONG>(code), static_cast<ULONG>(value)))
                      : 1;
}
// Defines a setter and a getter for one board switch; the third argument is the switch number
// given to the control. The setter passes the value on unchanged, without reducing it to 0 or 1.
#define TARN_ONDREL_SWITCH(SetName, GetName, which)                                           \
    HRESULT COndrelFactory::SetName(LONG value) {                                             \
        return tmControl_ ? static_cast<HRESULT>(                                             \
                                tmControl_->SetBoardSwitch(which, static_cast<ULONG>(value))) \
                          : 1;                                                                \
    }                                                                                         \
    HRESULT COndrelFactory::GetName(LONG* value) {                                            \
        if (tmControl_ == nullptr) return 1;                                                  \
        ULONG v = 0;                                                                          \
        const LONG r = tmControl_->GetBoardSwitch(which, &v);                                 \
        if (value != nullptr) *value = static_cast<LONG>(v);                                  \
        return static_cast<HRESULT>(r);                                                       \
    }
TARN_ONDREL_SWITCH(SetVideoInputTermination, GetVideoInputTermination, 0)
TARN_ONDREL_SWITCH(SetWordClockTermination, GetWordClockTermination, 1)
TARN_ONDREL_SWITCH(SetRS422Direction, GetRS422Direction, 2)
#undef TARN_ONDREL_SWITCH

HRESULT COndrelFactory::IsBoardRevisionMonitored(ULONG, LONG* monitored) {
    // The first argument is not used. Revisions 35 and 37 are monitored; if the revision cannot be
    // read, the answer stays 0 and the call still returns S_OK.
    if (monitored == nullptr) return E_INVALIDARG;
    *monitored = 0;
    if (tmControl_ == nullptr) return 1;
    ULONG revision = 0;
    if (tmControl_->GetBoardParameter(kRevisionParameter, &revision) == 0)
        *monitored = revision == 35 || revision == 37 ? 1 : 0;
    return S_OK;
}

// ---- tracks: the driver interface answers, any non-zero status is a failure -------------------

#define TARN_ONDREL_DRIVER(call)     \
    if (!playback_) return E_FAIL;   \
    return playback_->call == 0 ? S_OK : E_FAIL

namespace {
// A driver flag as 0 or 1; the out value is left alone on failure. `flag` is bound, not
// copied: it is read once the driver's call has written it.
HRESULT PutFlag(LONG status, const BYTE& flag, LONG* out) {
    // The driver may use any non-zero byte for true; callers here get exactly 1.
    if (status != 0) return E_FAIL;
    *out = flag != 0 ? 1 : 0;
    return S_OK;
}
}  // namespace

// The driver macro expands to a test of playback_ followed by a return, so it must be the last
// statement of a method. Argument checks have to come before it, as here.
HRESULT COndrelFactory::QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(QueuePlaybackPacket(packet));
}
HRESULT COndrelFactory::QueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(QueueRecordPacket(packet));
}
HRESULT COndrelFactory::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackPosition(track, position));
}
HRESULT COndrelFactory::AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) {
    // Converting to unsigned before the shift splits negative positions by their bits: -1 gives
    // two words of 0xFFFFFFFF.
    const auto u = [](LONGLONG v) { return static_cast<ULONGLONG>(v); };
    // Each 64-bit position is sent as two words, low half first. A start of 0x100000002 becomes
    // the words 2 and 1, followed by the two for the end and the caller's extra word.
    const ULONG words[5] = {static_cast<ULONG>(u(start)), static_cast<ULONG>(u(start) >> 32),
                            static_cast<ULONG>(u(end)), static_cast<ULONG>(u(end) >> 32), word};
    TARN_ONDREL_DRIVER(AddRecordSegment(track, words));
}
HRESULT COndrelFactory::FlushPlaybackTrack(ULONG track) {
    TARN_ONDREL_DRIVER(FlushPlaybackTrack(track));
}
HRESULT COndrelFactory::FlushRecordTrack(ULONG track) {
    TARN_ONDREL_DRIVER(FlushRecordTrack(track));
}
HRESULT COndrelFactory::StopPlaybackProcessing() {
    TARN_ONDREL_DRIVER(StopPlaybackProcessing());
}
HRESULT COndrelFactory::StartPlaybackProcessing() {
    TARN_ONDREL_DRIVER(StartPlaybackProcessing());
}
HRESULT COndrelFactory::RefreshStreamStatus() {
    TARN_ONDREL_DRIVER(RefreshStreamStatus());
}
HRESULT COndrelFactory::AcknowledgeStreamStatus() {
    TARN_ONDREL_DRIVER(AcknowledgeStreamStatus());
}
HRESULT COndrelFactory::ApplyTrackFlushes() {
    TARN_ONDREL_DRIVER(ApplyTrackFlushes());
}
// Pattern of the flag getters: the driver writes a local byte, and PutFlag converts it and leaves
// the caller's value untouched on failure. The macro does not fit, as it offers no place for the
// conversion.
HRESULT COndrelFactory::IsPlaybackTrackEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackEnabled(track, &flag), flag, enabled);
}
// The card keeps no track mode: on or off with the two positions is all it takes.
HRESULT COndrelFactory::SetPlaybackTrackState(ULONG track, LONG enable, LONGLONG start,
                                              LONGLONG end, LONG) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackState(track, enable != 0 ? 1 : 0, start, end));
}
HRESULT COndrelFactory::IsRecordTrackEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsRecordTrackEnabled(track, &flag), flag, enabled);
}
HRESULT COndrelFactory::SetRecordTrackState(ULONG track, LONG state, LONGLONG position) {
    TARN_ONDREL_DRIVER(SetRecordTrackState(track, state != 0 ? 1 : 0, position));
}
HRESULT COndrelFactory::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_ONDREL_DRIVER(SetRecordTrackMaxAlignmentDelay(track, delay));
}
// The caller's pointer goes straight to the driver interface, with no local value in between as
// the flag getters have. The other 64-bit getters below work the same way.
HRESULT COndrelFactory::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetRecordTrackMaxAlignmentDelay(track, delay));
}
HRESULT COndrelFactory::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    TARN_ONDREL_DRIVER(SetRecordTrackAlignmentDelay(track, delay));
}
HRESULT COndrelFactory::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (delay == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetRecordTrackAlignmentDelay(track, delay));
}
HRESULT COndrelFactory::IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackVarispeedEnabled(track, &flag), flag, enabled);
}
HRESULT COndrelFactory::EnablePlaybackTrackVarispeed(ULONG track, LONG enable) {
    TARN_ONDREL_DRIVER(EnablePlaybackTrackVarispeed(track, enable != 0 ? 1 : 0));
}
HRESULT COndrelFactory::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackVarispeedFilterEnabled(track, &flag), flag, enabled);
}
HRESULT COndrelFactory::EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable) {
    TARN_ONDREL_DRIVER(EnablePlaybackTrackVarispeedFilter(track, enable != 0 ? 1 : 0));
}
HRESULT COndrelFactory::GetPlaybackTrackSpeedRatio(ULONG track, DOUBLE* ratio) {
    if (ratio == nullptr) return E_INVALIDARG;
    // The ratio call returns the number itself and has no way to report an error, so the track is
    // checked through MapPlaybackTrack beforehand.
    if (!playback_ || playback_->MapPlaybackTrack(track) == ERROR_BAD_ARGUMENTS) return E_FAIL;
    *ratio = playback_->GetPlaybackTrackSpeedRatio(track);
    return S_OK;
}
// The ratio is narrowed to float on its way to the card, so 0.1 arrives as the nearest float and
// an exact comparison with the original double may fail.
HRESULT COndrelFactory::SetPlaybackTrackSpeedRatio(ULONG track, DOUBLE ratio) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackSpeedRatio(track, static_cast<float>(ratio)));
}
// Both pointers are optional. The maximum comes from a static method, so the limits can be asked
// for before Init.
HRESULT COndrelFactory::GetVarispeedLimit(DOUBLE* minimum, DOUBLE* maximum) {
    if (minimum != nullptr) *minimum = 0.0;
    if (maximum != nullptr) *maximum = CTMPlayback::GetVarispeedLimit();
    return S_OK;
}
HRESULT COndrelFactory::SetPlaybackTrackScrubQuality(ULONG track, tagTarnScrubQuality quality) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackScrubQuality(track, static_cast<ULONG>(quality)));
}
HRESULT COndrelFactory::SetScrubQuality(tagTarnScrubQuality quality) {
    TARN_ONDREL_DRIVER(SetScrubQuality(static_cast<ULONG>(quality)));
}
HRESULT COndrelFactory::SetPlaybackTrackOffset(ULONG track, LONGLONG offset) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackOffset(track, offset));
}
HRESULT COndrelFactory::ApplyPlaybackTrackOffsets() {
    TARN_ONDREL_DRIVER(ApplyPlaybackTrackOffsets());
}
HRESULT COndrelFactory::SetPlaybackTrackPendingSwitch(ULONG track, LONG pending) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackPendingSwitch(track, pending != 0 ? 1 : 0));
}
HRESULT COndrelFactory::CommitPlaybackTrackSwitches() {
    TARN_ONDREL_DRIVER(CommitPlaybackTrackSwitches());
}
HRESULT COndrelFactory::GetPlaybackTrackStall(ULONG track, LONG* stalled) {
    if (stalled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->GetPlaybackTrackStall(track, &flag), flag, stalled);
}
HRESULT COndrelFactory::GetRecordTrackStall(ULONG track, LONG* stalled) {
    if (stalled == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->GetRecordTrackStall(track, &flag), flag, stalled);
}
HRESULT COndrelFactory::ClearPlaybackTrackStall(ULONG track) {
    TARN_ONDREL_DRIVER(ClearPlaybackTrackStall(track));
}
HRESULT COndrelFactory::ClearRecordTrackStall(ULONG track) {
    TARN_ONDREL_DRIVER(ClearRecordTrackStall(track));
}
HRESULT COndrelFactory::GetHostSamplePosition(LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetHostSamplePosition(position));
}
HRESULT COndrelFactory::SetPlaybackTrackCacheThreshold(ULONG track, ULONG samples) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackCacheThreshold(track, samples));
}
HRESULT COndrelFactory::SetPlaybackTrackStallThreshold(ULONG track, ULONG samples) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackStallThreshold(track, samples));
}
HRESULT COndrelFactory::SetPlaybackTrackReverse(ULONG track, LONG reverse) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackReverse(track, reverse != 0 ? 1 : 0));
}
HRESULT COndrelFactory::IsPlaybackTrackReversed(ULONG track, LONG* reversed) {
    if (reversed == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    BYTE flag = 0;
    return PutFlag(playback_->IsPlaybackTrackReversed(track, &flag), flag, reversed);
}

namespace {
// A driver length as samples; the out value is left alone on failure (bound as PutFlag's).
HRESULT PutLength(LONG status, const LONG& length, ULONG* out) {
    // Negative lengths are reported as 0; cast directly, -5 would turn into 4294967291 samples.
    if (status != 0) return E_FAIL;
    *out = length < 0 ? 0 : static_cast<ULONG>(length);
    return S_OK;
}
}  // namespace

HRESULT COndrelFactory::GetPlaybackTrackForwardLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    LONG length = 0;
    return PutLength(playback_->GetPlaybackTrackForwardLength(track, &length), length, samples);
}
HRESULT COndrelFactory::GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    LONG length = 0;
    return PutLength(playback_->GetPlaybackTrackBackwardLength(track, &length), length, samples);
}
HRESULT COndrelFactory::GetRecordTrackAvailableLength(ULONG track, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    LONG length = 0;
    return PutLength(playback_->GetRecordTrackAvailableLength(track, &length), length, samples);
}
HRESULT COndrelFactory::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetPlaybackTrackPosition(track, position));
}
HRESULT COndrelFactory::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetRecordTrackPosition(track, position));
}
HRESULT COndrelFactory::ComputePlaybackTrackPosition(ULONG track, LONGLONG value,
                                                     LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(ComputePlaybackTrackPosition(track, value, position));
}
HRESULT COndrelFactory::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    TARN_ONDREL_DRIVER(PostPlaybackTrackPosition(track, position));
}
HRESULT COndrelFactory::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    TARN_ONDREL_DRIVER(PostPlaybackTrackEndPosition(track, position));
}
HRESULT COndrelFactory::GetPlaybackTrackPositions(ULONG track, LONGLONG* current,
                                                  LONGLONG* posted) {
    if (current == nullptr || posted == nullptr) return E_INVALIDARG;
    TARN_ONDREL_DRIVER(GetPlaybackTrackPositions(track, current, posted));
}
// Only the low byte of the value is sent, so 0x1234 goes out as 0x34. DeviceRequestB uses the form
// of the same call that takes no arguments.
HRESULT COndrelFactory::DeviceRequestA(ULONG word, ULONG value) {
    TARN_ONDREL_DRIVER(BoardCall(word, static_cast<BYTE>(value)));
}
HRESULT COndrelFactory::DeviceRequestB() {
    TARN_ONDREL_DRIVER(BoardCall());
}
HRESULT COndrelFactory::LockPlaybackTracks() {
    TARN_ONDREL_DRIVER(LockPlaybackTracks());
}
HRESULT COndrelFactory::UnlockPlaybackTracks() {
    TARN_ONDREL_DRIVER(UnlockPlaybackTracks());
}
HRESULT COndrelFactory::EnablePlaybackTrackLoopPlay(ULONG track, LONG enable) {
    TARN_ONDREL_DRIVER(EnablePlaybackTrackLoopPlay(track, enable != 0 ? 1 : 0));
}
// The card keeps a loop start as two words, low first.
HRESULT COndrelFactory::SetPlaybackTrackLoopStart(ULONG track, LONGLONG position) {
    // Unsigned so that the shift and the mask act on plain bits: 0x100000005 is sent as 5 and then
    // 1.
    const auto u = static_cast<ULONGLONG>(position);
    TARN_ONDREL_DRIVER(SetPlaybackTrackLoopStart(track, static_cast<LONG>(u & 0xFFFFFFFFu),
                                                 static_cast<LONG>(u >> 32)));
}
// Accepts 0 to 2147483647 samples. The range check comes before the test for a board, and both
// failures give E_FAIL.
HRESULT COndrelFactory::SetPlaybackTrackLoopPlayLength(ULONG track, LONGLONG length) {
    // The card holds a 32-bit length: a longer one is refused, never cut.
    if (length < 0 || length > std::numeric_limits<LONG>::max()) return E_FAIL;
    TARN_ONDREL_DRIVER(SetPlaybackTrackLoopPlayLength(track, static_cast<LONG>(length)));
}
HRESULT COndrelFactory::GetPlaybackTrackLoopCount(ULONG track, ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    if (!playback_) return E_FAIL;
    // The driver counts loops in one byte, so the caller never sees more than 255 here.
    BYTE loops = 0;
    if (playback_->GetPlaybackTrackLoopCount(track, &loops) != 0) return E_FAIL;
    *count = loops;
    return S_OK;
}
HRESULT COndrelFactory::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) {
    TARN_ONDREL_DRIVER(SetPlaybackTrackLoopPlayNumberOfLoop(track, loops));
}
#undef TARN_ONDREL_DRIVER

HRESULT COndrelFactory::ReadRegister(ULONG offset, ULONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    std::uint32_t v = 0;
    // info_ keeps its old contents after CloseBoard, so dsp_ is what tells whether its window may
    // still be used. The offset is rounded down to a word by ReadWindow, and *value is written
    // only on success.
    if (dsp_ == 0 || !ReadWindow(info_, offset, &v)) return E_FAIL;
    *value = v;
    return S_OK;
}
HRESULT COndrelFactory::WriteRegister(ULONG offset, ULONG value) {
    return dsp_ != 0 && WriteWindow(info_, offset, value) ? S_OK : E_FAIL;
}

// Loads the effect's code file onto the card and gives the resulting handle back to the effect.
// The effect must name its file through one interface and may name its own folder through another.
// Each interface obtained here is released, and each string is freed, on every path out.
HRESULT COndrelFactory::LoadEffectCode(LONG dspIndex, IUnknown* effect) {
    if (effect == nullptr) return E_INVALIDARG;
    // The card program's folder serves as the default; an effect that does not offer a folder, or
    // fails to deliver it, is loaded from there.
    std::string folder = folder_;
    ITarnEffectCodeFolder* folderFace = nullptr;
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectCodeFolder,
                                         reinterpret_cast<void**>(&folderFace))) &&
        folderFace != nullptr) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(folderFace->GetCodeFolder(&text)) && text != nullptr)
            folder = platform::Utf16ToUtf8(std::u16string_view(text));
        // Runs whether or not a folder was delivered, since CoTaskMemFree accepts null.
        CoTaskMemFree(text);
        folderFace->Release();
    }
    ITarnEffectCode* code = nullptr;
    if (FAILED(effect->QueryInterface(IID_ITarnEffectCode, reinterpret_cast<void**>(&code))) ||
        code == nullptr)
        return E_NOINTERFACE;
    LPWSTR name = nullptr;
    const HRESULT named = code->GetCodeFileName(&name);
    if (FAILED(named) || name == nullptr) {
        CoTaskMemFree(name);
        code->Release();
        // An error from the effect is passed on unchanged. A success without a name has no code of
        // its own to pass on and becomes E_FAIL.
        return FAILED(named) ? named : E_FAIL;
    }
    // Copied before the next line frees the string it comes from.
    const std::string file = platform::Utf16ToUtf8(std::u16string_view(name));
    CoTaskMemFree(name);
    const char* prefix = FamilyCodePrefix(Family());
    HRESULT result = E_FAIL;
    // Only an absolute folder: a relative one would load from the current folder. The path
    // must fit the long path whole (with its terminator), never cut.
    if (prefix != nullptr && tmControl_ != nullptr && !file.empty() && !folder.empty() &&
        folder.front() == '/') {
        const std::string path =
            JoinDspPath(folder, prefix + file, CTMControl::kPayloadSize - 1);
        ULONG handle = 0;
        // An empty path means it was too long. The handle goes to the effect only after the card
        // has taken the code, and if the effect refuses the handle the whole call fails.
        if (!path.empty() && tmControl_->LoadEffectCode(path.c_str(), &handle) == 0)
            result = SUCCEEDED(code->SetCodeHandle(dspIndex, handle)) ? S_OK : E_FAIL;
    }
    code->Release();
    return result;
}

// Samples in one frame at the stored rate: 64 at factor 2 gives 128. Unlike the latency methods it
// answers 0 while no board is ready.
ULONG COndrelFactory::PeriodLength() {
    return tmControl_ != nullptr ? frameSize_ * FrameFactor() : 0;
}

// The whole record is replaced under the lock, so a reader does not see a new value beside an old
// armed flag. The last member is set to true by both setters.
void COndrelFactory::SetPlaybackDmaCounter(LONG value, bool armed) {
    std::lock_guard guard(ioLock_);
    playbackDma_ = {value, armed, true};
}
void COndrelFactory::SetRecordDmaCounter(LONG value, bool armed) {
    std::lock_guard guard(ioLock_);
    recordDma_ = {value, armed, true};
}
// Returns a copy made under the lock, which the caller can use without holding it.
BoardDmaCounter COndrelFactory::PlaybackDmaCounter() const {
    std::lock_guard guard(ioLock_);
    return playbackDma_;
}
BoardDmaCounter COndrelFactory::RecordDmaCounter() const {
    std::lock_guard guard(ioLock_);
    return recordDma_;
}
// Stores both pointers without taking ownership, and a new engine replaces the previous one
// without notice to it. The destructor later tells the engine registered at that time to forget
// the board.
void COndrelFactory::RegisterIoEngine(IBoardIoEngine* engine, CKernelHandler* board) {
    std::lock_guard guard(ioLock_);
    ioEngine_ = engine;
    ioBoard_ = board;
}
void COndrelFactory::UnregisterIoEngine(IBoardIoEngine* engine) {
    std::lock_guard guard(ioLock_);
    // Only the current engine can remove itself. If A was replaced by B and then signs off late, B
    // stays registered.
    if (ioEngine_ != engine) return;
    ioEngine_ = nullptr;
    ioBoard_ = nullptr;
}
IBoardIoEngine* COndrelFactory::IoEngine() const {
    std::lock_guard guard(ioLock_);
    return ioEngine_;
}

// Card address of the board's I/O block, or 0 if it cannot be had. A board whose factory is of
// another type fails the cast and also gives 0. Init refuses a block at address 0, so 0 is free to
// mean none.
ULONG BoardDmaWord(const CKernelHandler* board) {
    if (board == nullptr) return 0;
    auto* factory = dynamic_cast<COndrelFactory*>(board->Factory());
    if (factory == nullptr || factory->TMControl() == nullptr) return 0;
    ULONG address = 0;
    return factory->TMControl()->GetBoardIoBlock(&address) == 0 ? address : 0;
}

// Rate and mode are part of the maker's signature but do not affect the object. It comes back
// without a card; Init still has to be called.
std::unique_ptr<CAbstractFactory> MakeOndrelFactory(tagTarnSamplingRate rate,
                                                    tagTarnAudioMode mode) {
    auto factory = std::make_unique<COndrelFactory>();
    (void)rate;
    (void)mode;
    return factory;
}

// Makes MakeOndrelFactory the maker for the DSP card platform and returns whatever SetFactoryMaker
// hands back.
FactoryMaker RegisterOndrelFactory() {
    return SetFactoryMaker(kPlatformDspCards, &MakeOndrelFactory);
}

}  // namespace tarn::kernel
