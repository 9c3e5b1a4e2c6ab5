// The ASIO page on a manager whose one board is the native host over the simulated driver: made
// by the board's page builder, its title and latencies, the drop report the module takes at a
// click, Apply and Reapply, the settings-wide brackets, and its element in settings documents.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kivo/livehost/host_asio.h"
#include "platform/core/guid.h"
#include "platform/core/wstring.h"
#include "platform/devices/asio/simulated_driver.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/manager.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/kernel/host/host_factory.h"
#include "tarn/ui/pages/model/asio_page.h"
#include "tarn/ui/pages/model/formats_sync_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_kinds.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::ui::BN_CLICKED;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;

// Identifies the simulated driver in both places SetUp writes: the host's settings and the list of
// installed ASIO drivers.
constexpr CLSID kDriverClsid{
    0x3C1A7E52, 0x0B94, 0x4D6F, {0x8A, 0x21, 0x5E, 0x90, 0x4B, 0x7C, 0x16, 0xD3}};
constexpr int kReportBox = 1705;

// Set by the load hook while the board initialises; null until then and again after TearDown.
platform::asio::CSimulatedAsioDriver* g_driver = nullptr;

// The module over a simulated driver named "Sim 4x4", the test keeping a reference to it.
std::unique_ptr<kivo::CHostLiveBase> MakeSimulatedAsio(kivo::CHostControl* control, void*) {
    kivo::CHostASIO::Hooks hooks;
    hooks.load = [](const CLSID&) -> platform::asio::IAsioDriver* {
        platform::asio::SimulatedAsioConfig config;
        config.name = "Sim 4x4";
        g_driver = new platform::asio::CSimulatedAsioDriver(config);
        // This extra reference is the test's own: it keeps g_driver valid after the module lets
        // its reference go, and TearDown gives it back.
        g_driver->AddRef();
        return g_driver;
    };
    // The empty report and box hooks keep a test from sending a report or waiting at a message
    // box.
    hooks.report = [](DWORD) {};
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
    // The module's waits for a driver that the test never clocks are counted, not slept.
    hooks.sleep = [](ULONG) {};
    return std::make_unique<kivo::CHostASIO>(control, hooks);
}

