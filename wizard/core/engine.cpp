/*
 * Runs the upgrade wizard's shared pieces: a mutex-guarded FIFO of page events, the Wizard object
 * that picks and loads firmware images for the chosen port, and the scan page that looks for
 * armbands. Pages post events from any thread, and a consumer takes them either at once or with a
 * timeout. The Wizard caches the port type per port number, so `set_port_number` must come before
 * `port_type` or an image load by port type. Version listings go to stdout or to a file that only
 * replaces an earlier listing. `ScanPage::run` fills its view step by step and calls `on_change`
 * after each visible change.
 */
#include "norvale/wizard/engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "norvale/platform/clock.h"
#include "norvale/platform/port_name.h"

namespace nv::wizard {

// ---------------------------------------------------------------------------------------
// EventQueue

void EventQueue::post(PageEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    // The hook runs while `mutex_` is held, and `std::mutex` is not recursive, so a notify hook
    // must not call back into this queue.
    if (notify_) notify_();
  }
  // Waiters are woken after the lock is released, so they do not block again on `mutex_` as soon
  // as they wake.
  cv_.notify_all();
}

std::optional<PageEvent> EventQueue::try_take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return std::nullopt;
  PageEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<PageEvent> EventQueue::wait_take(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // When `wait_for` reports false, nothing is taken and the queue is left as it was.
  if (!nv::platform::wait_for(cv_, lock, ms, [&] { return !events_.empty(); })) return std::nullopt;
  PageEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventQueue::set_notify(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mutex_);
  notify_ = std::move(notify);
}

// ---------------------------------------------------------------------------------------
// Wizard

Wizard::Wizard(LibrarySet& libraries, Dialogs& dialogs, SystemNotices& notices, const Strings& strings)
    : libraries_(libraries), dialogs_(dialogs), notices_(notices), strings_(strings) {
  log_.set_name("nvupgradewizard.txt");
}

void Wizard::set_port_number(uint32_t port) {
  port_number_ = port;
  // Clearing the cached type makes the next `port_type()` ask the USB library about the new port.
  port_type_ = kNoPortType;
}

// Port 3, for example, becomes "COM3" before `device_form` turns it into the platform's device
// name.
std::string Wizard::port_name() const { return nv::platform::device_form(format_text("COM%u", port_number_)); }

uint32_t Wizard::port_type() {
  // The library is queried only while the cache holds `kNoPortType`, so each later call for the
  // same port reuses the first answer.
  if (port_type_ == kNoPortType) port_type_ = libraries_.usb()->port_type(port_number_);
  return port_type_;
}

int32_t Wizard::load_image(FirmwareImage& image, ImageSelector selector) {
  uint32_t id = selector.value;
  // A preset upgrade image replaces only the by-port-type choice; explicit ids and the welcome
  // selector still load from resources.
  if (id == ImageSelector::kByPortTypeValue && upgrade_image_) {
    image = *upgrade_image_;
    return 0;
  }
  // A port type with no image maps to `image_id::kNone`, which then goes to `load_image_resource`
  // like any other id.
  if (id == ImageSelector::kByPortTypeValue)
    id = image_id_for_port_type(port_type());
  else if (id == ImageSelector::kWelcomeValue)
    id = image_id::kVx31;
  uint32_t code = 0;
  if (load_image_resource(id, image, &code) == 0) return 0;
  // Each failed load shows a dialog holding the platform error code before -1 is returned, so
  // callers do not report it again.
  dialogs_.show_message({text_id::kImageLoadFailed, format_text(text(text_id::kImageLoadFailed).c_str(),
                                                               static_cast<int>(code)),
                         MessageIcon::None});
  return -1;
}

int32_t Wizard::image_version(ImageSelector selector, std::string& out) {
  FirmwareImage image;
  if (load_image(image, selector) != 0) return -1;
  // Returns -1 either after a failed load or when the image header holds no readable version.
  return nv::wizard::image_version(image, out);
}

std::vector<std::string> Wizard::version_lines() {
  static const struct {
    uint32_t id;
    const char* format;
  } kLines[] = {{image_id::kGl24, "FIRMWARE_GL24=%s"},
                {image_id::kMidge, "FIRMWARE_MIDGE=%s"},
                {image_id::kVx35, "FIRMWARE_VX35=%s"},
                {image_id::kVx31, "FIRMWARE_VX31=%s"}};
  // An image whose version cannot be read is skipped, so the list may hold fewer than four lines,
  // in the order of `kLines`.
  std::vector<std::string> lines;
  for (const auto& line : kLines) {
    std::string version;
    if (image_version(ImageSelector::id(line.id), version) == 0)
      lines.push_back(format_text(line.format, version.c_str()));
  }
  return lines;
}

