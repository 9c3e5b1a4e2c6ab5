// The daughter-card interfaces, type and name queries, the board's pages and the default input
// and output names, over a back-end whose card answers like a fitted daughter card.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace daughter_cards_test {
namespace {

using testing::FakeFactory;

// One command as the back-end received it. `withResult` tells whether the caller passed a result
// pointer, and the default comparison lets a test check a whole log, order included.
struct Sent {
    ULONG command;
    ULONG argument;
    bool withResult;
    bool operator==(const Sent&) const = default;
};

// A back-end carrying one simulated daughter card.
class CardFactory : public FakeFactory {
public:
    explicit CardFactory(LONG platform) : FakeFactory(platform) {}

    // Each call is logged and its result cleared before a failure is chosen, so refused commands
    // also appear in `sent`. Failures come first, then presence answers, then `results`; a command
    // without an entry succeeds with 0.
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        sent.push_back({command, argument, result != nullptr});
        if (result != nullptr) *result = 0;
        // Only presence queries use up `failAsks`: with 1, the first query fails and the next gets
        // the real answer.
        if (command == kDCCommandIsPresent && failAsks > 0) {
            --failAsks;
            return E_FAIL;
        }
        // The stored status is returned as it is, so a test can also give a positive one such as
        // 41, which SUCCEEDED would accept.
        if (auto it = failCommands.find(command); it != failCommands.end()) return it->second;
        ULONG answer = 0;
        if (command == kDCCommandIsPresent) {
            answer = present.count(argument) ? 1 : 0;
        } else if (auto r = results.find(command); r != results.end()) {
            answer = r->second;
        }
        if (result != nullptr) *result = answer;
        return S_OK;
    }
    HRESULT GetBoardNumber(LONG* number) override {
        *number = board;
        return S_OK;
    }
    tagTarnSamplingRate GetSamplingRate() override { return rate; }
    // The entries are handed out by pointer into `inputTable`, so they stay valid only while this
    // back-end lives and the vector is not changed. When the table does not answer, neither output
    // is written.
    HRESULT GetInputChannelTable(ULONG* count, const ChannelTableEntry** table) override {
        if (!tableAnswers) return S_FALSE;
        *count = static_cast<ULONG>(inputTable.size());
        *table = inputTable.data();
        return S_OK;
    }
    HRESULT GetOutputChannelTable(ULONG* count, const ChannelTableEntry** table) override {
        *count = 0;
        *table = nullptr;
        return S_OK;
    }
    // The value 0x66 for parameter 66 is a marker: the error-text test looks for it as the
    // argument of the error-code command.
    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override {
        *value = parameter == 66 ? 0x66 : 0;
        return S_OK;
    }
    void* AsioHost() override { return asioHost; }

    // Presence queries asked for `code`.
    int Asks(ULONG code) const {
        // Adds the comparison itself, so each matching query counts 1. Failed queries are counted
        // too, as they are in the log.
        int n = 0;
        for (const Sent& s : sent) n += s.command == kDCCommandIsPresent && s.argument == code;
        return n;
    }
    std::vector<Sent> Commands(ULONG command) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.command == command) out.push_back(s);
        return out;
    }

    std::set<ULONG> present;
    std::map<ULONG, ULONG> results;
    std::map<ULONG, HRESULT> failCommands;
    int failAsks = 0;
    LONG board = 2;
    tagTarnSamplingRate rate = TarnSR_48000;
    bool tableAnswers = true;
    std::vector<ChannelTableEntry> inputTable;
    void* asioHost = nullptr;
    std::vector<Sent> sent;
};

// What the next back-end will be made with.
struct NextCard {
    std::set<ULONG> present;
    std::map<ULONG, ULONG> results;
    std::vector<ChannelTableEntry> table;
    tagTarnSamplingRate rate = TarnSR_48000;
    LONG board = 2;
    int failAsks = 0;
    void* asioHost = nullptr;
};
// The back-end is made inside the handler's Init by a plain function, which a test cannot hand
// anything to. Tests fill this before Init, and MakeCard copies it into the new back-end.
NextCard g_next;
// Points at the back-end made last without owning it, so it may be used only between Init and
// Uninit. Changes to `g_next` after Init do not reach it.
CardFactory* g_card = nullptr;

template <LONG Platform>
std::unique_ptr<CAbstractFactory> MakeCard(tagTarnSamplingRate, tagTarnAudioMode) {
    auto f = std::make_unique<CardFactory>(Platform);
    f->control = std::make_unique<testing::TestControl>();
    f->present = g_next.present;
    f->results = g_next.results;
    f->inputTable = g_next.table;
    f->rate = g_next.rate;
    f->board = g_next.board;
    f->failAsks = g_next.failAsks;
    f->asioHost = g_next.asioHost;
    // Noted before ownership passes to the caller, as this is the test's only way to reach the
    // back-end later.
    g_card = f.get();
    return f;
}

