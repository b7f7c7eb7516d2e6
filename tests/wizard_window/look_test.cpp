// The look's own controls, the string tables and start-up, without a whole wizard run.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "norvale/wizard/ui/startup.h"
#include "norvale/wizard/version_option.h"
#include "window_fixture.h"

namespace nv::wizard::ui::test {
namespace {

TEST(TextProgressCtrlTest, PaintsInverseTextAndRedrawsOnlyOnWidthChange) {
  TextProgressCtrl bar;
  bar.resize(200, 20);
  bar.set_bar_colour(QColor(0, 0, 200));
  bar.set_background_colour(QColor(255, 255, 255));
  bar.show();
  QApplication::processEvents();

  // 50 of 0..100: half filled, the percentage inside.
  bar.set_position(50);
  EXPECT_EQ(bar.filled_width(), 100);
  QImage image = bar.grab().toImage();
  EXPECT_EQ(image.pixelColor(5, 2), QColor(0, 0, 200));
  EXPECT_EQ(image.pixelColor(195, 2), QColor(255, 255, 255));
  // Text over the filled part in the background colour, over the empty part in the bar colour.
  bar.set_text("XXXXXXXXXXXXXXXX");
  image = bar.grab().toImage();
  // Antialiased glyph edges blend; the glyphs' cores are the pure colours.
  int light_in_filled = 0, blue_in_empty = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 100; ++x) light_in_filled += image.pixelColor(x, y).lightness() > 200;
    for (int x = 100; x < 200; ++x) {
      QColor c = image.pixelColor(x, y);
      blue_in_empty += c.blue() > 150 && c.red() < 120 && c.green() < 120;
    }
  }
  EXPECT_GT(light_in_filled, 10);
  EXPECT_GT(blue_in_empty, 10);

  // The same position twice, or one that fills the same pixels: one redraw.
  int before = bar.paint_count();
  bar.set_position(60);
  bar.set_position(60);
  bar.set_position(60);
  EXPECT_EQ(bar.paint_count(), before + 1);
  EXPECT_EQ(bar.set_position(61), 60);  // 122 pixels: a new width, a redraw
  EXPECT_EQ(bar.paint_count(), before + 2);

  // An empty range paints nothing.
  bar.set_range(10, 10);
  before = bar.paint_count();
  bar.repaint();
  EXPECT_EQ(bar.paint_count(), before);
}

TEST(TextProgressCtrlTest, PercentageWhenNoTextAndDefaultColours) {
  TextProgressCtrl bar;
  bar.resize(300, 24);
  bar.set_range(0, 200);
  bar.show();
  bar.set_position(100);
  QImage with_percent = bar.grab().toImage();
  // Default colours: highlight filled, window colour empty.
  EXPECT_EQ(with_percent.pixelColor(2, 2), bar.palette().color(QPalette::Highlight));
  EXPECT_EQ(with_percent.pixelColor(297, 2), bar.palette().color(QPalette::Base));
  // The text drawn is "50%": the same pixels as a bar told that text.
  TextProgressCtrl same;
  same.resize(300, 24);
  same.set_range(0, 200);
  same.set_text("50%");
  same.show();
  same.set_position(100);
  EXPECT_EQ(with_percent, same.grab().toImage());
  bar.show_text(false);
  EXPECT_NE(with_percent, bar.grab().toImage());
}

TEST(StaticLinkTest, OpensItsTextOrBeeps) {
  CStaticLink link;
  link.setText("https://www.norvale.example/support");
  std::vector<QString> opened;
  int beeps = 0;
  bool opener_answers = false;
  link.set_opener([&](const QString& t) {
    opened.push_back(t);
    return opener_answers;
  });
  link.set_beeper([&] { ++beeps; });
  link.resize(300, 20);
  link.show();
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(link.font().underline());

  QTest::mouseClick(&link, Qt::LeftButton);  // nothing opens: a beep, the colour stays
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(link.colour(), CStaticLink::unopened_colour());
  opener_answers = true;
  link.setFocus();
  QTest::keyClick(&link, Qt::Key_Space);  // space acts as a click
  EXPECT_EQ(link.colour(), CStaticLink::opened_colour());
  EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(128, 0, 128));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "https://www.norvale.example/support");
  link.set_address("https://other.example/");
  QTest::mouseClick(&link, Qt::LeftButton);
  EXPECT_EQ(opened.back(), "https://other.example/");
  EXPECT_EQ(beeps, 1);
}

