/*
 * Keeps a grid of cells that can be selected and marked, and turns presses into selections.
 * selected_ and marked_ hold 0 or 1 per cell and cells_ the matching rectangles; Rebuild renews
 * all three together, so one cell index fits them all. A press, SetSelected and SetExclusive each
 * change the state, redraw, notify the owner and then pass the selection to linked selectors. A
 * notice may delete the selector, so a life token is tested before members are used again.
 */
#include "tarn/ui/kit/model/selector.h"

#include <algorithm>

#include "tarn/ui/kit/model/colour.h"

namespace tarn::ui {

namespace {

constexpr COLORREF kSelectedColour = 0xCC6F31;

}  // namespace

// A cell bitmap overrides cellSize: it holds three frames side by side, so one 48 pixels wide
// gives cells of 16. maxSelected_ starts from the already corrected cellCount_, which must
// therefore be declared before it.
CTarnUIAdvSelector::CTarnUIAdvSelector(int id, int left, int top, int cellSize, CMsgTarget* parent,
                                       int cellCount, COLORREF colour, const CBitmap* bitmap,
                                       const CBitmap* cellBitmap, bool enabled, int columns)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled,
                                    u"CTarnUIAdvSelector", false),
      cellCount_(std::max(cellCount, 1)),
      cellSize_(cellBitmap != nullptr ? cellBitmap->Width() / 3 : cellSize),
      // No column would leave every cell in a row of its own with nowhere to go.
      columns_(std::max(columns, 1)),
      maxSelected_(cellCount_),
      selectedColour_(kSelectedColour),
      markedColour_(InterpolateColor(kSelectedColour, 0, 30, 100)),
      cellBitmap_(cellBitmap) {
    JoinFamily(ComponentFamily::Selectors);
    Rebuild();
}

CTarnUIAdvSelector::~CTarnUIAdvSelector() = default;

void CTarnUIAdvSelector::SetSelectedColor(COLORREF colour, bool redraw) {
    if (colour == selectedColour_) return;
    selectedColour_ = colour;
    Redraw(redraw);
}

void CTarnUIAdvSelector::SetMarkedColor(COLORREF colour, bool redraw) {
    if (colour == markedColour_) return;
    markedColour_ = colour;
    Redraw(redraw);
}

void CTarnUIAdvSelector::SetPlainColor(COLORREF colour, bool redraw) {
    if (colour == plainColour_) return;
    plainColour_ = colour;
    Redraw(redraw);
}

bool CTarnUIAdvSelector::IsSelected(int cell) const {
    return InRange(cell) && selected_[static_cast<std::size_t>(cell)] != 0;
}

bool CTarnUIAdvSelector::IsMarked(int cell) const {
    return InRange(cell) && marked_[static_cast<std::size_t>(cell)] != 0;
}

void CTarnUIAdvSelector::SetSelected(int cell, bool state, bool suppress, bool redraw,
                                     bool notify) {
    // A cell already in the wanted state causes no redraw, notice or propagation.
    if (!InRange(cell) || IsSelected(cell) == state) return;
    // In exclusive mode the others are cleared first, which also frees room under the limit tested
    // next.
    if (exclusive_) std::fill(selected_.begin(), selected_.end(), 0);
    // The limit holds back selecting only, never deselecting. At the limit the cell stays
    // unselected, but it still becomes the current cell and is still reported.
    if (!state || GetSelectedCount() < maxSelected_)
        selected_[static_cast<std::size_t>(cell)] = state ? 1 : 0;
    currentCell_ = cell;
    Redraw(redraw);
    const auto life = Life();
    if (notify) Notify(kNotifySelectorCell, static_cast<WPARAM>(GetId()), cell);
    if (!life.expired()) PropagateToLinkGroup(suppress);
}

void CTarnUIAdvSelector::SetMarked(int cell, bool state, bool redraw) {
    if (!InRange(cell) || IsMarked(cell) == state) return;
    marked_[static_cast<std::size_t>(cell)] = state ? 1 : 0;
    Redraw(redraw);
}

// The lowest selected cell survives and becomes the current one: of 2, 5 and 7 only 2 stays. With
// none selected, cell 0 steps in if one must be kept; it exists because the cell count is at least
// 1.
void CTarnUIAdvSelector::KeepFirstOnly() {
    const auto first = std::find(selected_.begin(), selected_.end(), 1);
    if (first != selected_.end()) {
        currentCell_ = static_cast<int>(first - selected_.begin());
        std::fill(selected_.begin(), selected_.end(), 0);
        selected_[static_cast<std::size_t>(currentCell_)] = 1;
    } else if (keepOne_) {
        selected_[0] = 1;
        currentCell_ = 0;
    }
}

