// The application shell without devices: menu, list, selection rule, the shared dialogs, row texts.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>

#include "address.h"
#include "dialogs.h"
#include "entry.h"
#include "fixture.h"
#include "prompts.h"
#include "search.h"

namespace {

using namespace velmora;

// Widths are lower bounds. Each column is at least the listed width and wide enough for its title.
TEST_F(MainWindow, StartsWithEightColumnsNoRowsAndDeviceCommandsDisabled) {
  ASSERT_EQ(View().columnCount(), 8);
  const char* titles[] = {"Agent Name",     "IP Address",          "MAC Address",    "Application Name",
                          "Application ID", "Application Version", "Kernel Version", "Operation Mode"};
  const int widths[] = {100, 115, 120, 110, 110, 110, 110, 110};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(View().headerItem()->text(c), titles[c]);
    EXPECT_GE(View().columnWidth(c), widths[c]) << "at least the product's width";
    EXPECT_GE(View().columnWidth(c), View().header()->sectionSizeHint(c)) << "the title fits";
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(View().HasSelection());
  EXPECT_TRUE(DeviceCommandsDisabled());
  // These four commands need no device, so they are enabled with an empty list.
  for (int c : {kCmdBroadcastSearch, kCmdSearchByIP, kCmdAppExit, kCmdAppAbout}) {
    EXPECT_TRUE(frame_->Action(c)->isEnabled()) << c;
  }
}

TEST_F(MainWindow, MenuCarriesEveryItemWithItsPromptAsStatusTip) {
  struct Item {
    int command;
    const char* text;
    const char* status_tip;
  };
  // The numbers are the command ids the frame uses. Exit also has its own tool tip, checked below.
  const Item items[] = {
      {32771, "&Broadcast Search", "search local ethernet network not across router"},
      {32772, "&Search by IP", "use assign IP address to search"},
      {57665, "E&xit", "Quit the application; prompts to save documents"},
      {32773, "&Configuration", "configuration"},
      {32776, "&Application", "to upgrade user application"},
      {32777, "&Kernel", "to upgrade kernel"},
      {32778, "&Firmware", "to upgrade user application and kernel"},
      {32784, "Erase Flash", ""},
      {57664, "&About Velmora...", ""},
  };
  for (const Item& item : items) {
    QAction* action = frame_->Action(item.command);
    ASSERT_NE(action, nullptr) << item.command;
    EXPECT_EQ(action->text(), item.text);
    EXPECT_EQ(action->statusTip(), item.status_tip);
  }
  EXPECT_EQ(frame_->Action(57665)->toolTip(), "Exit");
  QStringList top;
  for (QAction* a : frame_->menuBar()->actions()) top << a->text();
  // The top-level menus in this order. Erase Flash is itself a top-level entry.
  EXPECT_EQ(top, QStringList({"&Search", "&Configuration", "&Upgrade", "Erase Flash", "&Help"}));
}

// Button 1 closes the box. Exactly one dialog runs and no message is shown.
TEST_F(MainWindow, AboutBoxIsCommand57664) {
  prompts_.scripts.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "About Velmora");
    QStringList texts;
    for (QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Velmora Version 1.03"));
    ScriptedPrompts::Click(d, 1);
  });
  frame_->OnCommand(kCmdAppAbout);
  EXPECT_EQ(prompts_.dialogs_run, 1);
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

// PostCommand only queues the command. QTRY_VERIFY runs the event loop until the search dialog has
// come up and been cancelled.
TEST_F(MainWindow, PostedCommandRunsAfterTheCurrentHandler) {
  bool ran = false;
  prompts_.scripts.push_back([&ran](QDialog& d) {
    ran = true;
    ScriptedPrompts::Click(d, 2);
  });
  View().PostCommand(kCmdSearchByIP);
  EXPECT_FALSE(ran);
  QTRY_VERIFY(ran);
}

