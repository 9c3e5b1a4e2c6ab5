#pragma once
// A MIDI port of the same user interface as the AppleMIDI ports over RtMidi input and output
// objects, for MIDI devices outside the network node. Commands go out as single messages;
// what arrives is handed to the user as short messages and SysEx with a running time in
// 100 us units.

#include <RtMidi.h>

#include <memory>
#include <string>

#include "platform/core/types.h"
#include "ravenna/applemidi/midi_callbacks.h"

class CDinMIDIPort {
public:
    // The user's clock ratio: the running time counts 10,000 units a second.
    static constexpr ULONGLONG kUnitsPerSecond = 10000;

    // `api` chooses RtMidi's back-end (its own choice when unspecified). Without a usable
    // back-end the port has no objects: no ports, every open refused.
    CDinMIDIPort(CMIDIPort_transport_callback* user, CMIDIPort_timestamp_callback* timeSource,
                 RtMidi::Api api = RtMidi::UNSPECIFIED);
    ~CDinMIDIPort();
    CDinMIDIPort(const CDinMIDIPort&) = delete;
    CDinMIDIPort& operator=(const CDinMIDIPort&) = delete;

    unsigned GetInputPortCount();
    unsigned GetOutputPortCount();
    std::string GetInputPortName(unsigned n);
    std::string GetOutputPortName(unsigned n);
    bool OpenInputPort(unsigned n);
    bool OpenOutputPort(unsigned n);
    // `data` without 0xF0 and 0xF7, sent framed as one message.
    bool SendSysEx(const BYTE* data, DWORD length);
    // A command list as RTP-MIDI carries it (delta times of one to four bytes between
    // commands are skipped): each command one message. False when a command runs past the
    // list or lacks its status byte.
    bool SendRTPMIDIList(const BYTE* list, DWORD length);
    void CloseInput();
    void CloseOutput();
    ULONGLONG RunningTime() const { return m_ui64RunningTime; }

private:
    static void OnInput(double deltaSeconds, std::vector<unsigned char>* message, void* self);
    bool Send(const BYTE* bytes, std::size_t length);

    CMIDIPort_transport_callback* const m_pUser;
    CMIDIPort_timestamp_callback* const m_pTimeSource;
    std::unique_ptr<RtMidiIn> m_pIn;
    std::unique_ptr<RtMidiOut> m_pOut;
    ULONGLONG m_ui64RunningTime = 0;
    std::vector<unsigned char> m_SysExFrame;
};
