/*
 * Turns preamp settings into MIDI messages and incoming MIDI back into settings, and hands out the
 * local ports the sessions bind to. Outgoing calls end at the codec's transport pointer, which for
 * CMyMIDI_PRE is the object itself, so the bytes pass on to its own port. Incoming packets run the
 * other way: the codec decodes them and calls its events pointer, again the same object, and
 * Notify fans the change out to the source keys registered for that channel pair. Create has to
 * set the port before the session is used, since the sending methods and Tick use it unchecked.
 */
#include "ravenna/preamp/midi_pre.h"

#include <string>

#include "platform/sdk/tools/host_network.h"
#include "ravenna/preamp/device_print.h"
#include "ravenna/preamp/preamp_callbacks.h"

namespace {

// Guards g_PoolUsed. The pool is global to the process, so all sessions draw on the same ten
// slots, whichever manager owns them.
std::mutex g_PoolLock;
bool g_PoolUsed[kPreampLocalPortSlots] = {};

constexpr BYTE kControlChange = 0xB0;
constexpr BYTE kSysExStart = 0xF0;
constexpr BYTE kSysExEnd = 0xF7;
// The gain SysEx: F0 42 7F 0A 0D t u 00 F7.
constexpr BYTE kGainManufacturer = 0x42;
constexpr BYTE kGainDevice = 0x7F;
constexpr BYTE kGainModel = 0x0A;
constexpr BYTE kGainCommand = 0x0D;

// MIDI data bytes hold seven bits, so 0x7F is the largest "on"; the receiving side accepts any
// nonzero value as on.
BYTE OnOff(bool state) { return state ? 0x7F : 0x00; }

}  // namespace

// Takes the lowest free slot and maps slot i to 5040 + 2 * i, so slot 3 gives 5046 and the last
// one, slot 9, gives 5058. With all slots taken it returns false and leaves *port untouched. A
// null port still takes the slot.
bool AllocatePreampPort(WORD* port) {
    std::lock_guard guard(g_PoolLock);
    for (DWORD i = 0; i < kPreampLocalPortSlots; ++i) {
        if (g_PoolUsed[i]) continue;
        g_PoolUsed[i] = true;
        if (port) *port = static_cast<WORD>(kPreampFirstLocalPort + 2 * i);
        return true;
    }
    return false;
}

bool ReleasePreampPort(WORD port) {
    std::lock_guard guard(g_PoolLock);
    if (port < kPreampFirstLocalPort) return false;
    // The division undoes the mapping of AllocatePreampPort: 5046 gives 6 / 2 = slot 3. The odd
    // port of a pair lands in the same slot, and 5060 gives slot 10, which is refused below.
    const DWORD slot = (port - kPreampFirstLocalPort) / 2u;
    if (slot >= kPreampLocalPortSlots) return false;
    g_PoolUsed[slot] = false;
    return true;
}

// ---- the codec ----

CMIDI_PRE::CMIDI_PRE(CMIDI_PRE_callback* events, CMIDI_PRE_transport_callback* transport,
                     bool replyEnable)
    : m_pEvents(events), m_pTransport(transport), m_bReplyEnable(replyEnable) {}

// Packs the preamp channel and the function into the controller byte: MIDI channel 2, preamp
// channel 3, k48V and "on" become B2 34 7F. The result says that the arguments were in range and a
// transport was set, not whether the transport took the message.
bool CMIDI_PRE::SendControl(BYTE channel, BYTE preChannel, BYTE function, BYTE value) {
    if (channel > kMaxMidiChannel || preChannel > 15 || m_pTransport == nullptr) return false;
    const BYTE message[3] = {static_cast<BYTE>(kControlChange | channel),
                             static_cast<BYTE>(preChannel * 16 + function), value};
    m_pTransport->SendShortMessage(message, 3, m_pTransport->GetTime());
    return true;
}

