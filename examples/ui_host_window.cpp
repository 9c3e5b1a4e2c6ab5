#include "examples/ui_host_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextStream>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace ui_host {
namespace {

constexpr int kPollMs = 50;

struct KnownAnswer {
    HRESULT hr;
    const char* name;
};
constexpr KnownAnswer kAnswers[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOT_VALID_STATE, "E_NOT_VALID_STATE"},
};

// Answers that say the platform does not offer a window, against faults.
bool NotOffered(HRESULT hr) {
    return hr == E_NOTIMPL || hr == E_NOT_VALID_STATE || hr == E_FAIL || hr == E_INVALIDARG ||
           hr == E_NOINTERFACE;
}

QString Html(const QString& text) {
    return text.toHtmlEscaped();
}

}  // namespace

QString AnswerName(HRESULT hr) {
    for (const KnownAnswer& a : kAnswers)
        if (a.hr == hr) return a.name;
    return QStringLiteral("0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

QString PictureName(const QString& title) {
    QString name;
    for (const QChar c : title.toLower()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += c;
        else if (!name.isEmpty() && !name.endsWith('-'))
            name += '-';
    }
    while (name.endsWith('-')) name.chop(1);
    return name.isEmpty() ? QStringLiteral("window") : name;
}

HostWindow::HostWindow(const QString& platform, std::function<HRESULT()> showSheet,
                       std::vector<WindowEntry> entries, std::function<QString()> status,
                       const QString& doing)
    : platform_(platform),
      showSheet_(std::move(showSheet)),
      entries_(std::move(entries)),
      status_(std::move(status)) {
    setWindowTitle("Tarn example host (" + platform + ")");
    auto* text = new QLabel(this);
    text->setText((doing.isEmpty() ? QString() : doing + QLatin1Char('\n')) +
                  QStringLiteral("The Windows menu opens the property sheet and the monitoring "
                                 "windows."));
    text->setMargin(16);
    // The figures stand in the window, so that an answer in the status line shows whole.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
    figures_ = new QLabel(central);
    figures_->setMargin(16);
    figures_->setWordWrap(true);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(figures_);
    setCentralWidget(central);
    opened_.resize(entries_.size());

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Windows"));
    menu->addAction(QStringLiteral("Tarn Properties\u2026"), this, [this] { OpenSheet(); });
    menu->addSeparator();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        QAction* action = menu->addAction(entries_[i].label, this, [this, i] { Toggle(i); });
        action->setCheckable(true);
        if (!entries_[i].unavailable.isEmpty()) {
            action->setEnabled(false);
            action->setToolTip(entries_[i].unavailable);
        }
        actions_.push_back(action);
    }
    menu->setToolTipsVisible(true);
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] { Refresh(); });

    statusBar();
    refresh_.setInterval(250);
    QObject::connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    refresh_.start();
    Refresh();
    resize(720, 240);
}

HostWindow::~HostWindow() = default;

void HostWindow::Tell(const QString& message) {
    statusBar()->showMessage(message, 10000);
}

QString HostWindow::Figures() const {
    return figures_->text();
}

void HostWindow::Refresh() {
    if (status_) figures_->setText(status_());
    for (std::size_t i = 0; i < actions_.size() && i < entries_.size(); ++i)
        actions_[i]->setChecked(Shown(i));
}

bool HostWindow::Shown(std::size_t i) const {
    if (i >= entries_.size()) return false;
    // An entry the platform does not offer has no window of its own; its query may answer for
    // another entry's (the manager's host-insert load for the plug-in workers' window).
    if (!entries_[i].unavailable.isEmpty()) return false;
    if (entries_[i].shown && entries_[i].shown()) return true;
    if (i >= opened_.size()) return false;
    return std::any_of(opened_[i].begin(), opened_[i].end(),
                       [](const QPointer<QWidget>& w) { return w != nullptr && w->isVisible(); });
}

