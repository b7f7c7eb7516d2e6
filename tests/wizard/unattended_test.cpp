// The unattended mode's exit status and its JSON lines, against the in-process stand-ins.
#include "norvale/wizard/unattended.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "engine_fixture.h"
#include "fake_libraries.h"
#include "norvale/wizard/string_tables.h"

namespace nv::wizard::test {
namespace {

// What one unattended run left behind: its exit status, every output line parsed as JSON (only in
// JSON mode), and the raw text.
struct Output {
  int status;
  std::vector<nlohmann::json> lines;
  std::string text;
};

// The stand-in armband runs a version older than the one carried, as an armband that is
// due an upgrade does (one that runs the carried version is left alone).
Output run(FakeLibraries& libs, UnattendedOptions options) {
  // Set on every call, so a FakeLibraries reused across runs starts each run from the same older
  // version.
  libs.band.version = "11.00.06";
  // The run writes to a temporary file, which is rewound and read back line by line once
  // run_unattended returns.
  std::FILE* out = std::tmpfile();
  SystemNotices notices;
  Output o;
  o.status = run_unattended(options, libs, notices, out);
  std::rewind(out);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out)) {
    o.text += buffer;
    if (options.json) o.lines.push_back(nlohmann::json::parse(buffer));
  }
  std::fclose(out);
  return o;
}

class Unattended : public ::testing::Test {
 protected:
  // The time scale is set for each test and put back to 0 afterwards, so the setting does not
  // reach tests outside this fixture.
  void SetUp() override { nv::platform::set_time_scale_for_tests(1000); }
  void TearDown() override { nv::platform::set_time_scale_for_tests(0); }
};

TEST_F(Unattended, JsonLinesOfASuccessfulUpgrade) {
  FakeLibraries libs;
  // An empty port makes the run scan for the armband; the second field turns on JSON lines.
  Output o = run(libs, {"", true, false});
  EXPECT_EQ(o.status, kExitUpgraded);
  // At least the welcome page, the scan, the upgrade page, some progress and the result line are
  // expected.
  ASSERT_GE(o.lines.size(), 5u);
  EXPECT_EQ(o.lines[0]["event"], "page");
  EXPECT_EQ(o.lines[0]["page"], "welcome");
  EXPECT_EQ(o.lines[0]["texts"].back(), "Version 11.00.07");
  EXPECT_EQ(o.lines[1]["event"], "scan");
  EXPECT_EQ(o.lines[1]["ports"], nlohmann::json::array({7}));
  EXPECT_EQ(o.lines[2]["page"], "upgrade");
  std::vector<std::string> stage_texts;
  int last_position = -1;
  // The stages are collected in order, and the position of the last line that carries one must
  // reach 100.
  for (const auto& line : o.lines) {
    if (line["event"] == "stage") stage_texts.push_back(line["text"]);
    if (line.contains("position")) last_position = line["position"];
  }
  EXPECT_EQ(last_position, 100);
  EXPECT_EQ(stage_texts.front(), "Checking battery level...");
  EXPECT_EQ(stage_texts.back(), "Done");
  const auto& result = o.lines.back();
  EXPECT_EQ(result["event"], "result");
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["port"], "COM7");
  EXPECT_EQ(result["port_type"], 16);
  EXPECT_EQ(result["settings_kept"], true);
}

TEST_F(Unattended, ExitStatusForEveryOutcome) {
  struct Case {
    std::vector<uint32_t> ports;
    int32_t list_result;
    int32_t upload_result;
    std::string port;
    int status;
  } cases[] = {
      {{}, 0, 0, "", kExitNoArmband},        {{3, 7}, 0, 0, "", kExitSeveralArmbands},
      {{}, -1, 0, "", kExitScanFailed},      {{7}, 0, -4, "", kExitHalted},
      {{}, 0, 0, "COM7", kExitUpgraded},     {{}, 0, 0, "\\\\.\\COM12", kExitUpgraded},
      {{}, 0, 0, "COMX", kExitUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.port);
    FakeLibraries libs;
    libs.band.ports = c.ports;
    libs.band.list_result = c.list_result;
    libs.band.upload_result = c.upload_result;
    Output o = run(libs, {c.port, true, false});
    EXPECT_EQ(o.status, c.status);
    // A usage error has no result line to check, so only its status is compared.
    if (c.status == kExitUsage) continue;
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back()["event"], "result");
    EXPECT_EQ(o.lines.back()["status"], c.status);
    if (c.status == kExitHalted) {
      EXPECT_EQ(o.lines.back()["halted_in"], "transfer");
      bool message = false;
      for (const auto& line : o.lines) message |= line["event"] == "message" && line["id"] == 1029;
      EXPECT_TRUE(message);
    }
  }
}

