// The real-time core routing pages as their views draw them: a MADI and an AES/EBU II board with
// names typed in, on the PCM page (inputs and outputs), the 8FS page and the DSD page, and the
// DXD page with every board a machine can hold.

#include <string>
#include <vector>

#include "tarn/typelib/tarnlib_types.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/rtx_routing_views.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using pages::RtxBoardCard;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

std::vector<RtxBoardCard> Boards() {
    RtxBoardCard madi, aes;
    madi.type = TarnDCT_MADI;
    madi.serial = 1201;
    aes.type = TarnDCT_AESEBU_II;
    aes.serial = 1202;
    aes.hasAes2 = true;
    aes.variant = 129;
    return {madi, aes};
}

// Names as a user types them, on the first rows of each board.
void Name(pages::CTarnRTXPCMRoutingPage& page) {
    const struct {
        ULONG board;
        bool input;
        ULONG channel;
        const char16_t* bank;
        const char16_t* name;
    } names[] = {
        {0, true, 0, u"Drums", u"Kick In"},   {0, true, 1, u"Drums", u"Kick Out"},
        {0, true, 2, u"Drums", u"Snare Top"}, {0, true, 3, u"Drums", u"Snare Bottom"},
        {0, true, 8, u"Keys", u"Piano L"},    {0, true, 9, u"Keys", u"Piano R"},
        {1, true, 0, u"Stage", u"Vocal"},     {1, false, 0, u"Mains", u"Left"},
        {1, false, 1, u"Mains", u"Right"},    {0, false, 0, u"Monitors", u"Drummer"},
    };
    for (const auto& n : names) {
        com::CLiveName live{static_cast<LONG>(n.board), n.bank, n.name};
        n.input ? page.Names(n.board).SetInputName(n.channel, live)
                : page.Names(n.board).SetOutputName(n.channel, live);
    }
}

template <typename Page>
bool Shot(const QDir& folder, const char* name, int tab, std::vector<RtxBoardCard> boards) {
    ComPtr<Object<Page>> page;
    if (FAILED(MakeObject<Page>(page, kernel::ManagerPageArgs{}))) return false;
    page->UseBoards(std::move(boards));
    Name(*page);
    if (tab == 1) {
        page->Controls().UserText(pages::kRtxTabs, u"1");
        page->OnCommand(pages::kRtxTabs, pages::kTabSelectionChanged);
    }
    PageSide side(*page);
    pages::CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
    view.setAutoFillBackground(true);
    return Widget(folder, name, view, 1);
}

}  // namespace

bool RtxRoutingPages(const QDir& folder) {
    pages::InstallRtxRoutingPageControls();
    bool ok = Shot<pages::CTarnRTXPCMRoutingPage>(folder, "page-rtx-routing-pcm", 0, Boards());
    ok &= Shot<pages::CTarnRTXPCMRoutingPage>(folder, "page-rtx-routing-pcm-outputs", 1, Boards());
    ok &= Shot<pages::CTarnRTXPCM8FSRoutingPage>(folder, "page-rtx-routing-8fs", 0, Boards());
    ok &= Shot<pages::CTarnRTXDSDRoutingPage>(folder, "page-rtx-routing-dsd", 0, Boards());
    // Every board a machine can hold fills the legend.
    std::vector<RtxBoardCard> many;
    for (int i = 0; i < pages::kRtxMaxBoards; ++i) {
        RtxBoardCard card = Boards()[i % 2];
        card.serial = 1201 + i;
        many.push_back(card);
    }
    ok &= Shot<pages::CTarnRTXDXDRoutingPage>(folder, "page-rtx-routing-dxd-16-boards", 0, many);
    return ok;
}

}  // namespace tarn::ui::screens
