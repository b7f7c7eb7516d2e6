// Screenshots of every page, both dialogs and the questions, in English and German, as test artifacts
// (run on a real X server). The checks here are what a screenshot can prove by itself: the
// picture behind the page, white title text in the dark band, nothing drawn past the frame.
#include <QDir>
#include <QTest>

#include "window_fixture.h"

namespace nv::wizard::ui::test {
namespace {

QString artifacts() {
  QString dir = QStringLiteral(NVTEST_ARTIFACTS);
  QDir().mkpath(dir);
  return dir;
}

void save(QWidget* widget, const QString& name) {
  QApplication::processEvents();
  QImage image = widget->grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(artifacts() + "/" + name + ".png")) << name.toStdString();
}

class Screenshots : public WindowTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Screenshots, EveryPageAndBothDialogs) {
  const uint32_t language = GetParam();
  const QString tag = language == kGerman ? "de" : "en";
  UploadHold hold;
  hold_upload(hold);
  WizardSet& w = open(language);
  save(&w.window, tag + "-1-welcome");
  QImage page = w.welcome->grab().toImage();
  // The dark band behind the title, the light field below, the title's white text.
  EXPECT_LT(page.pixelColor(kPictureWidth - 3, 3).lightness(), 80);
  EXPECT_GT(page.pixelColor(kPictureWidth - 3, kPictureBandHeight + 20).lightness(), 200);
  QRect title = w.welcome->control(kTitleId)->geometry();
  int white = 0;
  for (int y = title.top(); y <= title.bottom() && y < kPictureBandHeight; ++y)
    for (int x = title.left(); x < title.left() + 200; ++x) white += page.pixelColor(x, y).lightness() > 230;
  EXPECT_GT(white, 20) << "white title text in the band";

  // Both dialogs and the cancel question, over the welcome page.
  ModalWatcher dialogs([&](QWidget* m) {
    save(m, tag + "-dialog-" + (m->objectName().isEmpty() ? QString("box") : m->objectName()));
    if (auto* box = qobject_cast<QMessageBox*>(m))
      press(box, QMessageBox::No);
    else
      m->close();
  });
  w.window.OpenAbout();
  w.window.OpenPreferences();
  w.window.cancel_button()->click();
  EXPECT_EQ(dialogs.seen(), 3);

  // Settings an earlier run kept: the upgrade page's question is photographed too.
  Journal kept;
  kept.serial = libraries.band.serial;
  std::string reason;
  ASSERT_TRUE(JournalStore().write(kept, reason)) << reason;
  to_scanned();
  save(&w.window, tag + "-2-scan");
  w.window.next_button()->click();
  ASSERT_TRUE(wait_until([&] { return hold.uploading.load(); }));
  wait_until([&] { return w.upgrade->bar()->position() > 0; }, 5000);
  save(&w.window, tag + "-3-upgrade-running");
  hold.release();
  ASSERT_TRUE(wait_until([&] { return w.window.next_button()->isEnabled(); }));
  save(&w.window, tag + "-3-upgrade-done");
  EXPECT_EQ(dialogs.names.back(), "message-1040");
  w.window.next_button()->click();
  save(&w.window, tag + "-4-finish");
  // The frame holds everything: the buttons lie inside the window below the page area.
  for (QPushButton* b : {w.window.back_button(), w.window.next_button(), w.window.finish_button()}) {
    EXPECT_TRUE(w.window.rect().contains(b->geometry()));
    EXPECT_GE(b->y(), w.window.page_area().bottom());
  }
  w.window.finish_button()->click();
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(kEnglish, kGerman),
                         [](const ::testing::TestParamInfo<uint32_t>& p) { return p.param == kGerman ? "German" : "English"; });

}  // namespace
}  // namespace nv::wizard::ui::test
