/*
 * Turns status readings into two panels, one for the DSP cards and one for the network devices.
 * Acquire reads the source outside the list lock, then stores the reading and turns the blink
 * phase under it. Paint has a layout built from that state under the same lock, draws it once the
 * lock is released, and resizes the client when the content height has changed. The layout code
 * stacks blocks of rows from a running y position, and LockLit decides when a row's lock lamp is
 * lit. Styles, settings and the time code switch are shared through CStatusPanelWnd.
 */
#include "tarn/ui/windows/model/io_status.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/core/format.h"
#include "platform/ui/styles.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/typelib/tarnlib_types.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kSrcColour = 0x0A0A0A;
// Rows advance by 17 pixels while DrawRows gives each text a band of 19, so neighbouring bands
// overlap by 2.
constexpr LONG kRowStep = 17;
// A lone lamp stands where the last lamp of a row of four does: 5 + 15 * 3 is 50.
constexpr LONG kPresentX = 50;
constexpr LONG kLockX = 80;
constexpr LONG kTextX = 100;
constexpr LONG kLamp = 10;
// The outline's right edge: the frame's non-client setting word is zero.
constexpr LONG kOutlineRight = 264;

// The signal is tested as unsigned bits, so one in bit 31, negative as a LONG, works like the
// others.
bool Has(DWORD mask, LONG signal) {
    return (mask & static_cast<DWORD>(signal)) != 0;
}

// The mask has one bit per interface number: number 3 tests 0x8. The number must lie in 0 to 31
// for the shift to be defined.
bool HasInterface(const monitoring::IOStatusBoard& board, int audioInterface) {
    return (board.interfaces & (DWORD{1} << audioInterface)) != 0;
}

UINT LockImage(bool lit) {
    return lit ? kLampLockLit : kLampLockDark;
}

UINT PresentImage(bool lit) {
    return lit ? kLampPresentLit : kLampPresentDark;
}

// Adds rows at the running place of the next row.
class RowWriter {
public:
    // The running place is held by reference, so the caller finds in it where the rows ended and
    // can go on below them.
    RowWriter(std::vector<IOStatusRow>& rows, LONG& next) : rows_(rows), next_(next) {}

    // The returned reference points into the vector and is good only until the next Add, which may
    // move the rows.
    IOStatusRow& Add(std::u16string text) {
        IOStatusRow& row = rows_.emplace_back();
        row.text = std::move(text);
        row.y = next_;
        next_ += kRowStep;
        return row;
    }
    size_t Size() const { return rows_.size(); }
    IOStatusRow& At(size_t i) { return rows_[i]; }
    // The lamp takes its height from row.y, so the row must have been placed by Add.
    static void Present(IOStatusRow& row, LONG x, UINT image) {
        row.present.push_back(IOStatusLamp{POINT{x, row.y}, image});
    }

private:
    std::vector<IOStatusRow>& rows_;
    LONG& next_;
};

// One lamp row of a single signal with its lock rule.
void SignalRow(RowWriter& rows, std::u16string text, DWORD present, LONG signal,
               std::optional<LockRule> rule, const monitoring::IOStatusReading& r, bool blink) {
    IOStatusRow& row = rows.Add(std::move(text));
    RowWriter::Present(row, kPresentX, PresentImage(Has(present, signal)));
    // Without a rule the lock stays unset and DrawRows draws no lamp there, which is not the same
    // as a dark lamp.
    if (rule) row.lock = LockImage(LockLit(*rule, blink, r.locked, r.signalToLock == signal));
}

