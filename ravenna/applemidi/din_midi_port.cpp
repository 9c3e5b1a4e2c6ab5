/*
 * Connects RtMidi devices to the port's user. Outgoing lists are cut and SysEx is framed into
 * single messages that pass through Send, which turns RtMidi's exceptions into a false result.
 * Incoming messages reach OnInput through a callback registered when the input opens, and go on to
 * the user with a time summed from RtMidi's deltas. Either RtMidi object may be missing, so its
 * pointer is tested before use.
 */
#include "ravenna/applemidi/din_midi_port.h"

#include "ravenna/applemidi/mtc_print.h"

namespace {
// Data bytes that follow a status byte; 0 for SysEx, real-time and undefined statuses.
DWORD DataLength(BYTE status) {
    // The order of the tests matters: the next line's range is right only because 0x80 to 0xBF
    // were taken here. 0x90 gives 2, 0xC0 gives 1.
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) return 2;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) return 1;
    return 0;
}
}  // namespace

CDinMIDIPort::CDinMIDIPort(CMIDIPort_transport_callback* user,
                           CMIDIPort_timestamp_callback* timeSource, RtMidi::Api api)
    : m_pUser(user), m_pTimeSource(timeSource) {
    // Input and output have separate try blocks, so a failure of one leaves its pointer null and
    // the other still usable.
    try {
        m_pIn = std::make_unique<RtMidiIn>(api, "RtMidi Input Client", 100);
    } catch (const RtMidiError& e) {
        APPLEMIDI_PRINT("CDinMIDIPort: no MIDI input: %s\n", e.getMessage().c_str());
    }
    try {
        m_pOut = std::make_unique<RtMidiOut>(api, "RtMidi Output Client");
    } catch (const RtMidiError& e) {
        APPLEMIDI_PRINT("CDinMIDIPort: no MIDI output: %s\n", e.getMessage().c_str());
    }
}

CDinMIDIPort::~CDinMIDIPort() {
    CloseInput();
    CloseOutput();
}

unsigned CDinMIDIPort::GetInputPortCount() {
    return m_pIn ? m_pIn->getPortCount() : 0;
}
unsigned CDinMIDIPort::GetOutputPortCount() {
    return m_pOut ? m_pOut->getPortCount() : 0;
}

std::string CDinMIDIPort::GetInputPortName(unsigned n) {
    try {
        return m_pIn ? m_pIn->getPortName(n) : std::string();
    } catch (const RtMidiError&) {
        return {};
    }
}

std::string CDinMIDIPort::GetOutputPortName(unsigned n) {
    try {
        return m_pOut ? m_pOut->getPortName(n) : std::string();
    } catch (const RtMidiError&) {
        return {};
    }
}

bool CDinMIDIPort::OpenInputPort(unsigned n) {
    if (!m_pIn || n >= m_pIn->getPortCount()) return false;
    try {
        m_pIn->openPort(n, "RtMidi Input");
        m_pIn->setCallback(&CDinMIDIPort::OnInput, this);
        // RtMidi drops SysEx, timing and active sensing by default; without this call no timecode
        // message would reach the user.
        m_pIn->ignoreTypes(false, false, false);
    } catch (const RtMidiError& e) {
        APPLEMIDI_PRINT("CDinMIDIPort: input port %u: %s\n", n, e.getMessage().c_str());
        return false;
    }
    return true;
}

bool CDinMIDIPort::OpenOutputPort(unsigned n) {
    if (!m_pOut || n >= m_pOut->getPortCount()) return false;
    try {
        m_pOut->openPort(n, "RtMidi Output");
    } catch (const RtMidiError& e) {
        APPLEMIDI_PRINT("CDinMIDIPort: output port %u: %s\n", n, e.getMessage().c_str());
        return false;
    }
    return true;
}

bool CDinMIDIPort::Send(const BYTE* bytes, std::size_t length) {
    if (!m_pOut || !m_pOut->isPortOpen()) return false;
    try {
        m_pOut->sendMessage(bytes, length);
    } catch (const RtMidiError& e) {
        APPLEMIDI_PRINT("CDinMIDIPort: send: %s\n", e.getMessage().c_str());
        return false;
    }
    return true;
}

bool CDinMIDIPort::SendSysEx(const BYTE* data, DWORD length) {
    // The frame is built in a member so that its capacity is reused; calls must therefore not
    // overlap.
    m_SysExFrame.assign(1, 0xF0);
    m_SysExFrame.insert(m_SysExFrame.end(), data, data + length);
    m_SysExFrame.push_back(0xF7);
    return Send(m_SysExFrame.data(), m_SysExFrame.size());
}

bool CDinMIDIPort::SendRTPMIDIList(const BYTE* list, DWORD length) {
    // The first command has no delta time before it. In F1 05 00 F1 16 the first command ends at
    // index 2, the delta moves i to 3 and the second ends at 5. Commands already sent stay sent
    // when a later one fails.
    DWORD i = 0;
    bool first = true;
    while (i < length) {
        if (!first) {
            // A delta time: up to three bytes with the high bit, then its last byte.
            for (int k = 0; k < 3 && i < length && (list[i] & 0x80); ++k) ++i;
            // A list may end after a complete delta time; one cut off inside a delta leaves i at
            // length + 1 and is refused.
            if (++i >= length) return i == length;
        }
        first = false;
        const BYTE status = list[i];
        if (status < 0x80) return false;  // running status is not supported
        DWORD n;
        if (status == 0xF0) {
            n = 1;
            while (i + n < length && list[i + n] != 0xF7) ++n;
            if (i + n >= length) return false;
            ++n;  // with its 0xF7
        } else {
            n = 1 + DataLength(status);
            if (i + n > length) return false;
        }
        if (!Send(list + i, n)) return false;
        i += n;
    }
    return true;
}

void CDinMIDIPort::CloseInput() {
    if (m_pIn && m_pIn->isPortOpen()) {
        // The callback holds a raw pointer to this object, so it is cancelled before the port
        // closes.
        m_pIn->cancelCallback();
        m_pIn->closePort();
    }
}

void CDinMIDIPort::CloseOutput() {
    if (m_pOut && m_pOut->isPortOpen()) m_pOut->closePort();
}

void CDinMIDIPort::OnInput(double deltaSeconds, std::vector<unsigned char>* message, void* self) {
    auto* port = static_cast<CDinMIDIPort*>(self);
    if (message == nullptr || message->empty() || port->m_pUser == nullptr) return;
    // RtMidi gives only the time since the previous message, so the deltas are summed: 0.5 s adds
    // 5000 units. The user gets the low 32 bits, which wrap after about 119 hours.
    port->m_ui64RunningTime += static_cast<ULONGLONG>(deltaSeconds * kUnitsPerSecond);
    const DWORD time = static_cast<DWORD>(port->m_ui64RunningTime);
    const std::vector<unsigned char>& m = *message;
    if (m[0] == 0xF0) {
        // The bytes between 0xF0 and 0xF7, all of them: a length cut to 8 bits would lose data.
        const std::size_t n = m.size() - 1 - (m.size() > 1 && m.back() == 0xF7 ? 1 : 0);
        // F0 7F F7 gives a length of 1, a lone 0xF0 gives 0, and without a closing 0xF7 the last
        // byte counts as data.
        port->m_pUser->ReceiveSysEx(0, m.data() + 1, static_cast<DWORD>(n), time, kUnitsPerSecond);
    } else {
        port->m_pUser->ReceiveRTPMIDIPacket(0, m.data(), static_cast<DWORD>(m.size()), time,
                                            kUnitsPerSecond);
    }
}
