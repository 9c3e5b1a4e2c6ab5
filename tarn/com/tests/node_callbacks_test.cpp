// The network node's callbacks into the manager, the manager's preamp facade and the preamp
// notifications that reach the host's sinks on the dispatcher's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "tarn/com/state/notification_dispatcher.h"
#include "tarn/com/tests/pages_fixture.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/timecode_commands.h"

namespace tarn::com::testing {
namespace {

// The engine's I/O devices manager: records every command and answers with `answer`.
struct Command {
    BYTE node, address1, address2;
    DWORD code;
    BYTE subCode;
    // A copy, since the sender's buffer need not outlive the call.
    std::vector<BYTE> input;
    WORD outputSize;
    DWORD timeout;
};

// Stands in for the device link below the engine. Commands and the info record have separate
// results, so a test can fail one without the other; the remaining calls answer E_NOTIMPL.
class RecordingDevices final : public iodevices::CIODevicesManagerBase {
public:
    HRESULT SendIODeviceIOControl(BYTE node, BYTE a1, BYTE a2, DWORD code, BYTE sub,
                                  const BYTE* input, WORD inputSize, BYTE* output,
                                  WORD outputSize, DWORD timeout) override {
        commands.push_back(Command{node, a1, a2, code, sub,
                                   std::vector<BYTE>(input, input + inputSize), outputSize,
                                   timeout});
        // The output is filled even when `answer` is a failure, so a caller that passes it on
        // regardless is caught. Eight such bytes read as the id 0x5A5A5A5A5A5A5A5A.
        if (output != nullptr) std::memset(output, 0x5A, outputSize);
        return answer;
    }
    HRESULT OpenDeviceSharedMemory(BYTE, BYTE, void**, DWORD*) override { return E_NOTIMPL; }
    HRESULT CloseDeviceSharedMemory(void*) override { return E_NOTIMPL; }
    // Copies the whole record whatever infoResult says, so the caller has to look at the result
    // before using the bytes.
    HRESULT GetDevicesInfo(BYTE (&out)[channel::kIODevicesInfoRecordSize]) override {
        std::memcpy(out, info, sizeof info);
        return infoResult;
    }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }

    HRESULT answer = S_OK;
    std::vector<Command> commands;
    BYTE info[channel::kIODevicesInfoRecordSize] = {};
    HRESULT infoResult = S_OK;
};

// A host's preamp sink: every call with its thread, and a wait for a number of them.
class HostPreampSink final : public IPreampAdviseSink {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is only kept, never acted on: the sinks live on the test's stack and must not
    // delete themselves.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnInputMode(ULONG c, ULONG v) override { return Add("InputMode", c, v); }
    HRESULT OnGain(ULONG c, ULONG v) override { return Add("Gain", c, v); }
    HRESULT OnPhase(ULONG c, ULONG v) override { return Add("Phase", c, v); }
    HRESULT OnLowCut(ULONG c, ULONG v) override { return Add("LowCut", c, v); }
    HRESULT On48V(ULONG c, ULONG v) override { return Add("48V", c, v); }
    HRESULT OnPad(ULONG c, ULONG v) override { return Add("Pad", c, v); }
    HRESULT OnInsert(ULONG c, ULONG v) override { return Add("Insert", c, v); }

    // The calls once `count` have come (bounded: a lost notification fails, never hangs).
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is checked under the lock before waiting, so calls that came earlier count
        // too. After ten seconds the list is returned as it is and the comparison in the test
        // fails.
        done.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
        return calls;
    }
    bool AllOnDispatcher() {
        std::lock_guard lock(mutex);
        // False when no call has come, so a sink that was never reached cannot pass.
        return !threads.empty() && onDispatcher;
    }

    // Starts at 1 for the test's own reference.
    ULONG refs = 1;

private:
    // Runs on whichever thread delivers the notification, while the test thread may be in WaitFor;
    // the mutex guards all the lists.
    HRESULT Add(const char* what, ULONG c, ULONG v) {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(what) + " " + std::to_string(c) + " " + std::to_string(v));
        threads.push_back(std::this_thread::get_id());
        // Once one call arrives on another thread this stays false for good.
        onDispatcher = onDispatcher && CNotificationDispatcher::Instance().OnDispatcherThread();
        done.notify_all();
        return S_OK;
    }
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    bool onDispatcher = true;
};

