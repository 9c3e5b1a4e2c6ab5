// Dialog 5973, the timecode page: the sources and the three readers' displays at the top, the
// LTC generator, the VITC reader and generator, and the burn-in window with its preview.

#include "tarn/ui/pages/model/timecode_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemDisabled;
using platform::ui::kItemGroup;
using platform::ui::kItemHidden;

// Each rectangle is left, top, right, bottom in dialog coordinates, so {108, 22, 236, 44} is a
// combo box 128 wide and 22 high. Entries with id -1 are captions and frames that cannot be told
// apart by id; any control the page must address needs its own id, and the three displays and the
// preview take theirs from the header's constants so that table and page agree. kItemGroup on the
// first button of each radio pair keeps inputs 332 and 333 separate from outputs 336 and 337.
// Combo boxes carry no entries here. Genlock 247 stays in the table but starts both hidden and
// disabled.
constexpr DialogItem kItems[] = {
    {-1, ControlKind::GroupBox, {8, 4, 412, 114}, u"TimeCode", 0},
    {-1, ControlKind::Label, {16, 24, 104, 42}, u"Source", 0},
    {428, ControlKind::ComboBox, {108, 22, 236, 44}, u"", 0},
    {-1, ControlKind::Label, {16, 54, 104, 72}, u"External Source", 0},
    {1391, ControlKind::ComboBox, {108, 52, 236, 74}, u"", 0},
    {429, ControlKind::Label, {252, 24, 300, 42}, u"LTC", 0},
    {kLtcDisplayId, ControlKind::Custom, {304, 23, 400, 43}, u"", 0},
    {430, ControlKind::Label, {252, 54, 300, 72}, u"VITC", 0},
    {kVitcDisplayId, ControlKind::Custom, {304, 53, 400, 73}, u"", 0},
    {431, ControlKind::Label, {252, 84, 300, 102}, u"External", 0},
    {kExternalDisplayId, ControlKind::Custom, {304, 83, 400, 103}, u"", 0},

    {-1, ControlKind::GroupBox, {8, 124, 412, 176}, u"LTC Generator", 0},
    {-1, ControlKind::Label, {16, 146, 104, 164}, u"Output Level", 0},
    {340, ControlKind::ComboBox, {108, 144, 236, 166}, u"", 0},
    {1301, ControlKind::CheckBox, {252, 146, 404, 164}, u"Off when stopped", 0},

    // The radio buttons of a pair stay together: a click unchecks the other.
    {-1, ControlKind::GroupBox, {8, 186, 412, 268}, u"VITC Reader", 0},
    {-1, ControlKind::Label, {16, 208, 104, 226}, u"Video Input", 0},
    {332, ControlKind::RadioButton, {108, 208, 150, 226}, u"1", kItemGroup},
    {333, ControlKind::RadioButton, {154, 208, 196, 226}, u"2", 0},
    {-1, ControlKind::Label, {16, 238, 104, 256}, u"Lines", 0},
    {330, ControlKind::ComboBox, {108, 236, 168, 258}, u"", 0},
    {331, ControlKind::ComboBox, {176, 236, 236, 258}, u"", 0},

    {-1, ControlKind::GroupBox, {8, 278, 412, 390}, u"VITC Generator", 0},
    {338, ControlKind::CheckBox, {16, 300, 104, 318}, u"Enable", 0},
    {-1, ControlKind::Label, {16, 330, 104, 348}, u"Video Output", 0},
    {336, ControlKind::RadioButton, {108, 330, 150, 348}, u"1", kItemGroup},
    {337, ControlKind::RadioButton, {154, 330, 196, 348}, u"2", 0},
    {-1, ControlKind::Label, {16, 360, 104, 378}, u"Lines", 0},
    {334, ControlKind::ComboBox, {108, 358, 168, 380}, u"", 0},
    {335, ControlKind::ComboBox, {176, 358, 236, 380}, u"", 0},

    {-1, ControlKind::GroupBox, {8, 400, 412, 596}, u"Burn-In Window", 0},
    {248, ControlKind::CheckBox, {16, 422, 104, 440}, u"Enable", 0},
    {249, ControlKind::ComboBox, {108, 420, 260, 442}, u"", 0},
    {247, ControlKind::CheckBox, {272, 422, 404, 440}, u"Genlock", kItemHidden | kItemDisabled},
    {250, ControlKind::CheckBox, {16, 452, 104, 470}, u"Large", 0},
    {251, ControlKind::CheckBox, {108, 452, 260, 470}, u"Head Switch Filter", 0},
    {-1, ControlKind::Label, {16, 484, 180, 502}, u"Position", 0},
    {kBurnInPreviewId, ControlKind::Custom, {192, 484, 305, 584}, u"", 0},
};

// The size must enclose the lowest and rightmost frames: the burn-in group ends at 412 across and
// 596 down, which leaves a margin of 8 in 420 by 604. A group added below it needs a larger height
// here as well.
constexpr platform::ui::DialogTemplate kTemplate{kTimeCodeTemplateId, SIZE{420, 604}, kItems};

}  // namespace

// The table and template are local to this source file, so other files reach them through this
// function. The reference is to a compile-time constant with static lifetime: callers may keep it,
// need not free it, and can call this even during static initialisation.
const platform::ui::DialogTemplate& TimeCodeTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
