#pragma once
// The real-time core routing pages' own controls in their views: the boards' legend, drawn from
// its control's text; the two tabs, which follow and set the selected tab of the page; and the
// input and output lists, whose windows the page hands its lists to.

#include <QTabBar>
#include <QWidget>

#include "platform/ui/window.h"
#include "tarn/com/server/page_views.h"
#include "tarn/ui/pages/edit_list.h"

namespace tarn::ui::pages {

// Registers the makers of the pages' custom controls for every view made from now on.
void InstallRtxRoutingPageControls();

// The legend over the "Boards" frame: a rounded box in each board's colour with its label.
class CRtxBoardLegend final : public QWidget {
public:
    // `origin`: where the widget sits in the page, whose coordinates the boxes are given in.
    CRtxBoardLegend(IPageViewModel* model, int id, QPoint origin, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IPageViewModel* m_model;
    int m_id;
    QPoint m_origin;
};

// The tabs over the lists: the page's control text is the selected tab.
class CRtxRoutingTabs final : public QTabBar {
public:
    CRtxRoutingTabs(IPageViewModel* model, int id, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Follow();

    IPageViewModel* m_model;
    int m_id;
};

// The place of a list: it makes the list's window when the page hands it the list.
class CRtxListHost final : public platform::ui::CWnd {
public:
    explicit CRtxListHost(QWidget* parent);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    CEditListWnd* ListWindow() const { return m_window; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CEditListWnd* m_window = nullptr;
};

}  // namespace tarn::ui::pages
