#pragma once
// The selector: a grid of small cells that the user selects and unselects, at most a maximum
// of them, or one at a time; cells may also be marked. The link popup picks a group with one.

#include <vector>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

// A cell was clicked or set; lParam the cell.
inline constexpr UINT kNotifySelectorCell = 1325;

class CTarnUIAdvSelector : public CTarnUIEffectAdvComponentBase {
public:
    // A cell bitmap is a strip of three frames (off, on, disabled), not owned; its frame width
    // is the cell size. Counts and columns below 1 count as 1.
    CTarnUIAdvSelector(int id, int left, int top, int cellSize, CMsgTarget* parent, int cellCount,
                       COLORREF colour, const CBitmap* bitmap, const CBitmap* cellBitmap,
                       bool enabled, int columns);
    ~CTarnUIAdvSelector() override;

    virtual void SetSelectedColor(COLORREF colour, bool redraw);
    virtual void SetMarkedColor(COLORREF colour, bool redraw);
    virtual void SetPlainColor(COLORREF colour, bool redraw);

    COLORREF GetSelectedColor() const { return selectedColour_; }
    COLORREF GetMarkedColor() const { return markedColour_; }
    COLORREF GetPlainColor() const { return plainColour_; }
    // False for a cell out of range.
    bool IsSelected(int cell) const;
    bool IsMarked(int cell) const;
    void SetSelected(int cell, bool state, bool suppress, bool redraw, bool notify);
    void SetMarked(int cell, bool state, bool redraw);
    bool GetExclusive() const { return exclusive_; }
    void SetExclusive(bool state, bool suppress, bool redraw, bool notify);
    bool GetKeepOne() const { return keepOne_; }
    void SetKeepOne(bool state);
    int GetMaxSelected() const { return maxSelected_; }
    void SetMaxSelected(int count);
    int GetSelectedCount() const;
    // The lowest selected cell (at or after from); 0 when there is none.
    int GetFirstSelected() const { return GetNextSelected(0); }
    int GetNextSelected(int from) const;
    int GetCellCount() const { return cellCount_; }
    void SetCellCount(int count);
    int GetCellSize() const { return cellSize_; }
    void SetCellSize(int pixels);
    int GetColumns() const { return columns_; }
    void SetColumns(int count);
    int GetRows() const { return rows_; }
    int GetColumnsUsed() const { return columnsUsed_; }
    int GetCurrentCell() const { return currentCell_; }
    const CBitmap* GetCellBitmap() const { return cellBitmap_; }
    // Cell i's rectangle; empty for a cell out of range.
    KitRect GetCellRect(int cell) const;
    // The frame of the cell strip a cell shows: 2 disabled, 1 selected, 0 otherwise.
    int CellFrame(int cell) const;
    // The colour a cell is filled with when there is no cell strip.
    COLORREF CellColor(int cell) const;

    void PropagateToLinkGroup(bool suppress) override;
    void HighlightLinkGroup(bool on) override;
    bool IsLinkGroupFree(int group) const override;
    KitRect GetCaptionRect() const override { return {}; }
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT, int, int) override {}
    void DoLButtonDblClk(UINT flags, int x, int y) override;

private:
    bool InRange(int cell) const { return cell >= 0 && cell < cellCount_; }
    // Fresh flags and rectangles for the count, size and columns, and the size that holds them.
    void Rebuild();
    void Layout();
    // Keeps the first selected cell alone, or cell 0 with keep one when none is.
    void KeepFirstOnly();
    std::vector<CTarnUIAdvSelector*> GroupPartners() const;

    int cellCount_;
    int cellSize_;
    int columns_;
    int rows_ = 1;
    int columnsUsed_ = 1;
    int currentCell_ = 0;
    int maxSelected_;
    bool exclusive_ = false;
    bool keepOne_ = false;
    COLORREF selectedColour_;
    COLORREF markedColour_;
    COLORREF plainColour_ = 0;
    const CBitmap* cellBitmap_;
    std::vector<unsigned char> selected_;
    std::vector<unsigned char> marked_;
    std::vector<KitRect> cells_;
};

}  // namespace tarn::ui
