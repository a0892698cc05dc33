// Long commands keep the window alive: their library calls run off the window thread while the modal waiting window
// keeps the user's input away, and input given meanwhile never acts afterwards.
#include <dlfcn.h>

#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "device_fixture.h"
#include "dialogs.h"
#include "images.h"

namespace {

// What the interposed calls saw: whether they ran on the window thread, and whether a call is in flight.
std::atomic<int> g_calls_on_window_thread{0};
std::atomic<int> g_calls{0};
std::atomic<bool> g_in_call{false};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Marks the call in flight for a moment (a slow device) before the real call.
template <typename F, typename... A>
int32_t Slow(const char* name, A... args) {
  ++g_calls;
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++g_calls_on_window_thread;
  g_in_call = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int32_t r = Real<F>(name)(args...);
  g_in_call = false;
  return r;
}

}  // namespace

extern "C" int32_t DSC_CALL dsc_EnumSearch(int32_t address, DSC_SEARCH_PROC proc) {
  return Slow<int32_t (*)(int32_t, DSC_SEARCH_PROC)>("dsc_EnumSearch", address, proc);
}

extern "C" int32_t DSC_CALL dsc_Login(int32_t session, const char* password) {
  return Slow<int32_t (*)(int32_t, const char*)>("dsc_Login", session, password);
}

namespace {

using namespace velmora;

class Responsive : public DeviceWindow {
 protected:
  void SetUp() override {
    DeviceWindow::SetUp();
    g_calls = 0;
    g_calls_on_window_thread = 0;
  }
  // Writes a small image of `version` for the emulator; its path, empty when it cannot be written.
  QString WriteImage(const char* name, uint32_t version) {
    QFile f(dir_.filePath(name));
    const QByteArray image = images::Image(version, "", 2000);
    if (!dir_.isValid() || !f.open(QIODevice::WriteOnly) || f.write(image) != image.size()) return {};
    return f.fileName();
  }

  QTemporaryDir dir_;
};

struct LongCommand {
  const char* what;
  int command;
  const char* caption;
};

// While each long command's calls wait, the window thread runs and the waiting window with the command's caption
// is the modal one.
TEST_F(Responsive, LibraryCallsRunOffTheWindowThreadUnderTheModalWaitingWindow) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect());
  const QString image = WriteImage("new.ap", 0x01050700);

  const LongCommand commands[] = {
      {"search by IP", kCmdSearchByIP, "Searching by IP Address..."},
      {"configuration", kCmdConfiguration, "Applying Configuration..."},
      {"application upgrade", kCmdUpgradeApplication, "Upgrade Application file..."},
      {"erase", kCmdEraseFlash, "Erasing Flash..."},
  };
  for (const LongCommand& c : commands) {
    SCOPED_TRACE(c.what);
    if (!View().HasSelection()) ClickRow(0);
    ASSERT_TRUE(View().HasSelection());
    switch (c.command) {
      case kCmdSearchByIP:
        prompts_.scripts.push_back(SearchAt(kUnitAddress));
        break;
      case kCmdConfiguration:
        prompts_.scripts.push_back([](QDialog& d) { ScriptedPrompts::Click(d, 1); });
        break;
      case kCmdUpgradeApplication:
        prompts_.files.push_back(image);
        break;
      default:
        prompts_.answers.push_back(true);
        break;
    }
    g_calls = 0;
    g_calls_on_window_thread = 0;
    int ticks_during_calls = 0;
    std::set<QString> modal_captions;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (!g_in_call) return;
      ++ticks_during_calls;
      if (QWidget* modal = QApplication::activeModalWidget()) modal_captions.insert(modal->windowTitle());
    });
    ticker.start(10);
    frame_->OnCommand(c.command);
    ticker.stop();
    EXPECT_GE(g_calls, 1);
    EXPECT_EQ(g_calls_on_window_thread, 0);
    EXPECT_GE(ticks_during_calls, 2) << "the window thread went on while the device was slow";
    EXPECT_EQ(modal_captions, std::set<QString>{c.caption});
    EXPECT_EQ(View().findChild<CWaitDlg*>(), nullptr) << "closed afterwards";
    prompts_.messages.clear();
  }
}

// A click given during a search, where the found row will be, is not replayed once the search has ended.
TEST_F(Responsive, InputGivenDuringASearchDoesNothingAfterwards) {
  std::string error;
  devsim_ = lab::Devsim::Start({"--device", std::string(kUnit)}, "", &error);
  ASSERT_NE(devsim_, nullptr) << error;
  const QPoint in_window = View().viewport()->mapTo(frame_.get(), QPoint(60, 4));
  const QPoint global = frame_->mapToGlobal(in_window);
  QWindow* window = frame_->windowHandle();
  ASSERT_NE(window, nullptr);
  std::thread user([&] {
    for (int i = 0; i < 500 && !g_in_call; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // As the window system delivers them: queued for the window thread, whatever it is doing.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
          window, in_window, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
          Qt::LeftButton, type);
    }
  });
  prompts_.scripts.push_back(SearchAt(kUnitAddress));
  frame_->OnCommand(kCmdSearchByIP);
  user.join();
  QTest::qWait(300);
  ASSERT_EQ(Rows(), 1);
  EXPECT_FALSE(View().HasSelection());
  EXPECT_TRUE(DeviceCommandsDisabled());
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("|").toStdString();
}

// Presses the waiting window's Cancel once `ready` says so.
class CancelPresser {
 public:
  explicit CancelPresser(std::function<bool(CWaitDlg&)> ready) : ready_(std::move(ready)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* wait = qobject_cast<CWaitDlg*>(QApplication::activeModalWidget());
      if (pressed_ || wait == nullptr || !ready_(*wait)) return;
      auto* cancel = wait->findChild<QPushButton*>("2");
      if (cancel == nullptr || !cancel->isVisible()) return;
      cancel->click();
      pressed_ = true;
    });
    timer_.start(20);
  }
  bool pressed() const { return pressed_; }

 private:
  std::function<bool(CWaitDlg&)> ready_;
  QTimer timer_;
  bool pressed_ = false;
};

// Cancel stops a directed search that nobody answers: no failure is reported and the list stays empty.
TEST_F(Responsive, CancelStopsASearchWithoutAMessage) {
  CancelPresser presser([](CWaitDlg& w) { return w.windowTitle() == "Searching by IP Address..."; });
  prompts_.scripts.push_back(SearchAt(Host(127, 0, 0, 9)));
  frame_->OnCommand(kCmdSearchByIP);
  EXPECT_TRUE(presser.pressed());
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("|").toStdString();
  EXPECT_EQ(Rows(), 0);
}

// Cancel during the device's storing stage: the upgrade says it was cancelled (not failed) and logs out; the
// kernel upgrade still refreshes.
TEST_F(Responsive, CancelStopsAnUploadAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartAndSelect(",upload_store_ms=20000"));
  const QString image = WriteImage("k.rom", 0x02030400);
  CancelPresser presser([](CWaitDlg& w) {
    auto* stage = w.findChild<QLabel*>("stage");
    return stage != nullptr && stage->text() == "Storing...";
  });
  prompts_.files.push_back(image);
  prompts_.kinds.clear();
  frame_->OnCommand(kCmdUpgradeKernel);
  EXPECT_TRUE(presser.pressed());
  EXPECT_EQ(prompts_.messages, QStringList{"Upgrade Kernel Cancelled!"});
  EXPECT_EQ(prompts_.kinds, QList<MessageKind>{MessageKind::kWarning});
  EXPECT_EQ(Posted(), 1);
}

}  // namespace
