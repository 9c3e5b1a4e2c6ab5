// Names, bank names and channel codes of sources and targets, and the monitoring range.

#include <atomic>
#include <thread>

#include "tarn/com/tests/pages_fixture.h"

namespace tarn::com::testing {
namespace {

// Checks the names, bank names and channel codes the manager gives for sources and targets, and
// the monitoring range that decides which live outputs count as monitor outputs. The tests attach
// a fake engine or fake boards, plant answers per channel, set rate, mode and other state
// directly, then ask the manager. The Source and Target helpers turn the two strings of an answer
// into a Texts, so results compare as plain values. Several places can supply a name, so the
// expected text tells which one won.
struct Texts {
    HRESULT hr = S_OK;
    std::string name, bank;
};

class NamingTest : public PagesTest {
protected:
    // The type comes in as a plain LONG and is cast, so table rows can carry any value. Both
    // pointers start null, which is why a refused call shows up as "<null>" in the expected rows.
    Texts Source(LONG type, ULONG id) {
        tagTarnSOURCE s{static_cast<tagTarnSourceType>(type), id, TarnOM_NONE};
        LPWSTR n = nullptr, b = nullptr;
        Texts t;
        t.hr = manager_->GetSourceName(&s, &n, &b);
        t.name = Narrow(n);
        t.bank = Narrow(b);
        // The strings belong to the caller. CoTaskMemFree accepts null, so this also runs after a
        // refused call.
        CoTaskMemFree(n);
        CoTaskMemFree(b);
        return t;
    }
    Texts Target(LONG type, ULONG id) {
        tagTarnTARGET s{static_cast<tagTarnTargetType>(type), id, TarnOM_NONE};
        LPWSTR n = nullptr, b = nullptr;
        Texts t;
        t.hr = manager_->GetTargetName(&s, &n, &b);
        t.name = Narrow(n);
        t.bank = Narrow(b);
        CoTaskMemFree(n);
        CoTaskMemFree(b);
        return t;
    }
};

// One row: the platform and format, what the engine's handler and the name table hold, and
// the name, bank and result the host receives.
struct NameCase {
    const char* what;
    // True attaches the engine without boards, false a single board without the engine.
    bool tessel;
    tagTarnAudioMode mode;
    tagTarnSamplingRate rate;
    bool rewire;
    LONG type;
    // The id the host passes, also the index of the table entry. It differs from handlerChannel
    // once a rate factor applies.
    ULONG id;
    ULONG handlerChannel;  // where the handler keeps its answer
    const char16_t* handlerName;  // null: the handler knows no such channel
    const char16_t* tableName;    // null: no table entry
    const char16_t* tableBank;
    HRESULT hr;
    const char* name;
    const char* bank;
};

// Table text wins over the handler's, except over "Not usable", and an empty table bank keeps the
// handler's bank. At 96 kHz the handler is asked for 3 * 2 = 6. Rows with handlerChannel 99 plant
// the name where id 3 never looks: PCM then fails, while DXD and DSD succeed with "Not usable" and
// an empty bank.
const NameCase kSourceCases[] = {
    {"bridge input", true, TarnAM_PCM, TarnSR_48000, false, TarnST_VIRTUAL_ASIO_LIVEIN, 0, 0,
     nullptr, nullptr, nullptr, S_OK, "AB1", "VN ASIO Bridge"},
    {"ReWire input", true, TarnAM_PCM, TarnSR_48000, true, TarnST_VIRTUAL_ASIO_LIVEIN, 0, 0,
     nullptr, nullptr, nullptr, S_OK, "RW1", "Rewire"},
    {"engine's own name", true, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 3, u"In 4",
     nullptr, nullptr, S_OK, "In 4", "Bank A"},
    {"table name, empty bank", true, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 3,
     u"In 4", u"Vox", u"", S_OK, "Vox", "Bank A"},
    {"table name and bank", true, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 3, u"In 4",
     u"Vox", u"Mics", S_OK, "Vox", "Mics"},
    {"Not usable stays", true, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 3,
     u"Not usable", u"Vox", u"Mics", S_OK, "Not usable", "Bank A"},
    {"rate factor 2", true, TarnAM_PCM, TarnSR_96000, false, TarnST_LIVEIN, 3, 6, u"In 7",
     nullptr, nullptr, S_OK, "In 7", "Bank A"},
    {"PCM error", true, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 99, u"x", nullptr,
     nullptr, E_INVALIDARG, "<null>", "<null>"},
    {"DXD unnamed", true, TarnAM_DXD, TarnSR_352800, false, TarnST_LIVEIN, 3, 99, u"x",
     nullptr, nullptr, S_OK, "Not usable", ""},
    {"DSD unnamed", false, TarnAM_DSD64, TarnSR_352800, false, TarnST_LIVEIN, 3, 99, u"x",
     nullptr, nullptr, S_OK, "Not usable", ""},
    {"board PCM error", false, TarnAM_PCM, TarnSR_48000, false, TarnST_LIVEIN, 3, 99, u"x",
     nullptr, nullptr, E_INVALIDARG, "<null>", "<null>"},
    {"other type", true, TarnAM_PCM, TarnSR_48000, false, TarnST_PLAYSTREAM, 0, 0, nullptr,
     nullptr, nullptr, E_INVALIDARG, "<null>", "<null>"},
};

TEST_F(NamingTest, SourceNamesFollowTheTable) {
    for (const NameCase& c : kSourceCases) {
        SCOPED_TRACE(c.what);
        // A new manager for each row, otherwise names and state planted by an earlier row could
        // answer for this one. Clearing boards_ makes boards_[0] the board attached below.
        manager_.Reset();
        boards_.clear();
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        Attach(c.tessel ? 0 : 1, c.tessel);
        State().m_nAudioMode = c.mode;
        State().m_nSamplingRate = c.rate;
        State().m_bReWireActive = c.rewire;
        ChannelAnswers& answers = c.tessel ? engine_->inputs : boards_[0]->inputs;
        // The bank is the same in all rows, so "Bank A" in a result means the handler supplied it.
        if (c.handlerName != nullptr) answers.names[c.handlerChannel] = {c.handlerName, u"Bank A"};
        if (c.tableName != nullptr)
            State().m_ChannelNames.SetInputLiveName(GetChannelNameSet(c.rate, c.mode), c.id,
                                                    CLiveName{LONG(c.id), c.tableBank, c.tableName});
        const Texts t = Source(c.type, c.id);
        EXPECT_EQ(t.hr, c.hr);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.bank, c.bank);
    }
}

// The channel is id times rate factor plus routing offset: 3 * 2 + 8 = 14.
TEST_F(NamingTest, BoardsAreAskedInOrderAtTheRoutingOffset) {
    Attach(2, false);
    State().m_nSamplingRate = TarnSR_96000;  // factor 2, routing set 1
    State().m_nRoutingOffset[1] = 8;
    boards_[1]->inputs.names[14] = {u"Line 15", u"Rear"};
    const Texts t = Source(TarnST_LIVEIN, 3);
    EXPECT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.name, "Line 15");
    EXPECT_EQ(t.bank, "Rear");
    // Both boards get the same channel number; it is not shifted by the board's position. Board 0
    // knows no such channel, so the question goes on to board 1.
    EXPECT_EQ(boards_[0]->inputs.asked, std::vector<ULONG>{14});
    EXPECT_EQ(boards_[1]->inputs.asked, std::vector<ULONG>{14});
}