// The node's preamp manager: records each operation; answers `answer`.
class FakeNodePreamps final : public CPreamp_interface {
public:
    // The presence flag is written even when the answer is false, which lets a test see what the
    // facade makes of the pair.
    bool IsPresent(ULONG key, bool* present) override {
        Add("IsPresent " + std::to_string(key));
        *present = presentAnswer;
        return answer;
    }
    bool BeginUpdate() override { return Add("BeginUpdate"); }
    bool EndUpdate() override { return Add("EndUpdate"); }
    // The setting is already a bool here, so a host value of 2 is recorded as 1. SetGain alone
    // among the setters takes a full number.
    bool SetInputMode(ULONG k, bool s) override { return Add("SetInputMode", k, s); }
    bool SetGain(ULONG k, ULONG g) override { return Add("SetGain", k, g); }
    bool SetPhase(ULONG k, bool s) override { return Add("SetPhase", k, s); }
    bool SetLowCut(ULONG k, bool s) override { return Add("SetLowCut", k, s); }
    bool Set48V(ULONG k, bool s) override { return Add("Set48V", k, s); }
    bool SetPad(ULONG k, bool s) override { return Add("SetPad", k, s); }
    bool SetInsert(ULONG k, bool s) override { return Add("SetInsert", k, s); }
    bool RequestState(ULONG k) override { return Add("RequestState " + std::to_string(k)); }
    bool VisitSessions() override { return Add("VisitSessions"); }

    bool answer = true;
    bool presentAnswer = true;
    std::vector<std::string> calls;

private:
    // Each operation ends here and returns `answer`, so one switch makes them all fail.
    bool Add(std::string what) {
        calls.push_back(std::move(what));
        return answer;
    }
    bool Add(const char* what, ULONG k, ULONG v) {
        return Add(std::string(what) + " " + std::to_string(k) + " " + std::to_string(v));
    }
};

// Does not own the preamp manager. A null one models a node that is there without its device.
class FakeNode final : public IRavennaNode {
public:
    explicit FakeNode(CPreamp_interface* preamps) : preamps_(preamps) {}
    CPreamp_interface* GetPreampInterface() override { return preamps_; }

private:
    CPreamp_interface* preamps_;
};

// A back-end's preamp object: records the position called; holds count of references.
class BackEndPreamp final : public IPreamp {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT AdvisePreampSink(IPreampAdviseSink*) override { return E_NOTIMPL; }
    HRESULT UnadvisePreampSink(IPreampAdviseSink*) override { return E_NOTIMPL; }
    // The 7 is a value no other route gives for the flag.
    HRESULT Preamp_IsChannelAvailable(ULONG c, LONG* f) override {
        *f = 7;
        return Add("IsChannelAvailable", c, 0);
    }
    HRESULT Preamp_ActionA() override { return Add("ActionA", 0, 0); }
    HRESULT Preamp_ActionB() override { return Add("ActionB", 0, 0); }
    HRESULT Preamp_SetInputMode(ULONG c, ULONG v) override { return Add("SetInputMode", c, v); }
    HRESULT Preamp_SetGain(ULONG c, ULONG v) override { return Add("SetGain", c, v); }
    HRESULT Preamp_SetPhase(ULONG c, ULONG v) override { return Add("SetPhase", c, v); }
    HRESULT Preamp_SetLowCut(ULONG c, ULONG v) override { return Add("SetLowCut", c, v); }
    HRESULT Preamp_Set48V(ULONG c, ULONG v) override { return Add("Set48V", c, v); }
    HRESULT Preamp_SetPad(ULONG c, ULONG v) override { return Add("SetPad", c, v); }
    HRESULT Preamp_SetInsert(ULONG c, ULONG v) override { return Add("SetInsert", c, v); }
    HRESULT Preamp_ResetChannel(ULONG c) override { return Add("ResetChannel", c, 0); }
    HRESULT Preamp_ActionC() override { return Add("ActionC", 0, 0); }

    ULONG refs = 1;
    // The count as seen inside the latest call: 2 means the caller holds a reference of its own
    // while calling.
    ULONG refsDuringCall = 0;
    std::vector<std::string> calls;

private:
    HRESULT Add(const char* what, ULONG c, ULONG v) {
        refsDuringCall = refs;
        calls.push_back(std::string(what) + " " + std::to_string(c) + " " + std::to_string(v));
        return 0x00000077;  // a distinct success code, passed back unchanged
    }
};

