// Dialog 256, the ASIO page: the latencies, the drop report, and the driver's sample format.

#include "tarn/ui/pages/model/asio_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;

// Rectangles are left, top, right, bottom. The ids 1706, 1659, 1705 and 1708 must equal the
// constants in asio_page.cpp, which finds its controls by them; the items with -1 are never
// addressed. "value" and "Static" are only shown until OnPageShown writes the real texts.
constexpr DialogItem kItems[] = {
    {-1, ControlKind::GroupBox, {8, 4, 322, 84}, u"Latencies", 0},
    {1707, ControlKind::Label, {20, 26, 112, 44}, u"Input:", 0},
    {1706, ControlKind::Label, {116, 26, 310, 44}, u"value", 0},
    {1660, ControlKind::Label, {20, 52, 112, 70}, u"Output:", 0},
    {1659, ControlKind::Label, {116, 52, 310, 70}, u"value", 0},

    {-1, ControlKind::GroupBox, {8, 94, 322, 146}, u"Error", 0},
    {1705, ControlKind::CheckBox, {20, 116, 310, 134}, u"Report Audio Engine Drop", 0},

    {-1, ControlKind::GroupBox, {8, 156, 322, 208}, u"Info", 0},
    {-1, ControlKind::Label, {20, 178, 112, 196}, u"Audio format:", 0},
    {1708, ControlKind::Label, {116, 178, 310, 196}, u"Static", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{kAsioTemplateId, SIZE{330, 460}, kItems};

}  // namespace

// The reference is to a constant with static storage, so it stays valid for the whole run.
const platform::ui::DialogTemplate& AsioTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
