# Robustness of the window: the real window over a misbehaving simulated chip, and the monkey test
# against the recording stand-in. (The fuzzers register their own runs from fuzz/.)
kelvaro_add_test(test_window_faults QT SOURCES test_window_faults.cpp window_fixture.h
                 LIBRARIES kelvaro_window SimpleIO::SimpleIO Simchip::Simchip Simchip::TestBus)
kelvaro_add_test(test_monkey QT SOURCES test_monkey.cpp window_fixture.h recorded_window.h
                 LIBRARIES kelvaro_window device_recorder)
