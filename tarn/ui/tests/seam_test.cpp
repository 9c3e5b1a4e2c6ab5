#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <thread>

#include "platform/core/guid.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/ui/prompts.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/tests/seam_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace {

using namespace tarn::ui::testing;

class SeamTest : public RegisteredModule {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        RegisteredModule::SetUp();
    }
};

TEST_F(SeamTest, RegistrationNamesTheModuleAndMakesThePresetsKey) {
    const auto presets =
        platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\TarnUI\\Presets");
    EXPECT_EQ(presets.error, ERROR_SUCCESS);
    const std::u16string server =
        u"CLSID\\" + platform::W(platform::FormatGuid(CLSID_TarnUIViews)) + u"\\InprocServer32";
    const auto key = platform::RegistryKey::ClassesRoot().Open(server);
    ASSERT_EQ(key.error, ERROR_SUCCESS);
    EXPECT_EQ(key.value.QueryString(u"").value, platform::W(TARN_UI_MODULE));
    // Unregistering keeps the presets users stored.
    ASSERT_EQ(CallModule("DllUnregisterServer"), S_OK);
    EXPECT_NE(platform::RegistryKey::ClassesRoot().Open(server).error, ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryKey::LocalMachine()
                  .Open(u"Software\\Corvane\\TarnUI\\Presets")
                  .error,
              ERROR_SUCCESS);
}

TEST_F(SeamTest, OnTheQtThreadBoxesAndViewsReachTheModule) {
    EXPECT_EQ(tarn::com::CanMakeViews(), S_OK);
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"Launch?", u"Tarn", platform::MB_YESNO),
              platform::IDNO);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, u"Launch?");
    EXPECT_EQ(boxes_[0].caption, u"Tarn");

    EXPECT_EQ(tarn::com::PageViewSeam().CreatePageView(nullptr, {}), nullptr);
    EXPECT_EQ(tarn::com::WindowViewSeam().CreateWindowView(nullptr, {}), nullptr);
    EXPECT_EQ(pages_.pages, 1);
    EXPECT_EQ(windows_.views, 1);
}

// The windows that open at the screen's corner or fit themselves to it read its size through the
// seam: a size of 0 would put "I/O Status" at the top left.
TEST_F(SeamTest, TheScreensSizeReachesTheLibrary) {
    script_->ScriptViews(&pages_, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const SIZE size = tarn::com::WindowViewSeam().ScreenSize();
    EXPECT_EQ(size.cx, screen.width());
    EXPECT_EQ(size.cy, screen.height());
}

TEST_F(SeamTest, OffTheQtThreadNoViewAndBoxesAnsweredWithoutADesktop) {
    int answer = 0;
    HRESULT canMake = S_OK;
    std::thread other([&] {
        canMake = tarn::com::CanMakeViews();
        answer = platform::ShowMessageBox(nullptr, u"Continue?", u"Tarn",
                                          platform::MB_OKCANCEL | platform::MB_DEFBUTTON2);
        tarn::com::PageViewSeam().CreatePageView(nullptr, {});
        tarn::com::WindowViewSeam().CreateWindowView(nullptr, {});
    });
    other.join();
    EXPECT_EQ(canMake, E_NOT_VALID_STATE);
    EXPECT_EQ(answer, platform::IDCANCEL) << "the default button, as without a desktop";
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(pages_.pages, 0);
    EXPECT_EQ(windows_.views, 0);
}

// A monitoring window asks the library's seam for its view: the module's frame on the Qt
// thread, nothing from another thread, where the window is not made at all.
TEST_F(SeamTest, AWindowGetsAFrameOnlyOnTheQtThread) {
    namespace windows = tarn::ui::windows;
    tarn::monitoring::IWindowViewFactory* previous =
        tarn::monitoring::SetWindowViewFactory(&tarn::com::WindowViewSeam());
    script_->ScriptViews(&pages_, nullptr);
    windows::CSteppedPace pace;
    const auto make = [&pace] {
        return new windows::testing::CTestHistoryWnd(
            nullptr, nullptr, std::make_unique<windows::testing::CPaceRef>(pace));
    };
    bool openedElsewhere = true;
    std::thread other([&] { openedElsewhere = make()->Open(nullptr); });
    other.join();
    EXPECT_FALSE(openedElsewhere);
    windows::testing::CTestHistoryWnd* window = make();
    ASSERT_TRUE(window->Open(nullptr));
    window->Show();
    int frames = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Test History") ++frames;
    EXPECT_EQ(frames, 1);
    window->Destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tarn::monitoring::SetWindowViewFactory(previous);
}

// A box the module really showed: the button chosen comes back, and the module stays loaded
// once it has made a widget, even when nothing holds it any more.
TEST_F(SeamTest, ARealBoxAnswersItsButtonAndKeepsTheModuleLoaded) {
    script_->ScriptMessageBoxes(nullptr, nullptr);
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"Save the settings?", u"Tarn",
                                       platform::MB_YESNO | platform::MB_DEFBUTTON2),
              platform::IDNO);
    script_->ScriptViews(nullptr, nullptr);
    script_->Release();
    script_ = nullptr;
    tarn::com::ReleaseUiViews();
    // The runtime unloads a server that was found unused at two calls in a row.
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    void* loaded = ::dlopen(TARN_UI_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) ::dlclose(loaded);
}

