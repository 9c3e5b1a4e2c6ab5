// The host I/O devices manager: what each call sends through a recording transport (selector,
// address bytes, codes, buffer sizes), its nesting and sink, its nodes, and the same calls
// against the real Vorak with its engine running on one simulated card.

#include "tarn/kernel/rtx/host_io_devices_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "kivo/tmcontrol/host_base_control.h"
#include "platform/com/task_memory.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "platform/eventlog/eventlog.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/tests/vorak_fixture.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"
#include "vncommon/time/tests/named_rates.h"

namespace tarn::kernel {
namespace {

using namespace ::channel;
using Bytes = std::vector<BYTE>;

// One recorded request. The input is copied into its own buffer, because the caller's pointer need
// not outlive the call. The output is kept only as the size that was offered, not as bytes
// written.
struct Sent {
    BYTE node, address1, address2;
    DWORD code;
    BYTE subCode;
    Bytes input;
    WORD outputSize;
    DWORD timeout;
};

// Answers every request with `result` and `answer` (as much as the output holds), and keeps
// what was asked. Any thread.
class RecordingTransport final : public iodevices::CIODevicesManagerBase {
public:
    // The manager's calls end here. Nothing is validated: the arguments are recorded first and the
    // canned reply follows, so a test can inspect a request even when `result` is a failure.
    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code, BYTE subCode,
                                  const BYTE* input, WORD inputSize, BYTE* output, WORD outputSize,
                                  DWORD timeout) override {
        // The lock serialises the calls made from several threads. The tests set `result` and
        // `answer` without it, so they must do so only while no request is in flight.
        const std::lock_guard lock(mutex_);
        // A null input is stored as an empty vector, so it compares equal to an input of length
        // zero. The request tables rely on this and write {} for calls without input.
        sent_.push_back({node, address1, address2, code, subCode,
                         input != nullptr ? Bytes(input, input + inputSize) : Bytes{}, outputSize,
                         timeout});
        // The copy stops at the shorter of the two sizes. A short answer leaves the rest of the
        // caller's buffer as it was. It is also copied when `result` is a failure, which lets the
        // tests show that the manager ignores the buffer of a failed request.
        if (output != nullptr && !answer.empty())
            std::memcpy(output, answer.data(), std::min<std::size_t>(answer.size(), outputSize));
        return result;
    }
    HRESULT OpenDeviceSharedMemory(BYTE, BYTE, void**, DWORD*) override { return E_NOTIMPL; }
    HRESULT CloseDeviceSharedMemory(void*) override { return E_NOTIMPL; }
    // The parameter is a reference to an array, so sizeof gives the whole record and not the size
    // of a pointer. The call is not added to sent_, which is why attaching a transport leaves
    // Requests() empty. The record is filled even when infoResult is a failure.
    HRESULT GetDevicesInfo(BYTE (&record)[kIODevicesInfoRecordSize]) override {
        std::memcpy(record, info, sizeof record);
        return infoResult;
    }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }

    // Returns a copy made under the lock, so callers can walk the list while other threads go on
    // sending.
    std::vector<Sent> Requests() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    // Goes through Requests() and takes no lock itself: the mutex is not recursive, so holding it
    // here would make the inner call lock it twice.
    std::size_t CountOfCode(DWORD code) {
        std::size_t n = 0;
        for (const Sent& s : Requests()) n += s.code == code ? 1 : 0;
        return n;
    }
    void Clear() {
        const std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Node `i` gets MAC 00 1D C1 0A 0B (0C + i).
    void SetNodes(BYTE count) {
        // The record holds the node count in byte 0 and 8-byte entries from offset 8, each with 6
        // address bytes followed by 2 that stay zero. Node 1, for example, starts at offset 16 and
        // ends its MAC in 0D.
        std::memset(info, 0, sizeof info);
        // The count is stored as given and is not checked against kMaxDeviceNodes, so a test can
        // announce more nodes than the manager keeps.
        info[0] = count;
        for (std::size_t i = 0; i < kMaxDeviceNodes; ++i) {
            const BYTE mac[6] = {0x00, 0x1D, 0xC1, 0x0A, 0x0B, static_cast<BYTE>(0x0C + i)};
            std::memcpy(info + 8 + 8 * i, mac, sizeof mac);
        }
    }

    HRESULT result = S_OK;
    Bytes answer;
    BYTE info[kIODevicesInfoRecordSize] = {};
    HRESULT infoResult = S_OK;

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

// A sink that lives on the test's stack and counts what the manager does to it. Release only
// lowers the counter and deletes nothing, so the manager must have let go of it before it leaves
// scope.
class Sink final : public IIODevicesManagerAdviseSink {
public:
    explicit Sink(const CHostIODevicesManager& manager) : manager_(manager) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT OnIODevicesChanged() override {
        ++notified;
        // The manager has to make this callback with its sink lock held by the calling thread. A
        // breach is counted here, and the test checks the total at its end.
        if (!manager_.IsSinkLockHeldByCurrentThread()) ++unlocked;
        return S_OK;
    }
    // Starts at 1 for the test's own reference, so a value of 2 means that the manager holds
    // exactly one.
    int references = 1;
    int notified = 0;
    int unlocked = 0;

private:
    const CHostIODevicesManager& manager_;
};

// Takes ownership of a string allocated with the COM task allocator: it is copied and then freed,
// so the pointer must not be used afterwards. A null pointer gives an empty string.
std::u16string TakeText(LPWSTR text) {
    std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return copy;
}

// Lays the words out in the machine's own byte order, four bytes each. On a little-endian machine
// {64, 4} becomes 40 00 00 00 04 00 00 00.
Bytes Words(std::initializer_list<DWORD> words) {
    Bytes bytes;
    for (DWORD w : words) {
        const auto* p = reinterpret_cast<const BYTE*>(&w);
        bytes.insert(bytes.end(), p, p + 4);
    }
    return bytes;
}

// Gives each test a manager with one node attached to a recording transport. The transport is
// declared first and therefore destroyed last, so the manager's pointer to it stays valid for the
// manager's whole life.
class HostIODevicesManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The node record must be filled before SetTransport, since that call is where the manager
        // reads it and builds its nodes.
        transport_.SetNodes(1);
        ASSERT_EQ(manager_.SetTransport(&transport_), S_OK);
        ASSERT_EQ(manager_.NodeCount(), 1u);
    }
    RecordingTransport transport_;
    CHostIODevicesManager manager_;
};

