// The "I/O Status" panels without a display: the lamp rules, the rows a reading gives, where
// the window opens, and the windows' options and readings.

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/registry/registry.h"
#include "tarn/typelib/tarnlib_types.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/model/tests/status_fixture.h"

namespace tarn::ui::windows::io_status_test {
namespace {

using testing::CPaceRef;

// The shift is done in DWORD, so n may go up to 31, the top bit.
constexpr DWORD Bit(int n) {
    return DWORD{1} << n;
}

// ---- lamp rules ----

TEST(LockRules, Table) {
    // The rows tell the rules apart. Plain is lit while locked to a signal the row holds. A is lit
    // then too, and also whenever the blink phase is set, even if locked elsewhere. B follows the
    // blink phase while not locked, and once locked shows whether the row holds the signal. So
    // blink and locked without holds is lit for A and dark for B.
    struct Case {
        LockRule rule;
        bool blink, locked, holds, lit;
    };
    const Case cases[] = {
        {LockRule::Dark, true, true, true, false},   {LockRule::Plain, false, true, true, true},
        {LockRule::Plain, true, false, true, false}, {LockRule::Plain, true, true, false, false},
        {LockRule::A, false, true, true, true},      {LockRule::A, true, true, false, true},
        {LockRule::A, false, false, true, false},    {LockRule::A, true, false, false, true},
        {LockRule::B, false, true, true, true},      {LockRule::B, true, false, false, true},
        {LockRule::B, true, true, false, false},     {LockRule::B, false, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LockLit(c.rule, c.blink, c.locked, c.holds), c.lit)
            << static_cast<int>(c.rule) << c.blink << c.locked << c.holds;
}

// ---- rows ----

const IOStatusRow* Row(const IOStatusLayout& layout, std::u16string_view text) {
    // Gives the first row with this text, the boards in order and then the legacy rows, or null.
    // The pointer leads into the layout passed in: a temporary layout lasts only to the end of the
    // full expression, so a row taken from one must be used within that statement.
    for (const IOStatusBlock& block : layout.blocks)
        for (const IOStatusRow& row : block.rows)
            if (row.text == text) return &row;
    for (const IOStatusRow& row : layout.legacy) {
        if (row.text == text) return &row;
    }
    return nullptr;
}

std::vector<std::u16string> Texts(const IOStatusBlock& block) {
    std::vector<std::u16string> texts;
    for (const IOStatusRow& row : block.rows) texts.push_back(row.text);
    return texts;
}

monitoring::IOStatusReading DspCards(int boards = 1) {
    monitoring::IOStatusReading r;
    r.platformType = TarnPT_ONDREL;
    for (int i = 0; i < boards; ++i) {
        monitoring::IOStatusBoard& b = r.boards.emplace_back();
        // The label has room for one digit, so a board past the tenth would get another character.
        b.label = u"Board " + std::u16string(1, char16_t(u'0' + i));
        b.videoSupported = true;
        b.wordClockSupported = true;
    }
    return r;
}

TEST(IOStatusRows, ClockRowsAndTheirLocks) {
    struct Case {
        LONG syncSource;
        LONG signalToLock;
        bool locked, blink;
        UINT internal, video, wordClock;
    };
    // The fifth case shows the video row's rule: video is chosen but the lock is to word clock,
    // and the video lamp is still lit by the blink phase, as rule A has it and rule B does not.
    // The word clock row, which is not chosen but holds the signal, is lit beside it.
    const Case cases[] = {
        // Internal: lit while nothing is to be locked.
        {0, 0, true, false, kLampLockLit, kLampLockDark, kLampLockDark},
        // The chosen video reference flashes with the blink phase until locked...
        {TarnSS_VIDEOSYNC, TarnIS_VIDEOSYNC, false, true, kLampLockDark, kLampLockLit,
         kLampLockDark},
        {TarnSS_VIDEOSYNC, TarnIS_VIDEOSYNC, false, false, kLampLockDark, kLampLockDark,
         kLampLockDark},
        // ...and stays lit once it is.
        {TarnSS_VIDEOSYNC, TarnIS_VIDEOSYNC, true, false, kLampLockDark, kLampLockLit,
         kLampLockDark},
        // Word clock not chosen: the plain rule, whatever the blink phase.
        {TarnSS_VIDEOSYNC, TarnIS_WORDCLOCK, true, true, kLampLockDark, kLampLockLit, kLampLockLit},
        {TarnSS_WORDCLOCK, TarnIS_WORDCLOCK, false, true, kLampLockDark, kLampLockDark,
         kLampLockLit},
    };
    for (const Case& c : cases) {
        monitoring::IOStatusReading r = DspCards();
        r.syncSource = c.syncSource;
        r.signalToLock = c.signalToLock;
        r.locked = c.locked;
        // Only the video signal is there, so in every case its present lamp is lit and word
        // clock's is dark, whatever the lock lamps do.
        r.boards[0].inputs = TarnIS_VIDEOSYNC;
        const IOStatusLayout layout = LayOutIOStatus(r, IOStatusOptions{c.blink});
        ASSERT_NE(Row(layout, u"Internal"), nullptr);
        EXPECT_EQ(*Row(layout, u"Internal")->lock, c.internal);
        EXPECT_EQ(*Row(layout, u"Video")->lock, c.video) << c.syncSource << c.blink;
        EXPECT_EQ(*Row(layout, u"WordClock")->lock, c.wordClock) << c.syncSource << c.blink;
        EXPECT_EQ(Row(layout, u"Video")->present[0].image, kLampPresentLit);
        EXPECT_EQ(Row(layout, u"WordClock")->present[0].image, kLampPresentDark);
    }
}

TEST(IOStatusRows, ClockRowsOnlyOnTheDspCardsFirstBoardOrWithDebug) {
    // None of these platforms shows clock rows, and the debug option does not change that. 0x20000
    // alone and with 8 added set off 0x20004 below, which does show them: the high part does not
    // decide by itself.
    for (LONG platform : {0x10000L, 0x20000L, 1L, 8L | 0x20000L}) {
        monitoring::IOStatusReading r = DspCards(2);
        r.platformType = platform;
        for (bool debug : {false, true}) {
            const IOStatusLayout layout = LayOutIOStatus(r, IOStatusOptions{false, false, debug});
            for (const char16_t* text : {u"Internal", u"Video", u"WordClock"}) {
                EXPECT_EQ(Row(layout, text), nullptr) << platform;
            }
        }
    }
    // Under the real-time core a DSP card clocks the engine: its clock rows show, the
    // internal clock lit while it is the one locked to.
    monitoring::IOStatusReading tessel = DspCards(1);
    tessel.platformType = 0x20004;
    const IOStatusLayout underCore = LayOutIOStatus(tessel, {});
    ASSERT_NE(Row(underCore, u"Internal"), nullptr);
    EXPECT_EQ(*Row(underCore, u"Internal")->lock, kLampLockLit);
    const monitoring::IOStatusReading r = DspCards(2);
    // The second board keeps its block but has no rows in it unless the debug option is on.
    EXPECT_EQ(Texts(LayOutIOStatus(r, {}).blocks[1]).size(), 0u);
    EXPECT_EQ(Texts(LayOutIOStatus(r, IOStatusOptions{false, false, true}).blocks[1]),
              (std::vector<std::u16string>{u"Internal", u"Video", u"WordClock"}));
}

TEST(IOStatusRows, VideoTextNamesTheDetectedFormat) {
    monitoring::IOStatusReading r = DspCards();
    // 0 is a real format, PAL, and not a mark for none; a missing signal is told by the input bit.
    // 1000 names no known format and gives the plain text.
    r.boards[0].videoFormat = 0;
    r.boards[0].inputs = TarnIS_VIDEOSYNC;
    EXPECT_NE(Row(LayOutIOStatus(r, {}), u"Video (PAL detected)"), nullptr);
    // Without a video signal no format is detected, whatever the timecode's status holds.
    r.boards[0].inputs = 0;
    EXPECT_NE(Row(LayOutIOStatus(r, {}), u"Video"), nullptr);
    EXPECT_EQ(Row(LayOutIOStatus(r, {}), u"Video (PAL detected)"), nullptr);
    r.boards[0].inputs = TarnIS_VIDEOSYNC;
    r.boards[0].videoFormat = 1000;
    EXPECT_NE(Row(LayOutIOStatus(r, {}), u"Video"), nullptr);
}

TEST(IOStatusRows, TimeCodeRowWithTheOptionAndAHandler) {
    monitoring::IOStatusReading r = DspCards(2);
    for (monitoring::IOStatusBoard& b : r.boards) b.handler = true;
    // The row needs three things: the option, the first board, and a handler on that board. Taking
    // away the handler alone is enough to lose it, though timeCode stays true.
    r.boards[0].timeCode = true;
    IOStatusLayout layout = LayOutIOStatus(r, IOStatusOptions{false, true, false});
    ASSERT_NE(Row(layout, u"Time Code"), nullptr);
    EXPECT_EQ(Row(layout, u"Time Code")->present[0].image, kLampTimeCodePresent);
    EXPECT_FALSE(Row(layout, u"Time Code")->lock);
    EXPECT_EQ(Texts(layout.blocks[1]).size(), 0u);  // the first board only
    EXPECT_EQ(Row(LayOutIOStatus(r, {}), u"Time Code"), nullptr);
    r.boards[0].handler = false;
    EXPECT_EQ(Row(LayOutIOStatus(r, IOStatusOptions{false, true, false}), u"Time Code"), nullptr);
}

// One AES/EBU board, master on, the selection AES/EBU and the sync source audio; on the
// native platform, so that no clock rows come first.
monitoring::IOStatusReading AesBoard(LONG signalToLock, bool locked) {
    // 2097152 is bit 21, the second lamp in the row AES/EBU (9/10-15/16). It is present on each
    // board made here; signalToLock says whether it is also the signal to lock to.
    monitoring::IOStatusReading r;
    r.platformType = 0x10000;
    r.syncSource = TarnSS_AUDIO;
    r.signalToLock = signalToLock;
    r.locked = locked;
    monitoring::IOStatusBoard& b = r.boards.emplace_back();
    b.interfaces = Bit(7);
    b.master = true;
    b.selection = 9;
    b.aesCard = monitoring::AesCard::AesEbu;
    b.inputs = 2097152;
    return r;
}

// The rows that carry a lock lamp, with its image.
std::vector<std::pair<std::u16string, UINT>> Locks(const IOStatusLayout& layout) {
    // Takes the lamps of the blocks, not those of the legacy rows, in layout order. Comparing the
    // whole list also proves that no other row carries a lamp.
    std::vector<std::pair<std::u16string, UINT>> locks;
    for (const IOStatusBlock& block : layout.blocks)
        for (const IOStatusRow& row : block.rows)
            if (row.lock) locks.emplace_back(row.text, *row.lock);
    return locks;
}

TEST(IOStatusRows, AesLockLampOnTheRowHoldingTheSignal) {
    using Locks_ = std::vector<std::pair<std::u16string, UINT>>;
    // Locked to a signal of the second row: lit there, and only there.
    EXPECT_EQ(Locks(LayOutIOStatus(AesBoard(2097152, true), {})),
              (Locks_{{u"AES/EBU (9/10-15/16)", kLampLockLit}}));
    // No row holds the signal to lock: on the last row, flashing while not locked.
    EXPECT_EQ(Locks(LayOutIOStatus(AesBoard(1, false), IOStatusOptions{true})),
              (Locks_{{u"AES/EBU (17/18-23/24)", kLampLockLit}}));
    // The blink phase is clear here and was set just before: the lamp stays on the last row and
    // changes only its image.
    EXPECT_EQ(Locks(LayOutIOStatus(AesBoard(1, false), IOStatusOptions{false})),
              (Locks_{{u"AES/EBU (17/18-23/24)", kLampLockDark}}));
    // Master off: dark, on the last row.
    monitoring::IOStatusReading r = AesBoard(2097152, true);
    r.boards[0].master = false;
    EXPECT_EQ(Locks(LayOutIOStatus(r, IOStatusOptions{true})),
              (Locks_{{u"AES/EBU (17/18-23/24)", kLampLockDark}}));
    // Another selection: dark where the signal is.
    r = AesBoard(2097152, true);
    // With another interface chosen the lamp stays on the row that holds the signal, unlike with
    // the master off, which moves it to the last row.
    r.boards[0].selection = 6;
    EXPECT_EQ(Locks(LayOutIOStatus(r, {})), (Locks_{{u"AES/EBU (9/10-15/16)", kLampLockDark}}));
}

TEST(IOStatusRows, AesReferenceLampAndPlacement) {
    const IOStatusLayout layout = LayOutIOStatus(AesBoard(2097152, true), {});
    const IOStatusRow* row = Row(layout, u"AES/EBU (9/10-15/16)");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->present.size(), 4u);
    // Four present lamps to a row, 15 pixels apart from 5 on.
    const LONG xs[] = {5, 20, 35, 50};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(row->present[k].at.x, xs[k]);
    EXPECT_EQ(row->present[0].image, kLampPresentDark);
    EXPECT_EQ(row->present[1].image, kLampReferenceLit);  // 2097152 present and the reference
    EXPECT_EQ(row->present[2].image, kLampPresentDark);
}

TEST(IOStatusRows, AesCardNameAndSrcMark) {
    struct Case {
        monitoring::AesCard card;
        ULONG variant;
        const char16_t* first;
        bool src;
    };
    // The variant is read differently for each card: 5 marks the AES/EBU, while for the AES/EBU II
    // 129 marks and 128 does not, so a variant other than 0 is no sign by itself.
    const Case cases[] = {{monitoring::AesCard::AesEbu, 0, u"AES/EBU (1/2-7/8)", false},
                          {monitoring::AesCard::AesEbu, 5, u"AES/EBU (1/2-7/8)", true},
                          {monitoring::AesCard::AesEbu2, 129, u"AES/EBU II (1/2-7/8)", true},
                          {monitoring::AesCard::AesEbu2, 128, u"AES/EBU II (1/2-7/8)", false}};
    for (const Case& c : cases) {
        monitoring::IOStatusReading r = AesBoard(0, false);
        r.boards[0].aesCard = c.card;
        r.boards[0].cardVariant = c.variant;
        const IOStatusLayout layout = LayOutIOStatus(r, {});
        const IOStatusRow* row = Row(layout, c.first);
        ASSERT_NE(row, nullptr) << c.variant;
        EXPECT_EQ(row->src, c.src) << c.variant;
        // However many rows the card has, the mark is put on the first alone.
        int marks = 0;
        for (const IOStatusRow& other : layout.blocks[0].rows) marks += other.src ? 1 : 0;
        EXPECT_EQ(marks, c.src ? 1 : 0);
    }
}

TEST(IOStatusRows, DualLockFollowsItsFourSignals) {
    // Bits 18 to 21 are the row's four signals, and 65536, bit 16, is not one of them. So while
    // locked the lamp is dark for it; while not locked the blink phase alone decides, for all
    // five.
    for (LONG s : {262144L, 524288L, 1048576L, 2097152L, 65536L}) {
        monitoring::IOStatusReading r = AesBoard(s, true);
        r.boards[0].interfaces = Bit(8);
        r.boards[0].selection = 10;
        const IOStatusLayout layout = LayOutIOStatus(r, {});
        const IOStatusRow* row = Row(layout, u"AES/EBU (1/2-7/8)");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->present.size(), 4u);
        EXPECT_EQ(*row->lock, s == 65536 ? kLampLockDark : kLampLockLit) << s;
        // row points into the layout made before, so changing the reading leaves it as it was;
        // each check below lays out the changed reading anew.
        r.locked = false;
        EXPECT_EQ(*Row(LayOutIOStatus(r, IOStatusOptions{true}), u"AES/EBU (1/2-7/8)")->lock,
                  kLampLockLit);
        EXPECT_EQ(*Row(LayOutIOStatus(r, IOStatusOptions{false}), u"AES/EBU (1/2-7/8)")->lock,
                  kLampLockDark);
    }
}

TEST(IOStatusRows, TdifUsesTheTopBit) {
    // Bit 31 makes signalToLock the lowest LONG, a negative number, while inputs holds the same
    // bit unsigned. They have to be matched as bits: a test for a value above zero would miss this
    // signal.
    monitoring::IOStatusReading r = AesBoard(std::numeric_limits<LONG>::min(), true);
    r.boards[0].interfaces = Bit(10);
    r.boards[0].selection = 12;
    r.boards[0].inputs = 0x80000000u;
    const IOStatusLayout layout = LayOutIOStatus(r, {});
    const IOStatusRow* row = Row(layout, u"TDIF (17-24)");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->present[0].image, kLampReferenceLit);
    EXPECT_EQ(*row->lock, kLampLockLit);
    EXPECT_EQ(Row(layout, u"TDIF (1-8)")->present[0].image, kLampPresentDark);
}