TEST_F(NamingTest, BridgeAndMonitorTargets) {
    Attach(1, true);
    Factory(engine_)->first = 64;
    Factory(engine_)->last = 65;
    // This number, not the board's index 0, appears in the bank text as "(#3)".
    Factory(boards_[0])->boardNumber = 3;
    State().m_nMonitorBoard = 0;

    const Texts left = Target(TarnTT_LIVEOUT, 64), right = Target(TarnTT_LIVEOUT, 65);
    EXPECT_EQ(left.name, "Left");
    EXPECT_EQ(right.name, "Right");
    EXPECT_EQ(left.bank, "Monitor Jack (#3)");
    EXPECT_EQ(right.hr, S_OK);

    // Bridge ids count from zero and the names from one, so id 1 is "AB2".
    EXPECT_EQ(Target(TarnTT_VIRTUAL_ASIO_LIVEOUT, 1).name, "AB2");
    // With ReWire on, the same target type loses its name, unlike the inputs, which become "RW1".
    State().m_bReWireActive = true;
    const Texts rewire = Target(TarnTT_VIRTUAL_ASIO_LIVEOUT, 0);
    EXPECT_EQ(rewire.name, "Not usable");
    EXPECT_EQ(rewire.bank, "Rewire");

    // Outside the range the engine names it, with the table laid over.
    engine_->outputs.names[2] = {u"Out 3", u"Bank B"};
    // The empty bank here leaves "Bank B" of the engine in place while the name is replaced.
    State().m_ChannelNames.SetOutputLiveName(0, 2, CLiveName{2, u"", u"Mains L"});
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 2).name, "Mains L");
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 2).bank, "Bank B");
}

