#pragma once
// The DSP-card routing pages' own controls in their views: the two physical trees, whose board
// items carry their board's colour and whose groups are dragged onto the slot lists, the two
// slot lists, whose routed slots carry the colour of their group's board, and the format picture
// of the DSD and DXD pages. What the trees and lists hold, and what a drag or a click does, is
// the page's to decide (IRoutingControls); these windows draw it and forward the mouse and keys.

#include <QScrollBar>
#include <QWidget>

#include "platform/ui/window.h"
#include "tarn/com/server/page_views.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"

namespace tarn::ui::pages {

// Registers the makers of the pages' custom controls for every view made from now on.
void InstallDspRoutingPageControls();

// What both windows share: the page they draw, told by the page when it takes them.
class CRoutingControlWnd : public platform::ui::CWnd, public IRoutingControlWindow {
public:
    explicit CRoutingControlWnd(QWidget* parent);
    ~CRoutingControlWnd() override;

    void Attach(IRoutingControls* page, int id) override;
    void Detach() override;
    void Redraw() override { update(); }

    int Id() const { return m_id; }
    IRoutingControls* Page() const { return m_page; }

protected:
    bool Enabled() const;

    IRoutingControls* m_page = nullptr;
    int m_id = 0;
};

class CPhysicalTreeWnd final : public CRoutingControlWnd {
public:
    explicit CPhysicalTreeWnd(QWidget* parent);

    static constexpr int kRowHeight = 16;
    void Redraw() override;
    // The row of each shown item, top to bottom: the branch and its group (-1 for the board).
    struct Item {
        size_t board;
        int group;
    };
    std::vector<Item> Items() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The shown item at a point, or -1.
    int ItemAt(const QPoint& pos) const;
    // The width the widest shown row needs.
    int ContentWidth() const;
    void UpdateScrollBar();
    QScrollBar* m_scroll;
    // A row wider than the tree (a board's label beside the vertical bar) scrolls sideways.
    QScrollBar* m_hscroll;
    // The list under the cursor (a sibling of this tree) and its row, told to the page.
    void Hover(const QPoint& pos);
};

class CSlotListWnd final : public CRoutingControlWnd {
public:
    using CRoutingControlWnd::CRoutingControlWnd;

    static constexpr int kHeaderHeight = 20;
    static constexpr int kRowHeight = 18;
    static constexpr int kSlotColumnWidth = 170;
    // The row at a point of the window, -1 for the header or below the rows.
    int RowAt(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tarn::ui::pages
