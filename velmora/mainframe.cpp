/*
 * The main window: a filter line above the device view, a menu built from the kMenu table, and a
 * status bar showing the last result, the row count and the last search. Every command goes
 * through Dispatch, which runs one command at a time. A posted command that arrives while another
 * is still running is held and re-posted to the view afterwards; a menu choice arriving at that
 * time is dropped. Signals from the view update the status bar and the enabled state of the device
 * commands.
 */
#include "mainframe.h"

#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app.h"
#include "prompts.h"
#include "resource.h"
#include "view.h"

using namespace velmora;

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent),
      view_(new CPelgrinView),
      filter_(new QLineEdit),
      result_(new QLabel),
      listed_(new QLabel),
      last_search_(new QLabel) {
  view_->setObjectName("view");
  filter_->setObjectName("filter");
  filter_->setPlaceholderText(kFilterPlaceholder);
  filter_->setClearButtonEnabled(true);
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(filter_);
  layout->addWidget(view_, 1);
  setCentralWidget(central);
  connect(filter_, &QLineEdit::textChanged, view_, &CPelgrinView::SetFilter);
  BuildMenu();
  BuildStatusBar();
  connect(view_, &CPelgrinView::selectionFlagChanged, this, &CMainFrame::UpdateDeviceCommands);
  view_->OnInitialUpdate();
  // Called once directly so the actions start in the right state; later updates come from
  // selectionFlagChanged.
  UpdateDeviceCommands();
  // Wide enough for every column at its width.
  int columns = 0;
  for (int c = 0; c < view_->columnCount(); ++c) columns += view_->columnWidth(c);
  // Columns summing to 1000 with a frame of 1 give a width of 1000 + 2 + 4 = 1006; the width never
  // goes below 930.
  resize(std::max(930, columns + 2 * view_->frameWidth() + 4), 420);
}

void CMainFrame::BuildMenu() {
  std::map<QString, QMenu*> popups;
  for (const MenuItem& item : kMenu) {
    QMenu* popup = nullptr;
    if (item.popup != nullptr) {
      // Keying by title creates each top-level menu once, at the first item that names it, so
      // menus appear in table order.
      QMenu*& slot = popups[item.popup];
      if (slot == nullptr) slot = menuBar()->addMenu(item.popup);
      popup = slot;
    }
    // An item with no text becomes a separator in its popup.
    if (item.text == nullptr) {
      popup->addSeparator();
      continue;
    }
    auto* action = new QAction(item.text, this);
    action->setObjectName(QString::number(item.command));
    if (item.prompt != nullptr) {
      // Text before the first newline goes to the status bar, the rest to the tooltip; "Find\nFind
      // all devices" splits into "Find" and "Find all devices".
      const QStringList parts = QString(item.prompt).split('\n');
      action->setStatusTip(parts.value(0));
      if (parts.size() > 1) action->setToolTip(parts.value(1));
    }
    if (item.command == kCmdRepeatSearch) action->setShortcut(QKeySequence(Qt::Key_F5));
    const int command = item.command;
    // A menu choice passes posted as false, so while another command runs it is dropped rather
    // than queued.
    connect(action, &QAction::triggered, this, [this, command] { Dispatch(command, false); });
    if (popup != nullptr) {
      popup->addAction(action);
    } else {
      menuBar()->addAction(action);
    }
    actions_[command] = action;
  }
}

// Detaches the listener so later messages do not reach the destroyed status label.
CMainFrame::~CMainFrame() { SetMessageListener(nullptr); }

void CMainFrame::BuildStatusBar() {
  result_->setObjectName("result");
  listed_->setObjectName("listed");
  last_search_->setObjectName("lastSearch");
  statusBar()->addWidget(result_, 1);
  statusBar()->addPermanentWidget(listed_);
  statusBar()->addPermanentWidget(last_search_);
  SetMessageListener([this](const QString& text) { result_->setText(text); });
  connect(view_, &CPelgrinView::result, result_, &QLabel::setText);
  connect(view_, &CPelgrinView::rowsChanged, this, &CMainFrame::ShowListed);
  // The duration is shown in seconds to one decimal: 1260 ms reads "1.3".
  connect(view_, &CPelgrinView::searchDone, this, [this](const QDateTime& started, qint64 ms) {
    last_search_->setText(QString(kLastSearch)
                              .arg(QLocale().toString(started.time(), QLocale::ShortFormat),
                                   QString::number(static_cast<double>(ms) / 1000.0, 'f', 1)));
  });
  ShowListed();
}

void CMainFrame::ShowListed() {
  const int shown = view_->ShownRows();
  const int all = view_->topLevelItemCount();
  // A filter hiding rows shows both counts; otherwise one row and many rows get different texts.
  listed_->setText(shown != all  ? QString(kListedFiltered).arg(shown).arg(all)
                   : shown == 1 ? QString(kListedOne)
                                : QString(kListedMany).arg(shown));
}

QAction* CMainFrame::Action(int command) const {
  auto it = actions_.find(command);
  return it != actions_.end() ? it->second : nullptr;
}

void CMainFrame::OnCommand(int command) {
  if (QAction* action = Action(command)) action->trigger();
}

void CMainFrame::OnPostedCommand(int command) {
  QAction* action = Action(command);
  // A posted command runs only while its action is enabled; posted as true, it is held if another
  // command is running.
  if (action != nullptr && action->isEnabled()) Dispatch(command, true);
}

void CMainFrame::Dispatch(int command, bool posted) {
  if (running_) {
    if (posted) held_.push_back(command);
    return;
  }
  running_ = true;
  switch (command) {
    case kCmdBroadcastSearch:
      view_->OnBroadcastSearch();
      break;
    case kCmdSearchByIP:
      view_->OnSearchByIP();
      break;
    case kCmdConfiguration:
      view_->OnConfiguration();
      break;
    case kCmdUpgradeApplication:
      view_->OnUpgradeApplication();
      break;
    case kCmdUpgradeKernel:
      view_->OnUpgradeKernel();
      break;
    case kCmdUpgradeFirmware:
      view_->OnUpgradeFirmware();
      break;
    case kCmdEraseFlash:
      view_->OnEraseFlash();
      break;
    case kCmdRepeatSearch:
      view_->OnRepeatSearch();
      break;
    case kCmdExportList:
      view_->OnExportList();
      break;
    case kCmdAppExit:
      close();
      break;
    case kCmdAppAbout:
      CPelgrinApp::OnAppAbout(this);
      break;
    default:
      break;
  }
  // The flag is cleared before the replay, and the swap empties the list first, so commands held
  // during the replay start a new list.
  running_ = false;
  std::vector<int> held;
  held.swap(held_);
  for (int c : held) view_->PostCommand(c);
}

void CMainFrame::UpdateDeviceCommands() {
  for (int command : kDeviceCommands) {
    // The view sets each device command's action state from the current selection.
    if (QAction* action = Action(command)) view_->OnUpdateDeviceCommand(action);
  }
}
