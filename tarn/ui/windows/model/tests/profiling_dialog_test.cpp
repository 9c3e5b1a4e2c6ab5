// The profiling dialog without a display, against a studio that keeps the settings' rules.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tarn/ui/windows/model/profiling_dialog.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::profiling_dialog_test {
namespace {

using testing::CRecordingViews;
using V = monitoring::ProfilingValue;
using W = CTarnPlaybackProfilingWnd;

// A positive code, so FAILED() is false for it: a refusal shows only to a caller that compares the
// result with S_OK.
constexpr HRESULT kRefused = 87;

// The studio's settings and their checks; every call is logged.
struct Studio {
    // Reset() has to fill this before a test reads it, since operator[] would quietly add a
    // missing setting as 0.
    std::map<V, ULONG> values;
    // The floor that Set() applies to the stall threshold. Reset() leaves it as it is.
    ULONG minimumStall = 2048;
    // Reset() doesn't empty this log, so a test that compares the whole list needs a fresh
    // fixture.
    std::vector<std::string> calls;

    void Reset() {
        values = {{V::CacheLength, 12288},     {V::Threshold, 10240},
                  {V::StallThreshold, 2048},   {V::Burst, 0},
                  {V::BurstGranularity, 4096}, {V::VideoFrameLoops, 1},
                  {V::RecordCacheLength, 8192}};
    }
    // Keeps stall threshold <= threshold <= cache length by refusing a value that would break the
    // order, and leaves the stored value alone when it refuses. The call is logged before the
    // checks, so refused calls appear in the log too.
    HRESULT Set(V which, ULONG v) {
        calls.push_back("set " + std::to_string(static_cast<int>(which)) + " " + std::to_string(v));
        if (which == V::CacheLength && v < values[V::Threshold]) return kRefused;
        if (which == V::Threshold && (v > values[V::CacheLength] || v < values[V::StallThreshold]))
            return kRefused;
        if (which == V::StallThreshold) {
            if (v > values[V::Threshold]) return kRefused;
            // The value is raised after the comparison and the result is still S_OK: 600 is stored
            // as 2048. A caller learns the value in force only by reading it back.
            v = std::max(v, minimumStall);
        }
        values[which] = v;
        return S_OK;
    }
};

class CTestSource final : public monitoring::IPlaybackProfilingSource {
public:
    // Holds a reference, so the studio must outlive the dialog that owns this source.
    explicit CTestSource(Studio& studio) : studio_(studio) {}
    HRESULT Get(V which, ULONG* value) override {
        *value = studio_.values[which];
        return S_OK;
    }
    HRESULT Set(V which, ULONG value) override { return studio_.Set(which, value); }
    HRESULT ResetToFactory() override {
        // The log entry is made here and not in Studio::Reset(), so the resets a test does for its
        // own setup leave no trace in the log.
        studio_.calls.push_back("reset");
        studio_.Reset();
        return S_OK;
    }

private:
    Studio& studio_;
};

class ProfilingDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        studio_.Reset();
        // The recording views must be in place before a dialog opens. The factory they replace is
        // kept so that TearDown() can put it back.
        previous_ = monitoring::SetWindowViewFactory(&views_);
    }
    void TearDown() override {
        // The dialog goes first, while its views' factory and the studio behind its source still
        // exist.
        if (dialog_ != nullptr) dialog_->Destroy();
        monitoring::SetWindowViewFactory(previous_);
    }
    // Set up the studio's values before calling this when the dialog should start from them. A
    // dialog already in dialog_ must be destroyed first, as its pointer is overwritten.
    W& Open() {
        dialog_ = new W(std::make_unique<CTestSource>(studio_), &slot_);
        EXPECT_TRUE(dialog_->Open(nullptr));
        return *dialog_;
    }
    std::u16string Edit(int id) { return dialog_->DialogControls().GetWindowText(id); }
    LONGLONG Position(int id) { return dialog_->TrackbarPosition(id); }

    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    monitoring::CWindowSlot slot_;
    Studio studio_;
    W* dialog_ = nullptr;
};