// Rows of a card whose one lock lamp goes on the row holding the signal to lock, or on the
// last row. `signals` holds each row's signals.
template <size_t Rows, size_t PerRow>
void CardRows(RowWriter& rows, const std::array<std::u16string, Rows>& texts,
              const std::array<std::array<LONG, PerRow>, Rows>& rowSignals,
              const monitoring::IOStatusBoard& board, bool selected,
              const monitoring::IOStatusReading& r, bool blink) {
    // The reference images are used only on the master card while audio is the sync source, and
    // then only for the signal to lock.
    const bool reference = board.master && r.syncSource == TarnSS_AUDIO;
    // The last row is the fallback when no row holds the signal; held then stays false, so the
    // lamp can flash before lock but never light steadily. With the AES/EBU rows and
    // TarnIS_AESEBU6 as the signal to lock, the second row matches and takes the lamp.
    size_t lockRow = Rows - 1;
    bool held = false;
    if (board.master) {
        for (size_t i = 0; i < Rows && !held; ++i) {
            for (LONG s : rowSignals[i]) {
                if (s == r.signalToLock) {
                    lockRow = i;
                    held = true;
                }
            }
        }
    }
    for (size_t i = 0; i < Rows; ++i) {
        IOStatusRow& row = rows.Add(texts[i]);
        for (size_t k = 0; k < PerRow; ++k) {
            const LONG s = rowSignals[i][k];
            // Four lamps in a row stand at 5, 20, 35 and 50.
            const LONG x = PerRow == 1 ? kPresentX : static_cast<LONG>(5 + 15 * k);
            const bool lit = Has(board.inputs, s);
            const bool isReference = reference && r.signalToLock == s;
            RowWriter::Present(
                row, x,
                isReference ? (lit ? kLampReferenceLit : kLampReferenceDark) : PresentImage(lit));
        }
        if (i == lockRow) {
            // A card that is not the master, or not selected for its interface, still shows a lock
            // lamp, but a dark one.
            const bool on = board.master && selected && r.syncSource == TarnSS_AUDIO &&
                            LockLit(LockRule::B, blink, r.locked, held);
            row.lock = LockImage(on);
        }
    }
}