// ---- identity and references ----

TEST(HostIODevicesManagerIdentity, NoInterfaceUntilTheTransportFoundNodes) {
    CHostIODevicesManager manager;
    for (const IID* iid :
         {&IID_IIODevicesManager, &IID_IIODeviceManagerMonitoring, &IID_IUnknown}) {
        // Starts as a non-null value so that the check below proves the refused call cleared it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(manager.QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // A core without nodes leaves it so.
    RecordingTransport transport;
    // The transport's record is all zeros, so it reports zero nodes. That counts as success for
    // SetTransport, yet the interfaces stay unavailable.
    ASSERT_EQ(manager.SetTransport(&transport), S_OK);
    void* out = nullptr;
    EXPECT_EQ(manager.QueryInterface(IID_IIODevicesManager, &out), E_NOINTERFACE);
    EXPECT_EQ(manager.References(), 0u);
}

TEST_F(HostIODevicesManagerTest, OneIdentityAndReferencesCountedOnTheManager) {
    void* manager = nullptr;
    void* monitoring = nullptr;
    void* unknown = nullptr;
    void* unknown2 = nullptr;
    ASSERT_EQ(manager_.QueryInterface(IID_IIODevicesManager, &manager), S_OK);
    ASSERT_EQ(manager_.QueryInterface(IID_IIODeviceManagerMonitoring, &monitoring), S_OK);
    ASSERT_EQ(static_cast<IIODeviceManagerMonitoring*>(monitoring)
                  ->QueryInterface(IID_IUnknown, &unknown),
              S_OK);
    ASSERT_EQ(static_cast<IIODevicesManager*>(manager)->QueryInterface(IID_IUnknown, &unknown2),
              S_OK);
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked.
    EXPECT_EQ(unknown, unknown2);
    // The manager derives from IUnknown through both of its interfaces, so a direct cast would be
    // ambiguous. The path through IIODevicesManager also fixes which of the two serves as the
    // identity.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<IIODevicesManager*>(&manager_)));
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager_.QueryInterface(IID_IIODeviceNode, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(manager_.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // One reference for each of the four successful queries above. The refused ones add nothing.
    EXPECT_EQ(manager_.References(), 4u);

    // A node counts on the manager and answers its own identifier only.
    IIODeviceNode* node = manager_.Node(0);
    void* self = nullptr;
    ASSERT_EQ(node->QueryInterface(IID_IIODeviceNode, &self), S_OK);
    EXPECT_EQ(self, node);
    EXPECT_EQ(node->QueryInterface(IID_IIODevicesManager, &none), E_NOINTERFACE);
    EXPECT_EQ(manager_.References(), 5u);
    // Releasing the node returns the manager's count, which goes from 5 to 4, because an attached
    // node keeps no separate total of its own.
    EXPECT_EQ(node->Release(), 4u);
    // Gives back the four references taken on the manager's interfaces. The next Release is then
    // one too many and must stay at 0.
    for (int i = 0; i < 4; ++i) static_cast<IIODevicesManager&>(manager_).Release();
    // An extra Release neither wraps nor ends the object.
    EXPECT_EQ(static_cast<IIODevicesManager&>(manager_).Release(), 0u);
    EXPECT_EQ(manager_.References(), 0u);
    // Reaching zero references does not destroy the manager or drop its nodes. Its lifetime
    // belongs to whoever created it, here the fixture.
    EXPECT_EQ(manager_.NodeCount(), 1u);
}

// ---- nodes ----

TEST(HostIODevicesManagerNodes, FiveNodesFromTheCoreKeepFourAndAreReported) {
    std::vector<platform::EventRecord> reports;
    // The sink must be in place before SetTransport, because the warning about surplus nodes is
    // raised during that call.
    auto previous =
        platform::SetEventSink([&](const platform::EventRecord& r) { reports.push_back(r); });
    RecordingTransport transport;
    transport.SetNodes(5);
    CHostIODevicesManager manager;
    EXPECT_EQ(manager.SetTransport(&transport), S_OK);
    // Restored before the first ASSERT. An early return would otherwise leave a global sink that
    // refers to this test's local vector.
    platform::SetEventSink(previous);
    ASSERT_EQ(manager.NodeCount(), 4u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, platform::EVENTLOG_WARNING_TYPE);
    ASSERT_EQ(reports[0].inserts.size(), 1u);
    EXPECT_NE(reports[0].inserts[0].find(u"5 I/O device nodes"), std::u16string::npos);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(manager.Node(i)->Index(), i);
        LPWSTR name = nullptr;
        ASSERT_EQ(manager.Node(i)->GetName(&name), S_OK);
        // Picks the last hex digit of the MAC: node 0 ends in 0C, node 1 in 0D, and node 3 in 0F.
        const char16_t last[] = {u"CDEF"[i], 0};
        EXPECT_EQ(TakeText(name), u"00:1D:C1:0A:0B:0" + std::u16string(last));
    }
    // Index 4 is one past the last node kept, and it gives null instead of failing.
    EXPECT_EQ(manager.Node(4), nullptr);

    IIODeviceNode** nodes = nullptr;
    ULONG count = 0;
    // The caller receives an array from the task allocator with one reference per entry. It must
    // release each node and then free the array, as the lines below do.
    ASSERT_EQ(manager.GetNodes(&nodes, &count), S_OK);
    ASSERT_EQ(count, 4u);
    for (ULONG i = 0; i < count; ++i) EXPECT_EQ(nodes[i], manager.Node(i));
    EXPECT_EQ(manager.References(), 4u);
    for (ULONG i = 0; i < count; ++i) nodes[i]->Release();
    CoTaskMemFree(nodes);
    EXPECT_EQ(manager.References(), 0u);
}

TEST_F(HostIODevicesManagerTest, NodeAddressNameAndFindNode) {
    CHostIODevicesNode* node = manager_.Node(0);
    LPWSTR name = nullptr;
    ASSERT_EQ(node->GetName(&name), S_OK);
    EXPECT_EQ(TakeText(name), u"00:1D:C1:0A:0B:0C");
    // The address is handed out as two 32-bit words that hold the 6 MAC bytes in memory order and
    // two zero bytes. Copying them into a byte array makes the check independent of byte order.
    ULONG address[2] = {};
    ASSERT_EQ(node->GetAddress(address), S_OK);
    BYTE mac[8];
    std::memcpy(mac, address, sizeof mac);
    EXPECT_EQ(Bytes(mac, mac + 8), (Bytes{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C, 0, 0}));
    // A second Init and the uninitialised index are refused.
    EXPECT_EQ(node->Init(1, mac), E_FAIL);
    CHostIODevicesNode fresh(manager_);
    EXPECT_EQ(fresh.Init(CHostIODevicesNode::kNoIndex, mac), E_FAIL);

    IIODeviceNode* found = nullptr;
    ASSERT_EQ(manager_.FindNode(address[0], address[1], &found), S_OK);
    EXPECT_EQ(found, node);
    found->Release();
    // Changing only the second word must be enough to miss, so both halves of the address take
    // part in the match. The output is cleared on a miss, which the next line checks.
    EXPECT_EQ(manager_.FindNode(address[0], address[1] + 1, &found), E_FAIL);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(manager_.FindNode(0, 0, nullptr), E_INVALIDARG);
}

TEST(HostIODevicesManagerNodes, TransportFailuresAndRemoval) {
    RecordingTransport transport;
    transport.SetNodes(2);
    // The transport still fills in a record with two nodes. The manager must go by the result and
    // build none of them.
    transport.infoResult = E_OUTOFMEMORY;
    CHostIODevicesManager manager;
    EXPECT_EQ(manager.SetTransport(&transport), E_OUTOFMEMORY);
    EXPECT_EQ(manager.NodeCount(), 0u);

    transport.infoResult = S_OK;
    ASSERT_EQ(manager.SetTransport(&transport), S_OK);
    ASSERT_EQ(manager.NodeCount(), 2u);
    // A second transport replaces the nodes instead of adding to them.
    ASSERT_EQ(manager.SetTransport(&transport), S_OK);
    EXPECT_EQ(manager.NodeCount(), 2u);

    manager.RemoveAllNodes();
    EXPECT_EQ(manager.NodeCount(), 0u);
    // Without a node the call fails inside the manager. The empty request list checked next shows
    // that the transport was not asked.
    EXPECT_EQ(manager.StartAudioStream(), E_FAIL);
    EXPECT_TRUE(transport.Requests().empty());
    ASSERT_EQ(manager.SetTransport(&transport), S_OK);
    // Passing null detaches the transport: it succeeds and takes the nodes away with it.
    EXPECT_EQ(manager.SetTransport(nullptr), S_OK);
    EXPECT_EQ(manager.NodeCount(), 0u);
}

TEST(HostIODevicesManagerNodes, NodesHandedOutOutliveTheirRemovalAndTheManager) {
    RecordingTransport transport;
    transport.SetNodes(2);
    // Held by pointer so that the test can destroy the manager while node references are still
    // outstanding.
    auto manager = std::make_unique<CHostIODevicesManager>();
    ASSERT_EQ(manager->SetTransport(&transport), S_OK);
    IIODeviceNode** nodes = nullptr;
    ULONG count = 0;
    ASSERT_EQ(manager->GetNodes(&nodes, &count), S_OK);
    ASSERT_EQ(count, 2u);
    ULONG address[2] = {};
    ASSERT_EQ(nodes[1]->GetAddress(address), S_OK);
    IIODeviceNode* found = nullptr;
    ASSERT_EQ(manager->FindNode(address[0], address[1], &found), S_OK);
    // Two references come from GetNodes and one from FindNode. `found` is the same object as
    // nodes[1], so that node is held twice.
    EXPECT_EQ(manager->References(), 3u);

    // Removed while held: they still answer, and stop counting on the manager.
    manager->RemoveAllNodes();
    // The three references still exist, but from here on they are counted by the nodes themselves,
    // which is what lets them outlive the manager.
    EXPECT_EQ(manager->References(), 0u);
    ULONG again[2] = {};
    EXPECT_EQ(found->GetAddress(again), S_OK);
    EXPECT_EQ(again[0], address[0]);
    LPWSTR name = nullptr;
    ASSERT_EQ(nodes[0]->GetName(&name), S_OK);
    CoTaskMemFree(name);
    // This was the only reference to node 0, so nodes[0] must not be used after it.
    nodes[0]->Release();
    // The manager may go before the last references.
    manager.reset();
    // Counting must still work without a manager. The pair cancels out, and the second Release
    // gives back the reference from GetNodes, leaving only the one held through `found`.
    nodes[1]->AddRef();
    nodes[1]->Release();
    nodes[1]->Release();
    EXPECT_EQ(found->GetAddress(again), S_OK);
    // The last reference to node 1. The array itself is separate task memory and is freed after
    // it.
    found->Release();
    CoTaskMemFree(nodes);
}

// ---- configuration mode ----

TEST_F(HostIODevicesManagerTest, NestedBracketsFromSeveralThreadsReachTheEngineOnce) {
    constexpr int kThreads = 8;
    // Holds each thread inside its bracket until all eight have entered, so the nesting really
    // reaches 8. Without it one thread could enter and leave before another starts, and the engine
    // would rightly see several pairs.
    std::barrier entered(kThreads);
    std::vector<std::thread> threads;
    // One slot per thread, sized in advance, so the threads write their results without a lock.
    std::vector<HRESULT> leaves(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_EQ(manager_.EnterConfigurationMode(), S_OK);
            entered.arrive_and_wait();
            // A value the call would not produce, so that the 0 checked below proves it was
            // written even for the leaves that send nothing.
            LONG changed = 7;
            leaves[t] = manager_.LeaveConfigurationMode(&changed);
            EXPECT_EQ(changed, 0);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(transport_.CountOfCode(CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE), 1u);
    EXPECT_EQ(transport_.CountOfCode(CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE), 1u);
    // Only the leave that brings the nesting from 1 to 0 reaches the transport and returns S_OK.
    // The other seven return S_FALSE.
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), S_FALSE), kThreads - 1);
    EXPECT_EQ(std::count(leaves.begin(), leaves.end(), S_OK), 1);
    EXPECT_EQ(manager_.ConfigurationNesting(), 0);
    for (const Sent& s : transport_.Requests()) {
        EXPECT_EQ(s.node, kIODeviceManager);
        EXPECT_EQ(s.address1, kIODeviceManager);
        EXPECT_EQ(s.address2, kIODeviceManager);
        EXPECT_EQ(s.timeout, 500u);
        // Leaving asks for one byte back, which tells whether the devices changed. Entering asks
        // for nothing.
        EXPECT_EQ(s.outputSize, s.code == CONDUVA_IOCONTROL_LEAVE_CONFIGURATION_MODE ? 1 : 0);
    }
}

