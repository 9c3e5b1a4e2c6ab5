// The dialogs of the MADI and AES/EBU card pages: the card's input and output lists on top, the
// card's own settings below, the reason text at the bottom.

#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::kItemAlignCenter;
using platform::ui::kItemDisabled;
using platform::ui::kItemGroup;
using platform::ui::kItemHidden;

// Entry i names channels 8i+1 to 8i+8, so entry 6 is 49-56. The first seven groups reach 56
// channels, the count on the Standard button, and the eighth brings the 64 of Extended.
constexpr const char16_t* kGroupTexts[8] = {u"1-8",   u"9-16",  u"17-24", u"25-32",
                                            u"33-40", u"41-48", u"49-56", u"57-64"};

// A label of a MADI channel group and its check box below it, column `i` of eight.
constexpr LONG GroupX(int i) {
    // A step of 41 leaves 3 units between labels 38 wide. Column 0 starts at 18 and column 7 at
    // 305, so the last label ends at 343, inside the group box's right edge of 352.
    return 18 + i * 41;
}
// clang-format off
// The card's input and output lists, and the audio formats of DSD and DXD projects in a group
// at `top`, the same on both pages.
#define TARN_DC_IO_LISTS                                                                         \
    {-1, ControlKind::GroupBox, {8, 4, 352, 84}, u"I/O Interface", 0},                           \
    {-1, ControlKind::Label, {18, 26, 80, 44}, u"Input", 0},                                     \
    {kDCInputList, ControlKind::ComboBox, {84, 24, 342, 46}, u"", 0},                            \
    {-1, ControlKind::Label, {18, 54, 80, 72}, u"Output", 0},                                    \
    {kDCOutputList, ControlKind::ComboBox, {84, 52, 342, 74}, u"", 0}
// The frame is 48 tall and its rows are placed relative to `top`: 592 gives a frame from 592 to
// 640 with the lists from 610 to 632. The macro ends without a comma, so the table that uses it
// supplies one. Both dialogs get the same two list ids, which lets shared code address the lists
// on either page.
#define TARN_DC_AUDIO_FORMATS(group, top)                                                        \
    {group, ControlKind::GroupBox, {8, top, 352, (top) + 48},                                    \
     u"I/O Audio Format (DSD and DXD Projects only)", 0},                                        \
    {-1, ControlKind::Label, {18, (top) + 20, 66, (top) + 38}, u"Input", 0},                     \
    {kDCInputAudioFormat, ControlKind::ComboBox, {70, (top) + 18, 170, (top) + 40}, u"", 0},     \
    {-1, ControlKind::Label, {186, (top) + 20, 238, (top) + 38}, u"Output", 0},                  \
    {kDCOutputAudioFormat, ControlKind::ComboBox, {242, (top) + 18, 342, (top) + 40}, u"", 0}

// `i` picks both the column and the text, so the two cannot disagree. With i = 2 and top = 164 the
// label spans 100 to 138 across and 164 to 182 down, and its check box 112 to 132 across and 186
// to 204 down. An `i` outside 0 to 7 does not compile, because the table is a constant expression.
#define TARN_MADI_GROUP(label, check, i, top)                                                    \
    {label, ControlKind::Label, {GroupX(i), top, GroupX(i) + 38, (top) + 18}, kGroupTexts[i],    \
     kItemAlignCenter},                                                                          \
    {check, ControlKind::CheckBox, {GroupX(i) + 12, (top) + 22, GroupX(i) + 32, (top) + 40}, u"", 0}

