#pragma once
// The "Tarn Properties" sheet: the frame class the manager creates to show its page set. Show is
// modal, as the manager holds the frame and its pages only for the call: it returns when the
// sheet is closed. The view lists the pages by group and shows one of them in its page area,
// whose widget is the window handle the pages are activated with (a QWidget*).

#include <QDialog>

#include "platform/com/unknown.h"
#include "tarn/ui/pages/model/sheet_model.h"

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarn::ui::pages {

class CPropertySheetView final : public QDialog {
public:
    // `model` is open and outlives the view; its pages come back out of the page area when the
    // view goes.
    CPropertySheetView(CSheetModel& model, const QString& caption, QWidget* parent);
    ~CPropertySheetView() override;

    void SelectPage(std::size_t page);
    QWidget* PageArea() const { return m_area; }

    // The buttons' work, also what Enter and Escape do.
    void Ok();
    void ApplyNow();
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillList();
    void OnCurrentItem(QTreeWidgetItem* item);
    // False when the shown page keeps the key.
    bool EnterIsTheSheets(QWidget* target, const QKeyEvent& key);
    RECT AreaRect() const;

    CSheetModel& m_model;
    QTreeWidget* m_list = nullptr;
    QLabel* m_heading = nullptr;
    QWidget* m_area = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

// The frame class's instances; `mayShow` tells whether a view can be made on the calling thread
// now (the module's check). Aggregation is refused.
HRESULT CreatePropertySheetFrame(bool (*mayShow)(), IUnknown* outer, REFIID iid, void** out);

}  // namespace tarn::ui::pages
