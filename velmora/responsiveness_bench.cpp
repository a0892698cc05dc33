// velmora-responsiveness: runs each long command of Velmora against a slow emulated device (every reply delayed,
// a slow storing stage, a restart that keeps the device away) and prints, per command, the longest gap between
// the ticks of a 10 ms timer on the window thread while the command ran. Offscreen, in a private network
// namespace (devices on 127.0.0.2); a benchmark, not a test: it prints figures.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "app.h"
#include "cfgsheet.h"
#include "images.h"
#include "lab/lab.h"
#include "mainframe.h"
#include "prompts.h"
#include "resource.h"
#include "searchipdlg.h"
#include "view.h"

namespace {

using namespace velmora;

constexpr char kDevice[] =
    "name=slow,ip=127.0.0.2,app=0x80004012,model=0x4512,mac=02:00:5e:00:00:02,devname=slow,"
    "apname=serial-bridge,apver=0x01020300,kver=0x02010000";

// Answers every dialog at once: the address 127.0.0.2 and OK, the sheet with OK, Yes to the erase.
class BenchPrompts : public Prompts {
 public:
  void Message(QWidget*, const QString& text, MessageKind) override { last = text; }
  int RunModal(QDialog& dialog) override {
    if (auto* field = dialog.findChild<CIPAddressCtrl*>(QString::number(kSearchIPAddressId))) {
      field->SetAddress(0x7f000002);
    }
    dialog.accept();
    return QDialog::Accepted;
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
    QString f = files.front();
    files.pop_front();
    return f;
  }
  bool Question(QWidget*, const QString&, const QString&, const QString&) override { return true; }

  QString last;
  std::deque<QString> files;
};

bool Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!lab::EnterPrivateNetns()) {
    std::fprintf(stderr, "velmora-responsiveness: needs a private network namespace (root or user namespaces)\n");
    return 1;
  }
  const int delay_ms = argc > 1 ? std::atoi(argv[1]) : 150;
  CPelgrinApp app(argc, argv);
  QTemporaryDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  const QByteArray app_image = images::Image(0x01050700, "new-bridge", 200000);
  const QByteArray kernel_image = images::Image(0x02030400, "", 100000);
  if (!Write(dir.filePath("new.ap"), app_image) || !Write(dir.filePath("new.rom"), kernel_image) ||
      !Write(dir.filePath("new.frm"), images::Firmware(kernel_image, app_image))) {
    std::fprintf(stderr, "velmora-responsiveness: cannot write the images\n");
    return 1;
  }
  std::string error;
  const std::string keys = std::string(kDevice) + ",delay=" + std::to_string(delay_ms) +
                           ",upload_store_ms=1500,restart_ms=1000";
  std::unique_ptr<lab::Devsim> devsim = lab::Devsim::Start({"--device", keys}, "", &error);
  if (devsim == nullptr) {
    std::fprintf(stderr, "velmora-responsiveness: %s\n", error.c_str());
    return 1;
  }
  BenchPrompts prompts;
  SetUserPrompts(&prompts);
  CMainFrame frame;
  frame.show();

  struct Command {
    const char* name;
    int command;
    const char* file;
  };
  const Command commands[] = {
      {"Search by IP", kCmdSearchByIP, nullptr},
      {"Configuration (apply)", kCmdConfiguration, nullptr},
      {"Upgrade Application", kCmdUpgradeApplication, "new.ap"},
      {"Upgrade Kernel", kCmdUpgradeKernel, "new.rom"},
      {"Upgrade Firmware", kCmdUpgradeFirmware, "new.frm"},
      {"Erase Flash", kCmdEraseFlash, nullptr},
      {"Broadcast Search", kCmdBroadcastSearch, nullptr},
  };
  std::printf("device replies delayed %d ms; longest gap between 10 ms ticks of the window thread\n", delay_ms);
  std::printf("%-24s %10s %12s  %s\n", "command", "took ms", "longest gap", "last message");
  bool all_under = true;
  for (const Command& c : commands) {
    if (c.command != kCmdSearchByIP && c.command != kCmdBroadcastSearch) {
      // A device command needs a selected row: search again (not timed) and select it.
      frame.OnCommand(kCmdSearchByIP);
      QTreeWidget* view = frame.View();
      if (view->topLevelItemCount() == 0) {
        std::fprintf(stderr, "velmora-responsiveness: the device was not found: %s\n", qPrintable(prompts.last));
        return 1;
      }
      view->setCurrentItem(view->topLevelItem(0));
    }
    if (c.file != nullptr) prompts.files.push_back(dir.filePath(c.file));
    prompts.last.clear();
    QElapsedTimer since_tick;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longest = std::max(longest, since_tick.restart());
    });
    QElapsedTimer took;
    took.start();
    since_tick.start();
    ticker.start(10);
    frame.OnCommand(c.command);
    longest = std::max(longest, since_tick.elapsed());
    ticker.stop();
    all_under = all_under && longest < 100;
    std::printf("%-24s %10lld %9lld ms  %s\n", c.name, static_cast<long long>(took.elapsed()),
                static_cast<long long>(longest), qPrintable(prompts.last));
    std::fflush(stdout);
    // The posted refresh of some commands runs here, outside the figures.
    QTest::qWait(0);
    QApplication::processEvents();
  }
  std::printf("%s\n", all_under ? "every command under 100 ms" : "some command at or above 100 ms");
  SetUserPrompts(nullptr);
  return 0;
}
