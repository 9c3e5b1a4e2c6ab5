/*
 * Answers engine-level requests for one back-end in one of three ways: by passing them to the
 * kernel control, with a fixed default, or through the routing functions over the resource list
 * and the studio table. The control must be set before CompleteInit, which prepares the two events
 * that StartTimeCodeWorker needs. The worker thread then waits on those events, reads a record
 * through the virtual ReadTimeCode and hands it to the first callback under the callback lock.
 * Kernel audio packets carry only an event number, which is looked up in one table shared by every
 * factory in the process.
 */
#include "tarn/kernel/factory.h"

#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/routing.h"
#include "vncommon/time/rate_helpers.h"

#include <cstring>
#include <limits>
#include <map>
#include <string_view>

#include "platform/com/task_memory.h"
#include "platform/sync/priority.h"
#include "platform/sync/sleep.h"
#include "platform/sync/wait.h"

namespace tarn::kernel {
namespace {

// Control status to result: 0 S_OK, anything else E_FAIL.
HRESULT FromStatus(LONG status) {
    return status == 0 ? S_OK : E_FAIL;
}
// The stricter conversion: 0 S_OK, 1 E_NOTIMPL, anything else E_FAIL.
HRESULT ConvertStatus(LONG status) {
    return status == 0 ? S_OK : (status == 1 ? E_NOTIMPL : E_FAIL);
}

// The packets' completion events. A packet keeps a 32-bit word for its event, so the events
// live here under small numbers; 0 means none.
class PacketEvents {
public:
    // Hands out the next free number and stores a new event under it. Numbers are not reused at
    // once, since the counter runs on through the whole 32-bit range before it comes back to a
    // closed one.
    ULONG Create() {
        std::lock_guard lock(mutex_);
        // The bound ends the search when every number is taken; the caller then gets 0, the value
        // that stands for no event.
        for (ULONG tries = 0; tries < std::numeric_limits<ULONG>::max(); ++tries) {
            const ULONG id = next_++;
            // Keeps 0 out of circulation: after 0xFFFFFFFF is handed out, the increment wraps
            // next_ to 0 and this line moves it on to 1.
            if (next_ == 0) next_ = 1;
            if (id != 0 && !events_.contains(id)) {
                // Auto reset means that one Set releases one waiter and the event then falls back
                // to unsignalled, so a packet can be used again after its wait.
                events_.emplace(id, std::make_unique<platform::Event>(platform::ResetMode::Auto));
                return id;
            }
        }
        return 0;
    }
    // Drops the table's reference only. A thread that got the event from Find still holds a valid
    // object, but Signal no longer reaches it through this number. An unknown number is ignored.
    void Close(ULONG id) {
        std::lock_guard lock(mutex_);
        events_.erase(id);
    }
    void Reset(ULONG id) {
        std::lock_guard lock(mutex_);
        if (auto it = events_.find(id); it != events_.end()) it->second->Reset();
    }
    // The event stays alive while it is waited on: the waiter holds it.
    std::shared_ptr<platform::Event> Find(ULONG id) {
        std::lock_guard lock(mutex_);
        auto it = events_.find(id);
        return it == events_.end() ? nullptr : it->second;
    }
    // Returns false when the number has no event. Find releases the mutex before Set runs, and the
    // shared pointer keeps the event alive in between even if another thread closes the number.
    bool Signal(ULONG id) {
        auto event = Find(id);
        if (!event) return false;
        event->Set();
        return true;
    }

private:
    std::mutex mutex_;
    ULONG next_ = 1;
    std::map<ULONG, std::shared_ptr<platform::Event>> events_;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// packets from several factories can share the table without any set-up call.
PacketEvents& Events() {
    static PacketEvents events;
    return events;
}

}  // namespace

// Safe to call with a null packet, and a packet whose completionEvent is 0 gives false as well,
// because 0 is never a key in the table.
bool SignalKernelAudioPacket(const __tagTarnKernelAudioPacket* packet) {
    return packet != nullptr && Events().Signal(packet->completionEvent);
}

std::shared_ptr<platform::Event> KernelAudioPacketEvent(const __tagTarnKernelAudioPacket* packet) {
    return packet == nullptr ? nullptr : Events().Find(packet->completionEvent);
}

// The list is created here and never replaced, so the methods below use resources_ without a null
// test, unlike control_. Constructor and destructor are defined in this file because the header
// only forward-declares CResourceList, and unique_ptr needs the full type to delete it.
CAbstractFactory::CAbstractFactory() : resources_(std::make_unique<CResourceList>()) {}

CAbstractFactory::~CAbstractFactory() {
    // The worker runs on this object and uses its events, so it has to be joined before the
    // members are destroyed. In a destructor the virtual call resolves to this class's version,
    // not to a back-end's override.
    StopTimeCodeWorker();
}

// Keeps three of the arguments. firstBoard serves as a flag: any non-zero value marks the master
// board. boardIndex replaces the initial -1 in dspIndex_.
void CAbstractFactory::StoreInitArgs(const FactoryInitArgs& args) {
    masterBoard_ = args.firstBoard != 0;
    dspIndex_ = args.boardIndex;
    renderMode_ = args.option;
}

HRESULT CAbstractFactory::SetSamplingRate(tagTarnSamplingRate, tagTarnAudioMode,
                                          tagTarnAudioDataFormat, tagTarnAudioDataFormat) {
    return S_OK;
}

// Stores the rate without renumbering the resources; a back-end whose resources depend on the rate
// uses StoreSamplingRateAndRenumber or CommitSamplingRateToControl instead.
HRESULT CAbstractFactory::CommitSamplingRate(tagTarnSamplingRate rate) {
    rate_ = rate;
    return S_OK;
}

void CAbstractFactory::StoreSamplingRateAndRenumber(tagTarnSamplingRate rate) {
    rate_ = rate;
    resources_->Renumber(SamplingRateToHz(rate));
}

// The resources are numbered for the new rate whatever the control answers: a resource the
// rate does not have must not stay acquirable.
HRESULT CAbstractFactory::CommitSamplingRateToControl(tagTarnSamplingRate rate) {
    StoreSamplingRateAndRenumber(rate);
    // By this point the new rate is already stored and the list renumbered, so E_FAIL from here or
    // from the control does not mean that the old rate is still in force.
    if (!control_) return E_FAIL;
    return control_->CommitSamplingRate(static_cast<ULONG>(SamplingRateToHz(rate))) == 0 ? S_OK
                                                                                         : E_FAIL;
}

HRESULT CAbstractFactory::EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b,
                                             ULONG c, ULONG d, LONG studioType) {
    if (!control_) return E_FAIL;
    // The context lives on this stack frame, so it is valid for the append callback only while
    // Attach is running.
    CResourceList::AttachContext context{resources_.get(), allocator_};
    const LONG status = control_->Attach(&CResourceList::AppendFromAttach, &context, inputs,
                                         outputs, a, b, c, d, studioType);
    // Numbering comes after Attach because it works on the complete list. It also runs when Attach
    // reports an error, so entries appended before the failure are numbered for the current rate
    // too.
    resources_->Renumber(SamplingRateToHz(rate_));
    return status == 0 ? S_OK : E_FAIL;
}

HRESULT CAbstractFactory::LoadEffectCode(LONG, IUnknown*) {
    return E_FAIL;
}

// S_OK here means that nothing was read: the worker delivers a record only on
// kTimeCodeRecordFilled, which is S_FALSE. An override that fills the record must return that
// value, or its timecode is dropped.
HRESULT CAbstractFactory::ReadTimeCode(TimeCodeRecord*) {
    return S_OK;
}

HRESULT CAbstractFactory::StartTimeCode() {
    return E_FAIL;
}

HRESULT CAbstractFactory::StopTimeCode() {
    return E_FAIL;
}

// Without a control the setting is accepted and forgotten: the setters here return S_OK, while the
// matching getters return E_FAIL because there is nothing to read back.
HRESULT CAbstractFactory::SetFrameRate(tagTarnFrameRate rate) {
    return control_ ? FromStatus(control_->SetFrameRate(rate)) : S_OK;
}

HRESULT CAbstractFactory::SetVideoFormat(tagTarnVideoFormat format) {
    return control_ ? FromStatus(control_->SetVideoFormat(format)) : S_OK;
}

HRESULT CAbstractFactory::SetReferenceSource(tagTarnReferenceSource source) {
    return control_ ? FromStatus(control_->SetReferenceSource(source)) : S_OK;
}

HRESULT CAbstractFactory::GetChannelAudioDataFormat(ULONG_PTR, tagTarnAudioDataFormat*) {
    // Answered from the resource list, which comes with the back-ends.
    return E_FAIL;
}

HRESULT CAbstractFactory::GetCurrentRecordStreamAudioDataFormat(ULONG, tagTarnAudioDataFormat*) {
    return E_FAIL;
}

HRESULT CAbstractFactory::GetBoardNumber(LONG* number) {
    if (number == nullptr) return E_INVALIDARG;
    *number = boardNumber_;
    return S_OK;
}

// Passes the control's status through unconverted, so a status of 1 reaches the caller as S_FALSE,
// the same word as the answer without a control.
HRESULT CAbstractFactory::ConfigureControl(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f,
                                           ULONG g, ULONG h, const BYTE* i, ULONG j, const BYTE* k,
                                           ULONG l) {
    if (!control_) return S_FALSE;
    return static_cast<HRESULT>(control_->ConfigureControl(a, b, c, d, e, f, g, h, i, j, k, l));
}

HRESULT CAbstractFactory::ConfigureControl2(ULONG a, ULONG b, ULONG c) {
    if (!control_) return S_FALSE;
    return static_cast<HRESULT>(control_->ConfigureControl2(a, b, c));
}

// Context and callback change together under the lock, so the worker never pairs a new callback
// with an old context. Callbacks also run under this lock, so once this returns no other thread is
// still inside the previous one. A null callback switches delivery off.
HRESULT CAbstractFactory::SetTimeCodeCallback(void* context, TimeCodeCallback callback) {
    std::lock_guard lock(callbackLock_);
    firstContext_ = context;
    firstCallback_ = callback;
    return S_OK;
}

HRESULT CAbstractFactory::SetSecondTimeCodeCallback(void* context,
                                                    SecondTimeCodeCallback callback) {
    std::lock_guard lock(callbackLock_);
    secondContext_ = context;
    secondCallback_ = callback;
    return S_OK;
}

// Reads the atomic flag without the callback lock, so a query does not have to wait for a callback
// that is running.
HRESULT CAbstractFactory::IsTimeCodePresent(LONG* present) {
    if (present == nullptr) return E_INVALIDARG;
    *present = timeCodePresent_.load() ? 1 : 0;
    return S_OK;
}

HRESULT CAbstractFactory::GetFrameRate(tagTarnFrameRate* rate) {
    if (!control_ || rate == nullptr) return E_FAIL;
    *rate = control_->FrameRate();
    return S_OK;
}

HRESULT CAbstractFactory::GetVideoFormat(tagTarnVideoFormat* format) {
    if (!control_ || format == nullptr) return E_FAIL;
    *format = control_->VideoFormat();
    return S_OK;
}

HRESULT CAbstractFactory::GetReferenceSource(tagTarnReferenceSource* source) {
    if (!control_ || source == nullptr) return E_FAIL;
    *source = control_->ReferenceSource();
    return S_OK;
}

HRESULT CAbstractFactory::SetVideoConfiguration(ULONG flags, ULONG value) {
    if (control_) control_->SetVideoConfiguration(flags, value);
    return S_OK;
}

HRESULT CAbstractFactory::SetBurnIn(ULONG position, ULONG flags, ULONG third) {
    if (control_) control_->SetBurnIn(position, flags, third);
    return S_OK;
}

HRESULT CAbstractFactory::SetLtcOutputLevel(ULONG level) {
    if (control_) control_->SetLtcOutputLevel(level);
    return S_OK;
}

HRESULT CAbstractFactory::SetVitcOutputLines(ULONG first, ULONG second) {
    if (control_) control_->SetVitcOutputLines(first, second);
    return S_OK;
}

HRESULT CAbstractFactory::SetVitcInputLines(ULONG first, ULONG second) {
    if (control_) control_->SetVitcInputLines(first, second);
    return S_OK;
}

// Each use defines one method that forwards its value to the control method of the same name.
// Status 0 gives S_OK, 1 gives E_NOTIMPL and, for example, 2 gives E_FAIL. Without a control the
// answer is S_OK and a pointer argument is not written.
#define TARN_FACTORY_CONTROL_CALL(name, type)                  \
    HRESULT CAbstractFactory::name(type value) {              \
        return control_ ? ConvertStatus(control_->name(value)) : S_OK; \
    }
TARN_FACTORY_CONTROL_CALL(IsVitcInputSupported, LONG*)
TARN_FACTORY_CONTROL_CALL(IsVitcOutputSupported, LONG*)
TARN_FACTORY_CONTROL_CALL(IsBurnInSupported, LONG*)
TARN_FACTORY_CONTROL_CALL(SetTimeCodeByteA, LONG)
TARN_FACTORY_CONTROL_CALL(GetTimeCodeByteA, LONG*)
TARN_FACTORY_CONTROL_CALL(SetTimeCodeByteB, LONG)
TARN_FACTORY_CONTROL_CALL(GetTimeCodeByteB, LONG*)
TARN_FACTORY_CONTROL_CALL(SetTimeCodeByteC, LONG)
TARN_FACTORY_CONTROL_CALL(GetTimeCodeByteC, LONG*)
#undef TARN_FACTORY_CONTROL_CALL

HRESULT CAbstractFactory::GetCurrentReferenceSource(tagTarnReferenceSource* source) {
    return GetReferenceSource(source);
}

HRESULT CAbstractFactory::GetReferenceSourceName(LPWSTR* name) {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    tagTarnReferenceSource source{};
    // Covers a missing control too, since GetReferenceSource fails without one; the name has
    // already been set to null by then.
    if (FAILED(GetReferenceSource(&source))) return E_FAIL;
    switch (static_cast<LONG>(source)) {
        case 0: *name = platform::com::TaskString(u"Internal"); break;
        case 1: *name = platform::com::TaskString(u"Video"); break;
        case 2: *name = platform::com::TaskString(u"External"); break;
        // A source outside 0 to 2 has no name but is not an error, so callers must test the
        // pointer as well as the result.
        default: return S_OK;
    }
    // Only the three named cases get here, so a null pointer means that the string could not be
    // allocated.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Allocates header and samples as one block, clears the header, attaches an event and resets the
// packet. The caller's pointer is set only when all of that succeeded and is null after a failed
// allocation. The block must go back through FreeKernelAudioPacket, which also closes the event.
HRESULT CAbstractFactory::AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet,
                                                 ULONG sampleBytes) {
    if (packet == nullptr) return E_INVALIDARG;
    *packet = nullptr;
    // A size whose header would wrap around the 32-bit word is refused, not truncated.
    if (sampleBytes > std::numeric_limits<ULONG>::max() - channel::kKernelAudioPacketOverhead)
        return E_INVALIDARG;
    const ULONG size = sampleBytes + channel::kKernelAudioPacketOverhead;
    auto* p = static_cast<__tagTarnKernelAudioPacket*>(AllocPacketMemory(size));
    if (p == nullptr) return E_FAIL;
    // Clears the packet structure only; sample memory beyond it keeps whatever the allocator left
    // there.
    std::memset(p, 0, sizeof *p);
    p->completionEvent = Events().Create();
    if (p->completionEvent == 0) {
        // Uses the virtual counterpart of AllocPacketMemory, so a back-end that overrides one of
        // the pair must override the other to match.
        FreePacketMemory(p);
        return E_FAIL;
    }
    // The qualified name bypasses any override, so a new packet always gets the base reset.
    CAbstractFactory::ResetKernelAudioPacket(p);
    *packet = p;
    return S_OK;
}

HRESULT CAbstractFactory::FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    // The event number is stored inside the packet, so it has to be read and closed before the
    // memory is released.
    if (packet->completionEvent != 0) Events().Close(packet->completionEvent);
    FreePacketMemory(packet);
    return S_OK;
}

