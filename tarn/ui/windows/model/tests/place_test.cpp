// Where a stored window rectangle opens on the screens there are now.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tarn/monitoring/window_view.h"
#include "tarn/ui/windows/model/place_clear.h"

namespace tarn::ui::windows {
namespace {

TEST(PlaceOnScreensTest, AWindowOutsideEveryScreenOpensOnThePrimaryOne) {
    const RECT primary{0, 0, 1920, 1040};
    const std::vector<RECT> screens{RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}};
    struct Case {
        const char* name;
        RECT stored;
        RECT opened;
    } cases[] = {
        {"on the primary", {100, 100, 400, 400}, {100, 100, 400, 400}},
        {"on the second", {2000, 10, 2300, 310}, {2000, 10, 2300, 310}},
        {"partly off an edge", {-200, -10, 100, 290}, {-200, -10, 100, 290}},
        {"where a screen was", {4000, 200, 4300, 500}, {0, 0, 300, 300}},
        {"far above", {10, -5000, 310, -4700}, {0, 0, 300, 300}},
        {"larger than the primary", {5000, 0, 8000, 2000}, {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases) {
        const RECT r = monitoring::PlaceOnScreens(c.stored, screens, primary);
        EXPECT_EQ(r.left, c.opened.left) << c.name;
        EXPECT_EQ(r.top, c.opened.top) << c.name;
        EXPECT_EQ(r.right, c.opened.right) << c.name;
        EXPECT_EQ(r.bottom, c.opened.bottom) << c.name;
    }
}

}  // namespace
}  // namespace tarn::ui::windows

namespace tarn::ui::windows {
namespace {

TEST(PlaceClearTest, AWindowOpensWhereItCoversNoTitleNorMenu) {
    const RECT area{0, 0, 1280, 1024};
    // The host's title and menu at the top left, a window's title below.
    const std::vector<KeepClear> titles{{RECT{0, 0, 720, 50}, 100}, {RECT{0, 300, 600, 320}, 1}};
    const RECT r = PlaceClear(SIZE{300, 240}, area, titles);
    for (const KeepClear& t : titles) EXPECT_FALSE(Overlaps(r, t.rect));
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, 1280);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 240);
    // Nothing to keep clear: the top left; no room anywhere: the top left as well.
    const RECT free = PlaceClear(SIZE{300, 240}, area, {});
    EXPECT_EQ(free.left, 0);
    EXPECT_EQ(free.top, 0);
    const RECT full = PlaceClear(SIZE{300, 240}, area, {{area, 1}});
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
}

// Its own title on an open window would go under it whenever the window manager raised that one.
TEST(PlaceClearTest, AWindowsTitleLiesOnNoOtherWindow) {
    const RECT area{0, 0, 1000, 1000};
    const RECT wide{0, 0, 1000, 300};
    const RECT r = PlaceClear(SIZE{200, 100}, area, {{RECT{0, 0, 1000, 32}, 1}}, {{wide, 1}});
    EXPECT_GE(r.top, wide.bottom);
    EXPECT_EQ(r.left, 0);
}

// Where no place is clear, a window covers the other windows' titles rather than the host's menu
// where it can, and the fewest of them.
TEST(PlaceClearTest, WithoutAClearPlaceTheHostsMenuIsTheLastCovered) {
    const RECT area{0, 0, 1000, 1000};
    // Only above the host's strip is there room, and two titles share the top.
    const RECT host{0, 520, 1000, 570};
    const RECT left{0, 0, 500, 32};
    const RECT right{500, 0, 1000, 32};
    const std::vector<KeepClear> keep{{host, 100}, {left, 1}, {right, 1}};
    const RECT r = PlaceClear(SIZE{300, 500}, area, keep);
    EXPECT_FALSE(Overlaps(r, host));
    EXPECT_EQ(static_cast<int>(Overlaps(r, left)) + static_cast<int>(Overlaps(r, right)), 1);
    // Too tall for any place above or below the host: it covers the host, and no title.
    const RECT tall = PlaceClear(SIZE{300, 600}, area, keep);
    EXPECT_TRUE(Overlaps(tall, host));
    EXPECT_FALSE(Overlaps(tall, left));
    EXPECT_FALSE(Overlaps(tall, right));
}

// A window that stays on top (the LTC lock's graph, opened by itself at the top left) hides what
// lies under it, and so does the host, which comes to the front whenever it is used: a new window
// goes over ordinary windows before it goes under either, and its title goes under neither.
TEST(PlaceAmongTest, NoWindowOpensUnderOneThatStaysOnTop) {
    const RECT area{0, 0, 800, 600};
    const OpenWindow graph{RECT{0, 0, 400, 300}, 0, false, true};
    const OpenWindow besideGraph{RECT{400, 0, 800, 250}, 0, false, false};
    const OpenWindow host{RECT{0, 250, 800, 600}, 300, true, false};
    struct Case {
        const char* name;
        std::vector<OpenWindow> open;
        SIZE size;
        RECT opened;
    } cases[] = {
        {"room beside it", {graph, host}, SIZE{200, 150}, RECT{400, 0, 600, 150}},
        // Only under the graph or over an ordinary window's body.
        {"over an ordinary window", {graph, besideGraph, host}, SIZE{200, 150},
         RECT{400, 32, 600, 182}},
        // Too tall for any place off the host: its title above the host, the least of it on the
        // host, rather than buried under it below its menu.
        {"over the host", {graph, besideGraph, host}, SIZE{300, 400}, RECT{400, 0, 700, 400}},
    };
    for (const Case& c : cases) {
        const RECT r = PlaceAmong(c.size, area, c.open);
        EXPECT_FALSE(Overlaps(r, graph.frame)) << c.name;
        EXPECT_FALSE(Overlaps(RECT{r.left, r.top, r.right, r.top + kTitleBand}, host.frame))
            << c.name;
        EXPECT_EQ(r.left, c.opened.left) << c.name;
        EXPECT_EQ(r.top, c.opened.top) << c.name;
        EXPECT_EQ(r.right, c.opened.right) << c.name;
        EXPECT_EQ(r.bottom, c.opened.bottom) << c.name;
    }
}

// A window too tall to pass below the one that stays on top, or above the host's title and menu,
// opens shorter clear of them, where it may be made shorter; one that may not keeps its size.
TEST(PlaceAmongTest, ATallWindowOpensShorterBelowOneThatStaysOnTop) {
    const RECT area{0, 0, 800, 600};
    const OpenWindow graph{RECT{0, 0, 400, 300}, 0, false, true};
    const RECT shorter = PlaceAmong(SIZE{790, 500}, area, {graph}, {}, 16, 200);
    EXPECT_FALSE(Overlaps(shorter, graph.frame));
    EXPECT_EQ(shorter.top, 304);
    EXPECT_EQ(shorter.bottom - shorter.top, 292);
    EXPECT_EQ(shorter.right - shorter.left, 790);
    const RECT fixed = PlaceAmong(SIZE{790, 500}, area, {graph});
    EXPECT_EQ(fixed.bottom - fixed.top, 500);
    // The same below the host's title and menu.
    const OpenWindow host{RECT{0, 400, 800, 600}, 450, true, false};
    const RECT aboveHost = PlaceAmong(SIZE{500, 500}, area, {host}, {}, 16, 200);
    EXPECT_FALSE(Overlaps(aboveHost, RECT{0, 400, 800, 450}));
    EXPECT_EQ(aboveHost.top, 0);
    EXPECT_EQ(aboveHost.bottom - aboveHost.top, 388);
    // Shorter still where that leaves another window's title clear.
    const OpenWindow below{RECT{0, 304, 700, 500}, 0, false, false};
    const RECT besideTitle = PlaceAmong(SIZE{790, 500}, area, {graph, below}, {}, 16, 200);
    EXPECT_FALSE(Overlaps(besideTitle, graph.frame));
    EXPECT_FALSE(Overlaps(besideTitle, RECT{0, 304, 700, 304 + kTitleBand}));
    EXPECT_EQ(besideTitle.top, 336);
    EXPECT_EQ(besideTitle.bottom - besideTitle.top, 260);
    // Too tall to pass below it even at the lowest height it can be read at: below it all the
    // same, past the screen's bottom, at the tallest height that keeps a quarter on the screen.
    const OpenWindow wide{RECT{0, 0, 800, 500}, 0, false, true};
    const RECT tall = PlaceAmong(SIZE{790, 580}, RECT{0, 0, 800, 600}, {wide}, {}, 16, 200);
    EXPECT_FALSE(Overlaps(tall, wide.frame));
    EXPECT_EQ(tall.bottom - tall.top, 340);
}

// Each open window keeps its title (and a host's menu) clear; the host's own strips weigh most.
TEST(PlaceAmongTest, TitlesAndTheHostsMenuStayClear) {
    const RECT area{0, 0, 1000, 800};
    const OpenWindow host{RECT{0, 0, 700, 200}, 60, true, false};
    const OpenWindow other{RECT{0, 200, 400, 500}, 0, false, false};
    const RECT r = PlaceAmong(SIZE{300, 200}, area, {host, other});
    EXPECT_FALSE(Overlaps(r, host.frame));
    EXPECT_FALSE(Overlaps(r, RECT{0, 200, 400, 200 + kTitleBand}));
    EXPECT_FALSE(Overlaps(RECT{r.left, r.top, r.right, r.top + kTitleBand}, other.frame));
}


// A window that may be made shorter is never made lower than it can be read at (its graphs'
// plots with their titles and scale labels): where no clear place has room for it, it opens at
// its height, where every title stays in sight if that can be.
TEST(PlaceAmongTest, AWindowIsNeverMadeTooLowToRead) {
    const RECT area{0, 0, 800, 600};
    const OpenWindow graph{RECT{0, 0, 400, 300}, 0, false, true};
    const OpenWindow hostAbove{RECT{0, 0, 800, 300}, 48, true, false};
    struct Case {
        const char* name;
        std::vector<OpenWindow> open;
        SIZE size;
        LONG readable;
        RECT opened;
    } cases[] = {
        {"room below the window on top", {graph}, SIZE{790, 500}, 250, RECT{0, 304, 790, 596}},
        // Below it only 296 pixels are left: it keeps its height, past the screen's bottom.
        {"too little room below the window on top", {graph}, SIZE{790, 500}, 400,
         RECT{0, 304, 790, 804}},
        // Only over the host's body is there room: its title and menu stay in sight, and the
        // window's own title lies off the host, which comes to the front whenever it is used.
        {"over the host's body", {hostAbove}, SIZE{700, 540}, 450, RECT{0, 304, 700, 844}},
    };
    for (const Case& c : cases) {
        const RECT r = PlaceAmong(c.size, area, c.open, {}, 16, c.readable);
        EXPECT_GE(r.bottom - r.top, c.readable) << c.name;
        EXPECT_EQ(r.left, c.opened.left) << c.name;
        EXPECT_EQ(r.top, c.opened.top) << c.name;
        EXPECT_EQ(r.right, c.opened.right) << c.name;
        EXPECT_EQ(r.bottom, c.opened.bottom) << c.name;
    }
}

// The titles (and a host's menu) that lie under another window: each window lies over those
// opened before it, the host over every ordinary window (it comes to the front whenever its
// menu is used), and windows that stay on top over every other.
std::vector<size_t> HiddenTitles(const std::vector<OpenWindow>& windows) {
    std::vector<size_t> hidden;
    for (size_t i = 0; i < windows.size(); ++i) {
        const OpenWindow& w = windows[i];
        const RECT title{w.frame.left, w.frame.top, w.frame.right,
                         std::max(w.frame.top + kTitleBand, w.titleBottom)};
        for (size_t j = 0; j < windows.size(); ++j) {
            const bool above = j != i && !w.onTop &&
                               (windows[j].onTop || (!w.main && (windows[j].main || j > i)));
            if (above && Overlaps(title, windows[j].frame)) {
                hidden.push_back(i);
                break;
            }
        }
    }
    return hidden;
}

// The UI host's screen: its window at the bottom left.
constexpr RECT kScreen{0, 0, 1280, 1024};
const OpenWindow kHost{RECT{0, 760, 720, 1024}, 812, true, false};

// The windows one call opens (the engine's monitoring and the network I/O's beside it) keep
// clear of each other, each at a height it can be read at, though one could open over the
// other's body below its title.
TEST(PlaceAmongTest, TheWindowsOfOneEntryOpenApart) {
    struct Case {
        const char* name;
        SIZE first, second;
        LONG firstReadable, secondReadable;
    } cases[] = {
        {"side by side", SIZE{600, 700}, SIZE{560, 700}, 500, 500},
        // Too wide to stand side by side at their heights: one goes shorter beside the host.
        {"one above the other", SIZE{900, 560}, SIZE{560, 700}, 400, 400},
        {"both wide", SIZE{1100, 420}, SIZE{1000, 640}, 300, 300},
    };
    for (const Case& c : cases) {
        std::vector<OpenWindow> open{kHost};
        const RECT first = PlaceAmong(c.first, kScreen, open, {}, 16, c.firstReadable);
        open.push_back(OpenWindow{first, 0, false, false, true});
        const RECT second = PlaceAmong(c.second, kScreen, open, {}, 16, c.secondReadable);
        open.back().sibling = false;
        open.push_back(OpenWindow{second, 0, false, false, false});
        EXPECT_FALSE(Overlaps(first, second)) << c.name;
        EXPECT_GE(first.bottom - first.top, c.firstReadable) << c.name;
        EXPECT_GE(second.bottom - second.top, c.secondReadable) << c.name;
        EXPECT_TRUE(HiddenTitles(open).empty()) << c.name;
    }
}

// With a dozen windows and more open no clear place is left: each new one opens over other
// windows' bodies where every title stays in sight, or cascades, a title band down and right of
// one under it, and never opens on another.
TEST(PlaceAmongTest, ACrowdedScreenCascadesWithEveryTitleInSight) {
    // The UI host's run with every entry of its menu opened in turn: the host at the bottom
    // left with the studio's graph on top at the top left, then the windows at the sizes they
    // open at, those of one entry together, "I/O Status" on top where it keeps itself.
    struct Opening {
        SIZE size;
        LONG readable;
        bool withPrevious;
        std::optional<RECT> onTop;
    };
    const Opening openings[] = {
        {{508, 582}, 0, false, {}},                          // routing debug dialog
        {{300, 300}, 0, false, {}}, {{484, 300}, 0, true, {}},  // the memory monitors
        {{593, 804}, 0, false, {}},                          // debug log
        {{503, 708}, 600, false, {}}, {{696, 450}, 420, true, {}},  // engine and network I/O
        {{348, 175}, 0, false, {}},                          // input check
        {{278, 93}, 0, false, RECT{1002, 744, 1280, 837}},   // I/O status
        {{1188, 300}, 0, false, {}}, {{810, 300}, 0, false, {}},  // core loads
        {{300, 300}, 0, false, {}}, {{308, 397}, 0, false, {}},   // playback statistics, profiling
    };
    std::vector<OpenWindow> open{OpenWindow{RECT{0, 759, 722, 1024}, 800, true, false},
                                 OpenWindow{RECT{0, 0, 300, 300}, 0, false, true}};
    for (const Opening& o : openings) {
        if (!o.withPrevious)
            for (OpenWindow& w : open) w.sibling = false;
        if (o.onTop) {
            open.push_back(OpenWindow{*o.onTop, 0, false, true});
            continue;
        }
        const RECT r = PlaceAmong(o.size, kScreen, open, {}, 16, o.readable);
        for (const OpenWindow& w : open)
            EXPECT_FALSE(w.frame.left == r.left && w.frame.top == r.top)
                << "window " << open.size() << " opened on another";
        EXPECT_GE(r.bottom - r.top, o.readable ? o.readable : o.size.cy);
        // Its title on the screen.
        EXPECT_LE(r.top + kTitleBand, kScreen.bottom);
        // Past the screen's bottom only where no cascade place keeps it on the screen, off the
        // host, the windows on top and every title.
        const auto underOne = [&](const RECT& here) {
            return std::any_of(open.begin(), open.end(), [&](const OpenWindow& w) {
                return (w.main || w.onTop) && Overlaps(here, w.frame);
            });
        };
        if (r.bottom > kScreen.bottom)
            for (const OpenWindow& w : open) {
                if (w.main || w.onTop) continue;
                const LONG left = std::min(w.frame.left + kTitleBand, kScreen.right - o.size.cx);
                const RECT cascade{left, w.frame.top + kTitleBand, left + o.size.cx,
                                   w.frame.top + kTitleBand + o.size.cy};
                std::vector<OpenWindow> with = open;
                with.push_back(OpenWindow{cascade, 0, false, false, true});
                EXPECT_FALSE(cascade.bottom <= kScreen.bottom && !underOne(cascade) &&
                             HiddenTitles(with).empty())
                    << "window " << open.size() << " runs past the bottom, though it could cascade "
                    << "to (" << cascade.left << ", " << cascade.top << ")";
            }
        open.push_back(OpenWindow{r, 0, false, false, true});
    }
    ASSERT_EQ(open.size(), 14u);
    for (size_t i : HiddenTitles(open)) {
        const RECT& f = open[i].frame;
        ADD_FAILURE() << "the title of window " << i << " at (" << f.left << ", " << f.top
                      << ") - (" << f.right << ", " << f.bottom << ") is hidden";
    }
}

}  // namespace
}  // namespace tarn::ui::windows
