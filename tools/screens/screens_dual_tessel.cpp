// The DUAL card's page with its remote panel and the real-time core page, as their views draw
// them: the page objects themselves, the DUAL page without a board and its values from a
// settings document, the core page over page services of the picture's own.

#include <string>

#include "platform/xml/document.h"
#include "tarn/ui/pages/card_core_views.h"
#include "tarn/ui/pages/model/dc_dual_page.h"
#include "tarn/ui/pages/model/tessel_page.h"
#include "tarn/ui/pages/model/tests/page_services_fake.h"
#include "tarn/ui/pages/page_view.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

ComPtr<Object<pages::CTarnDC3Page>> DualPage(std::u16string_view values) {
    ComPtr<Object<pages::CTarnDC3Page>> page;
    if (FAILED(MakeObject<pages::CTarnDC3Page>(page, kernel::BoardPageArgs{}))) return page;
    platform::ui::CDialogControls& c = page->Controls();
    // The selections a DUAL card offers, by their codes.
    c.Combo(pages::kDCInputList)->AddString(u"WAVE", 0);
    c.Combo(pages::kDCInputList)->AddString(u"DUA", 5);
    c.Combo(pages::kDCOutputList)->AddString(u"WAVE", 0);
    c.Combo(pages::kDCOutputList)->AddString(u"AES/EBU", 6);
    platform::xml::Document document;
    document.LoadText(values);
    page->ReadXML(document.Root());
    return page;
}

bool Dual(const QDir& folder) {
    // Preamp 1 on the microphone with 48 V and +40 dB, output 3 muted, gains set.
    auto page = DualPage(
        u"<Tarn_DC3_0><InputSelection>5</InputSelection><OutputSelection>6</OutputSelection>"
        u"<Reference>131072</Reference>"
        u"<AnalogInputLevel0>4.500000</AnalogInputLevel0>"
        u"<AnalogInputLevel1>-3.000000</AnalogInputLevel1>"
        u"<AnalogInputLevel2>0.000000</AnalogInputLevel2>"
        u"<AnalogInputLevel3>12.000000</AnalogInputLevel3>"
        u"<AnalogOutputLevel0>-6.000000</AnalogOutputLevel0>"
        u"<AnalogOutputLevel1>-12.500000</AnalogOutputLevel1>"
        u"<AnalogOutputLevel2>-18.000000</AnalogOutputLevel2>"
        u"<AnalogOutputMute2>1</AnalogOutputMute2>"
        u"<AnalogOutputLevel3>0.000000</AnalogOutputLevel3>"
        u"<AnalogInputMode0>1</AnalogInputMode0><Enable48V0>1</Enable48V0>"
        u"<MicGain0>40</MicGain0></Tarn_DC3_0>");
    if (!page) return false;
    bool ok = Draw(folder, "page-dual", *page);

    // Both preamplifiers on line: their 48 V and gain switches are off.
    auto line = DualPage(
        u"<Tarn_DC3_0><InputSelection>5</InputSelection><OutputSelection>0</OutputSelection>"
        u"<AnalogInputLevel1>1.500000</AnalogInputLevel1>"
        u"<AnalogOutputLevel0>-24.000000</AnalogOutputLevel0></Tarn_DC3_0>");
    if (!line) return false;
    ok &= Draw(folder, "page-dual-line", *line);
    return ok;
}

bool Tessel(const QDir& folder) {
    pages::testing::FakeServices services;
    services.hostInsert = 512;
    services.virtualASIO = 256;
    services.workers = 1;
    kernel::ManagerPageArgs args;
    args.manager = &services;
    ComPtr<Object<pages::CTarnTesselPage>> page;
    if (FAILED(MakeObject<pages::CTarnTesselPage>(page, args))) return false;
    bool ok = Draw(folder, "page-tessel", *page);

    // No bridge and a dedicated engine.
    services.bridge = false;
    services.dedicated = true;
    ComPtr<Object<pages::CTarnTesselPage>> bridgeless;
    if (FAILED(MakeObject<pages::CTarnTesselPage>(bridgeless, args))) return false;
    ok &= Draw(folder, "page-tessel-no-bridge", *bridgeless);

    // No engine block: nothing can be set.
    services.block = 0;
    ComPtr<Object<pages::CTarnTesselPage>> blockless;
    if (FAILED(MakeObject<pages::CTarnTesselPage>(blockless, args))) return false;
    ok &= Draw(folder, "page-tessel-no-block", *blockless);
    return ok;
}

}  // namespace

bool DualAndTesselPages(const QDir& folder) {
    pages::InstallCardAndCorePageControls();
    bool ok = Dual(folder);
    ok &= Tessel(folder);
    return ok;
}

}  // namespace tarn::ui::screens