void HostWindow::Toggle(std::size_t i) {
    if (i >= entries_.size() || !entries_[i].show) return;
    const WindowEntry& entry = entries_[i];
    const bool open = Shown(i);
    const std::set<QWidget*> before = Windows();
    const HRESULT hr = entry.show(open ? 0 : 1);
    if (open) {
        opened_[i].clear();
    } else if (SUCCEEDED(hr)) {
        for (QWidget* w : Windows())
            if (before.count(w) == 0) opened_[i].emplace_back(w);
    }
    if (FAILED(hr)) {
        Tell(entry.label + ": " + AnswerName(hr));
        // What the platform does not offer is not offered again.
        if (!open && NotOffered(hr) && i < actions_.size()) {
            entries_[i].unavailable = QStringLiteral("the manager answered ") + AnswerName(hr);
            actions_[i]->setEnabled(false);
            actions_[i]->setToolTip(entries_[i].unavailable);
        }
    }
    Refresh();
}

void HostWindow::OpenSheet() {
    if (!showSheet_) return;
    const HRESULT hr = showSheet_();
    if (FAILED(hr)) Tell(QStringLiteral("Tarn Properties: ") + AnswerName(hr));
}

void HostWindow::CloseAll() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].show && Shown(i)) entries_[i].show(0);
        opened_[i].clear();
    }
}

void HostWindow::Release() {
    refresh_.stop();
    entries_.clear();
    showSheet_ = nullptr;
    status_ = nullptr;
    for (QAction* action : actions_) action->setEnabled(false);
}

void HostWindow::closeEvent(QCloseEvent* event) {
    // The run ends with its window, whatever the library's windows do with a close: they
    // close with their entries here and with the manager after.
    CloseAll();
    event->accept();
    QCoreApplication::exit(0);
}

std::set<QWidget*> HostWindow::Windows() const {
    std::set<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isWindow() && !w->inherits("QMenu") &&
            w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup)
            windows.insert(w);
    return windows;
}

// ---- the picture sequence --------------------------------------------------------------------

void HostWindow::StartScreens(const QString& folder, const ScreenTimes& times,
                              std::function<void(bool)> done) {
    folder_ = folder + "/" + platform_;
    times_ = times;
    done_ = std::move(done);
    if (!QDir().mkpath(folder_)) {
        Tell("cannot make " + folder_);
        allOpened_ = false;
        QTimer::singleShot(0, this, [this] { Finish(); });
        return;
    }
    QTimer::singleShot(times_.start, this, [this] {
        // The sheet is modal: its pages are grabbed from timers inside its loop.
        sheet_ = nullptr;
        QTimer::singleShot(0, this, [this] { GrabSheetPages(); });
        const HRESULT hr = showSheet_ ? showSheet_() : E_UNEXPECTED;
        if (hr != S_OK) Failed(QStringLiteral("Tarn Properties"), hr, true);
        sheet_ = nullptr;
        // Windows that opened by themselves (the studio's LTC-lock graph) are grabbed as
        // they stand.
        std::vector<QPointer<QWidget>> open;
        for (QWidget* w : Windows()) open.emplace_back(w);
        next_ = 0;
        // The host's own window first, its status line as it stands.
        AwaitRefreshes(this, 1, times_.settle, [this, open] {
            if (!Grab(this, windowTitle())) allOpened_ = false;
            if (open.empty()) return NextEntry();
            GrabNext(open, 0, false);
        });
    });
}

void HostWindow::GrabSheetPages() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;  // the sheet did not open; its answer is recorded
    sheet_ = dialog;
    pages_.clear();
    if (auto* list = dialog->findChild<QTreeWidget*>())
        for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it)
            if ((*it)->childCount() == 0) pages_.push_back(*it);
    page_ = 0;
    NextPage();
}

void HostWindow::NextPage() {
    auto* dialog = qobject_cast<QDialog*>(sheet_.data());
    if (dialog == nullptr) return;
    auto* list = dialog->findChild<QTreeWidget*>();
    if (list == nullptr || page_ >= pages_.size()) {
        dialog->reject();
        return;
    }
    auto* item = static_cast<QTreeWidgetItem*>(pages_[page_++]);
    QString title = item->text(0);
    if (item->parent() != nullptr) title = item->parent()->text(0) + " " + title;
    list->setCurrentItem(item);
    // A page shows its settings as it opens; it has no readings to wait for.
    AwaitRefreshes(dialog, 1, times_.page, [this, dialog, title] {
        if (!Grab(dialog, "Tarn Properties - " + title)) allOpened_ = false;
        NextPage();
    });
}

