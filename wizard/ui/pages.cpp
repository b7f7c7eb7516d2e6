/*
 * Builds the wizard's four pages on WizardPage. Each initialise() places its texts at template
 * rectangles in dialog units, OnPageCreated() makes them follow the wizard's growth, and
 * OnShowPage() sets the frame's buttons. The welcome page offers once to finish an upgrade kept in
 * a journal. The scan page runs the engine's scan from the window's thread under a wait cursor,
 * then applies the buttons the scan's view asks for. The upgrade page gives the engine's event
 * queue a notifier that emits a signal; a queued connection drains the queue on the window's
 * thread.
 */
#include "norvale/wizard/ui/pages.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "norvale/wizard/ui/wizard_window.h"
#include "qt_text.h"

namespace nv::wizard::ui {

bool WelcomePage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  add_text(kIntroLine, QRect(7, 40, 260, 24), tr_id(nv::wizard::text_id::kWelcomeIntro));
  add_text(kNoteLine, QRect(7, 74, 260, 32), tr_id(nv::wizard::text_id::kWelcomeEraseNote))->setFont(italic_font());
  add_text(kPromptId, QRect(7, 122, 240, 8), tr_id(nv::wizard::text_id::kClickNextToContinue));
  add_text(kNotice1Id, QRect(7, 138, 240, 8), tr_id(nv::wizard::text_id::kNotice1));
  add_text(kNotice2Id, QRect(7, 147, 240, 8), tr_id(nv::wizard::text_id::kNotice2));
  // The literal stays unless welcome_version_line gives a line when the page is created.
  add_text(kVersionLine, QRect(7, 156, 240, 8), QStringLiteral("Version"));
  return true;
}

bool WelcomePage::OnPageCreated() {
  widen({kTitleId, kIntroLine, kNoteLine, kPromptId});
  // The bottom lines move down with the page area's growth, so they stay at its foot.
  move_down({kNotice1Id, kNotice2Id, kVersionLine});
  if (auto line = nv::wizard::welcome_version_line(engine())) set_text(kVersionLine, q(*line));
  return true;
}

void WelcomePage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(true);
  wizard()->ShowCancel(true);
  // offered_ is set before posting, so only the first showing asks.
  if (offered_) return;
  offered_ = true;
  // Posted, so that the window is on the screen under the question.
  QTimer::singleShot(0, this, &WelcomePage::offer_resume);
}

void WelcomePage::offer_resume() {
  const std::vector<nv::wizard::JournalStore::Lookup> kept = engine().journals().all();
  // Only the first kept journal is offered. Nothing is asked when the page is no longer active by
  // the time the posted call runs.
  if (kept.empty() || !active()) return;
  const nv::wizard::Journal& j = kept.front().journal;
  // English, like the other texts the window's tables do not hold.
  std::string text = nv::wizard::format_text(
      "An upgrade of the %s armband with serial number %u on COM%u did not finish (it stopped at the step "
      "\"%s\"); the armband's settings are kept in %s.\n\nFinish that upgrade now?\n\nYes: the wizard looks "
      "for the armband, completes its upgrade and writes its settings back.\nNo: the kept settings stay where "
      "they are.",
      nv::wizard::model_name(j.port_type), j.serial, j.port, j.stage.c_str(), kept.front().path.c_str());
  // exec() makes the question modal; the object name lets tests find the box.
  QMessageBox box(QMessageBox::Question, wizard()->windowTitle(), q(text), QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::Yes);
  box.setObjectName(QStringLiteral("resume-offer"));
  if (box.exec() != QMessageBox::Yes) {
    engine().log().log("The upgrade kept in %s is not finished now; the journal stays.\n", kept.front().path.c_str());
    return;
  }
  engine().log().log("Finishing the upgrade kept in %s.\n", kept.front().path.c_str());
  // The rule is set before OnNext, so the scan and upgrade that follow run with the journal's
  // settings to be written back.
  engine().set_journal_rule(nv::wizard::JournalRule::WriteBack);
  wizard()->OnNext();
}

bool ScanPage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  set_rect(kTitleId, QRect(7, 7, 281, 24));
  add_text(kMessageLine, QRect(7, 40, 281, 8));
  add_text(kResultLine, QRect(7, 60, 281, 16));
  add_text(kPromptLine, QRect(7, 80, 281, 8));
  // The engine's own scan page does the work; this widget only shows its view.
  scan_ = std::make_unique<nv::wizard::ScanPage>(engine());
  return true;
}

bool ScanPage::OnPageCreated() {
  widen({kTitleId, kMessageLine, kResultLine, kPromptLine});
  return true;
}

void ScanPage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowCancel(false);
  // Back, Next and Cancel are all off while the scan runs.
  scan_->show();
  // Posted, so that the page is on the screen before the scan begins.
  QTimer::singleShot(0, this, &ScanPage::scan);
}