void* CAbstractFactory::AllocPacketMemory(ULONG bytes) {
    return CoTaskMemAlloc(bytes);
}

void CAbstractFactory::FreePacketMemory(void* memory) {
    CoTaskMemFree(memory);
}

HRESULT CAbstractFactory::ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    packet->headerSize = channel::kKernelAudioPacketHeaderSize;
    packet->state = 0;
    // Clears a signal left from earlier use; otherwise the next wait on the packet would return at
    // once, before the new work is done.
    if (packet->completionEvent != 0) Events().Reset(packet->completionEvent);
    return S_OK;
}

// S_OK says only that the wait was carried out. Its outcome, including a timeout or WAIT_FAILED
// for a packet without an event, is in result. A successful wait consumes the signal.
HRESULT CAbstractFactory::WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet,
                                                ULONG milliseconds, DWORD* result) {
    if (packet == nullptr || result == nullptr) return E_FAIL;
    // Holding the shared pointer keeps the event valid for the whole wait, even if the packet is
    // freed on another thread meanwhile.
    auto event = Events().Find(packet->completionEvent);
    if (!event) {
        *result = WAIT_FAILED;
        return S_OK;
    }
    *result = platform::ToWin32(platform::WaitOne(*event, platform::FromWin32Timeout(milliseconds)));
    return S_OK;
}