bool CMIDI_PRE::SendInputMode(BYTE channel, BYTE preChannel, bool state) {
    // The input mode is inverted on the wire: true travels as 0 and false as 1.
    // ReceiveRTPMIDIPacket applies the same inversion, so both must change together.
    return SendControl(channel, preChannel, kInputMode, state ? 0 : 1);
}
bool CMIDI_PRE::SendPad(BYTE channel, BYTE preChannel, bool state) {
    return SendControl(channel, preChannel, kPad, OnOff(state));
}
bool CMIDI_PRE::SendInsert(BYTE channel, BYTE preChannel, bool state) {
    return SendControl(channel, preChannel, kInsert, OnOff(state));
}
bool CMIDI_PRE::Send48V(BYTE channel, BYTE preChannel, bool state) {
    return SendControl(channel, preChannel, k48V, OnOff(state));
}
bool CMIDI_PRE::SendPhase(BYTE channel, BYTE preChannel, bool state) {
    return SendControl(channel, preChannel, kPhase, OnOff(state));
}
bool CMIDI_PRE::SendLowCut(BYTE channel, BYTE preChannel, bool state) {
    return SendControl(channel, preChannel, kLowCut, OnOff(state));
}
bool CMIDI_PRE::SendStateRequest(BYTE channel, BYTE preChannel) {
    return SendControl(channel, preChannel, kStateRequest, 0);
}

// Sends the gain in two parts, the fine SysEx first, because a receiver built like this codec only
// stores the fine part and reports a gain when the coarse one arrives. A gain of 437 (43.7 dB)
// goes out as tens 43 and units 7, then as coarse step 437 / 30 = 14. The receiver rebuilds 14 *
// 30 + 17 = 437.
bool CMIDI_PRE::SendGain(BYTE channel, BYTE preChannel, DWORD gain) {
    if (gain > kMaxGain) {
        DEVICE_PRINT("Midi Ch. %d of Pre Ch. %d Gain OUT-OF-RANGE\n", channel, preChannel);
        return false;
    }
    if (channel > kMaxMidiChannel || preChannel > 15 || m_pTransport == nullptr) return false;
    const BYTE fine[9] = {kSysExStart,
                          kGainManufacturer,
                          kGainDevice,
                          kGainModel,
                          kGainCommand,
                          static_cast<BYTE>(gain / 10),
                          static_cast<BYTE>(gain % 10),
                          0x00,
                          kSysExEnd};
    m_pTransport->SendSysEx(fine, sizeof fine, m_pTransport->GetTime());
    // The coarse command is four bytes long; devices expect the trailing zero.
    const BYTE coarse[4] = {static_cast<BYTE>(kControlChange | channel),
                            static_cast<BYTE>(preChannel * 16 + kGainCoarse),
                            static_cast<BYTE>(gain / 30), 0x00};
    m_pTransport->SendShortMessage(coarse, sizeof coarse, m_pTransport->GetTime());
    return true;
}

// Opens a transport burst around a run of Send calls and must be paired with EndUpdate. Unlike the
// received-list pair below, it does not depend on m_bReplyEnable.
bool CMIDI_PRE::BeginUpdate() {
    return m_pTransport != nullptr && m_pTransport->BeginBurst();
}

bool CMIDI_PRE::EndUpdate() {
    return m_pTransport != nullptr && m_pTransport->EndBurst(m_pTransport->GetTime());
}

// Puts the answers given while a received list is decoded into one burst. Both ends test the same
// constant flag and pointer, so a burst is never closed without an attempt to open it.
void CMIDI_PRE::BeginReceivedList() {
    if (m_bReplyEnable && m_pTransport) m_pTransport->BeginBurst();
}

void CMIDI_PRE::EndReceivedList() {
    if (m_bReplyEnable && m_pTransport) m_pTransport->EndBurst(m_pTransport->GetTime());
}

// Takes the complete controller byte rather than a preamp channel and function, and stamps the
// reply 0 instead of the current time. The channel needs no check, as the callers pass a masked
// nibble.
bool CMIDI_PRE::Answer(BYTE channel, BYTE controller, BYTE value) {
    if (m_pTransport == nullptr) return false;
    const BYTE message[3] = {static_cast<BYTE>(kControlChange | channel), controller, value};
    return m_pTransport->SendShortMessage(message, 3, 0);
}

