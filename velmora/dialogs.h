#pragma once

// The small dialogs every command shares: the waiting window (dialog 133), the login password prompt (dialog
// 135) and the About box (dialog 100).

#include <QDialog>

#include <atomic>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
struct DEVICEENTRY;

namespace velmora {

// Fixes a dialog's size from dialog units of its font (a quarter of the average character width across, an
// eighth of the character height down), never smaller than its layout needs.
void SetDialogUnits(QDialog& dialog, int width, int height);

// Waits `ms` milliseconds while the window thread goes on with its events (a modal window keeps the input away).
void Pause(int ms);

}  // namespace velmora

// The waiting window shown while a long command runs. It is application-modal: while it is up, the main window
// takes no input, so nothing the user does meanwhile acts on the command or after it.
class CWaitDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CWaitDlg(QWidget* parent);
  // Sets the caption and shows the window.
  void Open(const QString& caption);
  // Gives the window a Cancel button (searches and uploads, which the library can stop). Pressing it raises the
  // flag that Cancelled() reads from any thread.
  void OfferCancel();
  bool Cancelled() const { return cancelled_.load(); }
  const std::atomic<bool>* CancelFlag() const { return &cancelled_; }

  // Shows the progress of an upload. Stage 20 (sending) shows its percentage; during stage 40 (the device storing)
  // the library's percentage is the time-out used, not progress, so that stage shows as busy.
  void SetProgress(int stage, int percent);

 protected:
  // Escape and the window's close button do not end a command.
  void reject() override {}

 private:
  QString text_;
  std::atomic<bool> cancelled_{false};
  QPushButton* cancel_;
  QLabel* label_;
  QLabel* stage_;  // the upload's stage in words, above the bar, where it stays readable
  QProgressBar* bar_;
};

// Password Check (dialog 135).
class CPasswordDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CPasswordDlg(QWidget* parent);
  QString Password() const;

 private:
  QLineEdit* edit_;
};

// About Velmora (dialog 100).
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent);
};

// Gets the login password for the entry's device into password[17] (empty when the device has none); false means
// the user cancelled and the command must stop.
bool AskLoginPassword(QWidget* parent, const DEVICEENTRY& entry, char password[17]);
