#pragma once
// A window for a fake page that behaves as a page's window does: Activate makes the sheet's page
// area its parent (once per area) and puts it where it is told, Show shows or hides it, and
// RestoreParent takes it back out of the area. It holds a form of labelled choices and an edit
// box to type into.

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include "tarn/ui/pages/model/tests/fake_page.h"

namespace tarn::ui::pages::testing {

class PageWindow {
public:
    using Rows = std::vector<std::pair<QString, QString>>;

    PageWindow(FakePage& page, const Rows& rows) : m_window(new QWidget) {
        auto* form = new QFormLayout(m_window);
        for (const auto& [label, value] : rows) {
            auto* choice = new QComboBox(m_window);
            choice->addItem(value);
            form->addRow(label, choice);
        }
        m_edit = new QLineEdit(m_window);
        form->addRow(QStringLiteral("Name"), m_edit);
        m_window->hide();
        QPointer<QWidget> window = m_window;
        page.onActivate = [window, this](void* area, const RECT& r) {
            auto* parent = static_cast<QWidget*>(area);
            if (window == nullptr) return;
            if (window->parentWidget() != parent) {
                window->setParent(parent);
                ++reparented;
            }
            window->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        };
        page.onShow = [window](bool shown) {
            if (window != nullptr) window->setVisible(shown);
        };
        page.onRestoreParent = [window] {
            if (window == nullptr) return;
            window->hide();
            window->setParent(nullptr);
        };
    }
    ~PageWindow() { delete m_window.data(); }
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    // Null once something else destroyed the window.
    QWidget* Window() const { return m_window.data(); }
    QLineEdit* Edit() const { return m_edit; }
    int reparented = 0;

private:
    QPointer<QWidget> m_window;
    QLineEdit* m_edit = nullptr;
};

}  // namespace tarn::ui::pages::testing
