/*
 * Builds the small dialogs every command shares, and their helpers. Each constructor sets a font,
 * tags controls with numeric object names through WithId, lays them out, and only then fixes the
 * window size with SetDialogUnits, so the size can allow for the finished layout. CWaitDlg starts
 * with its text alone; OfferCancel and the first SetProgress call reveal the Cancel button and the
 * progress bar, and each regrows the fixed size. AskLoginPassword shows CPasswordDlg only when the
 * entry's kernel info carries the password flag, and copies what was typed into the caller's
 * buffer.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <new>

#include "entry.h"
#include "prompts.h"
#include "resource.h"

namespace velmora {

void SetDialogUnits(QDialog& dialog, int width, int height) {
  const QFontMetrics fm(dialog.font());
  // Integer arithmetic, truncating: with an average character width of 8 and a height of 16, 129
  // by 30 units gives 129*8/4 = 258 by 30*16/8 = 60 pixels.
  const QSize wanted(width * fm.averageCharWidth() / 4, height * fm.height() / 8);
  // expandedTo keeps the larger of each dimension, so a font whose hint exceeds the unit size
  // still gets room for every control.
  dialog.setFixedSize(wanted.expandedTo(dialog.sizeHint()));
}

namespace {

QFont DialogFont(const char* family, int points) {
  QFont font(family, points);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QWidget* WithId(QWidget* widget, int id) {
  // The id becomes the object name as decimal text, so 2 names the widget "2".
  widget->setObjectName(QString::number(id));
  return widget;
}

}  // namespace
}  // namespace velmora

using namespace velmora;

CWaitDlg::CWaitDlg(QWidget* parent)
    : QDialog(parent),
      text_(kWaitText),
      cancel_(new QPushButton(kCancel)),
      label_(new QLabel),
      stage_(new QLabel),
      bar_(new QProgressBar) {
  setFont(DialogFont("System", 10));
  WithId(label_, kWaitTextId);
  label_->setText(text_);
  label_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  stage_->setObjectName("stage");
  stage_->setAlignment(Qt::AlignCenter);
  layout->addWidget(stage_);
  bar_->setObjectName("progress");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  // Only an upload reports progress; a search shows the text alone.
  stage_->hide();
  bar_->hide();
  WithId(cancel_, 2);
  cancel_->setAutoDefault(false);
  cancel_->hide();
  layout->addWidget(cancel_, 0, Qt::AlignCenter);
  // Disabling the button after the first press stops repeat presses; the flag stays raised for the
  // rest of the dialog's life.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancelled_ = true;
    cancel_->setEnabled(false);
    stage_->setText(kCancelling);
    stage_->show();
  });
  SetDialogUnits(*this, 129, 30);
}

void CWaitDlg::OfferCancel() {
  cancel_->show();
  // The fixed size set in the constructor would clip the newly shown button, so the size is fixed
  // again from the grown hint.
  setFixedSize(size().expandedTo(sizeHint()));
}

void CWaitDlg::SetProgress(int stage, int percent) {
  if (Cancelled()) return;  // "Cancelling..." stays until the library has stopped
  if (stage == 40) {
    stage_->setText(kProgressStoring);
    // A range of 0 to 0 makes QProgressBar show its busy indicator instead of a value.
    bar_->setRange(0, 0);  // busy
  } else {
    // A percentage of 130 shows as 100 and one of -5 as 0.
    const int sent = std::clamp(percent, 0, 100);
    stage_->setText(QString(kProgressSending).arg(sent));
    bar_->setRange(0, 100);
    bar_->setValue(sent);
  }
  // Only the first call reveals the stage line and the bar and regrows the window; later calls
  // just update them.
  if (bar_->isHidden()) {
    stage_->show();
    bar_->show();
    setFixedSize(size().expandedTo(sizeHint()));
  }
}

void velmora::Pause(int ms) {
  // A local event loop keeps window events flowing during the wait, where a sleep would freeze the
  // window.
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void CWaitDlg::Open(const QString& caption) {
  setWindowTitle(caption);
  // Modality is set before show because Qt ignores a modality change on a window that is already
  // visible.
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent), edit_(new QLineEdit) {
  setWindowTitle(kPasswordCaption);
  setFont(DialogFont("Arial", 10));
  WithId(edit_, kPasswordEditId);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMaxLength(kMaxPasswordLength);
  auto* buttons = new QDialogButtonBox;
  // The "default" property makes the OK button the one Enter presses.
  WithId(buttons->addButton(kOk, QDialogButtonBox::AcceptRole), 1)->setProperty("default", true);
  WithId(buttons->addButton(kCancel, QDialogButtonBox::RejectRole), 2);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(kPasswordLine1));
  layout->addWidget(new QLabel(kPasswordLine2));
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  SetDialogUnits(*this, 159, 60);
}

QString CPasswordDlg::Password() const { return edit_->text(); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kAboutCaption);
  setFont(DialogFont("MS Sans Serif", 8));
  auto* icon = new QLabel;
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
  icon->setObjectName("icon");
  auto* ok = new QPushButton(kOk);
  WithId(ok, 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(icon);
  layout->addWidget(new QLabel(kAboutText), 1);
  layout->addWidget(ok, 0, Qt::AlignTop);
  SetDialogUnits(*this, 235, 55);
}

bool AskLoginPassword(QWidget* parent, const DEVICEENTRY& entry, char password[17]) {
  password[0] = '\0';
  // No kernel info or no password flag leaves the empty password and lets the command go on.
  if (entry.kernel == nullptr || (entry.kernel->flags & DSC_KERNEL_FLAG_PASSWORD) == 0) return true;
  auto* prompt = new (std::nothrow) CPasswordDlg(parent);
  // Failing to allocate the prompt only warns; the command still goes on, with an empty password.
  if (prompt == nullptr) {
    Tell(parent, kErrorCreatingDialog, MessageKind::kWarning);
    return true;
  }
  if (UserPrompts().RunModal(*prompt) != QDialog::Accepted) {
    Tell(parent, kNeedPassword, MessageKind::kWarning);
    delete prompt;
    return false;
  }
  // The text is cut to kMaxPasswordLength Latin-1 bytes, and the terminator goes right after the
  // bytes copied.
  const QByteArray typed = prompt->Password().toLatin1().left(kMaxPasswordLength);
  std::memcpy(password, typed.constData(), static_cast<size_t>(typed.size()));
  password[typed.size()] = '\0';
  delete prompt;
  return true;
}
