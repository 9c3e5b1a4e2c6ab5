#pragma once
// A status window's test: a registry of its own, views that record what the window asks of
// them, and a reader pace the test steps.

#include <gtest/gtest.h>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::testing {

class StatusWindowTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CSteppedPace pace_;
};

}  // namespace tarn::ui::windows::testing
