// What an administrator of many devices expects of the list: sorting, a filter, copying, CSV export, F5, Enter
// and double-click, the status bar.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "device_fixture.h"

namespace {

using namespace velmora;

QString Status(CMainFrame& frame, const char* name) { return frame.findChild<QLabel*>(name)->text(); }

void ClickHeader(CPelgrinView& view, int column) {
  const int x = view.header()->sectionViewportPosition(column) + view.header()->sectionSize(column) / 2;
  QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, QPoint(x, view.header()->height() / 2));
}

QStringList Column(CPelgrinView& view, int column) {
  QStringList texts;
  for (int r = 0; r < view.topLevelItemCount(); ++r) texts << view.topLevelItem(r)->text(column);
  return texts;
}

// Header clicks sort (addresses by value, not text) and reverse; the selection stays with its device.
TEST_F(MainWindow, HeaderClicksSortAndTheSelectionFollowsItsDevice) {
  FillRows({"kilo", "bravo", "alpha", "lima", "echo", "delta", "golf", "hotel", "india", "juliet", "charlie"});
  ClickRow(1);  // bravo, entry 1
  ClickHeader(View(), 0);
  EXPECT_EQ(Column(View(), 0).mid(0, 3), QStringList({"alpha", "bravo", "charlie"}));
  EXPECT_EQ(View().SelectedEntryIndex(), 1);
  EXPECT_EQ(View().currentItem()->text(0), "bravo");
  ClickHeader(View(), 0);
  EXPECT_EQ(Column(View(), 0).first(), "lima");
  ClickHeader(View(), 1);
  EXPECT_EQ(Column(View(), 1).mid(1, 2), QStringList({"10.77.0.1", "10.77.0.2"}));
  EXPECT_EQ(Column(View(), 1).last(), "10.77.0.10");
  EXPECT_EQ(View().SelectedEntryIndex(), 1);
}

// The filter narrows by name, address, MAC or version; a filtered-out selection is dropped.
TEST_F(MainWindow, FilterNarrowsTheListAndTheStatusBarCounts) {
  FillRows({"north", "south", "north-east"});
  EXPECT_EQ(Status(*frame_, "listed"), "3 devices listed");
  ClickRow(1);  // south
  auto* filter = frame_->findChild<QLineEdit*>("filter");
  ASSERT_NE(filter, nullptr);
  const struct {
    const char* text;
    int shown;
  } cases[] = {{"NORTH", 2}, {"10.77.0.1", 1}, {"00:00:00:00:00:02", 1}, {"0.0.0", 3}, {"nothing", 0}, {"", 3}};
  for (const auto& c : cases) {
    filter->setText(c.text);
    EXPECT_EQ(View().ShownRows(), c.shown) << c.text;
  }
  filter->setText("north");
  EXPECT_EQ(Status(*frame_, "listed"), "2 of 3 devices listed");
  EXPECT_FALSE(View().HasSelection()) << "south is no longer shown";
  EXPECT_TRUE(DeviceCommandsDisabled());
}

TEST_F(MainWindow, CopiesTheSelectedRowItsAddressOrItsMac) {
  FillRows({"north", "south"});
  View().CopySelected(CPelgrinView::kCopyWholeRow);
  EXPECT_EQ(QApplication::clipboard()->text(), "") << "nothing selected, nothing copied";
  ClickRow(1);
  View().setFocus();
  QTest::keySequence(&View(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "south\t10.77.0.1\t00:00:00:00:00:01\t\t0x0\t0.0.0\t0.0.0\tRunning Mode");
  View().CopySelected(CPelgrinView::kCopyAddressOnly);
  EXPECT_EQ(QApplication::clipboard()->text(), "10.77.0.1");
  View().CopySelected(CPelgrinView::kCopyMacOnly);
  EXPECT_EQ(QApplication::clipboard()->text(), "00:00:00:00:00:01");
}

TEST_F(MainWindow, ExportsTheShownRowsAsCsv) {
  FillRows({"plain", "with, comma", "say \"hi\""});
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("list.csv");
  prompts_.save_files.push_back(path);
  frame_->OnCommand(kCmdExportList);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
  ASSERT_EQ(lines.size(), 5);  // titles, three rows, the empty rest after the last line end
  EXPECT_EQ(lines[0], "Agent Name,IP Address,MAC Address,Application Name,Application ID,Application Version,"
                      "Kernel Version,Operation Mode");
  EXPECT_TRUE(lines[2].startsWith("\"with, comma\",10.77.0.1,"));
  EXPECT_TRUE(lines[3].startsWith("\"say \"\"hi\"\"\",10.77.0.2,"));
  EXPECT_EQ(Status(*frame_, "result"), "Exported 3 devices to " + path);
  EXPECT_EQ(prompts_.save_dialogs, QStringList{"Export Device List"});
  prompts_.save_files.push_back(QString());  // cancelled: nothing written, nothing said
  frame_->OnCommand(kCmdExportList);
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

// Enter and a double-click open Configuration for the highlighted device; without one they do nothing.
TEST_F(MainWindow, EnterAndDoubleClickOpenConfiguration) {
  FillRows({"north", "south"});
  QStringList shown;
  const auto cancel_sheet = [&shown](QDialog& d) {
    shown << d.findChild<QLineEdit*>("1013")->text();
    ScriptedPrompts::Click(d, 2);
  };
  View().setFocus();
  QTest::keyClick(&View(), Qt::Key_Return);
  EXPECT_EQ(prompts_.dialogs_run, 0);
  ClickRow(1);
  prompts_.scripts.push_back(cancel_sheet);
  QTest::keyClick(&View(), Qt::Key_Return);
  prompts_.scripts.push_back(cancel_sheet);
  const QPoint first = View().visualItemRect(View().topLevelItem(0)).center();
  QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, first);
  QTest::mouseDClick(View().viewport(), Qt::LeftButton, {}, first);
  EXPECT_EQ(shown, QStringList({"south", "north"}));
}

class Fleet : public DeviceWindow {};

// F5 repeats a search by IP at the same address without its dialog; the status bar tells the count, when the
// search ran and the last result.
TEST_F(Fleet, F5RepeatsTheLastSearchAndTheStatusBarTellsAboutIt) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect());
  EXPECT_EQ(Status(*frame_, "listed"), "1 device listed");
  EXPECT_TRUE(Status(*frame_, "lastSearch").startsWith("Last search ")) << Status(*frame_, "lastSearch").toStdString();
  EXPECT_EQ(frame_->Action(kCmdRepeatSearch)->shortcut(), QKeySequence(Qt::Key_F5));
  const int dialogs = prompts_.dialogs_run;
  const int searches_before = devsim_->Received().size();
  QApplication::setActiveWindow(frame_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  QTest::keyClick(frame_.get(), Qt::Key_F5);
  EXPECT_EQ(prompts_.dialogs_run, dialogs) << "no dialog";
  EXPECT_GT(static_cast<int>(devsim_->Received().size()), searches_before) << "the device was asked again";
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, 0), "Hall-7");
  EXPECT_FALSE(View().HasSelection());
  devsim_.reset();
  frame_->OnCommand(kCmdRepeatSearch);
  EXPECT_EQ(prompts_.messages, QStringList{"dsc_EnumSearch() fail, error code: -2."});
  EXPECT_EQ(Status(*frame_, "result"), "dsc_EnumSearch() fail, error code: -2.");
  EXPECT_EQ(Status(*frame_, "listed"), "0 devices listed");
}

}  // namespace
