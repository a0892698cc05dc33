// The captions as the X server sees them (_NET_WM_NAME and WM_NAME of the real windows), under Xvfb: each is the
// program's own text, with nothing appended.
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

#include "app.h"
#include "cfgsheet.h"
#include "dialogs.h"
#include "fixture.h"
#include "prompts.h"

namespace {

using namespace velmora;

// The value of a text property of an X window, as xprop prints it.
QString WindowProperty(WId window, const char* property) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window), property});
  if (!xprop.waitForFinished(10000)) return "(xprop did not finish)";
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const QRegularExpressionMatch m = QRegularExpression(R"re(= "(.*)"$)re").match(out);
  return m.hasMatch() ? m.captured(1) : out;
}

void ExpectTitle(QWidget& window, const char* title) {
  SCOPED_TRACE(title);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // What the server holds is set by the time the window is mapped; give the property a moment all the same.
  QString name = WindowProperty(window.winId(), "_NET_WM_NAME");
  for (int i = 0; i < 20 && name != title; ++i) {
    QTest::qWait(50);
    name = WindowProperty(window.winId(), "_NET_WM_NAME");
  }
  EXPECT_EQ(name.toStdString(), title);
  EXPECT_EQ(WindowProperty(window.winId(), "WM_NAME").toStdString(), title);
  window.hide();
}

TEST(WindowTitles, EveryCaptionIsExactlyTheProgramsText) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  auto* app = static_cast<CPelgrinApp*>(QCoreApplication::instance());
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& frame = *app->MainFrame();
  ExpectTitle(frame, "Halvesk");
  frame.show();

  CSearchIPDlg search(&frame);
  ExpectTitle(search, "Search by IP Address");
  CCfgSheet sheet(&frame);
  ExpectTitle(sheet, "Configuration");
  CPasswordDlg password(&frame);
  ExpectTitle(password, "Password Check");
  CAboutDlg about(&frame);
  ExpectTitle(about, "About Velmora");
  CWaitDlg wait(&frame);
  wait.setWindowTitle(kBroadcastSearching);
  ExpectTitle(wait, "Broadcast Searching...");
  std::unique_ptr<QMessageBox> message = MessageBoxFor(&frame, "Upgrade AP OK!", MessageKind::kSuccess);
  ExpectTitle(*message, "Halvesk");
  std::unique_ptr<QMessageBox> question = QuestionBoxFor(&frame, kWarningCaption, kEraseQuestion, "unit");
  ExpectTitle(*question, "Warning");
  std::unique_ptr<QFileDialog> file = FileDialogFor(&frame, kUpgradeKernelTitle, QString(), kKernelFilter);
  ExpectTitle(*file, "Open Kernel File to download");
}

}  // namespace
