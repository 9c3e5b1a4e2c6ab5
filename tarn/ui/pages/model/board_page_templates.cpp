// The dialogs of a board's pages: the master board's terminations, the TDIF, ADAT and SDIF card
// pages (the card's input and output lists on top, its own settings below, the reason text at
// the bottom), the DUAL card's page with its remote panel's place, and the debug page's raw
// command.

#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_debug_page.h"
#include "tarn/ui/pages/model/dc_dual_page.h"
#include "tarn/ui/pages/model/master_board_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::kItemDefault;
using platform::ui::kItemDisabled;
using platform::ui::kItemGroup;
using platform::ui::kItemHidden;
using platform::ui::kItemNumber;
using platform::ui::kItemReadOnly;

// The card's input and output, the same on every card page.
// clang-format off
#define TARN_DC_IO_GROUP(groupId)                                               \
    {groupId, ControlKind::GroupBox, {8, 4, 352, 84}, u"I/O Interface", 0},     \
    {-1, ControlKind::Label, {18, 26, 80, 44}, u"Input", 0},                    \
    {kDCInputList, ControlKind::ComboBox, {84, 24, 342, 46}, u"", 0},           \
    {-1, ControlKind::Label, {18, 54, 80, 72}, u"Output", 0},                   \
    {kDCOutputList, ControlKind::ComboBox, {84, 52, 342, 74}, u"", 0}
// clang-format on

constexpr DialogItem kTDIFItems[] = {
    TARN_DC_IO_GROUP(-1),
    {-1, ControlKind::Label, {18, 100, 80, 118}, u"Reference:", 0},
    {kTDIFReferenceList, ControlKind::ComboBox, {84, 98, 240, 120}, u"", 0},
    // The high sampling frequency settings, kept for their ids; the page never shows them.
    {1647, ControlKind::CheckBox, {18, 150, 200, 168}, u"Input High Speed", kItemHidden},
    {1648, ControlKind::CheckBox, {18, 176, 200, 194}, u"In && Out High Speed", kItemHidden},
    {1649, ControlKind::Label, {206, 150, 342, 168}, u"", kItemHidden},
    {1650, ControlKind::Label, {206, 176, 342, 194}, u"", kItemHidden},
    {kDCReasonText, ControlKind::Label, {8, 132, 352, 210}, u"", 0},
};

// The shared input and output group takes an id of its own here, 1728, where the other card tables
// pass -1, so this page's group can be addressed. Professional carries kItemGroup and Consumer
// follows without it, which makes the two one radio group; an item put between them must not break
// that run. Copy Inhibit starts disabled and has to be enabled by code before it can be used.
constexpr DialogItem kADATItems[] = {
    TARN_DC_IO_GROUP(1728),
    {-1, ControlKind::GroupBox, {8, 92, 352, 134}, u"Optical Output", 0},
    {kADATOpticalLevel,
     ControlKind::CheckBox,
     {18, 110, 342, 128},
     u"Optical output level > 10 [m]  /  30 [feet]",
     0},
    {kADATFormatGroup, ControlKind::GroupBox, {8, 142, 352, 206}, u"SPDIF/VELMAR Output Format", 0},
    {kADATProfessional,
     ControlKind::RadioButton,
     {18, 160, 220, 178},
     u"Professional (AES-EBU)",
     kItemGroup},
    {kADATConsumer, ControlKind::RadioButton, {18, 182, 220, 200}, u"Consumer (SPDIF)", 0},
    {kADATCopyInhibit, ControlKind::CheckBox, {230, 182, 342, 200}, u"Copy Inhibit", kItemDisabled},
    {kDCReasonText, ControlKind::Label, {8, 216, 352, 294}, u"", 0},
};

// SDIF2 opens the radio group with kItemGroup and SDIF3 joins it by coming next without the flag,
// so their order in the table matters.
constexpr DialogItem kSDIFItems[] = {
    TARN_DC_IO_GROUP(-1),
    {-1, ControlKind::GroupBox, {8, 92, 352, 156}, u"Format", 0},
    {kSDIF2, ControlKind::RadioButton, {18, 110, 160, 128}, u"SDIF2", kItemGroup},
    {kSDIF3, ControlKind::RadioButton, {18, 132, 160, 150}, u"SDIF3", 0},
    {kDCReasonText, ControlKind::Label, {8, 166, 352, 244}, u"", 0},
};