void BoardRows(RowWriter& rows, const monitoring::IOStatusBoard& board, bool first, const monitoring::IOStatusReading& r,
               const IOStatusOptions& o) {
    // The board's clock rows wherever a DSP card clocks the engine: on the cards alone and
    // under the real-time core.
    const bool clockRows = (first || o.debug) && (r.platformType & TarnPT_ONDREL) != 0;
    const bool blink = o.blink;
    if (clockRows) {
        IOStatusRow& internal = rows.Add(u"Internal");
        // A signal to lock of 0 names no input. The internal row is then lit steadily, with no
        // part in the blinking.
        internal.lock = LockImage(r.signalToLock == 0);
        if (board.videoSupported) {
            std::u16string text = u"Video";
            // A format of 1000 is not looked up and gives an empty name, which leaves the row as
            // plain "Video".
            const std::u16string format =
                board.videoFormat == 1000 ? std::u16string() : ::VideoFormatName(board.videoFormat);
            // A format is detected only on a signal the card reports present.
            if (!format.empty() && Has(board.inputs, TarnIS_VIDEOSYNC))
                text = u"Video (" + format + u" detected)";
            // The row of the sync source in use follows rule A, so it flashes unless it holds the
            // locked signal. Under Plain a row lights only when it holds that signal.
            SignalRow(rows, std::move(text), board.inputs, TarnIS_VIDEOSYNC,
                      r.syncSource == TarnSS_VIDEOSYNC ? LockRule::A : LockRule::Plain, r, blink);
        }
        if (board.wordClockSupported)
            SignalRow(rows, u"WordClock", board.inputs, TarnIS_WORDCLOCK,
                      r.syncSource == TarnSS_WORDCLOCK ? LockRule::A : LockRule::Plain, r, blink);
    }
    // The option shows this row on the first card alone and debug shows it on each card; both need
    // the board's handler.
    if (((first && o.showTimeCode) || o.debug) && board.handler) {
        IOStatusRow& row = rows.Add(u"Time Code");
        RowWriter::Present(row, kPresentX,
                           board.timeCode ? kLampTimeCodePresent : kLampTimeCodeAbsent);
    }
    const bool audio = r.syncSource == TarnSS_AUDIO;
    if (HasInterface(board, TarnAI_ADAT)) {
        const bool chosen =
            audio && (board.selection == TarnDCIS_ADAT || board.selection == TarnDCIS_SPDIF);
        // Both optical rows get the same rule. Under B they flash together until lock, and
        // afterwards only the row holding the signal stays lit.
        const LockRule rule = !board.master ? LockRule::Dark
                              : chosen      ? LockRule::B
                                            : LockRule::Plain;
        SignalRow(rows, u"Optical A", board.inputs, TarnIS_OPTICALA, rule, r, blink);
        SignalRow(rows, u"Optical B", board.inputs, TarnIS_OPTICALB, rule, r, blink);
    }
    if (HasInterface(board, TarnAI_MADI)) {
        // The two MADI rows answer to different sync sources, audio and the MADI word clock, so
        // they do not flash together.
        const bool madi = board.selection == TarnDCIS_MADI;
        SignalRow(rows, u"MADI", board.inputs, TarnIS_MADI,
                  !board.master   ? LockRule::Dark
                  : madi && audio ? LockRule::B
                                  : LockRule::Plain,
                  r, blink);
        SignalRow(rows, u"MADI WordClock", board.inputs, TarnIS_MADI_WORDCLOCK,
                  !board.master                                   ? LockRule::Dark
                  : madi && r.syncSource == TarnSS_MADI_WORDCLOCK ? LockRule::A
                                                                  : LockRule::Plain,
                  r, blink);
    }
    if (HasInterface(board, TarnAI_AESEBU)) {
        const std::u16string card =
            board.aesCard == monitoring::AesCard::AesEbu2 ? u"AES/EBU II" : u"AES/EBU";
        // The first row is remembered by index because CardRows adds three rows and may move the
        // storage. Inside this block the name hides the parameter first.
        const size_t first = rows.Size();
        CardRows<3, 4>(rows,
                       {card + u" (1/2-7/8)", card + u" (9/10-15/16)", card + u" (17/18-23/24)"},
                       {{{TarnIS_AESEBU1, TarnIS_AESEBU2, TarnIS_AESEBU3, TarnIS_AESEBU4},
                         {TarnIS_AESEBU5, TarnIS_AESEBU6, TarnIS_AESEBU7, TarnIS_AESEBU8},
                         {TarnIS_AESEBU9, TarnIS_AESEBU10, TarnIS_AESEBU11, TarnIS_AESEBU12}}},
                       board, board.selection == TarnDCIS_AESEBU, r, blink);
        // Only the first of the three rows carries the SRC text, for these two card variants.
        if (board.cardVariant == tarn::kernel::kDCVariantAESEBUSRC ||
            board.cardVariant == tarn::kernel::kDCVariantAESEBU2SRC)
            rows.At(first).src = true;
    }
    if (HasInterface(board, TarnAI_DUAL)) {
        IOStatusRow& row = rows.Add(u"AES/EBU (1/2-7/8)");
        // The shift relies on the four input bits lying next to each other from TarnIS_AESEBU1
        // upwards.
        for (LONG k = 0; k < 4; ++k)
            RowWriter::Present(row, 5 + 15 * k,
                               PresentImage(Has(board.inputs, TarnIS_AESEBU1 << k)));
        bool on = false;
        // The lamp stays dark unless the card is the master, selected as DUAL, and audio is the
        // sync source. Until lock it follows the blink phase.
        if (board.master && board.selection == TarnDCIS_DUAL && audio) {
            const LONG s = r.signalToLock;
            const bool dual = s == TarnIS_AESEBU3 || s == TarnIS_AESEBU4 || s == TarnIS_AESEBU5 ||
                              s == TarnIS_AESEBU6;
            on = r.locked ? dual : blink;
        }
        row.lock = LockImage(on);
    }
    if (HasInterface(board, TarnAI_SDIF)) {
        // The SDIF inputs arrive on the AES/EBU input bits.
        for (LONG base : {LONG{TarnIS_AESEBU1}, LONG{TarnIS_AESEBU5}}) {
            // No lock is set on these rows, so they show presence only.
            IOStatusRow& row = rows.Add(base == TarnIS_AESEBU1 ? u"SDIF (1-4)" : u"SDIF (5-8)");
            for (LONG k = 0; k < 4; ++k)
                RowWriter::Present(row, 5 + 15 * k, PresentImage(Has(board.inputs, base << k)));
        }
    }
    if (HasInterface(board, TarnAI_TDIF)) {
        // Bit 31, the third TDIF, has no name of its own.
        constexpr LONG kTdif3 = std::numeric_limits<LONG>::min();
        // One signal per row puts each presence lamp at kPresentX.
        CardRows<3, 1>(rows, {u"TDIF (1-8)", u"TDIF (9-16)", u"TDIF (17-24)"},
                       {{{TarnIS_TDIFA}, {TarnIS_TDIFB}, {kTdif3}}}, board,
                       board.selection == TarnDCIS_TDIF, r, blink);
    }
}

