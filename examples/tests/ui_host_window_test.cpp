// The UI host's "Windows" menu, offscreen: an entry's tick is its own window's, never that of a
// window another entry opened over the same state. Its picture sequence takes a chart once its
// readings are drawn, however late they come and whether or not a mark blinks.

#include "examples/ui_host_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "platform/ui/test_application.h"

namespace ui_host {
namespace {

// One window of the library that two entries ask about: the manager's host-insert load query
// answers for the plug-in workers' window, which the manager itself cannot open.
struct SharedWindow {
    bool open = false;
};

WindowEntry Offered(const QString& label, std::shared_ptr<SharedWindow> window) {
    WindowEntry entry;
    entry.label = label;
    entry.show = [window](LONG show) {
        window->open = show != 0;
        return S_OK;
    };
    entry.shown = [window] { return window->open; };
    return entry;
}

WindowEntry NotOffered(const QString& label, std::shared_ptr<SharedWindow> window,
                       const QString& why, HRESULT answer) {
    WindowEntry entry;
    entry.label = label;
    entry.show = [answer](LONG) { return answer; };
    entry.shown = [window] { return window->open; };
    entry.unavailable = why;
    return entry;
}

TEST(HostWindowMenu, AnEntryTicksOnlyForItsOwnWindow) {
    platform::ui::TestApplication();
    struct Case {
        const char* name;
        bool disabledAtStart;  // the platform says so before the menu is built
    } cases[] = {{"not offered", true}, {"refused when opened", false}};
    for (const Case& c : cases) {
        auto workers = std::make_shared<SharedWindow>();
        std::vector<WindowEntry> entries;
        entries.push_back(Offered("Plug-in Worker Load", workers));
        entries.push_back(NotOffered("Host Insert Load", workers,
                                     c.disabledAtStart ? "the manager has no host-insert load window"
                                                       : QString(),
                                     E_NOTIMPL));
        HostWindow window("test", nullptr, std::move(entries), nullptr);
        if (!c.disabledAtStart) {
            // Opened while the other is closed: refused, and disabled from then on.
            window.Toggle(1);
            EXPECT_FALSE(window.Action(1)->isEnabled()) << c.name;
        }
        window.Toggle(0);
        EXPECT_TRUE(workers->open) << c.name;
        EXPECT_TRUE(window.Action(0)->isChecked()) << c.name;
        EXPECT_FALSE(window.Action(1)->isEnabled()) << c.name;
        EXPECT_FALSE(window.Action(1)->isChecked()) << c.name;
        EXPECT_FALSE(window.Shown(1)) << c.name;
        // Closing everything leaves the entry that has no window alone.
        window.CloseAll();
        EXPECT_FALSE(workers->open) << c.name;
        EXPECT_FALSE(window.Shown(0)) << c.name;
    }
}

// A strip chart whose readings come as its paints go (each grab is one): a point every
// `pointEvery` paints, and with `blink` an overload mark that flips at every paint, as the
// library's graphs do. It keeps the points its last paint drew.
class FakeChart final : public QWidget {
public:
    FakeChart(int pointEvery, bool blink) : pointEvery_(pointEvery), blink_(blink) {
        setWindowTitle("Chart");
        resize(200, 60);
    }
    int drawn = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        const int points = paints_++ / pointEvery_;
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        for (int i = 0; i < points && i < width(); ++i) p.fillRect(i, 30, 1, 1, Qt::black);
        if (blink_ && (paints_ % 2 != 0)) p.fillRect(190, 0, 10, 10, Qt::red);
        drawn = points;
    }

private:
    const int pointEvery_;
    const bool blink_;
    int paints_ = 0;
};

// Runs the window's picture sequence into `folder`: a short settle, eight refreshes of a chart,
// and a chart that never settles taken at `slowLimit`. Whether the sequence called back its end.
bool TakeScreens(HostWindow& window, const QString& folder, std::chrono::milliseconds slowLimit) {
    ScreenTimes times;
    times.start = std::chrono::milliseconds(0);
    times.settle = std::chrono::milliseconds(100);
    times.traceRefreshes = 8;
    times.slowLimit = slowLimit;
    QEventLoop loop;
    bool finished = false;
    window.StartScreens(folder, times, [&](bool) {
        finished = true;
        loop.quit();
    });
    loop.exec();
    return finished;
}

TEST(HostWindowScreens, AChartIsTakenOnceItsReadingsAreDrawn) {
    platform::ui::TestApplication();
    struct Case {
        const char* name;
        int pointEvery;
        bool blink;
        int atLeast;  // points in the picture
    } cases[] = {
        // Readings slower than the usual wait for a window, as on a busy machine.
        {"late readings", 6, false, 8},
        // A blink back shows no reading; a reading may show in both phases of the blink.
        {"blinking mark", 4, true, 4},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QPointer<FakeChart> chart;
        int drawn = -1;
        WindowEntry entry;
        entry.label = "Chart";
        entry.traces = true;
        entry.show = [&chart, &drawn, c](LONG show) {
            if (show != 0) {
                chart = new FakeChart(c.pointEvery, c.blink);
                chart->show();
            } else if (chart != nullptr) {
                drawn = chart->drawn;
                delete chart.data();
            }
            return S_OK;
        };
        entry.shown = [&chart] { return chart != nullptr && chart->isVisible(); };
        std::vector<WindowEntry> entries;
        entries.push_back(std::move(entry));
        HostWindow window("test", nullptr, std::move(entries), nullptr);
        EXPECT_TRUE(TakeScreens(window, folder.path(), std::chrono::milliseconds(60000))) << c.name;
        EXPECT_GE(drawn, c.atLeast) << c.name;
        EXPECT_TRUE(QFile::exists(folder.path() + "/test/chart.png")) << c.name;
    }
}

TEST(HostWindowScreens, AChartThatStandsStillIsTakenAtTheLimit) {
    platform::ui::TestApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QPointer<QWidget> still;
    WindowEntry entry;
    entry.label = "Still";
    entry.traces = true;
    entry.show = [&still](LONG show) {
        if (show != 0) {
            still = new QWidget;
            still->setWindowTitle("Still");
            still->show();
        } else {
            delete still.data();
        }
        return S_OK;
    };
    std::vector<WindowEntry> entries;
    entries.push_back(std::move(entry));
    HostWindow window("test", nullptr, std::move(entries), nullptr);
    TakeScreens(window, folder.path(), std::chrono::milliseconds(300));
    EXPECT_TRUE(QFile::exists(folder.path() + "/test/still.png"));
}

}  // namespace
}  // namespace ui_host
