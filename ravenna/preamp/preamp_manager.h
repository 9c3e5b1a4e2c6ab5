#pragma once
// The node's preamp manager: from the receiving sessions whose description carries "midi-pre" it
// keeps one device session (CMyMIDI_PRE, its own AppleMIDI port) per remote device address and a
// table from every source key to (device session, MIDI channel, preamp channel). The host's
// settings reach the device through it; the device's changes come back through the
// CPreamp_callback each device session holds. A one-second timer on a fixed grid drives the
// AppleMIDI session work of every device session on the manager's own I/O thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "platform/core/types.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "ravenna/preamp/midi_pre.h"
#include "ravenna/preamp/preamp_callbacks.h"

// What the manager reads of one receiving session.
struct CPreampSink {
    bool present = true;
    int32_t status = 0;
    bool hasDescription = false;
    bool hasMedia = false;
    // A well-formed "midi-pre" attribute on the first media description.
    bool hasMidiPre = false;
    WORD port = 5040;
    DWORD midiChannel = 0;
    std::vector<DWORD> preChannels;
    // The description's origin address, as written.
    std::string originAddress;
    // Entry i: the source key of channel i.
    std::vector<int32_t> map;
};
using CPreampSinks = std::map<uint32_t, CPreampSink>;

class CPreampManager : public CPreamp_interface {
public:
    static constexpr WORD kFirstLocalPort = kPreampFirstLocalPort;
    static constexpr DWORD kLocalPortSlots = kPreampLocalPortSlots;
    static constexpr WORD kDefaultDevicePort = 5040;
    // Sinks below this status (streaming) are not looked at.
    static constexpr int32_t kMinimumSinkStatus = 2;

    struct settings {
        // The node's IPv4 address, host order; the sockets of the device sessions bind it.
        std::function<DWORD()> localAddress;
        // Microseconds since the epoch, UTC; the system clock when empty.
        std::function<ULONGLONG()> clock;
        // Interval of the session timer.
        ULONGLONG tickMicroseconds = 1000000;
    };

    CPreampManager(CPreamp_callback* notify, settings s);
    ~CPreampManager();
    CPreampManager(const CPreampManager&) = delete;
    CPreampManager& operator=(const CPreampManager&) = delete;

    bool UpdateSessions(const CPreampSinks& sinks);

    // CPreamp_interface
    bool IsPresent(uint32_t key, bool* present) override;
    bool BeginUpdate() override;
    bool EndUpdate() override;
    bool SetInputMode(uint32_t key, bool state) override;
    bool SetGain(uint32_t key, uint32_t gain) override;
    bool SetPhase(uint32_t key, bool state) override;
    bool SetLowCut(uint32_t key, bool state) override;
    bool Set48V(uint32_t key, bool state) override;
    bool SetPad(uint32_t key, bool state) override;
    bool SetInsert(uint32_t key, bool state) override;
    bool RequestState(uint32_t key) override;
    bool VisitSessions() override;

    // The process-wide pool of local base ports 5040, 5042, ... 5058.
    static bool AllocateLocalPort(WORD* port);
    static bool ReleaseLocalPort(WORD port);

    // One timer expiry: ticks every device session with the expiry's time of day in
    // milliseconds and moves the expiry one interval on.
    void OnTimer(const boost::system::error_code& error);

    // For inspection.
    size_t SessionCount();
    std::shared_ptr<CMyMIDI_PRE> SessionOf(DWORD deviceAddress);
    bool ChannelOf(DWORD key, std::shared_ptr<CMyMIDI_PRE>* session, BYTE* channel,
                   BYTE* preChannel);
    size_t ChannelCount();

private:
    struct Channel {
        std::shared_ptr<CMyMIDI_PRE> session;
        BYTE midiChannel = 0;
        BYTE preChannel = 0;
    };
    template <class F>
    bool WithChannel(uint32_t key, F&& call);
    ULONGLONG Now();
    void Arm();
    void ReleaseOnIOThread(std::map<DWORD, Channel> channels,
                           std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>> sessions);

    CPreamp_callback* const m_pNotify;
    settings m_Settings;
    tools::io_service_helper m_IO{1};
    std::recursive_mutex m_Lock;
    std::map<DWORD, Channel> m_Channels;
    std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>> m_Sessions;
    boost::asio::steady_timer m_Timer;
    ULONGLONG m_ui64Expiry = 0;
    bool m_bStopping = false;
};
