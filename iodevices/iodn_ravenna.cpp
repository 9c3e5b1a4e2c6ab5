#include "iodevices/iodn_ravenna.h"

#include <time.h>

#include <cstring>
#include <new>

#include "platform/registry/registry.h"
#include "platform/rtx/trace.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtp_codecs.h"
#include "vncommon/channel/rtp_stream_info.h"
#include "vncommon/vnal/vnal_network.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/time/audio_format.h"

namespace iodevices {
namespace {

using namespace channel;

constexpr ULONG kTraceReception = 750;
constexpr ULONG_PTR kTraceReceptionStart = 769;
constexpr ULONG_PTR kTraceReceptionEnd = 2;

constexpr WORD kHandleSize = 8;
constexpr WORD kRenameSize = 72;

HRESULT FromFlag(bool done) { return done ? S_OK : E_FAIL; }

}  // namespace

// ---- CRavennaLives --------------------------------------------------------------------------

HRESULT CRavennaLives::Init(DWORD count, DWORD ringSize) {
    Free();
    buffer_ = static_cast<float*>(
        environment_.AllocateLives(std::size_t{count} * ringSize * sizeof(float)));
    if (buffer_ == nullptr) {
        VNAL_DebugPrintf("CRavennaLives::Init: Memory full m_pfBuffer\n");
        return E_OUTOFMEMORY;
    }
    router_ = static_cast<LiveEntry*>(environment_.AllocateLives(std::size_t{count} * sizeof(LiveEntry)));
    if (router_ == nullptr) {
        VNAL_DebugPrintf("CRavennaLives::Init: Memory full m_apBufferRouter\n");
        Free();
        return E_OUTOFMEMORY;
    }
    count_ = count;
    ringSize_ = ringSize;
    return S_OK;
}

void CRavennaLives::Free() {
    count_ = 0;
    if (router_ != nullptr) environment_.FreeLives(router_);
    if (buffer_ != nullptr) environment_.FreeLives(buffer_);
    router_ = nullptr;
    buffer_ = nullptr;
}

// ---- the node -------------------------------------------------------------------------------

CIODN_Ravenna::CIODN_Ravenna(IIODevicesNodeOwner& manager, DWORD index, CNICObject& nic,
                             const RavennaNodeFactory& factory)
    : CIODevicesNode(manager, index),
      inputs_(manager.Environment()),
      outputs_(manager.Environment()),
      nic_(nic) {
    if (factory) {
        clock_ = factory.makeClock(this, &nic_);
        streams_ = factory.makeStreams(this, &nic_);
    }
    timecode_ = std::make_unique<CIODN_Ravenna_TimeCode>(*this, &nic_, factory.makeTimeCodePort);
}

CIODN_Ravenna::~CIODN_Ravenna() {
    Destroy();
    timecode_.reset();
    // The streams read the clock through this node: they go first.
    streams_.reset();
    clock_.reset();
}

HRESULT CIODN_Ravenna::Init(const void*) {
    VNAL_DebugPrintf("CIODN_Ravenna::Init\n");
    if (!clock_ || !streams_ || !streams_->Init()) return E_FAIL;
    if (FAILED(timecode_->Init())) {
        VNAL_DebugPrintf("Failed to init IODN_Ravenna_Timecode\n");
        return E_FAIL;
    }
    clock_->Start();
    // The machine may want more (or no) periods run late than the default.
    if (auto key = platform::RegistryKey::LocalMachine().Open(kCatchUpKey)) {
        const auto periods = key.value.QueryDword(kCatchUpValue);
        if (periods) SetCatchUpPeriods(periods.value);
    }
    registered_ = nic_.RegisterPacketReceiver(this);
    BYTE mac[6] = {};
    nic_.ReadMac(mac, sizeof mac);
    VNAL_DebugPrintf("Conduva Node MAC = %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x initialized\n", mac[0],
                     mac[1], mac[2], mac[3], mac[4], mac[5]);
    VNAL_DebugPrintf("Conduva Node MaxPacketSize = %d\n", static_cast<int>(nic_.MaxPacketSize()));
    Start();
    return S_OK;
}

HRESULT CIODN_Ravenna::Destroy() {
    if (destroyed_) return S_OK;
    destroyed_ = true;
    VNAL_DebugPrintf("CIODN_Ravenna::Destroy\n");
    // Once unregistered, the receive thread no longer reaches the clock or the streams.
    if (registered_) nic_.RegisterPacketReceiver(nullptr);
    registered_ = false;
    timecode_->Stop();
    if (clock_) clock_->Stop();
    if (streams_) streams_->Destroy();
    MemFreeLives();
    return S_OK;
}

HRESULT CIODN_Ravenna::Start() {
    if (!clock_) return E_FAIL;
    // Stopped, the timer runs no more: the first TIC of this start begins afresh. The clock may
    // be ticking for its lock already, so it stops before the TIC's state is reset.
    clock_->StopFrameTimer();
    haveBatch_ = false;
    engineRan_ = false;
    taken_.store(false, std::memory_order_release);
    batchFrames_.store(0, std::memory_order_release);
    const bool timer = clock_->StartFrameTimer(manager_.FrameSizeAtRate(), manager_.SamplingRate());
    const bool card = nic_.OnStart();
    const bool receive = nic_.EnableReceive(true);
    // Without its timer the node runs on, publishing no timecode.
    timecode_->Start(manager_.SamplingRate());
    return timer && card && receive ? S_OK : E_FAIL;
}

HRESULT CIODN_Ravenna::Stop() {
    if (!clock_) return E_FAIL;
    timecode_->Stop();
    const bool timer = clock_->StopFrameTimer();
    DWORD p99 = 0, worst = 0;
    clock_->GetTICLateness(&p99, &worst);
    if (const ULONGLONG behind = sendsBehind_.exchange(0); behind != 0)
        VNAL_DebugPrintf("%u wakes wrote over what a source had not sent\n",
                         static_cast<unsigned>(behind));
    VNAL_DebugPrintf("Receive waits: %u wakes of late periods waited for the receive thread, %u "
                     "went on without it\n",
                     static_cast<unsigned>(receiveWaits_.load(std::memory_order_relaxed)),
                     static_cast<unsigned>(receiveWaitsGivenUp_.load(std::memory_order_relaxed)));
    VNAL_DebugPrintf("TIC lateness: p99 %u us, worst %u us; %u periods caught up, %u lost\n",
                     p99, worst, static_cast<unsigned>(caughtUp_.exchange(0)),
                     static_cast<unsigned>(lost_.exchange(0)));
    const bool receive = nic_.EnableReceive(false);
    const bool card = nic_.OnStop();
    return timer && receive && card ? S_OK : E_FAIL;
}

HRESULT CIODN_Ravenna::IsSamplingRateSupported(DWORD rateBit, bool* supported) {
    if (supported == nullptr) return E_INVALIDARG;
    constexpr DWORD kSupported = 1 | 2 | 8 | 16 | 64 | 128 | 512 | 1024;
    // One bit only: a mask of several rates names no rate.
    *supported = rateBit != 0 && (rateBit & (rateBit - 1)) == 0 && (rateBit & kSupported) != 0;
    return S_OK;
}

HRESULT CIODN_Ravenna::GetInfo(BYTE (&info)[8]) {
    std::memset(info, 0, sizeof info);
    nic_.ReadMac(info, 6);
    return S_OK;
}

ULONGLONG CIODN_Ravenna::GetSampleTime() { return wakeSAC_.load(std::memory_order_acquire); }

// ---- commands -------------------------------------------------------------------------------

HRESULT CIODN_Ravenna::IOControl(BYTE, BYTE, DWORD code, BYTE subCode, const BYTE* input,
                                 WORD inputSize, BYTE* output, WORD outputSize, DWORD) {
    switch (code & 0xFF) {
        case CONDUVA_IOCONTROL_START_TIMECODE:
            return timecode_->Start(manager_.SamplingRate());
        case CONDUVA_IOCONTROL_STOP_TIMECODE:
            return timecode_->Stop();
        case CONDUVA_IOCONTROL_NODE:
            return NodeIOControl(subCode, input, inputSize, output, outputSize);
        default:
            return E_FAIL;
    }
}

HRESULT CIODN_Ravenna::NodeIOControl(BYTE subCode, const BYTE* input, WORD inputSize,
                                     BYTE* output, WORD outputSize) {
    if (!clock_ || !streams_) return E_FAIL;
    // Each record has a fixed size: a shorter input or an output that cannot hold the answer is
    // refused before anything is read or written (input and output may be one buffer).
    const auto fits = [&](WORD in, WORD out) {
        return inputSize >= in && (in == 0 || input != nullptr) && outputSize >= out &&
               (out == 0 || output != nullptr);
    };
    DWORD words[10] = {};
    const auto answer = [&](bool done, WORD bytes) {
        std::memcpy(output, words, bytes);
        return FromFlag(done);
    };
    switch (subCode) {
        case kNodePTPLockState:
            if (!fits(0, 4)) return E_INVALIDARG;
            words[0] = clock_->GetPTPLockState();
            return answer(true, 4);
        case kNodeAddStream: {
            if (!fits(CRTP_stream_info::kSize, kHandleSize)) return E_INVALIDARG;
            CRTP_stream_info info;
            std::memcpy(static_cast<void*>(&info), input, CRTP_stream_info::kSize);
            ULONGLONG handle = 0;
            const bool added = streams_->AddRTPStream(&info, &handle);
            std::memcpy(output, &handle, sizeof handle);
            return FromFlag(added);
        }
        case kNodeRemoveStream: {
            if (!fits(kHandleSize, 0)) return E_INVALIDARG;
            ULONGLONG handle;
            std::memcpy(&handle, input, sizeof handle);
            return FromFlag(streams_->RemoveRTPStream(handle));
        }
        case kNodeRenameStream:
            if (!fits(kRenameSize, 0)) return E_INVALIDARG;
            return FromFlag(streams_->RenameRTPStream(input, inputSize));
        case kNodeSinkCount:
            if (!fits(0, 1)) return E_INVALIDARG;
            output[0] = streams_->GetSinkCount();
            return S_OK;
        case kNodeSinkPeriodStatistic: {
            if (!fits(1, 4)) return E_INVALIDARG;
            const BYTE sink = input[0];
            const bool done = streams_->GetSinkPeriodStatistic(sink, &words[0]);
            return answer(done, 4);
        }
        case kNodeMinSinkMargin:
            if (!fits(0, 4)) return E_INVALIDARG;
            return answer(streams_->GetMinSinkMargin(words), 4);
        case kNodeArrivalJitterRange:
            if (!fits(0, 8)) return E_INVALIDARG;
            return answer(streams_->GetArrivalJitterRange(words), 8);
        case kNodeSinkStatistics:
            if (!fits(0, 8)) return E_INVALIDARG;
            return answer(streams_->GetSinkStatistics(words), 8);
        case kNodeSendPassTimes:
            if (!fits(0, 8)) return E_INVALIDARG;
            return answer(streams_->GetSendPassTimes(words), 8);
        case kNodeSinkLosses: {
            if (!fits(0, kSinkLossRecordSize)) return E_INVALIDARG;
            SinkLossRecord losses{};
            const bool done = streams_->GetSinkLosses(&losses);
            std::memcpy(output, &losses, sizeof losses);
            return FromFlag(done);
        }
        case kNodeDeviations: {
            if (!fits(0, kNodeDeviationRecordSize)) return E_INVALIDARG;
            NodeDeviationRecord record{};
            record.caughtUpPeriods = caughtUp_.load(std::memory_order_relaxed);
            record.lostPeriods = lost_.load(std::memory_order_relaxed);
            record.wakesOverUnsent =
                static_cast<std::uint32_t>(sendsBehind_.load(std::memory_order_relaxed));
            const auto sources = streams_->GetSourceDeviations();
            record.sourceSpansNotSent = sources.spans;
            record.sourceFramesNotSent = sources.frames;
            record.passesKept = sources.passesKept;
            record.sourcePacketsNotSent = sources.packets;
            record.sourcePacketFramesNotSent = sources.packetFrames;
            std::memcpy(output, &record, sizeof record);
            return S_OK;
        }
        case kNodeClockDomain: {
            if (!fits(2, 0)) return E_INVALIDARG;
            WORD domain;
            std::memcpy(&domain, input, sizeof domain);
            // The node's settings apply a clock domain to its multicast membership; nothing
            // reaches the PTP clock through here.
            VNAL_DebugPrintf("SetClockDomain(%d) not implemented\n", domain);
            return S_OK;
        }
        case kNodePTPStatistics:
            if (!fits(0, kPTPStatisticsSize)) return E_INVALIDARG;
            clock_->GetPTPStatistics(words);
            return answer(true, kPTPStatisticsSize);
        case kNodeTICIntervals:
            if (!fits(0, 8)) return E_INVALIDARG;
            clock_->GetTICIntervalStats(words);
            return answer(true, 8);
        default:
            if (subCode >= kNodeFirstTimecode && subCode <= kNodeLastTimecode)
                return timecode_->IOControl(subCode, input, inputSize, output, outputSize);
            return E_FAIL;
    }
}

// ---- the period -----------------------------------------------------------------------------

DWORD CIODN_Ravenna::CatchUpMargin() {
    const DWORD frameSize = manager_.FrameSizeAtRate();
    const DWORD ring = get_jitter_buffer_size();
    if (frameSize == 0 || ring < 2 * frameSize) return 0;
    // The engine writes the periods it runs late while the sources still send the ones before.
    DWORD margin = std::min<DWORD>(catchUpSetting_.load(std::memory_order_relaxed),
                                   ring / (2 * frameSize) - 1);
    // A sink writes its play-out delay ahead of the wall clock: a period run late must still be
    // in its ring, a packet and a period short of being overwritten.
    const DWORD delay = streams_ ? streams_->MaxPlayOutDelay() : 0;
    if (delay > ring - 2 * frameSize) return 0;
    return std::min<DWORD>(margin, (ring - delay) / frameSize - 2);
}

void CIODN_Ravenna::OnAudioFrame() {
    const DWORD frameSize = manager_.FrameSizeAtRate();

    const ULONGLONG due = clock_->GetSampleTime();
    const bool jumped = clock_->HasTICJumped(true);
    // Read at every TIC, so that a setting while the engine was busy is known at its next wake.
    const DWORD settings = clock_->GetSettings();
    if (settings != settingsSeen_) {
        settingsSeen_ = settings;
        setSinceBatch_ = true;
    }
    const DWORD margin = CatchUpMargin();
    // The periods the clock has run since the last batch: in order from where that batch ended,
    // as long as they are few enough to be caught up.
    const bool onGrid = haveBatch_ && frameSize != 0 && due >= batchEnd_ &&
                        (due - batchEnd_) % frameSize == 0;
    const ULONGLONG behind = onGrid ? (due - batchEnd_) / frameSize + 1 : 0;
    bool continuous = onGrid && behind <= ULONGLONG{margin} + 1;
    if (haveBatch_ && frameSize != 0 && due + frameSize == batchEnd_ && !jumped) {
        // Nothing new: the period is the engine's already.
        manager_.ReportFrameLoss(false);
        return;
    }
    const DWORD wakes = manager_.CompletedWakes();
    if (wakes == lastSignalledWakes_.load(std::memory_order_acquire)) {
        // The engine is still on its batch: what is due waits for the next TIC, unless it is
        // more than the margin, which is lost.
        manager_.ReportFrameLoss(!continuous);
        if (!continuous && behind == ULONGLONG{margin} + 2)
            VNAL_DebugPrintf("The engine is %I64u periods late\n", behind - 1);
        return;
    }
    ULONGLONG first = due;
    DWORD frames = 1;
    bool lost = false;
    // The engine took its first batch of this start late (its threads were still starting):
    // it begins where the clock is, and that is no loss of a running engine.
    const bool startedLate =
        haveBatch_ && !engineRan_ &&
        (!taken_.load(std::memory_order_acquire) ||
         firstTakeSAC_.load(std::memory_order_acquire) - startSAC_ > ULONGLONG{margin} * frameSize);
    if (haveBatch_) engineRan_ = true;
    if (continuous) {
        first = batchEnd_;
        frames = static_cast<DWORD>(behind);
        caughtUp_.fetch_add(behind - 1, std::memory_order_relaxed);
    } else if (startedLate) {
        VNAL_DebugPrintf("The engine starts at %I64u\n", due);
    } else if (haveBatch_) {
        // What lies beyond the margin is lost. On the grid, the latest periods of the margin are
        // still run, as a burst within it would be; the engine goes on at the first of them.
        lost = true;
        // A clock set to its master's time base (its first lock) moved by more than a second:
        // a drop, but no periods of the run were lost. Any other move is time that passed on
        // the wire, however long: lost.
        const ULONGLONG second = frameSize != 0 ? manager_.SamplingRate() / frameSize : 0;
        const ULONGLONG skipped =
            frameSize != 0 && due > batchEnd_ ? (due - batchEnd_) / frameSize : 1;
        if (jumped) VNAL_DebugPrintf("Drop Frame because the TIC has jumped\n");
        if (skipped > second && setSinceBatch_) {
            VNAL_DebugPrintf("The clock was set anew: the engine goes on at %I64u\n", due);
        } else {
            if (onGrid) {
                frames = margin + 1;
                first = due - ULONGLONG{margin} * frameSize;
                caughtUp_.fetch_add(margin, std::memory_order_relaxed);
            }
            const ULONGLONG gone = onGrid ? (first - batchEnd_) / frameSize : skipped;
            lost_.fetch_add(gone, std::memory_order_relaxed);
            VNAL_DebugPrintf("%I64u periods lost: the engine goes on at %I64u\n", gone, first);
        }
    }
    manager_.ReportFrameLoss(lost);
    if (lost) batchBreakFrom_.store(batchEnd_, std::memory_order_relaxed);
    batchFirst_.store(first, std::memory_order_relaxed);
    batchBreaks_.store(lost, std::memory_order_relaxed);
    batchFrames_.store(frames, std::memory_order_release);
    // Until the engine takes its first batch, the streams place packets around the clock.
    if (!haveBatch_) {
        frameSAC_.store(first, std::memory_order_release);
        startSAC_ = first;
    }
    batchEnd_ = first + ULONGLONG{frames} * frameSize;
    haveBatch_ = true;
    setSinceBatch_ = false;
    lastSignalledWakes_.store(wakes, std::memory_order_release);
    frameSignal_.Set();
}

DWORD CIODN_Ravenna::TakeFrames() {
    const DWORD frames = batchFrames_.exchange(0, std::memory_order_acquire);

    if (frames == 0) return 0;
    const ULONGLONG first = batchFirst_.load(std::memory_order_relaxed);
    if (batchBreaks_.load(std::memory_order_relaxed)) {
        resumeSAC_ = first;
        breakFromSAC_ = batchBreakFrom_.load(std::memory_order_relaxed);
    }
    if (!taken_.exchange(true, std::memory_order_acq_rel))
        firstTakeSAC_.store(clock_->GetSampleTime(), std::memory_order_release);
    wakeSAC_.store(first, std::memory_order_release);
    frameSAC_.store(first, std::memory_order_release);
    takenEnd_ = first + ULONGLONG{frames} * manager_.FrameSizeAtRate();
    return frames;
}

void CIODN_Ravenna::PrepareFrame(std::int32_t* offsets, DWORD frame) {
    UpdateBufferIndex(offsets, frame);
}

void CIODN_Ravenna::UpdateBufferIndex(std::int32_t* offsets, DWORD frame) {
    const ULONGLONG sampleTime = GetSampleTime();
    const DWORD frameSize = manager_.FrameSizeAtRate();
    frameSAC_.store(sampleTime + ULONGLONG{frame} * frameSize, std::memory_order_release);
    const DWORD size = get_jitter_buffer_size();
    if (frameSize == 0 || size < frameSize || offsets == nullptr) return;
    if (sampleTime % frameSize != 0) {
        VNAL_DebugPrintf("CIODN_Ravenna::UpdateBufferIndex m_ui64GlobalSAC(%I64u) must be a "
                         "multiple of FrameSize(%d)\n",
                         sampleTime, static_cast<int>(frameSize));
    }
    // The frame's position in the ring, taken at the frame's own sample time.
    DWORD offset = static_cast<DWORD>((sampleTime + ULONGLONG{frame} * frameSize) % size);
    if (offset + frameSize > size) {
        VNAL_DebugPrintf("CIODN_Ravenna::UpdateBufferIndex wrong Offset = %d, BufferSize = %d, "
                         "FrameSize = %d\n",
                         static_cast<int>(offset), static_cast<int>(size),
                         static_cast<int>(frameSize));
        // A whole frame from there would run into the next channel's ring: the ring holds a
        // whole number of frames, so the frame's start rounded down always fits.
        offset -= offset % frameSize;
    }
    offsets[kInputOffsetWord + index_] = static_cast<std::int32_t>(offset);
    offsets[kOutputOffsetWord + index_] = static_cast<std::int32_t>(offset);
}

void CIODN_Ravenna::ReadInputs() {
    if (!streams_) return;
    // Late periods run at once, faster than the sinks' packets of them came: those that came
    // while the engine was held back still wait for the receive thread, and a period read
    // before they are written would play their place as silence and count them late.
    const DWORD frameSize = manager_.FrameSizeAtRate();
    const ULONGLONG wake = wakeSAC_.load(std::memory_order_relaxed);
    // Past a break, the sinks are told first: what they get for the periods of this wake is
    // written as it comes, not kept until a later packet while the engine plays its place.
    if (resumeSAC_ == wake) streams_->SinksGoOnAt(wake);
    if (frameSize != 0 && takenEnd_ > wake + frameSize) WaitForReceive();
    // The engine has written every period before this wake's first, back to its last break.
    writtenFromSAC_.store(resumeSAC_, std::memory_order_relaxed);
    writtenBeforeSAC_.store(breakFromSAC_, std::memory_order_relaxed);
    writtenSAC_.store(wakeSAC_.load(std::memory_order_relaxed), std::memory_order_release);
    // The wake writes its periods a ring above what a source may not have sent yet (its thread
    // fell behind a burst): that is sent before it is written over. Until the wake's end is
    // published, a pass knows that nothing of this wake is written yet.
    const DWORD ring = get_jitter_buffer_size();
    if (ring != 0 && takenEnd_ > ring && !streams_->SendBefore(takenEnd_ - ring)) {
        sendsBehind_.fetch_add(1, std::memory_order_relaxed);
        VNAL_DebugPrintf("A source had not sent what the engine writes from %I64u\n",
                         wakeSAC_.load(std::memory_order_relaxed));
    }
    wakeEnd_.store(takenEnd_, std::memory_order_seq_cst);
    // Inline when the outgoing thread does not run; the pass sends nothing while the link is
    // down.
    if (!streams_->SignalOutgoing()) streams_->SendPass();
}

void CIODN_Ravenna::WaitForReceive() {
    if (!nic_.ReceiveWaiting()) return;
    // Every frame that waits now has been handed over once the thread has emptied its socket
    // since, or nothing waits any more; frames that keep coming do not hold the wake.
    const ULONGLONG drains = nic_.ReceiveDrains();
    const std::int64_t wait = receiveWait_.load(std::memory_order_relaxed);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(wait / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(wait % 1'000'000'000);
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_nsec -= 1'000'000'000L;
        ++deadline.tv_sec;
    }
    for (;;) {
        if (nic_.ReceiveDrains() != drains || !nic_.ReceiveWaiting()) {
            receiveWaits_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            receiveWaitsGivenUp_.fetch_add(1, std::memory_order_relaxed);
            VNAL_DebugPrintf("The receive thread had not handed over what came before the wake "
                             "at %I64u\n",
                             wakeSAC_.load(std::memory_order_relaxed));
            return;
        }
        // A sleep, not a spin: the receive thread may need this processor.
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
}

void CIODN_Ravenna::ClearLivesInUsage(std::int32_t*) {
    if (streams_) streams_->MuteStarvedSinks();
    const DWORD step = manager_.RateFactor();
    if (step == 0) return;
    for (DWORD i = 0; i < inputs_.Count(); i += step) inputs_.Entry(i)->inputUsage = 0;
    for (DWORD i = 0; i < outputs_.Count(); i += step) outputs_.Entry(i)->outputUsage = 0;
}

void CIODN_Ravenna::ClearLivesOutUsage() {
    const DWORD step = manager_.RateFactor();
    if (step == 0) return;
    for (DWORD i = 0; i < outputs_.Count(); i += step) outputs_.Entry(i)->underruns = 0;
}

void CIODN_Ravenna::CheckLivesOutUsage(std::int32_t* offsets) {
    const DWORD step = manager_.RateFactor();
    const DWORD frameSize = manager_.FrameSizeAtRate();
    const DWORD size = outputs_.RingSize();
    if (step == 0 || frameSize == 0 || offsets == nullptr) return;
    const DWORD limit = size / frameSize;
    const BYTE silence = get_live_out_mute_pattern();
    for (DWORD i = 0; i < outputs_.Count(); i += step) {
        LiveEntry& entry = *outputs_.Entry(i);
        if (entry.outputUsage != 0) {
            entry.underruns = 0;
            continue;
        }
        if (entry.underruns >= limit) continue;
        ++entry.underruns;
        if (entry.kind != kInputOffsetWord + index_) continue;
        // The slot must lie inside this channel's ring, whatever the table holds.
        const std::int32_t offset = offsets[entry.kind];
        if (offset < 0 || static_cast<DWORD>(offset) + frameSize > size) continue;
        std::memset(outputs_.Ring(i) + offset, silence, std::size_t{frameSize} * sizeof(float));
    }
}

// ---- lives ----------------------------------------------------------------------------------

LiveEntry* CIODN_Ravenna::GetLivesInRouter(DWORD index) {
    LiveEntry* entry = inputs_.Entry(index);
    if (entry == nullptr) {
        VNAL_DebugPrintf("CIODN_Ravenna::GetLivesInRouter error; dwIndex = %d\n",
                         static_cast<int>(index));
    }
    return entry;
}

LiveEntry* CIODN_Ravenna::GetLivesOutRouter(DWORD index) {
    LiveEntry* entry = outputs_.Entry(index);
    if (entry == nullptr) {
        VNAL_DebugPrintf("CIODN_Ravenna::GetLivesOutRouter error; dwIndex = %d",
                         static_cast<int>(index));
    }
    return entry;
}

HRESULT CIODN_Ravenna::GetLiveInInfo(DWORD index, BYTE* info) {
    if (!streams_) return E_FAIL;
    return streams_->GetLiveInName(index, info);
}

HRESULT CIODN_Ravenna::GetLiveOutInfo(DWORD index, BYTE* info) {
    if (!streams_) return E_FAIL;
    return streams_->GetLiveOutName(index, info);
}

HRESULT CIODN_Ravenna::MemAllocLives() {
    const DWORD ringSize = kJitterBufferLength * manager_.FrameSizeAt1FS();
    const HRESULT in = inputs_.Init(kLives, ringSize);
    const HRESULT out = outputs_.Init(kLives, ringSize);
    // Reporting success with no lives would leave the engine with no channels and no error.
    if (in != S_OK) return in;
    if (out != S_OK) return out;
    return SetupLives();
}

HRESULT CIODN_Ravenna::MemFreeLives() {
    inputs_.Free();
    outputs_.Free();
    return S_OK;
}

HRESULT CIODN_Ravenna::SetupLives() {
    IIODevicesEnvironment& environment = manager_.Environment();
    for (CRavennaLives* lives : {&inputs_, &outputs_}) {
        for (DWORD i = 0; i < lives->Count(); ++i) {
            LiveEntry& entry = *lives->Entry(i);
            entry = LiveEntry{};
            entry.buffer = environment.CoreAddressOf(lives->Ring(i));
            entry.kind = kInputOffsetWord + index_;
            entry.runningIndex = i;
        }
    }
    return S_OK;
}

// ---- the stream services --------------------------------------------------------------------

ULONGLONG CIODN_Ravenna::get_global_SAC() { return frameSAC_.load(std::memory_order_acquire); }

ULONGLONG CIODN_Ravenna::get_period_start_time() { return clock_ ? clock_->GetTICTime() : 0; }

void CIODN_Ravenna::get_period_timing(ULONGLONG* sac, ULONGLONG* clockTime,
                                      ULONGLONG* performanceCount) {
    ULONGLONG s = 0, t = 0, c = 0;
    if (clock_) clock_->GetPeriodTiming(&s, &t, &c);
    if (sac != nullptr) *sac = s;
    if (clockTime != nullptr) *clockTime = t;
    if (performanceCount != nullptr) *performanceCount = c;
}

LiveEntry* CIODN_Ravenna::LiveAtRate(CRavennaLives& lives, DWORD live, float** ring) {
    const ULONGLONG entry = ULONGLONG{live} * manager_.RateFactor();
    if (entry >= lives.Count()) return nullptr;
    if (ring != nullptr) *ring = lives.Ring(static_cast<DWORD>(entry));
    return lives.Entry(static_cast<DWORD>(entry));
}

void* CIODN_Ravenna::get_live_in_jitter_buffer(DWORD live) {
    float* ring = nullptr;
    return LiveAtRate(inputs_, live, &ring) != nullptr ? ring : nullptr;
}

void* CIODN_Ravenna::get_live_out_jitter_buffer(DWORD live) {
    float* ring = nullptr;
    return LiveAtRate(outputs_, live, &ring) != nullptr ? ring : nullptr;
}

DWORD CIODN_Ravenna::get_jitter_buffer_size() {
    return kJitterBufferLength * manager_.FrameSizeAt1FS();
}

bool CIODN_Ravenna::update_live_in_audio_data_format(DWORD live, const char* codec) {
    LiveEntry* entry = LiveAtRate(inputs_, live, nullptr);
    if (entry == nullptr || codec == nullptr) {
        VNAL_DebugPrintf("update_live_in_audio_data_format(%u, %s) failed\n", live,
                         codec != nullptr ? codec : "");
        return false;
    }
    const channel::RtpCodec* format = channel::FindEngineCodec(codec);
    if (format == nullptr) return false;
    // A PCM stream's words are the node's own: DXD in DXD mode, PCM in any other.
    const auto dxd = static_cast<DWORD>(vncommon::AudioMode::Dxd);
    DWORD source = static_cast<DWORD>(format->mode);
    if (format->mode == vncommon::AudioMode::Pcm && manager_.AudioMode() == dxd) source = dxd;
    entry->source = source;
    VNAL_DebugPrintf("update_live_in_audio_data_format(%u, %s) ADF is now %u\n", live, codec,
                     source);
    return true;
}

BYTE CIODN_Ravenna::get_live_in_mute_pattern(DWORD live) {
    LiveEntry* entry = LiveAtRate(inputs_, live, nullptr);
    if (entry == nullptr) {
        VNAL_DebugPrintf("get_live_in_mute_pattern(%u) failed\n", live);
        return 0;
    }
    return vncommon::SilenceByteOf(entry->source);
}

void CIODN_Ravenna::get_SAC_and_time(ULONGLONG* sac, ULONGLONG* clockTime,
                                     ULONGLONG* performanceCount) {
    if (clock_) {
        clock_->GetPeriodTiming(sac, clockTime, performanceCount);
        return;
    }
    *sac = *clockTime = *performanceCount = 0;
}

BYTE CIODN_Ravenna::get_live_out_mute_pattern() {
    return vncommon::SilenceByteOf(manager_.AudioMode());
}

// ---- reception ------------------------------------------------------------------------------

int CIODN_Ravenna::OnPacket(const BYTE* frame, DWORD length) {
    // Every mark of this frame, down to its sink's, carries the one time read here.
    const platform::rtx::TraceTimeScope stamp;
    platform::rtx::RtTraceEvent(kTraceReception, kTraceReceptionStart);
    if (frame == nullptr) return 1;
    const bool ipv4 = length > 13 && frame[12] == 0x08 && frame[13] == 0x00;
    if (length > 41 && ipv4 && frame[23] == 17) {
        platform::rtx::RtTraceEvent(kTraceReception, kTraceReceptionEnd);
        int taken = clock_->ProcessSync(frame, length);
        if (taken == 1) taken = streams_->DispatchPacket(frame, length);
        if (taken == 1) taken = static_cast<int>(timecode_->ProcessPacket(frame, length));
        return taken;
    }
    if (length > 17 && frame[12] == 0x88 && frame[13] == 0x08) {
        VNAL_DebugPrintf("receive a MAC CONTROL: could be a PAUSE packet which could mean there is "
                         "a too slow device (10/100Mb) on the network\n");
        VNAL_DumpIPHeader(frame, length);
    }
    platform::rtx::RtTraceEvent(kTraceReception, kTraceReceptionEnd);
    return 1;
}

}  // namespace iodevices