// These rows belong to no block. The TDIF ones are left out when a card already lists TDIF rows of
// its own.
void LegacyRows(RowWriter& rows, const monitoring::IOStatusReading& r, bool anyTdif, bool blink) {
    const bool audio = r.syncSource == TarnSS_AUDIO;
    // The rows are not tied to a board, so there is no master test and no Dark rule here.
    const auto rule = [](bool chosen) { return chosen ? LockRule::A : LockRule::Plain; };
    if (r.legacyTdif && !anyTdif) {
        SignalRow(rows, u"TDIF A", r.legacySignals, TarnIS_TDIFEXA,
                  rule(audio && r.managerSelection == TarnDCIS_TDIFEXA), r, blink);
        SignalRow(rows, u"TDIF B", r.legacySignals, TarnIS_TDIFEXB,
                  rule(audio && r.managerSelection == TarnDCIS_TDIFEXB), r, blink);
        SignalRow(rows, u"TDIF WordClock", r.legacySignals, TarnIS_TDIFEX_WORDCLOCK,
                  rule(r.syncSource == TarnSS_TDIFEX_WORDCLOCK), r, blink);
    }
    if (r.legacyVelmar) {
        const std::pair<const char16_t*, LONG> velmar[] = {
            {u"Dua AES 1-2", TarnIS_VELMAR_AES12},
            {u"Dua AES 3-4", TarnIS_VELMAR_AES34},
            {u"Dua AES Ref", TarnIS_VELMAR_AESREF},
            {u"Dua WordClock", TarnIS_VELMAR_WORDCLOCK}};
        for (const auto& [text, signal] : velmar)
            SignalRow(rows, text, r.legacySignals, signal, rule(r.syncSource == signal), r, blink);
    }
}

void DrawLamp(monitoring::DisplayList& out, const IOStatusLamp& lamp) {
    out.Image(RECT{lamp.at.x, lamp.at.y, lamp.at.x + kLamp, lamp.at.y + kLamp}, lamp.image,
              static_cast<LONG>(kLampKey));
}

void DrawRows(monitoring::DisplayList& out, const std::vector<IOStatusRow>& rows, SIZE client) {
    for (const IOStatusRow& row : rows) {
        for (const IOStatusLamp& lamp : row.present) DrawLamp(out, lamp);
        if (row.lock) DrawLamp(out, IOStatusLamp{POINT{kLockX, row.y}, *row.lock});
        const RECT band{kTextX, row.y, client.cx, row.y + 19};
        out.Text(band, row.text, kBlack);
        // The text ends 4 pixels inside the outline, at 260, in the same band as the row's own
        // text.
        if (row.src)
            out.Text(RECT{kTextX, row.y, kOutlineRight - 4, row.y + 19}, u"SRC", kSrcColour,
                     monitoring::TextAlign::Right);
    }
}

}  // namespace

