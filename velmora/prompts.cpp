/*
 * Routes message boxes and modal dialogs through the installed Prompts object, which is the real
 * implementation unless SetUserPrompts swapped in another. The free builder functions make the
 * boxes and the file dialog that the real methods run. Tell hands each message text to an optional
 * listener before showing it, and ShowMessage passes that work to the window thread through
 * OnWindowThread.
 */
#include "prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "resource.h"
#include "worker.h"

namespace velmora {
namespace {

Prompts g_real;
// Starts at the built-in real prompts, so UserPrompts never returns null; SetUserPrompts falls
// back here when given null.
Prompts* g_installed = &g_real;
std::function<void(const QString&)> g_listener;

}  // namespace

std::unique_ptr<QMessageBox> MessageBoxFor(QWidget* parent, const QString& text, MessageKind kind) {
  // kSuccess maps to Information, kWarning to Warning, and any other kind to Critical.
  const QMessageBox::Icon icon = kind == MessageKind::kSuccess   ? QMessageBox::Information
                                 : kind == MessageKind::kWarning ? QMessageBox::Warning
                                                                 : QMessageBox::Critical;
  return std::make_unique<QMessageBox>(icon, kAppTitle, text, QMessageBox::Ok, parent);
}

std::unique_ptr<QMessageBox> QuestionBoxFor(QWidget* parent, const QString& caption, const QString& text,
                                            const QString& informative) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                                           parent);
  box->setInformativeText(informative);
  // Enter must never answer Yes to a question that destroys something.
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

void Prompts::Message(QWidget* parent, const QString& text, MessageKind kind) { MessageBoxFor(parent, text, kind)->exec(); }

int Prompts::RunModal(QDialog& dialog) { return dialog.exec(); }

std::unique_ptr<QFileDialog> FileDialogFor(QWidget* parent, const QString& title, const QString& folder,
                                           const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, folder, filter);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  return dialog;
}

QString Prompts::OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
  std::unique_ptr<QFileDialog> dialog = FileDialogFor(parent, title, folder, filter);
  // A cancel, or an accept with no selection, yields an empty text, which callers read as
  // cancelled.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().first();
}

QString Prompts::SaveFileName(QWidget* parent, const QString& title, const QString& filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets .csv appended by the dialog.
  dialog.setDefaultSuffix("csv");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

bool Prompts::Question(QWidget* parent, const QString& caption, const QString& text, const QString& informative) {
  return QuestionBoxFor(parent, caption, text, informative)->exec() == QMessageBox::Yes;
}

Prompts& UserPrompts() { return *g_installed; }

void SetUserPrompts(Prompts* prompts) { g_installed = prompts != nullptr ? prompts : &g_real; }

void Tell(QWidget* parent, const QString& text, MessageKind kind) {
  // The listener gets the text before the modal box runs, so it is recorded even when the
  // installed prompts show no box.
  if (g_listener) g_listener(text);
  UserPrompts().Message(parent, text, kind);
}

void SetMessageListener(std::function<void(const QString&)> listener) { g_listener = std::move(listener); }

void ShowMessage(QWidget* parent, const QString& text, MessageKind kind) {
  OnWindowThread([parent, &text, kind] { Tell(parent, text, kind); });
}

void ReportFailure(QWidget* parent, const char* export_name, int result) {
  // For example, export "dsc_Login" with result -2 gives "dsc_Login() fail, error code: -2.".
  ShowMessage(parent, QString::asprintf(kFailFormat, export_name, result), MessageKind::kFailure);
}

}  // namespace velmora
