// Dialog 237, the formats and sync page: presets across the top, the formats and the two
// synchronisation groups on the left, varispeed and the effective rates on the right.

#include "tarn/ui/pages/model/formats_sync_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemAlignRight;
using platform::ui::kItemGroup;
using platform::ui::kItemHidden;
using platform::ui::kItemNumber;
using platform::ui::kItemReadOnly;

constexpr DialogItem kItems[] = {
    {1690, ControlKind::GroupBox, {8, 4, 462, 52}, u"Preset", 0},
    {1686, ControlKind::ComboBox, {18, 22, 250, 44}, u"", 0},
    {1687, ControlKind::PushButton, {262, 22, 324, 44}, u"ReLoad", 0},
    {1688, ControlKind::PushButton, {330, 22, 392, 44}, u"Save", 0},
    {1689, ControlKind::PushButton, {398, 22, 454, 44}, u"Delete", 0},

    {-1, ControlKind::Label, {12, 64, 104, 82}, u"Sampling Rate", 0},
    {1001, ControlKind::ComboBox, {108, 62, 228, 84}, u"", 0},
    {-1, ControlKind::Label, {12, 92, 104, 110}, u"TC Frame Rate", 0},
    {1681, ControlKind::ComboBox, {108, 90, 180, 112}, u"", 0},
    {1683, ControlKind::CheckBox, {184, 92, 228, 110}, u"Drop", 0},

    {1741, ControlKind::GroupBox, {8, 120, 228, 214}, u"Audio synchronization", 0},
    {1737, ControlKind::Label, {16, 138, 84, 156}, u"Master Sync", 0},
    {1502, ControlKind::ComboBox, {88, 136, 220, 158}, u"", 0},
    {1738, ControlKind::Label, {16, 164, 84, 182}, u"Source", 0},
    {1501, ControlKind::ComboBox, {88, 162, 220, 184}, u"", 0},
    {1651, ControlKind::Label, {16, 190, 184, 208}, u"WordClock", 0},
    {1650, ControlKind::CheckBox, {188, 190, 220, 208}, u"*2", 0},

    {1740, ControlKind::GroupBox, {8, 220, 228, 294}, u"Video/TimeCode Synchronization", 0},
    {1742, ControlKind::Label, {16, 238, 96, 256}, u"Video Format", 0},
    {253, ControlKind::ComboBox, {100, 236, 220, 258}, u"", 0},
    {1743, ControlKind::Label, {16, 266, 96, 284}, u"TC Reference", 0},
    {254, ControlKind::ComboBox, {100, 264, 220, 286}, u"", 0},

    // The radio buttons stay together: a click unchecks the others of the run.
    {1739, ControlKind::GroupBox, {240, 58, 462, 176}, u"Varispeed", 0},
    {1573, ControlKind::RadioButton, {250, 76, 340, 94}, u"Nominal", kItemGroup},
    {1571, ControlKind::RadioButton, {250, 98, 340, 116}, u"Pull-Down", 0},
    {1570, ControlKind::RadioButton, {250, 120, 340, 138}, u"Pull-Up", 0},
    {1572, ControlKind::RadioButton, {250, 142, 340, 160}, u"Varispeed", 0},
    {1567, ControlKind::Edit, {346, 98, 392, 118}, u"1000", kItemNumber | kItemReadOnly},
    {1744, ControlKind::Label, {394, 98, 404, 118}, u"/", 0},
    {1568, ControlKind::Edit, {406, 98, 452, 118}, u"1000", kItemNumber | kItemReadOnly},
    {1745, ControlKind::Label, {346, 122, 358, 142}, u"=", 0},
    {1569, ControlKind::Edit, {362, 122, 452, 142}, u"100", kItemReadOnly | kItemAlignRight},

    {-1, ControlKind::Label, {240, 186, 380, 204}, u"Effective Sample Rate:", 0},
    {1659, ControlKind::Edit, {384, 184, 462, 206}, u"", kItemReadOnly | kItemAlignRight},
    {-1, ControlKind::Label, {240, 212, 380, 230}, u"Effective TC Frame Rate:", 0},
    {1685, ControlKind::Edit, {384, 210, 462, 232}, u"", kItemReadOnly | kItemAlignRight},
    {1746, ControlKind::Label, {240, 238, 380, 256}, u"Effective Video Frame Rate:", 0},
    {1691, ControlKind::Edit, {384, 236, 462, 258}, u"", kItemReadOnly | kItemAlignRight},
    {-1, ControlKind::Label, {240, 266, 300, 284}, u"Warnings:", 0},
    {1660, ControlKind::Edit, {304, 264, 462, 286}, u"", kItemReadOnly},

    {1657, ControlKind::PushButton, {8, 300, 120, 324}, u"Control Panel", kItemHidden},

    // Kept for the ids; the page never shows them.
    {11512, ControlKind::Label, {240, 300, 300, 318}, u"", kItemHidden},
    {11501, ControlKind::ComboBox, {304, 300, 356, 322}, u"", kItemHidden},
    {11502, ControlKind::ComboBox, {358, 300, 410, 322}, u"", kItemHidden},
    {11503, ControlKind::ComboBox, {412, 300, 462, 322}, u"", kItemHidden},
};

constexpr platform::ui::DialogTemplate kTemplate{kFormatsAndSyncTemplateId, SIZE{470, 330}, kItems};

}  // namespace

const platform::ui::DialogTemplate& FormatsAndSyncTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