TEST_F(HostIODevicesManagerTest, AnExtraLeaveStaysAtZeroAndSendsNothing) {
    LONG changed = 7;
    // With no bracket open the count must not go to -1. If it did, the next Enter would only bring
    // it back to 0 and would not count as the outermost one.
    EXPECT_EQ(manager_.LeaveConfigurationMode(&changed), S_FALSE);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(manager_.ConfigurationNesting(), 0);
    EXPECT_TRUE(transport_.Requests().empty());
    // The next bracket still reaches the engine.
    EXPECT_EQ(manager_.EnterConfigurationMode(), S_OK);
    // The changed flag is optional, so null is accepted here, unlike the outputs of the query
    // calls.
    EXPECT_EQ(manager_.LeaveConfigurationMode(nullptr), S_OK);
    EXPECT_EQ(transport_.Requests().size(), 2u);
}

TEST_F(HostIODevicesManagerTest, AFailedEnterDoesNotHoldLaterBracketsBack) {
    transport_.result = E_FAIL;
    EXPECT_EQ(manager_.EnterConfigurationMode(), E_FAIL);
    // The failed Enter takes back its own nesting step, so the caller must not pair it with a
    // Leave.
    EXPECT_EQ(manager_.ConfigurationNesting(), 0);
    transport_.result = S_OK;
    EXPECT_EQ(manager_.EnterConfigurationMode(), S_OK);
    // Both attempts were sent. Had the count stayed at 1 after the failure, the second Enter would
    // have looked nested and sent nothing.
    EXPECT_EQ(transport_.CountOfCode(CONDUVA_IOCONTROL_ENTER_CONFIGURATION_MODE), 2u);
}

