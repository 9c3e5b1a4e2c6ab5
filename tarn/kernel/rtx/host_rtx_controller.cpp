/*
 * Drives the audio engine, Vorak, from the host: calls are packed into small fixed payloads and
 * sent as synchronous commands through the channel that the base controller owns. Init must come
 * first, since it starts the channel and lays a heap over memory that both sides see; blocks of
 * that heap are named by 32-bit core addresses and translated here. Attach then fills the resource
 * lists that the key lookup and the monitoring range read later. StartEngine builds the playback
 * and record rings in the shared memory, starts the engine and opens the blocks the engine made;
 * StopEngine and Stop undo this, the engine or its clients first and the heap last.
 */
#include "tarn/kernel/rtx/host_rtx_controller.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kivo/virtualasio/bridge_client.h"
#include "platform/registry/registry.h"
#include "platform/rtx/objects.h"
#include "vncommon/channel/controller_payloads.h"
#include "vncommon/channel/engine_start_record.h"
#include "vncommon/channel/playback_layout.h"
#include "vncommon/channel/playback_messages.h"

namespace tarn::kernel {

using namespace ::channel;

namespace {

constexpr std::u16string_view kDebugKey = u"Software\\Corvane\\Tarn\\Debug";
constexpr std::u16string_view kSettingsKey = u"Software\\Corvane\\Tarn\\Settings";
constexpr std::size_t kMiB = std::size_t{1} << 20;
// The user event log is on when "DebugEnableRTXUserEventLog" is set and the Tarn-side switch
// is a 32-bit number that is not 0.
bool ReadUserEventLogSwitch() {
    // A missing key or a missing value counts as off, so logging needs both values to be present
    // and nonzero.
    auto key = platform::RegistryKey::LocalMachine().Open(kDebugKey);
    if (!key) return false;
    const auto enabled = key.value.QueryDword(u"DebugEnableRTXUserEventLog");
    if (!enabled || enabled.value == 0) return false;
    const auto inTarn = key.value.QueryDword(u"DebugEnableRTXUserEventLogInTarn");
    return inTarn && inTarn.value != 0;
}

// Values outside 1..4 travel as 0.
BYTE ModeByte(ULONG value) { return value >= 1 && value <= 4 ? static_cast<BYTE>(value) : 0; }

// The highest rate at which attach index `i` exists.
LONG RateOfIndex(ULONG i) {
    // The order of the tests matters, because a multiple of 8 is also a multiple of 4. Indices 0
    // and 8 give 384000, 4 and 12 give 192000, 2 and 6 fall through to 96000, and odd ones such as
    // 1 and 3 give 48000.
    if (i % 8 == 0) return 384000;
    if (i % 4 == 0) return 192000;
    if (i % 2 == 1) return 48000;
    return 96000;
}

// One step of Attach: the command that asks how many entries a list has, the command that fetches
// one entry by index, and the resource kind reported to the callback.
struct ListWalk {
    TesselList list;
    LONG countCommand;
    LONG itemCommand;
    ULONG kind;
};

// Attach takes the rows from top to bottom. LiveOutputs must stay ahead of Monitors, because both
// draw on one running number and the monitors continue where the live outputs ended.
constexpr ListWalk kWalks[kTesselListCount] = {
    {TesselList::Inserts, RTX_MSG_CONTROLLER_GET_INTERNAL_BUSES_COUNT,
     RTX_MSG_CONTROLLER_GET_INTERNAL_BUS, kResourceInsertSend},
    {TesselList::LiveInputs, RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT,
     RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER, kResourceLiveInput},
    {TesselList::LiveOutputs, RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT,
     RTX_MSG_CONTROLLER_GET_LIVES_OUT_ROUTER, kResourceLiveOutput},
    {TesselList::Monitors, RTX_MSG_CONTROLLER_GET_MONITORS_COUNT,
     RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER, kResourceLiveOutput},
    {TesselList::Playback, RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVES_COUNT,
     RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, kResourcePlayback},
    {TesselList::Record, RTX_MSG_CONTROLLER_GET_RECORD_LIVES_COUNT,
     RTX_MSG_CONTROLLER_GET_RECORD_LIVE, kResourceRecord},
    {TesselList::HostInsertSends, RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT,
     RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN, kResourceHostInsertSend},
    {TesselList::HostInsertReturns, RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT,
     RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT, kResourceHostInsertReturn},
    {TesselList::VirtualASIOInputs, RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT,
     RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN, kResourceVirtualASIOInput},
    {TesselList::VirtualASIOOutputs, RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_OUT_COUNT,
     RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT, kResourceVirtualASIOOutput},
};

// The engine's walk of its kernels skips key 0, and a studio's priority starts at 0: a studio
// is keyed one above its priority so that every running studio is processed.
DWORD StudioKey(ULONG position) {
    // The largest position is passed on as it is: adding one would wrap it to 0, the very key that
    // is skipped.
    return position == 0xFFFFFFFFu ? position : position + 1;
}

}  // namespace

// The setting is in MiB and is used only from 16 to 256; 64 gives 67108864 bytes. A missing or
// out-of-range value falls back to the default instead of being clamped.
std::size_t TesselAllocatorSize() {
    auto key = platform::RegistryKey::LocalMachine().Open(kSettingsKey);
    if (key) {
        const auto mib = key.value.QueryDword(u"TesselMemorySize");
        if (mib && mib.value >= 16 && mib.value <= 256) return std::size_t{mib.value} * kMiB;
    }
    return CRtxFullDuplexController::kDefaultAllocatorSize;
}

// Both registry settings are read once, here, so a later change reaches a new controller only. The
// allocator size has to be set before Init starts the channel.
CHostRtxController::CHostRtxController(ULONG frameSize)
    : CRtxFullDuplexController(0), kivo::CHostBaseControl(frameSize),
      userEventLog_(ReadUserEventLogSwitch()) {
    SetAllocatorSize(TesselAllocatorSize());
}

// The call is qualified because a destructor never reaches an override in a more derived class;
// naming the class makes plain which Stop runs.
CHostRtxController::~CHostRtxController() { CHostRtxController::Stop(); }

// The upper bound that Attach puts on the count Vorak answers, before any memory is sized by it.
ULONG CHostRtxController::ListCapacity(TesselList list) {
    switch (list) {
        case TesselList::Playback: return kPlaybackChannels;
        case TesselList::Record:
        case TesselList::HostInsertSends:
        case TesselList::HostInsertReturns: return kRecordChannels;
        default: return 768;
    }
}

// Works with one of two heaps. A block given by the driver comes with its host and core address,
// so the mapping is known at once; otherwise the heap is the allocator's own and its core address
// is asked for on first use. Returns false with nothing left running.
bool CHostRtxController::Init(const TesselControlConfig* config) {
    config_ = config != nullptr ? *config : TesselControlConfig{};
    const bool driverBlock = config_.heapSize != 0 && config_.heapHostAddress != nullptr;
    // The sum is taken in 64 bits so that it cannot wrap. A block ending exactly at 4 GiB is
    // accepted, since its last byte still has a 32-bit address.
    if (driverBlock && (config_.heapCoreAddress == 0 ||
                        std::uint64_t{config_.heapCoreAddress} + config_.heapSize > 0x100000000ull)) {
        return false;
    }
    if (!Start(!driverBlock)) return false;
    if (driverBlock) {
        heapHostBase_ = config_.heapHostAddress;
        SetHeapRange(config_.heapCoreAddress, config_.heapSize);
        // Only the low 32 bits of the host address count, and the difference may wrap. Host
        // 0x7FF612340000 with core 0x10000000 gives 0x12340000 - 0x10000000 = 0x02340000; adding
        // that to a core address gives back the low half of the host address.
        const auto host = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(heapHostBase_));
        mappingOffset_.store(static_cast<LONG>(host - config_.heapCoreAddress));
        // Set after the offset, so a thread that finds the flag set also finds the offset in
        // place.
        mappingKnown_.store(true);
    } else {
        heapHostBase_ = AllocatorHeap();
        heapSize_ = AllocatorHeapSize();
    }
    // The channel is already running at this point, so a region the heap refuses has to be
    // followed by Stop.
    if (!heap_.InitRegion(heapHostBase_, heapSize_)) {
        Stop();
        return false;
    }
    return true;
}

