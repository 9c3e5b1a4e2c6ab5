#pragma once
// Pages shown by the UI module's own views, in a shown area of the test's own (offscreen).

#include <QWidget>

#include <memory>

#include "platform/ui/test_application.h"
#include "tarn/ui/tests/seam_fixture.h"

namespace tarn::ui::pages::testing {

class ModuleViewArea : public tarn::ui::testing::RegisteredModule {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        RegisteredModule::SetUp();
        script_->ScriptViews(nullptr, &windows_);  // the module's own page views
        area_ = std::make_unique<QWidget>();
        area_->resize(320, 200);
        area_->show();
    }
    void TearDown() override {
        area_.reset();
        RegisteredModule::TearDown();
    }
    std::unique_ptr<QWidget> area_;
};

}  // namespace tarn::ui::pages::testing