// The UI layer's page factory: records what it was asked for and makes counted pages.
struct FakePage final : IPropertyPage {
    // A page starts with one reference, which belongs to whoever asked for it, and takes one on
    // the formats page. It keeps a reference to the factory's counter, so the factory must outlive
    // its pages.
    FakePage(BoardPageArgs a, int& alive) : args(a), alive(alive) {
        ++alive;
        if (args.formatsPage != nullptr) args.formatsPage->AddRef();
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override {
        // The count is copied first because the members are gone after `delete this`, and the
        // return value still needs it.
        const LONG left = --refs;
        if (left == 0) {
            if (args.formatsPage != nullptr) args.formatsPage->Release();
            --alive;
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    BoardPageArgs args;
    int& alive;
    LONG refs = 1;
};

// Keeps the kinds in the order of creation, so tests can check the order of the pages as well as
// which were made.
struct RecordingPageFactory : IBoardPageFactory {
    IPropertyPage* CreatePage(const BoardPageArgs& args) override {
        kinds.push_back(args.kind);
        return new FakePage(args, alive);
    }
    std::vector<BoardPageKind> kinds;
    int alive = 0;
};

// Only counts and never deletes itself, so it can be a local variable or a fixture member. It
// starts at 1, and balanced use brings it back to 1.
struct Counted : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    LONG refs = 1;
};

// Takes over the string: the text is copied before the memory is freed. A null becomes "<null>",
// which makes a comparison fail with readable text instead of crashing.
std::u16string Take(LPWSTR text) {
    std::u16string value = text != nullptr ? std::u16string(text) : u"<null>";
    CoTaskMemFree(text);
    return value;
}

class DaughterCardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both globals outlive a test, so they are reset here to keep one test's card out of the
        // next.
        g_next = NextCard{};
        g_card = nullptr;
        previous_[0] = SetFactoryMaker(kPlatformDspCards, &MakeCard<kPlatformDspCards>);
        previous_[1] = SetFactoryMaker(kPlatformNativeHost, &MakeCard<kPlatformNativeHost>);
        previous_[2] = SetFactoryMaker(kPlatformTessel, &MakeCard<kPlatformTessel>);
        handler_.SetOwner(&owner_);
    }
    void TearDown() override {
        // The back-end goes first, while its owner still exists. The owner's count is checked at
        // the end, where a card interface that a test forgot to release shows up as more than 1.
        handler_.Uninit();
        SetFactoryMaker(kPlatformDspCards, previous_[0]);
        SetFactoryMaker(kPlatformNativeHost, previous_[1]);
        SetFactoryMaker(kPlatformTessel, previous_[2]);
        SetBoardPageFactory(nullptr);
        EXPECT_EQ(owner_.refs, 1) << "a reference was left on the owner";
    }

    // `present` is replaced on each call, but the other fields of `g_next` stay as the test set
    // them. An ASSERT in here ends only this helper, not the test that called it.
    void Init(LONG platform, std::set<ULONG> present, bool master = false) {
        g_next.present = std::move(present);
        HandlerInitArgs args;
        args.platform = platform;
        args.firstBoard = master ? 1 : 0;
        ASSERT_EQ(handler_.Init(args), S_OK);
        ASSERT_NE(g_card, nullptr);
    }

    // The caller gets a reference of its own and has to release it. The cast from void* is right
    // because the interface asked for is the one named by the type.
    template <class I>
    I* Card() {
        void* p = nullptr;
        EXPECT_EQ(handler_.QueryInterface(IidOf<I>(), &p), S_OK);
        return static_cast<I*>(p);
    }

    // Both strings belong to the caller, so the bank's name is freed here even though only the
    // channel's name is wanted.
    std::u16string InputName(ULONG i, LONG* bank = nullptr) {
        LPWSTR name = nullptr, bankName = nullptr;
        const HRESULT hr = handler_.GetInputChannelName(i, &name, &bankName);
        if (bank != nullptr) *bank = hr == S_OK ? 0 : -1;
        CoTaskMemFree(bankName);
        if (hr == E_FAIL) return u"Not Connected?";  // a channel without bank
        return Take(name);
    }
    std::u16string InputBank(ULONG i) {
        LPWSTR name = nullptr, bankName = nullptr;
        if (handler_.GetInputChannelName(i, &name, &bankName) != S_OK) return u"<no bank>";
        CoTaskMemFree(name);
        return Take(bankName);
    }
    std::u16string BankName(ULONG k) {
        LPWSTR name = nullptr;
        if (handler_.GetInputBankName(k, &name) != S_OK) return u"<refused>";
        return Take(name);
    }

    platform::testing::TempRegistry registry_;
    Counted owner_;
    CKernelHandler handler_;
    FactoryMaker previous_[3]{};
};

// ---- the card-specific interfaces ----