TEST_F(HostIODevicesManagerTest, TheChangedFlagAndTheSinkFollowTheAnswer) {
    Sink sink(manager_);
    ASSERT_EQ(manager_.SetAdviseSink(&sink), S_OK);
    EXPECT_EQ(sink.references, 2);
    // `result` and `answer` are what the transport replies to the Leave. The other fields are what
    // the caller and the sink should then see.
    struct Case {
        HRESULT result;
        BYTE answer;
        HRESULT expected;
        LONG changed;
        int notified;
    };
    // The flag is set only by an answer of exactly 1, while the sink is told of any nonzero
    // answer. A failed request does neither, even though its buffer holds a 1.
    const Case cases[] = {
        {S_OK, 0, S_OK, 0, 0},
        {S_OK, 1, S_OK, 1, 1},
        {S_OK, 2, S_OK, 0, 1},  // not "changed", but the devices did move
        {E_ACCESSDENIED, 1, E_ACCESSDENIED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // The Enter has to succeed so that the Leave is the outermost one and is sent. The result
        // under test is put in place only after it.
        transport_.result = S_OK;
        ASSERT_EQ(manager_.EnterConfigurationMode(), S_OK);
        transport_.result = c.result;
        transport_.answer = {c.answer};
        sink.notified = 0;
        LONG changed = 7;
        EXPECT_EQ(manager_.LeaveConfigurationMode(&changed), c.expected);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(sink.notified, c.notified);
    }
    EXPECT_EQ(sink.unlocked, 0);
    // A new sink takes the place of the old one, which is let go.
    Sink other(manager_);
    ASSERT_EQ(manager_.SetAdviseSink(&other), S_OK);
    // The count is back to the test's own reference, so replacing a sink releases the old one.
    EXPECT_EQ(sink.references, 1);
    EXPECT_EQ(other.references, 2);
    // The manager belongs to the fixture and outlives both local sinks, so it must drop its
    // reference before this function returns.
    ASSERT_EQ(manager_.SetAdviseSink(nullptr), S_OK);
    EXPECT_EQ(other.references, 1);
}

// ---- requests ----

TEST_F(HostIODevicesManagerTest, EachCallSendsItsRequest) {
    // The calls go through the two interfaces rather than the class, so the table covers what a
    // COM client reaches.
    IIODevicesManager& m = manager_;
    IIODeviceManagerMonitoring& mon = manager_;
    // Shared by all rows and captured by reference. Each row's check runs right after its own
    // call, before a later row overwrites the values.
    ULONG u = 0;
    LONG a = 0, b = 0;
    BYTE byte = 0;
    // A row is one call with the reply it gets, the request it must produce, and a check of the
    // values decoded from the reply.
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        Bytes answer;
        BYTE node;
        DWORD code;
        BYTE subCode;
        Bytes input;
        WORD outputSize;
        std::function<void()> check;
    };
    constexpr BYTE M = kIODeviceManager;
    // Rates travel as a bit mask plus a second word, not as the rate type. Type 3 is sent as 64,
    // and an unknown type such as 42 is sent as 512, the mask for 48000 Hz. In the other direction
    // a mask of 128 is read back as type 2. The -5 row shows that the margin keeps its sign
    // through an unsigned word.
    const Case cases[] = {
        {"StartAudioStream", [&] { return m.StartAudioStream(); }, {}, M, 64, 0, {}, 0, [] {}},
        {"StopAudioStream", [&] { return m.StopAudioStream(); }, {}, M, 65, 0, {}, 0, [] {}},
        {"SetSamplingRate",
         [&] { return m.SetSamplingRate(3); },
         {},
         M,
         16,
         4,
         Words({64, 4}),
         0,
         [] {}},
        {"SetSamplingRate unknown",
         [&] { return m.SetSamplingRate(42); },
         {},
         M,
         16,
         4,
         Words({512, 4}),
         0,
         [] {}},
        {"GetSamplingRate",
         [&] { return m.GetSamplingRate(&u); },
         Words({128, 4}),
         M,
         16,
         5,
         {},
         8,
         [&] { EXPECT_EQ(u, 2u); }},
        {"GetFrameSize",
         [&] { return m.GetFrameSize(&u); },
         Words({256}),
         M,
         16,
         9,
         {},
         4,
         [&] { EXPECT_EQ(u, 256u); }},
        {"GetSinkCount",
         [&] { return mon.GetSinkCount(&byte); },
         {9},
         0,
         254,
         8,
         {},
         1,
         [&] { EXPECT_EQ(byte, 9); }},
        {"GetSinkPeriodStatistic",
         [&] { return mon.GetSinkPeriodStatistic(3, &u); },
         Words({77}),
         0,
         254,
         10,
         {3},
         4,
         [&] { EXPECT_EQ(u, 77u); }},
        {"GetMinSinkMargin",
         [&] { return mon.GetMinSinkMargin(&a); },
         Words({DWORD(-5)}),
         0,
         254,
         11,
         {},
         4,
         [&] { EXPECT_EQ(a, -5); }},
        {"GetArrivalJitterRange",
         [&] { return mon.GetArrivalJitterRange(&a, &b); },
         Words({1, 2}),
         0,
         254,
         12,
         {},
         8,
         [&] {
             // The first word of the answer goes to the first pointer and the second word to the
             // second. The paired rows use different numbers, so swapped outputs or values left
             // from an earlier row fail.
             EXPECT_EQ(a, 1);
             EXPECT_EQ(b, 2);
         }},
        {"GetSinkStatistics",
         [&] { return mon.GetSinkStatistics(&a, &b); },
         Words({3, 4}),
         0,
         254,
         13,
         {},
         8,
         [&] {
             EXPECT_EQ(a, 3);
             EXPECT_EQ(b, 4);
         }},
        {"GetSendPassTimes",
         [&] { return mon.GetSendPassTimes(&a, &b); },
         Words({5, 6}),
         0,
         254,
         14,
         {},
         8,
         [&] {
             EXPECT_EQ(a, 5);
             EXPECT_EQ(b, 6);
         }},
        {"GetTICIntervals",
         [&] { return mon.GetTICIntervals(&a, &b); },
         Words({7, 8}),
         0,
         254,
         34,
         {},
         8,
         [&] {
             EXPECT_EQ(a, 7);
             EXPECT_EQ(b, 8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous row's request, so that the check for exactly one request below
        // concerns this call alone.
        transport_.Clear();
        transport_.answer = c.answer;
        EXPECT_EQ(c.call(), S_OK);
        const auto sent = transport_.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].node, c.node);
        // The address follows the node: rows for the manager repeat its own number, while rows for
        // node 0 use the address that stands for every node.
        EXPECT_EQ(sent[0].address1, c.node == M ? M : kIODeviceEveryNode);
        EXPECT_EQ(sent[0].address2, M);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].subCode, c.subCode);
        EXPECT_EQ(sent[0].input, c.input);
        EXPECT_EQ(sent[0].outputSize, c.outputSize);
        EXPECT_EQ(sent[0].timeout, 500u);
        c.check();
    }
}

