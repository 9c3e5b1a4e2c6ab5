/*
 * Answers the commands that arrive in an RtxCommandBlock. DispatchCommand finds the block's type
 * through kIndex, a map built at compile time from type to position in kEntries, and calls that
 * entry's handler with the context and the block. Request and answer share the payload, so a
 * handler has to read its arguments before it writes its answer. Objects in the context may be
 * missing, and the handlers differ in what they then do: succeed with the payload as sent, answer
 * 0, or fail. A new command needs an entry in kEntries at its place by type, which the static
 * assertions check.
 */
#include "vorak/command_table.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "dsp/kernel/kernel_records.h"
#include "vncommon/channel/controller_payloads.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vorak/core_address.h"
#include "vorak/cpu_monitor.h"
#include "vorak/effect_loader.h"
#include "vorak/engine_commands.h"
#include "vorak/engine_master.h"
#include "vorak/event_logger.h"
#include "vorak/event_table.h"
#include "vorak/hardware.h"
#include "vorak/host_insert.h"
#include "vorak/io_devices_manager.h"
#include "vorak/nic_driver_export.h"
#include "vorak/playback_commands.h"
#include "vorak/virtualasio_server.h"

namespace vorak {
namespace {

// For commands that need no work here but must still succeed for the sender; the payload goes back
// as sent.
HRESULT Accept(const CommandContext&, RtxCommandBlock&) { return S_OK; }

// Unlike a type without an entry, which gets RTX_E_UNKNOWN_MESSAGE, a command listed with this
// handler is known and fails with E_FAIL.
HRESULT Refuse(const CommandContext&, RtxCommandBlock&) { return E_FAIL; }

// Stops the engine exactly as Uninit does. Both need context.engineStart to be set, whatever the
// state of the engine.
HRESULT Exit(const CommandContext& context, RtxCommandBlock&) {
    context.engineStart->Uninit();
    return S_OK;
}

HRESULT GetAllocatorAddress(const CommandContext& context, RtxCommandBlock& block) {
    CoreAddress address = 0;
    // No heap and a heap outside the core address space both answer 0, and the command succeeds
    // either way, so the caller has to test the address and not the result.
    if (BYTE* heap = context.allocatorHeap) address = CoreAddressSpace().ToCore(heap).value_or(0);
    WritePayload<DWORD>(block, address);
    return S_OK;
}

HRESULT GetReservedMemoryAddress(const CommandContext&, RtxCommandBlock& block) {
    // Vorak never has reserved memory.
    WritePayload<DWORD>(block, 0);
    return S_OK;
}

HRESULT EnableUserEventLogCommand(const CommandContext&, RtxCommandBlock& block) {
    EnableUserEventLog(ReadPayload<BYTE>(block) != 0);
    return S_OK;
}

HRESULT LogEvent(const CommandContext&, RtxCommandBlock& block) {
    const auto event = ReadPayload<LogEventPayload>(block);
    UserEventLog(event.id, event.value, event.object, event.detail);
    return S_OK;
}

HRESULT LogEventValue(const CommandContext&, RtxCommandBlock& block) {
    const auto event = ReadPayload<LogEventValuePayload>(block);
    UserEventLogValue(event.id, event.value);
    return S_OK;
}

HRESULT EnableDebugPortCommand(const CommandContext&, RtxCommandBlock& block) {
    EnableDebugPort(ReadPayload<BYTE>(block) != 0);
    return S_OK;
}

HRESULT SetDebugPortBitsCommand(const CommandContext&, RtxCommandBlock& block) {
    const DWORD masks = ReadPayload<DWORD>(block);
    // Bits 8 to 15 are the first argument and bits 0 to 7 the second; the upper half is dropped. A
    // payload of 0x0000A50F passes 0xA5 and 0x0F.
    SetDebugPortBits(static_cast<BYTE>(masks >> 8), static_cast<BYTE>(masks));
    return S_OK;
}

HRESULT EnablePerfCounter(const CommandContext&, RtxCommandBlock& block) {
    if (ReadPayload<BYTE>(block) != 0) {
        VorakPrint("Core2 Duo Performance Monitor Counter enabled\n");
    } else {
        VorakPrint("Core2 Duo Performance Monitor Counter disabled\n");
    }
    return S_OK;
}

HRESULT Init(const CommandContext& context, RtxCommandBlock& block) {
    // The record is the host's and may change under us: work on a copy.
    BYTE record[kRtxPayloadSize];
    std::memcpy(record, block.payload, sizeof record);
    return context.engineStart->Init(record);
}

HRESULT Uninit(const CommandContext& context, RtxCommandBlock&) {
    context.engineStart->Uninit();
    return S_OK;
}

// The counts and items of the I/O devices manager's lives. Without the manager the answer is
// left as sent.
template <DWORD (IRtxIODevicesManager::*Count)() const>
HRESULT LivesCount(const CommandContext& context, RtxCommandBlock& block) {
    // Count is a template argument, so one body serves the inputs, the outputs and the monitors,
    // and each use in kEntries is a plain function that fits the table.
    if (IRtxIODevicesManager* manager = context.ioDevices) {
        WritePayload<DWORD>(block, (manager->*Count)());
    }
    return S_OK;
}

// Answers the core address of one live. Count and Item must belong to the same list, because Count
// is the only bound on the index that reaches Item.
template <DWORD (IRtxIODevicesManager::*Count)() const,
          const void* (IRtxIODevicesManager::*Item)(DWORD) const>
HRESULT LivesItem(const CommandContext& context, RtxCommandBlock& block) {
    IRtxIODevicesManager* manager = context.ioDevices;
    if (manager == nullptr) return S_OK;
    const DWORD index = ReadPayload<DWORD>(block);
    // The index arrives in the same payload, so it is read first. Clearing the answer here means
    // that both failures below return 0 and not the index, which could be taken for an address.
    WritePayload<DWORD>(block, 0);
    if (index >= (manager->*Count)()) return E_INVALIDARG;
    // The peer cannot use a pointer of this process, so the live is given as a core address. That
    // exists only for memory inside a registered block; anything else ends in E_FAIL.
    const auto address = CoreAddressSpace().ToCore((manager->*Item)(index));
    if (!address) {
        VorakPrint("Live %u lies outside the shared blocks\n", index);
        return E_FAIL;
    }
    WritePayload<DWORD>(block, *address);
    return S_OK;
}

// Copies the description of one live into the payload. A bad index leaves the payload as sent,
// where LivesItem would have cleared its first DWORD.
template <DWORD (IRtxIODevicesManager::*Count)() const,
          HRESULT (IRtxIODevicesManager::*Info)(DWORD, BYTE (&)[kLiveInfoSize])>
HRESULT LiveInfo(const CommandContext& context, RtxCommandBlock& block) {
    IRtxIODevicesManager* manager = context.ioDevices;
    if (manager == nullptr) return S_OK;
    const DWORD index = ReadPayload<DWORD>(block);
    if (index >= (manager->*Count)()) return E_INVALIDARG;
    BYTE info[kLiveInfoSize] = {};
    const HRESULT result = (manager->*Info)(index, info);
    // Copied whatever the result. The buffer starts zeroed, so bytes that Info did not fill go out
    // as 0 and not as leftovers of the stack.
    std::memcpy(block.payload, info, sizeof info);
    return result;
}

// Passes an I/O control to the devices manager. The subtype carries two values: the low byte goes
// on as an argument of its own and the bits above it as the code. A subtype of 0x0203 gives code 2
// and low byte 3.
HRESULT SendIODeviceIOControl(const CommandContext& context, RtxCommandBlock& block) {
    IRtxIODevicesManager* manager = context.ioDevices;
    if (manager == nullptr) return S_OK;
    const DWORD subType = static_cast<DWORD>(block.subType);
    BYTE arguments[4];
    std::memcpy(arguments, block.argumentBytes, sizeof arguments);
    const LONG argument = block.argumentWord;
    const WORD outputLength = block.outputLength;
    const WORD inputLength = block.inputLength;
    // Both lengths were copied out of the block first, so the values tested here are the ones that
    // later bound the two copies, even if the host changes the block meanwhile. A length equal to
    // the payload size is still accepted.
    if (inputLength > kRtxPayloadSize || outputLength > kRtxPayloadSize) return E_INVALIDARG;
    // The payload is input and output at once: give the manager two buffers of its own.
    BYTE input[kRtxPayloadSize];
    BYTE output[kRtxPayloadSize] = {};
    std::memcpy(input, block.payload, inputLength);
    // Wrapped in a lambda so that the same call can run either directly or inside the engine's
    // Exclusive. It captures by reference and is used only within this function.
    const auto send = [&] {
        return manager->SendIODeviceIOControl(arguments[2], arguments[1], arguments[0],
                                              subType >> 8, static_cast<BYTE>(subType & 0xFF),
                                              input, inputLength, output, outputLength, argument);
    };
    // The manager's rate and configuration changes stop the nodes and rewrite the live tables
    // the period reads: they wait for the period to end.
    const DWORD code = (subType >> 8) & 0xFF;
    // Only controls addressed to the manager itself count, and of the sampling rate controls only
    // the one that sets it. Everything else is sent directly and does not wait for the period.
    const bool reconfigures =
        arguments[2] == kIODeviceManager &&
        (code == CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE ||
         code == CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE ||
         (code == CONDUVA_IOCONTROL_SAMPLING_RATE && (subType & 0xFF) == kSamplingRateSet));
    // Without an engine there is no period to wait for, so even a reconfiguring control is sent
    // directly.
    const HRESULT result =
        reconfigures && context.engine != nullptr ? context.engine->Exclusive(send) : send();
    // Done on failure too. Only outputLength bytes are replaced: with an output length of 8, the
    // payload from byte 8 on still holds what the host sent.
    std::memcpy(block.payload, output, outputLength);
    return result;
}

// A missing manager is a failure here, unlike in the lives commands above, which succeed and leave
// the payload alone.
HRESULT GetIODevicesInfo(const CommandContext& context, RtxCommandBlock& block) {
    IRtxIODevicesManager* manager = context.ioDevices;
    if (manager == nullptr) return E_FAIL;
    BYTE info[kIODevicesInfoSize] = {};
    const HRESULT result = manager->GetDevicesInfo(info);
    std::memcpy(block.payload, info, sizeof info);
    return result;
}

// Host insert and VirtualASIO. Their buffer-size commands need the object; their counts answer
// 0 without it and their items leave the answer as sent.
CRTXHostInsert* HostInsertOf(const CommandContext& context) { return context.hostInsert; }
// Accessors like this one and HostInsertOf are the Of argument of the bridge templates below. They
// pick the object out of the context at call time, so a bridge that comes or goes between commands
// is seen.
CRTXVNASIOBridgeEngineServer* VirtualASIOOf(const CommandContext& context) {
    return context.virtualAsio;
}

template <auto Of>
HRESULT SetBridgeBufferSize(const CommandContext& context, RtxCommandBlock& block) {
    auto* bridge = Of(context);
    if (bridge == nullptr) return E_FAIL;
    return bridge->SetBufferSize(ReadPayload<DWORD>(block));
}

template <auto Of>
HRESULT GetBridgeBufferSize(const CommandContext& context, RtxCommandBlock& block) {
    auto* bridge = Of(context);
    if (bridge == nullptr) return E_FAIL;
    WritePayload<DWORD>(block, bridge->GetBufferSize());
    return S_OK;
}

// Always writes an answer: a missing bridge reads as one with no lives, so a host that loops up to
// the count asks for no items.
template <auto Of, auto Count>
HRESULT BridgeLivesCount(const CommandContext& context, RtxCommandBlock& block) {
    auto* bridge = Of(context);
    WritePayload<DWORD>(block, bridge != nullptr ? (bridge->*Count)() : 0);
    return S_OK;
}

// Works as LivesItem does, but on a bridge: the index is read, the answer cleared, the index
// checked against Count, and the live turned into a core address. Count and Item have to name the
// same direction.
template <auto Of, auto Count, auto Item>
HRESULT BridgeLivesItem(const CommandContext& context, RtxCommandBlock& block) {
    const auto* bridge = Of(context);
    if (bridge == nullptr) return S_OK;
    const DWORD index = ReadPayload<DWORD>(block);
    WritePayload<DWORD>(block, 0);
    if (index >= (bridge->*Count)()) return E_INVALIDARG;
    const auto address = CoreAddressSpace().ToCore((bridge->*Item)(index));
    if (!address) {
        VorakPrint("Live %u lies outside the shared blocks\n", index);
        return E_FAIL;
    }
    WritePayload<DWORD>(block, *address);
    return S_OK;
}

using CHostInsert = CRTXHostInsert;
using CVirtualASIO = kivo::virtualasio::CVirtualASIOEngineServer;
using LiveItem = const dsp::LiveEntry* (CHostInsert::*)(DWORD) const;
using VirtualASIOLiveItem = const dsp::LiveEntry* (CVirtualASIO::*)(DWORD) const;

// Loads an effect module by path and answers the first word of the table that UsingRtdll fills.
HRESULT LoadPlugin(const CommandContext& context, RtxCommandBlock& block) {
    CEffectModules* modules = context.effectModules;
    if (modules == nullptr) return E_FAIL;
    // The path is the host's text: it must end inside the payload.
    constexpr std::size_t kUnits = kRtxPayloadSize / sizeof(char16_t);
    char16_t path[kUnits];
    // The terminator is looked for in this copy and the copy is what gets used, so a later change
    // to the block cannot remove it. At least one unit of the payload has to be the terminator.
    std::memcpy(path, block.payload, sizeof path);
    if (std::char_traits<char16_t>::find(path, kUnits, u'\0') == nullptr) return E_INVALIDARG;
    DWORD table[kModuleTableWords] = {};
    const HRESULT result = modules->UsingRtdll(table, path);
    // Written for S_OK alone. With any other result, other success codes included, the payload
    // still holds the path, so its first DWORD is no answer.
    if (result == S_OK) WritePayload<DWORD>(block, table[0]);
    return result;
}

// Answers the load of the processor named in the payload, together with a second value from the
// monitor. A failing GetLoad returns before the overload state is touched, so such a call uses up
// no overload report.
HRESULT GetCoreLoad(const CommandContext& context, RtxCommandBlock& block) {
    CPUMonitor* monitor = context.monitor;
    if (monitor == nullptr) return E_FAIL;
    float load = 0.0f;
    DWORD second = 0;
    // The sub-command names the host's reader: each keeps its own peaks and overload view.
    const DWORD reader = static_cast<DWORD>(block.subType);
    const HRESULT result = monitor->GetLoad(ReadPayload<DWORD>(block), &load, &second, reader);
    if (FAILED(result)) return result;
    // An overloaded I/O devices manager shows as a load no processor can have, to every reader.
    IRtxIODevicesManager* manager = context.ioDevices;
    const bool flagged = manager != nullptr && manager->IsOverloaded();
    if (flagged) manager->CountOverloadRead();
    // Called whether or not the manager is overloaded, because the monitor decides per reader what
    // to report. When it says yes, 10.0 replaces the measured load.
    if (monitor->TakeOverload(reader, flagged)) load = 10.0f;
    // The second value is a DWORD whose bits already form a float, so they are reinterpreted and
    // not converted: 0x3F800000 goes out as 1.0, where a cast would give 1065353216.0.
    WritePayload(block, CoreLoadAnswer{load, std::bit_cast<float>(second)});
    return result;
}

HRESULT GetCoreCountCommand(const CommandContext&, RtxCommandBlock& block) {
    WritePayload<DWORD>(block, GetCoreCount());
    return S_OK;
}

// Creates an event under the name in the payload and answers its handle. Needs context.events to
// be set, as CloseEvent does.
HRESULT CreateEvent(const CommandContext& context, RtxCommandBlock& block) {
    constexpr std::size_t kUnits = kRtxPayloadSize / sizeof(char16_t);
    char16_t name[kUnits];
    std::memcpy(name, block.payload, sizeof name);
    const char16_t* end = std::char_traits<char16_t>::find(name, kUnits, u'\0');
    // A name without its end, or none, names nothing the host could share.
    if (end == nullptr || end == name) return E_INVALIDARG;
    const DWORD handle = context.events->Create(name);
    // Also written on failure, so that the payload then holds 0 and not the first two characters
    // of the name.
    WritePayload<DWORD>(block, handle);
    return handle != 0 ? S_OK : E_FAIL;
}

HRESULT CloseEvent(const CommandContext& context, RtxCommandBlock& block) {
    return context.events->Close(ReadPayload<DWORD>(block)) ? S_OK : E_FAIL;
}

HRESULT GetChannelAudioDataFormat(const CommandContext&, RtxCommandBlock& block) {
    const CoreAddress address = ReadPayload<DWORD>(block);
    // The address comes from the host, so it is looked up and not simply cast. The lookup asks for
    // a whole live entry aligned for a DWORD; null means that the address cannot be read as one.
    const void* live = CoreAddressSpace().ToPointer(address, kLiveEntrySize, alignof(DWORD));
    if (live == nullptr) {
        VorakPrint("RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT: 0x%x is no live\n", address);
        return E_INVALIDARG;
    }
    DWORD format;
    // The format is the entry's stamp field. It is copied out by offset because only DWORD
    // alignment was asked for, which need not be enough for a LiveEntry.
    std::memcpy(&format, static_cast<const BYTE*>(live) + offsetof(dsp::LiveEntry, stamp),
                sizeof format);
    WritePayload<DWORD>(block, format);
    return S_OK;
}

// #type turns the constant's own name into the entry's text, so the two cannot drift apart. A
// handler with a comma in its template arguments must stand in parentheses, or the preprocessor
// would split it into further macro arguments.
#define ENTRY(type, handler) CommandEntry{type, #type, handler}

// clang-format off
constexpr CommandEntry kEntries[] = {
    ENTRY(RTX_MSG_CONTROLLER_EXIT, Exit),
    ENTRY(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, GetAllocatorAddress),
    ENTRY(RTX_MSG_CONTROLLER_GET_RESERVED_MEMORY_ADDRESS, GetReservedMemoryAddress),
    ENTRY(RTX_MSG_CONTROLLER_ENABLE_DBG_PRINTF_TO_SERVER, Accept),
    ENTRY(RTX_MSG_CONTROLLER_ENABLE_USER_EVENT_LOG, EnableUserEventLogCommand),
    ENTRY(RTX_MSG_CONTROLLER_LOG_EVENT, LogEvent),
    ENTRY(RTX_MSG_CONTROLLER_LOG_EVENT_VALUE, LogEventValue),
    ENTRY(RTX_MSG_CONTROLLER_ENABLE_DEBUG_PORT, EnableDebugPortCommand),
    ENTRY(RTX_MSG_CONTROLLER_SET_DEBUG_PORT_BITS, SetDebugPortBitsCommand),
    ENTRY(RTX_MSG_CONTROLLER_ENABLE_PERF_COUNTER, EnablePerfCounter),
    ENTRY(RTX_MSG_CONTROLLER_GET_DROP_STATUS, EngineGetDropStatus),
    ENTRY(RTX_MSG_CONTROLLER_INIT, Init),
    ENTRY(RTX_MSG_CONTROLLER_UNINIT, Uninit),
    ENTRY(RTX_MSG_CONTROLLER_SET_DIRECT_IO_BLOCK_SIZE, Refuse),
    ENTRY(RTX_MSG_CONTROLLER_SET_BOARD_LIVES, EngineSetBoardLives),
    ENTRY(RTX_MSG_CONTROLLER_SET_SAMPLING_RATE, EngineSetSamplingRate),
    ENTRY(RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, Accept),
    ENTRY(RTX_MSG_CONTROLLER_COMMIT_SAMPLING_RATE, Accept),
    ENTRY(RTX_MSG_CONTROLLER_SET_HOSTINSERT_BUFFER_SIZE, SetBridgeBufferSize<HostInsertOf>),
    ENTRY(RTX_MSG_CONTROLLER_GET_HOSTINSERT_BUFFER_SIZE, GetBridgeBufferSize<HostInsertOf>),
    ENTRY(RTX_MSG_CONTROLLER_SET_VIRTUALASIO_BUFFER_SIZE, SetBridgeBufferSize<VirtualASIOOf>),
    ENTRY(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_BUFFER_SIZE, GetBridgeBufferSize<VirtualASIOOf>),
    ENTRY(RTX_MSG_CONTROLLER_GET_KERNEL_ENTRY_POINT, EngineGetKernelEntryPoint),
    ENTRY(RTX_MSG_CONTROLLER_ADD_KERNEL, EngineAddKernel),
    ENTRY(RTX_MSG_CONTROLLER_DEL_KERNEL, EngineDelKernel),
    ENTRY(RTX_MSG_CONTROLLER_CHANGE_KERNEL_PRIORITY, EngineChangeKernelPriority),
    ENTRY(RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVES_COUNT, GetPlaybackLivesCount),
    ENTRY(RTX_MSG_CONTROLLER_GET_PLAYBACK_LIVE, GetPlaybackLive),
    ENTRY(RTX_MSG_CONTROLLER_GET_RECORD_LIVES_COUNT, GetRecordLivesCount),
    ENTRY(RTX_MSG_CONTROLLER_GET_RECORD_LIVE, GetRecordLive),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVES_IN_COUNT,
          (LivesCount<&IRtxIODevicesManager::GetLivesInCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVES_IN_ROUTER,
          (LivesItem<&IRtxIODevicesManager::GetLivesInCount,
                     &IRtxIODevicesManager::GetLivesInRouter>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVES_OUT_COUNT,
          (LivesCount<&IRtxIODevicesManager::GetLivesOutCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVES_OUT_ROUTER,
          (LivesItem<&IRtxIODevicesManager::GetLivesOutCount,
                     &IRtxIODevicesManager::GetLivesOutRouter>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_MONITORS_COUNT,
          (LivesCount<&IRtxIODevicesManager::GetMonitorsCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_MONITOR_ROUTER,
          (LivesItem<&IRtxIODevicesManager::GetMonitorsCount,
                     &IRtxIODevicesManager::GetMonitorRouter>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_INTERNAL_BUSES_COUNT, EngineGetInternalBusesCount),
    ENTRY(RTX_MSG_CONTROLLER_GET_INTERNAL_BUS, EngineGetInternalBus),
    ENTRY(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_IN_COUNT,
          (BridgeLivesCount<HostInsertOf, &CHostInsert::LivesInCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_IN,
          (BridgeLivesItem<HostInsertOf, &CHostInsert::LivesInCount,
                           static_cast<LiveItem>(&CHostInsert::LiveIn)>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVES_OUT_COUNT,
          (BridgeLivesCount<HostInsertOf, &CHostInsert::LivesOutCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_HOSTINSERT_LIVE_OUT,
          (BridgeLivesItem<HostInsertOf, &CHostInsert::LivesOutCount,
                           static_cast<LiveItem>(&CHostInsert::LiveOut)>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_IN_COUNT,
          (BridgeLivesCount<VirtualASIOOf, &CVirtualASIO::LivesInCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_IN,
          (BridgeLivesItem<VirtualASIOOf, &CVirtualASIO::LivesInCount,
                           static_cast<VirtualASIOLiveItem>(&CVirtualASIO::LiveIn)>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVES_OUT_COUNT,
          (BridgeLivesCount<VirtualASIOOf, &CVirtualASIO::LivesOutCount>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_VIRTUALASIO_LIVE_OUT,
          (BridgeLivesItem<VirtualASIOOf, &CVirtualASIO::LivesOutCount,
                           static_cast<VirtualASIOLiveItem>(&CVirtualASIO::LiveOut)>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVE_IN_INFO,
          (LiveInfo<&IRtxIODevicesManager::GetLivesInCount,
                    &IRtxIODevicesManager::GetLiveInInfo>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_LIVE_OUT_INFO,
          (LiveInfo<&IRtxIODevicesManager::GetLivesOutCount,
                    &IRtxIODevicesManager::GetLiveOutInfo>)),
    ENTRY(RTX_MSG_CONTROLLER_GET_MONITOR_INFO,
          (LiveInfo<&IRtxIODevicesManager::GetMonitorsCount,
                    &IRtxIODevicesManager::GetMonitorInfo>)),
    ENTRY(RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL, SendIODeviceIOControl),
    ENTRY(RTX_MSG_CONTROLLER_GET_IO_DEVICES_INFO, GetIODevicesInfo),
    ENTRY(RTX_MSG_CONTROLLER_LOAD_PLUGIN, LoadPlugin),
    ENTRY(RTX_MSG_CONTROLLER_ADD_EFFECT, EngineAddEffect),
    ENTRY(RTX_MSG_CONTROLLER_DEL_EFFECT, EngineDelEffect),
    ENTRY(RTX_MSG_CONTROLLER_CHANGE_EFFECT_PRIORITY, EngineChangeEffectPriority),
    ENTRY(RTX_MSG_CONTROLLER_GET_CORE_LOAD, GetCoreLoad),
    ENTRY(RTX_MSG_CONTROLLER_GET_CORE_COUNT, GetCoreCountCommand),
    ENTRY(RTX_MSG_CONTROLLER_CREATE_EVENT, CreateEvent),
    ENTRY(RTX_MSG_CONTROLLER_CLOSE_EVENT, CloseEvent),
    ENTRY(RTX_MSG_CONTROLLER_PLAYBACK_MSG, PlaybackMessage),
    ENTRY(RTX_MSG_CONTROLLER_RECORD_MSG, RecordMessage),
    ENTRY(RTXMSG_CONTROLLER_SETVUMODE, EngineSetVuMode),
    ENTRY(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, GetChannelAudioDataFormat),
};
// clang-format on

#undef ENTRY

// The comparison is strict, so a type listed twice fails just as one out of order does. Once the
// order holds, checking the first and last entries bounds all the types between them, and kIndex
// can be filled without a range check.
constexpr bool Ascending() {
    for (std::size_t i = 1; i < std::size(kEntries); ++i) {
        if (kEntries[i - 1].type >= kEntries[i].type) return false;
    }
    return kEntries[0].type >= 0 && kEntries[std::size(kEntries) - 1].type <= kHighestRtxMessage;
}
static_assert(Ascending(), "one entry per type, by ascending type, within the table");

// Type -> entry index + 1, 0 for none.
constexpr auto kIndex = [] {
    // Value-initialised to 0, which marks a type without a command. Positions are therefore stored
    // one higher: the entry at position 0 is stored as 1, and FindCommand takes the 1 off again.
    std::array<unsigned char, kHighestRtxMessage + 1> index{};
    for (std::size_t i = 0; i < std::size(kEntries); ++i) {
        index[static_cast<std::size_t>(kEntries[i].type)] = static_cast<unsigned char>(i + 1);
    }
    return index;
}();
// Position + 1 is stored in an unsigned char. With at most 254 entries the largest stored value is
// 254, so none wraps round to 0 and gets lost.
static_assert(std::size(kEntries) < 255);

}  // namespace

HRESULT CommandNotImplemented(const CommandContext&, RtxCommandBlock&) { return E_NOTIMPL; }

// The span refers to the static table, so it stays valid for the life of the program; the entries
// come in ascending order of type.
std::span<const CommandEntry> CommandEntries() { return kEntries; }

const CommandEntry* FindCommand(LONG type) {
    // Must come before the lookup: a negative type would turn into a huge index in the cast.
    // kHighestRtxMessage itself is valid, since kIndex has one element more than that.
    if (type < 0 || type > kHighestRtxMessage) return nullptr;
    const unsigned char slot = kIndex[static_cast<std::size_t>(type)];
    return slot == 0 ? nullptr : &kEntries[slot - 1];
}

HRESULT DispatchCommand(const CommandContext& context, RtxCommandBlock& block) {
    // Read once, so that the lookup and the message speak of the same type even if the block
    // changes in between.
    const LONG type = block.type;
    const CommandEntry* entry = FindCommand(type);
    if (entry == nullptr) {
        VorakPrint("Unknown message 0x%x\n", static_cast<DWORD>(type));
        return RTX_E_UNKNOWN_MESSAGE;
    }
    // The handler's result is passed on unchanged. An unknown type never gets this far, and its
    // payload stays as sent.
    return entry->handler(context, block);
}

}  // namespace vorak
