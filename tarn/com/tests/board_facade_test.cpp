/*
 * Drives a manager's board-facing interfaces against fake boards and checks which board a call
 * reaches, what command and argument it carries and which HRESULT comes back. The fixture creates
 * a manager without boards; a test attaches some with Boards, makes its calls and reads the fakes'
 * call lists through Sent or Calls. Both readers empty the lists, so one test can run many checks
 * in sequence, each seeing what came after the last reading. Other tests cover reference counts of
 * listed handlers, levels kept in the registry, refusal while the manager closes, and studio
 * record handles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/kernel/dc_commands.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

// Relative to the current user's key. The tests open it to inspect what a level setter wrote and
// to show that loading does not create it.
constexpr std::u16string_view kDuaKey = u"SOFTWARE\\Corvane\\Tarn\\Settings\\Dua";

// The defaulted comparison lets whole vectors be matched with EXPECT_EQ, so a missing, extra or
// reordered command fails just as a wrong argument does.
struct Command {
    int board;
    ULONG command;
    ULONG argument;
    bool operator==(const Command&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a mismatch; without it a
// failure would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Command& c) {
    return os << "board " << c.board << " command " << c.command << " argument " << c.argument;
}

class BoardFacadeTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use manager_
    // without checking it.
    void SetUp() override { ASSERT_EQ(MakeObject<CManager>(manager_), S_OK); }

    void Boards(int n) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (int i = 0; i < n; ++i) handlers.push_back(MakeHandler(kernel::kPlatformDspCards, 1));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        // Drops whatever attaching made the fakes record, so the test's first reading starts from
        // empty lists.
        Forget();
    }
    kernel::CKernelHandler* Board(ULONG i) { return manager_->State().BoardHandler(i); }

    // Every daughter-card command the boards received since the last call, in board order.
    std::vector<Command> Sent() {
        std::vector<Command> out;
        // Keeps only SendDCCommand entries, whose first two recorded arguments are the command and
        // its argument. The Forget below also clears the entries this filter skipped, so they
        // cannot be read afterwards.
        for (ULONG b = 0; b < manager_->State().BoardCount(); ++b)
            for (const auto& call : FactoryOf(Board(b))->calls)
                if (call.name == "SendDCCommand")
                    out.push_back({static_cast<int>(b), static_cast<ULONG>(call.args[0]),
                                   static_cast<ULONG>(call.args[1])});
        Forget();
        return out;
    }
    // The names of every other operation the boards received, forgetting them.
    std::vector<std::string> Calls(ULONG board) {
        std::vector<std::string> out;
        for (const auto& call : FactoryOf(Board(board))->calls) out.push_back(call.name);
        // Empties the lists of all boards, not just the one asked for, so a later reading of
        // another board sees only what came after this.
        Forget();
        return out;
    }
    void Forget() {
        for (ULONG b = 0; b < manager_->State().BoardCount(); ++b)
            FactoryOf(Board(b))->calls.clear();
    }

    CManagerCards& Cards() { return manager_->Cards(); }
    ULONG References() {
        // Release returns the count that remains after it, so the pair reads the count and leaves
        // it unchanged.
        manager_->AddRef();
        return manager_->Release();
    }

    // Members are destroyed in reverse order, so manager_ goes first, while the fake factories and
    // the temporary registry still exist. Keep it declared last.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

TEST_F(BoardFacadeTest, CardMethodsReachTheirHandlerAndAliasesReachTheSameMethod) {
    Boards(2);
    // Several interfaces of this object have methods with the same name. The casts below pick the
    // interface a call goes through, as a client's interface pointer would.
    CManagerCards& cards = Cards();
    // The alias positions send exactly what ITarnDC1 position 7 sends.
    ASSERT_EQ(static_cast<ITarnDC1&>(cards).SetDCFlag14(1), S_OK);
    const auto direct = Sent();
    // Stops the test unless exactly one command was sent. That makes direct[0] valid and keeps the
    // comparisons below from passing on two empty lists.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].board, 0) << "settings go to the main board";
    EXPECT_EQ(static_cast<ITarnDC3&>(cards).SetDCFlag14(1), S_OK);  // ITarnDC3 19
    EXPECT_EQ(Sent(), direct);
    EXPECT_EQ(static_cast<ITarnDC8&>(cards).SetDCFlag14(1), S_OK);  // ITarnDC8 8
    EXPECT_EQ(Sent(), direct);
    EXPECT_EQ(static_cast<ITarnDC2Ex&>(cards).SetDCFlag14(1), S_OK);
    EXPECT_EQ(Sent(), direct);

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        std::vector<Command> sent;  // empty with E_FAIL: refused before any handler
        HRESULT result;
    };
    LONG flag = -1;
    ULONG value = 0;
    // The three presence rows call same-shaped methods, and the interface or method chosen decides
    // which card is asked about. The DUAL row packs the channel above the value: channel 2 and
    // value 9 become 9 | 2 << 16 = 131081. The last two rows name boards that are not attached and
    // expect no command at all.
    const Case cases[] = {
        {"main: MADI setting 26",
         [&] { return static_cast<ITarnDC2Ex&>(cards).SetDCValue26(5); },
         {{0, kernel::kDCCommandSetWordClockHalfRate, 5}},
         S_OK},
        {"main: DUAL channel value 108",
         [&] { return static_cast<ITarnDC3&>(cards).SetDCValue108(2, 9); },
         {{0, kernel::kDCCommandSetPhantomPower, 9u | 2u << 16}},
         S_OK},
        {"main: AES status 70",
         [&] { return static_cast<ITarnDC8&>(cards).GetDCValue70(&value); },
         {{0, kernel::kDCCommandCardVariant, 0}},
         S_OK},
        {"board: ADAT presence on board 1",
         [&] { return static_cast<ITarnDC1&>(cards).IsPresent(1, &flag); },
         {{1, kernel::kDCCommandIsPresent, kernel::kDCPresenceADAT}},
         S_OK},
        {"board: DUAL presence on board 1",
         [&] { return static_cast<ITarnDC3&>(cards).IsPresent(1, &flag); },
         {{1, kernel::kDCCommandIsPresent, kernel::kDCPresenceDUAL}},
         S_OK},
        {"board: AES/EBU II presence on board 0",
         [&] { return static_cast<ITarnDC8&>(cards).IsPresent2(0, &flag); },
         {{0, kernel::kDCCommandIsPresent, kernel::kDCPresenceAESEBU2}},
         S_OK},
        {"board 16 asks no handler",
         [&] { return static_cast<ITarnDC1&>(cards).IsPresent(16, &flag); },
         {},
         E_FAIL},
        {"a board without handler",
         [&] { return static_cast<ITarnDC0&>(cards).IsPresent(2, &flag); },
         {},
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presence answers are kept by each handler: forget them so the ask shows.
        Board(0)->DaughterCards().Reset();
        Board(1)->DaughterCards().Reset();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(BoardFacadeTest, WithoutAMainHandlerTheFacadeFails) {
    // Boards is not called, so the manager has no handler and each call below must fail by itself
    // instead of reaching for one.
    CManagerCards& cards = Cards();
    LONG flag = 0;
    EXPECT_EQ(static_cast<ITarnDC1&>(cards).SetDCFlag14(1), E_FAIL);
    EXPECT_EQ(cards.SetInputSelection(tagTarnDCInputSelection{}), E_FAIL);
    EXPECT_EQ(cards.SetDuaInputLevel(0, 1.0f), E_FAIL);
    EXPECT_EQ(static_cast<ITarnOndrel2&>(cards).GetVideoInputTermination(0, &flag), E_FAIL);
    EXPECT_EQ(cards.IsBoardRevisionMonitored(0, &flag, 1), E_FAIL);
    // Both getters that were given flag failed, and it still holds the 0 it started with.
    EXPECT_EQ(flag, 0);
}

TEST_F(BoardFacadeTest, BoardSettingsTakeTheLowByteOfTheBoard) {
    Boards(2);
    ITarnOndrel2& ondrel = Cards();
    LONG value = 0;
    // 0x101 is 257, whose low byte is 1, so the call lands on board 1.
    EXPECT_EQ(ondrel.GetWordClockTermination(0x101, &value),
              kernel::testing::AnswerFor("GetWordClockTermination"));
    EXPECT_EQ(Calls(1), std::vector<std::string>{"GetWordClockTermination"});
    EXPECT_EQ(Calls(0), std::vector<std::string>{});
    // 16 and 2 fit in one byte, so nothing is cut off; with two boards attached, neither number
    // has a handler.
    EXPECT_EQ(ondrel.SetRS422Direction(16, 1), E_FAIL);
    EXPECT_EQ(ondrel.SetRS422Direction(2, 1), E_FAIL);
    EXPECT_EQ(Calls(0).size() + Calls(1).size(), 0u);
    // The settings reach the card with the values its actions take: two words for 90, two
    // words and a third for 91, the varispeed code with its value for 93.
    EXPECT_EQ(ondrel.SetBoardSetting90(0, 5, 6, 7),
              kernel::testing::AnswerFor("SetBoardSetting90"));
    EXPECT_EQ(ondrel.SetBoardSetting91(0, 8, 9, 10),
              kernel::testing::AnswerFor("SetBoardSetting91"));
    EXPECT_EQ(ondrel.SetBoardVarispeed(0, 7, 2),
              kernel::testing::AnswerFor("SetBoardVarispeed"));
    // Read in place, since Calls would return only names and lose the arguments. The earlier
    // readings emptied the list, hence exactly three entries. The 7 given to SetBoardSetting90
    // does not arrive: its entry holds just 5 and 6.
    const auto& calls = FactoryOf(Board(0))->calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(calls[1].args, (std::vector<std::uint64_t>{8, 9, 10}));
    EXPECT_EQ(calls[2].args, (std::vector<std::uint64_t>{7, 2}));
}

TEST_F(BoardFacadeTest, BoardQueriesAndTheListOfHandlers) {
    Boards(2);
    tagTarnDCType type{};
    LONG dsp = 0;
    EXPECT_EQ(manager_->GetDCType(1, &type), S_OK);
    EXPECT_EQ(type, Board(1)->GetDCType());
    // The error for an absent board depends on the method: GetDCType and GetBoardDSPIndex answer
    // E_FAIL, while GetBoardName and GetBoardDCTypeName answer E_INVALIDARG.
    EXPECT_EQ(manager_->GetDCType(16, &type), E_FAIL);
    EXPECT_EQ(manager_->GetBoardDSPIndex(2, &dsp), E_FAIL);
    EXPECT_EQ(manager_->GetBoardDSPIndex(0, &dsp), S_OK);
    EXPECT_EQ(dsp, Board(0)->GetDSPIndex());
    LPWSTR name = nullptr;
    EXPECT_EQ(Cards().GetBoardName(2, &name), E_INVALIDARG);
    EXPECT_EQ(Cards().GetBoardDCTypeName(2, &name), E_INVALIDARG);

    // A baseline, so the checks below depend on the difference and not on how many references the
    // manager already has.
    const ULONG before = References();
    ITarnDC** list = nullptr;
    ULONG count = 0;
    ASSERT_EQ(manager_->ListITarnDCs(&list, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0], static_cast<ITarnDC*>(Board(0)));
    EXPECT_EQ(list[1], static_cast<ITarnDC*>(Board(1)));
    EXPECT_EQ(References(), before + 2) << "one reference per pointer handed out";
    // Each listed pointer carries a reference that counts on the manager and needs its own
    // Release; CoTaskMemFree frees just the array. With two boards the count goes from before + 2
    // back to before.
    for (ULONG i = 0; i < count; ++i) list[i]->Release();
    CoTaskMemFree(list);
    EXPECT_EQ(References(), before);
}

TEST_F(BoardFacadeTest, NoBoardsListNothing) {
    // Both outputs start with junk, a non-null pointer and 5, to show that the call overwrites
    // them even when there is nothing to list.
    ITarnDC** list = reinterpret_cast<ITarnDC**>(0x10);
    ULONG count = 5;
    ASSERT_EQ(manager_->ListITarnDCs(&list, &count), S_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(BoardFacadeTest, DuaLevelsBecomeCardCodes) {
    Boards(1);
    ITarnDua& dua = Cards();
    // Non-finite levels are refused with E_INVALIDARG, yet finite ones as extreme as 1.0e9 or
    // -3.0e38 are accepted and turned into a code. A channel past the end, such as input 4 or
    // monitor 2, gives E_FAIL instead.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT result;
        // Outputs and monitors send a command per channel. An output at 0 dB gives 48 and at -6.5
        // dB gives 60; a monitor at -10 dB gives 20. Levels out of range are not pulled to the
        // nearest end as for inputs: an output at 30 dB and one at -3.0e38 both give 227, and so
        // does a monitor at +3 dB.
        std::vector<Command> sent;
    };
    // The rows run in order on one manager and build on each other. A single command carries all
    // four inputs, two bits each, with input n at bit 2n. Input 1 at 12 dB has code 1, so 1 << 2 =
    // 4; input 3 at its top code adds 3 << 6 = 192, giving 196; taking input 3 back to code 0
    // leaves 4 again.
    const Case cases[] = {
        {"input 1 at 12 dB, the others 0",
         [&] { return dua.SetDuaInputLevel(1, 12.0f); },
         S_OK,
         {{0, kernel::kDCCommandDuaInputs, 4}}},
        {"input 3 above the top code",
         [&] { return dua.SetDuaInputLevel(3, 1.0e9f); },
         S_OK,
         {{0, kernel::kDCCommandDuaInputs, 4 | 3u << 6}}},
        {"input 3 below zero",
         [&] { return dua.SetDuaInputLevel(3, -1.0e9f); },
         S_OK,
         {{0, kernel::kDCCommandDuaInputs, 4}}},
        {"output 0 at 0 dB",
         [&] { return dua.SetDuaOutputLevel(0, 0.0f); },
         S_OK,
         {{0, kernel::kDCCommandDuaOutput1, 48}}},
        {"output 1 at 30 dB",
         [&] { return dua.SetDuaOutputLevel(1, 30.0f); },
         S_OK,
         {{0, kernel::kDCCommandDuaOutput2, 227}}},
        {"output 2 far below",
         [&] { return dua.SetDuaOutputLevel(2, -3.0e38f); },
         S_OK,
         {{0, kernel::kDCCommandDuaOutput3, 227}}},
        {"output 3 at -6.5 dB",
         [&] { return dua.SetDuaOutputLevel(3, -6.5f); },
         S_OK,
         {{0, kernel::kDCCommandDuaOutput4, 60}}},
        {"monitor 1 at -10 dB",
         [&] { return dua.SetDuaMonitoringLevel(1, -10.0f); },
         S_OK,
         {{0, kernel::kDCCommandDuaMonitor2, 20}}},
        {"monitor 0 at +3 dB",
         [&] { return dua.SetDuaMonitoringLevel(0, 3.0f); },
         S_OK,
         {{0, kernel::kDCCommandDuaMonitor1, 227}}},
        {"NaN refused", [&] { return dua.SetDuaInputLevel(0, nan); }, E_INVALIDARG, {}},
        {"+inf refused", [&] { return dua.SetDuaOutputLevel(0, inf); }, E_INVALIDARG, {}},
        {"-inf refused", [&] { return dua.SetDuaMonitoringLevel(0, -inf); }, E_INVALIDARG, {}},
        {"input 4", [&] { return dua.SetDuaInputLevel(4, 0.0f); }, E_FAIL, {}},
        {"monitor 2", [&] { return dua.SetDuaMonitoringLevel(2, 0.0f); }, E_FAIL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(Sent(), c.sent);
    }
    // Starts at a value no row has set, so a getter that wrote nothing would be noticed.
    float level = 1.0f;
    EXPECT_EQ(dua.GetDuaInputLevel(1, &level), S_OK);
    EXPECT_EQ(level, 12.0f);
    EXPECT_EQ(dua.GetDuaOutputLevel(0, &level), S_OK);
    EXPECT_EQ(level, 0.0f) << "a refused level keeps the one before";
    EXPECT_EQ(dua.GetDuaInputLevel(4, &level), E_FAIL);
    EXPECT_EQ(dua.GetDuaMonitoringLevel(2, &level), E_FAIL);
}

TEST_F(BoardFacadeTest, DuaLevelsRoundTripThroughTheUserSettings) {
    Boards(1);
    ITarnDua& dua = Cards();
    // The setter counts channels from 0 and the stored names count from 1, so index 1 is kept as
    // Output2.
    ASSERT_EQ(dua.SetDuaOutputLevel(1, -6.5f), S_OK);
    // Full access, because the test later writes its own values through this same key.
    auto key = platform::RegistryKey::CurrentUser().Open(kDuaKey, platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    auto values = key.value.EnumValues();
    ASSERT_TRUE(values);
    ASSERT_EQ(values.value.size(), 1u) << "only the value changed is written";
    EXPECT_EQ(values.value[0].name, u"Output2");
    EXPECT_EQ(values.value[0].type, platform::REG_BINARY);
    // The stored data is the float's own four bytes, and -6.5 is exact in binary floating point,
    // so memcmp can compare them.
    const float expected = -6.5f;
    ASSERT_EQ(values.value[0].data.size(), 4u);
    EXPECT_EQ(std::memcmp(values.value[0].data.data(), &expected, 4), 0);

    // The load applies what is stored, 0.0 for what is missing or malformed.
    key.value.SetDword(u"Input1", 0x40000000);  // the bits of 2.0, but not a binary value
    const float four = 4.0f;
    key.value.SetBinary(u"Monitoring1",
                        std::span<const BYTE>(reinterpret_cast<const BYTE*>(&four), 4));
    // Discards the command that SetDuaOutputLevel sent, so the next reading holds just what the
    // load sends.
    Sent();
    Cards().LoadDuaSettings();
    // Ten commands: four inputs, four outputs, two monitors. The inputs command repeats because
    // each input applied sends the codes of all four. Input1 has the wrong registry type and
    // counts as 0.0, not 2.0. A level of 0.0 becomes 48 for an output and 0 for a monitor, and
    // Monitoring1 at 4.0 is out of range and gives 227. The order is checked too, including
    // command 38 between 34 and 35.
    const std::vector<Command> expectedSent = {
        {0, 30, 0},   {0, 30, 0},  {0, 30, 0},  {0, 30, 0},   // inputs, all 0.0
        {0, 33, 48},  {0, 34, 60}, {0, 38, 48}, {0, 35, 48},  // Output2 = -6.5
        {0, 31, 227}, {0, 32, 0},                             // Monitoring1 = 4.0
    };
    EXPECT_EQ(Sent(), expectedSent);
    float level = 1.0f;
    EXPECT_EQ(dua.GetDuaInputLevel(0, &level), S_OK);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(dua.GetDuaOutputLevel(1, &level), S_OK);
    EXPECT_EQ(std::memcmp(&level, &expected, 4), 0) << "read back bit for bit";
}

TEST_F(BoardFacadeTest, WithoutTheKeyNoLevelIsApplied) {
    Boards(1);
    // Without the key nothing is sent, unlike a single missing value under an existing key, which
    // is applied as 0.0.
    Cards().LoadDuaSettings();
    EXPECT_EQ(Sent(), std::vector<Command>{});
    EXPECT_FALSE(platform::RegistryKey::CurrentUser().Open(kDuaKey)) << "loading creates nothing";
}

TEST_F(BoardFacadeTest, SmallPositionsAnswerAsTheyShould) {
    Boards(2);
    // Written straight into the state so that the getter has a known answer for board 1.
    manager_->State().m_nBoardSerialNumber[1] = 4242;
    ULONG u = 0;
    LONG v = -1;
    EXPECT_EQ(manager_->GetNumberOfBoard(&u), S_OK);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(manager_->GetSerialNumber(1, &u), S_OK);
    EXPECT_EQ(u, 4242u);
    EXPECT_EQ(manager_->GetSerialNumber(2, &u), E_FAIL);
    EXPECT_EQ(manager_->GetManagerParameterA(&v), S_OK);
    EXPECT_EQ(v, 1) << "parameter A starts at 1";
    EXPECT_EQ(manager_->SetManagerParameterB(-7), S_OK);
    EXPECT_EQ(manager_->GetManagerParameterB(&v), S_OK);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(manager_->SetClientValue(99), S_OK);
    EXPECT_EQ(manager_->GetClientValue(&v), S_OK);
    EXPECT_EQ(v, 99);
    // Null is answered here with Win32 error 160 (0xA0) wrapped as an HRESULT, not with the
    // E_INVALIDARG that other getters below return.
    EXPECT_EQ(manager_->GetClientValue(nullptr), static_cast<HRESULT>(0x800700A0));
    ITarnManagerPrivate& priv = manager_->Platform();
    EXPECT_EQ(priv.SetPrivateValue(5), S_OK);
    EXPECT_EQ(priv.GetPrivateValue(&v), S_OK);
    EXPECT_EQ(v, 5);
    LPWSTR name = nullptr;
    // The assertion guards the read of name on the next line. The string is allocated for the
    // caller, who frees it with CoTaskMemFree.
    ASSERT_EQ(manager_->GetTimeCodeEventName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), manager_->State().m_strTimeCodeEventName);
    CoTaskMemFree(name);
    EXPECT_EQ(manager_->PreTranslateMessage(nullptr), S_OK) << "no window framework: not handled";
    LONG closeOK = 0;
    ITarnReWire& rewire = manager_->Effects();
    EXPECT_EQ(rewire.SetReWireStudio(nullptr), S_OK);
    EXPECT_EQ(rewire.IsReWireCloseOK(&closeOK, 0), S_OK);
    EXPECT_EQ(closeOK, 1);

    // Guarded positions are refused once the manager closes; the others still answer.
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT open;
        HRESULT closed;
    };
    // The null rows show the order of checks. For 86 and 103 the answer turns from E_INVALIDARG
    // into E_FAIL once the manager closes, so closing is tested before the pointer; 93 and 95 keep
    // E_INVALIDARG because closing does not affect them.
    const Case cases[] = {
        {"73", [&] { return manager_->Reserved73(0); }, E_NOTIMPL, E_FAIL},
        {"74", [&] { return manager_->Reserved74(0); }, E_NOTIMPL, E_FAIL},
        {"75", [&] { return manager_->Reserved75(); }, E_NOTIMPL, E_NOTIMPL},
        {"87", [&] { return manager_->Reserved87(0, 0, 0); }, E_NOTIMPL, E_NOTIMPL},
        {"78", [&] { return manager_->GetConstant78(&v); }, S_OK, S_OK},
        {"78 null", [&] { return manager_->GetConstant78(nullptr); }, E_INVALIDARG, E_INVALIDARG},
        {"86", [&] { return manager_->GetConstant86(&v); }, S_OK, E_FAIL},
        {"86 null", [&] { return manager_->GetConstant86(nullptr); }, E_INVALIDARG, E_FAIL},
        {"93 null", [&] { return manager_->GetManagerParameterA(nullptr); }, E_INVALIDARG,
         E_INVALIDARG},
        {"95 null", [&] { return manager_->GetManagerParameterB(nullptr); }, E_INVALIDARG,
         E_INVALIDARG},
        {"103 null", [&] { return manager_->GetManagerOption(nullptr); }, E_INVALIDARG, E_FAIL},
        {"37", [&] { return manager_->GetNumberOfBoard(&u); }, S_OK, S_OK},
        {"108", [&] { return manager_->SetClientValue(1); }, S_OK, E_FAIL},
        {"DCEx 14", [&] { return Cards().ResetInputNames(0); }, E_NOTIMPL, E_NOTIMPL},
        {"DCEx 27", [&] { return Cards().GetOutputAudioDataFormat(TarnAM_PCM, nullptr); },
         E_NOTIMPL, E_NOTIMPL},
        {"DCPrivate 3", [&] { return Cards().SendDCCommand(0, 0, nullptr); }, E_NOTIMPL, E_NOTIMPL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.open);
    }
    // Row 86 is the last one to store into v; the rows after it pass null, use u or fail. A new
    // row that writes v has to go before it.
    EXPECT_EQ(v, 5120) << "position 86";
    // Must follow the first pass, since from here on the guarded rows no longer give their open
    // result.
    manager_->State().m_guard.SetClosing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        // Closing refuses calls from other threads, so each call gets a fresh thread with no call
        // already inside. The join comes before hr is read, so the result is complete and there is
        // no race on it.
        std::thread([&] { hr = c.call(); }).join();
        EXPECT_EQ(hr, c.closed);
    }
}

TEST_F(BoardFacadeTest, SyncSourcesOfBoard0FallBackToTheMainHandler) {
    LPWSTR name = nullptr;
    EXPECT_EQ(manager_->GetSyncSourceName(0, TarnSS_INTERNAL, &name), E_FAIL)
        << "no handler at all";
    EXPECT_EQ(manager_->GetSyncSourceName(1, TarnSS_INTERNAL, &name), E_FAIL);
    Boards(1);
    // E_NOTIMPL is the success sign here: it comes from the board's back-end, whereas a call that
    // finds no handler gives E_FAIL, as board 1 still does.
    EXPECT_EQ(manager_->GetSyncSourceName(0, TarnSS_INTERNAL, &name), E_NOTIMPL)
        << "the board's back-end answers";
    EXPECT_EQ(manager_->GetSyncSourceName(1, TarnSS_INTERNAL, &name), E_FAIL);
    EXPECT_EQ(Cards().GetSyncSourceName(TarnSS_INTERNAL, &name), E_NOTIMPL) << "ITarnDCEx 28";
}

TEST_F(BoardFacadeTest, PacketCallsNeedAKnownStudioRecordAndAPacket) {
    Boards(1);
    auto record = std::make_unique<CStudioData>();
    record->m_pHandlers[0] = Board(0);
    // The manager takes over the record, and the returned value, cast to an integer, is the handle
    // a client would pass.
    const auto known =
        reinterpret_cast<ULONG_PTR>(manager_->Studios().AddStudioData(std::move(record)));
    // A genuine record that was never added, so its address is non-zero but unknown to the
    // manager.
    const CStudioData stranger;
    const auto unknown = reinterpret_cast<ULONG_PTR>(&stranger);
    studio::IStudioManager& link = manager_->Studios().StudioLink();
    // Opening yields a usable object for all three handles, even 0; the handle is judged when a
    // packet call is made.
    const auto none = link.OpenStudioKernel(0);
    const auto mine = link.OpenStudioKernel(known);
    const auto theirs = link.OpenStudioKernel(unknown);
    // An invented address that must not be dereferenced; the calls given it have to fail on their
    // handle first.
    auto* packet = reinterpret_cast<__tagTarnKernelAudioPacket*>(0x40);
    __tagTarnKernelAudioPacket* out = nullptr;
    DWORD status = 0;
    // Handle 0 and a null pointer both count as bad arguments and give E_INVALIDARG, while a
    // non-zero handle that matches no record gives E_FAIL.
    EXPECT_EQ(none->AllocKernelAudioPacket(&out, 16), E_INVALIDARG);
    EXPECT_EQ(mine->AllocKernelAudioPacket(nullptr, 16), E_INVALIDARG);
    EXPECT_EQ(mine->FreeKernelAudioPacket(nullptr), E_INVALIDARG);
    EXPECT_EQ(none->ResetKernelAudioPacket(packet), E_INVALIDARG);
    EXPECT_EQ(theirs->WaitKernelAudioPacket(packet, 0, &status), E_FAIL)
        << "a handle that is not a studio record is never read";
    EXPECT_EQ(theirs->FreeKernelAudioPacket(packet), E_FAIL);
}

}  // namespace
}  // namespace tarn::com