// Builds a manager with one board in a fixed order: registry entries, makers and factories, board,
// manager state, sink. The board's Init needs the entries and the module maker already in place.
// The makers and factories are process-wide, so their former values are kept and put back in
// TearDown, or later tests would run with the simulated module.
class AsioPageTest : public ::testing::Test {
protected:
    // The process id in the prefix keeps test processes that run side by side from sharing IPC
    // names.
    void SetUp() override {
        ::setenv("TARN_IPC_PREFIX", ("tarn-asio-page-" + std::to_string(::getpid())).c_str(), 1);
        auto settings = platform::RegistryKey::CurrentUser().Create(u"Software\\AsioPageTest");
        ASSERT_TRUE(settings);
        settings_ = std::move(settings.value);
        settings_.SetDword(kernel::kHostPlatformTypeValue, 2);
        auto device = settings_.Create(u"ASIO");
        ASSERT_TRUE(device);
        // The CLSID goes in here as its 16 raw bytes and below as text; both come from the same
        // constant, so the two entries match.
        device.value.SetBinary(u"ASIO Driver CLSID",
                               std::span<const BYTE>(reinterpret_cast<const BYTE*>(&kDriverClsid),
                                                     sizeof kDriverClsid));
        auto listed = platform::RegistryKey::LocalMachine().Create(u"software\\asio\\Sim 4x4");
        ASSERT_TRUE(listed);
        listed.value.SetString(u"CLSID", platform::FormatGuidW(kDriverClsid));

        // The maker must be in place before Init, which is where the load hook runs; the check on
        // g_driver below confirms that it did.
        previousModule_ = kernel::SetLiveModuleMaker(kivo::HostLiveKind::Asio, &MakeSimulatedAsio);
        previousFactory_ = kernel::RegisterHostFactory();
        previousPages_ = kernel::SetBoardPageFactory(&LibraryPageFactory());

        ASSERT_EQ(MakeObject<com::CManager>(manager_), S_OK);
        auto handler = std::make_unique<kernel::CKernelHandler>();
        kernel::HandlerInitArgs args;
        args.firstBoard = 1;
        args.platform = kernel::kPlatformNativeHost;
        args.option = TarnRM_REALTIME;
        args.studioType = 6;
        args.valueB = 1;
        args.valueC = 1;
        args.frameSize = 64;
        args.settingsKey = &settings_;
        ASSERT_EQ(handler->Init(args), S_OK);
        ASSERT_NE(g_driver, nullptr);
        std::vector<std::unique_ptr<kernel::CKernelHandler>> boards;
        boards.push_back(std::move(handler));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(boards), nullptr), S_OK);
        // The state is filled in by hand in place of a real initialisation; 48 kHz is the rate
        // behind the latencies the tests expect.
        auto& state = manager_->State();
        state.m_nPlateformType = TarnPT_HOST;
        state.m_nRunningMode = TarnRM_REALTIME;
        state.m_nSamplingRate = TarnSR_48000;
        state.m_bInitialised = true;
        // Comes last, so the sink hears none of the setup.
        ASSERT_EQ(Pages()->AdvisePropertyPageSink(&sink), S_OK);
    }
    void TearDown() override {
        // The pages go before the handlers and the manager they were made from. TearDown also runs
        // when SetUp stopped at a failed assertion, hence the tests for null.
        asio.Reset();
        formats.Reset();
        if (manager_) {
            Pages()->UnadvisePropertyPageSink(&sink);
            manager_->Platform().ReleaseHandlers();
        }
        manager_.Reset();
        kernel::SetBoardPageFactory(previousPages_);
        if (previousFactory_ != nullptr)
            kernel::SetFactoryMaker(kernel::kPlatformNativeHost, previousFactory_);
        kernel::SetLiveModuleMaker(kivo::HostLiveKind::Asio, previousModule_);
        if (g_driver != nullptr) g_driver->Release();
        g_driver = nullptr;
    }

    ComPtr<ITarnPropertyPages> Pages() {
        ComPtr<ITarnPropertyPages> pages;
        void* p = nullptr;
        // QueryInterface has already counted this reference, so Attach takes it over without
        // adding one; a failed query gives a null pointer.
        if (SUCCEEDED(manager_->QueryInterface(IID_ITarnPropertyPages, &p)))
            pages.Attach(static_cast<ITarnPropertyPages*>(p));
        return pages;
    }
    kernel::CKernelHandler* Board() { return manager_->State().BoardHandler(0); }
    // The module's option as the module has it.
    ULONG ModuleOption() {
        // Starts at 99, which is neither setting, so a call that writes nothing cannot pass for a
        // real answer.
        ULONG value = 99;
        EXPECT_EQ(Board()->GetAsioOption(CTarnASIOPage::kReportDropOption, &value), S_OK);
        return value;
    }

    // The formats and sync page, then the board's pages as the page set's builder makes them;
    // the ASIO page is the only one.
    void Open() {
        void* unknown = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_IUnknown, &unknown), S_OK);
        ComPtr<IUnknown> manager;
        manager.Attach(static_cast<IUnknown*>(unknown));
        kernel::ManagerPageArgs args;
        args.manager = manager.Get();
        ASSERT_EQ(MakeObject<CTarnFormatsAndSyncPage>(formats, args), S_OK);
        IPropertyPage** made = nullptr;
        ULONG count = 0;
        // The formats page goes along as the last argument, since the ASIO page takes the sample
        // rate for its latencies from it.
        ASSERT_EQ(Board()->CreateBoardPropertyPages(nullptr, &made, &count,
                                                    static_cast<IVNPropertyPage*>(formats.Get())),
                  S_OK);
        ASSERT_EQ(count, 1u);
        // The page is this library's: its own object under the one reference.
        asio.Attach(static_cast<Object<CTarnASIOPage>*>(static_cast<IVNPropertyPage*>(made[0])));
        // Frees the array alone: the page in it now belongs to asio, which took over its
        // reference.
        CoTaskMemFree(made);
        // The formats page asked its edit questions; the tests listen from here on.
        sink.heard.clear();
    }
    // Changes the box first and then sends the click, so the page's handler finds the new state
    // when it reads the box.
    void Click(UINT check) {
        asio->Controls().UserCheck(kReportBox, check);
        asio->OnCommand(kReportBox, BN_CLICKED);
    }
    UINT Box() { return asio->Controls().IsDlgButtonChecked(kReportBox); }

    // Declared before settings_ and so destroyed after it, once the key opened in this registry is
    // closed.
    platform::testing::TempRegistry registry_;
    platform::RegistryKey settings_;
    com::testing::FakeSink sink{"host"};
    ComPtr<Object<CTarnFormatsAndSyncPage>> formats;
    ComPtr<Object<CTarnASIOPage>> asio;
    ComPtr<Object<com::CManager>> manager_;