TEST(IOStatusRows, OpticalAndMadiRules) {
    monitoring::IOStatusReading r = AesBoard(4, false);
    r.boards[0].interfaces = Bit(1) | Bit(6);
    r.boards[0].selection = 1;
    r.boards[0].inputs = 4 | 4096;
    // Not locked and chosen: rule B flashes Optical A; MADI is not chosen: plain, dark.
    IOStatusLayout layout = LayOutIOStatus(r, IOStatusOptions{true});
    EXPECT_EQ(*Row(layout, u"Optical A")->lock, kLampLockLit);
    EXPECT_EQ(*Row(layout, u"Optical B")->lock, kLampLockLit);
    EXPECT_EQ(*Row(layout, u"MADI")->lock, kLampLockDark);
    // A present lamp does not ask for the selection: MADI's signal is there, so it is lit beside a
    // dark lock lamp.
    EXPECT_EQ(Row(layout, u"MADI")->present[0].image, kLampPresentLit);
    // MADI word clock chosen: rule A flashes even while locked elsewhere.
    r.boards[0].selection = 6;
    r.syncSource = TarnSS_MADI_WORDCLOCK;
    r.locked = true;
    layout = LayOutIOStatus(r, IOStatusOptions{true});
    EXPECT_EQ(*Row(layout, u"MADI WordClock")->lock, kLampLockLit);
    // Master off: all dark.
    r.boards[0].master = false;
    layout = LayOutIOStatus(r, IOStatusOptions{true});
    // The blink phase is still set, so the flashing rules would light lamps here; master off goes
    // before them. Four characters are printed because the shortest text, MADI, has no more.
    for (const char16_t* text : {u"Optical A", u"Optical B", u"MADI", u"MADI WordClock"})
        EXPECT_EQ(*Row(layout, text)->lock, kLampLockDark) << std::string(text, text + 4);
}

