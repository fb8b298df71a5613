// A test fixture: the service started for each test, with its control interface found and its
// describe answer at hand.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "vendor/qelvo/sensors/IQelvoControl.h"

namespace qelvo::testing {

class ControlServiceTest : public ServiceTest {
  protected:
    using IQelvoControl = ::aidl::vendor::qelvo::sensors::IQelvoControl;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        control_ = IQelvoControl::fromBinder(::ndk::SpAIBinder(
            AServiceManager_checkService("vendor.qelvo.sensors.IQelvoControl/default")));
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override {
        control_.reset();
        ServiceTest::TearDown();
    }

    // The service's describe object (discarded JSON when the call or the text fails).
    nlohmann::json describe() {
        std::string text;
        EXPECT_TRUE(control_->describe(&text).isOk());
        return nlohmann::json::parse(text, nullptr, false);
    }

    std::shared_ptr<IQelvoControl> control_;
};

}  // namespace qelvo::testing