TEST_F(Unattended, PlainTextForPeople) {
  FakeLibraries libs;
  // A failing "file init" command must not stop the upgrade: the run below still ends upgraded.
  libs.band.fail["file init"] = -1;
  Output o = run(libs, {"", false, false});
  EXPECT_EQ(o.status, kExitUpgraded);
  EXPECT_NE(o.text.find("One armband was detected. It will be upgraded to firmware version 11.00.07.\n"),
            std::string::npos);
  EXPECT_NE(o.text.find("[########################################] 100% Done\n"), std::string::npos);
  EXPECT_NE(o.text.find("Firmware upgrade completed successfully.\n"), std::string::npos);
  EXPECT_NE(o.text.find("Click 'Finish' to close this window."), std::string::npos);
}

// A run that halts after the armband was changed keeps its settings and says how to
// have them back; the next run leaves armband and journal alone without --resume
// and writes them back with it.
TEST_F(Unattended, KeptSettingsWrittenBackOnlyWithTheFlag) {
  FakeLibraries libs;
  const std::string path = libs.state.journal_folder() + "upgrade-123456.journal";
  // Failing one setting write halts the run after the armband was already changed, so its settings
  // are kept in the journal.
  libs.band.fail["set stepgoalmsg Walk more"] = -1;
  Output first = run(libs, {"COM7", false, false});
  EXPECT_EQ(first.status, kExitHalted);
  EXPECT_NE(first.text.find("These settings were not written back to the armband: stepgoalmsg, eegoalmsg, "
                            "modgoalmsg, viggoalmsg, reminders 0-5.\nThey are kept in " +
                            path + ", and the next upgrade of this armband offers to write them back."),
            std::string::npos)
      << first.text;
  EXPECT_NE(first.text.find("The armband's settings are kept in " + path +
                            "; run again with --resume to write them back to the armband.\n"),
            std::string::npos)
      << first.text;
  const std::string kept = read_file(path);
  ASSERT_FALSE(kept.empty());

  // Failures are cleared, stepgoalmsg is blanked as if the armband lost it, and the recorded
  // writes are cleared so the later find sees only the restoring run's writes.
  libs.band.fail.clear();
  libs.band.params["stepgoalmsg"] = "";  // what the armband lost
  libs.band.sets.clear();
  // Only the calls made after this count are compared, so the second run is shown to do nothing
  // but identify the armband.
  const size_t calls_before = libs.band.calls_copy().size();
  Output waiting = run(libs, {"COM7", true, false});
  EXPECT_EQ(waiting.status, kExitJournalWaiting);
  const auto& result = waiting.lines.back();
  EXPECT_EQ(result["status"], kExitJournalWaiting);
  EXPECT_EQ(result["journal_outcome"], "waiting");
  EXPECT_EQ(result["journal"], path);
  EXPECT_EQ(result["halted_in"], "read-state");
  EXPECT_EQ(read_file(path), kept) << "left as it was";
  auto calls = libs.band.calls_copy();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(calls_before), calls.end()),
            (std::vector<std::string>{"port-type", "get version", "get capabilities", "get battery", "get serial"}))
      << "nothing but the identification";
  // Without JSON, the same waiting journal is explained in text, and the run leaves the journal in
  // place for the resume below.
  Output said = run(libs, {"COM7", false, false});
  EXPECT_NE(said.text.find("Settings of this armband from an earlier upgrade that did not finish are kept in " + path +
                           ".\nRun again with --resume to write them back to the armband, or move that "
                           "file away to upgrade with the settings the armband holds now.\n"),
            std::string::npos)
      << said.text;

  // With resume the kept settings are written back, stepgoalmsg among them, and the journal file
  // is removed.
  UnattendedOptions restore{"COM7", true, false};
  restore.resume = true;
  Output restored = run(libs, restore);
  EXPECT_EQ(restored.status, kExitUpgraded);
  EXPECT_EQ(restored.lines.back()["settings_restored"], true);
  EXPECT_EQ(restored.lines.back()["journal_outcome"], "removed");
  EXPECT_NE(std::find(libs.band.sets.begin(), libs.band.sets.end(), "set stepgoalmsg Walk more"), libs.band.sets.end());
  EXPECT_FALSE(std::filesystem::exists(path));

  // With nothing kept the flag changes nothing, and says so.
  Output plain = run(libs, {"COM7", false, false, true});
  EXPECT_EQ(plain.status, kExitUpgraded);
  EXPECT_NE(plain.text.find("No earlier upgrade of this armband kept settings on this computer; the settings it held "
                            "were used.\n"),
            std::string::npos)
      << plain.text;
}