void HostWindow::NextEntry() {
    if (next_ >= entries_.size()) return Finish();
    const WindowEntry& entry = entries_[next_];
    if (!entry.unavailable.isEmpty() || !entry.show) {
        ScreenShot shot;
        shot.title = entry.label;
        shot.answer = "not offered: " + entry.unavailable;
        shots_.push_back(shot);
        ++next_;
        QTimer::singleShot(0, this, [this] { NextEntry(); });
        return;
    }
    const std::set<QWidget*> before = Windows();
    const HRESULT hr = entry.show(1);
    if (FAILED(hr)) {
        Failed(entry.label, hr, !NotOffered(hr));
        ++next_;
        QTimer::singleShot(0, this, [this] { NextEntry(); });
        return;
    }
    AwaitWindows(before, 0);
}

void HostWindow::AwaitWindows(std::set<QWidget*> before, int waited) {
    std::vector<QPointer<QWidget>> opened;
    for (QWidget* w : Windows())
        if (before.count(w) == 0) opened.emplace_back(w);
    if (opened.empty() && waited < times_.settle.count()) {
        QTimer::singleShot(kPollMs, this,
                           [this, before, waited] { AwaitWindows(before, waited + kPollMs); });
        return;
    }
    if (opened.empty()) {
        ScreenShot shot;
        shot.title = entries_[next_].label;
        shot.answer = QStringLiteral("S_OK, but no window appeared");
        shots_.push_back(shot);
        allOpened_ = false;
        entries_[next_].show(0);
        ++next_;
        QTimer::singleShot(0, this, [this] { NextEntry(); });
        return;
    }
    GrabNext(opened, 0, true);
}

// Each window in turn; then an entry's windows close and the next entry opens. Windows found
// open before any entry (`ofEntry` false) are left as they are.
void HostWindow::GrabNext(std::vector<QPointer<QWidget>> windows, std::size_t at, bool ofEntry) {
    if (at >= windows.size()) {
        if (ofEntry) {
            entries_[next_].show(0);
            ++next_;
        }
        QTimer::singleShot(0, this, [this] { NextEntry(); });
        return;
    }
    QWidget* window = windows[at].data();
    if (window == nullptr) return GrabNext(windows, at + 1, ofEntry);
    if (ofEntry && entries_[next_].slowStart && !started_) {
        started_ = true;
        QTimer::singleShot(times_.later, this,
                           [this, windows, at, ofEntry] { GrabNext(windows, at, ofEntry); });
        return;
    }
    started_ = false;
    // A chart adds a point a refresh: two refreshes draw hardly a trace. Its points come as the
    // library's reader is scheduled, late on a busy machine: the wait is for the points, as long
    // as they take up to the slow limit, never for a time.
    const bool traces = ofEntry && entries_[next_].traces;
    const int n = traces ? std::max(2, times_.traceRefreshes) : 2;
    const auto limit = traces ? std::max(times_.slowLimit, times_.settle) : times_.settle;
    AwaitRefreshes(window, n, limit, [this, windows, at, ofEntry] {
        QWidget* w = windows[at].data();
        if (w == nullptr || !Grab(w, w->windowTitle())) allOpened_ = false;
        if (w == nullptr || !ofEntry || !entries_[next_].later)
            return GrabNext(windows, at + 1, ofEntry);
        // The second picture shows other figures: some seconds on, and once they have come.
        AwaitRefreshes(
            w, 1, std::max(times_.slowLimit, times_.later),
            [this, windows, at, ofEntry] {
                QWidget* again = windows[at].data();
                if (again == nullptr || !Grab(again, again->windowTitle(), "-later"))
                    allOpened_ = false;
                GrabNext(windows, at + 1, ofEntry);
            },
            times_.later);
    });
}