private:
    kernel::LiveModuleMaker previousModule_ = nullptr;
    kernel::FactoryMaker previousFactory_ = nullptr;
    kernel::IBoardPageFactory* previousPages_ = nullptr;
};

TEST_F(AsioPageTest, TheBuilderMakesThePageNamedAfterTheDriverWithItsLatencies) {
    Open();
    EXPECT_EQ(asio->Title(), u"ASIO(Sim 4x4)");
    GUID id{};
    ASSERT_EQ(asio->GetPageId(&id), S_OK);
    EXPECT_EQ(id, PageKindId(kKindASIO));
    WCHAR* category = nullptr;
    ASSERT_EQ(asio->GetCategory(&category), S_OK);
    EXPECT_EQ(std::u16string(category), u"I/O Interfaces");
    CoTaskMemFree(category);
    EXPECT_EQ(asio->GetCategory(nullptr), E_INVALIDARG);

    // The driver's own latencies, 256 in and 512 out, at the formats page's 48 kHz.
    asio->OnPageShown();
    const auto& c = asio->Controls();
    // At 48000 samples per second, 256 samples last 5.33 ms and 512 last 10.67 ms.
    EXPECT_EQ(c.GetWindowText(1706), u"256 Smpl / 5.33 [ms]");
    EXPECT_EQ(c.GetWindowText(1659), u"512 Smpl / 10.67 [ms]");
    EXPECT_EQ(c.GetWindowText(1708), u"32 bit float (reported by ASIO driver)");
    // The module reports drops from its start: the box shows it and the page is clean.
    EXPECT_EQ(Box(), BST_CHECKED);
    EXPECT_EQ(asio->IsPageDirty(), S_FALSE);
}

TEST_F(AsioPageTest, AClickReachesTheModuleAtOnceApplyCleansAndReapplyRestoresModuleAndBox) {
    Open();
    Click(BST_UNCHECKED);
    EXPECT_EQ(ModuleOption(), 0u) << "no Apply needed";
    EXPECT_EQ(asio->IsPageDirty(), S_OK);
    // The module already has the value; what Apply changes is the page's applied copy, which
    // Reapply later goes back to.
    EXPECT_EQ(asio->Apply(), S_OK);
    EXPECT_EQ(asio->IsPageDirty(), S_FALSE);
    EXPECT_EQ(asio->AppliedReportDrop(), 0);
    EXPECT_EQ(ModuleOption(), 0u);

    // The module now has 1 while the applied value is still 0, so Reapply must put both the module
    // and the box back to 0.
    Click(BST_CHECKED);
    EXPECT_EQ(ModuleOption(), 1u);
    EXPECT_EQ(asio->Reapply(), S_OK);
    EXPECT_EQ(ModuleOption(), 0u) << "the applied value goes back";
    EXPECT_EQ(Box(), BST_UNCHECKED) << "and the box shows it";
    EXPECT_EQ(asio->IsPageDirty(), S_FALSE);
    // The host's sinks are not asked about the option.
    EXPECT_TRUE(sink.heard.empty());
}

TEST_F(AsioPageTest, TheBracketsTellTheSinksOnlyWhenThePageHasSomethingToApply) {
    Open();
    // Nothing was changed, so the brackets succeed without a word to the sink.
    EXPECT_EQ(asio->BeginApply(), S_OK);
    EXPECT_EQ(asio->EndApply(), S_OK);
    EXPECT_TRUE(sink.heard.empty());
    Click(BST_UNCHECKED);
    EXPECT_EQ(asio->BeginApply(), S_OK);
    EXPECT_EQ(asio->Apply(), S_OK);
    // Apply has made the page clean by now, yet the end is still announced: it depends on a begin
    // having been announced, not on the page's present state. The second call finds no open
    // bracket and adds nothing.
    EXPECT_EQ(asio->EndApply(), S_OK);
    EXPECT_EQ(asio->EndApply(), S_OK);
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"PageEditBegin", "PageEditEnd"}));
}

// The host may release the formats and sync page first: the ASIO page still reads its rate.
TEST_F(AsioPageTest, ThePageKeepsTheFormatsPageItWasGiven) {
    Open();
    Object<CTarnFormatsAndSyncPage>* kept = formats.Get();
    // Release returns the count that remains, so an AddRef and Release pair reads it without
    // changing it: the fixture holds one reference and the ASIO page must hold another.
    kept->AddRef();
    EXPECT_GE(kept->Release(), 2u) << "the ASIO page holds one reference";
    // From here the fixture no longer holds the formats page, and the 10.67 ms below still has to
    // come from its rate.
    formats.Reset();
    asio->OnPageShown();
    EXPECT_EQ(asio->Controls().GetWindowText(1659), u"512 Smpl / 10.67 [ms]");
    EXPECT_EQ(asio->BeginApply(), S_OK);
}

