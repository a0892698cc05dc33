// The upgrade commands and Erase Flash through the real main window against tarnix-devsim.
#include <dlfcn.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

#include <cstring>

#include "device_fixture.h"
#include "dialogs.h"
#include "images.h"

namespace {

// The upgrade time-out cannot be read back from the library, so the calls that matter are recorded on their way
// to it.
std::vector<std::string> g_calls;

// Looks up the next definition of `name` after this one with RTLD_NEXT, so each wrapper below can
// record a call and then forward it to the library's own function of the same name.
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Defined with C linkage under the library's own name, so calls from the program reach this
// function before the library's. It records the timeout as text, for example "dsc_LibSetUpgTimeout
// 85000", and passes both arguments on unchanged.
extern "C" int32_t DSC_CALL dsc_LibSetUpgTimeout(int32_t session, int32_t timeout) {
  g_calls.push_back("dsc_LibSetUpgTimeout " + std::to_string(timeout));
  return Real<int32_t (*)(int32_t, int32_t)>("dsc_LibSetUpgTimeout")(session, timeout);
}

// Records only the name and not the path, so the firmware test compares the order of the calls
// alone.
extern "C" int32_t DSC_CALL dsc_UpgradeAPKernel(int32_t session, const char* path) {
  g_calls.push_back("dsc_UpgradeAPKernel");
  return Real<int32_t (*)(int32_t, const char*)>("dsc_UpgradeAPKernel")(session, path);
}

namespace {

using namespace velmora;

constexpr uint32_t kNewAppVersion = 0x01050700;     // shown 1.5.7
constexpr uint32_t kNewKernelVersion = 0x02030400;  // shown 2.3.4

using images::Firmware;
using images::Image;

// One row per upgrade command. Each row holds the file the scripted file dialog returns, what that
// dialog must be opened with, and the two verdict texts. It also holds the export named in the
// failure text, whether a list refresh is posted, and the version cells expected after a fresh
// search.
struct Kind {
  const char* what;
  int command;
  const char* file;
  const char* title;
  const char* filter;
  bool own_folder;
  const char* ok;
  const char* failed;
  const char* export_name;
  bool refresh;
  const char* app_version;     // column 5 after a successful upgrade
  const char* kernel_version;  // column 6
  const char* caption;         // of the waiting window
};

// The version pairs show what each image changes. The application row changes only column 5, to
// 1.5.7, and column 6 keeps 2.1.0. The kernel row changes only column 6, to 2.3.4, and column 5
// keeps 1.2.3. The firmware row changes both columns.
const Kind kKinds[] = {
    {"application", kCmdUpgradeApplication, "new.ap", "Open Application File to download", "AP File (*.ap)", true,
     "Upgrade AP OK!", "Upgrade AP Failed!", "dsc_UpgradeAP", false, "1.5.7", "2.1.0", "Upgrade Application file..."},
    {"kernel", kCmdUpgradeKernel, "new.rom", "Open Kernel File to download", "Kernel File (*.rom)", false,
     "Upgrade Kernel OK!", "Upgrade Kernel Failed!", "dsc_UpgradeKernel", true, "1.2.3", "2.3.4", "Upgrade Kernel file..."},
    {"firmware", kCmdUpgradeFirmware, "new.frm", "Open Firmware File to download", "Firmware File (*.frm)", false,
     "Upgrade Firmware OK!", "Upgrade Firmware Failed!", "dsc_UpgradeAPKernel", true, "1.5.7", "2.3.4", "Upgrade Firmware file..."},
};

// Before each test, writes an application image, a kernel image and a firmware image built from
// those two into a temporary directory. It also empties g_calls, so a test sees only the library
// calls it caused.
class Upgrade : public DeviceWindow {
 protected:
  void SetUp() override {
    DeviceWindow::SetUp();
    ASSERT_TRUE(dir_.isValid());
    const QByteArray app = Image(kNewAppVersion, "new-bridge", 3000);
    const QByteArray kernel = Image(kNewKernelVersion, "", 2000);
    Write("new.ap", app);
    Write("new.rom", kernel);
    Write("new.frm", Firmware(kernel, app));
    g_calls.clear();
  }
  // An ASSERT here returns from this helper only. SetUp then carries on, and the failure still
  // marks the test.
  void Write(const char* name, const QByteArray& bytes) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  QString Path(const char* name) const { return dir_.filePath(name); }
  // Counts the simulator log entries whose marker begins with "stored:<code>:". rfind(prefix, 0)
  // == 0 is a prefix test. The trailing colon keeps code 8 from also matching "stored:80:".
  int Stored(int code) const {
    int n = 0;
    const std::string prefix = "stored:" + std::to_string(code) + ":";
    for (const lab::LogEntry& e : devsim_->Received()) n += e.marker.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  QTemporaryDir dir_;
};

TEST_F(Upgrade, EachKindSucceedsAndTheDeviceReportsTheNewVersion) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    // Drops the previous simulator, so StartAndSelect starts a fresh one with its starting
    // versions and each kind is checked from the same state.
    devsim_.reset();
    ASSERT_NO_FATAL_FAILURE(StartAndSelect());
    // Drains and zeroes the posted count, so the check after the command counts only what that
    // command posts.
    Posted();
    posted_.count = 0;
    prompts_.files.push_back(Path(k.file));
    prompts_.file_dialogs.clear();
    // What the waiting window shows while the verdict is on screen.
    QString caption;
    QString progress;
    qint64 shown_after = -1;
    QElapsedTimer clock;
    // Runs when the verdict message appears. The view keeps its waiting window open until the
    // message is dismissed, so the window's caption and stage can still be read here. A bar whose
    // minimum and maximum are both 0 is Qt's busy indicator.
    prompts_.on_message = [&](const QString&) {
      shown_after = clock.elapsed();
      auto* wait = View().findChild<CWaitDlg*>();
      if (wait == nullptr) return;
      caption = wait->windowTitle();
      auto* bar = wait->findChild<QProgressBar*>("progress");
      auto* stage = wait->findChild<QLabel*>("stage");
      if (bar != nullptr && bar->isVisible() && stage != nullptr) {
        progress = stage->text() + (bar->minimum() == 0 && bar->maximum() == 0 ? " busy" : " bar");
      }
    };
    // The clock runs from just before the command. For kernel and firmware the view pauses
    // kUpgradePauseMs (2000 ms) before the message, hence the two bounds checked below.
    clock.start();
    prompts_.kinds.clear();
    frame_->OnCommand(k.command);
    prompts_.on_message = nullptr;
    EXPECT_EQ(prompts_.messages, QStringList{k.ok});
    EXPECT_EQ(prompts_.kinds, QList<MessageKind>{MessageKind::kSuccess}) << "information icon";
    ASSERT_EQ(prompts_.file_dialogs.size(), 1);
    EXPECT_EQ(prompts_.file_dialogs[0][0], k.title);
    // Only the application dialog opens in the program's own folder; the other two pass an empty
    // directory.
    EXPECT_EQ(prompts_.file_dialogs[0][1], k.own_folder ? QCoreApplication::applicationDirPath() : QString());
    EXPECT_EQ(prompts_.file_dialogs[0][2], k.filter);
    EXPECT_EQ(caption, k.caption);
    EXPECT_EQ(progress, "Storing... busy") << "the storing stage shows as busy, with its stage text";
    if (k.refresh) {
      EXPECT_GE(shown_after, 2000) << "the success message comes after the pause";
    } else {
      EXPECT_LT(shown_after, 2000);
    }
    // Kernel and firmware post one broadcast search after the upgrade. The application upgrade
    // posts none and keeps its row selected.
    EXPECT_EQ(Posted(), k.refresh ? 1 : 0);
    if (k.command == kCmdUpgradeApplication) {
      EXPECT_EQ(Stored(8), 1);
      EXPECT_EQ(Payloads(9), std::vector<Bytes>{(Bytes{1})}) << "the application is started";
      EXPECT_EQ(Rows(), 1) << "the list stays as it was";
      EXPECT_TRUE(View().HasSelection());
    }
    // A fresh search reads the device again, so columns 5 and 6 show what the upgrade left on it.
    ASSERT_NO_FATAL_FAILURE(SearchAndSelect());
    EXPECT_EQ(Cell(0, 5), k.app_version);
    EXPECT_EQ(Cell(0, 6), k.kernel_version);
  }
}

// Sending shows its percentage above a determinate bar; storing shows as busy whatever percentage comes.
TEST(UploadProgress, SendingShowsItsShareStoringShowsBusy) {
  // Drives a waiting window directly with the two stages UploadProgress forwards. Stage 20 sets
  // the bar to a 0..100 value, with the percentage in the stage text. Stage 40 makes the bar busy
  // and ignores the percentage.
  CWaitDlg wait(nullptr);
  wait.Open(kUpgradingKernel);
  auto* bar = wait.findChild<QProgressBar*>("progress");
  auto* stage = wait.findChild<QLabel*>("stage");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(stage, nullptr);
  EXPECT_FALSE(bar->isVisible()) << "nothing before the upload reports";
  wait.SetProgress(20, 42);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(stage->text(), "Sending 42%");
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 42);
  for (int percent : {0, 37, 100}) {
    wait.SetProgress(40, percent);
    EXPECT_EQ(stage->text(), "Storing...");
    EXPECT_EQ(bar->maximum(), 0) << "busy";
  }
}

