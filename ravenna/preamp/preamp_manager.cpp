/*
 * Keeps one MIDI session per remote preamp device and routes settings, addressed by source key, to
 * the right session and channel. UpdateSessions rebuilds two tables from the current sinks:
 * sessions by device address, and channels by source key. The setters look up the second table
 * through WithChannel, while a self-rearming timer ticks the sessions in the first. One lock
 * covers both tables, the expiry time and the stop flag. Retired sessions are handed to the I/O
 * thread, so that they are not torn down under a running receive handler.
 */
#include "ravenna/preamp/preamp_manager.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>

#include "ravenna/preamp/device_print.h"

namespace {

constexpr ULONGLONG kMillisecondsPerDay = 86400000ull;

// A device address the node may send to: unicast, not 0, loopback or broadcast.
bool DeviceAddress(const std::string& text, DWORD* out) {
    // The error_code overload reports malformed text without throwing. Only dotted IPv4 passes; a
    // host name is refused.
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(text, error);
    if (error) return false;
    const DWORD ip = address.to_uint();
    const DWORD top = ip >> 24;
    // Works on the first octet alone: 0 and 127 are refused, and everything from 224 up covers
    // multicast, the reserved range and broadcast. *out is written only on success.
    if (ip == 0 || top == 0 || top == 127 || top >= 224) return false;
    *out = ip;
    return true;
}

}  // namespace

// m_Timer is built from m_IO and Now() reads m_Settings, so both must be initialized first. The
// expiry has to be set before Arm, which computes its wait from it.
CPreampManager::CPreampManager(CPreamp_callback* notify, settings s)
    : m_pNotify(notify), m_Settings(std::move(s)), m_Timer(m_IO.service()) {
    m_ui64Expiry = Now() + m_Settings.tickMicroseconds;
    Arm();
}