// The printf fields of a text, in order.
std::vector<std::string> fields(const std::string& text) {
  // Matches a '%' with optional flags, width and precision, then a letter or '%'. A literal "%%"
  // therefore counts as a field too, and each translation must keep it.
  static const std::regex field("%[-0-9.]*[a-zA-Z%]");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// Console-only lines must not reuse a window text id. Each language must hold the same ids in the
// same order, each text non-empty and unlike the English, with the same printf fields in the same
// order.
TEST(ConsoleLines, EveryLanguageHoldsTheSameIdsAndFields) {
  const std::vector<uint32_t> english = console_line_ids(kEnglish);
  ASSERT_FALSE(english.empty());
  const std::vector<uint32_t> window = table_ids(kEnglish);
  for (uint32_t id : english) EXPECT_EQ(std::count(window.begin(), window.end(), id), 0) << id << " is a window text";
  for (uint32_t language : {kGerman, kFrench, kItalian, kSpanish}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(console_line_ids(language), english);
    LanguageStrings table(language);
    for (uint32_t id : english) {
      const std::string en = english_strings().text(id), tr = table.text(id);
      EXPECT_FALSE(tr.empty()) << id;
      EXPECT_NE(tr, en) << id;
      EXPECT_EQ(fields(tr), fields(en)) << id << ": " << tr;
      // The option names are typed as they stand.
      if (en.find("--resume") != std::string::npos) {
        EXPECT_NE(tr.find("--resume"), std::string::npos) << id << ": " << tr;
      }
    }
  }
}

// The texts of every page, the message boxes and the console's own lines come from the
// table the run is given.
TEST_F(Unattended, SpeaksTheLanguageOfItsTable) {
  // The German table is passed through options.strings. A failing setting write makes the run
  // halt, so the halted and journal-kept texts appear as well.
  const LanguageStrings& german = strings_for_locale("de_DE.UTF-8");
  FakeLibraries libs;
  libs.band.fail["set stepgoalmsg Walk more"] = -1;
  UnattendedOptions options{"", false, false};
  options.strings = &german;
  Output o = run(libs, options);
  EXPECT_EQ(o.status, kExitHalted);
  const std::string path = libs.state.journal_folder() + "upgrade-123456.journal";
  for (const std::string& expected :
       {german.text(text_id::kTitle), german.text(text_id::kScanCompleted),
        format_text(german.text(text_id::kConsoleUpgrading).c_str(), 7u, 16),
        german.text(text_id::kUpgradeHalted), german.text(text_id::kFinishHalted),
        format_text(german.text(text_id::kConsoleJournalKept).c_str(), path.c_str())}) {
    EXPECT_NE(o.text.find(expected), std::string::npos) << expected << "\n" << o.text;
  }
  EXPECT_NE(o.text.find("[message] Bei der Verbindung mit dem Armband ist ein Fehler aufgetreten."), std::string::npos)
      << o.text;
  // find is case-sensitive, so the German "Armband" does not match, and any remaining lowercase
  // "armband" comes from an English line.
  EXPECT_EQ(o.text.find("armband"), std::string::npos) << "no English line\n" << o.text;
}

}  // namespace
}  // namespace nv::wizard::test
