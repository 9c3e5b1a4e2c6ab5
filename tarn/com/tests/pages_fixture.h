/*
 * Builds a manager for page tests without running its Init: Attach makes real handlers, hands them
 * to the platform and sets the state fields itself. Back-ends come from MakeNamingFactory, which
 * SetUp registers per platform and which applies ConfigureFactory's callback before returning one.
 * Channel names and codes come from the handler subclass, other hardware answers from the
 * back-end's fields. Pages asked of the registered factory are FakePages that log routing calls.
 * The factory keeps a reference to each page, so TearDown must release the manager first, then
 * clear the factory, and only then check the live count.
 */
#pragma once
// A manager filled by hand with handlers over a back-end whose names, channel codes, monitoring
// range and daughter-card answers a test sets, and a recording page factory whose pages log
// their calls and count themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/pages/routing_pages.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::com::testing {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

inline std::string Narrow(const WCHAR* text) {
    return text == nullptr ? std::string("<null>") : platform::Utf16ToUtf8(text);
}

// The back-end: what the handlers above it answer.
class NamingFactory : public kernel::testing::FakeFactory {
public:
    explicit NamingFactory(LONG platform) : FakeFactory(platform) {
        control = std::make_unique<kernel::testing::TestControl>();
        answers["SendDCCommand"] = S_OK;
    }
    HRESULT GetMonitoringRange(ULONG* f, ULONG* l) override {
        *f = first;
        *l = last;
        return S_OK;
    }
    HRESULT GetBoardNumber(LONG* n) override {
        *n = boardNumber;
        return S_OK;
    }
    HRESULT IsBoardRevisionMonitored(ULONG, LONG* m) override {
        *m = monitored;
        return S_OK;
    }
    // Answers from the test's fields and gives 0 for other commands. A card counts as present when
    // its number is a key of presentCards, whatever value is stored under it: {3, 0} still makes
    // card 3 present.
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        ULONG answer = 0;
        if (command == kernel::kDCCommandIsPresent)
            answer = presentCards.count(argument) != 0 ? 1 : 0;
        if (command == kernel::kDCCommandDsdCapable) answer = highRate;
        if (command == kernel::kDCCommandNoChannelGroups) answer = routingAllowed;
        if (result != nullptr) *result = answer;
        return S_OK;
    }
    // Fails as long as no object is set. The pointer is handed out without a reference being
    // added, so the test has to keep the object alive.
    HRESULT GetPreampInterface(void** preamp) override {
        *preamp = preampObject;
        return preampObject != nullptr ? S_OK : E_FAIL;
    }
    iodevices::CIODevicesManagerBase* GetIODevicesManager() override { return ioDevices; }
    HRESULT IsFrameRateSupported(tagTarnFrameRate, LONG* supported) override {
        *supported = 1;
        return S_OK;
    }
    HRESULT SetFrameRate(tagTarnFrameRate rate) override {
        frameRates.push_back(rate);
        return S_OK;
    }

    ULONG first = 0, last = 0;
    LONG boardNumber = 0;
    LONG monitored = 1;
    ULONG highRate = 0;
    ULONG routingAllowed = 1;
    std::map<ULONG, int> presentCards;
    void* preampObject = nullptr;
    iodevices::CIODevicesManagerBase* ioDevices = nullptr;
    std::vector<tagTarnFrameRate> frameRates;
};

// Applied to each back-end as it is made, before its handler asks anything of it.
inline std::function<void(NamingFactory&)>& ConfigureFactory() {
    // One callback for the whole process, shared by both makers; TearDown empties it, because it
    // may capture locals of the test that set it.
    static std::function<void(NamingFactory&)> configure;
    return configure;
}

// A registered maker is passed only the rate and the mode, so the platform is fixed as a template
// argument, with one instance per platform.
template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeNamingFactory(tagTarnSamplingRate, tagTarnAudioMode) {
    auto factory = std::make_unique<NamingFactory>(Platform);
    if (ConfigureFactory()) ConfigureFactory()(*factory);
    return factory;
}

// Names and channel codes by channel; every asked channel is logged.
struct ChannelAnswers {
    std::map<ULONG, std::pair<std::u16string, std::u16string>> names;  // name, bank
    std::map<ULONG, LONG> codes;
    std::vector<ULONG> asked;

