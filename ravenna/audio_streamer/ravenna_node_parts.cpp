/*
 * Supplies the two parts a node is built from, a clock and a streams manager, through a pair of
 * plain functions that return owning pointers to interfaces. The clock is a thin wrapper that
 * holds a PTP clock by value: calls go down to it unchanged, and its frame callback comes back up
 * through the wrapper to the node. The wrapper keeps only a raw pointer to the node, so the node
 * must outlive it.
 */
#include "ravenna/audio_streamer/ravenna_node_parts.h"

#include <new>

#include "ravenna/audio_streamer/audio_streamer_clock.h"
#include "ravenna/audio_streamer/rtp_streams_manager.h"

namespace ravenna {
namespace {

// The PTP clock behind the node's view of it; its TICs go on to the node.
class CNodeClock final : public iodevices::IRavennaClock, private IAudioFrameListener {
public:
    CNodeClock(iodevices::IAudioFrameListener* node, iodevices::CNICObject* nic)
        : node_(node), clock_(this, nic) {}
    // Stopping comes before any member is destroyed, while the listener that clock_ was given is
    // still whole.
    ~CNodeClock() override { clock_.Stop(); }

    bool Start() override { return clock_.Start(); }
    bool Stop() override { return clock_.Stop(); }
    int ProcessSync(const BYTE* frame, DWORD length) override {
        return clock_.ProcessSync(frame, length);
    }
    bool StartFrameTimer(DWORD frameSize, DWORD rate) override {
        return clock_.StartFrameTimer(frameSize, rate);
    }
    bool StopFrameTimer() override { return clock_.StopFrameTimer(); }
    bool HasTICJumped(bool acknowledge) override { return clock_.HasTICJumped(acknowledge); }
    ULONGLONG GetSampleTime() override { return clock_.GetSampleTime(); }
    ULONGLONG GetTICTime() override { return clock_.GetTICTime(); }
    void GetPeriodTiming(ULONGLONG* sampleTime, ULONGLONG* ticTime,
                         ULONGLONG* performanceCount) override {
        clock_.ReadPeriodTiming(sampleTime, ticTime, performanceCount);
    }
    DWORD GetPTPLockState() override { return clock_.GetPTPLockState(); }
    bool GetPTPStatistics(DWORD* out) override { return clock_.GetPTPStatistics(out); }
    bool GetTICIntervalStats(DWORD* out) override { return clock_.GetTICIntervalStats(out); }
    bool SetClockDomain(WORD domain) override { return clock_.SetClockDomain(domain); }
    void GetTICLateness(DWORD* p99, DWORD* worst) override { clock_.GetTICLateness(p99, worst); }
    DWORD GetSettings() override { return clock_.Settings(); }

private:
    // Runs directly in the clock's calling context, with no lock or queue between, so the node's
    // handler holds up that caller until it returns.
    void OnAudioFrame() override { node_->OnAudioFrame(); }

    // Declared before clock_ and so initialised first: a callback through the `this` given to
    // clock_ finds it set.
    iodevices::IAudioFrameListener* const node_;
    Caudio_streamer_clock_PTP clock_;
};

std::unique_ptr<iodevices::IRavennaClock> MakeClock(iodevices::IAudioFrameListener* node,
                                                    iodevices::CNICObject* nic) {
    // When memory runs out this yields an empty pointer instead of throwing, so the caller has to
    // test the result.
    return std::unique_ptr<iodevices::IRavennaClock>(new (std::nothrow) CNodeClock(node, nic));
}

std::unique_ptr<iodevices::IRTPStreamsManager> MakeStreams(iodevices::IRavennaLivesAccess* lives,
                                                           iodevices::CNICObject* nic) {
    return std::unique_ptr<iodevices::IRTPStreamsManager>(new (std::nothrow)
                                                              CRTP_streams_manager(lives, nic));
}

}  // namespace

// Creates nothing yet: each part is made when its pointer is called.
iodevices::RavennaNodeFactory RavennaNodeParts() { return {&MakeClock, &MakeStreams}; }

}  // namespace ravenna
