// The network node's callbacks into the manager, on the node's threads and outside the API
// guard: the engine's facts (read from atomic members), rate requests through the notification
// dispatcher, and stream and timecode-port commands to the engine's network node; and the
// node's preamp changes, posted through the manager's own preamp sink.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/notification_dispatcher.h"
#include "tarn/com/stream_name.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/timecode_commands.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

namespace {

// Vorak makes its network node first: it is node 0, and its commands are sub-codes of the node
// command.
constexpr BYTE kNetworkNode = 0;
constexpr BYTE kNodeAddress1 = 255;
constexpr BYTE kNodeAddress2 = 254;
constexpr ULONG kMaxChannels = 384;
constexpr DWORD kDefaultRateRequestTimeoutMs = 10000;

iodevices::CIODevicesManagerBase* EngineDevices(const CManagerState& state) {
    const kernel::CRTXKernelHandler* tessel = state.m_pTesselHandler.get();
    return tessel != nullptr ? tessel->GetIODevicesManager() : nullptr;
}

// True only when the engine's node answered S_OK; nothing is sent without its I/O devices.
bool SendNodeCommand(const CManagerState& state, BYTE command, const void* input, WORD size,
                     void* output = nullptr, WORD outputSize = 0) {
    iodevices::CIODevicesManagerBase* devices = EngineDevices(state);
    if (devices == nullptr || (input == nullptr && size != 0)) return false;
    return devices->SendIODeviceIOControl(
               kNetworkNode, kNodeAddress1, kNodeAddress2, channel::CONDUVA_IOCONTROL_NODE,
               command, static_cast<const BYTE*>(input), size, static_cast<BYTE*>(output),
               outputSize, channel::kIODeviceCommandTimeout) == S_OK;
}

// A rate in Hz that is one of the manager's rates, as its index.
std::optional<LONG> KnownRate(ULONG rateHz) {
    const LONG index = HzToSamplingRate(static_cast<LONG>(rateHz));
    if (static_cast<ULONG>(GetSamplingRateHz(index)) != rateHz) return std::nullopt;
    return index;
}

std::chrono::milliseconds RateRequestTimeout() {
    DWORD ms = kDefaultRateRequestTimeoutMs;
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (key) {
        auto value = key.value.QueryDword(u"RateRequestTimeout");
        if (value) ms = value.value;
    }
    return std::chrono::milliseconds(ms);
}

}  // namespace

ULONG CManager::get_device_serial() {
    try {
        iodevices::CIODevicesManagerBase* devices = EngineDevices(m_state);
        if (devices == nullptr) return 0;
        BYTE bytes[channel::kIODevicesInfoRecordSize] = {};
        if (devices->GetDevicesInfo(bytes) != S_OK) return 0;
        channel::IODevicesInfoRecord info;
        std::memcpy(&info, bytes, sizeof info);
        if (info.nodeCount == 0) return 0;
        // The low three bytes of the first node's MAC address.
        const std::uint8_t* mac = info.nodes[0].address;
        return (ULONG{mac[3]} << 16) | (ULONG{mac[4]} << 8) | ULONG{mac[5]};
    } catch (...) {
        return 0;
    }
}

void CManager::get_channel_count(ULONG* inputs, ULONG* outputs) {
    const LONG rate = m_state.m_nSamplingRate.load();
    const ULONG count = kMaxChannels / static_cast<ULONG>(SamplingRateFactor(rate).value_or(1));
    if (inputs != nullptr) *inputs = count;
    if (outputs != nullptr) *outputs = count;
}

bool CManager::is_sampling_rate_supported(ULONG rateHz) {
    // A rate the manager does not know is not supported (not taken as 48 kHz).
    const std::optional<LONG> rate = KnownRate(rateHz);
    if (!rate) return false;
    LONG supported = 0;
    return m_platform.IsSamplingRateSupported(static_cast<tagTarnSamplingRate>(*rate),
                                              &supported) == S_OK &&
           supported == 1;
}

ULONG CManager::get_sampling_rate() {
    return static_cast<ULONG>(GetSamplingRateHz(m_state.m_nSamplingRate.load()));
}

bool CManager::request_sampling_rate(ULONG rateHz) {
    try {
        const std::optional<LONG> rate = KnownRate(rateHz);
        if (!rate) return false;
        // Bounded: the change calls the node's device back, which a caller holding the
        // device's lock would keep waiting; the node hears false and the change is dropped
        // if it has not begun. The mode stays as it is.
        LONG_PTR result = -1;
        if (!CNotificationDispatcher::Instance().SendFor(
                &m_platform, NotificationMessage::SetSamplingRate, static_cast<ULONG_PTR>(*rate),
                TarnAM_DONTCHANGE, &result, RateRequestTimeout()))
            return false;
        return result == 0;
    } catch (...) {
        return false;
    }
}