TEST_F(HostIODevicesManagerTest, ClockLockStatePTPStatisticsAndStatus) {
    transport_.answer = Words({2});
    LPWSTR name = nullptr;
    ULONG state = 0;
    ASSERT_EQ(manager_.GetClockLockState(&name, &state), S_OK);
    // The answer carries only the state word. The name is supplied by the manager, as a string the
    // caller has to free.
    EXPECT_EQ(TakeText(name), u"PTP");
    EXPECT_EQ(state, 2u);
    auto sent = transport_.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 0);
    EXPECT_EQ(sent[0].address1, 255);
    EXPECT_EQ(sent[0].address2, 254);
    EXPECT_EQ(sent[0].code, 254u);
    EXPECT_EQ(sent[0].subCode, kNodePTPLockState);
    EXPECT_EQ(sent[0].outputSize, 4);

    // The statistics: one float and nine words, in order.
    const FLOAT ratio = 1.5f;
    DWORD ratioWord;
    // Copies the bits of the float rather than converting its value: 1.5 travels as the word
    // 0x3FC00000.
    std::memcpy(&ratioWord, &ratio, 4);
    transport_.answer = Words({ratioWord, 1, 2, 3, 4, 5, 6, 7, 8, DWORD(-9)});
    FLOAT f = 0;
    LONG v[9] = {};
    ASSERT_EQ(manager_.GetPTPStatistics(&f, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                        &v[8]),
              S_OK);
    EXPECT_EQ(f, 1.5f);
    // Nine different values, the last one negative, catch outputs that are swapped or lose their
    // sign.
    EXPECT_EQ((std::vector<LONG>(v, v + 9)), (std::vector<LONG>{1, 2, 3, 4, 5, 6, 7, 8, -9}));
    sent = transport_.Requests();
    EXPECT_EQ(sent.back().subCode, kNodePTPStatistics);
    // Ten values of 4 bytes each: the float and the nine words.
    EXPECT_EQ(sent.back().outputSize, 40);

    // A failed request is returned, with nothing written.
    transport_.result = E_NOTIMPL;
    // The transport still copies its answer on failure, so the outputs keep 42 only if the manager
    // holds that buffer back.
    f = 42;
    for (LONG& x : v) x = 42;
    EXPECT_EQ(manager_.GetPTPStatistics(&f, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                        &v[8]),
              E_NOTIMPL);
    EXPECT_EQ(f, 42);
    for (LONG x : v) EXPECT_EQ(x, 42);
    // The string pointer is an exception to leaving outputs alone: it is set to null on failure,
    // so a caller that frees it regardless does no harm.
    name = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(manager_.GetClockLockState(&name, &state), E_NOTIMPL);
    EXPECT_EQ(name, nullptr);

    LONG s = 0, pairB[2] = {9, 9}, pairC[2] = {9, 9};
    BYTE flag = 9;
    // The transport is still set to fail here, yet this call and IsSupported succeed, so their
    // answers do not depend on a successful request.
    ASSERT_EQ(manager_.GetStatus(&s, pairB, pairC, &flag), S_OK);
    EXPECT_EQ(s, 2);
    // All these outputs started at 9, so a combined OR of 0 proves that every one of them was
    // written as zero.
    EXPECT_EQ(pairB[0] | pairB[1] | pairC[0] | pairC[1] | flag, 0);
    LONG supported = 0;
    EXPECT_EQ(manager_.IsSupported(1234, &supported), S_OK);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(manager_.Reserved(), E_NOTIMPL);
}