// The printf fields of a text, in order.
QStringList fields(const std::string& text) {
  QStringList out;
  auto it = QRegularExpression("%[-0-9.]*[a-zA-Z%]").globalMatch(QString::fromStdString(text));
  while (it.hasNext()) out << it.next().captured();
  return out;
}

TEST(StringTables, EveryLanguageHoldsTheSameIdsAndFields) {
  std::vector<uint32_t> english = table_ids(kEnglish);
  ASSERT_EQ(english.size(), 50u);
  for (uint32_t language : {kGerman, kFrench, kItalian, kSpanish}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(table_ids(language), english);
    LanguageStrings table(language);
    for (uint32_t id : english) {
      std::string en = english_strings().text(id), tr = table.text(id);
      EXPECT_FALSE(tr.empty()) << id;
      EXPECT_EQ(fields(tr), fields(en)) << id << ": " << tr;
      EXPECT_EQ(QString::fromStdString(tr).count('&'), QString::fromStdString(en).count('&')) << id;
      bool same_everywhere = id == 1032 || id == 1033 || id == 113;
      if (same_everywhere) {
        EXPECT_EQ(tr, en) << id;
      } else if (id != 1024 && en.size() > 8) {
        EXPECT_NE(tr, en) << id;
      }
    }
  }
}

TEST(StringTables, UserLanguagePicksTheTable) {
  struct {
    const char* locale;
    uint32_t language;
  } cases[] = {{"de_DE", kGerman}, {"de_AT.UTF-8", kGerman}, {"fr_CA", kFrench}, {"it", kItalian},
               {"es-MX", kSpanish}, {"en_US", kEnglish},   {"pt_BR", kEnglish}, {"C", kEnglish},
               {"", kEnglish},      {"desk", kEnglish}};
  for (const auto& c : cases) EXPECT_EQ(strings_for_locale(c.locale).language(), c.language) << c.locale;
  EXPECT_EQ(strings_for_locale("de_DE").text(1023), "Fertig stellen");
}

TEST(VersionOption, Forms) {
  struct {
    std::vector<std::string> args;
    bool present;
    const char* path;
  } cases[] = {
      {{"version"}, true, ""},
      {{"/version"}, true, ""},
      {{"-VERSION:out.txt"}, true, "out.txt"},
      {{"/Version:  list file.txt  "}, true, "list file.txt"},
      {{"version:"}, true, ""},
      {{"versions"}, true, ""},
      {{"versionfoo:a:b"}, true, "a:b"},
      {{"vers"}, false, ""},
      {{"xversion"}, false, ""},
      {{"--version"}, false, ""},  // only one leading mark is dropped
      {{"other", "/version:x"}, true, "x"},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    auto option = parse_version_option(c.args);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(option.present, c.present) << joined;
    EXPECT_EQ(option.output_path, c.path) << joined;
  }
}

QString program() { return QStringLiteral(NVTEST_BANDWIZARD); }

TEST(Startup, VersionListingToStandardOutputAndFile) {
  QProcess p;
  p.start(program(), {"version"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  QString listed = QString::fromUtf8(p.readAllStandardOutput());
  QTemporaryDir dir;
  QString file = dir.filePath("versions.txt");
  p.start(program(), {"/VERSION: " + file + " "});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), listed);
  // The carried images, in their order.
  QStringList keys;
  for (const QString& l : listed.split('\n', Qt::SkipEmptyParts)) keys << l.section('=', 0, 0);
  QStringList expected = {"FIRMWARE_GL24", "FIRMWARE_MIDGE", "FIRMWARE_VX35", "FIRMWARE_VX31"};
  if (!keys.isEmpty()) {
    EXPECT_EQ(keys, expected);
  }
}