void CTarnUIAdvSelector::SetExclusive(bool state, bool suppress, bool redraw, bool notify) {
    if (state == exclusive_) return;
    exclusive_ = state;
    KeepFirstOnly();
    Redraw(redraw);
    const auto life = Life();
    if (notify) Notify(kNotifySelectorCell, static_cast<WPARAM>(GetId()), currentCell_);
    if (!life.expired()) PropagateToLinkGroup(suppress);
}

// The rule matters only in exclusive mode, where turning it on with nothing selected selects cell
// 0. This selector sends no notice of its own for that, but linked ones are updated.
void CTarnUIAdvSelector::SetKeepOne(bool state) {
    if (state == keepOne_) return;
    keepOne_ = state;
    if (!exclusive_) return;
    KeepFirstOnly();
    Redraw(false);
    PropagateToLinkGroup(false);
}

// Cells already selected stay so under a lower limit, as it is tested only when another is to be
// selected. A limit of 0 or less blocks new selections.
void CTarnUIAdvSelector::SetMaxSelected(int count) {
    maxSelected_ = std::min(count, cellCount_);
}

int CTarnUIAdvSelector::GetSelectedCount() const {
    return static_cast<int>(std::count(selected_.begin(), selected_.end(), 1));
}

// The search includes the starting cell. The answer 0 means either cell 0 or no cell found, and
// IsSelected(0) tells the two apart when starting from 0.
int CTarnUIAdvSelector::GetNextSelected(int from) const {
    for (int cell = std::max(from, 0); cell < cellCount_; ++cell) {
        if (selected_[static_cast<std::size_t>(cell)] != 0) return cell;
    }
    return 0;
}

void CTarnUIAdvSelector::SetCellCount(int count) {
    count = std::max(count, 1);
    if (count == cellCount_) return;
    cellCount_ = count;
    // The limit shrinks with the cells but does not grow with them: going from 4 cells to 9 leaves
    // a limit of 4.
    maxSelected_ = std::min(maxSelected_, cellCount_);
    Rebuild();
}

void CTarnUIAdvSelector::SetCellSize(int pixels) {
    if (pixels == cellSize_) return;
    cellSize_ = pixels;
    Rebuild();
}

void CTarnUIAdvSelector::SetColumns(int count) {
    count = std::max(count, 1);
    if (count == columns_) return;
    columns_ = count;
    Rebuild();
}

// Selections and marks are dropped without a notice, even when only the cell size or the columns
// changed.
void CTarnUIAdvSelector::Rebuild() {
    const auto cells = static_cast<std::size_t>(cellCount_);
    selected_.assign(cells, 0);
    marked_.assign(cells, 0);
    currentCell_ = 0;
    Layout();
}

void CTarnUIAdvSelector::Layout() {
    columnsUsed_ = std::min(cellCount_, columns_);
    // A partly filled row counts as a whole one: 10 cells in 4 columns need 3 rows, while 3 cells
    // use one row of 3 columns.
    rows_ = cellCount_ < columns_ ? 1 : cellCount_ / columns_ + (cellCount_ % columns_ != 0);
    // Each cell is followed by a one-pixel gap, with one more pixel before the first. Cells of 16
    // in 4 columns and 3 rows have a pitch of 17, put cell 5 at 18, 18 and make the control 69 by
    // 52.
    const int pitch = cellSize_ + 1;
    cells_.clear();
    cells_.reserve(static_cast<std::size_t>(cellCount_));
    for (int i = 0; i < cellCount_; ++i) {
        const int left = 1 + (i % columnsUsed_) * pitch;
        const int top = 1 + (i / columnsUsed_) * pitch;
        cells_.push_back({left, top, left + cellSize_, top + cellSize_});
    }
    SetSize(pitch * columnsUsed_ + 1, rows_ * pitch + 1, true);
    Redraw(false);
}

KitRect CTarnUIAdvSelector::GetCellRect(int cell) const {
    return InRange(cell) ? cells_[static_cast<std::size_t>(cell)] : KitRect{};
}