class NodeCallbacksTest : public PagesTest {
protected:
    void TearDown() override {
        // Detached first, so that no notification is delivered to a manager that is being taken
        // down. Detach is skipped for tests that never attached.
        if (attached_) CNotificationDispatcher::Instance().Detach(&manager_->Platform());
        // The node goes before the base fixture takes the rest down.
        State().m_pRavennaNode.reset();
        PagesTest::TearDown();
    }
    // The Tessel engine over the recording I/O devices.
    void UseEngine() {
        Attach(0, true);
        // The factory gets a bare pointer; devices_ is a fixture member and so outlives the test
        // body.
        Factory(engine_)->ioDevices = &devices_;
    }
    // Notifications are delivered from now on.
    void AttachToDispatcher() {
        attached_ = CNotificationDispatcher::Instance().Attach(&manager_->Platform());
        ASSERT_TRUE(attached_);
    }
    void AdviseHostSink(HostPreampSink& sink) {
        ASSERT_EQ(Query<IPreamp>()->AdvisePreampSink(&sink), S_OK);
    }
    // The tests call through the base interface, the way a node would, instead of through the
    // manager's own type.
    device::Ctessel_device_callback& Device() { return *manager_.Get(); }
    CPreamp_callback& PreampCallback() { return *manager_.Get(); }
    IPreamp& Preamp() { return manager_->Preamps(); }

    RecordingDevices devices_;
    bool attached_ = false;
};

// ---- the device's commands ----