TEST_F(DaughterCardsTest, DualConverterCodes) {
    Init(kPlatformDspCards, {kDCPresenceDUAL});
    ITarnDC3* dual = Card<ITarnDC3>();
    ASSERT_NE(dual, nullptr);
    // Starting the handler and asking for an interface can send presence queries, so the log is
    // emptied before it is compared as a whole.
    g_card->sent.clear();
    EXPECT_EQ(dual->SetInputGain(0, 12.0f), S_OK);
    EXPECT_EQ(dual->SetInputGain(1, -12.0f), S_OK);
    // The gain range ends at 12. The refused value must leave no trace: the log below has two gain
    // commands, not three.
    EXPECT_EQ(dual->SetInputGain(0, 12.5f), E_INVALIDARG);
    EXPECT_EQ(dual->SetOutputLevel(3, -24.0f), S_OK);
    EXPECT_EQ(dual->SetOutputMute(3, 1), S_OK);
    EXPECT_EQ(dual->SetOutputMute(3, 0), S_OK);
    // The low half carries the code and the high half the channel. Gain 12 is code 0 and -12 is
    // code 63; level -24 is code 48. The last entry shows that unmuting sends the stored level
    // again, so muting must not overwrite it.
    EXPECT_EQ(g_card->sent,
              (std::vector<Sent>{{kDCCommandInputGain, 0, true},
                                 {kDCCommandInputGain, 63 | 1u << 16, true},
                                 {kDCCommandOutputLevel, 48 | 3u << 16, true},
                                 {kDCCommandOutputLevel, kDCOutputMuteCode | 3u << 16, true},
                                 {kDCCommandOutputLevel, 48 | 3u << 16, true}}));

    // The stored values are answered as a success: the page uses them.
    FLOAT gain = 0, level = 0;
    // 7 is neither of the two answers, so a call that succeeds without writing the value would be
    // noticed.
    LONG mute = 7;
    EXPECT_EQ(dual->GetInputGain(1, &gain), S_OK);
    EXPECT_EQ(gain, -12.0f);
    EXPECT_EQ(dual->GetOutputLevel(3, &level), S_OK);
    EXPECT_EQ(level, -24.0f);
    EXPECT_EQ(dual->GetOutputMute(3, &mute), S_OK);
    EXPECT_EQ(mute, 0);
    dual->Release();
}

TEST_F(DaughterCardsTest, ChannelAndPairBoundsAreCheckedBeforeAnythingIsSent) {
    Init(kPlatformDspCards, {kDCPresenceDUAL});
    ITarnDC3* dual = Card<ITarnDC3>();
    ASSERT_NE(dual, nullptr);
    g_card->sent.clear();
    FLOAT f = 0;
    LONG l = 0;
    ULONG u = 0;
    // The indexes are the first ones past the end: 4 where there are four channels, 2 where there
    // are two pairs. NaN is listed because it compares false with both ends of a range, so a plain
    // "below or above" test would let it through.
    const HRESULT refused[] = {
        dual->SetInputGain(4, 0.0f),    dual->GetInputGain(4, &f),
        dual->SetOutputLevel(4, -1.0f), dual->SetOutputLevel(0, 0.5f),
        dual->GetOutputLevel(4, &f),    dual->SetOutputMute(4, 1),
        dual->GetOutputMute(4, &l),     dual->SetDCFlag104(2, 1),
        dual->GetDCFlag105(2, &l),      dual->SetDCLevel106(2, 20),
        dual->GetDCLevel107(2, &l),     dual->SetDCValue108(4, 1),
        dual->GetDCValue109(4, &u),     dual->SetInputGain(0, std::nanf("")),
    };
    for (HRESULT hr : refused) EXPECT_EQ(hr, E_INVALIDARG);
    // Getters are included, so a bad index may not even cause a read from the card.
    EXPECT_TRUE(g_card->sent.empty());

    // The pair goes in the high half, as 1 << 16. Levels are sent as codes: 40 goes out as 2, and
    // an answer of 1 is read back as 20.
    EXPECT_EQ(dual->SetDCFlag104(1, 1), S_OK);
    EXPECT_EQ(dual->SetDCLevel106(1, 40), S_OK);
    g_card->results[kDCCommandGetMicGain] = 1;
    l = -5;
    EXPECT_EQ(dual->GetDCLevel107(1, &l), S_OK);
    EXPECT_EQ(l, 20);
    g_card->results[kDCCommandGetMicGain] = 9;  // an unknown answer leaves the value
    EXPECT_EQ(dual->GetDCLevel107(1, &l), S_OK);
    EXPECT_EQ(l, 20);
    // A status of the card's control (41: not open) is a failure, whatever its coding.
    g_card->failCommands[kDCCommandGetAnalogInputMode] = 41;
    // 41 is a positive number and would pass SUCCEEDED, so the code under test has to compare with
    // S_OK.
    EXPECT_EQ(dual->GetDCFlag105(0, &l), E_FAIL);
    EXPECT_EQ(g_card->Commands(kDCCommandSetAnalogInputMode),
              (std::vector<Sent>{{kDCCommandSetAnalogInputMode, 1u << 16 | 1, true}}));
    EXPECT_EQ(g_card->Commands(kDCCommandSetMicGain),
              (std::vector<Sent>{{kDCCommandSetMicGain, 1u << 16 | 2, true}}));
    dual->Release();
}

