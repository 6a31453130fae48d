// A window test against the recording stand-in: the record starts empty with every window.
#pragma once

#include "recording_device.h"
#include "window_fixture.h"

class RecordedWindowTest : public WindowTest {
  public:
    using Calls = std::vector<std::string>;

  protected:
    void SetUp() override {
        recording::reset();
        WindowTest::SetUp();
    }

    static Calls calls() { return recording::calls(); }
};