// upload_status=254 makes the simulator refuse the image, and the library returns -7. The task
// first reports the failing export with that code, and the view then adds its own failure text.
// UpgradeFile returns true once the upload has run, so kernel and firmware still post a refresh.
TEST_F(Upgrade, RefusedImageShowsTheCallsMessageThenTheCommands) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    devsim_.reset();
    ASSERT_NO_FATAL_FAILURE(StartAndSelect(",upload_status=254"));
    Posted();
    posted_.count = 0;
    prompts_.files.push_back(Path(k.file));
    prompts_.kinds.clear();
    frame_->OnCommand(k.command);
    EXPECT_EQ(prompts_.messages, (QStringList{QString(k.export_name) + "() fail, error code: -7.", k.failed}));
    EXPECT_EQ(prompts_.kinds, (QList<MessageKind>{MessageKind::kFailure, MessageKind::kFailure}));
    EXPECT_EQ(Posted(), k.refresh ? 1 : 0) << "kernel and firmware refresh whatever the result";
    EXPECT_EQ(View().findChild<CWaitDlg*>(), nullptr) << "the waiting window is closed";
  }
}

// g_calls proves the ordering: the firmware timeout of 85000 ms is set before dsc_UpgradeAPKernel
// is called. Stored codes 5 and 8 each appear once, whereas the application upgrade stores only
// code 8.
TEST_F(Upgrade, FirmwareSetsTheUpgradeTimeoutBeforeTheUpload) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect());
  prompts_.files.push_back(Path("new.frm"));
  frame_->OnCommand(kCmdUpgradeFirmware);
  EXPECT_EQ(prompts_.messages, QStringList{"Upgrade Firmware OK!"});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"dsc_LibSetUpgTimeout 85000", "dsc_UpgradeAPKernel"}));
  EXPECT_EQ(Stored(5), 1);
  EXPECT_EQ(Stored(8), 1);
}