// A row that holds the locked signal is lit steadily under Plain, A and B alike. The rules differ
// for the rest: before lock both A and B flash, but once the engine is locked to another row's
// signal, A goes on flashing and B stays dark.
bool LockLit(LockRule rule, bool blink, bool locked, bool rowHoldsSignal) {
    const bool plain = rowHoldsSignal && locked;
    switch (rule) {
        case LockRule::Plain:
            return plain;
        case LockRule::A:
            return plain || blink;
        case LockRule::B:
            return plain || (blink && !locked);
        // Dark, like a value without a case of its own, gives an unlit lamp.
        default:
            return false;
    }
}

COLORREF BoardSwatch(size_t position) {
    static constexpr COLORREF kColours[] = {0x002F5E, 0x005E5E, 0x005E00, 0x5E5E00,
                                            0x5E2F00, 0x5E002F, 0x5E005E};
    // Positions 0 to 6 have a colour each; from 7 on the last colour repeats, so the index stays
    // inside the table.
    return kColours[std::min(position, std::size(kColours) - 1)];
}

// A first block with three rows has its top at 2, rows at 17, 34 and 51 and its bottom at 66, and
// a second block would start at 71. With that block alone and no legacy rows the content height is
// 68 + 17 = 85.
IOStatusLayout LayOutIOStatus(const monitoring::IOStatusReading& reading,
                              const IOStatusOptions& options) {
    IOStatusLayout layout;
    LONG next = 0;  // the place of the next row
    bool anyTdif = false;
    for (size_t p = 0; p < reading.boards.size(); ++p) {
        const monitoring::IOStatusBoard& board = reading.boards[p];
        anyTdif = anyTdif || HasInterface(board, TarnAI_TDIF);
        IOStatusBlock& block = layout.blocks.emplace_back();
        block.top = p == 0 ? 2 : next + 3;
        block.label = board.label;
        block.swatch = BoardSwatch(p);
        next = block.top + 15;
        RowWriter rows(block.rows, next);
        BoardRows(rows, board, p == 0, reading, options);
        // The writer has moved next past the last row, so the bottom can only be taken once the
        // rows are in.
        block.bottom = next - 2;
    }
    // With exactly one card the legacy rows go on at next, below the block's outline, and so add
    // to the content height.
    if (reading.boards.size() == 1) {
        RowWriter rows(layout.legacy, next);
        LegacyRows(rows, reading, anyTdif, options.blink);
    }
    // One row step is left below the last row. Without any card the height is 17.
    layout.contentHeight = next + kRowStep;
    return layout;
}

void DrawIOStatus(monitoring::DisplayList& out, const IOStatusLayout& layout, SIZE client) {
    const COLORREF shadow = platform::ui::GetSysColor(platform::ui::COLOR_BTNSHADOW);
    // The background covers the whole client and has to come before everything drawn on it.
    out.Fill(RECT{0, 0, client.cx, client.cy},
             platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE));
    for (const IOStatusBlock& block : layout.blocks) {
        const LONG y = block.top;
        out.Text(RECT{20, y + 3, 65, y + 19}, u"Input", kBlack, monitoring::TextAlign::Right);
        out.Text(RECT{75, y + 3, 110, y + 19}, u"Lock", kBlack);
        out.Text(RECT{kTextX, y + 3, client.cx - 15, y + 19}, block.label, kBlack,
                 monitoring::TextAlign::Right);
        // The swatch is 7 pixels square and starts 2 pixels right of the label's band. Both follow
        // the client's width, while the outline's right edge is fixed.
        out.Fill(RECT{client.cx - 13, y + 5, client.cx - 6, y + 12}, block.swatch);
        const LONG r = kOutlineRight;
        out.Line(POINT{3, y}, POINT{r, y}, shadow);
        out.Line(POINT{r, y}, POINT{r, block.bottom}, shadow);
        out.Line(POINT{3, block.bottom}, POINT{r, block.bottom}, shadow);
        out.Line(POINT{2, y}, POINT{2, block.bottom}, shadow);
        DrawRows(out, block.rows, client);
    }
    DrawRows(out, layout.legacy, client);
}