TEST(IOStatusRows, SdifRowsHaveNoLock) {
    monitoring::IOStatusReading r = AesBoard(0, false);
    r.boards[0].interfaces = Bit(9);
    const IOStatusLayout layout = LayOutIOStatus(r, {});
    EXPECT_EQ(Texts(layout.blocks[0]), (std::vector<std::u16string>{u"SDIF (1-4)", u"SDIF (5-8)"}));
    EXPECT_FALSE(layout.blocks[0].rows[0].lock);
    // The input AesBoard sets is here the second lamp of the second row: the same bit is another
    // signal under another interface.
    EXPECT_EQ(layout.blocks[0].rows[1].present[1].image, kLampPresentLit);  // 2097152
}

TEST(IOStatusRows, LegacySectionWithOneBoardOnly) {
    monitoring::IOStatusReading r = AesBoard(0, false);
    // Without interface bits the board's block has no rows, yet it is still laid out, and the
    // legacy rows are placed from its bottom, 2 pixels further down.
    r.boards[0].interfaces = 0;
    r.legacyTdif = true;
    r.legacyVelmar = true;
    r.legacySignals = 32 | 1024;
    r.managerSelection = 4;
    IOStatusLayout layout = LayOutIOStatus(r, IOStatusOptions{true});
    ASSERT_EQ(layout.legacy.size(), 7u);
    EXPECT_EQ(layout.legacy[0].text, u"TDIF A");
    EXPECT_EQ(*layout.legacy[1].lock, kLampLockLit);  // TDIF B chosen: rule A
    EXPECT_EQ(*layout.legacy[0].lock, kLampLockDark);
    EXPECT_EQ(layout.legacy[1].present[0].image, kLampPresentLit);
    EXPECT_EQ(layout.legacy[5].text, u"Dua AES Ref");
    EXPECT_EQ(layout.legacy[0].y, layout.blocks[0].bottom + 2);
    // The height goes two row steps of 17 past the top of the last row.
    EXPECT_EQ(layout.contentHeight, layout.legacy.back().y + 34);
    // A board with TDIF leaves the expansion's rows out.
    r.boards[0].interfaces = Bit(10);
    // Three of the seven rows belong to the expansion, so 7 - 3 = 4 remain.
    EXPECT_EQ(LayOutIOStatus(r, {}).legacy.size(), 4u);
    // Two boards: no legacy section.
    r.boards.push_back(r.boards[0]);
    EXPECT_TRUE(LayOutIOStatus(r, {}).legacy.empty());
}

