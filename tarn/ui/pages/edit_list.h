#pragma once
// The window of an in-place editing list: draws the rows of its list, forwards mouse and keys
// to it and shows the list's open editor over its cell. What happens is the list's to decide.

#include <QPointer>
#include <QScrollBar>

#include <vector>

#include "platform/ui/window.h"
#include "tarn/ui/pages/model/edit_list.h"

namespace tarn::ui::pages {

class CEditListWnd final : public platform::ui::CWnd, public IEditListWindow {
public:
    // The list outlives the window or tells it when it goes.
    explicit CEditListWnd(CEditListCtrl& list, QWidget* parent = nullptr);
    // An open edit ends without reaching the list.
    ~CEditListWnd() override;
    CEditListWnd(const CEditListWnd&) = delete;
    CEditListWnd& operator=(const CEditListWnd&) = delete;

    CEditListCtrl* List() const { return list_; }
    // The window of the open editor; null when none is open.
    QWidget* EditorWindow() const;

    void Redraw() override;
    void ShowEditor(CItemEditor& editor) override;
    void HideEditor(CItemEditor& editor) override;
    void SetCapture(bool captured) override;
    void SetDragCursor(bool downward) override;
    POINT ClientToScreen(POINT point) const override;
    const void* Handle() const override;
    void TakeFocus() override;
    void Detach() override;

    // How the editors' windows hear that their editor is gone.
    class EditorLink {
    public:
        virtual void Unlink() = 0;

    protected:
        ~EditorLink() = default;
    };

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct OpenEditor {
        CItemEditor* editor;
        QPointer<QWidget> window;
        EditorLink* link;
    };
    void CloseWindow(OpenEditor& open, bool now);
    void UpdateScrollBar();
    // Scrolls the row into the window.
    void EnsureVisible(int row);
    void PlaceEditor(const OpenEditor& open);

    CEditListCtrl* list_;
    std::vector<OpenEditor> editors_;
    QScrollBar* scrollBar_;
};

}  // namespace tarn::ui::pages