// Must not run on the I/O thread: it waits for a handler that this thread has to execute.
CPreampManager::~CPreampManager() {
    {
        std::lock_guard guard(m_Lock);
        // Cancelling does not recall a timer handler that is already queued with success. The
        // flag, set under the same lock OnTimer takes, keeps such a handler from ticking sessions
        // or arming the timer again.
        m_bStopping = true;
        m_Timer.cancel();
    }
    // The sessions go on the I/O thread, after every release posted before, so that no
    // receive handler runs into a session being destroyed.
    auto channels = std::make_shared<std::map<DWORD, Channel>>();
    auto sessions = std::make_shared<std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>>>();
    {
        std::lock_guard guard(m_Lock);
        channels->swap(m_Channels);
        sessions->swap(m_Sessions);
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing done by reference is sound only because this function blocks until the handler has
    // set it.
    boost::asio::post(m_IO.service(), [channels, sessions, &done] {
        channels->clear();
        sessions->clear();
        done.set_value();
    });
    finished.wait();
    // Stopping comes after the wait; a service stopped earlier might never run the release, and
    // the wait would not end.
    m_IO.stop();
}

// Drops the given references on the I/O thread without waiting. A session still in use survives,
// because m_Sessions holds another reference to it; only one that loses its last owner is
// destroyed there.
void CPreampManager::ReleaseOnIOThread(std::map<DWORD, Channel> channels,
                                       std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>> sessions) {
    if (channels.empty() && sessions.empty()) return;
    auto c = std::make_shared<std::map<DWORD, Channel>>(std::move(channels));
    auto s = std::make_shared<std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>>>(std::move(sessions));
    boost::asio::post(m_IO.service(), [c, s] {
        c->clear();
        s->clear();
    });
}

ULONGLONG CPreampManager::Now() {
    // A clock from the settings has to count microseconds, as the tick interval and the expiry are
    // in that unit.
    if (m_Settings.clock) return m_Settings.clock();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
}

void CPreampManager::Arm() {
    const ULONGLONG now = Now();
    // An expiry already past gives a zero wait; the plain unsigned difference would wrap to an
    // enormous one. With the expiry at 5000000 and now at 4990000, the wait is 10000 microseconds.
    const ULONGLONG wait = m_ui64Expiry > now ? m_ui64Expiry - now : 0;
    m_Timer.expires_after(std::chrono::microseconds(wait));
    m_Timer.async_wait([this](const boost::system::error_code& error) { OnTimer(error); });
}

void CPreampManager::OnTimer(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    std::lock_guard guard(m_Lock);
    if (m_bStopping) return;
    // Sessions get the planned time, not the actual one, as milliseconds within the day, so a late
    // handler does not show in their ticks. An expiry of 86400005000 microseconds is 86400005 ms
    // and becomes 5.
    const ULONGLONG now = (m_ui64Expiry / 1000) % kMillisecondsPerDay;
    for (auto& [address, session] : m_Sessions) session->Tick(now);
    // Advancing from the previous expiry rather than from now keeps delays from adding up. After a
    // long stall the missed ticks follow one another with zero waits.
    m_ui64Expiry += m_Settings.tickMicroseconds;
    Arm();
}

bool CPreampManager::AllocateLocalPort(WORD* port) {
    return AllocatePreampPort(port);
}

bool CPreampManager::ReleaseLocalPort(WORD port) {
    return ReleasePreampPort(port);
}

// Builds both tables anew while reusing the sessions of devices that are still named. A sink that
// fails a check is skipped and the rest go on, so the result is true even when sinks were left
// out.
bool CPreampManager::UpdateSessions(const CPreampSinks& sinks) {
    std::lock_guard guard(m_Lock);
    std::map<DWORD, std::shared_ptr<CMyMIDI_PRE>> old;
    // Whatever is still in old after the loop belongs to a device no accepted sink uses, and is
    // released at the end.
    old.swap(m_Sessions);
    std::map<DWORD, Channel> oldChannels;
    oldChannels.swap(m_Channels);

    for (const auto& [id, sink] : sinks) {
        if (!sink.present || sink.status < kMinimumSinkStatus || !sink.hasDescription ||
            !sink.hasMedia || !sink.hasMidiPre)
            continue;
        // The two lists are parallel: entry i of map is the source key for entry i of preChannels,
        // so differing lengths leave no valid pairing.
        if (sink.preChannels.size() != sink.map.size()) {
            DEVICE_PRINT("midi-pre error: map size != pre_channel size!\n");
            continue;
        }
        // A channel above 15 would turn the control change into another message.
        if (sink.midiChannel > CMIDI_PRE::kMaxMidiChannel) {
            DEVICE_PRINT("midi-pre error: MIDI channel %u of sink %u out of range\n",
                         static_cast<unsigned>(sink.midiChannel), static_cast<unsigned>(id));
            continue;
        }
        bool preChannelsValid = true;
        // One bad entry rejects the whole sink, before a session or port is spent on it. The check
        // also makes the later narrowing to BYTE lossless.
        for (DWORD p : sink.preChannels) preChannelsValid &= p <= 15;
        if (!preChannelsValid) {
            DEVICE_PRINT("midi-pre error: preamp channel of sink %u out of range\n",
                         static_cast<unsigned>(id));
            continue;
        }
        DWORD address = 0;
        if (!DeviceAddress(sink.originAddress, &address)) {
            DEVICE_PRINT("midi-pre error: device address \"%s\" of sink %u refused\n",
                         sink.originAddress.c_str(), static_cast<unsigned>(id));
            continue;
        }
        const WORD devicePort = sink.port;

        std::shared_ptr<CMyMIDI_PRE> session;
        // A device is either carried over from the last update, already met in this one, or new.
        // Listeners are cleared only in the first case; clearing them for a second sink on the
        // same device would drop those the first sink has just added.
        if (auto it = old.find(address); it != old.end()) {
            session = it->second;
            old.erase(it);
            session->ClearListeners();
            m_Sessions[address] = session;
        } else if (auto in = m_Sessions.find(address); in != m_Sessions.end()) {
            session = in->second;
        } else {
            session = CMyMIDI_PRE::Create(m_IO.service(), 0, m_pNotify);
            WORD localPort = 0;
            // With no port left the sink is skipped. The new session then goes away without
            // returning a port, as its base port is still 0.
            if (!AllocateLocalPort(&localPort)) continue;
            const DWORD local = m_Settings.localAddress ? m_Settings.localAddress() : 0;
            if (session->Connect(local, localPort, "midi_pre", address, devicePort))
                m_Sessions[address] = session;
        }
        const BYTE channel = static_cast<BYTE>(sink.midiChannel);
        for (size_t i = 0; i < sink.map.size(); ++i) {
            const DWORD key = static_cast<DWORD>(sink.map[i]);
            const BYTE pre = static_cast<BYTE>(sink.preChannels[i]);
            // The two entries serve opposite directions: m_Channels finds the session for a
            // setting sent by key, and the listener finds the key for a change reported by the
            // device. If a key occurs twice, the later entry wins in m_Channels.
            m_Channels[key] = Channel{session, channel, pre};
            session->AddListener(key, channel, pre);
        }
    }
    // The old sessions no sink names any more end (BY, sockets closed, port back) once the
    // last owner lets go.
    ReleaseOnIOThread(std::move(oldChannels), std::move(old));
    return true;
}

// Lookup and send happen under one lock, so UpdateSessions cannot replace the entry in between.
// False means either an unknown key or a refusal by the session's own method.
template <class F>
bool CPreampManager::WithChannel(uint32_t key, F&& call) {
    std::lock_guard guard(m_Lock);
    const auto it = m_Channels.find(key);
    if (it == m_Channels.end()) return false;
    return call(*it->second.session, it->second.midiChannel, it->second.preChannel);
}

// The answer doubles as the result: false can mean an absent key or a null pointer, and only in
// the first case is *present written.
bool CPreampManager::IsPresent(uint32_t key, bool* present) {
    if (present == nullptr) return false;
    std::lock_guard guard(m_Lock);
    *present = m_Channels.count(key) != 0;
    return *present;
}

// Opens a burst on every session, not only on those about to change, so EndUpdate has to follow to
// close them. The sessions' own results are not passed on.
bool CPreampManager::BeginUpdate() {
    std::lock_guard guard(m_Lock);
    for (auto& [address, session] : m_Sessions) session->BeginUpdate();
    return true;
}

bool CPreampManager::EndUpdate() {
    std::lock_guard guard(m_Lock);
    for (auto& [address, session] : m_Sessions) session->EndUpdate();
    return true;
}

bool CPreampManager::SetInputMode(uint32_t key, bool state) {
    return WithChannel(key, [&](CMyMIDI_PRE& s, BYTE c, BYTE p) {
        return s.SendInputMode(c, p, state);
    });
}
bool CPreampManager::SetGain(uint32_t key, uint32_t gain) {
    // The gain is in tenths of a decibel; above 690 the session sends nothing and this returns
    // false.
    return WithChannel(key, [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.SendGain(c, p, gain); });
}
bool CPreampManager::SetPhase(uint32_t key, bool state) {
    return WithChannel(key,
                       [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.SendPhase(c, p, state); });
}
bool CPreampManager::SetLowCut(uint32_t key, bool state) {
    return WithChannel(key,
                       [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.SendLowCut(c, p, state); });
}
bool CPreampManager::Set48V(uint32_t key, bool state) {
    return WithChannel(key,
                       [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.Send48V(c, p, state); });
}
bool CPreampManager::SetPad(uint32_t key, bool state) {
    return WithChannel(key, [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.SendPad(c, p, state); });
}
bool CPreampManager::SetInsert(uint32_t key, bool state) {
    return WithChannel(key,
                       [&](CMyMIDI_PRE& s, BYTE c, BYTE p) { return s.SendInsert(c, p, state); });
}
bool CPreampManager::RequestState(uint32_t key) {
    return WithChannel(key, [&](CMyMIDI_PRE& s, BYTE c, BYTE p) {
        // The send result is dropped, so true means only that the key is known. Whatever settings
        // the device sends back arrive later through the session's listeners.
        s.SendStateRequest(c, p);
        return true;
    });
}

bool CPreampManager::VisitSessions() {
    std::lock_guard guard(m_Lock);
    for (auto& [address, session] : m_Sessions) session->Visit();
    return true;
}

size_t CPreampManager::SessionCount() {
    std::lock_guard guard(m_Lock);
    return m_Sessions.size();
}

// The returned pointer shares ownership. A caller that keeps it past an update keeps the session
// and its port alive, and may end up destroying the session on its own thread instead of the I/O
// thread.
std::shared_ptr<CMyMIDI_PRE> CPreampManager::SessionOf(DWORD deviceAddress) {
    std::lock_guard guard(m_Lock);
    const auto it = m_Sessions.find(deviceAddress);
    return it == m_Sessions.end() ? nullptr : it->second;
}

// Each output may be null when it is not wanted, and an unknown key leaves them all untouched.
bool CPreampManager::ChannelOf(DWORD key, std::shared_ptr<CMyMIDI_PRE>* session, BYTE* channel,
                               BYTE* preChannel) {
    std::lock_guard guard(m_Lock);
    const auto it = m_Channels.find(key);
    if (it == m_Channels.end()) return false;
    if (session) *session = it->second.session;
    if (channel) *channel = it->second.midiChannel;
    if (preChannel) *preChannel = it->second.preChannel;
    return true;
}

// Counts source keys, so two keys mapped to the same preamp channel count as two.
size_t CPreampManager::ChannelCount() {
    std::lock_guard guard(m_Lock);
    return m_Channels.size();
}