// --help and --version answer and end, with a display or without one (the window is
// never opened for them); an unknown option is a bad command line; a listing replaces
// only an earlier listing, never someone else's file.
TEST(Startup, AnswersHelpAndVersionWithoutAWindowAndRefusesOthersFiles) {
  for (bool display : {false, true}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
    struct Case {
      QString arg;
      int status;
      const char* out;
      const char* err;
    };
    for (const Case& c : {Case{"--help", 0, "usage: bandwizard", ""}, Case{"--version", 0, "bandwizard 0.", ""},
                          Case{"--no-such-option", 64, "", "bandwizard: unknown option --no-such-option"}}) {
      QProcess p;
      p.setProcessEnvironment(env);
      p.start(program(), {c.arg});
      ASSERT_TRUE(p.waitForFinished(60000)) << c.arg.toStdString() << (display ? " (display)" : "");
      EXPECT_EQ(p.exitCode(), c.status) << c.arg.toStdString();
      EXPECT_EQ(p.readAllStandardOutput().toStdString().rfind(c.out, 0), 0u) << c.arg.toStdString();
      EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(c.err)) << c.arg.toStdString();
    }
  }

  QTemporaryDir dir;
  const QString mine = dir.filePath("notes.txt"), listing = dir.filePath("versions.txt");
  for (const QString& file : {mine, listing}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file == mine ? "my own notes\n" : "FIRMWARE_GL24=01.00.00\n");
  }
  QProcess p;
  p.start(program(), {"version:" + mine});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("is not a version listing"));
  QFile kept(mine);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("my own notes\n"));

  p.start(program(), {"version:" + listing});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  QFile replaced(listing);
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_NE(replaced.readAll(), QByteArray("FIRMWARE_GL24=01.00.00\n")) << "an earlier listing is replaced";
}

// The console mode takes the user's language from the environment, as the window does.
TEST(Startup, UnattendedSpeaksTheUsersLanguage) {
  QTemporaryDir system;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LC_MESSAGES"}) env.remove(name);
  env.insert("LANG", "de_DE.UTF-8");
  env.insert("NORVALE_SYSTEM_ROOT", system.path());  // an empty system: no armband anywhere
  env.insert("NORVALE_DEVICE_DIR", system.path());
  env.insert("NORVALE_TIME_SCALE", "100");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program(), {"--unattended"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString said = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_TRUE(p.exitCode() == 2 || p.exitCode() == 4) << p.exitCode() << " " << said.toStdString();
  const LanguageStrings& german = strings_for_locale("de_DE");
  for (uint32_t id : {nv::wizard::text_id::kTitle, nv::wizard::text_id::kWelcomeIntro})
    EXPECT_TRUE(said.contains(QString::fromStdString(german.text(id)))) << id << "\n" << said.toStdString();
}

// Runs the program and lets this process's event loop answer it meanwhile.
int run_second_start(const QString& name, int timeout_ms = 30000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NORVALE_WIZARD_INSTANCE", name);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  p.start(program(), {});
  loop.exec();
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitCode();
}

TEST_F(WindowTest, SecondStartBringsTheWizardOrItsOpenBoxToTheFront) {
  QString name = "nvtest-wizard-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  SingleInstance first(name);
  ASSERT_TRUE(first.claim());
  SingleInstance other(name);
  EXPECT_FALSE(other.claim()) << "one instance per name";

  // Too early: the running wizard's window is not initialised yet. Nothing comes forward.
  EXPECT_EQ(run_second_start(name), 0);

  WizardSet& w = open();
  // The names are taken at once: a box brought forward is gone by the time the test looks.
  std::vector<QWidget*> fronted;
  std::vector<QString> fronted_names;
  first.listen([&] {
    QWidget* front = bring_to_front(w.window);
    fronted.push_back(front);
    fronted_names.push_back(front ? front->objectName() : QString());
  });
  w.window.showMinimized();
  EXPECT_EQ(run_second_start(name), 0);
  ASSERT_EQ(fronted.size(), 1u);
  EXPECT_EQ(fronted[0], &w.window);
  EXPECT_FALSE(w.window.isMinimized());

  // With the About box open, the box is the window brought forward with the wizard.
  int seen = 0;
  ModalWatcher watcher([&](QWidget* m) {
    ++seen;
    EXPECT_EQ(run_second_start(name), 0);
    m->close();
  });
  QTest::keyClick(&w.window, Qt::Key_F1);
  ASSERT_EQ(seen, 1);
  ASSERT_EQ(fronted.size(), 2u);
  EXPECT_EQ(fronted_names[1], "about-box");
}

}  // namespace
}  // namespace nv::wizard::ui::test