ULONG CManager::get_audio_mode() {
    const LONG mode = m_state.m_nAudioMode.load();
    return mode >= 1 && mode <= 4 ? static_cast<ULONG>(mode) : 0;
}

ULONG CManager::get_frame_size() {
    return m_studios.GetEngineFrameSize();
}

void CManager::set_live_io_changed() {
    m_preamps.SetLiveIOChangedPending();
}

bool CManager::add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) {
    try {
        if (stream == nullptr || streamId == nullptr || EngineDevices(m_state) == nullptr)
            return false;
        // The record's name field need not end in a zero: it is read no further than the field.
        auto* name = reinterpret_cast<char*>(stream);
        const std::string shortName =
            ShortenStreamName(std::string_view(name, ::strnlen(name, kRtpStreamNameSize - 1)));
        std::memset(name, 0, kRtpStreamNameSize);
        std::memcpy(name, shortName.data(),
                    std::min<size_t>(shortName.size(), kRtpStreamNameSize - 1));
        BYTE id[sizeof *streamId] = {};
        if (!SendNodeCommand(m_state, channel::kNodeAddStream, stream, kRtpStreamInfoSize, id,
                             sizeof id))
            return false;
        std::memcpy(streamId, id, sizeof id);
        return true;
    } catch (...) {
        return false;
    }
}

bool CManager::update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) {
    try {
        if (name == nullptr) return false;
        const std::string shortName =
            ShortenStreamName(std::string_view(name, ::strnlen(name, kMaxStreamNameLength)));
        BYTE input[8 + kRtpStreamNameSize] = {};
        std::memcpy(input, &streamIdLow, 4);
        std::memcpy(input + 4, &streamIdHigh, 4);
        std::memcpy(input + 8, shortName.data(),
                    std::min<size_t>(shortName.size(), kRtpStreamNameSize - 1));
        return SendNodeCommand(m_state, channel::kNodeRenameStream, input, sizeof input);
    } catch (...) {
        return false;
    }
}

bool CManager::remove_stream(ULONGLONG streamId) {
    BYTE id[sizeof streamId];
    std::memcpy(id, &streamId, sizeof id);
    return SendNodeCommand(m_state, channel::kNodeRemoveStream, id, sizeof id);
}

bool CManager::init_timecode_port(const void* portRecord) {
    return SendNodeCommand(m_state, channel::kNodeInitTimeCodePort, portRecord,
                           sizeof(channel::TimeCodePortConfig));
}

bool CManager::destroy_timecode_port(ULONG port) {
    const BYTE index = static_cast<BYTE>(port & 0xFF);
    return SendNodeCommand(m_state, channel::kNodeDestroyTimeCodePort, &index, 1);
}

bool CManager::configure_timecode_port(const void* settingsRecord) {
    return SendNodeCommand(m_state, channel::kNodeSetReferenceName, settingsRecord,
                           sizeof(channel::TimeCodeReferenceConfig));
}

bool CManager::add_timecode_guest(const void* guestRecord) {
    return SendNodeCommand(m_state, channel::kNodeAddTimeCodeGuest, guestRecord,
                           sizeof(channel::TimeCodeGuestAddress));
}

bool CManager::remove_timecode_guest(const void* guestRecord) {
    return SendNodeCommand(m_state, channel::kNodeRemoveTimeCodeGuest, guestRecord,
                           sizeof(channel::TimeCodeGuestAddress));
}

bool CManager::is_timecode_guest_synchronized(const void* guestRecord) {
    return SendNodeCommand(m_state, channel::kNodeIsGuestSynchronized, guestRecord,
                           sizeof(channel::TimeCodeGuestAddress));
}

bool CManager::is_any_timecode_guest_synchronized(ULONG port) {
    const BYTE index = static_cast<BYTE>(port & 0xFF);
    return SendNodeCommand(m_state, channel::kNodeIsAnyGuestSynchronized, &index, 1);
}

// ---- the node's preamp changes: the low byte of a setting, the whole gain ----

void CManager::on_input_mode(ULONG channel, ULONG value) {
    m_preamps.OnInputMode(channel, value & 0xFF);
}
void CManager::on_gain(ULONG channel, ULONG level) {
    m_preamps.OnGain(channel, level);
}
void CManager::on_phase(ULONG channel, ULONG value) {
    m_preamps.OnPhase(channel, value & 0xFF);
}
void CManager::on_low_cut(ULONG channel, ULONG value) {
    m_preamps.OnLowCut(channel, value & 0xFF);
}
void CManager::on_48v(ULONG channel, ULONG value) {
    m_preamps.On48V(channel, value & 0xFF);
}
void CManager::on_pad(ULONG channel, ULONG value) {
    m_preamps.OnPad(channel, value & 0xFF);
}
void CManager::on_insert(ULONG channel, ULONG value) {
    m_preamps.OnInsert(channel, value & 0xFF);
}

}  // namespace tarn::com