// The sinks' losses come from the engine's answer in the controller's shared memory: its count
// is checked against the table before anything of it is handed on.
TEST_F(HostIODevicesManagerTest, SinkLossesAreTheNodesAnswerWithinItsTable) {
    // Builds a raw answer whose whole table is filled, whatever the count says. Entries past the
    // count therefore hold nonzero data that the manager must not pass on.
    const auto answer = [](std::uint32_t count, std::uint32_t sinks) {
        SinkLossRecord record{};
        record.count = count;
        record.sinks = sinks;
        for (std::uint32_t i = 0; i < kMaxSinkLossEntries; ++i)
            record.entries[i] = SinkLossEntry{100u + i, i, 2 * i, 3 * i, 4 * i};
        const auto* p = reinterpret_cast<const BYTE*>(&record);
        return Bytes(p, p + sizeof record);
    };
    SinkLossRecord losses{};
    transport_.answer = answer(2, 40);
    ASSERT_EQ(manager_.GetSinkLosses(&losses), S_OK);
    const auto sent = transport_.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].node, 0);
    EXPECT_EQ(sent[0].address1, kIODeviceEveryNode);
    EXPECT_EQ(sent[0].code, 254u);
    EXPECT_EQ(sent[0].subCode, kNodeSinkLosses);
    EXPECT_EQ(sent[0].outputSize, sizeof(SinkLossRecord));
    // The count is the number of entries that are valid, and it may be lower than the number of
    // sinks: here 2 entries out of 40 sinks.
    EXPECT_EQ(losses.count, 2u);
    EXPECT_EQ(losses.sinks, 40u);
    // Entry 1 was built as {101, 1, 2, 3, 4}, so its handle is 101, its second field 1 and its
    // last field 4.
    EXPECT_EQ(losses.entries[1].handle, 101u);
    EXPECT_EQ(losses.entries[1].late, 1u);
    EXPECT_EQ(losses.entries[1].duplicated, 4u);
    // What lies past the count is not the engine's word.
    EXPECT_EQ(losses.entries[2].handle, 0u);

    // The count must fit the table and must not exceed the number of sinks. The first two rows
    // break one rule each, and the third checks that a transport error is passed through
    // unchanged.
    const struct {
        const char* what;
        std::uint32_t count, sinks;
        HRESULT result;
    } refused[] = {
        {"a count past the table", kMaxSinkLossEntries + 1, 1000, E_FAIL},
        {"more entries than sinks", 3, 2, E_FAIL},
        {"a failed request", 1, 1, E_NOTIMPL},
    };
    for (const auto& r : refused) {
        transport_.answer = answer(r.count, r.sinks);
        // E_FAIL stands for the manager's own refusal of a bad answer, so the transport has to
        // succeed in those rows. Any other expected result is produced by the transport itself.
        transport_.result = r.result == E_FAIL ? S_OK : r.result;
        // The caller's record is written only once the answer has passed the checks, so this value
        // must survive each refusal.
        losses.count = 7;
        EXPECT_EQ(manager_.GetSinkLosses(&losses), r.result) << r.what;
        EXPECT_EQ(losses.count, 7u) << r.what;
    }
    EXPECT_EQ(manager_.GetSinkLosses(nullptr), E_INVALIDARG);
}

TEST_F(HostIODevicesManagerTest, TheNodesDeviationsAreItsAnswerAsOneRecord) {
    NodeDeviationRecord sent{};
    sent.caughtUpPeriods = 520;
    sent.lostPeriods = 297;
    sent.sourceSpansNotSent = 1;
    sent.sourceFramesNotSent = 64;
    sent.wakesOverUnsent = 2;
    sent.passesKept = 3;
    sent.sourcePacketsNotSent = 2;
    sent.sourcePacketFramesNotSent = 80;
    // The answer is the record's raw bytes, so both sides must agree on its exact layout and size.
    const auto* p = reinterpret_cast<const BYTE*>(&sent);
    transport_.answer = Bytes(p, p + sizeof sent);
    NodeDeviationRecord record{};
    ASSERT_EQ(manager_.GetNodeDeviations(&record), S_OK);
    const auto requests = transport_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 254u);
    EXPECT_EQ(requests[0].subCode, kNodeDeviations);
    EXPECT_EQ(requests[0].outputSize, sizeof(NodeDeviationRecord));
    EXPECT_EQ(record.caughtUpPeriods, 520u);
    EXPECT_EQ(record.lostPeriods, 297u);
    EXPECT_EQ(record.sourceFramesNotSent, 64u);
    EXPECT_EQ(record.passesKept, 3u);
    EXPECT_EQ(record.sourcePacketsNotSent, 2u);
    EXPECT_EQ(record.sourcePacketFramesNotSent, 80u);
    // A failed request leaves the caller's record alone.
    transport_.result = E_NOTIMPL;
    // Differs from the 297 that the transport still copies on failure, so an unwanted write would
    // show.
    record.lostPeriods = 7;
    EXPECT_EQ(manager_.GetNodeDeviations(&record), E_NOTIMPL);
    EXPECT_EQ(record.lostPeriods, 7u);
    EXPECT_EQ(manager_.GetNodeDeviations(nullptr), E_INVALIDARG);
}

