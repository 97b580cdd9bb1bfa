/*
 * Checks that ending a frame returns normally and no touch device is reported.
 */
#include <gtest/gtest.h>

#include "qv/src/os/os_app.h"

TEST(OsApp, PlatformQueries) {
    os_frame_end();
    EXPECT_EQ(os_is_touch_device(), 0);
}