// Reports failure but still zeroes the outputs, so a caller that ignores the result reads 0 rather
// than an uninitialised value. Either pointer may be null.
HRESULT CAbstractFactory::GetCoreLoad(ULONG, FLOAT* load, FLOAT* load2) {
    if (load != nullptr) *load = 0.0f;
    if (load2 != nullptr) *load2 = 0.0f;
    return E_FAIL;
}

HRESULT CAbstractFactory::GetCoreCount(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    *count = 1;
    return S_OK;
}

HRESULT CAbstractFactory::GetSharedMemoryUsed(ULONG* bytes) {
    if (bytes != nullptr) *bytes = 0;
    return E_FAIL;
}

HRESULT CAbstractFactory::GetSharedMemorySize(ULONG* bytes) {
    if (bytes != nullptr) *bytes = 0;
    return E_FAIL;
}

HRESULT CAbstractFactory::IsAudioInterfacePresent(tagTarnAudioInterface audioInterface,
                                                  LONG* present) {
    return control_ ? static_cast<HRESULT>(control_->IsAudioInterfacePresent(audioInterface, present))
                    : S_FALSE;
}

HRESULT CAbstractFactory::GetMonitoringRange(ULONG* first, ULONG* last) {
    return control_ ? static_cast<HRESULT>(control_->GetMonitoringRange(first, last)) : S_FALSE;
}

