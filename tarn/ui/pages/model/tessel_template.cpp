// Dialog 258, the real-time core page: the plug-in engine's buffer and cores, the ASIO bridge's
// buffer, and the notes below them. The direct-I/O buffer's group is kept, hidden: its size is
// still written to the settings documents.

#include "tarn/ui/pages/model/tessel_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemDisabled;
using platform::ui::kItemHidden;

constexpr UINT kHiddenOff = kItemHidden | kItemDisabled;

constexpr DialogItem kItems[] = {
    {kTesselDirectIOGroup, ControlKind::GroupBox, {8, 4, 352, 60}, u"Tessel Latencies", kHiddenOff},
    {kTesselDirectIOLabel, ControlKind::Label, {18, 28, 110, 46}, u"Buffer Size:", kHiddenOff},
    {kTesselDirectIOTrack, ControlKind::Custom, {110, 22, 256, 50}, u"", kHiddenOff},
    {kTesselDirectIOValue, ControlKind::Label, {262, 28, 346, 46}, u"value", kHiddenOff},

    {kTesselHostInsertGroup, ControlKind::GroupBox, {8, 4, 352, 104}, u"VST Plugins Engine", 0},
    {kTesselHostInsertLabel, ControlKind::Label, {18, 30, 110, 48}, u"Buffer Size:", 0},
    {kTesselHostInsertTrack, ControlKind::Custom, {110, 24, 256, 52}, u"", 0},
    {kTesselHostInsertValue, ControlKind::Label, {262, 30, 346, 48}, u"value", 0},
    {kTesselCoresLabel, ControlKind::Label, {18, 68, 110, 86}, u"Nb of Cores:", 0},
    {kTesselCoresTrack, ControlKind::Custom, {110, 62, 256, 90}, u"", 0},
    {kTesselCoresValue, ControlKind::Label, {262, 68, 346, 86}, u"value", 0},

    {kTesselBridgeGroup, ControlKind::GroupBox, {8, 112, 352, 170}, u"VN ASIO Bridge", 0},
    {kTesselBridgeLabel, ControlKind::Label, {18, 138, 110, 156}, u"Buffer Size:", 0},
    {kTesselBridgeTrack, ControlKind::Custom, {110, 132, 256, 160}, u"", 0},
    {kTesselBridgeValue, ControlKind::Label, {262, 138, 346, 156}, u"value", 0},

    {kTesselNotes, ControlKind::Label, {8, 182, 352, 300}, u"", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{kTesselTemplateId, SIZE{360, 310}, kItems};

}  // namespace

const platform::ui::DialogTemplate& TesselTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