void CMIDI_PRE::ReceiveRTPMIDIPacket(BYTE, const BYTE* bytes, DWORD length, DWORD, ULONGLONG) {
    // Anything but a control change of at least three bytes is dropped. Longer messages pass,
    // which the four-byte coarse gain relies on.
    if (bytes == nullptr || length < 3 || (bytes[0] & 0xF0) != kControlChange) return;
    const BYTE channel = bytes[0] & 0x0F;
    const BYTE preChannel = bytes[1] >> 4;
    const BYTE function = bytes[1] & 0x0F;
    const BYTE value = bytes[2];
    // Without an events sink even the echo and the device query go unanswered.
    if (m_pEvents == nullptr) return;
    switch (function) {
        case kInputMode:
            m_pEvents->OnInputMode(channel, preChannel, value == 0);
            break;
        case kPad:
            m_pEvents->OnPad(channel, preChannel, value != 0);
            break;
        case kInsert:
            m_pEvents->OnInsert(channel, preChannel, value != 0);
            break;
        case k48V:
            m_pEvents->On48V(channel, preChannel, value != 0);
            break;
        case kPhase:
            m_pEvents->OnPhase(channel, preChannel, value != 0);
            break;
        case kLowCut:
            m_pEvents->OnLowCut(channel, preChannel, value != 0);
            break;
        case kEcho:
            // Returns the controller and value exactly as received, whether or not replies are
            // enabled.
            Answer(channel, bytes[1], value);
            break;
        case kGainCoarse:
            // Step 24 still passes and gives 720 plus the fine part; from 25 on the message is
            // dropped and no gain is reported.
            if (value > kMaxCoarseReceived) {
                DEVICE_PRINT("Bad Gain data (> 24)\n");
                break;
            }
            // The fine part comes from the latest gain SysEx, which names no preamp channel. Each
            // coarse message therefore has to follow its own SysEx directly, or it is combined
            // with the fine part of another gain.
            m_pEvents->OnGain(channel, preChannel, m_ui32GainFine + value * 30u);
            break;
        case kDeviceQuery:
            // The answer carries the bare function as its controller, so a preamp channel in the
            // query's high nibble is not returned.
            Answer(channel, kDeviceQuery, 0x7F);
            break;
        case kStateRequest:
            if (m_bReplyEnable) {
                // The request is echoed before the event, so whatever state the handler sends
                // follows the acknowledgement.
                Answer(channel, static_cast<BYTE>(preChannel * 16 + kStateRequest), value);
                m_pEvents->OnStateRequest(channel, preChannel);
            }
            break;
        default:
            break;
    }
}

void CMIDI_PRE::ReceiveSysEx(BYTE, const BYTE* data, DWORD length, DWORD, ULONGLONG) {
    // The data starts after the F0 status byte, so the seven bytes are 42, device, 0A, 0D, tens,
    // units and 00. The device byte is not compared.
    if (data == nullptr || length < 7) return;
    if (data[0] != kGainManufacturer || data[2] != kGainModel || data[3] != kGainCommand) return;
    const DWORD tens = data[4];
    const DWORD units = data[5];
    // Keeps only what the 3 dB coarse steps leave over: tens 43 and units 7 give 7 + (43 % 3) * 10
    // = 17. The value waits here until a coarse message uses it.
    m_ui32GainFine = units + (tens % 3) * 10;
}

// ---- the node's device session ----

std::shared_ptr<CMyMIDI_PRE> CMyMIDI_PRE::Create(boost::asio::io_context& io, BYTE portId,
                                                 CPreamp_callback* notify) {
    // The constructor is private, which rules out make_shared. The port is created second because
    // it needs the finished object's address for both of its callbacks; those are raw pointers, so
    // the session has to outlive its use by the port.
    std::shared_ptr<CMyMIDI_PRE> self(new CMyMIDI_PRE(notify));
    self->m_pPort = CBoost_AppleMIDIPort::Create(io, portId, self.get(), self.get());
    return self;
}

// Passes itself as events sink and transport; the base constructor only stores the pointers, so
// nothing is called on the unfinished object. With replies off, state requests from the device are
// ignored.
CMyMIDI_PRE::CMyMIDI_PRE(CPreamp_callback* notify)
    : CMIDI_PRE(this, this, false), m_pNotify(notify) {}

CMyMIDI_PRE::~CMyMIDI_PRE() {
    // The port is shut down before its number returns to the pool; otherwise another session could
    // be given the pair while these sockets are still open.
    if (m_pPort) m_pPort->Destroy();
    if (m_ui16BasePort != 0) ReleasePreampPort(m_ui16BasePort);
}

