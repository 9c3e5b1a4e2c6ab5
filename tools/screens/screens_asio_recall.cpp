// The ASIO page and the mic preamp recall page as their views draw them: the page objects
// themselves, without a board or a manager, their controls set as a running engine leaves them.

#include <string>

#include "platform/xml/document.h"
#include "tarn/ui/pages/model/asio_page.h"
#include "tarn/ui/pages/model/mic_pre_remote_page.h"
#include "tarn/ui/pages/page_view.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

bool Asio(const QDir& folder) {
    ComPtr<Object<pages::CTarnASIOPage>> page;
    if (FAILED(MakeObject<pages::CTarnASIOPage>(page, kernel::BoardPageArgs{}))) return false;
    platform::xml::Document document;
    document.LoadText(
        u"<Tarn_ASIOPage><ReportAudioFrameDrop>1</ReportAudioFrameDrop>"
        u"</Tarn_ASIOPage>");
    page->ReadXML(document.Root());
    platform::ui::CDialogControls& c = page->Controls();
    c.SetWindowText(1706, u"256 Smpl / 5.33 [ms]");
    c.SetWindowText(1659, u"512 Smpl / 10.67 [ms]");
    c.SetWindowText(1708, u"32 bit float (reported by ASIO driver)");
    return Draw(folder, "page-asio", *page, u"ASIO(Sim 4x4)");
}

bool Recall(const QDir& folder) {
    ComPtr<Object<pages::CTarnMicPreRemotePage>> page;
    if (FAILED(MakeObject<pages::CTarnMicPreRemotePage>(page, kernel::ManagerPageArgs{})))
        return false;
    platform::xml::Document document;
    document.LoadText(
        u"<Tarn_MicPreRemotePage><LoadOption1>2</LoadOption1>"
        u"<LoadOption2>1</LoadOption2><LoadOption3>1</LoadOption3>"
        u"</Tarn_MicPreRemotePage>");
    page->ReadXML(document.Root());
    bool ok = Draw(folder, "page-mic-pre-remote", *page, page->Title());

    // As a host that refuses editing leaves it.
    platform::ui::CDialogControls& c = page->Controls();
    for (int id : {260, 261, 262, 263, 264, 265, 266, 267, 268}) c.EnableWindow(id, false);
    c.SetWindowText(11512,
                    u"This page is disabled for the following reason:\n"
                    u"The recall options are set by the open project.");
    ok &= Draw(folder, "page-mic-pre-remote-refused", *page, page->Title());
    return ok;
}

}  // namespace

bool AsioAndRecallPages(const QDir& folder) {
    bool ok = Asio(folder);
    ok &= Recall(folder);
    return ok;
}

}  // namespace tarn::ui::screens