// Runs from the destructor and from a failed Init too, so each step has to accept that its object
// was never made. The clients and rings go before the channel and the heap they rest on; the
// base's result is kept and returned after the remaining state is cleared.
HRESULT CHostRtxController::Stop() {
    CloseHostInsert();
    CloseVirtualASIO();
    FreeRing(playbackRing_);
    FreeRing(recordRing_);
    CloseTrackBlocks();
    const HRESULT stopped = CRtxFullDuplexController::Stop();
    // The block is gone with the channel: nothing may be handed out of it any more.
    heap_.Reset();
    {
        // Taking the lock waits for a thread that is just asking for the core address. Once the
        // host base is null, a later GetHeapMappingOffset fails instead of asking again.
        std::lock_guard lock(mappingLock_);
        mappingKnown_.store(false);
        mappingOffset_.store(-1);
        heapHostBase_ = nullptr;
        heapSize_ = 0;
        heapCoreBase_.store(0);
    }
    for (auto& list : lists_) list = ResourceList{};
    lastLiveOutput_ = -1;
    // -1 stands for not yet asked, so a restarted engine is asked for its core count anew.
    coreCount_.store(-1);
    return stopped;
}

// The bridge is moved out under the lock and closed after it is released. A time code write in
// progress finishes first, because it holds the same lock; a later one finds null and returns
// E_FAIL without waiting for Close.
void CHostRtxController::CloseVirtualASIO() {
    std::unique_ptr<kivo::virtualasio::CRTXVNASIOBridgeEngineClient> bridge;
    {
        std::lock_guard<std::mutex> hold(virtualAsioLock_);
        bridge = std::move(virtualAsio_);
    }
    if (bridge) bridge->Close();
}

// Does nothing when no host insert is open, so the start, stop and failure paths can call it in
// any state.
void CHostRtxController::CloseHostInsert() {
    if (hostInsert_) {
        hostInsert_->Close();
        hostInsert_.reset();
    }
}

// ---- heap ---------------------------------------------------------------------------------

LONG CHostRtxController::GetHeapMappingOffset(LONG* offset) {
    // Returns the 32-bit difference between host and core addresses, asking Vorak at most once per
    // successful answer. The first check takes no lock, which keeps the usual path cheap for the
    // many callers that translate addresses.
    if (offset == nullptr) return E_INVALIDARG;
    if (!mappingKnown_.load(std::memory_order_acquire)) {
        // Studio threads may come here together: one asks, the others wait for its answer.
        std::lock_guard lock(mappingLock_);
        // Looked at again under the lock: the thread that held it before may have stored the
        // answer meanwhile, and then no second command is sent.
        if (!mappingKnown_.load(std::memory_order_relaxed)) {
            if (heapHostBase_ == nullptr) return E_FAIL;
            DWORD core = 0;
            const LONG result =
                SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &core, 4);
            // A failure is not remembered, so the next caller asks again.
            if (result != S_OK) return result;
            // The whole heap must be nameable by 32-bit core addresses.
            if (core == 0 || core % 4 != 0 || std::uint64_t{core} + heapSize_ > 0x100000000ull) {
                // An address of 0, or one that is not a multiple of 4, is refused as well; nothing
                // is stored, and the mapping stays unknown.
                return E_FAIL;
            }
            const auto host =
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(heapHostBase_));
            mappingOffset_.store(static_cast<LONG>(host - core));
            heapCoreBase_.store(core);
            // Must stay the last of the three stores. The release pairs with the acquire in the
            // first check, so a thread that sees true also sees the offset and the core base.
            mappingKnown_.store(true, std::memory_order_release);
        }
    }
    *offset = mappingOffset_.load();
    return S_OK;
}

// Translates a core address by its distance from the core base, not by the wrapped offset, which
// is too narrow for a 64-bit pointer. With the core base at 0x10000000, address 0x10000100 becomes
// heapHostBase_ + 0x100. Null when the mapping is unknown or the range is not inside the heap.
BYTE* CHostRtxController::ToHost(ULONG address, ULONG bytes) {
    LONG offset = 0;
    if (GetHeapMappingOffset(&offset) != S_OK || !IsInsideHeap(address, bytes)) return nullptr;
    return heapHostBase_ + (address - heapCoreBase_.load());
}

// The handle returned is the block's core address, which can be put into a command payload as it
// is. 0 means failure and is never a valid handle.
std::uint32_t CHostRtxController::Alloc(std::uint32_t size) {
    LONG offset = 0;
    // Without the core's address a block would be handed out that nobody can name.
    if (GetHeapMappingOffset(&offset) != S_OK) return 0;
    auto* block = static_cast<BYTE*>(heap_.Allocate(size));
    if (block == nullptr) return 0;
    // The distance from the host base is the same on both sides: a block 0x200 bytes into the
    // heap, with the core base at 0x10000000, is named 0x10000200.
    return heapCoreBase_.load() + static_cast<std::uint32_t>(block - heapHostBase_);
}

