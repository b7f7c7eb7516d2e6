// The upgrade's notices to the rest of the desktop session, over the session message bus:
// the reboot notice as the signal com.norvale.Armband.NVArmbandReboot (begin 1/0, tick) on
// the object /com/norvale/Armband, and the screen saver held off through
// org.freedesktop.ScreenSaver's Inhibit/UnInhibit. Without a session bus, or without a
// screen saver service on it, the notice or the inhibit is left out.
#pragma once
#include <memory>

#include "norvale/wizard/engine.h"

namespace nv::wizard {

class SessionNotices : public SystemNotices {
 public:
  SessionNotices();
  ~SessionNotices() override;
  void reboot_notice(bool begin, uint32_t tick) override;
  void screen_saver(bool enabled) override;
  // Whether a session bus was found.
  bool connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nv::wizard