// The check boxes have consecutive ids, 1526 to 1533 for input and 1534 to 1541 for output, and
// the output labels run from 1544 to 1551. The input labels do not: they go from 1552 to 1558 and
// then to 1560, so 1552 + i is wrong for the last group. kItemGroup on Standard and on
// Professional starts a separate radio run for each pair; without the second flag the mode and the
// output format would uncheck each other.
constexpr DialogItem kMADIItems[] = {
    TARN_DC_IO_LISTS,

    {kMADIModeGroup, ControlKind::GroupBox, {8, 92, 352, 136}, u"Mode", 0},
    {kMADIStandard, ControlKind::RadioButton, {18, 110, 180, 128}, u"Standard (56 channels)", kItemGroup},
    {kMADIExtended, ControlKind::RadioButton, {186, 110, 342, 128}, u"Extended (64 channels)", 0},

    {kMADIInputGroupsBox, ControlKind::GroupBox, {8, 144, 352, 212},
     u"Input Groups (only for legacy MADI 1 daughtercard)", 0},
    TARN_MADI_GROUP(1552, 1526, 0, 164), TARN_MADI_GROUP(1553, 1527, 1, 164),
    TARN_MADI_GROUP(1554, 1528, 2, 164), TARN_MADI_GROUP(1555, 1529, 3, 164),
    TARN_MADI_GROUP(1556, 1530, 4, 164), TARN_MADI_GROUP(1557, 1531, 5, 164),
    TARN_MADI_GROUP(1558, 1532, 6, 164), TARN_MADI_GROUP(1560, 1533, 7, 164),
    {kMADIOutputGroupsBox, ControlKind::GroupBox, {8, 220, 352, 288},
     u"Output Groups (only for legacy MADI 1 daughtercard)", 0},
    TARN_MADI_GROUP(1544, 1534, 0, 240), TARN_MADI_GROUP(1545, 1535, 1, 240),
    TARN_MADI_GROUP(1546, 1536, 2, 240), TARN_MADI_GROUP(1547, 1537, 3, 240),
    TARN_MADI_GROUP(1548, 1538, 4, 240), TARN_MADI_GROUP(1549, 1539, 5, 240),
    TARN_MADI_GROUP(1550, 1540, 6, 240), TARN_MADI_GROUP(1551, 1541, 7, 240),

    {kMADIInputOptionGroup, ControlKind::GroupBox, {8, 296, 352, 336}, u"Input option", 0},
    {kMADIMuteOnDrift, ControlKind::CheckBox, {18, 314, 342, 332},
     u"Mute Input when Drift is detected", 0},

    {-1, ControlKind::GroupBox, {8, 344, 352, 408}, u"AES3 Output Format", 0},
    {kMADIProfessional, ControlKind::RadioButton, {18, 362, 160, 380}, u"Professional", kItemGroup},
    {kMADIConsumer, ControlKind::RadioButton, {18, 384, 160, 402}, u"Consumer", 0},
    {kMADICopyInhibit, ControlKind::CheckBox, {170, 384, 342, 402}, u"Copy Inhibit", 0},
    {-1, ControlKind::Label, {8, 412, 352, 446},
     u"Note: Above settings overwritten to professional in DSD or DXD projects when Audio "
     u"Format output selected as DSD.", 0},

    {-1, ControlKind::GroupBox, {8, 452, 352, 584}, u"High Sampling Frequency", 0},
    {kMADIHighSampling, ControlKind::CheckBox, {18, 470, 342, 488}, u"High Sampling mode", 0},
    {-1, ControlKind::Label, {18, 494, 240, 512}, u"MADI Wordclock In/Out at base rate", 0},
    {kMADIWordClock, ControlKind::CheckBox, {246, 494, 342, 512}, u"* 2", 0},
    {-1, ControlKind::Label, {18, 518, 342, 536}, u"Notes:", 0},
    {-1, ControlKind::Label, {18, 536, 342, 580},
     u"- High Sampling mode unchecked in DSD or DXD projects when Audio Format Output selected "
     u"as DSD\n- MADI  WC multiplier should be unchecked for DSD", 0},

    TARN_DC_AUDIO_FORMATS(kMADIAudioFormatGroup, 592),

    {kDCReasonText, ControlKind::Label, {8, 648, 352, 726}, u"", 0},
};

#undef TARN_MADI_GROUP

// One column of the converter matrix: its group and its eight radios, the last two for the
// modes the card takes but offers no choice for.
constexpr LONG ColumnX(int c) {
    // The columns start at 100, 162, 224 and 286. Each box is 56 wide, which leaves a gap of 6 and
    // ends the last one at 342, inside the frame's 352.
    return 100 + c * 62;
}
// `c` counts from 0 here while AESRadioId is given the column counted from 1. A row's top is 204 +
// 24 * row, so row 3 lies at 276, level with the Ref3/4 label; the labels are placed by hand and
// must move with this formula. Rows 6 and 7 are held at row 5's place, since row 7 would otherwise
// end at 390, below the surrounding frame's 388.
#define TARN_SRC_RADIO(c, row, flags)                                                            \
    {AESRadioId((c) + 1, row), ControlKind::RadioButton,                                         \
     {ColumnX(c) + 20, 204 + 24 * ((row) < 6 ? (row) : 5), ColumnX(c) + 40,                     \
      222 + 24 * ((row) < 6 ? (row) : 5)}, u"", flags}