// A length of 0 checks the address alone. Handle 0 and addresses outside the heap are ignored, so
// a failed Alloc may be passed back here.
void CHostRtxController::Free(std::uint32_t handle) {
    if (BYTE* host = ToHost(handle, 0)) heap_.Release(host);
}

// Two checks in turn: the range must lie inside the heap, and the heap must then confirm that it
// lies in a live block. A range that passes the first check alone still gives null.
void* CHostRtxController::Map(std::uint32_t handle, std::size_t bytes) {
    // Without this test the cast below would cut the length down: 0x100000010 bytes would be
    // checked as 0x10.
    if (bytes > 0xFFFFFFFFu) return nullptr;
    BYTE* host = ToHost(handle, static_cast<ULONG>(bytes));
    return host != nullptr && heap_.InLiveBlock(host, bytes) ? host : nullptr;
}

// 0 is the answer to a failure but can also be a real offset; GetHostOffset tells the two apart.
std::uint32_t CHostRtxController::GetOffset() {
    LONG offset = 0;
    return GetHeapMappingOffset(&offset) == S_OK ? static_cast<std::uint32_t>(offset) : 0;
}

// Gives the difference at full pointer width, so core address plus offset is a usable host
// pointer. Host 0x7FF612340000 and core 0x10000000 give 0x7FF602340000. The wrapped offset is
// fetched just to make sure that both bases are known.
bool CHostRtxController::GetHostOffset(std::intptr_t* offset) {
    LONG wrapped = 0;
    if (offset == nullptr || GetHeapMappingOffset(&wrapped) != S_OK) return false;
    *offset = reinterpret_cast<std::intptr_t>(heapHostBase_) -
              static_cast<std::intptr_t>(heapCoreBase_.load());
    return true;
}

// Both ends are exclusive. With base 0x1000 and size 0x1000, an address of 0x1000 is refused, and
// so is a range that ends at 0x2000. The arithmetic is 64-bit, so a large length cannot wrap back
// into the heap.
bool CHostRtxController::IsInsideHeap(ULONG address, ULONG bytes) const {
    const std::uint64_t base = heapCoreBase_.load();
    const std::uint64_t end = base + heapSize_;
    const std::uint64_t first = address;
    return base < first && first + bytes < end;
}

// ---- control operations -------------------------------------------------------------------

LONG CHostRtxController::Attach(kivo::HostAttachCallback callback, void* context, ULONG,
                                ULONG, ULONG withLiveIo, ULONG withExtraIo, ULONG withInserts,
                                ULONG, LONG) {
    // Walks the lists in table order, stores what Vorak answers and reports each entry to the
    // callback. A failing command or a nonzero callback result ends the walk at once, and what was
    // stored until then stays.
    lastLiveOutput_ = -1;
    ULONG liveOutputNumber = 0;
    for (const ListWalk& walk : kWalks) {
        const bool wanted = walk.list == TesselList::Inserts      ? withInserts != 0
                            : walk.list == TesselList::LiveInputs ||
                                      walk.list == TesselList::LiveOutputs
                                ? withLiveIo != 0
                            : walk.list == TesselList::Monitors ? withExtraIo != 0
                                                                : true;
        // A list that is not wanted is neither asked for nor cleared; it keeps what an earlier
        // attach left in it.
        if (!wanted) continue;
        ResourceList& list = lists_[static_cast<std::size_t>(walk.list)];
        DWORD count = 0;
        LONG result = SendCommand(walk.countCommand, 0, nullptr, 0, &count, 4);
        if (result != S_OK) return result;
        // A count the list cannot hold is not Vorak's to give: the attach stops here.
        if (count > ListCapacity(walk.list)) return E_FAIL;
        list.count = count;
        // The two live lists are emptied even when the count is 0. The others then keep their old
        // items, which is why readers must go by the count and not by the size of the vector.
        const bool rebuild = walk.list == TesselList::LiveInputs ||
                                     walk.list == TesselList::LiveOutputs
                                 ? true
                                 : count > 0;
        // When this is skipped the count is 0, so the loop below does not run and cannot write
        // past the items.
        if (rebuild) list.items.assign(count, 0);
        for (ULONG i = 0; i < count; ++i) {
            const DWORD index = i;
            DWORD item = 0;
            result = SendCommand(walk.itemCommand, 0, &index, 4, &item, 4);
            if (result != S_OK) return result;
            list.items[i] = item;
            ULONG number = i;
            LONG rate = RateOfIndex(i);
            // Monitors are numbered on from the live outputs. With 64 live outputs those get 0 to
            // 63 and the first monitor gets 64; if live I/O was not wanted, the monitors start at
            // 0.
            if (walk.list == TesselList::LiveOutputs || walk.list == TesselList::Monitors) {
                number = liveOutputNumber++;
                // A monitor has no rate limit derived from its index; -1 travels in that place.
                if (walk.list == TesselList::Monitors) rate = -1;
            }
            if (callback != nullptr) {
                if (callback(context, walk.kind, 2, number, item, 0, rate) != 0)
                    return kivo::kHostEnumerationStopped;
                // An insert is a single item in the engine but has two ends for the host, so the
                // same key is reported twice, as send and as return.
                if (walk.list == TesselList::Inserts &&
                    callback(context, kResourceInsertReturn, 2, number, item, 0, rate) != 0) {
                    return kivo::kHostEnumerationStopped;
                }
            }
        }
        // Runs before the monitors advance the number, so it marks the end of the live outputs
        // alone: 63 in the example of 64. GetMonitoringRange depends on that.
        if (walk.list == TesselList::LiveOutputs && count > 0) {
            lastLiveOutput_ = static_cast<LONG>(liveOutputNumber) - 1;
        }
    }
    return 0;
}

// The base takes the rate first, and its refusal keeps the command from being sent. The host
// insert follows only after Vorak accepted the rate, so it does not run ahead of the engine.
LONG CHostRtxController::SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG valueA,
                                         ULONG valueB) {
    const LONG base = CHostBaseControl::SetSamplingRate(rateHz, mode, valueA, valueB);
    if (base != 0) return base;
    // The two values travel in the opposite order to the parameters: valueB comes before valueA.
    const SamplingRatePayload payload{static_cast<LONG>(rateHz),
                                      ModeByte(static_cast<ULONG>(mode)), ModeByte(valueB),
                                      ModeByte(valueA), 0};
    const LONG result =
        SendCommand(RTX_MSG_CONTROLLER_SET_SAMPLING_RATE, 0, &payload, sizeof payload);
    if (result == S_OK && hostInsert_) hostInsert_->SetSamplingRate(rateHz);
    return result;
}

