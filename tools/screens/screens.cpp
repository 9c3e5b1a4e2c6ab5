// Draws every kit control that exists so far into PNG files for people to look at: each
// drawing primitive on its own small surface, enlarged so that single pixels show, and the
// prompts, small dialogs and pages as the offscreen platform renders them. The kit goes into
// kit/, the pages into pages/, and index.html shows them all by title.
//
//   tarn_ui_screens OUTPUT_FOLDER [HOST_PLATFORM...]
//
// Each HOST_PLATFORM names a folder that the example UI host's picture run fills with an index
// of its own; the index here links it.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/dialogs.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/prompts.h"
#include "tarn/ui/kit/qrdc.h"
#include "tools/screens/screens.h"

namespace {

using namespace tarn::ui;
using platform::ui::ToQColor;

constexpr COLORREF kFace = RGB(0xD4, 0xD0, 0xC8);
constexpr COLORREF kLight = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kDark = RGB(0x40, 0x40, 0x40);
constexpr int kZoom = 6;

// Every picture written, by its folder and name, for the index.
std::vector<std::pair<QString, QString>>& Written() {
    // Built on first use and returned by reference, so that Save adds to the same list that
    // WriteIndex reads at the end.
    static std::vector<std::pair<QString, QString>> written;
    return written;
}

// A test bitmap of four 12 x 12 frames side by side on a magenta ground, the key that the
// transparent drawing in main passes. The discs shrink from 10 pixels to 4, so a wrong frame is
// easy to spot.
QImage Strip() {
    QImage strip(48, 12, QImage::Format_RGB32);
    strip.fill(ToQColor(0xFF00FF));
    QPainter painter(&strip);
    for (int frame = 0; frame < 4; ++frame) {
        const COLORREF shade = InterpolateColor(RGB(0x20, 0x60, 0xC0), kLight, frame * 30, 100);
        painter.setBrush(ToQColor(shade));
        painter.setPen(Qt::NoPen);
        // Frame 0 is a disc of 10 at x = 1, frame 3 one of 4 at x = 37; all keep the same top, so
        // the smaller ones sit towards the upper left of their cell.
        painter.drawEllipse(frame * 12 + 1, 1, 10 - frame * 2, 10 - frame * 2);
    }
    return strip;
}

}  // namespace

namespace tarn::ui::screens {

bool Save(const QDir& folder, const char* name, const QImage& image, int zoom) {
    // Fast transformation repeats pixels instead of blending them: at zoom 6 each source pixel
    // becomes a 6 x 6 block, and a 76 x 14 surface is saved as 456 x 84.
    const QImage shown = image.scaled(image.size() * zoom, Qt::IgnoreAspectRatio,
                                      Qt::FastTransformation);
    const QString file = folder.filePath(QString::fromLatin1(name) + ".png");
    if (!shown.save(file)) {
        std::fprintf(stderr, "screens: cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    // Recorded only after a successful save, so the index does not link a picture that this run
    // failed to write. The folder's last path part is enough, as index.html lies in the folder
    // above.
    Written().emplace_back(folder.dirName(), QString::fromLatin1(name));
    return true;
}

}  // namespace tarn::ui::screens

namespace {

using namespace tarn::ui::screens;

// Runs draw once on a fresh surface filled with the face colour and saves the result enlarged;
// false means that the file could not be written.
bool Primitive(const QDir& folder, const char* name, QSize size,
               const std::function<void(CQRDC&)>& draw) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(ToQColor(kFace));
    {
        // The block ends the painter before Save reads the image. The drawing context goes first,
        // as it was made from the painter.
        QPainter painter(&image);
        CQRDC dc(painter);
        draw(dc);
    }
    return Save(folder, name, image, kZoom);
}


}  // namespace

namespace tarn::ui::screens {

void Darken(QWidget& widget, unsigned colour) {
    // A child widget does not fill its own background by default, so without this the palette's
    // window colour could stay unseen.
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ToQColor(colour));
    widget.setPalette(palette);
}

bool Widget(const QDir& folder, const char* name, QWidget& widget, int zoom) {
    // Shown without a modal loop, so dialogs can be pictured too and the call returns. The widget
    // stays visible until its owner hides or destroys it.
    widget.show();
    // Delivers the events that showing has queued, so that layout and pending updates are done
    // before the grab.
    QApplication::processEvents();
    return Save(folder, name, widget.grab().toImage(), zoom);
}

}  // namespace tarn::ui::screens