TEST_F(NodeCallbacksTest, EachTimecodeAndStreamOperationIsOneCommandToTheNetworkNode) {
    UseEngine();
    channel::TimeCodeGuestAddress guest{};
    guest.ui8PortType = 2;
    const BYTE mac[6] = {0x00, 0x1B, 0x21, 0x0A, 0xFF, 0x03};
    std::memcpy(guest.aui8MAC, mac, 6);
    guest.ui32IP = 0xC0000205;  // 192.0.2.5
    guest.ui16Port = 5004;
    const auto* guestBytes = reinterpret_cast<const BYTE*>(&guest);
    // The packed record is 1 + 6 + 4 + 2 = 13 bytes, with numbers low byte first: the address ends
    // as 05 02 00 C0 and port 5004 = 0x138C as 8C 13.
    const std::vector<BYTE> guestRecord = {2,    0x00, 0x1B, 0x21, 0x0A, 0xFF, 0x03,
                                           0x05, 0x02, 0x00, 0xC0, 0x8C, 0x13};
    // Checked before the rows, because a change in the structure's layout would otherwise show up
    // as a puzzling payload mismatch in several of them.
    ASSERT_EQ(std::vector<BYTE>(guestBytes, guestBytes + 13), guestRecord);
    std::vector<BYTE> port(72), settings(66);
    // No byte value repeats within a buffer, so a shifted or shortened copy cannot match. The
    // first counts 1 to 72, the second down from 200 to 135.
    for (size_t i = 0; i < port.size(); ++i) port[i] = static_cast<BYTE>(i + 1);
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<BYTE>(200 - i);

    struct Row {
        const char* name;
        std::function<bool()> call;
        BYTE subCode;
        std::vector<BYTE> payload;
    };
    device::Ctessel_device_callback& d = Device();
    // The stream id goes out low byte first, and of the port argument 0x101 only the low byte 1 is
    // sent. Guest records, port and settings are passed on byte for byte.
    const std::vector<Row> rows = {
        {"remove_stream",
         [&] { return d.remove_stream(0x0102030405060708ull); },
         6,
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"init_timecode_port", [&] { return d.init_timecode_port(port.data()); }, 50, port},
        {"destroy_timecode_port", [&] { return d.destroy_timecode_port(0x101); }, 51, {1}},
        {"configure_timecode_port", [&] { return d.configure_timecode_port(settings.data()); }, 54,
         settings},
        {"add_timecode_guest", [&] { return d.add_timecode_guest(guestBytes); }, 52, guestRecord},
        {"remove_timecode_guest", [&] { return d.remove_timecode_guest(guestBytes); }, 53,
         guestRecord},
        {"is_timecode_guest_synchronized",
         [&] { return d.is_timecode_guest_synchronized(guestBytes); }, 55, guestRecord},
        {"is_any_timecode_guest_synchronized",
         [&] { return d.is_any_timecode_guest_synchronized(0x101); },
         56,
         {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // S_FALSE is a success code to SUCCEEDED, yet the operation must answer false: only S_OK
        // counts as done.
        for (HRESULT answer : {S_OK, S_FALSE, E_FAIL}) {
            devices_.commands.clear();
            devices_.answer = answer;
            EXPECT_EQ(row.call(), answer == S_OK);
            // Exactly one, also after a failure, so a refused command is not repeated.
            ASSERT_EQ(devices_.commands.size(), 1u);
            const Command& c = devices_.commands[0];
            // The engine's network node, never its manager (which knows none of these).
            EXPECT_EQ(c.node, 0);
            EXPECT_EQ(c.address1, 255);
            EXPECT_EQ(c.address2, 254);
            EXPECT_EQ(c.code, channel::CONDUVA_IOCONTROL_NODE);
            EXPECT_EQ(c.subCode, row.subCode);
            EXPECT_EQ(c.input, row.payload);
            // No output is asked for; the synchronization questions too are answered by the result
            // code alone.
            EXPECT_EQ(c.outputSize, 0);
            EXPECT_EQ(c.timeout, 500u);
        }
    }
    // Without the engine's I/O devices nothing is sent and every operation answers false.
    Factory(engine_)->ioDevices = nullptr;
    devices_.commands.clear();
    // With the fake set to succeed, false can only come from the missing devices.
    devices_.answer = S_OK;
    for (const Row& row : rows) EXPECT_FALSE(row.call()) << row.name;
    EXPECT_TRUE(devices_.commands.empty());
}

TEST_F(NodeCallbacksTest, StreamsReachTheNetworkNodeWithTheirShortNames) {
    UseEngine();
    BYTE record[kRtpStreamInfoSize] = {};
    std::strcpy(reinterpret_cast<char*>(record), "Stage Box 1 - Main Out");
    // A marker beyond the name, to show that shortening the name leaves the rest of the record as
    // it was.
    record[100] = 0x77;
    ULONGLONG id = 0;
    auto* stream = reinterpret_cast<CRTP_stream_info*>(record);
    device::Ctessel_device_callback& d = Device();
    // Expects a single recorded command, so the list has to be cleared before each call that is
    // checked with it.
    const auto expectNodeCommand = [&](BYTE subCode, WORD outputSize) {
        ASSERT_EQ(devices_.commands.size(), 1u);
        const Command& c = devices_.commands[0];
        EXPECT_EQ(c.node, 0);
        EXPECT_EQ(c.address1, 255);
        EXPECT_EQ(c.address2, 254);
        EXPECT_EQ(c.code, channel::CONDUVA_IOCONTROL_NODE);
        EXPECT_EQ(c.subCode, subCode);
        EXPECT_EQ(c.outputSize, outputSize);
        EXPECT_EQ(c.timeout, 500u);
    };
    ASSERT_TRUE(d.add_stream(stream, &id));
    expectNodeCommand(channel::kNodeAddStream, 8);
    // Refers into the recorded command and is valid only until the list is cleared below.
    const std::vector<BYTE>& sent = devices_.commands[0].input;
    ASSERT_EQ(sent.size(), kRtpStreamInfoSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent.data()), "Main Out");
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "Main Out");  // written back
    EXPECT_EQ(sent[100], 0x77);
    // The fake's fill bytes, which shows that the id is taken from the command's eight bytes of
    // output.
    EXPECT_EQ(id, 0x5A5A5A5A5A5A5A5Aull);
    // A name field without its terminating zero is read no further than the field.
    std::memset(record, 'x', kRtpStreamNameSize);
    devices_.commands.clear();
    ASSERT_TRUE(d.add_stream(stream, &id));
    // Cut to 63 characters, which leaves room for the terminating zero.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(devices_.commands[0].input.data())), 63u);
    // A refused stream leaves the caller's id alone.
    devices_.answer = E_FAIL;
    // The fake still writes its fill bytes into the output, so a 7 that survives shows that the
    // failed result was looked at first.
    id = 7;
    EXPECT_FALSE(d.add_stream(stream, &id));
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(d.add_stream(nullptr, &id));
    EXPECT_FALSE(d.add_stream(stream, nullptr));

    devices_.answer = S_OK;
    devices_.commands.clear();
    ASSERT_TRUE(d.update_stream(0x11, 0x22, "Desk/Left Right"));
    expectNodeCommand(channel::kNodeRenameStream, 0);
    const std::vector<BYTE>& renamed = devices_.commands[0].input;
    // The two numbers take four bytes each, at 0 and 4, and the name the 64 bytes from 8 on: 4 + 4
    // + 64 = 72.
    ASSERT_EQ(renamed.size(), 72u);
    EXPECT_EQ(renamed[0], 0x11);
    EXPECT_EQ(renamed[4], 0x22);
    EXPECT_STREQ(reinterpret_cast<const char*>(renamed.data() + 8), "Left Right");
    devices_.commands.clear();
    // Far longer than the field: 63 characters are kept and the 64th byte holds the zero, so the
    // text cannot run past the 72 bytes.
    ASSERT_TRUE(d.update_stream(1, 2, std::string(5000, 'y').c_str()));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(devices_.commands[0].input.data() + 8)),
              63u);
    devices_.answer = E_FAIL;
    EXPECT_FALSE(d.update_stream(1, 2, "a b"));
    EXPECT_FALSE(d.update_stream(1, 2, nullptr));

    // Without the engine's I/O devices nothing is sent.
    Factory(engine_)->ioDevices = nullptr;
    devices_.answer = S_OK;
    devices_.commands.clear();
    EXPECT_FALSE(d.add_stream(stream, &id));
    EXPECT_FALSE(d.update_stream(1, 2, "Desk"));
    EXPECT_TRUE(devices_.commands.empty());
}