TEST_F(DaughterCardsTest, MadiModesCarryTheFlagInBit31AndMadi2IsItsOwnInterface) {
    Init(kPlatformDspCards, {kDCPresenceMADI});
    ITarnDC2* madi = Card<ITarnDC2>();
    ASSERT_NE(madi, nullptr);
    // Starts as a non-null pointer to show that a refused QueryInterface clears the output.
    void* ex = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler_.QueryInterface(IID_ITarnDC2Ex, &ex), E_NOINTERFACE);
    EXPECT_EQ(ex, nullptr);

    g_card->sent.clear();
    EXPECT_EQ(madi->SetDCChannelMode22(3, 1), S_OK);
    EXPECT_EQ(madi->SetDCChannelMode22(2, 0), S_OK);  // 2 is not a mode
    EXPECT_EQ(madi->SetDCChannelMode22(16, 5), S_OK);
    EXPECT_EQ(madi->SetDCChannelMode22(17, 0), S_OK);
    // Mode 3 with the flag gives 0x80000003, and flag 5 sets the same single bit, since it only
    // has to be non-zero. The values 2 and 17 are no modes and go out as 0, yet the calls succeed.
    EXPECT_EQ(g_card->Commands(kDCCommandSetMADIGroup),
              (std::vector<Sent>{{kDCCommandSetMADIGroup, 0x80000003u, false},
                                 {kDCCommandSetMADIGroup, 0, false},
                                 {kDCCommandSetMADIGroup, 0x80000010u, false},
                                 {kDCCommandSetMADIGroup, 0, false}}));
    g_card->failCommands[kDCCommandGetMADIGroup] = E_FAIL;
    // Starts at 99 to show that the output is cleared even when the card refuses.
    ULONG value = 99;
    EXPECT_EQ(madi->GetDCChannelMode23(1, &value), E_FAIL);
    EXPECT_EQ(value, 0u);
    g_card->results[kDCCommandGetMADIMode] = 2;
    LONG flag = 5;
    EXPECT_EQ(madi->GetDCFlag21(&flag), S_OK);
    EXPECT_EQ(flag, 0);  // only 1 is set

    // Identity: IUnknown through a card interface is the handler's.
    void* unknown = nullptr;
    void* direct = nullptr;
    // COM requires that asking for IUnknown gives the same pointer whichever interface is asked;
    // callers compare objects that way.
    ASSERT_EQ(madi->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(handler_.QueryInterface(IID_IUnknown, &direct), S_OK);
    EXPECT_EQ(unknown, direct);
    // The owner's own 1 plus `madi`, `unknown` and `direct`: references taken through the handler
    // and through a card interface are all counted on the owner.
    EXPECT_EQ(owner_.refs, 4);
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(direct)->Release();
    madi->Release();
}

// The card answers to both presence codes. The type is then plain MADI, and the newer card shows
// only through ITarnDC2Ex and IsMADI2Present.
TEST_F(DaughterCardsTest, Madi2AnswersBothInterfaces) {
    Init(kPlatformDspCards, {kDCPresenceMADI, kDCPresenceMADI2});
    ITarnDC2Ex* ex = Card<ITarnDC2Ex>();
    ASSERT_NE(ex, nullptr);
    g_card->sent.clear();
    EXPECT_EQ(ex->SetDCValue28(7), S_OK);
    EXPECT_EQ(g_card->sent, (std::vector<Sent>{{kDCCommandSetMuteOnDrift, 7, false}}));
    EXPECT_EQ(handler_.GetDCType(), TarnDCT_MADI);
    LONG madi2 = 0;
    EXPECT_EQ(handler_.IsMADI2Present(&madi2), S_OK);
    EXPECT_EQ(madi2, 1);
    ex->Release();
}