// Whatever moves the highlight (left or right button, arrow keys) moves the entry the device commands act on.
TEST_F(MainWindow, TheSelectedEntryIsAlwaysTheHighlightedRow) {
  // The null name gives entry 1 no row, so row 0 shows entry 0, row 1 shows entry 2 and row 2
  // shows entry 3. The rows and entry indexes checked below follow from this.
  FillRows({"north", nullptr, "south", "east"});
  ASSERT_EQ(Rows(), 3);
  ClickRow(0);
  EXPECT_EQ(View().SelectedEntryIndex(), 0);
  QTest::keyClick(&View(), Qt::Key_Down);
  EXPECT_TRUE(View().topLevelItem(1)->isSelected());
  EXPECT_TRUE(DeviceCommandsEnabled());
  EXPECT_EQ(View().SelectedEntryIndex(), 2) << "row 1 shows entry 2";
  QTest::mouseClick(View().viewport(), Qt::RightButton, {}, View().visualItemRect(View().topLevelItem(2)).center());
  EXPECT_EQ(View().SelectedEntryIndex(), 3);

  // Configuration opens on the highlighted device.
  QString shown;
  // Field 1013 of the configuration dialog shows the device name. Key Up moves from row 2 to row
  // 1, which is entry 2, south.
  prompts_.scripts.push_back([&shown](QDialog& d) {
    shown = d.findChild<QLineEdit*>("1013")->text();
    ScriptedPrompts::Click(d, 2);
  });
  QTest::keyClick(&View(), Qt::Key_Up);
  frame_->OnCommand(kCmdConfiguration);
  EXPECT_EQ(shown, "south");

  // Keyboard alone: no current row disables the commands, an arrow key enables them again.
  ClickBesideRows();
  EXPECT_TRUE(DeviceCommandsDisabled());
  EXPECT_EQ(View().currentItem(), nullptr);
  View().setFocus();
  QTest::keyClick(&View(), Qt::Key_Down);
  EXPECT_TRUE(DeviceCommandsEnabled());
  EXPECT_TRUE(View().currentItem()->isSelected());
  // Column 0 of each row carries its entry index under kEntryRole, and the selected entry follows
  // it.
  EXPECT_EQ(View().SelectedEntryIndex(), View().currentItem()->data(0, kEntryRole).toInt());
}

// Typical values fit their columns; a cell that is cut anyway shows its whole text as its tool tip.
TEST_F(MainWindow, ColumnsShowTypicalValuesWholeAndToolTipsCarryCutOnes) {
  // The widest typical values are a full IP, a MAC and ff.ff.ff. ElidedCellText returns an empty
  // string when a cell fits, and the whole text when the cell is cut.
  FillRows({"Dock-North-Hall7"});
  QTreeWidgetItem* item = View().topLevelItem(0);
  item->setText(1, "255.255.255.255");
  item->setText(2, "00:00:5E:00:00:00");
  item->setText(5, "ff.ff.ff");
  for (int c = 0; c < kColumnCount; ++c) EXPECT_EQ(View().ElidedCellText(item, c), "") << "column " << c;
  const QString longer = "a name far longer than any column of the list is wide";
  item->setText(0, longer);
  EXPECT_EQ(View().ElidedCellText(item, 0), longer);
}

// Label 1002 holds the waiting text. The caption comes from the operation it was opened for.
TEST(WaitDialog, ShowsItsTextUnderTheOperationsCaption) {
  CWaitDlg wait(nullptr);
  wait.Open(kBroadcastSearching);
  EXPECT_TRUE(wait.isVisible());
  EXPECT_EQ(wait.windowTitle(), "Broadcast Searching...");
  auto* text = wait.findChild<QLabel*>("1002");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Please Waiting......");
}

// ---- Message boxes ---------------------------------------------------------

TEST(MessageBoxes, IconFollowsWhatTheMessageReports) {
  const struct {
    MessageKind kind;
    QMessageBox::Icon icon;
  } cases[] = {{MessageKind::kSuccess, QMessageBox::Information},
               {MessageKind::kWarning, QMessageBox::Warning},
               {MessageKind::kFailure, QMessageBox::Critical}};
  for (const auto& c : cases) {
    std::unique_ptr<QMessageBox> box = MessageBoxFor(nullptr, "Upgrade AP OK!", c.kind);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->windowTitle(), "Halvesk");
    EXPECT_EQ(box->text(), "Upgrade AP OK!");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  }
}