// A board alone has no network node behind it, so the operations answer false and the serial is 0.
TEST_F(NodeCallbacksTest, WithoutTheTesselEngineNothingIsSent) {
    Attach(1, false);
    EXPECT_FALSE(Device().is_any_timecode_guest_synchronized(0));
    EXPECT_FALSE(Device().remove_stream(1));
    EXPECT_EQ(Device().get_device_serial(), 0u);
}

TEST_F(NodeCallbacksTest, SerialComesFromTheFirstNodesAddressBytes) {
    UseEngine();
    devices_.info[0] = 1;
    // Bytes 11 to 13 are put together high byte first: 0x12, 0x34 and 0x56 give 0x123456.
    devices_.info[11] = 0x12;
    devices_.info[12] = 0x34;
    devices_.info[13] = 0x56;
    EXPECT_EQ(Device().get_device_serial(), 0x123456u);
    // The record still holds good bytes, so the 0 comes from the failed result and not from the
    // data.
    devices_.infoResult = E_FAIL;
    EXPECT_EQ(Device().get_device_serial(), 0u);
    // Restored so that the zero in byte 0 is the only reason left for a serial of 0.
    devices_.infoResult = S_OK;
    devices_.info[0] = 0;  // no node
    EXPECT_EQ(Device().get_device_serial(), 0u);
}

// ---- the engine's facts ----

TEST_F(NodeCallbacksTest, ChannelCountFollowsTheRateFamily) {
    UseEngine();
    // The count halves each time the rate doubles: 384 at 48 kHz, 384 / 2 = 192 at 96 kHz, and 384
    // / 8 = 48 at 384 kHz.
    const struct {
        tagTarnSamplingRate rate;
        ULONG count;
    } rows[] = {{TarnSR_48000, 384}, {TarnSR_96000, 192}, {TarnSR_192000, 96}, {TarnSR_384000, 48}};
    for (const auto& row : rows) {
        State().m_nSamplingRate = row.rate;
        ULONG in = 0, out = 0;
        Device().get_channel_count(&in, &out);
        EXPECT_EQ(in, row.count);
        EXPECT_EQ(out, row.count);
        Device().get_channel_count(nullptr, &out);  // a null count is skipped
        Device().get_channel_count(&in, nullptr);
    }
    // The rate is reported in hertz, also for the 44.1 kHz family.
    State().m_nSamplingRate = TarnSR_88200;
    EXPECT_EQ(Device().get_sampling_rate(), 88200u);
}

TEST_F(NodeCallbacksTest, AudioModeIsReportedOnlyFromOneToFour) {
    UseEngine();
    // Modes 1 to 4 are reported as their own number and anything else as 0, the value for PCM. The
    // 5 is the first number past the upper end.
    const struct {
        LONG mode;
        ULONG reported;
    } rows[] = {{TarnAM_PCM, 0},    {TarnAM_DXD, 1}, {TarnAM_DSD64, 2},
                {TarnAM_DSD256, 4}, {5, 0},          {TarnAM_BESTCHOICE, 0}};
    for (const auto& row : rows) {
        State().m_nAudioMode = static_cast<tagTarnAudioMode>(row.mode);
        EXPECT_EQ(Device().get_audio_mode(), row.reported) << row.mode;
    }
}

TEST_F(NodeCallbacksTest, RateIsSupportedOnlyOnSOkWithTheFlagSet) {
    UseEngine();
    NamingFactory* factory = Factory(engine_);
    // Captured by reference, so a row changes the next answer without installing the callback
    // again.
    LONG flag = 0;
    factory->onCall = [&](const kernel::testing::Call& call) {
        if (call.name == "IsSamplingRateSupported") *reinterpret_cast<LONG*>(call.args[1]) = flag;
    };
    // Both the result and the flag must agree. S_FALSE with the flag set is still false, and so is
    // S_OK with the flag at 0.
    const struct {
        HRESULT answer;
        LONG flag;
        bool supported;
    } rows[] = {{S_OK, 1, true}, {S_FALSE, 1, false}, {E_FAIL, 1, false}, {S_OK, 0, false}};
    for (const auto& row : rows) {
        factory->answers["IsSamplingRateSupported"] = row.answer;
        flag = row.flag;
        EXPECT_EQ(Device().is_sampling_rate_supported(48000), row.supported)
            << std::hex << row.answer << " " << row.flag;
    }
    // A rate the manager does not know is not taken for 48 kHz.
    factory->answers["IsSamplingRateSupported"] = S_OK;
    // Result and flag are both favourable here, so the false below can only come from the rate
    // itself.
    flag = 1;
    // Emptied so that the check below proves the engine was never asked about 12345.
    factory->calls.clear();
    EXPECT_FALSE(Device().is_sampling_rate_supported(12345));
    EXPECT_TRUE(factory->calls.empty());
}