// A missing value puts the panel at the right or bottom end of the screen, and a stored one is
// used unless it lies beyond that end. On a screen 1920 wide a stored left of 5000 becomes 1920 -
// kWidth, while -50 stays as it is.
RECT StatusPanelPlacement(std::optional<LONG> left, std::optional<LONG> top, SIZE screen) {
    constexpr LONG w = CStatusPanelWnd::kWidth;
    constexpr LONG h = CStatusPanelWnd::kHeight;
    // 64 bits: a stored corner near the range's end must not wrap when pulled back or sized.
    LONGLONG x = LONGLONG{screen.cx} - w;
    LONGLONG y = LONGLONG{screen.cy} - h;
    if (left) x = std::min<LONGLONG>(*left, x);
    if (top) y = std::min<LONGLONG>(*top, y);
    // This keeps the casts in range at the low end. At the high end x + w cannot pass screen.cx,
    // because x was held to screen.cx - w, unless x was raised to this limit.
    constexpr LONGLONG kLowest = std::numeric_limits<LONG>::min();
    x = std::max(x, kLowest);
    y = std::max(y, kLowest);
    return RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w),
                static_cast<LONG>(y + h)};
}

// ---- the shape of both panels ----

CStatusPanelWnd::CStatusPanelWnd(monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace,
                                 UINT timeCodeCommand)
    : CTarnHistoryWnd(slot, std::move(pace)), timeCodeCommand_(timeCodeCommand) {
    // The blink phase turns once per Acquire, so the acquisition period also sets how fast the
    // lamps flash.
    SetRefreshRate(kPeriod);
    SetAcquisitionRate(kPeriod);
    SetPlacement(RECT{0, 0, kWidth, kHeight});
}

DWORD CStatusPanelWnd::Style() const {
    const DWORD popup = HasParent() ? platform::ui::WS_POPUP : 0;
    return popup | platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU;
}

// An owned window already stays above its owner in Windows, so the panel asks for topmost only
// when it has no parent.
DWORD CStatusPanelWnd::ExStyle() const {
    return HasParent() ? 0 : platform::ui::WS_EX_TOPMOST;
}

// The base reads first, so what is set here comes last. A key that does not open or a value that
// is missing leaves the flags as they were.
void CStatusPanelWnd::ReadSettings() {
    CTarnHistoryWnd::ReadSettings();
    const platform::RegistryKey key = OpenKey();
    const auto read = [&key](const char16_t* name) -> std::optional<LONG> {
        if (!key.IsOpen()) return std::nullopt;
        // WriteSettings stores the corner as a DWORD, and the cast back restores a negative one:
        // 0xFFFFFFF6 is -10.
        if (const auto stored = key.QueryDword(name)) return static_cast<LONG>(stored.value);
        return std::nullopt;
    };
    if (const auto timeCode = read(u"TimeCode")) showTimeCode_.store(*timeCode != 0);
    // Only the low byte counts: 1 turns debug on, 0x100 does not. WriteSettings does not store
    // this value.
    if (const auto debug = read(u"Debug")) debug_.store((*debug & 0xFF) != 0);
    monitoring::IWindowViewFactory* views = monitoring::WindowViewFactory();
    const SIZE screen = views != nullptr ? views->ScreenSize() : SIZE{0, 0};
    // Unsaved, the panel's place is the screen's bottom right corner, a place of its own.
    SetSavedPlacement(StatusPanelPlacement(read(u"Wnd Left"), read(u"Wnd Top"), screen));
}