TEST(IOStatusRows, EmptyListGivesSeventeenPixels) {
    monitoring::IOStatusReading r;
    r.platformType = TarnPT_ONDREL;
    // Set although there are no boards: without one there is neither a block nor a legacy row, and
    // the height falls back to 17, one row step.
    r.legacyTdif = true;
    const IOStatusLayout layout = LayOutIOStatus(r, {});
    EXPECT_TRUE(layout.blocks.empty());
    EXPECT_TRUE(layout.legacy.empty());
    EXPECT_EQ(layout.contentHeight, 17);
}

TEST(IOStatusRows, BlockGeometry) {
    const IOStatusLayout layout = LayOutIOStatus(DspCards(2), IOStatusOptions{false, false, true});
    ASSERT_EQ(layout.blocks.size(), 2u);
    const IOStatusBlock& first = layout.blocks[0];
    EXPECT_EQ(first.top, 2);
    // Rows start 15 below the block's top and follow every 17 pixels: 2 + 15 = 17, then 34 and 51.
    // The block ends 15 below the top of its last row, at 66, and the next one starts 5 further
    // down, at 71.
    EXPECT_EQ(first.rows[0].y, 17);
    EXPECT_EQ(first.rows[2].y, 51);
    EXPECT_EQ(first.bottom, 66);
    EXPECT_EQ(layout.blocks[1].top, 71);
    EXPECT_EQ(layout.blocks[1].swatch, BoardSwatch(1));
    EXPECT_EQ(BoardSwatch(9), BoardSwatch(6));
    // A COLORREF has red in its lowest byte, then green, then blue: this is red 0x5E, green 0x2F
    // and blue 0.
    EXPECT_EQ(BoardSwatch(0), COLORREF{0x002F5E});
}

