// The tests run inside umockdev's emulated kernel (under_preload.h).
#include <gtest/gtest.h>

#include "under_preload.h"

int main(int argc, char** argv) {
    if (!umock::runUnderPreload(argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
