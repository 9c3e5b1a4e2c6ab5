#pragma once
// A studio's host-insert tables: the strips and buses as the host sees them (the channels each
// covers, the host's processing interface for it, whether it is linked to the engine's
// host-insert buffers), the engine host-insert channel each studio input and bus channel was
// given, the studio-wide client, and the inline processing of a studio that no worker pool
// takes. Indexes out of range answer -1, 0 or null, never touch memory.

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::com {

// Where one studio input strip lives: its board and its index on that board's kernel.
struct StudioInputMapEntry {
    LONG board = -1;
    ULONG index = 0;
};

// The host's insert client. The studio-wide one opens each period of the studio; a channel's
// one processes that strip or bus, with the cookie the host gave for it.
class ITarnHostInsertClient : public IUnknown {
public:
    virtual HRESULT BeginInsertPeriod(ULONG valueA, ULONG valueB) = 0;
    virtual HRESULT ProcessInsertChannel(ULONG cookie, float* const* inputs, float* const* outputs,
                                         ULONG count, ULONG samples) = 0;

protected:
    ~ITarnHostInsertClient() = default;
};

// One strip (inputs first .. first + count - 1) or bus (bus channels likewise).
struct CInsertChannel {
    ULONG first = 0;
    ULONG count = 0;
    bool enabled = false;
    bool linked = false;
    ULONG cookie = 0;
    ITarnHostInsertClient* process = nullptr;
    // Held for a whole processing call: a setter waits for a call that runs.
    std::mutex lock;
};

// The engine's callback to a studio processed inline: (the studio's tables, input table,
// output table, unused, samples, value A, value B).
using StudioInsertCallback = HRESULT (*)(void* context, float* const* inputs, float* const* outputs,
                                         ULONG unused, ULONG samples, ULONG valueA, ULONG valueB);

class CStudioInserts {
public:
    // Strips cover the inputs consecutively in the order of `stripSizes`, buses the bus
    // channels in the order of `busSizes`.
    CStudioInserts(std::span<const ULONG> stripSizes, ULONG inputs, std::span<const ULONG> busSizes,
                   ULONG busChannels);
    ~CStudioInserts();
    CStudioInserts(const CStudioInserts&) = delete;
    CStudioInserts& operator=(const CStudioInserts&) = delete;

    ULONG StripCount() const { return stripCount_; }
    ULONG BusCount() const { return busCount_; }
    CInsertChannel* Strip(ULONG i) const { return i < stripCount_ ? &strips_[i] : nullptr; }
    CInsertChannel* Bus(ULONG i) const { return i < busCount_ ? &buses_[i] : nullptr; }
    LONG GetStripFirst(ULONG i) const;
    LONG GetStripCount(ULONG i) const;
    bool IsStripEnabled(ULONG i) const;
    void SetStripLinked(ULONG i, bool linked);
    bool IsStripLinked(ULONG i) const;
    LONG GetBusFirst(ULONG i) const;
    LONG GetBusChannelCount(ULONG i) const;
    bool IsBusEnabled(ULONG i) const;
    void SetBusLinked(ULONG i, bool linked);
    bool IsBusLinked(ULONG i) const;
    // The engine host-insert channel of input / bus channel j; -1 none or out of range.
    LONG GetInputEngineChannel(ULONG j) const;
    void SetInputEngineChannel(ULONG j, LONG channel);
    LONG GetBusEngineChannel(ULONG j) const;
    void SetBusEngineChannel(ULONG j, LONG channel);
    // The most channels one strip or bus covers.
    ULONG LargestChannel() const { return largest_; }

    // The studio-wide client, held with a reference; null clears it.
    HRESULT SetInsertProcess(ITarnHostInsertClient* process);
    // E_FAIL without a client.
    HRESULT CallInsertProcess(ULONG valueA, ULONG valueB);
    // E_INVALIDARG beyond the count; a null process disables the channel. Clears `linked`.
    HRESULT SetSendChannel(ULONG cookie, ULONG strip, ITarnHostInsertClient* process);
    HRESULT SetReturnChannel(ULONG cookie, ULONG bus, ITarnHostInsertClient* process);
    HRESULT ProcessSend(ULONG strip, float* const* inputs, float* const* outputs, ULONG count,
                        ULONG samples);
    HRESULT ProcessReturn(ULONG bus, float* const* inputs, float* const* outputs, ULONG count,
                          ULONG samples);

    // The inline path, on the engine's callback thread: every enabled strip (bus) with the
    // tables' entries at its inputs' board-local indexes. `tableLength` bounds those indexes.
    // Allocates nothing.
    HRESULT ProcessSends(std::span<const StudioInputMapEntry> inputMap, float* const* inputs,
                         float* const* outputs, ULONG tableLength, ULONG samples, ULONG valueA,
                         ULONG valueB);
    HRESULT ProcessReturns(std::span<const StudioInputMapEntry> busMap, float* const* inputs,
                           float* const* outputs, ULONG tableLength, ULONG samples);

    // The studio's channels are linked to the worker pool.
    std::atomic<bool> m_bInsertsLinked{false};

private:
    static HRESULT SetChannel(CInsertChannel* channel, ULONG cookie,
                              ITarnHostInsertClient* process);
    static HRESULT Process(CInsertChannel* channel, float* const* inputs, float* const* outputs,
                           ULONG count, ULONG samples);
    HRESULT ProcessInline(CInsertChannel* channels, ULONG channelCount,
                          std::span<const StudioInputMapEntry> map, float* const* inputs,
                          float* const* outputs, ULONG tableLength, ULONG samples);

    ULONG stripCount_ = 0;
    ULONG busCount_ = 0;
    ULONG largest_ = 0;
    std::unique_ptr<CInsertChannel[]> strips_;
    std::unique_ptr<CInsertChannel[]> buses_;
    std::unique_ptr<std::atomic<LONG>[]> inputEngine_;
    std::unique_ptr<std::atomic<LONG>[]> busEngine_;
    ULONG inputs_ = 0;
    ULONG busChannels_ = 0;
    std::mutex m_csStudio;
    ITarnHostInsertClient* m_pInsertProcess = nullptr;
    // The inline path's gather arrays, one strip or bus long; only the engine's callback
    // thread uses them.
    std::unique_ptr<float*[]> gatherIn_;
    std::unique_ptr<float*[]> gatherOut_;
};

}  // namespace tarn::com