LONG CHostRtxController::SyncSamplingRate(ULONG rateHz) {
    return SendWord(RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, rateHz);
}

LONG CHostRtxController::CommitSamplingRate(ULONG rateHz) {
    return SendWord(RTX_MSG_CONTROLLER_COMMIT_SAMPLING_RATE, rateHz);
}

// The caller's variable is written on success only.
LONG CHostRtxController::GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) {
    if (entryPoint == nullptr) return E_INVALIDARG;
    const DWORD kind = moduleKind;
    DWORD answer = 0;
    const LONG result =
        SendCommand(RTX_MSG_CONTROLLER_GET_KERNEL_ENTRY_POINT, 0, &kind, 4, &answer, 4);
    if (result == S_OK) *entryPoint = answer;
    return result;
}

// Common gate of the module commands: the whole record of kModuleRecordSize bytes at the
// descriptor has to lie inside the heap, since Vorak is given nothing but its core address. A
// descriptor that fails is refused here and no command is sent.
LONG CHostRtxController::SendModule(LONG command, ULONG descriptor, const void* payload,
                                    DWORD length) {
    if (descriptor == 0 || !IsInsideHeap(descriptor, kModuleRecordSize)) return kModuleOutsideHeap;
    return SendCommand(command, 0, payload, length);
}

// The lock is held across the command, so that two threads changing one module leave the table in
// the same order as the engine saw the commands. The table keeps the caller's position, not the
// key: position 0 is sent as 1 but read back as 0.
LONG CHostRtxController::AddModule(ULONG descriptor, ULONG position) {
    const KernelPayload payload{descriptor, StudioKey(position)};
    std::lock_guard<std::mutex> hold(positionLock_);
    const LONG result =
        SendModule(RTX_MSG_CONTROLLER_ADD_KERNEL, descriptor, &payload, sizeof payload);
    if (result == S_OK) positions_[descriptor] = position;
    return result;
}

// The entry is dropped only once Vorak has let the module go; after a failure the position can
// still be read.
LONG CHostRtxController::RemoveModule(ULONG descriptor) {
    const DWORD payload = descriptor;
    std::lock_guard<std::mutex> hold(positionLock_);
    const LONG result = SendModule(RTX_MSG_CONTROLLER_DEL_KERNEL, descriptor, &payload, 4);
    if (result == S_OK) positions_.erase(descriptor);
    return result;
}

// Changes the position of a module already in the table. A descriptor that AddModule did not
// record is not added here, even when the command succeeds.
LONG CHostRtxController::ReplaceModule(ULONG descriptor, ULONG position) {
    const KernelPayload payload{descriptor, StudioKey(position)};
    std::lock_guard<std::mutex> hold(positionLock_);
    const LONG result = SendModule(RTX_MSG_CONTROLLER_CHANGE_KERNEL_PRIORITY, descriptor,
                                   &payload, sizeof payload);
    if (result == S_OK) {
        if (auto it = positions_.find(descriptor); it != positions_.end()) it->second = position;
    }
    return result;
}

// Answered from the table alone, without a command. An unknown descriptor gives the same error as
// a null pointer.
LONG CHostRtxController::GetModulePosition(ULONG descriptor, ULONG* position) {
    if (position == nullptr) return ERROR_BAD_ARGUMENTS;
    std::lock_guard<std::mutex> hold(positionLock_);
    const auto it = positions_.find(descriptor);
    if (it == positions_.end()) return ERROR_BAD_ARGUMENTS;
    *position = it->second;
    return 0;
}

LONG CHostRtxController::ConnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) {
    const EffectPayload payload{kernel, effect, preMix, static_cast<LONG>(priority)};
    return SendCommand(RTX_MSG_CONTROLLER_ADD_EFFECT, 0, &payload, sizeof payload);
}

// Uses the same payload as ConnectPatch, with -1 in the place of the priority.
LONG CHostRtxController::DisconnectPatch(ULONG kernel, ULONG effect, LONG preMix) {
    const EffectPayload payload{kernel, effect, preMix, -1};
    return SendCommand(RTX_MSG_CONTROLLER_DEL_EFFECT, 0, &payload, sizeof payload);
}

LONG CHostRtxController::ReconnectPatch(ULONG kernel, ULONG effect, LONG preMix,
                                        ULONG priority) {
    const EffectPayload payload{kernel, effect, preMix, static_cast<LONG>(priority)};
    return SendCommand(RTX_MSG_CONTROLLER_CHANGE_EFFECT_PRIORITY, 0, &payload, sizeof payload);
}

LONG CHostRtxController::GetLoad(ULONG processor, FLOAT* load, FLOAT* load2) {
    return GetReaderLoad(kCoreLoadReader, processor, load, load2);
}

// The reader is passed as the sub-command and the processor as the payload. Both results are
// zeroed first, so after a failed command the caller reads 0 and not an old load.
LONG CHostRtxController::GetReaderLoad(ULONG reader, ULONG processor, FLOAT* load,
                                       FLOAT* load2) {
    if (load == nullptr || load2 == nullptr) return E_INVALIDARG;
    *load = 0.0f;
    *load2 = 0.0f;
    const DWORD index = processor;
    CoreLoadAnswer answer{};
    const LONG result = SendCommand(RTX_MSG_CONTROLLER_GET_CORE_LOAD, static_cast<LONG>(reader),
                                    &index, 4, &answer, sizeof answer);
    if (result == S_OK) {
        *load = answer.load;
        *load2 = answer.background;
    }
    return result;
}

LONG CHostRtxController::GetEngineLoadFigure(FLOAT* figure, ULONG reader) {
    if (figure == nullptr) return E_INVALIDARG;
    ULONG cores = 0;
    if (const LONG result = GetCoreCount(&cores); result != S_OK) return result;
    FLOAT busiest = 0.0f;
    for (ULONG core = 0; core < cores; ++core) {
        FLOAT load = 0.0f, background = 0.0f;
        if (const LONG result = GetReaderLoad(reader, core, &load, &background); result != S_OK)
            return result;
        busiest = std::max(busiest, load);
    }
    *figure = busiest;
    return S_OK;
}