// ---- placement ----

TEST(StatusPanelPlacement, DefaultsClampAndNegative) {
    constexpr SIZE kScreen{1024, 768};
    struct Case {
        std::optional<LONG> left, top;
        RECT expected;
    };
    // The panel is 270 by 280. Without a stored corner it goes to the bottom right: 1024 - 270 =
    // 754 and 768 - 280 = 488. The same figures are the upper limit for a stored corner, so a left
    // of 900 becomes 754. There is no lower limit: negative corners stay, down to the lowest LONG.
    const Case cases[] = {
        {std::nullopt, std::nullopt, RECT{754, 488, 1024, 768}},
        {900, 100, RECT{754, 100, 1024, 380}},
        {100, 700, RECT{100, 488, 370, 768}},
        {-50, -20, RECT{-50, -20, 220, 260}},
        {std::numeric_limits<LONG>::min(), 0,
         RECT{std::numeric_limits<LONG>::min(), 0, std::numeric_limits<LONG>::min() + 270, 280}},
    };
    for (const Case& c : cases) {
        const RECT r = StatusPanelPlacement(c.left, c.top, kScreen);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

// ---- the windows ----

class CTestIOStatus final : public monitoring::IIOStatusSource {
public:
    // Both are references to the test's own variables, which have to live until the window is
    // destroyed.
    explicit CTestIOStatus(monitoring::IOStatusReading& reading, int& hides)
        : reading_(reading), hides_(hides) {}
    std::optional<monitoring::IOStatusReading> Read() override { return reading_; }
    void Hide() override { ++hides_; }

private:
    monitoring::IOStatusReading& reading_;
    int& hides_;
};

class IOStatusWindow : public testing::StatusWindowTest {};

TEST_F(IOStatusWindow, ReadsOnItsReaderAndBlinks) {
    // No row holds signal 1 and the board is not locked, so the lock lamp is on the last of the
    // three rows, rows[2], and flashes.
    monitoring::IOStatusReading reading = AesBoard(1, false);
    int hides = 0;
    monitoring::CWindowSlot slot;
    auto* window = new CTarnIOStatWnd(std::make_unique<CTestIOStatus>(reading, hides), nullptr,
                                      std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    EXPECT_EQ(views_.record.args.title, u"I/O Status");
    EXPECT_EQ(views_.record.repaintPeriod, 500);
    pace_.AwaitReader();
    EXPECT_EQ(pace_.LastPeriod(), std::chrono::milliseconds(500));
    std::vector<UINT> lamps;
    // Each reading turns the blink phase over, and the first one comes out lit. value_or gives 0
    // for a row without a lamp, so a missing lamp never reads an empty optional.
    for (int tick = 0; tick < 4; ++tick) {
        ASSERT_TRUE(pace_.Step());
        lamps.push_back(window->Layout().blocks[0].rows[2].lock.value_or(0));
    }
    EXPECT_EQ(lamps, (std::vector<UINT>{kLampLockLit, kLampLockDark, kLampLockLit, kLampLockDark}));
    // The close box asks the manager, and leaves the window to it.
    window->OnCloseBox();
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(window->Destroyed());
    window->Destroy();
}

TEST_F(IOStatusWindow, TimeCodeOptionIsToggledAndKept) {
    // The first round finds the option off, switches it and destroys the window; the second finds
    // it on, which a new window can only know from what the first one saved.
    for (int round = 0; round < 2; ++round) {
        monitoring::IOStatusReading reading;
        int hides = 0;
        auto* window = new CTarnIOStatWnd(std::make_unique<CTestIOStatus>(reading, hides), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
        ASSERT_TRUE(window->Open(nullptr));
        EXPECT_EQ(window->ShowTimeCode(), round == 1);
        if (round == 0) {
            const platform::ui::CMenu menu = window->ContextMenu();
            ASSERT_GE(menu.GetMenuItemCount(), 2);
            // The middle double click alone switches the option; the menu is only looked at.
            window->OnMiddleDoubleClick();
        }
        window->Destroy();
    }
    const auto key =
        platform::RegistryKey::CurrentUser().Open(u"Software\\Corvane\\Tarn\\TarnIOStatus");
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryDword(u"TimeCode").value, 1u);
    // No screen known here: the bottom right corner of a zero screen.
    EXPECT_EQ(static_cast<LONG>(key.value.QueryDword(u"Wnd Left").value), -270);
}

class CTestDevices final : public monitoring::IIODevicesStatusSource {
public:
    // Read copies the test's reading each time, so a change made between two steps shows with the
    // next one.
    explicit CTestDevices(monitoring::IODevicesReading& reading) : reading_(reading) {}
    monitoring::IODevicesReading Read() override { return reading_; }

private:
    monitoring::IODevicesReading& reading_;
};

// The PTP lamp tells the clock's lock to the PTP master, the TIC lamp the engine period's lock
// to the clock: lit once locked, flashing before, dark while the engine does not answer.
TEST(IODevicesRows, LockLampsByLockState) {
    struct Case {
        bool known;
        ULONG state;
        // Lit at a clear and at a set blink phase.
        bool ptpClear, ptpSet, ticClear, ticSet;
    };
    // The last case carries the full lock state with known false: the state must not count then,
    // and the lamps do not even flash.
    const Case cases[] = {
        {true, kPtpNotLocked, false, true, false, true},
        {true, kPtpLockedTicNot, true, true, false, true},
        {true, kPtpAndTicLocked, true, true, true, true},
        {false, kPtpAndTicLocked, false, false, false, false},
    };
    for (const Case& c : cases) {
        monitoring::IODevicesReading reading;
        reading.nodes = {u"00:1D:C1:0A:0B:0C"};
        reading.lockKnown = c.known;
        reading.lockState = c.state;
        // Row 0 has the PTP lamp and row 1 the TIC lamp. A row without a lamp counts as not lit,
        // since an empty optional does not equal a value, and at() throws if the row itself is
        // missing.
        const auto lit = [&reading](bool blink, size_t row) {
            const IOStatusLayout layout = LayOutIODevices(reading, IOStatusOptions{blink});
            return layout.blocks.at(0).rows.at(row).lock == kLampLockLit;
        };
        EXPECT_EQ(lit(false, 0), c.ptpClear) << c.known << " " << c.state;
        EXPECT_EQ(lit(true, 0), c.ptpSet) << c.known << " " << c.state;
        EXPECT_EQ(lit(false, 1), c.ticClear) << c.known << " " << c.state;
        EXPECT_EQ(lit(true, 1), c.ticSet) << c.known << " " << c.state;
    }
}

TEST(IODevicesRows, BlockPerNodeWithRateAndTimeCode) {
    monitoring::IODevicesReading reading;
    reading.nodes = {u"00:1D:C1:0A:0B:0C", u"00:1D:C1:0A:0B:0D"};
    reading.lockKnown = true;
    reading.clock = u"PTP";
    reading.lockState = kPtpAndTicLocked;
    reading.rateHz = 48000;
    IOStatusLayout layout = LayOutIODevices(reading, IOStatusOptions{false, true});
    ASSERT_EQ(layout.blocks.size(), 2u);
    EXPECT_EQ(layout.blocks[1].label, u"00:1D:C1:0A:0B:0D");
    EXPECT_EQ(layout.blocks[1].swatch, BoardSwatch(1));
    EXPECT_EQ(layout.blocks[0].rows.at(0).text, u"PTP");
    EXPECT_EQ(layout.blocks[0].rows.at(1).text, u"TIC (48000 Hz)");
    // The engine cannot tell its timecode: no row, as for a board without a handler.
    EXPECT_EQ(layout.blocks[0].rows.size(), 2u);
    const LONG without = layout.contentHeight;
    // timeCode is optional: false is an answer and gives a row with the absent lamp, while no
    // value gives no row at all. Only the first node's block gets the row.
    reading.timeCode = false;
    layout = LayOutIODevices(reading, IOStatusOptions{false, true});
    ASSERT_EQ(layout.blocks[0].rows.size(), 3u);
    EXPECT_EQ(layout.blocks[1].rows.size(), 2u);
    const IOStatusRow& timeCode = layout.blocks[0].rows[2];
    EXPECT_EQ(timeCode.text, u"Time Code");
    ASSERT_EQ(timeCode.present.size(), 1u);
    EXPECT_EQ(timeCode.present[0].image, kLampTimeCodeAbsent);
    // The panel grows by the row: its height is its content's.
    EXPECT_EQ(layout.contentHeight, without + 17);
    // The option counts too: with it off an answered timecode gives no row either.
    EXPECT_EQ(LayOutIODevices(reading, IOStatusOptions{false, false}).contentHeight, without);
}

TEST_F(IOStatusWindow, NetworkPanelReadsOnItsReader) {
    monitoring::IODevicesReading reading;
    reading.nodes = {u"00:1D:C1:0A:0B:0C"};
    reading.lockKnown = true;
    reading.lockState = kPtpLockedTicNot;
    reading.timeCode = true;
    auto* window = new CIODeviceIOStatusWnd(std::make_unique<CTestDevices>(reading), nullptr,
                                            std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    pace_.AwaitReader();
    std::vector<UINT> ptp, tic;
    for (int tick = 0; tick < 2; ++tick) {
        ASSERT_TRUE(pace_.Step());
        ptp.push_back(window->Layout().blocks.at(0).rows.at(0).lock.value_or(0));
        tic.push_back(window->Layout().blocks.at(0).rows.at(1).lock.value_or(0));
    }
    EXPECT_EQ(ptp, (std::vector<UINT>{kLampLockLit, kLampLockLit}));
    // PTP is locked and so lit in both phases. For the TIC lamp the two readings need only differ;
    // which phase comes first is not laid down here.
    EXPECT_NE(tic[0], tic[1]);
    // Its menu holds only the timecode item, as command 1, which shows the timecode row.
    const platform::ui::CMenu menu = window->ContextMenu();
    EXPECT_EQ(menu.GetMenuItemCount(), 2);
    EXPECT_EQ(window->Layout().blocks.at(0).rows.size(), 2u);
    window->OnCommand(1);
    EXPECT_TRUE(window->ShowTimeCode());
    // There is no step between the command and this check: the option applies at once to the last
    // reading, without waiting for the next.
    EXPECT_EQ(window->Layout().blocks.at(0).rows.at(2).present.at(0).image, kLampTimeCodePresent);
    window->Destroy();
}

// The TIC lamp through lock, loss and relock, as the engine says them: lit while locked in both
// blink phases, flashing while not, and an unanswered request keeps what was said last.
TEST_F(IOStatusWindow, NetworkLampFollowsTheEnginesLock) {
    monitoring::IODevicesReading reading;
    reading.nodes = {u"00:1D:C1:0A:0B:0C"};
    auto* window = new CIODeviceIOStatusWnd(std::make_unique<CTestDevices>(reading), nullptr,
                                            std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    pace_.AwaitReader();
    // Two readings of one state: both blink phases.
    const auto tic = [&](bool known, ULONG state) {
        // The reader takes a reading only when stepped, so the values can be changed here without
        // a lock, before the two steps below.
        reading.lockKnown = known;
        reading.lockState = state;
        std::vector<bool> lit;
        for (int tick = 0; tick < 2; ++tick) {
            // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda that
            // returns a vector cannot do.
            EXPECT_TRUE(pace_.Step());
            lit.push_back(window->Layout().blocks.at(0).rows.at(1).lock == kLampLockLit);
        }
        return lit;
    };
    const std::vector<bool> steady{true, true};
    EXPECT_EQ(tic(true, kPtpAndTicLocked), steady);
    EXPECT_EQ(tic(false, 0), steady);  // unanswered: still locked, as last said
    EXPECT_EQ(tic(true, kPtpAndTicLocked), steady);
    const std::vector<bool> lost = tic(true, kPtpLockedTicNot);
    // Two readings are the two blink phases, so a flashing lamp gives one of each.
    EXPECT_NE(lost[0], lost[1]);
    EXPECT_EQ(tic(true, kPtpAndTicLocked), steady);
    // An engine that stops answering goes dark after a few readings.
    std::vector<bool> silent;
    for (int i = 0; i < 3; ++i) {
        const std::vector<bool> two = tic(false, 0);
        silent.insert(silent.end(), two.begin(), two.end());
    }
    // The last lock is kept for three unanswered readings and given up from the fourth. The two
    // unanswered ones further up no longer count, as answers came between.
    EXPECT_EQ(silent, (std::vector<bool>{true, true, true, false, false, false}));
    window->Destroy();
}

// Opened without a parent a panel stays above every window; with one it is its popup.
TEST_F(IOStatusWindow, TopMostWithoutAParent) {
    monitoring::IODevicesReading devices;
    monitoring::IOStatusReading cards;
    int hides = 0;
    int parent = 0;
    // Open takes the parent as a void pointer, so the address of a local variable is enough to be
    // an owner that is not null.
    for (void* owner : {static_cast<void*>(nullptr), static_cast<void*>(&parent)}) {
        for (int kind = 0; kind < 2; ++kind) {
            // Both kinds are handled through their common base. The cast on one side is needed, as
            // the two pointer types have no common type that the conditional operator would find
            // by itself.
            CTarnHistoryWnd* window =
                kind == 0 ? static_cast<CTarnHistoryWnd*>(new CIODeviceIOStatusWnd(
                                std::make_unique<CTestDevices>(devices), nullptr,
                                std::make_unique<CPaceRef>(pace_)))
                          : new CTarnIOStatWnd(std::make_unique<CTestIOStatus>(cards, hides),
                                               nullptr, std::make_unique<CPaceRef>(pace_));
            ASSERT_TRUE(window->Open(owner));
            const monitoring::WindowViewArgs& args = views_.record.args;
            EXPECT_EQ(args.exStyle, owner == nullptr ? platform::ui::WS_EX_TOPMOST : 0u) << kind;
            EXPECT_EQ(args.style & platform::ui::WS_POPUP,
                      owner == nullptr ? 0u : platform::ui::WS_POPUP)
                << kind;
            window->Destroy();
        }
    }
}

}  // namespace
}  // namespace tarn::ui::windows::io_status_test
