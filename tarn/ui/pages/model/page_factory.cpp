/*
 * Turns a page kind into a new control panel page by table lookup. One table serves board pages
 * and one serves manager pages; both entry points pass their table to the same template, which
 * finds the maker for the kind and calls it with the caller's arguments. An unlisted kind, a null
 * maker and a throwing maker all end as a null page, so callers have one failure to handle. The
 * tables are filled once, when the library's factory is first asked for.
 */
#include "tarn/ui/pages/model/page_factory.h"

#include "tarn/ui/pages/model/asio_page.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_debug_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/dc_dual_page.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"
#include "tarn/ui/pages/model/formats_sync_page.h"
#include "tarn/ui/pages/model/master_board_page.h"
#include "tarn/ui/pages/model/mic_pre_remote_page.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"
#include "tarn/ui/pages/model/tessel_page.h"
#include "tarn/ui/pages/model/timecode_page.h"

namespace tarn::ui::pages {
namespace {

// A page that cannot be made is no page: the builders go on without it.
template <typename Maker, typename Kind, typename Args>
IPropertyPage* Make(const std::map<Kind, Maker>& makers, const Args& args) noexcept {
    // The kind picks the row and the whole args go on to the maker, so one maker can serve two
    // kinds, as MakeAESEBUPage does for AESEBU and AESEBU2.
    const auto it = makers.find(args.kind);
    if (it == makers.end() || it->second == nullptr) return nullptr;
    // The function is noexcept, so an exception leaving a maker would end the process; it becomes
    // a null page here instead.
    try {
        return it->second(args);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

IPropertyPage* CPageFactory::CreatePage(const kernel::BoardPageArgs& args) {
    return Make(makers_.board, args);
}

IPropertyPage* CPageFactory::CreateManagerPage(const kernel::ManagerPageArgs& args) {
    return Make(makers_.manager, args);
}

CPageFactory& LibraryPageFactory() {
    // Built on the first call and shared by later ones. A kind without a row gets a null page and
    // no error, so a new page needs its row here as well as its maker.
    static CPageFactory factory{PageMakers{
        {
            {kernel::BoardPageKind::ASIO, &MakeAsioPage},
            {kernel::BoardPageKind::MasterBoard, &MakeMasterBoardPage},
            {kernel::BoardPageKind::TDIF, &MakeTDIFPage},
            {kernel::BoardPageKind::ADAT, &MakeADATPage},
            {kernel::BoardPageKind::SDIF, &MakeSDIFPage},
            {kernel::BoardPageKind::MADI, &MakeMADIPage},
            {kernel::BoardPageKind::AESEBU, &MakeAESEBUPage},
            {kernel::BoardPageKind::AESEBU2, &MakeAESEBUPage},
            {kernel::BoardPageKind::DUAL, &MakeDualPage},
            {kernel::BoardPageKind::DCDebug, &MakeDCDebugPage},
        },
        {
            {kernel::ManagerPageKind::FormatsAndSync, &MakeFormatsAndSyncPage},
            {kernel::ManagerPageKind::MicPreRemote, &MakeMicPreRemotePage},
            {kernel::ManagerPageKind::Tessel, &MakeTesselPage},
            {kernel::ManagerPageKind::TimeCode, &MakeTimeCodePage},
            {kernel::ManagerPageKind::PcmRouting, &MakePcmRoutingPage},
            {kernel::ManagerPageKind::Pcm2FSRouting, &MakePcm2FSRoutingPage},
            {kernel::ManagerPageKind::Pcm4FSRouting, &MakePcm4FSRoutingPage},
            {kernel::ManagerPageKind::Pcm8FSRouting, &MakePcm8FSRoutingPage},
            {kernel::ManagerPageKind::DsdRouting, &MakeDsdRoutingPage},
            {kernel::ManagerPageKind::DxdRouting, &MakeDxdRoutingPage},
            {kernel::ManagerPageKind::RtxPcmRouting, &MakeRtxPcmRoutingPage},
            {kernel::ManagerPageKind::RtxPcm2FSRouting, &MakeRtxPcm2FSRoutingPage},
            {kernel::ManagerPageKind::RtxPcm4FSRouting, &MakeRtxPcm4FSRoutingPage},
            {kernel::ManagerPageKind::RtxPcm8FSRouting, &MakeRtxPcm8FSRoutingPage},
            {kernel::ManagerPageKind::RtxDxdRouting, &MakeRtxDxdRoutingPage},
            {kernel::ManagerPageKind::RtxDsdRouting, &MakeRtxDsdRoutingPage},
        },
    }};
    return factory;
}

}  // namespace tarn::ui::pages
