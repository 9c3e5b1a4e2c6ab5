#pragma once
// The preamp control protocol over MIDI: every setting of a remote microphone preamp is a
// control change on the device's MIDI channel whose controller carries the preamp channel in its
// high nibble and the function in its low one; the gain's fine part travels as a SysEx message.
// CMIDI_PRE is the codec; CMyMIDI_PRE is the node's object for one remote device: it owns the
// device's AppleMIDI port and hands decoded changes to the manager under its source keys.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "platform/core/types.h"
#include "ravenna/applemidi/midi_callbacks.h"
#include "ravenna/applemidi/udp_applemidi_port.h"

class CPreamp_callback;

// The local port pairs preamp sessions take: 5040, 5042, ... one pair per device.
inline constexpr WORD kPreampFirstLocalPort = 5040;
inline constexpr DWORD kPreampLocalPortSlots = 10;
bool AllocatePreampPort(WORD* port);
bool ReleasePreampPort(WORD port);

// The decoded events, each with the MIDI channel and the preamp channel first.
class CMIDI_PRE_callback {
public:
    virtual void OnInputMode(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void OnGain(BYTE channel, BYTE preChannel, DWORD gain) = 0;
    virtual void OnPhase(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void OnLowCut(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void On48V(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void OnPad(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void OnInsert(BYTE channel, BYTE preChannel, bool state) = 0;
    virtual void OnStateRequest(BYTE channel, BYTE preChannel) = 0;

protected:
    ~CMIDI_PRE_callback() = default;
};

// How the codec sends.
class CMIDI_PRE_transport_callback {
public:
    virtual bool SendShortMessage(const BYTE* bytes, BYTE length, DWORD timestamp) = 0;
    virtual bool SendSysEx(const BYTE* bytes, WORD length, DWORD timestamp) = 0;
    virtual bool BeginBurst() = 0;
    virtual bool EndBurst(DWORD timestamp) = 0;
    virtual DWORD GetTime() = 0;

protected:
    ~CMIDI_PRE_transport_callback() = default;
};

class CMIDI_PRE : public CMIDIPort_transport_callback {
public:
    // Gains are in tenths of a decibel.
    static constexpr DWORD kMaxGain = 690;
    static constexpr BYTE kMaxCoarseReceived = 24;
    static constexpr BYTE kMaxMidiChannel = 15;

    enum Function : BYTE {
        kInputMode = 0,
        kPad = 2,
        kInsert = 3,
        k48V = 4,
        kPhase = 5,
        kLowCut = 6,
        kEcho = 7,
        kGainCoarse = 9,
        kDeviceQuery = 10,
        kStateRequest = 13,
    };

    CMIDI_PRE(CMIDI_PRE_callback* events, CMIDI_PRE_transport_callback* transport,
              bool replyEnable);
    virtual ~CMIDI_PRE() = default;

    // A MIDI channel above 15 is refused: it would turn the status into another message.
    bool SendInputMode(BYTE channel, BYTE preChannel, bool state);
    bool SendPad(BYTE channel, BYTE preChannel, bool state);
    bool SendInsert(BYTE channel, BYTE preChannel, bool state);
    bool Send48V(BYTE channel, BYTE preChannel, bool state);
    bool SendPhase(BYTE channel, BYTE preChannel, bool state);
    bool SendLowCut(BYTE channel, BYTE preChannel, bool state);
    // Above kMaxGain nothing is sent.
    bool SendGain(BYTE channel, BYTE preChannel, DWORD gain);
    bool SendStateRequest(BYTE channel, BYTE preChannel);
    bool BeginUpdate();
    bool EndUpdate();
    bool Visit() { return false; }

    // CMIDIPort_transport_callback
    void BeginReceivedList() override;
    void EndReceivedList() override;
    void ReceiveRTPMIDIPacket(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                              ULONGLONG unitsPerSecond) override;
    void ReceiveSysEx(BYTE portType, const BYTE* bytes, DWORD length, DWORD timeStamp,
                      ULONGLONG unitsPerSecond) override;
    void ParticipantConnected() override {}
    void ParticipantDisconnected() override {}

    DWORD GainFinePart() const { return m_ui32GainFine; }

private:
    bool SendControl(BYTE channel, BYTE preChannel, BYTE function, BYTE value);
    bool Answer(BYTE channel, BYTE controller, BYTE value);

    CMIDI_PRE_callback* const m_pEvents;
    CMIDI_PRE_transport_callback* const m_pTransport;
    DWORD m_ui32GainFine = 0;
    const bool m_bReplyEnable;
};

// One remote preamp device (one device address): its AppleMIDI port and the listeners of each
// (MIDI channel, preamp channel) pair, which are the manager's source keys.
class CMyMIDI_PRE : public CMIDI_PRE,
                    public CMIDI_PRE_callback,
                    public CMIDI_PRE_transport_callback,
                    public CMIDIPort_timestamp_callback,
                    public std::enable_shared_from_this<CMyMIDI_PRE> {
public:
    static std::shared_ptr<CMyMIDI_PRE> Create(boost::asio::io_context& io, BYTE portId,
                                               CPreamp_callback* notify);
    // Ends the sessions with BY, closes the sockets and gives the base port back to the pool.
    ~CMyMIDI_PRE() override;
    CMyMIDI_PRE(const CMyMIDI_PRE&) = delete;
    CMyMIDI_PRE& operator=(const CMyMIDI_PRE&) = delete;

    // The session is named after the host and `suffix`; false when the sockets could not be
    // set up or the first invitation could not be sent.
    bool Connect(DWORD localAddress, WORD localPort, const char* suffix, DWORD remoteAddress,
                 WORD remotePort);
    void AddListener(DWORD sourceKey, BYTE channel, BYTE preChannel);
    void ClearListeners();
    void Tick(ULONGLONG now);

    const std::shared_ptr<CBoost_AppleMIDIPort>& Port() const { return m_pPort; }
    size_t ListenerCount();

    // CMIDI_PRE_callback
    void OnInputMode(BYTE channel, BYTE preChannel, bool state) override;
    void OnGain(BYTE channel, BYTE preChannel, DWORD gain) override;
    void OnPhase(BYTE channel, BYTE preChannel, bool state) override;
    void OnLowCut(BYTE channel, BYTE preChannel, bool state) override;
    void On48V(BYTE channel, BYTE preChannel, bool state) override;
    void OnPad(BYTE channel, BYTE preChannel, bool state) override;
    void OnInsert(BYTE channel, BYTE preChannel, bool state) override;
    void OnStateRequest(BYTE, BYTE) override {}

    // CMIDI_PRE_transport_callback
    bool SendShortMessage(const BYTE* bytes, BYTE length, DWORD timestamp) override;
    bool SendSysEx(const BYTE* bytes, WORD length, DWORD timestamp) override;
    bool BeginBurst() override;
    bool EndBurst(DWORD timestamp) override;
    DWORD GetTime() override;

    // CMIDIPort_timestamp_callback
    ULONGLONG GetTimeStamp() override;

private:
    CMyMIDI_PRE(CPreamp_callback* notify);
    template <class F>
    void Notify(BYTE channel, BYTE preChannel, F&& call);

    std::recursive_mutex m_Lock;
    std::multimap<WORD, DWORD> m_Listeners;
    std::shared_ptr<CBoost_AppleMIDIPort> m_pPort;
    CPreamp_callback* const m_pNotify;
    CMonotonicMIDITime m_Clock;
    WORD m_ui16BasePort = 0;
};