// Row 0 carries kItemGroup, so each column is a run of its own and a choice for 3/4 leaves the one
// for 1/2 alone. Rows 6 and 7 stay in the run although the user cannot see or click them, so
// checking one of them clears the visible rows. The box ids are kAESColumnGroup + 0 to 3, so those
// four numbers must stay free for them.
#define TARN_SRC_COLUMN(c, title)                                                                \
    {kAESColumnGroup + (c), ControlKind::GroupBox, {ColumnX(c), 186, ColumnX(c) + 56, 350},     \
     title, 0},                                                                                  \
    TARN_SRC_RADIO(c, 0, kItemGroup), TARN_SRC_RADIO(c, 1, 0), TARN_SRC_RADIO(c, 2, 0),          \
    TARN_SRC_RADIO(c, 3, 0), TARN_SRC_RADIO(c, 4, 0), TARN_SRC_RADIO(c, 5, 0),                   \
    TARN_SRC_RADIO(c, 6, kItemHidden | kItemDisabled),                                           \
    TARN_SRC_RADIO(c, 7, kItemHidden | kItemDisabled)

// The four column macros expand to 36 rows, a box and eight radios each, and must follow one
// another so that every run stays whole. Professional and Consumer form a fifth run, opened by
// their own kItemGroup.
constexpr DialogItem kAESEBUItems[] = {
    TARN_DC_IO_LISTS,

    {-1, ControlKind::Label, {18, 96, 100, 114}, u"Reference:", 0},
    {kAESReferenceList, ControlKind::ComboBox, {100, 94, 260, 116}, u"", 0},

    {kAESFormatGroup, ControlKind::GroupBox, {8, 124, 352, 164}, u"AES3 Output Format", 0},
    {kAESProfessional, ControlKind::RadioButton, {18, 142, 130, 160}, u"Professional", kItemGroup},
    {kAESConsumer, ControlKind::RadioButton, {136, 142, 240, 160}, u"Consumer", 0},
    {kAESCopyInhibit, ControlKind::CheckBox, {246, 142, 342, 160}, u"Copy Inhibit", 0},

    {-1, ControlKind::GroupBox, {8, 168, 352, 388}, u"Sampling Rate Converters", 0},
    {-1, ControlKind::Label, {18, 204, 96, 222}, u"None", 0},
    {-1, ControlKind::Label, {18, 228, 96, 246}, u"Input", 0},
    {-1, ControlKind::Label, {18, 252, 96, 270}, u"Ref1/2", 0},
    {-1, ControlKind::Label, {18, 276, 96, 294}, u"Ref3/4", 0},
    {-1, ControlKind::Label, {18, 300, 96, 318}, u"Ref5/6", 0},
    {-1, ControlKind::Label, {18, 324, 96, 342}, u"Ref7/8", 0},
    TARN_SRC_COLUMN(0, u"1/2"), TARN_SRC_COLUMN(1, u"3/4"),
    TARN_SRC_COLUMN(2, u"5/6"), TARN_SRC_COLUMN(3, u"7/8"),
    {kAESResetSRC, ControlKind::PushButton, {18, 356, 120, 380}, u"&Reset SRC", 0},

    {kAESHsrGroup, ControlKind::GroupBox, {8, 396, 352, 460}, u"High Sampling Frequency", 0},
    {-1, ControlKind::Label, {18, 414, 342, 432}, u"Speed on physical wire (when possible)", 0},
    {kAESHsrList, ControlKind::ComboBox, {18, 434, 200, 456}, u"", 0},

    {kAESDsdGroup, ControlKind::GroupBox, {8, 468, 352, 516},
     u"DSD Mapping (DSD/DXD Projects only)", 0},
    {-1, ControlKind::Label, {18, 488, 66, 506}, u"Input", 0},
    {kAESDsdInputMapping, ControlKind::ComboBox, {70, 486, 170, 508}, u"", 0},
    {-1, ControlKind::Label, {186, 488, 238, 506}, u"Output", 0},
    {kAESDsdOutputMapping, ControlKind::ComboBox, {242, 486, 342, 508}, u"", 0},

    TARN_DC_AUDIO_FORMATS(kAESAudioFormatGroup, 524),

    {kDCReasonText, ControlKind::Label, {8, 580, 352, 668}, u"", 0},
};
// clang-format on

#undef TARN_SRC_COLUMN
#undef TARN_SRC_RADIO
#undef TARN_DC_IO_LISTS
#undef TARN_DC_AUDIO_FORMATS

// The height is the reason text's bottom edge plus 8, 726 + 8 = 734, and has to grow with any
// section added above it.
constexpr DialogTemplate kMADI{kMADITemplateId, SIZE{360, 734}, kMADIItems};
// Here the reason text ends at 668, which with the same margin of 8 gives 676.
constexpr DialogTemplate kAESEBU{kAESEBUTemplateId, SIZE{360, 676}, kAESEBUItems};

}  // namespace

// Hands out the constant itself, so the reference never expires and the caller has nothing to
// free.
const DialogTemplate& MADITemplate() {
    return kMADI;
}
const DialogTemplate& AESEBUTemplate() {
    return kAESEBU;
}

}  // namespace tarn::ui::pages
