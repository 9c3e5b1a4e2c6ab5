// Dialog 5975, the real-time core routing pages: the boards' legend, the two tabs over the input
// and output lists, the names button and the notes.

#include "tarn/ui/pages/model/rtx_routing_pages.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemHidden;

constexpr DialogItem kItems[] = {
    {-1, ControlKind::GroupBox, {0, 0, 700, 100}, u"Boards", 0},
    {kRtxBoardLegend, ControlKind::Custom, {2, 8, 698, 98}, u"", 0},
    {kRtxTabs, ControlKind::Custom, {0, 104, 700, 128}, u"0", 0},
    {kRtxInputList, ControlKind::Custom, {0, 128, 700, 560}, u"", 0},
    {kRtxOutputList, ControlKind::Custom, {0, 128, 700, 560}, u"", kItemHidden},
    {kRtxClearNames, ControlKind::PushButton, {580, 566, 700, 590}, u"Clear User Names", 0},
    {kRtxNotes, ControlKind::Label, {2, 596, 700, 650}, u"", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{kRtxRoutingTemplateId, SIZE{700, 650}, kItems};

}  // namespace

const platform::ui::DialogTemplate& RtxRoutingTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
