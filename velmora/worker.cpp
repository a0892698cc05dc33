#include "worker.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <memory>

#include "dialogs.h"

namespace velmora {

bool OnWindowThreadNow() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

int RunInBackground(CWaitDlg* wait, const std::function<int()>& work) {
  int result = -1;
  QEventLoop loop;
  std::unique_ptr<QThread> thread(QThread::create([&result, &work] { result = work(); }));
  // Queued: the loop must be running to see it, and the thread's last posted progress arrives before it.
  QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  (void)wait;  // already shown modal by its Open
  thread->start();
  loop.exec();
  thread->wait();
  return result;
}

void OnWindowThread(const std::function<void()>& fn) {
  if (OnWindowThreadNow()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

}  // namespace velmora
