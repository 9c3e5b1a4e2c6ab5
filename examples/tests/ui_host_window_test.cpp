// The UI host's "Windows" menu, offscreen: an entry's tick is its own window's, never that of a
// window another entry opened over the same state.

#include "examples/ui_host_window.h"

#include <gtest/gtest.h>

#include <QAction>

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

}  // namespace
}  // namespace ui_host