// The count is asked for once and then served from the cache until Stop. Two threads may both ask
// the first time; they just store the answer one after the other.
LONG CHostRtxController::GetCoreCount(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    const LONG cached = coreCount_.load();
    if (cached >= 0) {
        *count = static_cast<ULONG>(cached);
        return S_OK;
    }
    DWORD answer = 0;
    const LONG result =
        SendCommand(RTX_MSG_CONTROLLER_GET_CORE_COUNT, 0, nullptr, 0, &answer, 4);
    if (result != S_OK) return result;
    // A larger answer would turn negative in the cache and look like not asked, so it is handed to
    // the caller but not kept.
    if (answer <= 0x7FFFFFFFu) coreCount_.store(static_cast<LONG>(answer));
    *count = answer;
    return S_OK;
}

// The monitors follow the live outputs that remain at the current rate. With 64 live outputs, a
// shift of 1 and 16 monitors, first is 64 >> 1 = 32 and last is 16 + 32 - 1 = 47. Without live
// outputs lastLiveOutput_ is -1, so first is 0.
LONG CHostRtxController::GetMonitoringRange(ULONG* first, ULONG* last) {
    if (first == nullptr || last == nullptr) return E_INVALIDARG;
    const ULONG n = static_cast<ULONG>(lastLiveOutput_ + 1) >> kivo::RateFamilyShift(SamplingRate());
    *first = n;
    *last = ListCount(TesselList::Monitors) + n - 1;
    return 0;
}

// The slot modes are accepted and answered with 0; nothing is sent or stored.
LONG CHostRtxController::SetTdmSlotModeA(ULONG, ULONG) { return 0; }
LONG CHostRtxController::SetTdmSlotModeB(ULONG, ULONG) { return 0; }

// Options 1 and 2 pass through; any other value, negative ones included, is sent as 0.
LONG CHostRtxController::SetDsdMode(LONG option) {
    const DWORD value = option == 1 || option == 2 ? static_cast<DWORD>(option) : 0;
    return SendWord(RTXMSG_CONTROLLER_SETVUMODE, value);
}

// The lock is held for the whole write, so CloseVirtualASIO cannot destroy the bridge under it.
// E_FAIL when there is no bridge, as after a start without VirtualASIO channels.
LONG CHostRtxController::ConfigureControl(ULONG syncMode, ULONG lxiLow, ULONG lxiHigh,
                                          ULONG lriLow, ULONG lriHigh, ULONG vliLow, ULONG vliHigh,
                                          ULONG ltcWord, const BYTE* ltcBytes, ULONG vitcWord,
                                          const BYTE* vitcBytes, ULONG count) {
    std::lock_guard<std::mutex> hold(virtualAsioLock_);
    if (!virtualAsio_) return E_FAIL;
    return virtualAsio_->WriteTimeCode(kivo::virtualasio::TimeCodeRecordFromWords(
        syncMode, lxiLow, lxiHigh, lriLow, lriHigh, vliLow, vliHigh, ltcWord, ltcBytes, vitcWord,
        vitcBytes, count));
}

// Follows the same locking rule as ConfigureControl and shares its bridge.
LONG CHostRtxController::ConfigureControl2(ULONG lxiLow, ULONG lxiHigh, ULONG count) {
    std::lock_guard<std::mutex> hold(virtualAsioLock_);
    if (!virtualAsio_) return E_FAIL;
    return virtualAsio_->WriteMidTimeCode(
        kivo::virtualasio::MidTimeCodeRecordFromWords(lxiLow, lxiHigh, count));
}

// ---- I/O devices --------------------------------------------------------------------------

HRESULT CHostRtxController::SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2,
                                                  DWORD code, BYTE subCode, const BYTE* input,
                                                  WORD inputSize, BYTE* output,
                                                  WORD outputSize, DWORD timeout) {
    // The request's small fields are packed into three command words. Sub-code 3 of code 128
    // becomes 0x8003, node 254 with addresses 254 and 254 becomes 0xFEFEFE, and 16 input bytes
    // with 72 output bytes become 0x00100048. The lengths are 16-bit, so neither can spill into
    // the other half.
    const LONG sub = static_cast<LONG>((code << 8) | subCode);
    const LONG argument1 = static_cast<LONG>((DWORD{node} << 16) | (DWORD{address1} << 8) | address2);
    const LONG argument3 = static_cast<LONG>((DWORD{inputSize} << 16) | outputSize);
    return ExchangeCommand(RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL, sub, argument1,
                           static_cast<LONG>(timeout), argument3, input, inputSize, output,
                           outputSize);
}