namespace {

// "link-popup-slider" is shown as "Link popup slider".
QString Title(QString name) {
    name.replace(u'-', u' ');
    // The check keeps an empty name from being indexed. A leading digit is unchanged by the upper
    // case: "3d-frames" becomes "3d frames".
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

// A page per folder's pictures, each under its title, then a link to each host run's index.
bool WriteIndex(const QDir& root, const QStringList& hosts) {
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Screens</title>\n"
        "<style>body{font-family:sans-serif;background:#ddd}figure{display:inline-block;"
        "vertical-align:top;margin:8px}img{image-rendering:pixelated}</style></head><body>\n");
    std::vector<std::pair<QString, QString>> written = Written();
    // The run goes back to kit/ after pages/ and windows/, so the pictures are grouped by folder
    // here. The sort compares folders only and must be stable to keep the order of drawing within
    // each one.
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QString section;
    for (const auto& [folder, name] : written) {
        // The section starts empty, so the first picture opens a heading; after that one appears
        // only where the folder changes. Unsorted input would repeat headings.
        if (folder != section) {
            section = folder;
            html += QStringLiteral("<h2>%1</h2>\n").arg(Title(folder).toHtmlEscaped());
        }
        // Only the caption is escaped. The folder and name go into the link as they are, so
        // picture names must stay free of characters special to HTML or URLs.
        html += QStringLiteral("<figure><img src=\"%1/%2.png\"><figcaption>%3</figcaption>"
                               "</figure>\n")
                    .arg(folder, name, Title(name).toHtmlEscaped());
    }
    if (!hosts.isEmpty()) html += QStringLiteral("<h2>The example UI host</h2>\n<ul>\n");
    // The host is inserted unescaped, relying on the pattern that main checks it against.
    for (const QString& host : hosts)
        html += QStringLiteral("<li><a href=\"%1/index.html\">%1</a></li>\n").arg(host);
    if (!hosts.isEmpty()) html += QStringLiteral("</ul>\n");
    html += QStringLiteral("</body></html>\n");
    QFile file(root.filePath(QStringLiteral("index.html")));
    // Truncating drops an earlier run's index, so none of its text remains behind a shorter new
    // one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(html.toUtf8()) < 0) {
        std::fprintf(stderr, "screens: cannot write %s\n",
                     file.fileName().toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.fileName().toLocal8Bit().constData());
    return true;
}

// Knobs as a device panel shows them: plain, with their value, linked and focused, curved, with
// a pointer bitmap, and disabled.
bool Knobs(const QDir& folder) {
    InstallKitWindows();
    // Declared before the knobs so that it is destroyed after them: a Qt parent that goes first
    // deletes its children, and these live on the stack.
    CWnd panel;
    // The knobs stand 52 pixels apart, from x = 6 to x = 266, which leaves 74 pixels for the last
    // one.
    panel.resize(340, 76);
    Darken(panel, 0x303030);
    constexpr COLORREF kKnob = 0x626262;
    CTarnUIAdvKnob plain(1, 6, 6, &panel, 0, 100, 50, 1, kKnob, nullptr, nullptr, true);
    // A step of 12.5 divides the range 0 to 100 into eight equal parts.
    plain.SetGridStep(12.5f, false);
    CTarnUIAdvKnob gain(2, 58, 6, &panel, -60, 12, -6, 0.5f, kKnob, nullptr, nullptr, true);
    gain.SetDefault(0, false);
    gain.SetValue(-6, false, false, false, false);
    gain.SetShowValue(true, false);
    gain.SetText(u"%.1f dB", false);
    CTarnUIAdvKnob linked(3, 110, 6, &panel, 0, 100, 80, 1, 0x6B4A2A, nullptr, nullptr, true);
    linked.SetShowValue(true, false);
    linked.SetLinkGroup(4);
    linked.SetLinkMode(2);
    linked.SetLinkMarker(true, false);
    // The message goes straight to the window procedure, so the focused look does not depend on
    // the platform giving this knob the real focus.
    linked.WindowProc(platform::ui::WM_SETFOCUS, 0, 0);
    CTarnUIAdvKnob curved(4, 162, 6, &panel, -60, 60, 0, 0, kKnob, nullptr, nullptr, true);
    curved.SetTaper(1);
    curved.SetGridStep(20, false);
    // 20 is a whole number of grid steps from the lower end: -60 plus four steps of 20.
    curved.SetValue(20, false, false, false, false);
    curved.SetShowValue(true, false);
    curved.SetText(u"Pan ", false);
    // Three of the strip's four frames, 36 x 12. The knob receives this object's address, so it is
    // declared first and outlives the knob.
    const CImageBitmap pointer(Strip().copy(0, 0, 36, 12));
    CTarnUIAdvKnob bitmap(5, 214, 6, &panel, 0, 10, 3, 0.1f, kKnob, nullptr, &pointer, true);
    bitmap.SetGridStep(1, false);
    bitmap.SetShowValue(true, false);
    CTarnUIAdvKnob disabled(6, 266, 6, &panel, 0, 100, 30, 1, kKnob, nullptr, nullptr, false);
    disabled.SetShowValue(true, false);
    return Widget(folder, "knobs", panel, 3);
}

}  // namespace

