#pragma once

// The one way by which Velmora's message boxes and modal dialogs reach the user. The program installs the real
// one; tests install a scripted one that records the messages and answers the dialogs.

#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace velmora {

// What a message reports; it chooses the box's icon.
enum class MessageKind {
  kSuccess,  // information icon
  kWarning,  // warning icon: the user can put it right
  kFailure,  // critical icon: a command failed
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal message box with an OK button, captioned with the application title.
  virtual void Message(QWidget* parent, const QString& text, MessageKind kind);
  // Runs the dialog modally; returns its result (QDialog::Accepted when it ended with OK).
  virtual int RunModal(QDialog& dialog);
  // The open-file dialog for an existing file, opening in `folder` (empty: the dialog's default); an empty text
  // when the user cancels.
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
  // The save-file dialog; an empty text when the user cancels.
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& filter);
  // A modal Yes/No question with its own caption and an informative text under it; No is the default button.
  // True for Yes.
  virtual bool Question(QWidget* parent, const QString& caption, const QString& text, const QString& informative);
};

// The boxes and the file dialog the real prompts run.
std::unique_ptr<QFileDialog> FileDialogFor(QWidget* parent, const QString& title, const QString& folder,
                                           const QString& filter);
std::unique_ptr<QMessageBox> MessageBoxFor(QWidget* parent, const QString& text, MessageKind kind);
std::unique_ptr<QMessageBox> QuestionBoxFor(QWidget* parent, const QString& caption, const QString& text,
                                            const QString& informative);

// The installed prompts (the real ones unless a test installed its own).
Prompts& UserPrompts();
// Installs `prompts` (null: the real ones again); the caller keeps ownership.
void SetUserPrompts(Prompts* prompts);

// Shows a message on the window thread, and hands its text to the listener (the status bar's last result).
void Tell(QWidget* parent, const QString& text, MessageKind kind);
void SetMessageListener(std::function<void(const QString&)> listener);

// Shows a message from any thread: off the window thread it waits until the user has closed it.
void ShowMessage(QWidget* parent, const QString& text, MessageKind kind);
// Shows "<export>() fail, error code: <result>." (from any thread, as ShowMessage).
void ReportFailure(QWidget* parent, const char* export_name, int result);

}  // namespace velmora