// Asks the device for the name of its shared memory, then opens the block of that name. Both
// results are null until it has succeeded; then the caller owns the handle and gives it back
// through CloseDeviceSharedMemory.
HRESULT CHostRtxController::OpenDeviceSharedMemory(BYTE node, BYTE address1,
                                                   platform::SharedMemory** handle,
                                                   void** location) {
    if (handle == nullptr || location == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    *location = nullptr;
    // Zeroed beforehand, so an answer that fills only part of the buffer still ends in a zero
    // character.
    BYTE answer[kDeviceNameAnswer] = {};
    const HRESULT sent = SendIODeviceIOControl(node, address1, CONDUVA_IOCONTROL_NODE,
                                               CONDUVA_IOCONTROL_NODE, 3, nullptr, 0, answer,
                                               sizeof answer, kDeviceCommandTimeout);
    // Only negative results count as failure here; with a positive one the name check below
    // decides.
    if (sent < 0) return sent;
    // The name must end inside the answer and say something.
    std::u16string name;
    bool ended = false;
    // The bound i + 1 keeps the second byte of a character inside the buffer. The copy by memcpy
    // avoids reading a char16_t from a byte array that may not be aligned for it.
    for (std::size_t i = 0; i + 1 < sizeof answer; i += 2) {
        char16_t c;
        std::memcpy(&c, answer + i, 2);
        if (c == 0) {
            ended = true;
            break;
        }
        name.push_back(c);
    }
    if (!ended || name.empty()) return E_FAIL;
    void* mapped = nullptr;
    auto memory = platform::rtx::RtOpenSharedMemoryW(platform::rtx::SHM_MAP_WRITE, FALSE,
                                                     name.c_str(), &mapped);
    if (!memory) return E_FAIL;
    *location = mapped;
    *handle = memory.release();
    return S_OK;
}

// Hands out the handle without its type and drops the mapped address. *result is 0 in either case,
// so success has to be read from the return value, or from a handle that is not null.
HRESULT CHostRtxController::OpenDeviceSharedMemory(BYTE node, BYTE address1, void** out,
                                                   DWORD* result) {
    if (out == nullptr || result == nullptr) return E_INVALIDARG;
    platform::SharedMemory* handle = nullptr;
    void* location = nullptr;
    const HRESULT opened = OpenDeviceSharedMemory(node, address1, &handle, &location);
    *out = handle;
    *result = 0;
    return opened;
}

// Takes ownership back, so the handle must come from OpenDeviceSharedMemory and may not be used
// afterwards. Null is accepted.
HRESULT CHostRtxController::CloseDeviceSharedMemory(void* handle) {
    std::unique_ptr<platform::SharedMemory> memory(static_cast<platform::SharedMemory*>(handle));
    if (memory) platform::rtx::RtCloseHandle(memory);
    return S_OK;
}

// The array reference fixes the buffer's size at compile time, so no length has to be passed or
// checked.
HRESULT CHostRtxController::GetDevicesInfo(BYTE (&info)[kIODevicesInfoRecordSize]) {
    return SendCommand(RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO, 0, nullptr, 0, info, sizeof info);
}

// The caller's buffer must hold kLiveInfoRecordSize bytes, which a plain pointer cannot show. The
// index is sent on without a range check of its own.
HRESULT CHostRtxController::GetInfo(LONG command, DWORD index, BYTE* info) {
    if (info == nullptr) return E_INVALIDARG;
    return SendCommand(command, 0, &index, 4, info, kLiveInfoRecordSize);
}

HRESULT CHostRtxController::GetLiveInInfo(DWORD index, BYTE* info) {
    return GetInfo(RTX_MSG_CONTROLLER_GET_LIVE_IN_INFO, index, info);
}
HRESULT CHostRtxController::GetLiveOutInfo(DWORD index, BYTE* info) {
    return GetInfo(RTX_MSG_CONTROLLER_GET_LIVE_OUT_INFO, index, info);
}
HRESULT CHostRtxController::GetMonitorInfo(DWORD index, BYTE* info) {
    return GetInfo(RTX_MSG_CONTROLLER_GET_MONITOR_INFO, index, info);
}

// ---- named senders ------------------------------------------------------------------------

LONG CHostRtxController::SendByte(LONG command, bool value) {
    // The payload is a single byte of 0 or 1, unlike SendWord, which sends four bytes; the two are
    // not interchangeable for one command.
    const BYTE payload = value ? 1 : 0;
    return SendCommand(command, 0, &payload, 1);
}

LONG CHostRtxController::SendWord(LONG command, DWORD value) {
    return SendCommand(command, 0, &value, 4);
}

LONG CHostRtxController::GetWord(LONG command, DWORD* value) {
    if (value == nullptr) return E_INVALIDARG;
    return SendCommand(command, 0, nullptr, 0, value, 4);
}

LONG CHostRtxController::SetDbgPrintfMode(DWORD value) {
    return SendWord(RTX_MSG_CONTROLLER_ENABLE_DBG_PRINTF_TO_SERVER, value);
}
LONG CHostRtxController::EnableUserEventLog(bool enable) {
    return SendByte(RTX_MSG_CONTROLLER_ENABLE_USER_EVENT_LOG, enable);
}

// With the switch off nothing is sent and E_FAIL comes back, so callers have to take that result
// as normal.
LONG CHostRtxController::LogEvent(LONG a, LONG b, LONG c, LONG d) {
    if (!userEventLog_) return E_FAIL;
    const LogEventPayload payload{a, b, c, d};
    return SendCommand(RTX_MSG_CONTROLLER_LOG_EVENT, 0, &payload, sizeof payload);
}

LONG CHostRtxController::LogEventValue(LONG a, LONG value) {
    if (!userEventLog_) return E_FAIL;
    const LogEventValuePayload payload{a, {0, 0}, value};
    return SendCommand(RTX_MSG_CONTROLLER_LOG_EVENT_VALUE, 0, &payload, sizeof payload);
}

LONG CHostRtxController::EnableParallelPortDebug(bool enable) {
    return SendByte(RTX_MSG_CONTROLLER_ENABLE_DEBUG_PORT, enable);
}

// The first byte goes into bits 8 to 15 and the second below it: 1 and 2 are sent as 0x0102. The
// command's result is dropped and 0 is returned.
LONG CHostRtxController::SetDebugOption(BYTE a, BYTE b) {
    SendWord(RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS, (DWORD{a} << 8) | b);
    return 0;
}

LONG CHostRtxController::EnablePerfMonCounters(bool enable) {
    return SendByte(RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER, enable);
}

LONG CHostRtxController::GetHardwareStatus(DWORD* dropBits) {
    return GetWord(RTX_MSG_CONTROLLER_GET_DROP_STATUS, dropBits);
}

// Starts the engine on a copy of the caller's record, with the addresses of two fresh rings put
// in. The rings must exist before the command, while the host insert and the bridge can be opened
// only after it. A failure on the way releases what was made and, once the engine was started,
// sends the uninit command.
LONG CHostRtxController::StartEngine(const void* record, DWORD length) {
    // The record must reach at least to the end of recordRing, because that field is filled in
    // below; a shorter one would start the engine without its ring.
    constexpr std::size_t kShortest = offsetof(EngineStartRecord, recordRing) + sizeof(ULONG);
    if (record == nullptr || length < kShortest || length > kRtxPayloadSize) return E_INVALIDARG;
    BYTE payload[kRtxPayloadSize];
    std::memcpy(payload, record, length);
    // The fields this side reads or fills; the rest travels as the caller wrote it.
    EngineStartRecord start{};
    // The caller's record may be shorter or longer than the structure known here. Only the shared
    // part is read and written back; bytes beyond it stay as copied into the payload.
    const std::size_t known = std::min<std::size_t>(length, sizeof start);
    std::memcpy(&start, record, known);
    const DWORD virtualAsioChannels = start.virtualAsioChannels;
    // Rings of an earlier start are given back first, otherwise their blocks would be lost when
    // the new ones are built.
    FreeRing(playbackRing_);
    FreeRing(recordRing_);
    playbackRing_.capacity = kPlaybackRingSlots;
    recordRing_.capacity = kRecordRingSlots;
    // If the second ring fails the first already exists, so both are freed; FreeRing has to cope
    // with a ring that was not built.
    if (!BuildRing(playbackRing_) || !BuildRing(recordRing_)) {
        FreeRing(playbackRing_);
        FreeRing(recordRing_);
        return E_FAIL;
    }
    // Vorak gets the core addresses of the ring headers, since host pointers mean nothing on its
    // side.
    start.playbackRing = playbackRing_.headerCore;
    start.recordRing = recordRing_.headerCore;
    std::memcpy(payload, &start, known);
    const LONG result = SendCommand(RTX_MSG_CONTROLLER_INIT, 0, payload, length);
    if (result != S_OK) {
        FreeRing(playbackRing_);
        FreeRing(recordRing_);
        return result;
    }
    // Vorak has made "SM_HostInsert" now (or the driver's block is used).
    CloseHostInsert();
    auto insert = std::make_unique<kivo::CHostHostInsert>();
    const HRESULT created = insert->Create(config_.hostInsertBlock, config_.hostInsertSize,
                                           kHostInsertChannels, FrameSize());
    if (FAILED(created)) {
        // The engine is running by now, so it is told to stop before the rings it was given are
        // freed.
        SendCommand(RTX_MSG_CONTROLLER_UNINIT);
        FreeRing(playbackRing_);
        FreeRing(recordRing_);
        return E_FAIL;
    }
    insert->SetSamplingRate(SamplingRate());
    // Vorak's VirtualASIO server made its block: the timecode of the engine's clients goes
    // through it. No process thread: the clients are other programs.
    std::unique_ptr<kivo::virtualasio::CRTXVNASIOBridgeEngineClient> bridge;
    // Without VirtualASIO channels no bridge is opened, and the time code calls then answer
    // E_FAIL.
    if (virtualAsioChannels != 0) {
        bridge = std::make_unique<kivo::virtualasio::CRTXVNASIOBridgeEngineClient>();
        if (bridge->Open() != S_OK) {
            SendCommand(RTX_MSG_CONTROLLER_UNINIT);
            insert->Close();
            FreeRing(playbackRing_);
            FreeRing(recordRing_);
            return E_FAIL;
        }
    }
    // The new objects become members only after both have opened, so the failure paths above deal
    // with local ones.
    hostInsert_ = std::move(insert);
    {
        std::lock_guard<std::mutex> hold(virtualAsioLock_);
        virtualAsio_ = std::move(bridge);
    }
    return OpenTrackBlocks();
}

// The engine is told first, because it still holds the core addresses of the rings. The host's
// side is torn down even if the command fails, and that failure is what the caller gets.
LONG CHostRtxController::StopEngine() {
    const LONG result = SendCommand(RTX_MSG_CONTROLLER_UNINIT);
    CloseHostInsert();
    CloseVirtualASIO();
    FreeRing(playbackRing_);
    FreeRing(recordRing_);
    CloseTrackBlocks();
    return result;
}

LONG CHostRtxController::SetDirectIOBlockSize(DWORD size) {
    return SendWord(RTX_MSG_CONTROLLER_SET_DIRECT_IO_BLOCK_SIZE, size);
}

LONG CHostRtxController::SetBoardDmaLayout(const void* layout, DWORD length) {
    return SendCommand(RTX_MSG_CONTROLLER_SET_BOARD_LIVES, 0, layout, length);
}

LONG CHostRtxController::SetHostInsertBufferSize(DWORD size) {
    return SendWord(RTX_MSG_CONTROLLER_SET_HOSTINSERT_BUFFER_SIZE, size);
}
LONG CHostRtxController::GetHostInsertBufferSize(DWORD* size) {
    return GetWord(RTX_MSG_CONTROLLER_GET_HOSTINSERT_BUFFER_SIZE, size);
}
LONG CHostRtxController::SetVirtualASIOBufferSize(DWORD size) {
    return SendWord(RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, size);
}
LONG CHostRtxController::GetVirtualASIOBufferSize(DWORD* size) {
    return GetWord(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE, size);
}

// Sends the path together with its closing zero: 10 characters take (10 + 1) * 2 = 22 bytes. A
// path that does not fit the payload is refused here, before anything is sent.
LONG CHostRtxController::LoadRtdll(const char16_t* path, DWORD* module) {
    if (path == nullptr || module == nullptr) return E_INVALIDARG;
    const std::u16string_view text(path);
    // Longer paths than the payload holds come back as -1 from the channel.
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    if (bytes > kRtxPayloadSize) return -1;
    return SendCommand(RTX_MSG_CONTROLLER_LOAD_PLUGIN, 0, path, static_cast<DWORD>(bytes), module,
                       4);
}

LONG CHostRtxController::GetChannelAudioDataFormat(ULONG key, DWORD* format) {
    if (format == nullptr) return E_INVALIDARG;
    const DWORD payload = key;
    return SendCommand(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0, &payload, 4, format,
                       4);
}

// ---- playback and record messages ---------------------------------------------------------

LONG CHostRtxController::SendPlayback(LONG subCommand, const void* input, DWORD inputLength,
                                      void* output, DWORD outputLength) {
    // Playback calls share one controller command and differ in the sub-command, so a new one
    // needs no more than a sub-command and its payload.
    return SendCommand(RTX_MSG_CONTROLLER_PLAYBACK_MSG, subCommand, input, inputLength, output,
                       outputLength);
}

// The 0 fills the word between the track and the 64-bit value. Without an output buffer the caller
// passes null and 0.
LONG CHostRtxController::SendTrackPosition(LONG subCommand, ULONG track, LONGLONG value,
                                           void* output, DWORD outputLength) {
    const TrackValuePayload payload{track, 0, value};
    return SendPlayback(subCommand, &payload, sizeof payload, output, outputLength);
}

LONG CHostRtxController::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    return SendTrackPosition(RTX_MSG_PLAYBACK_SET_TRACK_POSITION, track, position, nullptr, 0);
}
LONG CHostRtxController::StopPlaybackProcessing() {
    return SendPlayback(RTX_MSG_PLAYBACK_STOP_PROCESSING);
}
LONG CHostRtxController::StartPlaybackProcessing() {
    return SendPlayback(RTX_MSG_PLAYBACK_START_PROCESSING);
}
// Both rings are waited for before the command, so that entries posted earlier come ahead of the
// flush.
LONG CHostRtxController::ApplyTrackFlushes() {
    WaitForDrain(playbackRing_);
    WaitForDrain(recordRing_);
    return SendPlayback(RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES);
}

