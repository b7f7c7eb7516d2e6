#include <gtest/gtest.h>

#include "norvale/platform/clock.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Time-outs of 300 ms per receive add up; run the protocol's clock twenty times faster.
  nv::platform::set_time_scale_for_tests(20);
  return RUN_ALL_TESTS();
}