TEST_F(AsioPageTest, WithoutABoardNothingIsSentAndApplyFails) {
    // With no board in the arguments the title has no driver name, and the latency label reads
    // "value" instead of a figure.
    kernel::BoardPageArgs args;
    args.kind = kernel::BoardPageKind::ASIO;
    ASSERT_EQ(MakeObject<CTarnASIOPage>(asio, args), S_OK);
    EXPECT_EQ(asio->Title(), u"ASIO()");
    asio->OnPageShown();
    EXPECT_EQ(asio->Controls().GetWindowText(1706), u"value");
    Click(BST_CHECKED);
    // Apply itself answers S_OK here; that nothing was sent shows in the page staying dirty and in
    // the E_FAIL of the brackets.
    EXPECT_EQ(asio->Apply(), S_OK);
    EXPECT_EQ(asio->IsPageDirty(), S_OK) << "nothing took the value";
    EXPECT_EQ(asio->BeginApply(), E_FAIL);
    EXPECT_EQ(asio->EndApply(), E_FAIL);
}

// A settings document's 0 goes into the page only; the Apply of the settings-wide load sends it.
TEST_F(AsioPageTest, ASettingsDocumentsValueIsSentByTheLoadsApply) {
    struct Case {
        const char16_t* element;
        ULONG module;
    };
    // Each round starts with the module at 1, so just the document with 0 changes anything: the
    // one with 1 matches already and the empty element names no value.
    const Case cases[] = {
        {u"<Tarn_ASIOPage><ReportAudioFrameDrop>0</ReportAudioFrameDrop></Tarn_ASIOPage>", 0},
        {u"<Tarn_ASIOPage><ReportAudioFrameDrop>1</ReportAudioFrameDrop></Tarn_ASIOPage>", 1},
        {u"<Tarn_ASIOPage/>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.element));
        ASSERT_EQ(Board()->SetAsioOption(CTarnASIOPage::kReportDropOption, 1), S_OK);
        sink.heard.clear();
        auto document = std::make_shared<platform::xml::Document>();
        ASSERT_EQ(document->LoadText(u"<Settings><VNPropertySheet>" + std::u16string(c.element) +
                                     u"</VNPropertySheet></Settings>"),
                  S_OK);
        IUnknown* made = nullptr;
        ASSERT_EQ(com::MakeDomNodeObject(document->Root(), document, &made), S_OK);
        ComPtr<IUnknown> node;
        node.Attach(made);
        void* p = nullptr;
        ASSERT_EQ(manager_->QueryInterface(IID_ITarnStorage2, &p), S_OK);
        ComPtr<ITarnStorage2> storage;
        storage.Attach(static_cast<ITarnStorage2*>(p));
        // The test opens no page itself, so a changed option must have come through the load.
        EXPECT_EQ(storage->LoadFromNode(1, node.Get()), S_OK);
        EXPECT_EQ(ModuleOption(), c.module);
        // Only a page with something to apply opens the host's edit.
        const auto begins = std::count(sink.heard.begin(), sink.heard.end(), "PageEditBegin");
        const auto ends = std::count(sink.heard.begin(), sink.heard.end(), "PageEditEnd");
        EXPECT_EQ(begins, c.module == 0 ? 1 : 0);
        EXPECT_EQ(ends, begins);
    }
}

TEST_F(AsioPageTest, ThePageWritesTheBoxAsItStands) {
    Open();
    // No Apply follows, so the 0 in the output is the state of the box and not the applied value,
    // which is still 1.
    Click(BST_UNCHECKED);
    platform::xml::SaxWriter writer;
    writer.StartDocument();
    // The test opens and closes the page's element itself; WriteXML supplies what stands inside
    // it.
    writer.StartElement(u"Tarn_ASIOPage", nullptr);
    platform::xml::SaxAttributes attributes;
    EXPECT_EQ(asio->WriteXML(&writer, &attributes), S_OK);
    writer.EndElement(u"Tarn_ASIOPage");
    writer.EndDocument();
    EXPECT_NE(writer.Output().find(u"<ReportAudioFrameDrop>0</ReportAudioFrameDrop>"),
              std::u16string::npos);
    EXPECT_EQ(asio->GetRootNodeName(), u"Tarn_ASIOPage");
}

}  // namespace
}  // namespace tarn::ui::pages
