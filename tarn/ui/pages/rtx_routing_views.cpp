#include "tarn/ui/pages/rtx_routing_views.h"

#include <QPainter>
#include <QSignalBlocker>

#include "platform/ui/gdi.h"
#include "platform/ui/styles.h"
#include "tarn/ui/pages/card_core_views.h"
#include "tarn/ui/pages/model/rtx_routing_ids.h"
#include "tarn/ui/pages/page_controls.h"
#include "tarn/ui/pages/page_view.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQColor;

QWidget* MakeRoutingControl(const platform::ui::DialogItem& item, QWidget* parent) {
    auto* view = dynamic_cast<CPageWidget*>(parent);
    if (view == nullptr) return nullptr;
    switch (item.id) {
        case kRtxBoardLegend:
            return new CRtxBoardLegend(view->Model(), item.id,
                                       QPoint(item.rect.left, item.rect.top), parent);
        case kRtxTabs:
            return new CRtxRoutingTabs(view->Model(), item.id, parent);
        case kRtxInputList:
        case kRtxOutputList: {
            auto* host = new CRtxListHost(parent);
            host->resize(item.rect.right - item.rect.left, item.rect.bottom - item.rect.top);
            OfferCustomWindow(view->Model(), item.id, host);
            return host;
        }
        default:
            return nullptr;
    }
}

}  // namespace

void InstallRtxRoutingPageControls() {
    SetCustomControlMaker(kRtxRoutingTemplateId, &MakeRoutingControl);
}

// ---- the legend ----

CRtxBoardLegend::CRtxBoardLegend(IPageViewModel* model, int id, QPoint origin, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id), m_origin(origin) {}

void CRtxBoardLegend::paintEvent(QPaintEvent*) {
    platform::ui::CDialogControls* controls = m_model->Controls();
    if (controls == nullptr) return;
    const std::vector<RtxLegendBox> boxes = ParseRtxLegendText(controls->GetWindowText(m_id));
    QPainter p(this);
    p.setFont(platform::ui::MakeFont(u"Arial", -11));
    p.translate(-m_origin);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const RECT r = RtxLegendRect(i);
        const QRect box(r.left, r.top, r.right - r.left, r.bottom - r.top);
        p.setPen(ToQColor(platform::ui::GetSysColor(platform::ui::COLOR_BTNSHADOW)));
        p.setBrush(ToQColor(boxes[i].color));
        p.drawRoundedRect(box, 2, 2);
        // Black on the light colours; the dark ones of the later boards take white, judged by
        // how bright the eye finds them (a saturated violet is dark, though its lightness is not).
        p.setPen(qGray(ToQColor(boxes[i].color).rgb()) < 110 ? Qt::white : Qt::black);
        p.drawText(box.adjusted(1, 0, -1, -1), Qt::AlignCenter,
                   QString::fromStdU16String(boxes[i].label));
    }
}

// ---- the tabs ----

CRtxRoutingTabs::CRtxRoutingTabs(IPageViewModel* model, int id, QWidget* parent)
    : QTabBar(parent), m_model(model), m_id(id) {
    for (const char16_t* title : kRtxTabTitles) addTab(QString::fromStdU16String(title));
    setDrawBase(true);
    setExpanding(false);
    Follow();
    connect(this, &QTabBar::currentChanged, this, [this](int index) {
        platform::ui::CDialogControls* controls = m_model->Controls();
        if (controls == nullptr || index < 0) return;
        const std::u16string text = index == 1 ? u"1" : u"0";
        if (controls->GetWindowText(m_id) == text) return;
        controls->UserText(m_id, text);
        m_model->OnCommand(m_id, kTabSelectionChanged);
    });
}

void CRtxRoutingTabs::Follow() {
    platform::ui::CDialogControls* controls = m_model->Controls();
    if (controls == nullptr) return;
    const QSignalBlocker quiet(this);
    setCurrentIndex(controls->GetWindowText(m_id) == u"1" ? 1 : 0);
}

void CRtxRoutingTabs::paintEvent(QPaintEvent* event) {
    Follow();
    QTabBar::paintEvent(event);
}

// ---- the lists ----

CRtxListHost::CRtxListHost(QWidget* parent) : CWnd(parent) {}

LRESULT CRtxListHost::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRtxAttachList || lParam == 0) return CWnd::WindowProc(message, wParam, lParam);
    delete m_window;
    m_window = new CEditListWnd(*reinterpret_cast<CEditListCtrl*>(lParam), this);
    m_window->setGeometry(rect());
    m_window->show();
    return 1;
}

void CRtxListHost::resizeEvent(QResizeEvent* event) {
    CWnd::resizeEvent(event);
    if (m_window != nullptr) m_window->setGeometry(rect());
}

}  // namespace tarn::ui::pages