TEST_F(NodeCallbacksTest, LiveIOChangedIsLeftPendingForTheStatusPoll) {
    UseEngine();
    EXPECT_FALSE(manager_->Preamps().IsLiveIOChangedPending());
    Device().set_live_io_changed();
    // Taking the flag also clears it, so one change is handed out once; the next line finds
    // nothing pending.
    EXPECT_TRUE(manager_->Preamps().TakeLiveIOChangedPending());
    EXPECT_FALSE(manager_->Preamps().IsLiveIOChangedPending());
}

// ---- the rate request ----

TEST_F(NodeCallbacksTest, RateRequestOfANodeHoldingTheLockTheChangeNeedsAnswersFalse) {
    auto settings =
        platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(settings);
    // A small limit, because the first request below can end only by running into it.
    settings.value.SetDword(u"RateRequestTimeout", 200);
    UseEngine();
    AttachToDispatcher();
    // The node's device lock: the change calls the device back, which takes it.
    std::mutex deviceLock;
    // Atomic because it is raised on the dispatcher's thread and read on the test's.
    std::atomic<int> changes{0};
    Factory(engine_)->onCall = [&](const kernel::testing::Call& call) {
        // Locks only on the dispatcher's thread. The node's thread already holds this mutex during
        // its request, and a std::mutex must not be locked twice by one thread.
        if (call.name == "IsSamplingRateSupported" &&
            CNotificationDispatcher::Instance().OnDispatcherThread()) {
            std::lock_guard lock(deviceLock);
            ++changes;
        }
    };
    // Starts as true, so the false checked below must have been written by the request.
    bool answered = true;
    // Builds the circle: the node holds the lock and waits for the change, while the change on the
    // dispatcher waits for the lock. Only the time limit lets the request return and so frees the
    // lock.
    std::thread node([&] {
        std::lock_guard lock(deviceLock);
        answered = Device().request_sampling_rate(96000);
    });
    node.join();
    EXPECT_FALSE(answered);
    // The dispatcher is not left waiting for the node: a later request gets through.
    EXPECT_FALSE(Device().request_sampling_rate(12345));  // unknown rate: nothing asked
    // This time nobody holds the lock. Its answer is not checked; what counts is that the
    // dispatcher gets to it.
    std::thread second([&] { Device().request_sampling_rate(96000); });
    second.join();
    // The change held up by the lock and the second request both count. It is a lower bound, since
    // one change may ask the engine more than once.
    EXPECT_GE(changes.load(), 2);
}

TEST_F(NodeCallbacksTest, RateRequestChangesTheRateOnTheDispatcherThread) {
    UseEngine();
    AttachToDispatcher();
    NamingFactory* factory = Factory(engine_);
    // The calls succeed by result here, and the callback below sets the two support flags to 1; a
    // rate change needs both.
    for (const char* name : {"IsSamplingRateSupported", "IsAudioModeSupported", "SetSamplingRate"})
        factory->answers[name] = S_OK;
    bool changedOnDispatcher = false;
    factory->onCall = [&](const kernel::testing::Call& call) {
        if (call.name == "IsSamplingRateSupported" || call.name == "IsAudioModeSupported")
            *reinterpret_cast<LONG*>(call.args[1]) = 1;
        if (call.name == "SetSamplingRate")
            changedOnDispatcher = CNotificationDispatcher::Instance().OnDispatcherThread();
    };
    bool answered = false;
    // Asked from a thread of its own, as a node would, while the dispatcher's thread does the
    // work. The join makes the results visible to this thread.
    std::thread node([&] { answered = Device().request_sampling_rate(96000); });
    node.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(changedOnDispatcher);
    EXPECT_EQ(Device().get_sampling_rate(), 96000u);
    // The mode is still PCM: the request changed the rate only.
    EXPECT_EQ(Device().get_audio_mode(), 0u);
}

// ---- the preamp notifications ----