    // The channel is logged before the lookup, so asked includes refused channels too. An unknown
    // one gives E_INVALIDARG and leaves both outputs as they were. Code logs to the same list, so
    // asking a channel for both leaves two entries.
    HRESULT Name(ULONG channel, LPWSTR* name, LPWSTR* bank) {
        asked.push_back(channel);
        auto it = names.find(channel);
        if (it == names.end()) return E_INVALIDARG;
        *name = Copy(it->second.first);
        *bank = Copy(it->second.second);
        return S_OK;
    }
    HRESULT Code(ULONG channel, LONG* value) {
        asked.push_back(channel);
        auto it = codes.find(channel);
        if (it == codes.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    static LPWSTR Copy(const std::u16string& text) {
        // Task memory, since by COM's rules the receiver frees the string with CoTaskMemFree. The
        // extra unit is for the terminator, so "Kick" takes 5 WCHARs.
        auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        std::copy(text.begin(), text.end(), p);
        p[text.size()] = 0;
        return p;
    }
};

// Overrides the four channel queries on top of either real handler class, with separate answers
// for inputs and outputs; the rest behaves as in Base.
template <typename Base>
class NamedHandler : public Base {
public:
    HRESULT GetInputChannelName(ULONG i, LPWSTR* n, LPWSTR* b) override {
        return inputs.Name(i, n, b);
    }
    HRESULT GetOutputChannelName(ULONG i, LPWSTR* n, LPWSTR* b) override {
        return outputs.Name(i, n, b);
    }
    HRESULT GetInputChannelFormat(ULONG i, LONG* v) override { return inputs.Code(i, v); }
    HRESULT GetOutputChannelFormat(ULONG i, LONG* v) override { return outputs.Code(i, v); }
    ChannelAnswers inputs, outputs;
};
using BoardHandler = NamedHandler<kernel::CKernelHandler>;
using EngineHandler = NamedHandler<kernel::CRTXKernelHandler>;

// ---- the recording page factory ----

inline int& LivePages() {
    // Raised by FakePage's constructor and lowered by its destructor, so a value left above 0
    // after a test means a page reference was not released.
    static int live = 0;
    return live;
}

struct RoutingCall {
    LONG disabled = 0;
    std::string reason;
    ULONG offset = 0;
    ULONG firstInput = 0;
};

// A counted page, deleted by its last Release, that starts with one reference for its creator. The
// cardPage and routing flags decide which extra interfaces it admits to.
class FakePage final : public IPropertyPage, public kernel::IRoutingPage {
public:
    FakePage(std::string kind, bool cardPage, bool routing)
        : kind(std::move(kind)), cardPage(cardPage), routing(routing) {
        ++LivePages();
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // The two bases have different addresses within the object, so IUnknown is always answered
        // through IPropertyPage: COM identity needs one pointer for it, whichever interface is
        // asked.
        if (iid == IID_IUnknown || iid == IID_IPropertyPage ||
            (cardPage && iid == kernel::IID_IDaughterCardPage))
            *out = static_cast<IPropertyPage*>(this);
        else if (routing && iid == kernel::IID_IRoutingPage)
            *out = static_cast<kernel::IRoutingPage*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        const ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT SetRouting(LONG d, const WCHAR* reason, ULONG offset, const ULONG* in,
                       const ULONG*) override {
        calls.push_back("SetRouting");
        // Keeps just the first input, so in must point to at least one value; a null reason is
        // kept as an empty string.
        routed = RoutingCall{d, reason != nullptr ? Narrow(reason) : std::string(), offset, in[0]};
        return S_OK;
    }
    HRESULT LoadRouting() override {
        calls.push_back("LoadRouting");
        return S_OK;
    }
    HRESULT ApplyRouting() override {
        calls.push_back("ApplyRouting");
        return S_OK;
    }

    std::string kind;
    bool cardPage;
    bool routing;
    ULONG refs = 1;
    std::vector<std::string> calls;
    RoutingCall routed;
    kernel::ManagerPageArgs args;
    std::vector<IPropertyPage*> cardPagesSeen;

private:
    ~FakePage() { --LivePages(); }
};

inline std::string KindName(kernel::ManagerPageKind kind) {
    // Indexed by the enum's value with no bounds check, so the 16 names must follow
    // ManagerPageKind's order and grow with it.
    static const char* names[] = {"Formats", "Tessel",  "MicPre",  "TimeCode", "RtxPcm",
                                  "RtxPcm2", "RtxPcm4", "RtxPcm8", "RtxDxd",   "RtxDsd",
                                  "Pcm",     "Pcm2",    "Pcm4",    "Pcm8",     "Dsd",
                                  "Dxd"};
    return names[static_cast<int>(kind)];
}

class FakePageFactory : public kernel::IBoardPageFactory {
public:
    IPropertyPage* CreatePage(const kernel::BoardPageArgs& args) override {
        // Card pages are whatever is left after these three kinds, so a new kind counts as a card
        // page unless it is added here.
        const bool card = args.kind != kernel::BoardPageKind::MasterBoard &&
                          args.kind != kernel::BoardPageKind::ASIO &&
                          args.kind != kernel::BoardPageKind::DCDebug;
        auto* page = new FakePage("Board" + std::to_string(static_cast<int>(args.kind)), card, false);
        Keep(page);
        return page;
    }
    IPropertyPage* CreateManagerPage(const kernel::ManagerPageArgs& args) override {
        // Relies on the enum's order: each kind from RtxPcmRouting onwards is taken as a routing
        // page.
        const bool routing = args.kind >= kernel::ManagerPageKind::RtxPcmRouting;
        auto* page = new FakePage(KindName(args.kind), false, routing);
        page->args = args;
        // The copied args hold just the caller's array pointer, so the entries are copied out
        // while the call lasts. No references are taken on them.
        if (args.boardCardPages != nullptr)
            page->cardPagesSeen.assign(args.boardCardPages, args.boardCardPages + args.boardCount);
        Keep(page);
        return page;
    }
    // Lets go of every page made; those nobody else holds go.
    void Clear() {
        for (FakePage* page : made) page->Release();
        made.clear();
    }
    // Pages made, in order; the factory holds a reference to each until Clear, so a page's
    // count beyond that one is what others hold.
    std::vector<FakePage*> made;

private:
    void Keep(FakePage* page) {
        // The page now has two references: the creator's, which goes to the caller on return, and
        // this one for made.
        page->AddRef();
        made.push_back(page);
    }
};

// Registers the fake page factory and the naming back-end for as long as it lives, and gives
// the test a manager to fill.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        LivePages() = 0;
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeNamingFactory<kernel::kPlatformDspCards>);
        previous_[1] = kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                               &MakeNamingFactory<kernel::kPlatformTessel>);
        ::setenv("TARN_IPC_PREFIX", ("tarn-pages-" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        previousPages_ = kernel::SetBoardPageFactory(&pages_);
    }
    void TearDown() override {
        manager_.Reset();
        pages_.Clear();
        kernel::SetBoardPageFactory(previousPages_);
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[1]);
        ConfigureFactory() = nullptr;
        EXPECT_EQ(LivePages(), 0);
    }