// Enter on the question answers No; the informative text names the device.
TEST(MessageBoxes, QuestionDefaultsToNo) {
  std::unique_ptr<QMessageBox> box = QuestionBoxFor(nullptr, kWarningCaption, kEraseQuestion, "Hall-7 (x, y)");
  EXPECT_EQ(box->windowTitle(), "Warning");
  EXPECT_EQ(box->text(), kEraseQuestion);
  EXPECT_EQ(box->informativeText(), "Hall-7 (x, y)");
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
  // A zero timer fires inside exec's own event loop, so the key reaches the box while it is open.
  QTimer::singleShot(0, box.get(), [&box] { QTest::keyClick(box.get(), Qt::Key_Return); });
  EXPECT_EQ(box->exec(), QMessageBox::No);
}

// ---- Password prompt ----------------------------------------------------

struct PasswordCase {
  const char* what;
  bool device_has_password;
  bool answer;          // the prompt is answered (OK) rather than cancelled
  const char* typed;
  bool go_on;
  const char* password;
  const char* message;  // null: none
};

// Lets gtest print a case by its description alone.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.what; }

class PasswordPrompt : public MainWindow, public ::testing::WithParamInterface<PasswordCase> {};

// The entry points at a local kernel record whose flags alone decide whether the prompt appears.
TEST_P(PasswordPrompt, AsksOnlyWhenTheDeviceHasAPassword) {
  const PasswordCase& c = GetParam();
  KERNELINFO kernel{};
  kernel.flags = c.device_has_password ? DSC_KERNEL_FLAG_PASSWORD : 0;
  DEVICEENTRY entry{};
  entry.kernel = &kernel;
  if (c.device_has_password) {
    prompts_.scripts.push_back([&c](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Password Check");
      auto* edit = d.findChild<QLineEdit*>("1001");
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->text(), "");
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      QTest::keyClicks(edit, c.typed);
      ScriptedPrompts::Click(d, c.answer ? 1 : 2);
    });
  }
  // The buffer holds 16 characters and a terminator. It is filled with x so that a missing
  // terminator or leftover bytes would fail EXPECT_STREQ.
  char password[17];
  std::memset(password, 'x', sizeof password);
  EXPECT_EQ(AskLoginPassword(frame_.get(), entry, password), c.go_on);
  EXPECT_EQ(prompts_.dialogs_run, c.device_has_password ? 1 : 0);
  if (c.go_on) {
    EXPECT_STREQ(password, c.password);
  }
  // Only cancelling produces a message, a single one.
  EXPECT_EQ(prompts_.messages, c.message ? QStringList{c.message} : QStringList{});
}