// Without the engine the range comes from the board. It is four ids wide here, and only id 10, its
// first, is "Left".
TEST_F(NamingTest, BoardMonitorRangeNamesFirstLeftAndTheRestRight) {
    Attach(1, false);
    Factory(boards_[0])->first = 10;
    Factory(boards_[0])->last = 13;
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 10).name, "Left");
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 11).name, "Right");
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 13).name, "Right");
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 13).bank, "Monitor Jack");
}

TEST_F(NamingTest, DsdWithoutMonitoringHardwareRefusesTheRange) {
    Attach(1, false);
    Factory(boards_[0])->first = 10;
    Factory(boards_[0])->last = 11;
    // Refusal takes both this and a DSD mode; the PCM half below succeeds with the same board.
    Factory(boards_[0])->monitored = 0;
    State().m_nAudioMode = TarnAM_DSD64;
    ULONG first = 0, last = 0;
    EXPECT_EQ(manager_->GetMonitoringRange(&first, &last), E_ACCESSDENIED);
    // The outputs started at 0, so this proves that a refusal overwrites them.
    EXPECT_EQ(first, static_cast<ULONG>(-1));
    EXPECT_EQ(last, static_cast<ULONG>(-1));
    // Ids of the range are then the board's own channels ("Not usable" in DSD when unnamed).
    EXPECT_EQ(Target(TarnTT_LIVEOUT, 10).name, "Not usable");

    State().m_nAudioMode = TarnAM_PCM;
    EXPECT_EQ(manager_->GetMonitoringRange(&first, &last), S_OK);
    EXPECT_EQ(first, 10u);
    EXPECT_EQ(manager_->GetMonitoringRange(nullptr, &last), E_INVALIDARG);
}

TEST_F(NamingTest, NullOutputsAndRecordsAreRefused) {
    Attach(1, false);
    tagTarnSOURCE s{TarnST_VIRTUAL_ASIO_LIVEIN, 0, TarnOM_NONE};
    tagTarnTARGET t{TarnTT_VIRTUAL_ASIO_LIVEOUT, 0, TarnOM_NONE};
    LPWSTR text = nullptr;
    EXPECT_EQ(manager_->GetSourceName(&s, nullptr, &text), E_INVALIDARG);
    EXPECT_EQ(manager_->GetSourceName(&s, &text, nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->GetSourceName(nullptr, &text, &text), E_INVALIDARG);
    EXPECT_EQ(manager_->GetTargetName(&t, nullptr, &text), E_INVALIDARG);
    // The valid pointer passed beside a null one is left untouched by the refused calls.
    EXPECT_EQ(text, nullptr);
    LONG value = 0;
    EXPECT_EQ(manager_->GetSourceChannelInfo(&s, &value), E_INVALIDARG);  // not a live input
    // Now the type is acceptable, so the null value pointer is the only reason left to refuse.
    s.nSourceType = TarnST_LIVEIN;
    EXPECT_EQ(manager_->GetSourceChannelInfo(&s, nullptr), E_INVALIDARG);
}

TEST_F(NamingTest, NameTableLookups) {
    CChannelNameTable table;
    // Filled beforehand, so the checks below show that a failed lookup resets the record.
    CLiveName record{7, u"b", u"n"};
    EXPECT_EQ(table.GetInputName(0, &record), E_INVALIDARG);
    EXPECT_EQ(record.id, -1);
    EXPECT_TRUE(record.name.empty());
    // Writing index 2 into an empty table also brings indexes 0 and 1 into being as empty entries.
    table.SetInputName(2, CLiveName{2, u"bank", u"name"});
    EXPECT_EQ(table.GetInputName(2, &record), S_OK);
    EXPECT_EQ(record.name, u"name");
    EXPECT_EQ(table.GetInputName(1, &record), S_OK);  // inside the table, empty entry
    EXPECT_EQ(record.id, -1);
    // Inputs and outputs are kept apart: the input written at 2 gives no output there.
    EXPECT_EQ(table.GetOutputName(2, &record), E_INVALIDARG);
    EXPECT_EQ(table.GetInputName(2, nullptr), E_INVALIDARG);

    CChannelNameSets sets;
    // The sets run from 0 to 7, so 8 is the first index refused.
    EXPECT_EQ(sets.GetInputLiveName(8, 0, &record), E_INVALIDARG);
    EXPECT_EQ(sets.SetInputLiveName(8, 0, {}), E_INVALIDARG);

    // PCM picks its set by rate family. The other modes have their own, so 352.8 kHz gives 4 for
    // DXD and 7 for DSD256.
    EXPECT_EQ(GetChannelNameSet(TarnSR_44100, TarnAM_PCM), 0u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_88200, TarnAM_PCM), 1u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_192000, TarnAM_PCM), 2u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_384000, TarnAM_PCM), 3u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_352800, TarnAM_DXD), 4u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_352800, TarnAM_DSD256), 7u);
    EXPECT_EQ(GetChannelNameSet(TarnSR_352800, TarnAM_BESTCHOICE), 0u);
}