TEST_F(NodeCallbacksTest, NodePreampChangesReachEveryHostSinkOnTheDispatcherThread) {
    UseEngine();
    AttachToDispatcher();
    HostPreampSink a, b;
    AdviseHostSink(a);
    AdviseHostSink(b);
    CPreamp_callback& p = PreampCallback();
    // A gain is passed whole: 0x1234 arrives as 4660. The settings after it keep their low byte
    // only, so 0x101 gives 1, 0x200 gives 0 and 0xFF01 gives 1.
    p.on_gain(3, 0x1234);
    p.on_phase(3, 0x101);  // the low byte of a setting
    p.on_input_mode(4, 0x200);
    p.on_low_cut(5, 1);
    p.on_48v(6, 0xFF01);
    p.on_pad(7, 1);
    p.on_insert(8, 0x100);
    const std::vector<std::string> expected = {"Gain 3 4660", "Phase 3 1", "InputMode 4 0",
                                               "LowCut 5 1",  "48V 6 1",   "Pad 7 1",
                                               "Insert 8 0"};
    // Delivery happens on another thread, hence the wait. The comparison covers order as well: the
    // sinks see the changes as the node made them.
    EXPECT_EQ(a.WaitFor(7), expected);
    EXPECT_EQ(b.WaitFor(7), expected);
    EXPECT_TRUE(a.AllOnDispatcher());
    // The sinks are locals, so they must be unadvised before the test returns and they cease to
    // exist.
    ASSERT_EQ(Query<IPreamp>()->UnadvisePreampSink(&a), S_OK);
    ASSERT_EQ(Query<IPreamp>()->UnadvisePreampSink(&b), S_OK);
}

TEST_F(NodeCallbacksTest, SimulatedPreampsTellTheHostSinks) {
    State().m_bPreampSimulation = true;
    Attach(1, false);
    AttachToDispatcher();
    HostPreampSink a, b;
    AdviseHostSink(a);
    AdviseHostSink(b);
    // In simulation no device reports back, so the manager itself has to notify the sinks of the
    // new value.
    EXPECT_EQ(Preamp().Preamp_SetPad(3, 1), S_OK);
    EXPECT_EQ(a.WaitFor(1), std::vector<std::string>{"Pad 3 1"});
    EXPECT_EQ(b.WaitFor(1), std::vector<std::string>{"Pad 3 1"});
    EXPECT_TRUE(a.AllOnDispatcher());
    EXPECT_TRUE(b.AllOnDispatcher());

    EXPECT_EQ(Preamp().Preamp_ResetChannel(2), S_OK);
    // One notification from the earlier pad change plus seven from the reset, eight in all,
    // because a sink's list is never emptied. The reset tells every setting of channel 2,
    // including those that did not change.
    const std::vector<std::string> expected = {"Pad 3 1",   "InputMode 2 1", "Gain 2 300",
                                               "Phase 2 0", "LowCut 2 0",    "48V 2 0",
                                               "Pad 2 0",   "Insert 2 0"};
    EXPECT_EQ(a.WaitFor(8), expected);
    ASSERT_EQ(Query<IPreamp>()->UnadvisePreampSink(&a), S_OK);
    ASSERT_EQ(Query<IPreamp>()->UnadvisePreampSink(&b), S_OK);
}

// ---- the facade's routes ----