// Returns 2 for bad arguments, 1 when a folder, a picture or the index could not be made, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarn_ui_screens OUTPUT_FOLDER [HOST_PLATFORM...]\n");
        return 2;
    }
    // A platform's name is a folder beside kit/ and a link: nothing that leaves the folder or
    // needs escaping.
    QStringList hosts;
    for (int i = 2; i < argc; ++i) {
        const QString host = QString::fromLocal8Bit(argv[i]);
        // For example, "linux-x11" passes, while "../kit", "Linux" and "-x" are refused. The check
        // comes before any output folder is made, so a refused call leaves none behind.
        static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
        if (!name.match(host).hasMatch()) {
            std::fprintf(stderr, "tarn_ui_screens: \"%s\" is not a platform's name\n", argv[i]);
            return 2;
        }
        hosts << host;
    }
    // The windows and pages keep settings: a registry of the program's own, so the pictures
    // never depend on what the user stored and the user's settings are left alone.
    QTemporaryDir registry;
    // Declared before the application, so the temporary folder is removed only after the
    // application and the widgets below are gone.
    if (!registry.isValid()) return 1;
    ::setenv("TARN_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    // Must exist before the first widget is constructed.
    QApplication app(argc, argv);
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Missing parents are made as well and existing folders are accepted, so the output folder may
    // be new or reused.
    if (!root.mkpath("kit") || !root.mkpath("pages") || !root.mkpath("windows")) return 1;
    // The kit's pictures go into folder, the pages' into pages, the windows' into windows.
    const QDir folder(root.filePath("kit"));
    const QDir pages(root.filePath("pages"));
    const QDir windows(root.filePath("windows"));
    const QImage strip = Strip();
    using namespace platform::ui;
    // Each result is joined with &=, which still evaluates the right side after a failure. One
    // failed picture therefore does not stop the later ones, but the exit code reports it; &&
    // would skip them.
    bool ok = true;

    // Styles 0 to 5 are set 12 pixels apart: style 0 spans x = 2 to 12, style 5 spans 62 to 72 on
    // a surface 76 wide.
    ok &= Primitive(folder, "3d-frames", {76, 14}, [](CQRDC& dc) {
        for (int style = 0; style <= 5; ++style)
            dc.Draw3DFrame(style, kLight, kDark, 2 + style * 12, 2, 12 + style * 12, 12);
    });
    ok &= Primitive(folder, "lines", {40, 24}, [](CQRDC& dc) {
        dc.DrawLine(RGB(0xC0, 0, 0), 1, 2, 2, 38, 2);
        dc.DrawLine(RGB(0, 0x80, 0), 1, 2, 5, 20, 21);
        dc.DrawLine(RGB(0, 0, 0xC0), 3, 24, 8, 38, 8);
        // The last argument goes with the direction: 0 for this horizontal pair, 1 for the
        // vertical one below.
        dc.DrawDoubleLine(kDark, kLight, 1, 24, 14, 38, 14, 0);
        dc.DrawDoubleLine(kDark, kLight, 1, 30, 17, 30, 23, 1);
    });
    ok &= Primitive(folder, "frames-and-round-rects", {56, 24}, [](CQRDC& dc) {
        dc.DrawFrameRect(RGB(0xC0, 0, 0), {2, 2, 16, 12}, false);
        dc.DrawFrameRect(RGB(0, 0, 0xC0), {2, 14, 16, 22}, true);
        dc.DrawRoundRect3D(RGB(0x60, 0x90, 0xD0), kDark, RGB(0x90, 0x90, 0x90), {20, 2, 54, 22},
                           8);
    });
    // Shows the strip whole, then its frames one by one with magenta as the key, then its first
    // frame as a tile.
    ok &= Primitive(folder, "bitmaps", {60, 44}, [&](CQRDC& dc) {
        dc.DrawBitmap(strip, 2, 2);
        for (int frame = 0; frame < 4; ++frame)
            dc.DrawTransparentBitmapFrame(strip, 2 + frame * 14, 16, 0xFF00FF, frame, 4);
        // The area is 56 wide, four tiles of 12 and 8 pixels more, so the picture also shows what
        // happens to a tile that does not fit.
        dc.TileBitmap(strip.copy(0, 0, 12, 12), 2, 30, 58, 42);
    });
    ok &= Primitive(folder, "hatch-and-darken", {40, 16}, [&](CQRDC& dc) {
        dc.HatchRect({2, 2, 18, 14}, RGB(0, 0, 0xC0));
        dc.DarkenAndMerge(22, 2, 12, 12, strip.copy(12, 0, 12, 12));
    });
    // The white boxes mark the rectangles given to the text, so its placement can be judged. The
    // second is only 38 wide, to show centred text that is longer than its box.
    ok &= Primitive(folder, "text", {90, 34}, [](CQRDC& dc) {
        const QFont font = MakeFont(u"MS Sans Serif", -11);
        dc.FillSolid(kLight, {2, 2, 88, 15});
        dc.DrawTextInRect(u"Centred", font, kDark, TRANSPARENT, DT_CENTER | DT_SINGLELINE |
                          DT_VCENTER, {2, 2, 88, 15});
        dc.FillSolid(kLight, {2, 18, 40, 31});
        dc.DrawTextInRect(u"Too wide to centre", font, kDark, TRANSPARENT,
                          DT_CENTER | DT_SINGLELINE | DT_VCENTER, {2, 18, 40, 31});
    });

    CWnd host;
    host.resize(160, 60);
    host.setAutoFillBackground(true);
    // The prompts are created with host as their parent, which owns them, so there is no delete
    // here.
    auto* value = new CValuePrompt({10, 8, 90, 26}, &host, -6.5, 2, false);
    auto* text = new CStringPrompt({10, 32, 150, 50}, &host, u"Input 1", false);
    (void)value;
    (void)text;
    ok &= Widget(folder, "prompts", host);
    ok &= Knobs(folder);
    ok &= Buttons(folder);
    ok &= Panels(folder);
    ok &= LinkPopup(folder);
    ok &= LinearValues(folder);
    ok &= Sheet(pages);
    ok &= Pages(pages);
    ok &= Frames(folder);
    ok &= AsioAndRecallPages(pages);
    ok &= DualAndTesselPages(pages);
    ok &= Cards(pages);
    ok &= MadiAndAesEbuPages(pages);
    ok &= DspRoutingPages(pages);
    ok &= EditList(folder);
    ok &= TimeCode(pages);
    ok &= RtxRoutingPages(pages);
    ok &= Windows(windows);
    ok &= Memory(windows);
    ok &= Loads(windows);
    ok &= Playback(windows);
    ok &= Debug(windows);
    ok &= IOStatus(windows);
    ok &= Charts(windows);
    ok &= EventLogger(windows);
    CGetNumberDlg number(u"Channels", u"Number of channels:", 8);
    ok &= Widget(folder, "get-number-dialog", number);
    CPresetNameDlg preset;
    ok &= Widget(folder, "preset-name-dialog", preset);
    ok &= ToolTips(folder);
    ok &= Meters(folder);
    ok &= SwitchTextButtons(folder);
    ok &= ScrollBars(folder);
    ok &= HighlightsAndPrompt(folder);
    // Has to come last, as it lists only the pictures recorded by then. It runs even after
    // failures, so the pictures that succeeded can still be viewed.
    ok &= WriteIndex(root, hosts);
    return ok ? 0 : 1;
}