bool CMyMIDI_PRE::Connect(DWORD localAddress, WORD localPort, const char* suffix,
                          DWORD remoteAddress, WORD remotePort) {
    // Recorded before anything can fail: from here on the session owns the port number, and its
    // destructor returns it even when Init or Invite fails.
    m_ui16BasePort = localPort;
    const std::string host = platform::net::HostName().value_or(std::string());
    const std::string name = host + "_" + (suffix ? suffix : "");
    if (!m_pPort->Init(localAddress, localPort, name.c_str())) return false;
    AppleMIDIEndPoint device;
    device.m_ui32IP = remoteAddress;
    device.m_ui16Port = remotePort;
    return m_pPort->Invite(device);
}

void CMyMIDI_PRE::AddListener(DWORD sourceKey, BYTE channel, BYTE preChannel) {
    std::lock_guard guard(m_Lock);
    // The key puts the MIDI channel in the high byte: channel 2 with preamp channel 3 is 515.
    // Several source keys may share a pair, and a key added twice is notified twice.
    m_Listeners.emplace(static_cast<WORD>(channel * 256 + preChannel), sourceKey);
}

void CMyMIDI_PRE::ClearListeners() {
    std::lock_guard guard(m_Lock);
    m_Listeners.clear();
}

size_t CMyMIDI_PRE::ListenerCount() {
    std::lock_guard guard(m_Lock);
    return m_Listeners.size();
}

void CMyMIDI_PRE::Tick(ULONGLONG now) {
    m_pPort->Tick(now);
}

template <class F>
void CMyMIDI_PRE::Notify(BYTE channel, BYTE preChannel, F&& call) {
    // The lock is held while the handlers run, so ClearListeners on another thread waits for them.
    // CPreampManager takes its own lock before this one, so a handler must not wait for the
    // manager's lock.
    std::lock_guard guard(m_Lock);
    if (m_pNotify == nullptr) return;
    const auto range = m_Listeners.equal_range(static_cast<WORD>(channel * 256 + preChannel));
    for (auto it = range.first; it != range.second; ++it) call(it->second);
}

void CMyMIDI_PRE::OnInputMode(BYTE channel, BYTE preChannel, bool state) {
    // The lambda may use m_pNotify unchecked because Notify returns before calling it when the
    // pointer is null. The other handlers below rely on this too.
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_input_mode(key, state); });
}
void CMyMIDI_PRE::OnGain(BYTE channel, BYTE preChannel, DWORD gain) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_gain(key, gain); });
}
void CMyMIDI_PRE::OnPhase(BYTE channel, BYTE preChannel, bool state) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_phase(key, state); });
}
void CMyMIDI_PRE::OnLowCut(BYTE channel, BYTE preChannel, bool state) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_low_cut(key, state); });
}
void CMyMIDI_PRE::On48V(BYTE channel, BYTE preChannel, bool state) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_48v(key, state); });
}
void CMyMIDI_PRE::OnPad(BYTE channel, BYTE preChannel, bool state) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_pad(key, state); });
}
void CMyMIDI_PRE::OnInsert(BYTE channel, BYTE preChannel, bool state) {
    Notify(channel, preChannel, [&](DWORD key) { m_pNotify->on_insert(key, state); });
}

bool CMyMIDI_PRE::SendShortMessage(const BYTE* bytes, BYTE length, DWORD timestamp) {
    return m_pPort->AddRTPMIDICommand(bytes, length, timestamp);
}
bool CMyMIDI_PRE::SendSysEx(const BYTE* bytes, WORD length, DWORD timestamp) {
    return m_pPort->AddRTPMIDICommand(bytes, length, timestamp);
}
bool CMyMIDI_PRE::BeginBurst() {
    return m_pPort->StartRTPMIDIListBurst();
}
bool CMyMIDI_PRE::EndBurst(DWORD timestamp) {
    return m_pPort->EndRTPMIDIListBurst(timestamp);
}
DWORD CMyMIDI_PRE::GetTime() {
    // Keeps the low 32 bits, so this time wraps. It reads the same clock as GetTimeStamp, which
    // keeps message stamps and the port's time on one base.
    return static_cast<DWORD>(m_Clock.GetTimeStamp());
}
ULONGLONG CMyMIDI_PRE::GetTimeStamp() {
    return m_Clock.GetTimeStamp();
}