TEST_F(ProfilingDialogTest, FillsFromTheStudio) {
    W& dialog = Open();
    EXPECT_EQ(views_.record.args.title, u"Tarn Profiling");
    EXPECT_EQ(Edit(W::kCacheEdit), u"12288");
    EXPECT_EQ(Position(W::kThresholdTrackbar), 10240);
    EXPECT_EQ(Edit(W::kRecordEdit), u"8192");
    EXPECT_EQ(dialog.DialogControls().GetCheckedRadioButton(W::kToCacheLength, W::kBursts),
              W::kToCacheLength);
    EXPECT_EQ(dialog.DialogControls().IsDlgButtonChecked(W::kVideoFrameLoops), 1u);
    // The factory value of Burst is 0, so the burst controls start disabled.
    EXPECT_FALSE(dialog.DialogControls().IsWindowEnabled(W::kBurstTrackbar));
    EXPECT_EQ(dialog.Sliders().size(), 5u);
}

// A case with a trackbar id is played as a drag and a release, the others as text typed in an edit
// and a click on its "Set" button. From the factory values, a threshold of 20000 stops at the
// cache length, 12288, and one of 100 at the stall threshold, 2048.
TEST_F(ProfilingDialogTest, MovesAndSetsKeepTheOrderAndShowTheValueInForce) {
    struct Case {
        const char* name;
        int trackbar;  // released at `value`, or
        int set;       // a "Set" button with `text` in its edit
        const char16_t* text;
        LONGLONG value;
        int shownTrackbar;
        LONGLONG shown;
        ULONG inForce;
    } cases[] = {
        {"threshold above the cache snaps back", W::kThresholdTrackbar, 0, nullptr, 20000,
         W::kThresholdTrackbar, 12288, 12288},
        {"threshold below the stall snaps up", W::kThresholdTrackbar, 0, nullptr, 100,
         W::kThresholdTrackbar, 2048, 2048},
        {"cache below the threshold snaps up", W::kCacheTrackbar, 0, nullptr, 5000,
         W::kCacheTrackbar, 10240, 12288},
        {"stall below the minimum shows the raised value", W::kStallTrackbar, 0, nullptr, 600,
         W::kStallTrackbar, 2048, 2048},
        {"stall above the threshold is limited", W::kStallTrackbar, 0, nullptr, 11000,
         W::kStallTrackbar, 10240, 10240},
        {"set threshold", 0, W::kThresholdSet, u"11000", 0, W::kThresholdTrackbar, 11000, 11000},
        {"set cache with trailing text", 0, W::kCacheSet, u"16384 smpl", 0, W::kCacheTrackbar,
         16384, 16384},
        {"set record cache to 0", 0, W::kRecordSet, u"0", 0, W::kRecordTrackbar, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have stored new values, and the expected figures count from the
        // factory ones.
        studio_.Reset();
        Open();
        if (c.trackbar != 0) {
            dialog_->OnSlider(c.trackbar, static_cast<int>(c.value));
            dialog_->OnTrackbarReleased(c.trackbar, static_cast<int>(c.value));
        } else {
            // Relies on the control ids: an edit's id is its "Set" button's less 7, except for the
            // record cache, which is named outright. Renumbering the controls breaks this line and
            // the + 4 below.
            const int edit = c.set == W::kRecordSet ? W::kRecordEdit : c.set - 7;
            dialog_->DialogControls().UserText(edit, c.text);
            dialog_->OnDialogCommand(c.set, platform::ui::BN_CLICKED);
        }
        EXPECT_EQ(Position(c.shownTrackbar), c.shown);
        const int edit =
            c.shownTrackbar == W::kRecordTrackbar ? W::kRecordEdit : c.shownTrackbar + 4;
        EXPECT_EQ(
            Edit(edit), std::u16string(u"") + [&] {
                const std::string s = std::to_string(c.shown);
                return std::u16string(s.begin(), s.end());
            }());
        dialog_->Destroy();
        // Without this, TearDown() would call Destroy() a second time on the last case's dialog.
        dialog_ = nullptr;
    }
}

TEST_F(ProfilingDialogTest, ARefusedCacheLengthShowsTheOneInForce) {
    Open();
    // Another client raised the threshold after the dialog read it.
    studio_.values[V::Threshold] = 12000;
    // 11000 is above the 10240 the dialog read, so it is sent as it stands; the studio refuses it
    // because its threshold is now 12000.
    dialog_->OnTrackbarReleased(W::kCacheTrackbar, 11000);
    EXPECT_EQ(studio_.calls.back(), "set 0 11000");
    EXPECT_EQ(Position(W::kCacheTrackbar), 12288);
    EXPECT_EQ(Edit(W::kCacheEdit), u"12288");
}

// A sign counts as no digit, so "-5" is dropped rather than read as 5. The empty log also shows
// that opening the dialog sets nothing.
TEST_F(ProfilingDialogTest, AnEditWithoutADigitSendsNothing) {
    Open();
    for (const char16_t* text : {u"", u"abc", u"-5", u"  "}) {
        dialog_->DialogControls().UserText(W::kCacheEdit, text);
        dialog_->OnDialogCommand(W::kCacheSet, platform::ui::BN_CLICKED);
    }
    EXPECT_TRUE(studio_.calls.empty());
}

TEST_F(ProfilingDialogTest, LargeStoredValuesWidenTheTrackbarsWithoutEndingInAHang) {
    studio_.values[V::CacheLength] = 300000;
    studio_.values[V::RecordCacheLength] = 0xFFFFFFFFu;
    Open();
    // 131072 doubled once is 262144, still short of 300000; doubled again it is 524288.
    EXPECT_EQ(dialog_->TrackbarMaximum(W::kCacheTrackbar), 524288);
    EXPECT_EQ(Position(W::kCacheTrackbar), 300000);
    // Doubling in 32 bits can't reach 0xFFFFFFFF, as it would wrap to 0 first, so the range needs
    // a fixed end. The edit still shows the whole value.
    EXPECT_EQ(dialog_->TrackbarMaximum(W::kRecordTrackbar), W::kLargestMaximum);
    EXPECT_EQ(Position(W::kRecordTrackbar), W::kLargestMaximum);
    EXPECT_EQ(Edit(W::kRecordEdit), u"4294967295");
    EXPECT_EQ(dialog_->TrackbarMaximum(W::kThresholdTrackbar), 131072);
}

// Beyond the trackbars' range the order is kept by the values in force, not by where the
// trackbars stop.
TEST_F(ProfilingDialogTest, ValuesBeyondTheTrackbarsRangeAreOrderedByTheirValues) {
    // The largest cache length leaves room for a threshold that is itself past the end of its
    // trackbar.
    studio_.values[V::CacheLength] = 0xFFFFFFFFu;
    Open();
    ASSERT_EQ(Position(W::kCacheTrackbar), W::kLargestMaximum);
    dialog_->DialogControls().UserText(W::kThresholdEdit, u"2000000000");
    dialog_->OnDialogCommand(W::kThresholdSet, platform::ui::BN_CLICKED);
    // Had the limit come from the cache trackbar's position, the threshold would have been cut to
    // kLargestMaximum.
    EXPECT_EQ(studio_.calls.back(), "set 1 2000000000");
    EXPECT_EQ(Edit(W::kThresholdEdit), u"2000000000");
    EXPECT_EQ(Position(W::kThresholdTrackbar), W::kLargestMaximum);
    // And a cache length under that threshold still snaps up to it.
    dialog_->DialogControls().UserText(W::kCacheEdit, u"1500000000");
    dialog_->OnDialogCommand(W::kCacheSet, platform::ui::BN_CLICKED);
    EXPECT_EQ(studio_.calls.back(), "set 0 2000000000");
    EXPECT_EQ(Edit(W::kCacheEdit), u"2000000000");
}

// The cache length has to go first: a threshold of 15000 is above the old cache length of 12288
// and fits only once 20000 is in force. The burst size is sent even though burst mode is off, and
// the record cache length is not sent.
TEST_F(ProfilingDialogTest, EnterRunsTheFourPlaybackSetsInOrder) {
    Open();
    dialog_->DialogControls().UserText(W::kCacheEdit, u"20000");
    dialog_->DialogControls().UserText(W::kThresholdEdit, u"15000");
    dialog_->DialogControls().UserText(W::kStallEdit, u"3000");
    dialog_->DialogControls().UserText(W::kBurstEdit, u"1024");
    dialog_->OnOk();
    EXPECT_EQ(studio_.calls,
              (std::vector<std::string>{"set 0 20000", "set 1 15000", "set 2 3000", "set 4 1024"}));
    EXPECT_EQ(Position(W::kThresholdTrackbar), 15000);
}

TEST_F(ProfilingDialogTest, RequestModeAndResetToFactory) {
    Open();
    // UserCheck() changes the button's state and OnDialogCommand() delivers the click, so both are
    // needed, in this order.
    dialog_->DialogControls().UserCheck(W::kBursts, platform::ui::BST_CHECKED);
    dialog_->OnDialogCommand(W::kBursts, platform::ui::BN_CLICKED);
    EXPECT_EQ(studio_.values[V::Burst], 1u);
    EXPECT_TRUE(dialog_->DialogControls().IsWindowEnabled(W::kBurstEdit));
    dialog_->DialogControls().UserCheck(W::kVideoFrameLoops, platform::ui::BST_UNCHECKED);
    dialog_->OnDialogCommand(W::kVideoFrameLoops, platform::ui::BN_CLICKED);
    EXPECT_EQ(studio_.values[V::VideoFrameLoops], 0u);
    // Moves the cache length off its factory value, so that the reset below has a change to undo.
    dialog_->OnTrackbarReleased(W::kCacheTrackbar, 50000);

    dialog_->OnDialogCommand(W::kResetToFactory, platform::ui::BN_CLICKED);
    EXPECT_EQ(studio_.calls.back(), "reset");
    EXPECT_EQ(Edit(W::kCacheEdit), u"12288");
    EXPECT_EQ(Edit(W::kThresholdEdit), u"10240");
    EXPECT_EQ(Edit(W::kStallEdit), u"2048");
    EXPECT_EQ(Edit(W::kBurstEdit), u"4096");
    EXPECT_EQ(Edit(W::kRecordEdit), u"8192");
    EXPECT_EQ(dialog_->DialogControls().GetCheckedRadioButton(W::kToCacheLength, W::kBursts),
              W::kToCacheLength);
    // The reset puts Burst back to 0, which must also disable the controls that the click on
    // kBursts enabled.
    for (int id : {W::kBurstTrackbar, W::kBurstEdit, W::kBurstSet})
        EXPECT_FALSE(dialog_->DialogControls().IsWindowEnabled(id));
}

// Leading spaces are skipped and trailing text is ignored. No digits gives nullopt, which keeps an
// empty edit apart from a typed 0. A number too large for 32 bits stops at 0xFFFFFFFF; wrapped,
// 99999999999 would come out as 1215752191.
TEST(LeadingNumberTest, ReadsTheLeadingDigits) {
    struct Case {
        const char16_t* text;
        std::optional<ULONG> value;
    } cases[] = {{u"4096", 4096},       {u" 12x", 12},         {u"", std::nullopt},
                 {u"x1", std::nullopt}, {u"-1", std::nullopt}, {u"99999999999", 0xFFFFFFFFu}};
    for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value);
}

}  // namespace
}  // namespace tarn::ui::windows::profiling_dialog_test