TEST_F(HostIODevicesManagerTest, NullPointersAreRefusedBeforeAnythingIsSent) {
    LONG a = 0;
    FLOAT f = 0;
    ULONG u = 0;
    BYTE byte = 0;
    LPWSTR name = nullptr;
    // For calls with several outputs the null is put in different places, mostly first or last,
    // since one missing pointer is enough to refuse the call. The others can share one variable
    // because nothing is written.
    const std::function<HRESULT()> calls[] = {
        [&] { return manager_.GetSamplingRate(nullptr); },
        [&] { return manager_.GetFrameSize(nullptr); },
        [&] { return manager_.IsSupported(0, nullptr); },
        [&] { return manager_.GetStatus(nullptr, &a, &a, &byte); },
        [&] { return manager_.GetStatus(&a, &a, &a, nullptr); },
        [&] { return manager_.GetClockLockState(nullptr, &u); },
        [&] { return manager_.GetClockLockState(&name, nullptr); },
        [&] { return manager_.GetNodes(nullptr, &u); },
        [&] { return manager_.GetSinkCount(nullptr); },
        [&] { return manager_.GetSinkPeriodStatistic(0, nullptr); },
        [&] { return manager_.GetMinSinkMargin(nullptr); },
        [&] { return manager_.GetArrivalJitterRange(&a, nullptr); },
        [&] { return manager_.GetSinkStatistics(nullptr, &a); },
        [&] { return manager_.GetSendPassTimes(nullptr, nullptr); },
        [&] { return manager_.GetTICIntervals(&a, nullptr); },
        [&] { return manager_.GetPTPStatistics(nullptr, &a, &a, &a, &a, &a, &a, &a, &a, &a); },
        [&] { return manager_.GetPTPStatistics(&f, &a, &a, &a, &a, &a, &a, &a, &a, nullptr); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), E_INVALIDARG);
    }
    // The check comes before the transport, so a call with a missing output cannot have any effect
    // on the engine.
    EXPECT_TRUE(transport_.Requests().empty());
}

TEST(HostIODevicesRateTypes, BothWays) {
    struct Row {
        DWORD type, mask, hz, factor;
    };
    // Type, mask, rate in Hz and factor. Rates come in pairs per factor, 44100 and 48000 times 1,
    // 2, 4 and 8. The masks are single bits but not consecutive: 256, 32 and 4 are skipped.
    const Row rows[] = {{0, 1024, 44100, 1}, {1, 512, 48000, 1}, {2, 128, 88200, 2},
                        {3, 64, 96000, 2},   {4, 16, 176400, 4}, {5, 8, 192000, 4},
                        {6, 2, 352800, 8},   {7, 1, 384000, 8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(RateTypeToMask(r.type), r.mask);
        EXPECT_EQ(IODevicesRateTypeToHz(r.type), r.hz);
        EXPECT_EQ(RateTypeToFactor(r.type), r.factor);
        EXPECT_EQ(MaskToRateType(r.mask), r.type);
        // The rate bit means the same rate on both sides.
        EXPECT_EQ(iodevices::RateMaskToHz(r.mask), r.hz);
    }
    // Types outside the table fall back to the 48000 Hz row in all three conversions, so their
    // mask, rate and factor still agree with each other. The value 8 is the first one past the
    // end.
    for (DWORD unknown : {8u, 42u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RateTypeToMask(unknown), 512u);
        EXPECT_EQ(IODevicesRateTypeToHz(unknown), 48000u);
        EXPECT_EQ(RateTypeToFactor(unknown), 1u);
    }
    // Covers zero, the three skipped bits and the first bit above the table. Each maps to type 1,
    // which is 48000 Hz.
    for (DWORD unknown : {0u, 4u, 32u, 256u, 2048u}) EXPECT_EQ(MaskToRateType(unknown), 1u);
}

// Tarn's entries to the rate family (the type library's rate index, the node's rate types and
// the frame scaling of the host controls) name the engine's family at every rate.
TEST(HostIODevicesRateTypes, TarnsFamiliesAreTheEnginesAtEveryNamedRate) {
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        // The index for a rate without an entry of its own leads back to a different rate.
        // Converting there and back therefore tells whether this rate has an index.
        const LONG index = HzToSamplingRate(static_cast<LONG>(r.hz));
        if (static_cast<std::uint32_t>(SamplingRateToHz(index)) == r.hz) {
            ASSERT_TRUE(r.factor);
            EXPECT_EQ(SamplingRateFactor(index), static_cast<LONG>(*r.factor));
        } else {
            // Every rate with a family has its index.
            EXPECT_FALSE(r.factor);
        }
        // The shift is the base-2 logarithm of the factor: factor 4 needs a shift of 2. A rate
        // without a family must give shift 0, hence the fallback to 1.
        EXPECT_EQ(1u << kivo::RateFamilyShift(r.hz), r.factor.value_or(1));
    }
    // Runs one past the last type on purpose. Type 8 falls back to 48000 Hz with factor 1, and
    // that pair must agree as well.
    for (DWORD type = 0; type <= 8; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(std::optional<std::uint32_t>(RateTypeToFactor(type)),
                  vncommon::RateFactorOfHz(IODevicesRateTypeToHz(type)));
    }
}

// ---- against the real Vorak ----