TEST_F(NodeCallbacksTest, EachPreampCallTakesTheFirstRouteThatIsThere) {
    Attach(1, false);
    FakeNodePreamps nodePreamps;
    BackEndPreamp backEnd;
    IPreamp& p = Preamp();
    // One facade call together with the trace it must leave on either route. `simulated` is the
    // result when the manager answers by itself.
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT simulated;
        const char* node;     // what the node's preamp manager is asked
        const char* backEnd;  // what the back-end's object is asked
    };
    LONG flag = -1;
    // The node gets settings as bool, so SetInputMode(1, 2) arrives as "1 1" and Set48V(0, 5) as
    // "0 1", while the back-end receives the host's numbers unchanged. Gain 450 reaches both as it
    // is.
    const std::vector<Row> rows = {
        {"IsChannelAvailable", [&] { return p.Preamp_IsChannelAvailable(4, &flag); }, S_OK,
         "IsPresent 4", "IsChannelAvailable 4 0"},
        {"ActionA", [&] { return p.Preamp_ActionA(); }, S_OK, "BeginUpdate", "ActionA 0 0"},
        {"ActionB", [&] { return p.Preamp_ActionB(); }, S_OK, "EndUpdate", "ActionB 0 0"},
        {"SetInputMode", [&] { return p.Preamp_SetInputMode(1, 2); }, S_OK, "SetInputMode 1 1",
         "SetInputMode 1 2"},
        {"SetGain", [&] { return p.Preamp_SetGain(1, 450); }, S_OK, "SetGain 1 450",
         "SetGain 1 450"},
        {"SetPhase", [&] { return p.Preamp_SetPhase(1, 0); }, S_OK, "SetPhase 1 0", "SetPhase 1 0"},
        {"SetLowCut", [&] { return p.Preamp_SetLowCut(1, 1); }, S_OK, "SetLowCut 1 1",
         "SetLowCut 1 1"},
        {"Set48V", [&] { return p.Preamp_Set48V(0, 5); }, S_OK, "Set48V 0 1", "Set48V 0 5"},
        {"SetPad", [&] { return p.Preamp_SetPad(1, 1); }, S_OK, "SetPad 1 1", "SetPad 1 1"},
        {"SetInsert", [&] { return p.Preamp_SetInsert(1, 1); }, S_OK, "SetInsert 1 1",
         "SetInsert 1 1"},
        {"ResetChannel", [&] { return p.Preamp_ResetChannel(9); }, S_OK, "RequestState 9",
         "ResetChannel 9 0"},
        {"ActionC", [&] { return p.Preamp_ActionC(); }, S_OK, "VisitSessions", "ActionC 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No route at all.
        State().m_bPreampSimulation = false;
        // Routes are then added from the lowest rank up, and the lower ones stay in place, so each
        // new answer proves that its route goes first.
        Factory(boards_[0])->preampObject = nullptr;
        EXPECT_EQ(row.call(), E_FAIL);
        // The back-end's object, held for the call and given back.
        Factory(boards_[0])->preampObject = static_cast<IPreamp*>(&backEnd);
        backEnd.calls.clear();
        EXPECT_EQ(row.call(), 0x00000077);
        EXPECT_EQ(backEnd.calls, std::vector<std::string>{row.backEnd});
        // One reference is the test's and one is held by the facade for the length of the call;
        // the next line shows it was given back.
        EXPECT_EQ(backEnd.refsDuringCall, 2u);
        EXPECT_EQ(backEnd.refs, 1u);
        // The node's preamps come first; false is E_FAIL.
        State().m_pRavennaNode = std::make_unique<FakeNode>(&nodePreamps);
        nodePreamps.calls.clear();
        nodePreamps.answer = true;
        EXPECT_EQ(row.call(), S_OK);
        nodePreamps.answer = false;
        EXPECT_EQ(row.call(), E_FAIL);
        // Two entries, one for the call answered true and one for the call answered false.
        EXPECT_EQ(nodePreamps.calls, (std::vector<std::string>{row.node, row.node}));
        // Still the single call from before: a false from the node is final and does not pass the
        // question on to the back-end.
        EXPECT_EQ(backEnd.calls.size(), 1u);
        // A node without its device leaves the back-end to answer.
        State().m_pRavennaNode = std::make_unique<FakeNode>(nullptr);
        // The node is there but offers no preamp interface, so the back-end's own code comes
        // through again.
        EXPECT_EQ(row.call(), 0x00000077);
        // Simulation first of all: nothing leaves the manager.
        State().m_bPreampSimulation = true;
        nodePreamps.calls.clear();
        backEnd.calls.clear();
        EXPECT_EQ(row.call(), row.simulated);
        EXPECT_TRUE(nodePreamps.calls.empty());
        EXPECT_TRUE(backEnd.calls.empty());
        // Removed so that the next row starts with no route; the other two are reset at the top of
        // the loop.
        State().m_pRavennaNode.reset();
    }
}

TEST_F(NodeCallbacksTest, ChannelAvailabilityByRoute) {
    Attach(1, false);
    LONG flag = -1;
    State().m_bPreampSimulation = true;
    // An impossible channel is no error in simulation: the call succeeds and the flag says 0.
    EXPECT_EQ(Preamp().Preamp_IsChannelAvailable(0xFFFFFFFFu, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Preamp().Preamp_IsChannelAvailable(3, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(Preamp().Preamp_IsChannelAvailable(3, nullptr), E_INVALIDARG);
    State().m_bPreampSimulation = false;
    FakeNodePreamps nodePreamps;
    nodePreamps.presentAnswer = false;
    // Now the node's operation itself fails, on top of reporting the channel as absent.
    nodePreamps.answer = false;
    State().m_pRavennaNode = std::make_unique<FakeNode>(&nodePreamps);
    // Set to -1 so that the 0 below shows the flag is written even though the call returns E_FAIL.
    flag = -1;
    EXPECT_EQ(Preamp().Preamp_IsChannelAvailable(3, &flag), E_FAIL);
    EXPECT_EQ(flag, 0);
}

}  // namespace
}  // namespace tarn::com::testing