// Descriptions are turned into test names by replacing each character that is not a letter or
// digit with an underscore, so "cut to 16" becomes cut_to_16.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordPrompt,
    ::testing::Values(PasswordCase{"no password", false, true, "", true, "", nullptr},
                      PasswordCase{"typed", true, true, "secret", true, "secret", nullptr},
                      PasswordCase{"cut to 16", true, true, "0123456789abcdefXYZ", true, "0123456789abcdef", nullptr},
                      PasswordCase{"cancelled", true, false, "secret", false, "",
                                   "Can not continue without the rigth password!"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// ---- Row texts --------------------------------------------------------------

TEST(RowTexts, VersionsShowTheirThreeHighBytesInHex) {
  const struct {
    uint32_t version;
    const char* text;
  } cases[] = {{0x0205ffff, "2.5.ff"}, {0x01021a00, "1.2.1a"}, {0, "0.0.0"}, {0xffffff00, "ff.ff.ff"}};
  for (const auto& c : cases) EXPECT_EQ(VersionText(c.version), c.text) << std::hex << c.version;
}

// The prefix stays lower case and the digits are upper case, so 0xab shows as 0xAB and 0 as 0x0.
TEST(RowTexts, ApplicationIdIsUpperCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(AppIdText(0x80004012), "0x80004012");
  EXPECT_EQ(AppIdText(0xab), "0xAB");
  EXPECT_EQ(AppIdText(0), "0x0");
}

// Only 0 and 1 have names. Any other value, negative ones included, is Unknown.
TEST(RowTexts, OperationMode) {
  EXPECT_EQ(OperationModeText(0), "Running Mode");
  EXPECT_EQ(OperationModeText(1), "Development Mode");
  EXPECT_EQ(OperationModeText(2), "Unknown");
  EXPECT_EQ(OperationModeText(-1), "Unknown");
}

// A row is only added for model 0x4512, and only at an existing row count. Row 1 of an empty list
// fails and adds nothing. The row stores the given entry index, 7, and starts unselected.
TEST(FillRowTest, OnlyModel4512GetsARowAndAnImpossibleRowAddsNothing) {
  QTreeWidget list;
  list.setColumnCount(kColumnCount);
  DEVICEENTRY entry{};
  entry.info.model = 0x4513;
  EXPECT_FALSE(FillRow(list, 0, entry, 0));
  entry.info.model = 0x4512;
  EXPECT_FALSE(FillRow(list, 1, entry, 0));  // the list has no row 0 yet
  EXPECT_EQ(list.topLevelItemCount(), 0);
  std::strcpy(entry.name, "unit");
  EXPECT_TRUE(FillRow(list, 0, entry, 7));
  ASSERT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(list.topLevelItem(0)->text(0), "unit");
  EXPECT_EQ(list.topLevelItem(0)->data(0, kEntryRole).toInt(), 7);
  EXPECT_FALSE(list.topLevelItem(0)->isSelected());
}

// Releasing an entry with all null pointers does nothing. Releasing one with records frees all
// four and sets each pointer back to null.
TEST(ReleaseEntryTest, AnAllZeroEntryMayBeReleased) {
  DEVICEENTRY entry{};
  ReleaseEntry(entry);
  entry.ifconfig = new IFCONFIGINFO();
  entry.serial = new SERIALIOCTLINFO();
  entry.kernel = new KERNELINFO();
  entry.apinfo = new APINFO();
  ReleaseEntry(entry);
  EXPECT_EQ(entry.ifconfig, nullptr);
  EXPECT_EQ(entry.serial, nullptr);
  EXPECT_EQ(entry.kernel, nullptr);
  EXPECT_EQ(entry.apinfo, nullptr);
}

// ---- Search procedure -------------------------------------------------------

TEST(SearchCallbackTest, StagesTheTwoModelsAndStopsAtTheHundredth) {
  CSearchTask task(nullptr);
  EXPECT_EQ(SearchCallback(nullptr), 1);
  DSINFO other{};
  other.model = 0x4100;
  EXPECT_EQ(SearchCallback(&other), 1);
  EXPECT_EQ(StagedCount(), 0);
  DSINFO kept{};
  kept.model = 0x4513;
  kept.app_id = 1;
  EXPECT_EQ(SearchCallback(&kept), 1);
  ASSERT_EQ(StagedCount(), 1);
  EXPECT_EQ(std::memcmp(&Staged(0).info, &kept, sizeof kept), 0);
  DSINFO listed{};
  listed.model = 0x4512;
  for (int i = 2; i < 100; ++i) {
    listed.app_id = static_cast<uint32_t>(i);
    ASSERT_EQ(SearchCallback(&listed), 1) << i;
  }
  listed.app_id = 100;
  EXPECT_EQ(SearchCallback(&listed), 0);
  EXPECT_EQ(StagedCount(), 100);
  EXPECT_EQ(Staged(99).info.app_id, 100u);
  CSearchTask again(nullptr);
  EXPECT_EQ(StagedCount(), 0);
}

// ---- Search by IP dialog, without searching ---------------------------------

TEST_F(MainWindow, CancellingTheSearchByIPDialogLeavesListAndProfileAlone) {
  prompts_.scripts.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Search by IP Address");
    auto* field = d.findChild<CIPAddressCtrl*>("1000");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetAddress(), 0u);
    field->SetAddress(Host(10, 1, 2, 3));
    ScriptedPrompts::Click(d, 1004);
    ScriptedPrompts::Click(d, 2);
  });
  frame_->OnCommand(kCmdSearchByIP);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(prompts_.messages.isEmpty());
  EXPECT_FALSE(Profile().contains("Cfg/IpListCount"));
}

TEST_F(MainWindow, SelectingARememberedAddressPutsItInTheFieldAndRemoveDeletesIt) {
  {
    QSettings p = Profile();
    p.setValue("Cfg/IpListCount", 2);
    p.setValue("Cfg/Adr0", static_cast<int>(Host(192, 168, 5, 9)));
    p.setValue("Cfg/Adr1", static_cast<int>(Host(10, 0, 0, 7)));
  }
  CSearchIPDlg dialog(frame_.get());
  auto* list = dialog.findChild<QListWidget*>("1003");
  auto* field = dialog.findChild<CIPAddressCtrl*>("1000");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "10.0.0.7");
  EXPECT_EQ(list->item(1)->text(), "192.168.5.9");
  // Button 1005 removes the current entry of the list.
  ScriptedPrompts::Click(dialog, 1005);  // nothing selected: nothing removed
  EXPECT_EQ(list->count(), 2);
  // Making a list row current copies its address into the field.
  list->setCurrentRow(1);
  EXPECT_EQ(field->GetAddress(), Host(192, 168, 5, 9));
  ScriptedPrompts::Click(dialog, 1005);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "10.0.0.7");
}