// A refresh is a picture the window has not shown before in the wait: a reading drawn, a
// resize. A blink back to an earlier picture is none, so that a blinking overload mark does not
// stand for readings. A window that shows nothing new is taken once `limit` has passed.
void HostWindow::AwaitRefreshes(QWidget* window, int refreshes, std::chrono::milliseconds limit,
                                std::function<void()> then, std::chrono::milliseconds minimum) {
    struct Wait {
        QPointer<QWidget> window;
        std::set<QByteArray> shown;  // digests of the pictures and their sizes
        int seen = 0, waited = 0;
        bool Saw(const QImage& image) {
            QCryptographicHash digest(QCryptographicHash::Sha1);
            const int size[] = {image.width(), image.height()};
            digest.addData(QByteArrayView(reinterpret_cast<const char*>(size), sizeof size));
            digest.addData(QByteArrayView(image.constBits(), image.sizeInBytes()));
            return shown.insert(digest.result()).second;
        }
    };
    auto wait = std::make_shared<Wait>();
    wait->window = window;
    wait->Saw(window->grab().toImage());
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, wait, refreshes, limit, minimum, then, poll] {
        if (wait->window != nullptr && wait->Saw(wait->window->grab().toImage())) ++wait->seen;
        wait->waited += kPollMs;
        const bool enough = wait->seen >= refreshes && wait->waited >= minimum.count();
        if (wait->window == nullptr || enough || wait->waited >= limit.count()) {
            const auto call = then;
            *poll = nullptr;  // breaks the cycle
            call();
            return;
        }
        QTimer::singleShot(kPollMs, this, *poll);
    };
    QTimer::singleShot(kPollMs, this, *poll);
}

bool HostWindow::Grab(QWidget* window, const QString& title, const QString& suffix) {
    QString name = PictureName(title);
    if (suffix.isEmpty()) {
        const int seen = ++names_[name];
        if (seen > 1) name += QStringLiteral("-%1").arg(seen);
    } else {
        // The later picture follows the name its first took.
        const int seen = names_[name];
        if (seen > 1) name += QStringLiteral("-%1").arg(seen);
        name += suffix;
    }
    const QImage image = window->grab().toImage();
    ScreenShot shot;
    shot.title = suffix.isEmpty() ? title : title + " (seconds later)";
    shot.file = name + ".png";
    shot.width = image.width();
    shot.height = image.height();
    const bool saved = !image.isNull() && image.save(folder_ + "/" + shot.file, "PNG");
    if (!saved) {
        shot.file.clear();
        shot.answer = QStringLiteral("the picture could not be written");
    }
    shots_.push_back(shot);
    return saved;
}

void HostWindow::Failed(const QString& title, HRESULT hr, bool counts) {
    ScreenShot shot;
    shot.title = title;
    shot.answer = AnswerName(hr);
    shots_.push_back(shot);
    Tell(title + ": " + shot.answer);
    if (counts) allOpened_ = false;
}

void HostWindow::Finish() {
    QFile file(folder_ + "/index.html");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&file);
        out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" << Html(platform_)
            << ": the user interface</title></head>\n<body>\n<h1>" << Html(platform_)
            << ": the user interface</h1>\n";
        for (const ScreenShot& shot : shots_) {
            out << "<div class=\"shot\">\n<h2>" << Html(shot.title) << "</h2>\n";
            if (!shot.file.isEmpty())
                out << "<p class=\"size\">" << shot.width << " x " << shot.height
                    << "</p>\n<img src=\"" << Html(shot.file) << "\" width=\"" << shot.width
                    << "\" height=\"" << shot.height << "\" alt=\"" << Html(shot.title) << "\">\n";
            else
                out << "<p class=\"answer\">" << Html(shot.answer) << "</p>\n";
            out << "</div>\n";
        }
        out << "</body></html>\n";
    } else {
        allOpened_ = false;
    }
    if (done_) done_(allOpened_);
}

}  // namespace ui_host