// The device requires a password. An empty file name ends the command before anything is asked.
// Cancelling the password prompt closes the waiting window that UpgradeFile opened before it
// asked, and no connection is made in either case.
TEST_F(Upgrade, CancelInTheFileDialogOrOnThePasswordPromptSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect(",password=1,pw=secret"));
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    prompts_.messages.clear();
    prompts_.files.push_back(QString());
    frame_->OnCommand(k.command);
    EXPECT_TRUE(prompts_.messages.isEmpty());
    prompts_.files.push_back(Path(k.file));
    prompts_.scripts.push_back([](QDialog& d) { ScriptedPrompts::Click(d, 2); });
    frame_->OnCommand(k.command);
    EXPECT_EQ(prompts_.messages, QStringList{"Can not continue without the rigth password!"});
    EXPECT_EQ(View().findChild<CWaitDlg*>(), nullptr);
  }
  EXPECT_EQ(Connections(), 0);
  EXPECT_EQ(Posted(), 0);
}

// Answering No returns before the password check, so nothing is sent. Answering Yes sends command
// 29 with payload {0}, which matches dsc_Erase_APConfig_Bank(s, 0), followed by save-and-restart
// and one posted refresh.
TEST_F(Upgrade, EraseAsksFirstSendsNothingOnNoAndRefreshesAfterYes) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect());
  prompts_.answers.push_back(false);
  frame_->OnCommand(kCmdEraseFlash);
  ASSERT_EQ(prompts_.questions.size(), 1);
  EXPECT_EQ(prompts_.questions[0],
            "Warning|Do you really want to erase the configuration on the system?\n\nSystem will start up with "
            "default settings!");
  EXPECT_EQ(prompts_.informatives, QStringList{"Hall-7 (127.0.0.2, 02:00:5E:00:00:02)"}) << "names the device";
  EXPECT_EQ(Connections(), 0);
  EXPECT_EQ(Posted(), 0);

  prompts_.answers.push_back(true);
  frame_->OnCommand(kCmdEraseFlash);
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("|").toStdString();
  EXPECT_EQ(Codes(), (std::vector<int>{kChallenge, kLoginCode, 29, kSaveRestart}));
  EXPECT_EQ(Payloads(29), std::vector<Bytes>{(Bytes{0})});
  EXPECT_EQ(Posted(), 1);
}

// cmd_status=29:254 fails the erase. The background step reports it and returns -1, so
// save-and-restart is never sent and no refresh is posted.
TEST_F(Upgrade, EraseStopsAtTheFirstFailure) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect(",cmd_status=29:254"));
  prompts_.answers.push_back(true);
  frame_->OnCommand(kCmdEraseFlash);
  EXPECT_EQ(prompts_.messages, QStringList{"dsc_Erase_APConfig_Bank() fail, error code: -7."});
  EXPECT_EQ(Codes(), (std::vector<int>{kChallenge, kLoginCode, 29}));
  EXPECT_EQ(Posted(), 0);
}

}  // namespace
