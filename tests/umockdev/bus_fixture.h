// The fixture of every test over the emulated bus: a bus of the test's own, dropped with its tree when
// the test ends. The library's handle is closed first, while the nodes still answer, and every device
// must have seen only well-formed reports and no fault of the emulation itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_bus.h"
#include "simpleio.h"

namespace umock {

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitMCP2200(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID));
    }
    void TearDown() override {
        InitMCP2200(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID);
        for (const Device* device : plugged) {
            EXPECT_EQ(device->malformedWrites(), std::vector<std::size_t>{}) << device->node();
            EXPECT_EQ(device->problems(), std::vector<std::string>{}) << device->node();
        }
    }

    Device& plug(const DeviceSpec& setup) {
        Device& device = bus.plug(setup);
        plugged.push_back(&device);
        return device;
    }

    Bus bus;
    std::vector<const Device*> plugged;
};

}  // namespace umock
