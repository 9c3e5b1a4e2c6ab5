/*
 * Checks that a card object refuses selection and use, first before a driver is started, then with
 * one started from an empty first argument.
 */
#include "iodevices/nic_object.h"

#include <gtest/gtest.h>

namespace iodevices {
namespace {

TEST(NICObjectTest, SelectsOnlyACardTheDriverHas) {
    CNICObject nic;
    EXPECT_FALSE(nic.SelectNIC(0));  // no driver runs
    EXPECT_FALSE(nic.LinkState());
    EXPECT_EQ(nic.MaxPacketSize(), 0u);
    BYTE mac[6];
    EXPECT_FALSE(nic.ReadMac(mac, 6));
    ULONGLONG stamp = 0;
    EXPECT_FALSE(nic.GetPTPTimeStamp(&stamp));

    std::string error;
    auto driver = platform::devices::nic::Driver::Start({}, &error);
    ASSERT_NE(driver, nullptr) << error;
    // `driver` stays held to the end of the test, so these refusals aren't for want of one.
    EXPECT_FALSE(nic.SelectNIC(0));
    EXPECT_FALSE(nic.SelectNIC(255));
    EXPECT_FALSE(nic.RegisterPacketReceiver(nullptr));
}

}  // namespace
}  // namespace iodevices