    // `boards` DSP boards, and the Tessel engine when asked.
    void Attach(ULONG boards, bool tessel) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < boards; ++i) {
            auto h = std::make_unique<BoardHandler>();
            kernel::HandlerInitArgs args;
            args.platform = kernel::kPlatformDspCards;
            // A failed ASSERT returns from Attach alone, not from the test, which goes on with
            // whatever was attached.
            ASSERT_EQ(h->Init(args), S_OK);
            // Taken before the move; ownership of the handler passes to the manager below, so the
            // pointer is good until the manager lets its handlers go.
            boards_.push_back(h.get());
            handlers.push_back(std::move(h));
        }
        std::unique_ptr<kernel::CRTXKernelHandler> engine;
        if (tessel) {
            auto e = std::make_unique<EngineHandler>();
            ASSERT_EQ(e->InitEngine({}), S_OK);
            engine_ = e.get();
            engine = std::move(e);
        }
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), std::move(engine)), S_OK);
        State().m_bTesselEngine = tessel;
        State().m_nPlateformType =
            static_cast<tagTarnPlateformType>(tessel ? TarnPT_RTXNATIVE | TarnPT_IODEVICES
                                                     : TarnPT_ONDREL);
        State().m_bInitialised = true;
    }
    NamingFactory* Factory(kernel::CKernelHandler* h) {
        // Unchecked: right for handlers whose back-end came from MakeNamingFactory, as with those
        // Attach makes.
        return static_cast<NamingFactory*>(h->Factory());
    }
    CManagerState& State() { return manager_->State(); }
    template <typename I>
    ComPtr<I> Query() {
        ComPtr<I> out;
        void* p = nullptr;
        // EXPECT, because gtest's ASSERT needs a function returning void; a failed query that
        // leaves p null yields an empty pointer.
        EXPECT_EQ(manager_->QueryInterface(InterfaceId<I>::value, &p), S_OK);
        out.Attach(static_cast<I*>(p));
        return out;
    }

    platform::testing::TempRegistry registry_;
    kernel::FactoryMaker previous_[2]{};
    FakePageFactory pages_;
    kernel::IBoardPageFactory* previousPages_ = nullptr;
    ComPtr<Object<CManager>> manager_;
    std::vector<BoardHandler*> boards_;
    EngineHandler* engine_ = nullptr;
};

}  // namespace tarn::com::testing
