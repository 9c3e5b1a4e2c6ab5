#pragma once
// The kit's two tooltips in its dark look, as tool-tip windows masked to their rounded shape.
// Both delete themselves when they close; their owners keep at most a QPointer to them.

#include <QBasicTimer>
#include <QFont>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/window.h"
#include "tarn/ui/kit/model/tooltip.h"

namespace tarn::ui {

// The tips' own face: "Arial" of 8.5 points.
QFont ToolTipFont();

// A one-line tip at a point that stays while the cursor is over its hot rectangle (screen
// coordinates) and closes at the first tick of its timer after the cursor left it.
class CTarnUIToolTip final : public platform::ui::CWnd {
public:
    CTarnUIToolTip(std::u16string_view text, POINT point, const RECT& hot, QWidget* parent);

    // A tick of the timer id: closes the tip once the cursor is outside the hot rectangle.
    void OnTimer(UINT id);
    bool TimerRunning() const { return timer_.isActive(); }
    const std::u16string& Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::u16string text_;
    KitRect hot_;
    QFont font_;
    QBasicTimer timer_;
};

// A tip with a title box and a body of lines, each of which posts its message to the notify
// window when clicked. It closes when the cursor leaves it or is not over it when it shows,
// and after a click.
class CTarnUIToolTipEx final : public platform::ui::CWnd {
public:
    CTarnUIToolTipEx(std::u16string_view title, CMsgTarget* notify);

    // False once shown or for an empty text.
    bool AddTip(std::u16string_view text, UINT message, platform::ui::WPARAM wParam,
                platform::ui::LPARAM lParam);
    // Shows the title box at title (screen coordinates) with the body beside it on the side
    // where body lies (see CToolTipExModel::LayOut), the lines in font. False when shown
    // already.
    bool Show(const RECT& title, const RECT& body, const QFont& font);

    const CToolTipExModel& Model() const { return model_; }
    // The window's shape, in its own coordinates.
    QRegion Shape() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Close();

    std::u16string title_;
    CMsgTarget* notify_;
    std::weak_ptr<const void> notifyLife_;
    CToolTipExModel model_;
    QFont titleFont_;
    QFont font_;
    bool closing_ = false;
};

}  // namespace tarn::ui
