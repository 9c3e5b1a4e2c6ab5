// Dialog 236, every DSP-card routing page: the two buttons and the internal-bus choice on top,
// the input tree beside its slot list, the output tree beside its slot list, and the reason
// text under them. The bus-mode wordmark and the format picture are hidden until a page shows
// them.

#include "tarn/ui/pages/model/dsp_routing_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemHidden;

constexpr DialogItem kItems[] = {
    {kRoutingAutoRoute, ControlKind::PushButton, {8, 8, 100, 32}, u"Auto route", 0},
    {kRoutingReset, ControlKind::PushButton, {108, 8, 200, 32}, u"Reset", 0},
    {kRoutingBusLabel, ControlKind::Label, {232, 13, 322, 29}, u"Internal Buses", 0},
    {kRoutingBusCombo, ControlKind::ComboBox, {324, 8, 384, 32}, u"", 0},
    {kRoutingWordmark, ControlKind::Custom, {392, 4, 436, 36}, u"", kItemHidden},
    {kRoutingFormatLogo, ControlKind::Custom, {392, 4, 436, 36}, u"", kItemHidden},

    {-1, ControlKind::Label, {8, 44, 150, 60}, u"Physical Inputs", 0},
    {kRoutingInputTree, ControlKind::Custom, {8, 62, 150, 352}, u"", 0},
    {kRoutingInputList, ControlKind::Custom, {156, 44, 436, 352}, u"", 0},

    {-1, ControlKind::Label, {8, 362, 150, 378}, u"Physical Outputs", 0},
    {kRoutingOutputTree, ControlKind::Custom, {8, 380, 150, 670}, u"", 0},
    {kRoutingOutputList, ControlKind::Custom, {156, 362, 436, 670}, u"", 0},

    {kRoutingReason, ControlKind::Label, {8, 676, 436, 708}, u"", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{kDspRoutingTemplateId, SIZE{444, 714}, kItems};

}  // namespace

const platform::ui::DialogTemplate& DspRoutingTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
