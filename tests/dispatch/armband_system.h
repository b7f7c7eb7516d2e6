// Virtual armbands as the system sees them: each one served on its COM port through a
// pseudo-terminal and registered in an emulated registry as the USB device of its model,
// so that the real qlusb5 reports its port type.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../integration/harness.h"
#include "installation.h"

namespace nvtest {

class ArmbandSystem {
 public:
  ArmbandSystem();
  // Serves an armband of the model and registers it; the armband lives as long as this.
  nv::itest::LiveArmband& add(nv::sim::Model model, nv::sim::ArmbandOptions options = {});
  // Adds serial device instances that are no armband, so that discovery has to look
  // through many keys.
  void add_foreign_devices(int count);
  Installation& install() { return install_; }

 private:
  void write_registry();

  Installation install_;
  ScopedEnv root_;
  std::vector<std::unique_ptr<nv::itest::LiveArmband>> armbands_;
  int foreign_ = 0;
};

// Which generation's protocol library served the armband, told from whether "get" of
// a parameter reached the armband at all: the parameter tables of 24, 25 and 26 grow in
// that order, and a library refuses a parameter it does not know without sending anything.
// `send` runs one command line at the armband's port through the library under test.
int generation_by_parameters(nv::itest::LiveArmband& armband, const std::function<void(const char*)>& send);

}  // namespace nvtest