// The names and casts must match ReadSettings. If the key does not open, the panel's own values
// are dropped without an error, after the base has had its turn.
void CStatusPanelWnd::WriteSettings() {
    CTarnHistoryWnd::WriteSettings();
    const platform::RegistryKey key = OpenKey();
    if (!key.IsOpen()) return;
    const RECT placement = Placement();
    key.SetDword(u"Wnd Left", static_cast<DWORD>(placement.left));
    key.SetDword(u"Wnd Top", static_cast<DWORD>(placement.top));
    key.SetDword(u"TimeCode", ShowTimeCode() ? 1 : 0);
}

// The tick shows the flag as it is when the menu is built. The item carries timeCodeCommand_, the
// id that TimeCodeCommand looks for.
void CStatusPanelWnd::AddContextMenuItems(platform::ui::CMenu& menu) {
    menu.AppendMenu(platform::ui::MF_STRING | (ShowTimeCode() ? platform::ui::MF_CHECKED : 0u),
                    timeCodeCommand_, u"Display TimeCode");
    menu.AppendMenu(platform::ui::MF_SEPARATOR);
}

// The answer tells the caller whether the id was handled, so that OnCommand can pass other ids to
// the base.
bool CStatusPanelWnd::TimeCodeCommand(UINT id) {
    if (id != timeCodeCommand_) return false;
    ToggleTimeCode();
    return true;
}

// ---- the DSP cards' panel ----

CTarnIOStatWnd::CTarnIOStatWnd(std::unique_ptr<monitoring::IIOStatusSource> source,
                               monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace)
    : CStatusPanelWnd(slot, std::move(pace), kCommandTimeCode), source_(std::move(source)) {}

// The source is read before the lock is taken, so a slow read does not hold up Layout. Without an
// answer the last reading stays, yet the blink phase turns all the same and flashing lamps go on
// flashing.
void CTarnIOStatWnd::Acquire() {
    std::optional<monitoring::IOStatusReading> reading;
    if (source_) reading = source_->Read();
    std::lock_guard lock(ListLock());
    if (reading) reading_ = std::move(*reading);
    TurnBlink();
}

// The reading and the blink phase are used under the lock that Acquire changes them under. The
// layout is returned by value, so drawing needs no lock.
IOStatusLayout CTarnIOStatWnd::Layout() const {
    std::lock_guard lock(ListLock());
    return LayOutIOStatus(reading_, IOStatusOptions{Blink(), ShowTimeCode(), Debug()});
}

void CTarnIOStatWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    const IOStatusLayout layout = Layout();
    DrawIOStatus(out, layout, client);
    if (layout.contentHeight != contentHeight_) {
        // The height is stored before the resize, so a paint that the resize brings about finds it
        // equal and does not resize again.
        contentHeight_ = layout.contentHeight;
        // The full width, so that the blocks' outlines show whatever the frame's borders.
        if (monitoring::IWindowView* view = View())
            view->ResizeClient(SIZE{kWidth, contentHeight_});
    }
}

void CTarnIOStatWnd::OnCommand(UINT id) {
    if (!TimeCodeCommand(id)) CStatusPanelWnd::OnCommand(id);
}

// The close box asks the source to hide the panel; nothing here destroys the window. Once it is
// destroyed, or without a source, the click does nothing.
void CTarnIOStatWnd::OnCloseBox() {
    if (Destroyed() || !source_) return;
    source_->Hide();
}

// ---- the network I/O devices' panel ----