// The index of the frame in the cell bitmap; being disabled outranks being selected.
int CTarnUIAdvSelector::CellFrame(int cell) const {
    if (!GetEnabled()) return 2;
    return IsSelected(cell) ? 1 : 0;
}

// Selection outranks a mark, and a disabled selector shows its selected cells in the dark colour.
COLORREF CTarnUIAdvSelector::CellColor(int cell) const {
    if (IsSelected(cell)) return GetEnabled() ? selectedColour_ : GetDarkColor();
    return IsMarked(cell) ? markedColour_ : plainColour_;
}

// Returns a copy, so callers can go on looping while the family list changes. Only selectors in
// link mode 2 count as partners; this selector's own mode is for the caller to test.
std::vector<CTarnUIAdvSelector*> CTarnUIAdvSelector::GroupPartners() const {
    std::vector<CTarnUIAdvSelector*> partners;
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Selectors).Items()) {
        auto* other = dynamic_cast<CTarnUIAdvSelector*>(member);
        if (other == nullptr || other == this) continue;
        if (other->GetLinkGroup() == GetLinkGroup() && other->GetLinkMode() == 2)
            partners.push_back(other);
    }
    return partners;
}

// Only selected cells are passed on, so a deselection does not reach the partners by itself. The
// cells are collected first, because notices on the way could change the selection.
void CTarnUIAdvSelector::PropagateToLinkGroup(bool suppress) {
    if (!IsLinked() || suppress || GetLinkMode() != 2) return;
    std::vector<int> cells;
    for (int cell = 0; cell < cellCount_; ++cell) {
        if (IsSelected(cell)) cells.push_back(cell);
    }
    // A partner's owner may delete selectors of the group, this one too, on its notice.
    const auto life = Life();
    const CAdvComponentList& family = Family(ComponentFamily::Selectors);
    for (CTarnUIAdvSelector* other : GroupPartners()) {
        for (int cell : cells) {
            if (life.expired()) return;
            // The partner is looked up by its address before use, since an earlier notice may have
            // deleted it.
            if (!family.Contains(other)) break;
            // Suppressing the partner's own propagation keeps the selection from echoing round the
            // group. Cells beyond the partner's count are ignored there.
            other->SetSelected(cell, true, true, false, true);
        }
    }
}

void CTarnUIAdvSelector::HighlightLinkGroup(bool on) {
    if (GetLinkMode() == 0 || GetLinkGroup() == 0) return;
    // In a link mode other than 0 and 2 the partners light up but this selector does not.
    if (GetLinkMode() == 2) SetHighlight(on, true);
    for (CTarnUIAdvSelector* other : GroupPartners()) other->SetHighlight(on, true);
}

// The selector itself is in the family too, so its own group does not count as free.
bool CTarnUIAdvSelector::IsLinkGroupFree(int group) const {
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Selectors).Items()) {
        if (member->GetLinkGroup() == group) return false;
    }
    return true;
}

void CTarnUIAdvSelector::DoLButtonDown(UINT flags, int x, int y) {
    (void)flags;
    const auto hit = std::find_if(cells_.begin(), cells_.end(),
                                  [&](const KitRect& r) { return r.Contains(x, y); });
    if (hit == cells_.end()) return;
    const int cell = static_cast<int>(hit - cells_.begin());
    const auto index = static_cast<std::size_t>(cell);
    if (exclusive_) {
        // Decides what a second press on the selected cell does, because the toggle below starts
        // from this value. When one must be kept it starts from 0 and the cell is selected again;
        // otherwise it starts from 1 and the cell goes off.
        const unsigned char kept = keepOne_ ? 0 : selected_[index];
        std::fill(selected_.begin(), selected_.end(), 0);
        selected_[index] = kept;
    }
    if (selected_[index] != 0) {
        selected_[index] = 0;
    } else if (GetSelectedCount() < maxSelected_) {
        selected_[index] = 1;
    }
    currentCell_ = cell;
    Redraw(true);
    const auto life = Life();
    Notify(kNotifySelectorCell, static_cast<WPARAM>(GetId()), cell);
    if (!life.expired()) PropagateToLinkGroup(false);
}

void CTarnUIAdvSelector::DoLButtonDblClk(UINT flags, int x, int y) {
    // Windows sends a double click in place of the second press, so without this every other press
    // of a quick series would be lost.
    DoLButtonDown(flags, x, y);
}

}  // namespace tarn::ui