std::optional<std::string> welcome_version_line(Wizard& wizard) {
  std::string version;
  if (wizard.image_version(ImageSelector::welcome(), version) != 0) return std::nullopt;
  return format_text(wizard.text(text_id::kVersion).c_str(), version.c_str());
}

uint32_t finish_message_id(const Wizard& wizard) {
  // A failed run takes precedence over the bluetooth note.
  if (wizard.failed()) return text_id::kFinishHalted;
  return wizard.bluetooth_note() ? text_id::kFinishSuccessBluetooth : text_id::kFinishSuccess;
}

namespace {

// True when the file at `path` is missing or holds only version lines (FIRMWARE_<model>=...),
// as an earlier listing wrote it: the only files a listing may replace.
bool replaceable_listing(const std::string& path) {
  std::error_code ec;
  // `symlink_status` judges the link itself, so a dangling link counts as present and is not
  // replaced.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // Longer than any listing: someone else's file.
  constexpr std::uintmax_t kListingLimit = 4096;
  // A size that cannot be read sets `ec`, and the file is then refused.
  if (std::filesystem::file_size(path, ec) > kListingLimit || ec) return false;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    // "FIRMWARE_" is nine characters long, so '=' must come after index 9: "FIRMWARE_=1" is
    // refused, while "FIRMWARE_X=1" (with '=' at 10) is accepted.
    if (line.rfind("FIRMWARE_", 0) != 0 || equals == std::string::npos || equals <= 9) return false;
  }
  // Reaching the end of the file is fine, but a read error refuses the file.
  return !in.bad();
}

}  // namespace

bool write_version_listing(Wizard& wizard, const std::string& output_path) {
  std::vector<std::string> lines = wizard.version_lines();
  // An empty path writes to stdout, and flushing makes the lines appear before the program goes
  // on.
  if (output_path.empty()) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
  }
  // False is returned only when an existing file is not a listing.
  if (!replaceable_listing(output_path)) return false;
  std::FILE* file = std::fopen(output_path.c_str(), "wt");
  if (!file) return true;
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
  return true;
}

// ---------------------------------------------------------------------------------------
// ScanPage

void ScanPage::show() {
  // Showing the page clears the buttons and the failure flag from any earlier scan.
  view_.buttons = ButtonState{};
  view_.scan_failed = false;
}

void ScanPage::run(const std::function<void()>& on_change) {
  auto changed = [&] {
    if (on_change) on_change();
  };
  // One USB instance serves the whole scan, so `error_text` below describes this same
  // `armband_ports` call.
  std::unique_ptr<UsbApi> usb = wizard_.libraries().usb();
  view_.message = wizard_.text(text_id::kScanning);
  view_.result = view_.hint = wizard_.text(text_id::kBlank);
  view_.ports.clear();
  view_.scan_failed = false;
  changed();
  // The scan blocks the calling thread for about two seconds in sleeps, so `run` belongs off the
  // thread that draws the page.
  nv::platform::sleep_ms(1500);

  // At most `kPortCapacity` ports are collected; a nonzero result is a library error code.
  int32_t result = usb->armband_ports(view_.ports, kPortCapacity);
  if (result != 0) {
    view_.scan_failed = true;
    // The dialog text joins the formatted code, the library's own error text and the service hint
    // with CRLF line ends.
    std::string text = format_text(wizard_.text(text_id::kScanFailed).c_str(), result) + "\r\n" + usb->error_text() +
                       "\r\n" + wizard_.text(text_id::kContactService);
    wizard_.dialogs().show_message({text_id::kScanFailed, text, MessageIcon::None});
    view_.buttons = ButtonState{false, false, false, true};
    changed();
    return;
  }
  view_.message = wizard_.text(text_id::kScanCompleted);
  changed();
  nv::platform::sleep_ms(500);
  // Only a single armband selects a port; none and several both leave just the last button
  // enabled.
  if (view_.ports.size() == 1) {
    wizard_.set_port_number(view_.ports[0]);
    std::string version;
    // If the image cannot be loaded, a dialog is shown and `version` stays empty in the result
    // text.
    wizard_.image_version(ImageSelector::by_port_type(), version);
    view_.result = format_text(wizard_.text(text_id::kOneArmband).c_str(), version.c_str());
    view_.hint = wizard_.text(text_id::kClickNextToUpgrade);
    view_.buttons = ButtonState{true, true, true, false};
  } else {
    view_.result = wizard_.text(view_.ports.empty() ? text_id::kNoArmband : text_id::kSeveralArmbands);
    view_.buttons = ButtonState{false, false, false, true};
  }
  changed();
}

}  // namespace nv::wizard
