// The example UI host's main window: a "Windows" menu that opens the property sheet and toggles
// each monitoring window, a status line refreshed a few times a second, and the sequence that
// grabs every page and window to a PNG.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/com/unknown.h"

class QLabel;
class QAction;

namespace ui_host {

// One entry of the "Windows" menu.
struct WindowEntry {
    QString label;
    std::function<HRESULT(LONG show)> show;
    std::function<bool()> shown;
    QString unavailable;     // why the platform does not offer it; empty when it does
    bool later = false;      // slowly moving figures: grabbed a second time, some seconds on
    bool slowStart = false;  // built by its first readings: grabbed once they are in
    bool traces = false;     // strip charts: grabbed once their traces cover several refreshes
};

// What the picture sequence waits for; short in tests.
struct ScreenTimes {
    std::chrono::milliseconds start{3000};   // audio before the first picture
    std::chrono::milliseconds settle{5000};  // at most, for a window to appear and refresh twice
    std::chrono::milliseconds page{400};     // a page of the sheet, once selected
    std::chrono::milliseconds later{4000};   // at least, between a sensor window's two pictures
    int traceRefreshes = 40;                 // a chart's refreshes before its picture
    // At most, for a chart's refreshes or for a sensor window to show other figures: long, as
    // a busy machine draws them late, and only a window that stands still waits it out.
    std::chrono::milliseconds slowLimit{60000};
};

// A picture taken, or a window that did not open and its answer.
struct ScreenShot {
    QString title, file, answer;
    int width = 0, height = 0;
};

// "E_NOT_VALID_STATE", ..., or the code in hexadecimal.
QString AnswerName(HRESULT hr);
// The title in lower case, words joined by '-', only [a-z0-9-].
QString PictureName(const QString& title);

class HostWindow final : public QMainWindow {
public:
    // `doing` says what the studio does; empty for a window of no studio (tests).
    HostWindow(const QString& platform, std::function<HRESULT()> showSheet,
               std::vector<WindowEntry> entries, std::function<QString()> status,
               const QString& doing = {});
    ~HostWindow() override;

    // Grabs every page of the sheet and every window the menu opens to `folder`, writes
    // index.html there and calls `done` with whether everything offered opened.
    void StartScreens(const QString& folder, const ScreenTimes& times,
                      std::function<void(bool)> done);
    // Closes every window an entry opened; before the manager goes.
    void CloseAll();
    // Whether entry `i`'s windows are open: as its query answers, or as the windows it opened
    // stand (a query may answer for one of them only).
    bool Shown(std::size_t i) const;
    // The menu's action of entry `i`, and the figures' line.
    QAction* Action(std::size_t i) const { return i < actions_.size() ? actions_[i] : nullptr; }
    QString Figures() const;
    // Opens or closes entry `i`'s windows, as its menu item does.
    void Toggle(std::size_t entry);
    // Drops the entries and what they hold of the library.
    void Release();
    void Tell(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Refresh();
    void OpenSheet();
    // The sequence's steps, each from the event loop.
    void GrabSheetPages();
    void NextPage();
    void NextEntry();
    void AwaitWindows(std::set<QWidget*> before, int waited);
    void GrabNext(std::vector<QPointer<QWidget>> windows, std::size_t at, bool ofEntry);
    // Calls `then` once `window` has shown `refreshes` pictures it had not shown before in the
    // wait, and `minimum` has passed; or once `limit` has.
    void AwaitRefreshes(QWidget* window, int refreshes, std::chrono::milliseconds limit,
                        std::function<void()> then,
                        std::chrono::milliseconds minimum = std::chrono::milliseconds(0));
    bool Grab(QWidget* window, const QString& title, const QString& suffix = {});
    void Failed(const QString& title, HRESULT hr, bool counts);
    void Finish();
    std::set<QWidget*> Windows() const;

    const QString platform_;
    std::function<HRESULT()> showSheet_;
    std::vector<WindowEntry> entries_;
    std::function<QString()> status_;
    std::vector<QAction*> actions_;
    // The windows each entry's show brought up.
    std::vector<std::vector<QPointer<QWidget>>> opened_;
    QLabel* figures_ = nullptr;
    QTimer refresh_;

    // The picture sequence.
    QString folder_;
    ScreenTimes times_;
    std::function<void(bool)> done_;
    bool allOpened_ = true;
    std::size_t next_ = 0;
    bool started_ = false;  // the slow window's first readings were waited for
    std::vector<ScreenShot> shots_;
    std::map<QString, int> names_;
    QPointer<QWidget> sheet_;
    std::vector<void*> pages_;
    std::size_t page_ = 0;
};

}  // namespace ui_host
