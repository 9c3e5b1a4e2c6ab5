/*
 * Lays a studio's strips and buses over its input and bus channels at construction, then passes
 * audio to the host clients set on them. ProcessSend and ProcessReturn hand one channel the tables
 * they are given, while ProcessSends and ProcessReturns walk a whole row of channels and gather
 * pointers through the studio's maps. A channel's setter and its processing share that channel's
 * lock; the studio-wide client has a lock of its own.
 */
#include "tarn/com/state/studio_inserts.h"

#include <algorithm>

namespace tarn::com {

namespace {

// Channels are laid end to end. With sizes 2, 6, 2 and a limit of 6 they become first 0 count 2,
// first 2 count 4, and first 6 count 0. `largest` is only raised here, so one variable can collect
// the maximum over several calls.
std::unique_ptr<CInsertChannel[]> MakeChannels(std::span<const ULONG> sizes, ULONG limit,
                                               ULONG& largest) {
    auto channels = std::make_unique<CInsertChannel[]>(sizes.size());
    ULONG first = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Sizes past the studio's channels are cut to what is there.
        const ULONG count = first < limit ? std::min(sizes[i], limit - first) : 0;
        channels[i].first = first;
        channels[i].count = count;
        first += count;
        largest = std::max(largest, count);
    }
    return channels;
}

std::unique_ptr<std::atomic<LONG>[]> MakeEngineChannels(ULONG count) {
    auto channels = std::make_unique<std::atomic<LONG>[]>(count);
    for (ULONG j = 0; j < count; ++j) channels[j].store(-1, std::memory_order_relaxed);
    return channels;
}

}  // namespace

CStudioInserts::CStudioInserts(std::span<const ULONG> stripSizes, ULONG inputs,
                               std::span<const ULONG> busSizes, ULONG busChannels)
    : stripCount_(static_cast<ULONG>(stripSizes.size())),
      busCount_(static_cast<ULONG>(busSizes.size())),
      inputs_(inputs),
      busChannels_(busChannels) {
    strips_ = MakeChannels(stripSizes, inputs, largest_);
    buses_ = MakeChannels(busSizes, busChannels, largest_);
    inputEngine_ = MakeEngineChannels(inputs);
    busEngine_ = MakeEngineChannels(busChannels);
    // Sized after both MakeChannels calls, when largest_ covers strips and buses alike.
    // ProcessInline relies on this: it writes up to a channel's count of entries without checking
    // the arrays' length.
    gatherIn_ = std::make_unique<float*[]>(std::max<ULONG>(largest_, 1));
    gatherOut_ = std::make_unique<float*[]>(std::max<ULONG>(largest_, 1));
}

CStudioInserts::~CStudioInserts() {
    // Drops the reference held on the studio-wide client; the channels' own clients carry none to
    // release.
    SetInsertProcess(nullptr);
}

LONG CStudioInserts::GetStripFirst(ULONG i) const {
    return i < stripCount_ ? static_cast<LONG>(strips_[i].first) : -1;
}
LONG CStudioInserts::GetStripCount(ULONG i) const {
    return i < stripCount_ ? static_cast<LONG>(strips_[i].count) : -1;
}
bool CStudioInserts::IsStripEnabled(ULONG i) const {
    return i < stripCount_ && strips_[i].enabled;
}
void CStudioInserts::SetStripLinked(ULONG i, bool linked) {
    if (i < stripCount_) strips_[i].linked = linked;
}
bool CStudioInserts::IsStripLinked(ULONG i) const {
    return i < stripCount_ && strips_[i].linked;
}
LONG CStudioInserts::GetBusFirst(ULONG i) const {
    return i < busCount_ ? static_cast<LONG>(buses_[i].first) : -1;
}
LONG CStudioInserts::GetBusChannelCount(ULONG i) const {
    return i < busCount_ ? static_cast<LONG>(buses_[i].count) : -1;
}
bool CStudioInserts::IsBusEnabled(ULONG i) const {
    return i < busCount_ && buses_[i].enabled;
}
void CStudioInserts::SetBusLinked(ULONG i, bool linked) {
    if (i < busCount_) buses_[i].linked = linked;
}
bool CStudioInserts::IsBusLinked(ULONG i) const {
    return i < busCount_ && buses_[i].linked;
}

LONG CStudioInserts::GetInputEngineChannel(ULONG j) const {
    return j < inputs_ ? inputEngine_[j].load(std::memory_order_acquire) : -1;
}
void CStudioInserts::SetInputEngineChannel(ULONG j, LONG channel) {
    // The release store pairs with the getter's acquire load, so a reader of the new number also
    // sees what was written before it.
    if (j < inputs_) inputEngine_[j].store(channel, std::memory_order_release);
}
LONG CStudioInserts::GetBusEngineChannel(ULONG j) const {
    return j < busChannels_ ? busEngine_[j].load(std::memory_order_acquire) : -1;
}
void CStudioInserts::SetBusEngineChannel(ULONG j, LONG channel) {
    if (j < busChannels_) busEngine_[j].store(channel, std::memory_order_release);
}