LONG CHostRtxController::ComputePlaybackTrackPosition(ULONG track, LONGLONG value,
                                                      LONGLONG* position) {
    if (position == nullptr) return E_INVALIDARG;
    return SendTrackPosition(RTX_MSG_PLAYBACK_COMPUTE_TRACK_POSITION, track, value, position, 8);
}

LONG CHostRtxController::CommitPlaybackPositions() {
    // Vorak reads the posted pairs while it serves the command: none may be half written.
    trackPositionLock_.Enter();
    const LONG result = SendPlayback(RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS);
    trackPositionLock_.Leave();
    return result;
}
LONG CHostRtxController::ResetPlaybackPositions() {
    return SendPlayback(RTX_MSG_PLAYBACK_RESET_TRACK_POSITIONS);
}

LONG CHostRtxController::GetCommunicationOverload(BYTE* flag) {
    if (flag == nullptr) return E_INVALIDARG;
    return SendPlayback(RTX_MSG_PLAYBACK_GET_COMMUNICATION_OVERLOAD, nullptr, 0, flag, 1);
}

LONG CHostRtxController::SetPlaybackTrackSpeedRatio(ULONG track, FLOAT ratio) {
    const TrackRatioPayload payload{track, ratio};
    return SendPlayback(RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO, &payload, sizeof payload);
}

