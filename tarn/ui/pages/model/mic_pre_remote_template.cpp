// Dialog 259, the mic preamp recall page: three radio groups inside one frame, and below them
// the reason the host gave when it refuses editing.

#include "tarn/ui/pages/model/mic_pre_remote_page.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;
using platform::ui::kItemGroup;

constexpr DialogItem kItems[] = {
    {-1, ControlKind::GroupBox, {4, 4, 326, 352}, u"Mic Preamp Recall Options", 0},

    // Each group's buttons follow its frame: a click unchecks the others of the run.
    {-1, ControlKind::GroupBox, {12, 26, 318, 126}, u"Opening an existing project", 0},
    {260, ControlKind::RadioButton, {22, 46, 312, 64}, u"Ask me every time", kItemGroup},
    {262, ControlKind::RadioButton, {22, 70, 312, 88}, u"Use Project Mixer Mic Pre settings", 0},
    {264, ControlKind::RadioButton, {22, 94, 312, 112}, u"Use current Pavor Mic Pre settings", 0},

    {-1, ControlKind::GroupBox, {12, 134, 318, 234}, u"Project and mixer template use", 0},
    {261, ControlKind::RadioButton, {22, 154, 312, 172}, u"Ask me every time", kItemGroup},
    {263,
     ControlKind::RadioButton,
     {22, 178, 312, 196},
     u"Use Template or Mixer Mic Pre settings",
     0},
    {265, ControlKind::RadioButton, {22, 202, 312, 220}, u"Use current Pavor Mic Pre settings", 0},

    {-1, ControlKind::GroupBox, {12, 242, 318, 342}, u"Opening/Switching multiple projects", 0},
    {266, ControlKind::RadioButton, {22, 262, 312, 280}, u"Ask me every time", kItemGroup},
    {267,
     ControlKind::RadioButton,
     {22, 286, 312, 304},
     u"Recall each project Mic Pre settings",
     0},
    {268,
     ControlKind::RadioButton,
     {22, 310, 312, 328},
     u"Maintain current Pavor Mic Pre settings",
     0},

    {11512, ControlKind::Label, {8, 362, 322, 452}, u"", 0},
};

constexpr platform::ui::DialogTemplate kTemplate{kMicPreRemoteTemplateId, SIZE{330, 460}, kItems};

}  // namespace

const platform::ui::DialogTemplate& MicPreRemoteTemplate() {
    return kTemplate;
}

}  // namespace tarn::ui::pages
