#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../integration/harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The armbands' links live in one folder for the whole run; both ends read the time
  // scale, so it is set before either does.
  setenv("NORVALE_TIME_SCALE", std::getenv("NORVALE_TIME_SCALE") ? std::getenv("NORVALE_TIME_SCALE") : "10", 1);
  setenv("NORVALE_DEVICE_DIR", nv::itest::device_dir().c_str(), 1);
  int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(nv::itest::device_dir());
  return result;
}