LONG CHostRtxController::GetPlaybackTrackSpeedRatio(ULONG track, FLOAT* ratio) {
    if (ratio == nullptr) return E_INVALIDARG;
    const TrackPayload payload{track};
    return SendPlayback(RTX_MSG_PLAYBACK_GET_TRACK_SPEED_RATIO, &payload, sizeof payload, ratio,
                        sizeof *ratio);
}

LONG CHostRtxController::SetPlaybackTrackScrubQuality(ULONG track, ULONG quality) {
    const TrackWordPayload payload{track, quality};
    return SendPlayback(RTX_MSG_PLAYBACK_SET_TRACK_SCRUB_QUALITY, &payload, sizeof payload);
}

LONG CHostRtxController::SetScrubQuality(ULONG quality, ULONG second) {
    const ScrubQualityPayload payload{quality, second};
    return SendPlayback(RTX_MSG_PLAYBACK_SET_SCRUB_QUALITY, &payload, sizeof payload);
}

LONG CHostRtxController::ApplyPlaybackTrackOffsets() {
    return SendPlayback(RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS);
}
LONG CHostRtxController::CommitPlaybackTrackSwitches() {
    return SendPlayback(RTX_MSG_PLAYBACK_COMMIT_TRACK_SWITCHES);
}
LONG CHostRtxController::LockPlaybackTracks() { return SendPlayback(RTX_MSG_PLAYBACK_LOCK_TRACKS); }
LONG CHostRtxController::UnlockPlaybackTracks() {
    return SendPlayback(RTX_MSG_PLAYBACK_UNLOCK_TRACKS);
}

LONG CHostRtxController::EnablePlaybackTrackLoopPlay(ULONG track, ULONG enable) {
    const TrackWordPayload payload{track, enable};
    return SendPlayback(RTX_MSG_PLAYBACK_ENABLE_TRACK_LOOP_PLAY, &payload, sizeof payload);
}

LONG CHostRtxController::SetPlaybackTrackLoopStart(ULONG track, LONGLONG start) {
    return SendTrackPosition(RTX_MSG_PLAYBACK_SET_TRACK_LOOP_START, track, start, nullptr, 0);
}

LONG CHostRtxController::SetPlaybackTrackLoopPlayLength(ULONG track, ULONG length) {
    const TrackWordPayload payload{track, length};
    return SendPlayback(RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_LENGTH, &payload, sizeof payload);
}

LONG CHostRtxController::GetPlaybackTrackLoopCount(ULONG track, BYTE* count) {
    if (count == nullptr) return E_INVALIDARG;
    const TrackPayload payload{track};
    return SendPlayback(RTX_MSG_PLAYBACK_GET_TRACK_LOOP_COUNT, &payload, sizeof payload, count,
                        sizeof *count);
}

LONG CHostRtxController::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, ULONG number) {
    const TrackWordPayload payload{track, number};
    return SendPlayback(RTX_MSG_PLAYBACK_SET_TRACK_LOOP_PLAY_NUMBER_OF_LOOP, &payload,
                        sizeof payload);
}

// Goes out under the record command, not through SendPlayback, whose sub-commands belong to
// playback.
LONG CHostRtxController::AddRecordSegment(ULONG track, LONG value, LONGLONG start,
                                          LONGLONG end) {
    const RecordSegmentPayload payload{track, value, start, end};
    return SendCommand(RTX_MSG_CONTROLLER_RECORD_MSG, RTX_MSG_RECORD_ADD_SEGMENT, &payload,
                       sizeof payload);
}

// ---- key lookup ---------------------------------------------------------------------------

LONG CHostRtxController::GetResourceKindAndIndex(ULONG key, ULONG* kind, ULONG* index) const {
    // Searches the lists that Attach filled for a key and returns its kind and its index within
    // that list; a key at place 5 of the playback list gives 4 and 5. The two host insert lists
    // share kind 15 and the two VirtualASIO lists share 24, so for these the kind alone does not
    // tell the direction.
    struct Search {
        TesselList list;
        ULONG kind;
    };
    // The order decides when a key stands in more than one list: the first list that holds it
    // wins.
    static constexpr Search kOrder[] = {
        {TesselList::LiveInputs, 2},         {TesselList::LiveOutputs, 3},
        {TesselList::Monitors, 1},           {TesselList::Inserts, 12},
        {TesselList::Playback, 4},           {TesselList::Record, 5},
        {TesselList::HostInsertSends, 15},   {TesselList::HostInsertReturns, 15},
        {TesselList::VirtualASIOInputs, 24}, {TesselList::VirtualASIOOutputs, 24},
    };
    // These stay when no list holds the key. The return value is 0 even then, so kind 7 is the
    // sign of an unknown key.
    ULONG foundKind = 7;
    ULONG foundIndex = 0;
    for (const Search& s : kOrder) {
        const auto& items = ListItems(s.list);
        // Goes by the smaller of the two sizes: a list whose count dropped to 0 may still hold old
        // items, and those must not match.
        const std::size_t live = std::min<std::size_t>(items.size(), ListCount(s.list));
        bool found = false;
        for (std::size_t i = 0; i < live; ++i) {
            if (items[i] == key) {
                foundKind = s.kind;
                foundIndex = static_cast<ULONG>(i);
                found = true;
                break;
            }
        }
        if (found) break;
    }
    // Either result may be left out by passing null.
    if (kind != nullptr) *kind = foundKind;
    if (index != nullptr) *index = foundIndex;
    return 0;
}

}  // namespace tarn::kernel