IOStatusLayout LayOutIODevices(const monitoring::IODevicesReading& reading,
                               const IOStatusOptions& options) {
    IOStatusLayout layout;
    LONG next = 0;
    const bool known = reading.lockKnown;
    // These comparisons rely on the order of the lock states: kPtpAndTicLocked must be the higher
    // one, so that it lights both lamps while kPtpLockedTicNot lights only the first.
    const bool ptp = known && reading.lockState >= kPtpLockedTicNot;
    const bool tic = known && reading.lockState >= kPtpAndTicLocked;
    // Locked: lit; not yet: flashing with the blink phase; no answer: dark.
    const auto lamp = [&](bool locked) { return LockImage(locked || (known && options.blink)); };
    // The clock and TIC rows come from the one reading and repeat in each node's block. A single
    // node without a time code row has rows at 17 and 34, its bottom at 49 and a content height of
    // 68.
    for (size_t p = 0; p < reading.nodes.size(); ++p) {
        IOStatusBlock& block = layout.blocks.emplace_back();
        block.top = p == 0 ? 2 : next + 3;
        block.label = reading.nodes[p];
        block.swatch = BoardSwatch(p);
        next = block.top + 15;
        RowWriter rows(block.rows, next);
        rows.Add(reading.clock.empty() ? std::u16string(u"PTP") : reading.clock).lock = lamp(ptp);
        std::u16string ticText = u"TIC";
        // A rate of 0 leaves the text as "TIC"; 48000 makes it "TIC (48000 Hz)".
        if (reading.rateHz != 0) ticText += platform::FormatW(u" (%lu Hz)", reading.rateHz);
        rows.Add(std::move(ticText)).lock = lamp(tic);
        // The time code has three states: no value leaves the row out, while true and false choose
        // between the present and absent lamps.
        if (p == 0 && options.showTimeCode && reading.timeCode) {
            IOStatusRow& row = rows.Add(u"Time Code");
            RowWriter::Present(row, kPresentX,
                               *reading.timeCode ? kLampTimeCodePresent : kLampTimeCodeAbsent);
        }
        block.bottom = next - 2;
    }
    layout.contentHeight = next + kRowStep;
    return layout;
}

CIODeviceIOStatusWnd::CIODeviceIOStatusWnd(
    std::unique_ptr<monitoring::IIODevicesStatusSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CStatusPanelWnd(slot, std::move(pace), kCommandTimeCode), source_(std::move(source)) {}

void CIODeviceIOStatusWnd::Acquire() {
    monitoring::IODevicesReading reading;
    if (source_) reading = source_->Read();
    std::lock_guard lock(ListLock());
    // A request the engine did not answer in time says nothing of its lock: the lamps keep
    // what it said last, for a few readings.
    if (!reading.lockKnown && reading_.lockKnown && unanswered_ < kUnansweredHeld) {
        // Marking the held state as known lets the next unanswered reading take it over in turn,
        // up to kUnansweredHeld times in a row. After that the unknown reading is stored, and as
        // there is then nothing known to hold, the lamps stay dark until an answer comes.
        ++unanswered_;
        reading.lockKnown = true;
        reading.lockState = reading_.lockState;
        // Only the lock state and an empty clock name are carried over; the nodes, rate and time
        // code are those of the new reading.
        if (reading.clock.empty()) reading.clock = reading_.clock;
    } else if (reading.lockKnown) {
        // Only a real answer restarts the count, so a long silence is bridged once and not again
        // and again.
        unanswered_ = 0;
    }
    reading_ = std::move(reading);
    TurnBlink();
}

IOStatusLayout CIODeviceIOStatusWnd::Layout() const {
    std::lock_guard lock(ListLock());
    return LayOutIODevices(reading_, IOStatusOptions{Blink(), ShowTimeCode(), Debug()});
}

void CIODeviceIOStatusWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    const IOStatusLayout layout = Layout();
    DrawIOStatus(out, layout, client);
    // Sized to its blocks as the cards' panel is, so that no empty band stays below them.
    if (layout.contentHeight != contentHeight_) {
        contentHeight_ = layout.contentHeight;
        if (monitoring::IWindowView* view = View())
            view->ResizeClient(SIZE{kWidth, contentHeight_});
    }
}

// The menu holds just what AddContextMenuItems adds: the time code switch and a separator.
platform::ui::CMenu CIODeviceIOStatusWnd::ContextMenu() {
    platform::ui::CMenu menu;
    AddContextMenuItems(menu);
    return menu;
}

}  // namespace tarn::ui::windows