// The profile is outside input: a huge count reads no more than the list's bound, and values that are not
// addresses are skipped.
TEST_F(MainWindow, RememberedListReadsAtMostItsBoundAndOnlyAddresses) {
  const struct {
    const char* what;
    QVariant count;
    std::vector<std::pair<int, QVariant>> values;
    std::vector<uint32_t> read;
  } cases[] = {
      {"as written", 2, {{0, static_cast<int>(Host(10, 0, 0, 7))}, {1, -1}}, {Host(10, 0, 0, 7), 0xffffffff}},
      {"missing reads as 0", 2, {{1, 5}}, {0, 5}},
      {"unsigned and dotted", 2, {{0, "4294967295"}, {1, "192.168.4.1"}}, {0xffffffff, Host(192, 168, 4, 1)}},
      {"not addresses", 5, {{0, "x"}, {1, "1.2.3.256"}, {2, "8589934592"}, {3, QStringList{"1", "2"}}, {4, 3}}, {3}},
      {"negative count", -4, {{0, 1}}, {}},
      {"count beyond the bound", 1000000, {{0, 1}, {300, 2}}, {}},
      {"INT_MAX", "2147483647", {{0, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QSettings p = Profile();
    p.clear();
    p.beginGroup("Cfg");
    p.setValue("IpListCount", c.count);
    for (const auto& [index, value] : c.values) p.setValue(AdrName(index), value);
    const std::vector<uint32_t> read = ReadAddressList(p);
    // A count above the bound reads exactly kAddressListBound entries. The second such case sets
    // index 0 and index 300, and only index 0 is checked here.
    if (c.count.toLongLong() > kAddressListBound) {
      ASSERT_EQ(read.size(), static_cast<size_t>(kAddressListBound));
      EXPECT_EQ(read[0], 1u);
    } else {
      EXPECT_EQ(read, c.read);
    }
  }
  // The dialog lists what the reader gives, and Add stops at the bound.
  CSearchIPDlg dialog(frame_.get());
  auto* list = dialog.findChild<QListWidget*>("1003");
  EXPECT_EQ(list->count(), kAddressListBound);
  auto* add = dialog.findChild<QPushButton*>("1004");
  EXPECT_FALSE(add->isEnabled());
  add->click();
  EXPECT_EQ(list->count(), kAddressListBound);
  list->setCurrentRow(0);
  ScriptedPrompts::Click(dialog, 1005);
  EXPECT_TRUE(add->isEnabled()) << "room again after a removal";
}

// The field holds four octets, highest first, and an empty octet reads as 0.
TEST(IPAddressField, ReadsFourFieldsHighestFirstEmptyAsZero) {
  CIPAddressCtrl field;
  field.SetAddress(Host(10, 77, 0, 2));
  EXPECT_EQ(field.GetAddress(), Host(10, 77, 0, 2));
  for (int i = 0; i < 4; ++i) field.findChild<QLineEdit*>(QString("field%1").arg(i))->setText(i % 2 ? "1" : "");
  EXPECT_EQ(field.GetAddress(), Host(0, 1, 0, 1));
  EXPECT_EQ(AddressListText(Host(192, 168, 5, 9)), "192.168.5.9");
}

// Typing and pasting as into the platform's address control. In the keys, '<' is Backspace and '^' pastes the
// clipboard.
struct Typing {
  const char* keys;
  const char* clipboard;
  const char* fields[4];
  bool valid;
};

// Worked cases: after 1921681 the third digit of each octet moves on. In 10.2<<<1 the Backspaces
// erase the 2 and, once back in the first field, its 0, so the next 1 makes 11. Pasting text that
// is not an address keeps only its digits.
TEST_F(MainWindow, AddressFieldTypingAndPaste) {
  const Typing cases[] = {
      {"127.0.0.2", "", {"127", "0", "0", "2"}, true},
      {"10.1.2.3", "", {"10", "1", "2", "3"}, true},
      {"1921681", "", {"192", "168", "1", ""}, true},        // a third digit moves on
      {"..10..5", "", {"10", "5", "", ""}, true},           // a dot in an empty field does nothing
      {"10.2<<<1.5.6.7", "", {"11", "5", "6", "7"}, true},   // Backspace at a field's start goes back
      {"300", "", {"300", "", "", ""}, false},              // shown as invalid, not capped
      {"1.256", "", {"1", "256", "", ""}, false},
      {"^", "192.168.7.9", {"192", "168", "7", "9"}, true},  // a pasted address fills all four
      {"^", " 10.0.0.1\n", {"10", "0", "0", "1"}, true},
      {"^", "1.2.3", {"123", "", "", ""}, true},            // not an address: its digits only
      {"^", "1.2.3.999", {"123", "", "", ""}, true},
      {"a7b", "", {"7", "", "", ""}, true},
  };
  for (const Typing& c : cases) {
    SCOPED_TRACE(c.keys + std::string(" ") + c.clipboard);
    CSearchIPDlg dialog(frame_.get());
    dialog.show();
    // The dialog must be the active window so the focus widget, which takes each key, is one of
    // its fields.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* control = dialog.findChild<CIPAddressCtrl*>("1000");
    for (int i = 0; i < 4; ++i) control->findChild<QLineEdit*>(QString("field%1").arg(i))->clear();
    auto* first = control->findChild<QLineEdit*>("field0");
    first->setFocus();
    QApplication::clipboard()->setText(c.clipboard);
    // The target is read before each key because typing and Backspace move focus between the four
    // fields.
    for (const char* k = c.keys; *k != '\0'; ++k) {
      QWidget* target = QApplication::focusWidget();
      ASSERT_NE(target, nullptr);
      if (*k == '<') {
        QTest::keyClick(target, Qt::Key_Backspace);
      } else if (*k == '^') {
        QTest::keySequence(target, QKeySequence::Paste);
      } else {
        QTest::keyClick(target, *k);
      }
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(control->findChild<QLineEdit*>(QString("field%1").arg(i))->text(), c.fields[i]) << "field " << i;
    }
    EXPECT_EQ(control->IsValid(), c.valid);
    // OK (button 1) and Add (button 1004) are enabled only while the address is valid.
    EXPECT_EQ(dialog.findChild<QPushButton*>("1")->isEnabled(), c.valid);
    EXPECT_EQ(dialog.findChild<QPushButton*>("1004")->isEnabled(), c.valid);
    // Accepting an invalid address leaves the dialog rejected, so OK never searches an invalid
    // address.
    dialog.accept();
    EXPECT_EQ(dialog.result(), c.valid ? QDialog::Accepted : QDialog::Rejected) << "OK searches nothing invalid";
  }
}

// Surrounding spaces and up to three digits per octet are allowed, so 010 reads as 10 but 0001
// fails. A failed parse leaves the output at its earlier 7.
TEST(AddressParser, DottedAddresses) {
  const struct {
    const char* text;
    bool ok;
    uint32_t address;
  } cases[] = {{"127.0.0.2", true, Host(127, 0, 0, 2)}, {" 255.255.255.255 ", true, 0xffffffff},
               {"0.0.0.0", true, 0},                    {"010.1.1.1", true, Host(10, 1, 1, 1)},
               {"1.2.3", false, 0},                     {"1.2.3.4.5", false, 0},
               {"1.2.3.256", false, 0},                 {"1..3.4", false, 0},
               {"1.2.3.4x", false, 0},                  {"0001.2.3.4", false, 0},
               {"", false, 0},                          {"-1.2.3.4", false, 0}};
  for (const auto& c : cases) {
    uint32_t address = 7;
    EXPECT_EQ(ParseDottedAddress(c.text, &address), c.ok) << c.text;
    EXPECT_EQ(address, c.ok ? c.address : 7u) << c.text;
  }
  // An empty field reads as 0. A value above 255 or with four digits is not a valid field.
  EXPECT_EQ(FieldValue(""), 0);
  EXPECT_EQ(FieldValue("255"), 255);
  EXPECT_FALSE(FieldValid("256"));
  EXPECT_FALSE(FieldValid("1234"));
}

}  // namespace