// The window a real box hangs under is deleted while the box is open and takes the box with it:
// the box counts as dismissed (ASan: nothing is deleted twice).
TEST_F(SeamTest, ARealBoxWhoseWindowGoesIsDismissed) {
    script_->ScriptMessageBoxes(nullptr, nullptr);
    QPointer<QWidget> window = new QWidget;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(QApplication::activeWindow(), window.data());
    QTimer::singleShot(0, [&window] {
        QWidget* box = QApplication::activeModalWidget();
        EXPECT_TRUE(box != nullptr && box->parentWidget() == window.data());
        delete window.data();
    });
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"Discard the take?", u"Tarn",
                                       platform::MB_OKCANCEL),
              platform::IDCANCEL);
    EXPECT_TRUE(window.isNull());
}

// Prompts a host test scripts: each answers what it was asked for, and counts.
struct ScriptedPrompts final : platform::ui::IPrompts {
    UINT TrackPopupMenu(const platform::ui::CMenu& menu,
                        const platform::ui::MenuRequest&) override {
        ++asked;
        return menu.Items().empty() ? 0 : menu.Items().front().id;
    }
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest& r) override {
        ++asked;
        return r.initialPath;
    }
    std::optional<std::u16string> ChooseFolder(const platform::ui::FolderRequest& r) override {
        ++asked;
        return r.initialFolder;
    }
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest& r) override {
        ++asked;
        return r.initial;
    }
    std::optional<std::u16string> AskText(const platform::ui::TextRequest& r) override {
        ++asked;
        return r.text + u" 2";
    }
    int asked = 0;
};

// The library asks its prompts through the seam: a script answers them on the Qt thread, and
// off it they are dismissed without asking anyone.
TEST_F(SeamTest, ScriptedPromptsAnswerTheLibrarysPromptsOnTheQtThreadOnly) {
    ScriptedPrompts scripted;
    script_->ScriptPrompts(&scripted);
    platform::ui::IPrompts& prompts = tarn::com::PromptsSeam();
    platform::ui::CMenu menu;
    menu.AppendMenu(platform::ui::MF_STRING, 7, u"Copy");
    platform::ui::TextRequest text;
    text.text = u"Studio";
    EXPECT_EQ(prompts.TrackPopupMenu(menu, {}), 7u);
    EXPECT_EQ(prompts.AskText(text), std::u16string(u"Studio 2"));
    EXPECT_EQ(prompts.ChooseFile({nullptr, false, u"", u"", u"", u"/tmp/a.pms"}),
              std::u16string(u"/tmp/a.pms"));
    EXPECT_EQ(prompts.ChooseFolder({nullptr, u"", u"/tmp"}), std::u16string(u"/tmp"));
    EXPECT_EQ(prompts.ChooseColor({nullptr, 0x123456}), COLORREF{0x123456});
    EXPECT_EQ(scripted.asked, 5);
    ITarnUIViews* views = tarn::com::UiViews();
    EXPECT_NE(views->Prompts(), nullptr);

    platform::ui::IPrompts* elsewhere = &scripted;
    std::thread([&] {
        EXPECT_EQ(prompts.TrackPopupMenu(menu, {}), 0u);
        EXPECT_EQ(prompts.AskText(text), std::nullopt);
        elsewhere = views->Prompts();
    }).join();
    EXPECT_EQ(scripted.asked, 5);
    EXPECT_EQ(elsewhere, nullptr) << "no prompts where no view can be made";
}

// Without a script the module shows its own dialog, which the user answers.
TEST_F(SeamTest, UnscriptedTheModulesOwnDialogAnswers) {
    ScriptedPrompts scripted;
    script_->ScriptPrompts(&scripted);
    script_->ScriptPrompts(nullptr);
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* edit = dialog != nullptr ? dialog->findChild<QLineEdit*>("text") : nullptr;
        if (edit == nullptr) {
            ADD_FAILURE() << "no text dialog";
            if (dialog != nullptr) dialog->close();
            return;
        }
        edit->selectAll();
        QTest::keyClicks(edit, "Live");
        QTest::mouseClick(dialog->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    platform::ui::TextRequest request;
    request.caption = u"Create a new Preset";
    request.text = u"Studio";
    EXPECT_EQ(tarn::com::PromptsSeam().AskText(request), std::u16string(u"Live"));
    EXPECT_EQ(scripted.asked, 0);
}

}  // namespace