HRESULT CAbstractFactory::GetHardwareStatus(ULONG* status) {
    if (status == nullptr) return E_INVALIDARG;
    *status = 0;
    return S_OK;
}

HRESULT CAbstractFactory::HasControlPanel(LONG* has) {
    if (has == nullptr) return E_INVALIDARG;
    *has = 0;
    return S_OK;
}

// The selections answer the control's status as a result word: 0 done, 1 not done.
HRESULT CAbstractFactory::SetInputSelection(tagTarnDCInputSelection selection) {
    if (!control_) return S_FALSE;
    const LONG status = control_->SetInputSelection(selection);
    // The selection is remembered whatever status the control gives, and GetInputChannelTable asks
    // for the table of this remembered value. Without a control nothing is stored.
    inputSelection_ = selection;
    return status == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetInputSelection(tagTarnDCInputSelection* selection) {
    if (selection == nullptr) return E_INVALIDARG;
    *selection = inputSelection_;
    return S_OK;
}

HRESULT CAbstractFactory::IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) {
    if (!control_) return S_FALSE;
    return control_->IsInputSupported(selection, supported) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::SetOutputSelection(tagTarnDCOutputSelection selection) {
    if (!control_) return S_FALSE;
    const LONG status = control_->SetOutputSelection(selection);
    outputSelection_ = selection;
    return status == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetOutputSelection(tagTarnDCOutputSelection* selection) {
    if (selection == nullptr) return E_INVALIDARG;
    *selection = outputSelection_;
    return S_OK;
}

HRESULT CAbstractFactory::IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) {
    if (!control_) return S_FALSE;
    return control_->IsOutputSupported(selection, supported) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetOutputRange(tagTarnDCOutputSelection, ULONG* first, ULONG* last) {
    if (!control_) return S_FALSE;
    return control_->GetOutputRange(outputSelection_, first, last) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetOutputChannelTable(ULONG* count, const ChannelTableEntry** table) {
    if (!control_) return S_FALSE;
    return control_->GetOutputChannelTable(outputSelection_, count, table) == 0 ? S_OK : S_FALSE;
}

// Asks about the selection passed in, unlike GetOutputRange, which uses the stored output
// selection.
HRESULT CAbstractFactory::GetInputRange(tagTarnDCInputSelection selection, ULONG* first,
                                        ULONG* last) {
    if (!control_) return S_FALSE;
    return control_->GetInputRange(selection, first, last) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetInputChannelTable(ULONG* count, const ChannelTableEntry** table) {
    if (!control_) return S_FALSE;
    return control_->GetInputChannelTable(inputSelection_, count, table) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::EnableMasterSync(LONG enable) {
    // Stored before the control is checked, so IsMasterSyncEnabled reports the requested value
    // even when there is no control to apply it.
    masterSync_ = enable;
    if (!control_) return S_FALSE;
    return static_cast<HRESULT>(control_->EnableMasterSync(enable));
}

HRESULT CAbstractFactory::IsMasterSyncEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_INVALIDARG;
    *enabled = masterSync_;
    return S_OK;
}

HRESULT CAbstractFactory::GetInputAuxTable(ULONG* count, const ChannelTableEntry** table) {
    if (!control_) return S_FALSE;
    return control_->GetInputAuxTable(count, table) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table) {
    if (!control_) return S_FALSE;
    return control_->GetOutputAuxTable(count, table) == 0 ? S_OK : S_FALSE;
}

HRESULT CAbstractFactory::GetAuxValue(LONG* value) {
    if (!control_) return S_FALSE;
    return control_->GetAuxValue(value) == 0 ? S_OK : S_FALSE;
}

ULONG CAbstractFactory::ControlFrameSize() const {
    return control_ ? control_->FrameSize() : 0;
}

ULONG CAbstractFactory::ControlScaledFrameSize() const {
    return control_ ? control_->ScaledFrameSize() : 0;
}

// Must run after the control is set and before the worker starts, since the running worker waits
// on the events created here.
HRESULT CAbstractFactory::CompleteInit() {
    if (!control_) return E_FAIL;
    stopEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    platform::Event* event = nullptr;
    control_->GetTimeCodeEvent(&event);
    if (event != nullptr) {
        // The control keeps ownership of its event, so it must stay alive for as long as the
        // worker waits on it. An own event from an earlier call is released, as it is no longer
        // used.
        ownTimeCodeEvent_.reset();
        timeCodeEvent_ = event;
    } else {
        ownTimeCodeEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
        timeCodeEvent_ = ownTimeCodeEvent_.get();
    }
    return S_OK;
}

// A second call while the worker exists does nothing and succeeds. Without a prior CompleteInit
// there are no events to wait on, and the call fails.
HRESULT CAbstractFactory::StartTimeCodeWorker() {
    if (worker_) return S_OK;
    if (!stopEvent_ || timeCodeEvent_ == nullptr) return E_FAIL;
    // Starts suspended so that the priority is in place before the thread runs its first
    // instruction.
    auto thread = platform::Thread::Start([this] { return TimeCodeWorker(); },
                                          platform::ThreadOptions().Suspended().Name("Tarn timecode"));
    if (!thread) return E_FAIL;
    thread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    thread->Resume();
    worker_ = std::move(thread);
    return S_OK;
}

// Signals the stop event, then waits for the thread. The caller must not hold the callback lock,
// because the worker may need it to finish its current pass, and must not be the worker itself, so
// this cannot be called from a timecode callback.
HRESULT CAbstractFactory::StopTimeCodeWorker() {
    if (!worker_) return S_OK;
    stopEvent_->Set();
    // Waits for the thread's end rather than spinning on its exit code.
    worker_->Join();
    worker_.reset();
    return S_OK;
}

// Splits each 64-bit position into 32-bit halves for the callback: 0x0000000100000002 is passed as
// low 2, high 1. The two timecode words go by address into the record, so the callback may use
// those pointers only until it returns.
void CAbstractFactory::DeliverTimeCode(const TimeCodeRecord& record) {
    CallTimeCode(record.frameTick, static_cast<ULONG>(record.tickPosition),
                 static_cast<ULONG>(record.tickPosition >> 32),
                 static_cast<ULONG>(record.ltcPosition), static_cast<ULONG>(record.ltcPosition >> 32),
                 static_cast<ULONG>(record.vliPosition), static_cast<ULONG>(record.vliPosition >> 32),
                 record.ltcSequence, &record.ltcWord, record.vliSequence, &record.vliWord,
                 record.frameNumber);
}

bool CAbstractFactory::CallTimeCode(ULONG frameTick, ULONG tickLow, ULONG tickHigh, ULONG ltcLow,
                                    ULONG ltcHigh, ULONG vliLow, ULONG vliHigh,
                                    ULONG ltcSequence, const ULONGLONG* ltcWord,
                                    ULONG vliSequence, const ULONGLONG* vliWord,
                                    ULONG frameNumber) {
    // The lock is recursive: the worker already holds it when it gets here, and a callback may
    // itself call SetTimeCodeCallback on the same thread. A slow callback holds up other threads
    // that want the lock.
    std::lock_guard lock(callbackLock_);
    if (firstCallback_ == nullptr) return false;
    firstCallback_(firstContext_, frameTick, tickLow, tickHigh, ltcLow, ltcHigh, vliLow, vliHigh,
                   ltcSequence, ltcWord, vliSequence, vliWord, frameNumber);
    return true;
}

// The answer can be out of date as soon as the lock is released, unless the caller holds it
// through LockCallbacks.
bool CAbstractFactory::HasTimeCodeCallback() {
    std::lock_guard lock(callbackLock_);
    return firstCallback_ != nullptr;
}

void CAbstractFactory::CallSecondTimeCode() {
    std::lock_guard lock(callbackLock_);
    if (secondCallback_ != nullptr) secondCallback_(secondContext_);
}

// Each pass waits for stop or timecode. Only the first callback is served here; calling the second
// is left to whoever uses CallSecondTimeCode.
DWORD CAbstractFactory::TimeCodeWorker() {
    using namespace std::chrono_literals;
    for (;;) {
        const platform::WaitResult result =
            platform::WaitAny({stopEvent_.get(), timeCodeEvent_}, 45ms);
        if (result.status == platform::WaitStatus::Timeout) {
            // No timecode event for 45 ms counts as signal lost. At 25 frames per second the event
            // comes every 40 ms, so a steady signal keeps the flag set.
            timeCodePresent_ = false;
            continue;
        }
        if (result.status != platform::WaitStatus::Signaled) {
            // A failed wait is tried again, without spinning on it.
            platform::Sleep(1ms);
            continue;
        }
        // Index 0 is the stop event because it stands first in the WaitAny list; the order there
        // and this test must change together.
        if (result.index == 0) return 0;
        timeCodePresent_ = true;
        // Taken before the read and held until delivery ends, so a thread that holds LockCallbacks
        // keeps out both steps. It is released at the end of each pass, before the next wait.
        std::lock_guard lock(callbackLock_);
        // Cleared on each pass, so fields that a back-end leaves unset arrive as 0 and not as
        // values from the previous frame.
        TimeCodeRecord record{};
        // A record the back-end did not fill is not handed on as timecode.
        if (ReadTimeCode(&record) == kTimeCodeRecordFilled) DeliverTimeCode(record);
    }
}

}  // namespace tarn::kernel

// ---- sources, targets and patches over the lists ----

namespace tarn::kernel {

// Builds the view anew for each call, so a studio table set later through SetStudioTable is picked
// up at once. Until then the studio pointer in it is null.
#define TARN_ROUTING_LISTS routing::Lists{resources_.get(), studios_}

HRESULT CAbstractFactory::AcquireSource(const tagTarnSOURCE* source, LONG* handle) {
    return routing::AcquireSource(TARN_ROUTING_LISTS, source, handle);
}
HRESULT CAbstractFactory::AcquireTarget(const tagTarnTARGET* target, LONG* handle) {
    return routing::AcquireTarget(TARN_ROUTING_LISTS, target, handle);
}
HRESULT CAbstractFactory::ReleaseResource(LONG handle) {
    return routing::ReleaseResource(TARN_ROUTING_LISTS, handle);
}
// Passes false for the filter flag, so the 0 after it is only a placeholder.
HRESULT CAbstractFactory::ListResources(void* resources, SourceAdder onSource,
                                        TargetAdder onTarget, LONG listFree, LONG listUsed) {
    return routing::ListResources(TARN_ROUTING_LISTS, resources, onSource, onTarget, listFree,
                                  listUsed, false, 0);
}
// The separate flag lets source type 0 be asked for as a filter value in its own right.
HRESULT CAbstractFactory::ListResourcesFiltered(void* resources, SourceAdder onSource,
                                                TargetAdder onTarget, LONG listFree,
                                                LONG listUsed, LONG sourceType) {
    return routing::ListResources(TARN_ROUTING_LISTS, resources, onSource, onTarget, listFree,
                                  listUsed, true, sourceType);
}
HRESULT CAbstractFactory::AcquireStudioSource(CStudioKernel* kernel, const tagTarnSOURCE* source,
                                              LONG* handle) {
    return routing::AcquireStudioSource(TARN_ROUTING_LISTS, kernel, source, handle);
}
HRESULT CAbstractFactory::AcquireStudioTarget(CStudioKernel* kernel, const tagTarnTARGET* target,
                                              LONG* handle) {
    return routing::AcquireStudioTarget(TARN_ROUTING_LISTS, kernel, target, handle);
}
HRESULT CAbstractFactory::ReleaseStudioResource(CStudioKernel* kernel, LONG handle) {
    return routing::ReleaseStudioResource(TARN_ROUTING_LISTS, kernel, handle);
}
// The kernel argument is ignored: the state depends on the handle alone, whichever studio asks.
HRESULT CAbstractFactory::GetResourceState(CStudioKernel*, LONG handle, ULONG* state) {
    return routing::GetResourceState(TARN_ROUTING_LISTS, handle, state);
}
// Same answer as GetResourceState; only the order of the state and handle parameters differs.
HRESULT CAbstractFactory::GetResourceState2(CStudioKernel*, ULONG* state, LONG handle) {
    return routing::GetResourceState(TARN_ROUTING_LISTS, handle, state);
}
// Each end is given as a studio kernel and a handle, and UnPatch takes the same four values in the
// same order.
HRESULT CAbstractFactory::Patch(CStudioKernel* sourceKernel, CStudioKernel* targetKernel,
                                LONG sourceHandle, LONG targetHandle) {
    return routing::Patch(TARN_ROUTING_LISTS, sourceKernel, targetKernel, sourceHandle,
                          targetHandle);
}
HRESULT CAbstractFactory::UnPatch(CStudioKernel* sourceKernel, CStudioKernel* targetKernel,
                                  LONG sourceHandle, LONG targetHandle) {
    return routing::UnPatch(TARN_ROUTING_LISTS, sourceKernel, targetKernel, sourceHandle,
                            targetHandle);
}
HRESULT CAbstractFactory::IsResourcePatched(CStudioKernel* kernel, LONG handle, LONG* patched) {
    return routing::IsResourcePatched(TARN_ROUTING_LISTS, kernel, handle, patched);
}

#undef TARN_ROUTING_LISTS

}  // namespace tarn::kernel