HRESULT CStudioInserts::SetInsertProcess(ITarnHostInsertClient* process) {
    // Taken before the old reference is released, so setting the same client again cannot drop its
    // count to zero in between.
    if (process != nullptr) process->AddRef();
    ITarnHostInsertClient* old = nullptr;
    {
        // CallInsertProcess holds this lock throughout its call, so the swap waits for a period
        // that is being opened.
        std::lock_guard lock(m_csStudio);
        old = m_pInsertProcess;
        m_pInsertProcess = process;
    }
    // Released outside the lock: the host's object may call back in as it goes.
    if (old != nullptr) old->Release();
    return S_OK;
}

HRESULT CStudioInserts::CallInsertProcess(ULONG valueA, ULONG valueB) {
    // The mutex is not recursive, so the client must not call SetInsertProcess from inside
    // BeginInsertPeriod.
    std::lock_guard lock(m_csStudio);
    if (m_pInsertProcess == nullptr) return E_FAIL;
    return m_pInsertProcess->BeginInsertPeriod(valueA, valueB);
}

// Strip and Bus return null past the count, which becomes E_INVALIDARG here. The fields change
// under one lock, so processing cannot pair a new cookie with the old client. The client is stored
// without AddRef and has to stay valid until a later call replaces it.
HRESULT CStudioInserts::SetChannel(CInsertChannel* channel, ULONG cookie,
                                   ITarnHostInsertClient* process) {
    if (channel == nullptr) return E_INVALIDARG;
    std::lock_guard lock(channel->lock);
    channel->cookie = cookie;
    channel->process = process;
    channel->enabled = process != nullptr;
    channel->linked = false;
    return S_OK;
}

HRESULT CStudioInserts::SetSendChannel(ULONG cookie, ULONG strip, ITarnHostInsertClient* process) {
    return SetChannel(Strip(strip), cookie, process);
}

HRESULT CStudioInserts::SetReturnChannel(ULONG cookie, ULONG bus, ITarnHostInsertClient* process) {
    return SetChannel(Bus(bus), cookie, process);
}

HRESULT CStudioInserts::Process(CInsertChannel* channel, float* const* inputs,
                                float* const* outputs, ULONG count, ULONG samples) {
    if (channel == nullptr) return E_INVALIDARG;
    std::lock_guard lock(channel->lock);
    if (!channel->enabled || channel->process == nullptr) return E_FAIL;
    return channel->process->ProcessInsertChannel(channel->cookie, inputs, outputs, count, samples);
}

HRESULT CStudioInserts::ProcessSend(ULONG strip, float* const* inputs, float* const* outputs,
                                    ULONG count, ULONG samples) {
    return Process(Strip(strip), inputs, outputs, count, samples);
}

HRESULT CStudioInserts::ProcessReturn(ULONG bus, float* const* inputs, float* const* outputs,
                                      ULONG count, ULONG samples) {
    return Process(Bus(bus), inputs, outputs, count, samples);
}

// Runs the enabled channels in index order, and one client's failure does not stop the later ones.
// The result is that of the last client called, or S_OK when none was.
HRESULT CStudioInserts::ProcessInline(CInsertChannel* channels, ULONG channelCount,
                                      std::span<const StudioInputMapEntry> map,
                                      float* const* inputs, float* const* outputs,
                                      ULONG tableLength, ULONG samples) {
    HRESULT result = S_OK;
    for (ULONG i = 0; i < channelCount; ++i) {
        CInsertChannel& channel = channels[i];
        std::lock_guard lock(channel.lock);
        if (!channel.enabled || channel.process == nullptr) continue;
        ULONG gathered = 0;
        // j counts studio channels, and the map turns it into an index into the engine's tables.
        // For first 2, count 2, map indexes 5 and 9 and a table length of 8, only entry 5 is
        // gathered and the client gets a count of 1.
        for (ULONG j = channel.first; j < channel.first + channel.count && j < map.size(); ++j) {
            const ULONG k = map[j].index;
            // An index past the engine's tables would read beyond them.
            if (k >= tableLength) continue;
            gatherIn_[gathered] = inputs[k];
            gatherOut_[gathered] = outputs[k];
            ++gathered;
        }
        result = channel.process->ProcessInsertChannel(channel.cookie, gatherIn_.get(),
                                                       gatherOut_.get(), gathered, samples);
    }
    return result;
}

HRESULT CStudioInserts::ProcessSends(std::span<const StudioInputMapEntry> inputMap,
                                     float* const* inputs, float* const* outputs, ULONG tableLength,
                                     ULONG samples, ULONG valueA, ULONG valueB) {
    // Called before the tables are checked, so the studio-wide client hears of the period even
    // when there is nothing to process. The result is dropped: a studio without that client still
    // has its strips processed.
    CallInsertProcess(valueA, valueB);
    if (inputs == nullptr || outputs == nullptr) return S_OK;
    return ProcessInline(strips_.get(), stripCount_, inputMap, inputs, outputs, tableLength,
                         samples);
}

// Opens no period of its own; ProcessSends does that.
HRESULT CStudioInserts::ProcessReturns(std::span<const StudioInputMapEntry> busMap,
                                       float* const* inputs, float* const* outputs,
                                       ULONG tableLength, ULONG samples) {
    if (inputs == nullptr || outputs == nullptr) return S_OK;
    return ProcessInline(buses_.get(), busCount_, busMap, inputs, outputs, tableLength, samples);
}

}  // namespace tarn::com