void ScanPage::scan() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Called by the engine as the view changes; repaint() paints at once rather than when the event
  // loop next runs.
  auto show_view = [this] {
    const auto& v = scan_->view();
    if (auto* l = qobject_cast<QLabel*>(control(kMessageLine))) l->setText(q(v.message));
    if (auto* l = qobject_cast<QLabel*>(control(kResultLine))) l->setText(q(v.result));
    if (auto* l = qobject_cast<QLabel*>(control(kPromptLine))) l->setText(q(v.hint));
    update();
    repaint();
  };
  scan_->run(show_view);
  const nv::wizard::ButtonState& b = scan_->view().buttons;
  // Finish takes precedence and leaves Back and Next as they were. Cancel can only be shown here;
  // OnShowPage hid it.
  if (b.finish) {
    wizard()->ShowFinish(true);
  } else {
    wizard()->EnableBack(b.back);
    wizard()->EnableNext(b.next);
    if (b.cancel) wizard()->ShowCancel(true);
  }
  QApplication::restoreOverrideCursor();
  // Counted after the cursor is restored, so a test waiting on the count sees the finished state.
  ++scans_;
}

UpgradePage::~UpgradePage() {
  // Nothing is emitted on this object once it is going: later events wait in the queue.
  if (page_) page_->queue().set_notify({});
}

bool UpgradePage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  set_rect(kTitleId, QRect(7, 7, 281, 24));
  add_text(kMessageLine, QRect(7, 40, 281, 10));
  bar_ = new TextProgressCtrl(this);
  bar_->set_border(true);
  add_control(kProgressId, bar_, QRect(7, 62, 281, 14));
  add_text(kNoteLine, QRect(7, 90, 281, 20));
  // The bar runs 0 to 100 and starts empty, its text hidden until a view asks for it.
  bar_->set_range(0, 100);
  bar_->show_text(false);
  bar_->set_position(0);
  page_ = std::make_unique<nv::wizard::UpgradePage>(engine());
  // The connection is made before the notifier is set, so no emission is lost. Queued delivery
  // runs drain on this object's thread, whichever thread emits.
  connect(this, &UpgradePage::events_waiting, this, &UpgradePage::drain, Qt::QueuedConnection);
  page_->queue().set_notify([this] { emit events_waiting(); });
  return true;
}

bool UpgradePage::OnPageCreated() {
  widen({kTitleId, kMessageLine, kNoteLine, kProgressId});
  return true;
}

void UpgradePage::OnShowPage() {
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowCancel(false);
  page_->activate();
}

// Cancel is refused while the engine's worker runs.
bool UpgradePage::OnCancelRequest() { return !page_->worker_running(); }

void UpgradePage::drain() {
  // The page's view is shown after each event handled.
  page_->drain([this](const nv::wizard::PageEvent&) { show_view(); });
}

void UpgradePage::show_view() {
  const auto& v = page_->view();
  // An id of 0 means an empty text.
  set_text(kMessageLine, v.message_id ? tr_id(v.message_id) : QString());
  set_text(kNoteLine, v.note_id ? tr_id(v.note_id) : QString());
  bar_->set_text(v.bar_text_id ? tr_id(v.bar_text_id) : QString());
  bar_->show_text(v.bar_text_visible);
  bar_->set_position(static_cast<int>(v.position));
  wizard()->EnableBack(v.buttons.back);
  wizard()->EnableNext(v.buttons.next);
  // Finish wins over Cancel; with neither, Cancel is hidden.
  if (v.buttons.finish)
    wizard()->ShowFinish(true);
  else if (v.buttons.cancel)
    wizard()->ShowCancel(true);
  else
    wizard()->ShowCancel(false);
}

bool FinishPage::initialise() {
  SetBackground(page_picture(), Qt::black, Qt::white);
  set_rect(kTitleId, QRect(7, 7, 287, 24));
  add_text(kMessageLine, QRect(7, 40, 260, 60));
  add_text(kMakerLine, QRect(7, 106, 287, 8));
  link_ = new CStaticLink(this);
  // kFit sizes the link to its text rather than to the template's width.
  add_control(kLinkId, link_, QRect(7, 116, 287, 8), TemplateLayout::kFit);
  return true;
}

bool FinishPage::OnPageCreated() {
  widen({kTitleId, kMessageLine});
  return true;
}

void FinishPage::OnShowPage() {
  set_text(kMessageLine, nv::wizard::finish_message_id(engine()));
  set_text(kMakerLine, nv::wizard::text_id::kMaker);
  link_->setText(tr_id(nv::wizard::text_id::kMakerAddress));
  // The link is laid out for its new text before set_text repaints the page.
  lay_out_now();  // the link fits its new text
  set_text(kLinkId, link_->text());
  wizard()->EnableBack(false);
  wizard()->EnableNext(false);
  wizard()->ShowFinish(true);
}

}  // namespace nv::wizard::ui