// Each group is a single bit with a command of its own, so 0x30000, two bits at once, is refused
// and nothing is sent. Reading gives back what the caller set, which can differ from what the card
// was sent.
TEST_F(DaughterCardsTest, AesChannelModesAndSettingsAreStoredOnlyWhenTheCardTakesThem) {
    Init(kPlatformDspCards, {kDCPresenceAESEBU});
    ITarnDC4* aes = Card<ITarnDC4>();
    ASSERT_NE(aes, nullptr);
    g_card->sent.clear();
    LONG mode = -1;
    EXPECT_EQ(aes->SetChannelMode(0x20000, 5), S_OK);
    EXPECT_EQ(aes->SetChannelMode(0x80000, 9), S_OK);  // passes as 0, stored as given
    EXPECT_EQ(aes->SetChannelMode(0x30000, 1), E_FAIL);
    EXPECT_EQ(g_card->sent,
              (std::vector<Sent>{{kDCCommandSRCMode2, 5, true}, {kDCCommandSRCMode4, 0, true}}));
    EXPECT_EQ(aes->GetChannelMode(0x20000, &mode), S_OK);
    EXPECT_EQ(mode, 5);
    EXPECT_EQ(aes->GetChannelMode(0x80000, &mode), S_OK);
    EXPECT_EQ(mode, 9);
    EXPECT_EQ(aes->GetChannelMode(3, &mode), E_FAIL);

    // A refused exchange and a card that answers non-zero both keep the old value.
    g_card->failCommands[kDCCommandSRCMode1] = E_FAIL;
    EXPECT_EQ(aes->SetChannelMode(0x10000, 4), E_FAIL);
    g_card->results[kDCCommandSRCMode3] = 1;
    EXPECT_EQ(aes->SetChannelMode(0x40000, 4), E_FAIL);
    g_card->results[kDCCommandAESSetting81] = 3;
    EXPECT_EQ(aes->SetDCValue81(2), E_FAIL);
    // Both groups still hold the initial 0, not the 4 of the failed calls: a value is stored only
    // after the card has accepted it.
    for (ULONG group : {0x10000u, 0x40000u}) {
        EXPECT_EQ(aes->GetChannelMode(group, &mode), S_OK);
        EXPECT_EQ(mode, 0) << group;
    }
    EXPECT_EQ(aes->GetDCValue81(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    // Any non-zero flag goes to the card as 1, but 4 is what is stored and read back.
    EXPECT_EQ(aes->SetDCFlag131(4), S_OK);
    EXPECT_EQ(aes->GetDCFlag131(&mode), S_OK);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(g_card->Commands(kDCCommandDSDOutputMapping),
              (std::vector<Sent>{{kDCCommandDSDOutputMapping, 1, true}}));

    void* second = nullptr;
    // ITarnDC8 is not offered, since this card reports only the first AES/EBU presence code.
    EXPECT_EQ(handler_.QueryInterface(IID_ITarnDC8, &second), E_NOINTERFACE);
    aes->Release();
}

// The card gets 17 in converted form, 0x10000, while GetSyncInput returns the 17 that was set.
// Reading the stored value sends nothing, so the log has one entry.
TEST_F(DaughterCardsTest, SyncInputIsConvertedForTheCardAndKept) {
    Init(kPlatformDspCards, {kDCPresenceTDIF});
    ITarnDC0* tdif = Card<ITarnDC0>();
    ASSERT_NE(tdif, nullptr);
    g_card->sent.clear();
    EXPECT_EQ(tdif->SetSyncInput(static_cast<tagTarnInputSignal>(17)), S_OK);
    tagTarnInputSignal signal{};
    EXPECT_EQ(tdif->GetSyncInput(&signal), S_OK);
    EXPECT_EQ(signal, 17);
    EXPECT_EQ(g_card->sent, (std::vector<Sent>{{kDCCommandSyncInput, 0x10000, true}}));
    tdif->Release();
}

TEST_F(DaughterCardsTest, PresenceIsAskedOnceAndAFailedAskIsAskedAgain) {
    // More failures than Init asks questions, so no presence answer is known when the test begins.
    g_next.failAsks = 100;  // the card does not answer while the handler starts
    Init(kPlatformDspCards, {kDCPresenceADAT});
    // One more failure: the first QueryInterface is refused, and the second has to ask again
    // instead of remembering a "no".
    g_card->failAsks = 1;
    void* p = nullptr;
    EXPECT_EQ(handler_.QueryInterface(IID_ITarnDC1, &p), E_NOINTERFACE);
    const int before = g_card->Asks(kDCPresenceADAT);
    EXPECT_EQ(handler_.QueryInterface(IID_ITarnDC1, &p), S_OK);  // answers late: present
    static_cast<IUnknown*>(p)->Release();
    for (int i = 0; i < 3; ++i) {
        LONG present = 0;
        static_cast<ITarnDC1*>(p)->IsPresent(0, &present);
        EXPECT_EQ(present, 1);
    }
    EXPECT_EQ(handler_.GetDCType(), TarnDCT_ADAT);
    // Only the second QueryInterface added a query; IsPresent and GetDCType used the remembered
    // answer.
    EXPECT_EQ(g_card->Asks(kDCPresenceADAT), before + 1);

    // The two shared features are asked every time.
    LONG feature = 0;
    static_cast<ITarnDC1*>(p)->IsDCFeature2Present(&feature);
    static_cast<ITarnDC1*>(p)->IsDCFeature2Present(&feature);
    EXPECT_EQ(g_card->Asks(kDCPresenceFeature2), 2);
}

// A card may answer to several codes but gets one type, so the order of the checks matters: TDIF
// goes before ADAT, DUAL before AES/EBU, and AES/EBU before SDIF. No card is a success with an
// empty name.
TEST_F(DaughterCardsTest, TypeOrderAndNames) {
    struct Case {
        std::set<ULONG> present;
        tagTarnDCType type;
        std::u16string name;
    };
    const Case cases[] = {
        {{}, TarnDCT_UNKNOWN, u""},
        {{kDCPresenceADAT}, TarnDCT_ADAT, u"ADAT"},
        {{kDCPresenceADAT, kDCPresenceTDIF}, TarnDCT_TDIF, u"TDIF"},
        {{kDCPresenceMADI2}, TarnDCT_MADI2, u"MADI"},
        {{kDCPresenceDUAL, kDCPresenceAESEBU}, TarnDCT_DUAL, u"DUAL"},
        {{kDCPresenceAESEBU, kDCPresenceSDIF}, TarnDCT_AESEBU, u"AES/EBU"},
        {{kDCPresenceSDIF}, TarnDCT_SDIF, u"SDIF"},
        {{kDCPresenceAESEBU2}, TarnDCT_AESEBU_II, u"AES/EBU II"},
    };
    for (const Case& c : cases) {
        Init(kPlatformDspCards, c.present);
        EXPECT_EQ(handler_.GetDCType(), c.type);
        LPWSTR name = nullptr;
        EXPECT_EQ(handler_.GetDCName(&name), S_OK);
        EXPECT_EQ(Take(name), c.name);
        // The next round needs a new back-end, because `present` is copied only when one is made.
        handler_.Uninit();
    }
    LPWSTR name = nullptr;
    // With no back-end the name is an error, unlike the empty name for a board without a card.
    EXPECT_EQ(handler_.GetDCName(&name), E_FAIL);
}

// The listed codes have texts of their own; 12 stands for one that has none and must still
// succeed, with "Error unknown".
TEST_F(DaughterCardsTest, ErrorTextFollowsTheCardsCode) {
    Init(kPlatformDspCards, {});
    ITarnDCPrivate* priv = Card<ITarnDCPrivate>();
    ASSERT_NE(priv, nullptr);
    const std::pair<ULONG, std::u16string> cases[] = {
        {0, u"No error"},
        {10, u"The revision of this Ondrel is not compatible with this daughtercard"},
        {11, u"Low level running mode not supported"},
        {20, u"FPGA Download failed"},
        {21, u"IIC error"},
        {12, u"Error unknown"},
    };
    for (const auto& [code, text] : cases) {
        g_card->results[kDCCommandErrorCode] = code;
        LPWSTR answer = nullptr;
        EXPECT_EQ(priv->GetDCErrorText(&answer), S_OK);
        EXPECT_EQ(Take(answer), text);
    }
    // The argument is the board's parameter 66, which the back-end answers with 0x66.
    EXPECT_EQ(g_card->Commands(kDCCommandErrorCode).back(),
              (Sent{kDCCommandErrorCode, 0x66, true}));
    g_card->failCommands[kDCCommandErrorCode] = E_FAIL;
    LPWSTR answer = nullptr;
    EXPECT_EQ(priv->GetDCErrorText(&answer), E_FAIL);
    EXPECT_EQ(answer, nullptr);
    priv->Release();
}

// ---- property pages ----

TEST_F(DaughterCardsTest, PagesForTheMasterBoardItsCardAndDebug) {
    RecordingPageFactory pages;
    Counted formats;
    SetBoardPageFactory(&pages);
    Init(kPlatformDspCards, {kDCPresenceADAT}, /*master=*/true);
    auto debug = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    ASSERT_TRUE(debug);
    // Set after Init, so the debug switch has to be read when the pages are made, not when the
    // handler starts.
    debug.value.SetDword(u"DCDebug", 1);

    IPropertyPage** block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(handler_.CreateBoardPropertyPages(nullptr, &block, &count, &formats), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(pages.kinds,
              (std::vector<BoardPageKind>{BoardPageKind::MasterBoard, BoardPageKind::ADAT,
                                          BoardPageKind::DCDebug}));
    // The first reference plus one for each of the three pages.
    EXPECT_EQ(formats.refs, 4);
    // The caller owns the pages and the block separately: each page is released first, then the
    // array is freed. The two counts afterwards show that nothing was kept.
    for (ULONG i = 0; i < count; ++i) block[i]->Release();
    CoTaskMemFree(block);
    EXPECT_EQ(pages.alive, 0);
    EXPECT_EQ(formats.refs, 1);
}

TEST_F(DaughterCardsTest, EveryPageAtOnceFitsItsBlock) {
    // A card that says yes to every question: the master, seven card pages and debug.
    RecordingPageFactory pages;
    SetBoardPageFactory(&pages);
    // With each presence code answered, the block gets its largest number of entries, 1 + 7 + 1 =
    // 9. A block sized for fewer would be written past its end.
    Init(kPlatformDspCards, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true);
    platform::RegistryKey::LocalMachine()
        .Create(u"Software\\Corvane\\Tarn\\Debug")
        .value.SetDword(u"DCDebug", 1);
    IPropertyPage** block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(handler_.CreateBoardPropertyPages(nullptr, &block, &count, nullptr), S_OK);
    ASSERT_EQ(count, 9u);
    EXPECT_EQ(pages.kinds.back(), BoardPageKind::DCDebug);
    // Index 0 is the master page and 1 to 7 are the card pages, so this is the last card page,
    // just before debug.
    EXPECT_EQ(pages.kinds[7], BoardPageKind::AESEBU2);
    for (ULONG i = 0; i < count; ++i) block[i]->Release();  // ASan sees every entry
    CoTaskMemFree(block);
    EXPECT_EQ(pages.alive, 0);
}

TEST_F(DaughterCardsTest, OnlyTheDebugPageOrNoFactoryAnswersFalse) {
    RecordingPageFactory pages;
    Init(kPlatformDspCards, {kDCPresenceADAT}, true);
    // The outputs start with junk, so the test sees that both are cleared even when nothing is
    // made.
    IPropertyPage** block = reinterpret_cast<IPropertyPage**>(1);
    ULONG count = 9;
    // No page factory: nothing is made.
    EXPECT_EQ(handler_.CreateBoardPropertyPages(nullptr, &block, &count, nullptr), S_FALSE);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0u);

    handler_.Uninit();
    SetBoardPageFactory(&pages);
    Init(kPlatformDspCards, {}, false);
    platform::RegistryKey::LocalMachine()
        .Create(u"Software\\Corvane\\Tarn\\Debug")
        .value.SetDword(u"DCDebug", 1);
    // S_FALSE does not mean an empty block: the debug page is there, and the caller must release
    // it and free the block as after S_OK.
    EXPECT_EQ(handler_.CreateBoardPropertyPages(nullptr, &block, &count, nullptr), S_FALSE);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(pages.kinds, (std::vector<BoardPageKind>{BoardPageKind::DCDebug}));
    block[0]->Release();
    CoTaskMemFree(block);
}

TEST_F(DaughterCardsTest, NativeHostWithAnAsioDriverGetsItsPage) {
    RecordingPageFactory pages;
    SetBoardPageFactory(&pages);
    // Only the address matters. It serves as a recognisable pointer that has to arrive unchanged
    // in the page's arguments.
    int asioHost = 0;
    g_next.asioHost = &asioHost;
    Init(kPlatformNativeHost, {});
    IPropertyPage** block = nullptr;
    ULONG count = 0;
    EXPECT_EQ(handler_.CreateBoardPropertyPages(nullptr, &block, &count, nullptr), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(static_cast<FakePage*>(block[0])->args.asioHost, &asioHost);
    EXPECT_EQ(static_cast<FakePage*>(block[0])->args.handler, &handler_);
    EXPECT_EQ(static_cast<FakePage*>(block[0])->args.manager, &owner_);
    block[0]->Release();
    CoTaskMemFree(block);
}

// ---- input and output names ----

ChannelTableEntry Entry(LONG channel, LONG first, LONG last) {
    return ChannelTableEntry{channel, 0, {first, last}};
}

// Optical B starts at index 8, so 9 to 10 become "2 to 3" within that bank, while 3 becomes "4" in
// Optical A. The "#2" in the bank names is the board number the back-end gives.
TEST_F(DaughterCardsTest, AdatNamesFromTheCardsTable) {
    // The odd entries test the bounds: a last index of -1, indexes of 200 and 500 beyond the
    // names, a first index of -1, and channel 1000, which must not be written outside the
    // handler's own table.
    g_next.table = {Entry(5, 3, 3),   Entry(6, 9, 10),   Entry(7, 4, -1),  Entry(8, 200, 200),
                    Entry(9, -1, -1), Entry(10, 2, 500), Entry(1000, 1, 1)};
    Init(kPlatformDspCards, {kDCPresenceADAT});
    EXPECT_EQ(BankName(0), u"ADAT (#2) Optical A");
    EXPECT_EQ(BankName(1), u"ADAT (#2) Optical B");
    EXPECT_EQ(InputName(5), u"4");
    EXPECT_EQ(InputBank(5), u"ADAT (#2) Optical A");
    EXPECT_EQ(InputName(6), u"2 to 3");
    EXPECT_EQ(InputBank(6), u"ADAT (#2) Optical B");
    EXPECT_EQ(InputName(7), u"Not usable");
    // Indexes outside the card's tables.
    for (ULONG c : {8u, 9u, 10u}) EXPECT_EQ(InputBank(c), u"<no bank>") << c;
    LPWSTR name = nullptr, bank = nullptr;
    EXPECT_EQ(handler_.GetInputChannelName(8, &name, &bank), E_FAIL);
    // Channels the table leaves out.
    EXPECT_EQ(handler_.GetInputChannelName(4, &name, &bank), E_FAIL);
    EXPECT_EQ(handler_.GetInputChannelName(127, &name, &bank), E_FAIL);
    // Resetting reads the same table again, so the names come out unchanged.
    EXPECT_EQ(handler_.ResetInputNames(0), S_OK);
    EXPECT_EQ(InputName(5), u"4");
}

// There are always eight banks, but a higher rate leaves fewer channels in each. At 96 kHz a bank
// has four, so bank 7 starts at 7 * 4 + 1 = 29; at 384 kHz it has one, so bank 7 is channel 8.
// Numbers are padded to two places.
TEST_F(DaughterCardsTest, MadiBankNamesFollowTheRateFamily) {
    g_next.board = 1;
    g_next.rate = TarnSR_96000;
    Init(kPlatformDspCards, {kDCPresenceMADI});
    EXPECT_EQ(BankName(0), u"MADI  1- 4 (#1) ");
    EXPECT_EQ(BankName(7), u"MADI 29-32 (#1) ");
    // The rate is copied into the back-end when it is made, so a new one only counts after another
    // Init.
    handler_.Uninit();
    g_next.rate = TarnSR_384000;
    Init(kPlatformDspCards, {kDCPresenceMADI});
    EXPECT_EQ(BankName(0), u"MADI  1 (#1) ");
    EXPECT_EQ(BankName(7), u"MADI  8 (#1) ");
}

// Plain names count from 1 within a bank of eight: index 17 is 17 - 16 + 1 = 2. XLR names go by
// pairs: index 20 is 4 within its bank, so connector 4 / 2 + 1 = 3, and even means left. The SRC
// variant changes the name of bank 0 but not of bank 2.
TEST_F(DaughterCardsTest, CardNamesTables) {
    struct Case {
        std::set<ULONG> present;
        ULONG value70;
        std::u16string bank0, bank2;
        LONG shortIndex;
        std::u16string shortName;
    };
    const Case cases[] = {
        {{kDCPresenceTDIF}, 0, u"TDIF (#2) Front", u"TDIF (#2) Rear1", 17, u"2"},
        {{kDCPresenceDUAL}, 0, u"DUAL (#2) AES/EBU", u"", 9, u"2"},
        {{kDCPresenceDUAL}, 0, u"DUAL (#2) AES/EBU", u"", 3, u"XLR2.R"},
        {{kDCPresenceAESEBU},
         kDCVariantAESEBUSRC,
         u"AES/EBU SRC (#2) Front",
         u"AES/EBU (#2) Rear1",
         20,
         u"XLR3.L"},
        {{kDCPresenceAESEBU}, 0, u"AES/EBU (#2) Front", u"AES/EBU (#2) Rear1", 1, u"XLR1.R"},
        {{kDCPresenceSDIF}, 0, u"SDIF (#2) Front", u"SDIF (#2) Rear1", 11, u"4"},
        {{kDCPresenceAESEBU2},
         kDCVariantAESEBU2SRC,
         u"AES/EBU II SRC (#2) Front",
         u"AES/EBU II (#2) Rear1",
         0,
         u"XLR1.L"},
    };
    for (const Case& c : cases) {
        g_next.results = {{kDCCommandCardVariant, c.value70}};
        // Channel 0 is pointed at the index under test, so that InputName(0) reads that entry of
        // the card's names.
        g_next.table = {Entry(0, c.shortIndex, c.shortIndex)};
        Init(kPlatformDspCards, c.present);
        EXPECT_EQ(BankName(0), c.bank0);
        // An empty text means that the case makes no claim about bank 2.
        if (!c.bank2.empty()) {
            EXPECT_EQ(BankName(2), c.bank2);
        }
        EXPECT_EQ(InputName(0), c.shortName) << c.shortIndex;
        handler_.Uninit();
    }
}

// Channel 0 has a name after Init. A reset whose table read fails still succeeds, but the old name
// is gone: names are rebuilt from the start, not kept from before.
TEST_F(DaughterCardsTest, AFailedTableKeepsTheCommonStart) {
    g_next.table = {Entry(0, 1, 1)};
    Init(kPlatformDspCards, {kDCPresenceADAT});
    g_card->tableAnswers = false;
    EXPECT_EQ(handler_.ResetInputNames(0), S_OK);
    LPWSTR name = nullptr, bank = nullptr;
    EXPECT_EQ(handler_.GetInputChannelName(0, &name, &bank), E_FAIL);
    handler_.Uninit();
    EXPECT_EQ(handler_.ResetInputNames(0), E_FAIL);  // a DSP-card handler without back-end
}

// A bank is 768 / 48 = 16 channels, of which every second one is unusable at 96 kHz, so its name
// covers eight numbers. Channel 17 is in bank 1, "9 - 16".
TEST_F(DaughterCardsTest, IoDevicesNamesAt96k) {
    g_next.rate = TarnSR_96000;
    Init(kPlatformTessel, {});
    EXPECT_EQ(BankName(0), u"Inputs 1 - 8");
    EXPECT_EQ(BankName(1), u"Inputs 9 - 16");
    EXPECT_EQ(InputName(0), u"1");
    EXPECT_EQ(InputName(1), u"Not usable");
    EXPECT_EQ(InputName(2), u"3");
    EXPECT_EQ(InputBank(17), u"Inputs 9 - 16");
    // 768 channels: 48 banks, the last one bounded.
    EXPECT_EQ(InputBank(767), u"Inputs 377 - 384");
    LPWSTR name = nullptr;
    EXPECT_EQ(handler_.GetOutputBankName(1, &name), S_OK);
    EXPECT_EQ(Take(name), u"Outputs 9 - 16");
}

}  // namespace
}  // namespace daughter_cards_test
}  // namespace tarn::kernel