// Vorak's console lines go to a file while it runs, so that the test can see what its manager
// did.
class HostIODevicesVorakTest : public testing::VorakFixture<CHostRtxController> {
protected:
    // Brings up the host, then the Vorak process, then the card, and starts the engine last,
    // because the start block carries the card's address.
    void SetUp() override {
        VorakFixture::SetUp();
        host_.SetAllocatorSize(16u << 20);
        ASSERT_TRUE(host_.Init(nullptr));
        // The process id keeps test processes that run at the same time from writing to the same
        // file.
        console_ = std::filesystem::temp_directory_path() /
                   ("host-iodevices-" + std::to_string(getpid()) + ".log");
        // Text still in the buffer would land in Vorak's file if it were flushed while standard
        // output points there.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int file = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        // The child takes its standard output from this process at start, so the descriptor is
        // switched only around Start and put back right after. The test's own output then goes to
        // its usual place again.
        dup2(file, STDOUT_FILENO);
        vorak_ = platform::Process::Start(VORAK_BINARY);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(file);
        ASSERT_NE(vorak_, nullptr);
        // Lets the host notice that Vorak has died. The callback reads vorak_, so it is installed
        // only after the process is known to exist.
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        // The engine must not be started before Vorak signals that it is ready. Ten seconds
        // without the signal fails the setup.
        ASSERT_EQ(platform::WaitOne(*ready_, std::chrono::seconds(10)).status,
                  platform::WaitStatus::Signaled);
        card_ = platform::devices::dspcard::DspCard::Create(0x80000000u, 64);
        ASSERT_NE(card_, nullptr);
        BYTE start[kRtxPayloadSize] = {};
        // Copies bytes instead of writing through a DWORD pointer, so the offsets need no
        // particular alignment.
        auto word = [&start](std::size_t offset, DWORD value) {
            std::memcpy(start + offset, &value, 4);
        };
        word(kStartFrameSizeOffset, 64);
        // The board table starts with its number of cards, here 1. BoardTableSize(0) is the size
        // of a table without entries, so the first card's address goes right behind that header.
        word(kStartBoardTableOffset, 1);
        word(kStartBoardTableOffset + BoardTableSize(0), card_->Physical());
        // The frame size is set on the host before the start and matches the 64 in the start
        // block.
        host_.SetFrameSize(64, 0);
        ASSERT_EQ(host_.StartEngine(start, sizeof start), S_OK);
    }
    // Undoes the setup in reverse: the nodes go first, then the engine, then the process, and the
    // card only once Vorak no longer runs. It also runs after a setup that stopped early, hence
    // the check for a null process.
    void TearDown() override {
        manager_.RemoveAllNodes();
        host_.StopEngine();
        if (vorak_ && !vorak_->HasEnded()) {
            vorak_->Terminate(1);
            vorak_->Wait(std::chrono::seconds(10));
        }
        card_.reset();
        std::filesystem::remove(console_);
        VorakFixture::TearDown();
    }
    // Opens the file again on each call, so it returns what Vorak has written up to that moment.
    std::string Console() const {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path console_;
    std::unique_ptr<platform::devices::dspcard::DspCard> card_;
    CHostIODevicesManager manager_;
};

TEST_F(HostIODevicesVorakTest, TheDeviceInformationRateFrameSizeAndStreamReachVorak) {
    // The host controller itself is the transport here, so each request below goes to the running
    // engine.
    ASSERT_EQ(manager_.SetTransport(&host_), S_OK);
    // One node: the simulated card's.
    ASSERT_EQ(manager_.NodeCount(), 1u);
    EXPECT_EQ(manager_.Node(0)->Index(), 0);
    // Its address is the entry Vorak's manager gives (the card's node has no MAC: zeros).
    BYTE info[kIODevicesInfoRecordSize] = {};
    ASSERT_EQ(host_.GetDevicesInfo(info), S_OK);
    EXPECT_EQ(info[0], 1);
    ULONG address[2] = {};
    ASSERT_EQ(manager_.Node(0)->GetAddress(address), S_OK);
    // The first entry starts at offset 8 of the record, and its 8 bytes must equal the two address
    // words.
    EXPECT_EQ(std::memcmp(address, info + 8, sizeof address), 0);
    IIODeviceNode* found = nullptr;
    ASSERT_EQ(manager_.FindNode(address[0], address[1], &found), S_OK);
    EXPECT_EQ(found, manager_.Node(0));
    found->Release();
    LPWSTR nodeName = nullptr;
    ASSERT_EQ(manager_.Node(0)->GetName(&nodeName), S_OK);
    EXPECT_EQ(TakeText(nodeName), u"00:00:00:00:00:00");
    void* face = nullptr;
    ASSERT_EQ(manager_.QueryInterface(IID_IIODevicesManager, &face), S_OK);
    static_cast<IIODevicesManager*>(face)->Release();

    // Vorak's manager starts at 44100 Hz, 64 samples a period.
    ULONG rateType = 99;
    ULONG frameSize = 0;
    ASSERT_EQ(manager_.GetSamplingRate(&rateType), S_OK);
    EXPECT_EQ(rateType, 0u);
    ASSERT_EQ(manager_.GetFrameSize(&frameSize), S_OK);
    EXPECT_EQ(frameSize, 64u);
    // A rate the engine changes is the rate the manager reads back.
    ASSERT_EQ(host_.SetSamplingRate(96000, TarnAM_PCM, 0, 0), S_OK);
    ASSERT_EQ(manager_.GetSamplingRate(&rateType), S_OK);
    EXPECT_EQ(rateType, 3u);
    ASSERT_EQ(manager_.GetFrameSize(&frameSize), S_OK);
    // The frame size follows the rate: 64 samples times factor 2 at 96000 Hz. It returns to 64
    // below, when type 1 selects 48000 Hz with factor 1.
    EXPECT_EQ(frameSize, 128u);
    // And the other way round.
    ASSERT_EQ(manager_.SetSamplingRate(1), S_OK);
    ASSERT_EQ(manager_.GetSamplingRate(&rateType), S_OK);
    EXPECT_EQ(rateType, 1u);
    ASSERT_EQ(manager_.GetFrameSize(&frameSize), S_OK);
    EXPECT_EQ(frameSize, 64u);

    ASSERT_EQ(manager_.StartAudioStream(), S_OK);
    ASSERT_EQ(manager_.StopAudioStream(), S_OK);
    ASSERT_EQ(manager_.EnterConfigurationMode(), S_OK);
    LONG changed = 7;
    ASSERT_EQ(manager_.LeaveConfigurationMode(&changed), S_OK);
    EXPECT_EQ(changed, 0);
    // The card's node has no PTP clock.
    LPWSTR name = nullptr;
    ULONG state = 0;
    // Any failure code will do, and failures are the negative HRESULT values. The name still has
    // to come back as null.
    EXPECT_LT(manager_.GetClockLockState(&name, &state), 0);
    EXPECT_EQ(name, nullptr);

    const std::string console = Console();
    // The newline is part of the search, so a longer line that merely begins with the same text
    // does not match.
    const auto started = console.find("CIODevicesManager::StartAudioStream\n");
    const auto stopped = console.find("CIODevicesManager::StopAudioStream\n");
    ASSERT_NE(started, std::string::npos) << console;
    ASSERT_NE(stopped, std::string::npos) << console;
    // Compares positions in the file: the start line must come before the stop line, matching the
    // order of the calls.
    EXPECT_LT(started, stopped);
    EXPECT_NE(console.find("CIODevicesManager::EnterConfigurationMode\n"), std::string::npos);
    EXPECT_NE(console.find("CIODevicesManager::LeaveConfigurationMode\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn::kernel