TEST_F(NamingTest, ChannelCodes) {
    Attach(1, true);
    Factory(engine_)->first = 64;
    Factory(engine_)->last = 65;
    State().m_nSamplingRate = TarnSR_96000;
    // Source id 2 at 96 kHz is channel 2 * 2 = 4.
    engine_->inputs.codes[4] = 7;
    // A decoy: output 65 lies in the monitoring range, so its code must come back as 0 and the
    // engine must not be asked.
    engine_->outputs.codes[65] = 9;
    tagTarnSOURCE s{TarnST_LIVEIN, 2, TarnOM_NONE};
    LONG value = -5;
    EXPECT_EQ(manager_->GetSourceChannelInfo(&s, &value), S_OK);
    EXPECT_EQ(value, 7);
    tagTarnTARGET t{TarnTT_LIVEOUT, 65, TarnOM_NONE};
    EXPECT_EQ(manager_->GetTargetChannelInfo(&t, &value), S_OK);  // a monitor output
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(engine_->outputs.asked.empty());
}

TEST_F(NamingTest, BoardChannelCodesFailWhenNoBoardAnswers) {
    Attach(2, false);
    boards_[1]->outputs.codes[5] = 3;
    tagTarnTARGET t{TarnTT_LIVEOUT, 5, TarnOM_NONE};
    LONG value = -5;
    EXPECT_EQ(manager_->GetTargetChannelInfo(&t, &value), S_OK);
    EXPECT_EQ(value, 3);
    // No board holds a code for 6, so the call fails and still sets the value to 0.
    t.uTargetID = 6;
    EXPECT_EQ(manager_->GetTargetChannelInfo(&t, &value), E_FAIL);
    EXPECT_EQ(value, 0);
}

TEST_F(NamingTest, RefreshesRunOnEveryHandlerAndFailWithoutOne) {
    EXPECT_EQ(manager_->UpdateResourcesName(), E_FAIL);
    EXPECT_EQ(manager_->UpdateChannelInfo(), E_FAIL);
    Attach(2, false);
    EXPECT_EQ(manager_->UpdateResourcesName(), S_OK);
}

// A call inside a call on one thread passes the guard even while an exclusive operation waits
// for the calls to drain: the monitoring range that GetTargetName asks must not block.
TEST_F(NamingTest, TargetNameAsksTheGuardedRangeWithoutBlocking) {
    Attach(1, false);
    Factory(boards_[0])->first = 10;
    Factory(boards_[0])->last = 11;
    // Declared outside the block so that it can be joined after the outer guard is gone.
    std::thread exclusive;
    {
        // This open call keeps EnterExclusive waiting. The block must end before the join, or both
        // threads would wait for each other.
        CManagerCallGuard outer(State().m_guard);
        // Checked before the thread starts, because leaving the test with a joinable std::thread
        // ends the process.
        ASSERT_TRUE(outer.Entered());
        exclusive = std::thread([&] {
            State().m_guard.EnterExclusive();
            State().m_guard.LeaveExclusive();
        });
        while (!State().m_guard.IsExclusive()) std::this_thread::yield();
        EXPECT_EQ(Target(TarnTT_LIVEOUT, 11).name, "Right");
    }
    exclusive.join();
}

}  // namespace
}  // namespace tarn::com::testing
