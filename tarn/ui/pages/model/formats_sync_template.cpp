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

// Each row is an id, a kind, a rectangle as left, top, right and bottom, the text and the flags.
// Labels that share the id -1 cannot be told apart by id, so a label or frame the page must hide,
// disable or rewrite on its own needs its own number, as the Master Sync label has 1737. The four
// varispeed radios have ids 1573, 1571, 1570 and 1572 in display order, so a button's place in the
// run does not give its id. The number fields open at 1000 / 1000, the 100 shown below them.
constexpr DialogItem kItems[] = {
    {1690, ControlKind::GroupBox, {8, 4, 562, 52}, u"Preset", 0},
    {1686, ControlKind::ComboBox, {18, 22, 330, 44}, u"", 0},
    {1687, ControlKind::PushButton, {342, 22, 412, 44}, u"ReLoad", 0},
    {1688, ControlKind::PushButton, {418, 22, 482, 44}, u"Save", 0},
    {1689, ControlKind::PushButton, {488, 22, 552, 44}, u"Delete", 0},

    {-1, ControlKind::Label, {12, 64, 104, 82}, u"Sampling Rate", 0},
    {1001, ControlKind::ComboBox, {108, 62, 308, 84}, u"", 0},
    {-1, ControlKind::Label, {12, 92, 104, 110}, u"TC Frame Rate", 0},
    {1681, ControlKind::ComboBox, {108, 90, 232, 112}, u"", 0},
    {1683, ControlKind::CheckBox, {240, 92, 308, 110}, u"Drop", 0},

    {1741, ControlKind::GroupBox, {8, 120, 308, 214}, u"Audio synchronization", 0},
    {1737, ControlKind::Label, {16, 138, 84, 156}, u"Master Sync", 0},
    {1502, ControlKind::ComboBox, {88, 136, 300, 158}, u"", 0},
    {1738, ControlKind::Label, {16, 164, 84, 182}, u"Source", 0},
    {1501, ControlKind::ComboBox, {88, 162, 300, 184}, u"", 0},
    {1651, ControlKind::Label, {16, 190, 256, 208}, u"WordClock", 0},
    {1650, ControlKind::CheckBox, {262, 190, 300, 208}, u"*2", 0},

    {1740, ControlKind::GroupBox, {8, 220, 308, 294}, u"Video/TimeCode Synchronization", 0},
    {1742, ControlKind::Label, {16, 238, 96, 256}, u"Video Format", 0},
    {253, ControlKind::ComboBox, {100, 236, 300, 258}, u"", 0},
    {1743, ControlKind::Label, {16, 266, 96, 284}, u"TC Reference", 0},
    {254, ControlKind::ComboBox, {100, 264, 300, 286}, u"", 0},

    // The radio buttons stay together: a click unchecks the others of the run.
    {1739, ControlKind::GroupBox, {320, 58, 562, 176}, u"Varispeed", 0},
    {1573, ControlKind::RadioButton, {330, 76, 420, 94}, u"Nominal", kItemGroup},
    {1571, ControlKind::RadioButton, {330, 98, 420, 116}, u"Pull-Down", 0},
    {1570, ControlKind::RadioButton, {330, 120, 420, 138}, u"Pull-Up", 0},
    {1572, ControlKind::RadioButton, {330, 142, 420, 160}, u"Varispeed", 0},
    {1567, ControlKind::Edit, {426, 98, 472, 118}, u"1000", kItemNumber | kItemReadOnly},
    {1744, ControlKind::Label, {474, 98, 484, 118}, u"/", 0},
    {1568, ControlKind::Edit, {486, 98, 532, 118}, u"1000", kItemNumber | kItemReadOnly},
    {1745, ControlKind::Label, {426, 122, 438, 142}, u"=", 0},
    {1569, ControlKind::Edit, {442, 122, 532, 142}, u"100", kItemReadOnly | kItemAlignRight},

    {-1, ControlKind::Label, {320, 186, 460, 204}, u"Effective Sample Rate:", 0},
    {1659, ControlKind::Edit, {464, 184, 562, 206}, u"", kItemReadOnly | kItemAlignRight},
    {-1, ControlKind::Label, {320, 212, 460, 230}, u"Effective TC Frame Rate:", 0},
    {1685, ControlKind::Edit, {464, 210, 562, 232}, u"", kItemReadOnly | kItemAlignRight},
    {1746, ControlKind::Label, {320, 238, 460, 256}, u"Effective Video Frame Rate:", 0},
    {1691, ControlKind::Edit, {464, 236, 562, 258}, u"", kItemReadOnly | kItemAlignRight},
    {-1, ControlKind::Label, {320, 266, 380, 284}, u"Warnings:", 0},
    {1660, ControlKind::Edit, {384, 264, 562, 286}, u"", kItemReadOnly},

    {1657, ControlKind::PushButton, {8, 300, 120, 324}, u"Control Panel", kItemHidden},

    // Kept for the ids; the page never shows them.
    {11512, ControlKind::Label, {320, 300, 380, 318}, u"", kItemHidden},
    {11501, ControlKind::ComboBox, {384, 300, 436, 322}, u"", kItemHidden},
    {11502, ControlKind::ComboBox, {438, 300, 490, 322}, u"", kItemHidden},
    {11503, ControlKind::ComboBox, {492, 300, 562, 322}, u"", kItemHidden},
};

// The size leaves a margin round the rows: the rightmost edge is 562, 8 short of 570, and the
// lowest is 324, 6 short of 330. Nothing derives it from the rows, so a row placed beyond those
// edges needs a larger size here as well.
constexpr platform::ui::DialogTemplate kTemplate{kFormatsAndSyncTemplateId, SIZE{570, 330}, kItems};

}  // namespace

// The template is a compile-time constant with static storage, so the reference stays good for the
// life of the program, needs no release and can be used even while other static objects are being
// constructed. Callers share the one object and cannot change it through this reference.
const platform::ui::DialogTemplate& FormatsAndSyncTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