// The output format and the reason text are kept for their ids; the page never shows them.
constexpr DialogItem kDualItems[] = {
    TARN_DC_IO_GROUP(-1),
    {-1, ControlKind::Label, {18, 100, 80, 118}, u"Reference:", 0},
    {kDualReferenceList, ControlKind::ComboBox, {84, 98, 240, 120}, u"", 0},
    {kDualFormatGroup,
     ControlKind::GroupBox,
     {8, 128, 352, 160},
     u"Velmar Output Format",
     kItemHidden},
    {kDualProfessional,
     ControlKind::RadioButton,
     {18, 138, 170, 156},
     u"Professional (AES-EBU)",
     kItemHidden | kItemGroup},
    {kDualConsumer, ControlKind::RadioButton, {176, 138, 290, 156}, u"Consumer (SPDIF)", kItemHidden},
    {kDualCopyInhibit, ControlKind::CheckBox, {292, 138, 350, 156}, u"Copy Inhibit", kItemHidden},
    {kDualPanelArea, ControlKind::Custom, {13, 167, 313, 517}, u"", 0},
    {kDCReasonText, ControlKind::Label, {8, 524, 352, 560}, u"", kItemHidden},
};

#undef TARN_DC_IO_GROUP

// Each check box shares its row with a jumper label: the box ends at 200 and the label starts at
// 206, so both can be visible without overlapping. The labels and the note have ids of their own,
// unlike a plain caption with -1, so code can reach them.
constexpr DialogItem kMasterBoardItems[] = {
    {-1, ControlKind::GroupBox, {8, 4, 352, 84}, u"Termination (75 Ohm)", 0},
    {kVideoTermination, ControlKind::CheckBox, {18, 24, 200, 42}, u"Video input (CVS1IN)", 0},
    {kVideoJumper, ControlKind::Label, {206, 24, 342, 42}, u"Please use jumper JP4", 0},
    {kWordClockTermination, ControlKind::CheckBox, {18, 52, 200, 70}, u"Word Clock (WCKIN)", 0},
    {kWordClockJumper, ControlKind::Label, {206, 52, 342, 70}, u"Please use jumper JP5", 0},
    {kRS422Note,
     ControlKind::Label,
     {8, 94, 352, 150},
     u"The direction of the RS-422 connector is set on the board.",
     0},
};

// Both entry fields start as "0" and carry kItemNumber, in line with the note that numbers are
// base 10. The result field is read-only and wider, ending at 342 instead of 200, to leave room
// for longer values.
constexpr DialogItem kDebugItems[] = {
    {-1, ControlKind::Label, {18, 20, 80, 40}, u"IOCTRL", 0},
    {kDebugCommand, ControlKind::Edit, {84, 18, 200, 40}, u"0", kItemNumber},
    {kDebugSend, ControlKind::PushButton, {210, 17, 290, 41}, u"Send", kItemDefault},
    {-1, ControlKind::Label, {18, 48, 80, 68}, u"Param", 0},
    {kDebugArgument, ControlKind::Edit, {84, 46, 200, 68}, u"0", kItemNumber},
    {-1, ControlKind::Label, {18, 76, 80, 96}, u"Result", 0},
    {kDebugResult, ControlKind::Edit, {84, 74, 342, 96}, u"0", kItemReadOnly},
    {-1, ControlKind::Label, {18, 108, 342, 126}, u"Note: base 10", 0},
    {-1,
     ControlKind::Label,
     {18, 128, 342, 146},
     u"IOCTRL(4) with Param(address) to read a register",
     0},
};

// Sizes are written by hand and do not follow the items. Here the right edge 352 and the lowest
// bottom 210 each get 8 more, giving 360 by 218; an item moved further down needs a new height as
// well.
constexpr DialogTemplate kTDIF{kTDIFTemplateId, SIZE{360, 218}, kTDIFItems};
// The reason text ends at 294, and 8 more gives 302.
constexpr DialogTemplate kADAT{kADATTemplateId, SIZE{360, 302}, kADATItems};
// The reason text ends at 244, and 8 more gives 252.
constexpr DialogTemplate kSDIF{kSDIFTemplateId, SIZE{360, 252}, kSDIFItems};
// The height follows the lowest item that is shown, the panel area, which takes 300 by 350 and
// ends at 517. The hidden reason text runs from 524 to 560, past the page's 528, so showing it
// would need a taller page.
constexpr DialogTemplate kDual{kDualTemplateId, SIZE{360, 528}, kDualItems};
// The note on the connector ends at 150, and 8 more gives 158.
constexpr DialogTemplate kMasterBoard{kMasterBoardTemplateId, SIZE{360, 158}, kMasterBoardItems};
// The last hint line ends at 146, and 10 more gives 156.
constexpr DialogTemplate kDebug{kDCDebugTemplateId, SIZE{360, 156}, kDebugItems};

}  // namespace

// The tables are private to this unit, and these functions are the way to them. Each returns a
// reference to a constant with static storage, so a caller may hold it as long as it likes and
// must not expect a copy of its own.
const DialogTemplate& TDIFTemplate() {
    return kTDIF;
}
const DialogTemplate& ADATTemplate() {
    return kADAT;
}
const DialogTemplate& SDIFTemplate() {
    return kSDIF;
}
const DialogTemplate& DualTemplate() {
    return kDual;
}
const DialogTemplate& MasterBoardTemplate() {
    return kMasterBoard;
}
const DialogTemplate& DCDebugTemplate() {
    return kDebug;
}

}  // namespace tarn::ui::pages
