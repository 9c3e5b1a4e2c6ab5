// Pages over the base in the manager's settings documents: made by the page factory from its
// makers, loaded and applied through ITarnStorage2, saved through ITarnStorage and read back by
// xmllint.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/com/tests/settings_fixture.h"
#include "tarn/com/tests/xmllint.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "tarn/ui/pages/model/property_page.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

// A page of the panel in small: one number in its element, dirty while it differs from the
// number last applied, and a settings-wide apply bracketed by the manager's page edit when it
// has something to apply.
class RatePage : public CVNPropertyPage {
public:
    RatePage(const kernel::ManagerPageArgs& args, std::string name)
        : CVNPropertyPage(256, args.parentWindow, SIZE{100, 100}), name_(std::move(name)) {
        void* p = nullptr;
        if (args.manager != nullptr &&
            SUCCEEDED(args.manager->QueryInterface(com::IID_IManagerPageServices, &p)))
            manager_.Attach(static_cast<com::IManagerPageServices*>(p));
    }

    std::u16string GetRootNodeName() override { return u"Tarn_" + platform::W(name_); }
    HRESULT ReadXML(const platform::xml::Node& element) override {
        const HRESULT hr = XmlGetInt(element, u"Rate/text()", rate_);
        Journal().push_back(name_ + ".Read " + std::to_string(rate_));
        return hr;
    }
    HRESULT WriteXML(platform::xml::SaxContentHandler* handler,
                     platform::xml::SaxAttributes* attributes) override {
        return XmlWriteInt(handler, attributes, u"Rate", rate_);
    }
    HRESULT IsPageDirty() override { return rate_ != applied_ ? S_OK : S_FALSE; }
    HRESULT BeginApply() override {
        Journal().push_back(name_ + ".Begin");
        if (IsPageDirty() == S_OK && manager_) {
            bracketOpen_ = true;
            manager_->BeginPageEdit();
        }
        return S_OK;
    }
    HRESULT Apply() override {
        Journal().push_back(name_ + ".Apply");
        applied_ = rate_;
        return S_OK;
    }
    HRESULT EndApply() override {
        Journal().push_back(name_ + ".End");
        if (bracketOpen_) manager_->EndPageEdit();
        bracketOpen_ = false;
        return S_OK;
    }

private:
    std::string name_;
    ComPtr<com::IManagerPageServices> manager_;
    INT rate_ = 44100;
    INT applied_ = 44100;
    bool bracketOpen_ = false;
};

template <typename Page, typename... Args>
IPropertyPage* Make(Args&&... args) {
    ComPtr<Object<Page>> page;
    if (FAILED(MakeObject<Page>(page, std::forward<Args>(args)...))) return nullptr;
    return static_cast<IVNPropertyPage*>(page.Detach());
}

// The set of a manager on the Tessel engine: formats, Tessel (a page that keeps every default
// of the base) and timecode.
PageMakers TestMakers() {
    PageMakers makers;
    makers.manager[kernel::ManagerPageKind::FormatsAndSync] = [](const kernel::ManagerPageArgs& a) {
        return Make<RatePage>(a, "Formats");
    };
    makers.manager[kernel::ManagerPageKind::Tessel] = [](const kernel::ManagerPageArgs& a) {
        return Make<CVNPropertyPage>(256u, a.parentWindow, SIZE{1, 1});
    };
    makers.manager[kernel::ManagerPageKind::TimeCode] = [](const kernel::ManagerPageArgs& a) {
        return Make<RatePage>(a, "TimeCode");
    };
    return makers;
}

// The manager of the settings tests with the page factory over the test's makers.
class PageSettingsTest : public com::testing::SettingsTest {
protected:
    void SetUp() override {
        Journal().clear();
        SettingsTest::SetUp();
        kernel::SetBoardPageFactory(&factory_);
        Initialise();
    }

    CPageFactory factory_{TestMakers()};
};

TEST_F(PageSettingsTest, LoadingReadsEveryPageThenBracketsTheApplyOfAllWithOneEdit) {
    com::testing::FakeSink sink("host");
    ASSERT_EQ(Query<ITarnPropertyPages>()->AdvisePropertyPageSink(&sink), S_OK);
    auto document = std::make_shared<platform::xml::Document>();
    ASSERT_EQ(document->LoadText(u"<Settings><VNPropertySheet><Version>1</Version>"
                                 u"<Tarn_Formats><Rate>48000</Rate></Tarn_Formats>"
                                 u"<Tarn_TimeCode><Rate>abc</Rate></Tarn_TimeCode>"
                                 u"</VNPropertySheet>"
                                 u"<VNPropertySheet><Tarn_TimeCode><Rate>96000</Rate>"
                                 u"</Tarn_TimeCode></VNPropertySheet></Settings>"),
              S_OK);
    IUnknown* made = nullptr;
    ASSERT_EQ(com::MakeDomNodeObject(document->Root(), document, &made), S_OK);
    ComPtr<IUnknown> node;
    node.Attach(made);

    EXPECT_EQ(Query<ITarnStorage2>()->LoadFromNode(3, node.Get()), S_OK);
    // "abc" is no rate: the time code page keeps its own until the second sheet gives one.
    EXPECT_EQ(Journal(), (std::vector<std::string>{
                             "Formats.Read 48000", "TimeCode.Read 44100", "TimeCode.Read 96000",
                             "Formats.Begin", "TimeCode.Begin", "Formats.Apply", "TimeCode.Apply",
                             "Formats.End", "TimeCode.End"}));
    EXPECT_EQ(sink.heard, (std::vector<std::string>{"PageEditBegin", "PageEditEnd"}))
        << "two pages opened the edit, the host heard one";
    ASSERT_EQ(Query<ITarnPropertyPages>()->UnadvisePropertyPageSink(&sink), S_OK);
}

TEST_F(PageSettingsTest, SavedSettingsHoldEachPagesElementAndAnEmptyOneForTheBase) {
    const auto file = dir_ / "settings.xml";
    ASSERT_EQ(Query<ITarnStorage>()->SaveToFile(3, platform::Utf8ToUtf16(file.string()).c_str()),
              S_OK);
    EXPECT_EQ(com::testing::XPath(file, "string(/VNPropertySheet/Tarn_Formats/Rate)"), "44100");
    EXPECT_EQ(com::testing::XPath(file, "string(/VNPropertySheet/Tarn_TimeCode/Rate)"), "44100");
    EXPECT_EQ(com::testing::XPath(file, "count(/VNPropertySheet/*)"), "4");
    EXPECT_EQ(com::testing::XPath(file, "count(/VNPropertySheet/RootNodeName_Unknown)"), "1");
    EXPECT_EQ(com::testing::XPath(file, "count(/VNPropertySheet/RootNodeName_Unknown/node())"), "0");
}

}  // namespace
}  // namespace tarn::ui::pages
