/*
 * Gives the debug dialogs a common window of template controls whose placement is kept in the
 * registry per dialog and board, and builds the log viewer on it. ReadSettings and WriteSettings
 * walk the same key path through OpenKey, then hand the open key to the derived class for its own
 * values. The log dialog fills its edit when the view is made and again on a click of Dump,
 * reading the print ring afresh both times. Without a ring the edit is left empty and a later
 * click tries again.
 */
#include "tarn/ui/windows/model/debug_dialogs.h"

#include <vector>

#include "platform/core/format.h"
#include "platform/ui/styles.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace tarn::ui::windows {

namespace {

using platform::ui::ControlKind;
using platform::ui::DialogItem;

constexpr SIZE kLogSize{585, 778};
constexpr LONG kDumpWidth = 75;
constexpr LONG kDumpHeight = 23;

constexpr DialogItem kLogItems[] = {
    {CTarnDebugLogDlg::kEdit, ControlKind::Edit, RECT{5, 5, 580, 738}, u"",
     platform::ui::kItemReadOnly | platform::ui::kItemMultiLine},
    {CTarnDebugLogDlg::kDump, ControlKind::PushButton,
     RECT{5, 748, 5 + kDumpWidth, 748 + kDumpHeight}, u"Dump", 0},
};
constexpr platform::ui::DialogTemplate kLogTemplate{CTarnDebugLogDlg::kTemplate, kLogSize,
                                                    kLogItems};

// The frame around a dialog's client area, for the first placement.
constexpr LONG kFrameWidth = 8;
constexpr LONG kCaptionHeight = 26;

}  // namespace

// The core flag wins: board number and mode are not looked at when it is set.
std::u16string DebugDialogTitle(const char16_t* name, const monitoring::MemoryOwner& owner) {
    if (owner.core) return std::u16string(name) + u" (Tessel)";
    return std::u16string(name) +
           platform::FormatW(u" (Board%d)", static_cast<int>(owner.boardNumber)) + u" " +
           BoardModeName(owner.boardMode);
}

CTarnDebugDialog::CTarnDebugDialog(monitoring::CWindowSlot* slot,
                                   const monitoring::MemoryOwner& owner,
                                   const platform::ui::DialogTemplate& dialogTemplate,
                                   const char16_t* key)
    : CTarnBaseWnd(slot), owner_(owner), key_(key) {
    controls_.Build(dialogTemplate);
    // The log's 585 x 778 client area gives an outer rectangle of {100, 100, 693, 904}.
    SetPlacement(RECT{100, 100, 100 + dialogTemplate.size.cx + kFrameWidth,
                      100 + dialogTemplate.size.cy + kCaptionHeight});
}

void CTarnDebugDialog::Paint(monitoring::DisplayList& out, SIZE client) {
    out.Fill(RECT{0, 0, client.cx, client.cy},
             platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
}

platform::RegistryKey CTarnDebugDialog::OpenKey() const {
    platform::RegistryKey key = platform::RegistryKey::CurrentUser();
    const std::u16string board = platform::FormatW(u"Board%d", static_cast<int>(owner_.boardIndex));
    for (const std::u16string& level :
         {std::u16string(u"Software"), std::u16string(u"Corvane"), std::u16string(u"Tarn"),
          std::u16string(u"TarnProfiling"), std::u16string(key_), board}) {
        // A level that cannot be opened or made ends the walk with a closed key, which the callers
        // test with IsOpen. Reading takes this path too, so it can create the levels.
        auto next = key.Create(level);
        if (!next) return {};
        key = std::move(next.value);
    }
    return key;
}

void CTarnDebugDialog::ReadSettings() {
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    // Starting from the current placement lets a missing value keep its edge: with Left stored as
    // 300 alone, the log's first placement becomes {300, 100, 693, 904}.
    RECT placement = Placement();
    bool saved = false;
    const auto read = [&key, &saved](const char16_t* name, LONG& value) {
        if (const auto stored = key.QueryDword(name)) {
            // The cast brings negative edges back: -8 is stored as 0xFFFFFFF8.
            value = static_cast<LONG>(stored.value);
            saved = true;
        }
    };
    read(u"Left", placement.left);
    read(u"Right", placement.right);
    read(u"Top", placement.top);
    read(u"Bottom", placement.bottom);
    if (saved && IsWindowRect(placement)) SetSavedPlacement(placement);
    ReadOptions(key);
}

void CTarnDebugDialog::WriteSettings() {
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    const RECT placement = Placement();
    key.SetDword(u"Left", static_cast<DWORD>(placement.left));
    key.SetDword(u"Right", static_cast<DWORD>(placement.right));
    key.SetDword(u"Top", static_cast<DWORD>(placement.top));
    key.SetDword(u"Bottom", static_cast<DWORD>(placement.bottom));
    WriteOptions(key);
}

// Keeps the ring reader's type out of the header, which is why the destructor is defined below,
// where CReader is complete.
class CTarnDebugLogDlg::CReader {
public:
    CVNAL_HostDbgPrintf ring;
};

CTarnDebugLogDlg::CTarnDebugLogDlg(std::unique_ptr<monitoring::IDebugDialogSource> source,
                                   monitoring::CWindowSlot* slot, std::u16string ring)
    : CTarnDebugDialog(slot, source ? source->Owner() : monitoring::MemoryOwner{}, kLogTemplate,
                       u"DebugLog"),
      ring_(std::move(ring)),
      reader_(std::make_unique<CReader>()) {}

CTarnDebugLogDlg::~CTarnDebugLogDlg() = default;

std::u16string CTarnDebugLogDlg::Title() const {
    return DebugDialogTitle(u"Tarn Debug Log", Owner());
}

void CTarnDebugLogDlg::Dump() {
    if (Destroyed()) return;
    // Cleared first so that the early returns below leave no old text standing.
    controls_.SetWindowText(kEdit, u"");
    // A ring that appears after the dialog opened is read all the same.
    if (!reader_->ring.IsOpen() && !reader_->ring.Open(ring_.c_str())) return;
    DWORD size = 0;
    // The first Read has no buffer and only yields the size to allocate.
    if (!reader_->ring.Read(nullptr, &size, nullptr) || size == 0) return;
    std::vector<char> text(size);
    DWORD count = 0;
    reader_->ring.Read(text.data(), &size, &count);
    std::u16string shown;
    shown.reserve(count);
    for (DWORD i = 0; i < count && text[i] != 0; ++i) {
        const char c = text[i];
        // The reader's own messages end their line as the system's edits do.
        if (c == '\r' && i + 1 < count && text[i + 1] == '\n') continue;
        // Going through unsigned char keeps a byte such as 0xE9 at U+00E9; a signed char would
        // widen to U+FFE9.
        shown.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    controls_.SetWindowText(kEdit, shown);
}

void CTarnDebugLogDlg::OnControl(int id, UINT notification) {
    if (id == kDump && notification == platform::ui::BN_CLICKED) Dump();
}

bool CTarnDebugLogDlg::ControlPlace(int id, SIZE client, RECT& place) {
    if (id == kEdit) {
        // At the template's height of 778 the edit ends at 743 and the button spans 748 to 771,
        // five pixels below.
        place = RECT{5, 5, client.cx - 5, client.cy - 35};
        return true;
    }
    if (id == kDump) {
        place = RECT{5, client.cy - 30, 5 + kDumpWidth, client.cy - 30 + kDumpHeight};
        return true;
    }
    return false;
}

}  // namespace tarn::ui::windows
