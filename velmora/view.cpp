/*
 * Shows the devices a search found as rows of a tree widget, with the found entries kept in
 * m_table. A single selected entry is tracked in m_bSelected and m_nSelectedEntry, and every
 * device command checks it before acting. Searches and device commands do their library work
 * through RunInBackground behind a waiting window. Afterwards the list is refreshed by posting a
 * broadcast search to the main window through the event queue. Sort order and filter are reapplied
 * after every fill. A row hidden by the filter loses the current selection, so commands act only
 * on visible rows. Rows can also be copied, exported as CSV, and shown in full as tooltips.
 */
#include "view.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QSaveFile>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "apply.h"
#include "cfgsheet.h"
#include "dialogs.h"
#include "mainframe.h"
#include "prompts.h"
#include "resource.h"
#include "search.h"
#include "searchipdlg.h"
#include "upgrade.h"
#include "worker.h"

using namespace velmora;

namespace {
// Room a cell takes beside its text (margins and the focus frame).
constexpr int kCellPadding = 16;
}  // namespace

// Selection changes and current-item changes both go to SyncSelection, because either one can
// change without the other and leave the flag stale.
CPelgrinView::CPelgrinView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setFrameShape(QFrame::StyledPanel);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CPelgrinView::SyncSelection);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &CPelgrinView::SyncSelection);
  connect(this, &QAbstractItemView::doubleClicked, this, &CPelgrinView::RequestConfiguration);
  // The status bar counts the rows whatever added or removed them.
  connect(model(), &QAbstractItemModel::rowsInserted, this, &CPelgrinView::rowsChanged);
  connect(model(), &QAbstractItemModel::rowsRemoved, this, &CPelgrinView::rowsChanged);
  connect(model(), &QAbstractItemModel::modelReset, this, &CPelgrinView::rowsChanged);
}

// No signal from here: the main window that listens is already half destroyed. The item model and the selection
// model outlive this part of the view and signal while the tree widget takes its rows down, so they are cut off
// first.
CPelgrinView::~CPelgrinView() {
  disconnect(model(), nullptr, this, nullptr);
  disconnect(selectionModel(), nullptr, this, nullptr);
  ReleaseTable();
}

// Each width is the largest of three values: the product's width, the header's size hint, and a
// typical value plus padding. For example, widths 100, 80 and 120 + 16 give 136.
void CPelgrinView::OnInitialUpdate() {
  SetSelected(false, 0);
  setColumnCount(kColumnCount);
  QStringList titles;
  for (const Column& c : kColumns) titles << c.title;
  setHeaderLabels(titles);
  header()->setDefaultAlignment(Qt::AlignCenter);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  // UniqueConnection keeps a repeated call from connecting SortBy twice. A double connection would
  // toggle the order twice per click and leave it unchanged.
  connect(header(), &QHeaderView::sectionClicked, this, &CPelgrinView::SortBy, Qt::UniqueConnection);
  // The product's widths are for its own font; at ours a column is widened until its title and a typical value
  // fit (a MAC address, a dotted address, a 16-character name).
  const QFontMetrics values(font());
  for (int i = 0; i < kColumnCount; ++i) {
    const int title = header()->sectionSizeHint(i);
    const int value = values.horizontalAdvance(kColumns[i].typical) + kCellPadding;
    setColumnWidth(i, std::max({kColumns[i].width, title, value}));
  }
}

// Returns the cell text only when it does not fit, meaning its width plus kCellPadding exceeds the
// column width. For example, 120 px of text in a 130 px column gives 136 > 130, so the text is
// returned. A cell that fits returns an empty string, so no tooltip is shown.
QString CPelgrinView::ElidedCellText(const QTreeWidgetItem* item, int column) const {
  if (item == nullptr) return {};
  const QString text = item->text(column);
  const bool cut = fontMetrics().horizontalAdvance(text) + kCellPadding > columnWidth(column);
  return cut ? text : QString();
}

// Every tooltip event ends here and returns true, so the base class never shows item tooltips.
// Passing visualRect(index) hides the tip once the cursor leaves that cell.
bool CPelgrinView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString whole = index.isValid() ? ElidedCellText(itemFromIndex(index), index.column()) : QString();
    if (whole.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), whole, viewport(), visualRect(index));
    }
    return true;
  }
  return QTreeWidget::viewportEvent(event);
}

// Emits on every call, even when the state is unchanged, so listeners resync after each search or
// clear.
void CPelgrinView::SetSelected(bool selected, int entry) {
  m_bSelected = selected;
  m_nSelectedEntry = entry;
  emit selectionFlagChanged(selected);
}

void CPelgrinView::SyncSelection() {
  const QTreeWidgetItem* current = currentItem();
  if (current != nullptr && current->isSelected()) {
    // The entry index comes from the item's kEntryRole data, not its row position, because sorting
    // and skipped entries make rows differ from table indexes.
    SetSelected(true, current->data(0, kEntryRole).toInt());
  } else {
    SetSelected(false, 0);
  }
}

void CPelgrinView::mousePressEvent(QMouseEvent* event) {
  // A press beside the rows leaves no current row, so no device command can act on a row the user does not see
  // highlighted.
  if (itemAt(event->position().toPoint()) == nullptr) {
    clearSelection();
    setCurrentItem(nullptr);
  }
  QTreeWidget::mousePressEvent(event);
}

void CPelgrinView::OnUpdateDeviceCommand(QAction* action) const { action->setEnabled(m_bSelected); }

// Queued, so the command runs only after the current handler has returned and its windows have
// closed. If the view is not inside a CMainFrame, nothing runs.
void CPelgrinView::PostCommand(int command) {
  QMetaObject::invokeMethod(
      this,
      [this, command] {
        if (auto* frame = qobject_cast<CMainFrame*>(window())) frame->OnPostedCommand(command);
      },
      Qt::QueuedConnection);
}

void CPelgrinView::ClearList() {
  // The selection is dropped before the items and entries go, so no command can reach an entry
  // that is being released.
  SetSelected(false, 0);
  clear();
  ReleaseTable();
  emit rowsChanged();
}

void CPelgrinView::ReleaseTable() {
  for (DEVICEENTRY& e : m_table) {
    // Without this the library's 256 sessions run out after a few hundred devices found.
    if (HoldsSession(e)) dsc_Detach(e.session);
    ReleaseEntry(e);
  }
}

// Allocation uses nothrow. On failure the user gets a warning and a null pointer is returned, and
// callers then go on with no waiting window and no Cancel.
std::unique_ptr<CWaitDlg> CPelgrinView::OpenWaitDlg(const char* caption) {
  std::unique_ptr<CWaitDlg> wait(new (std::nothrow) CWaitDlg(this));
  if (wait == nullptr) {
    Tell(this, kErrorCreatingDialog, MessageKind::kWarning);
  } else {
    wait->Open(caption);
  }
  return wait;
}

void CPelgrinView::OnBroadcastSearch() {
  ClearList();
  last_search_ = kBroadcastSearch;
  const QDateTime started = QDateTime::currentDateTime();
  QElapsedTimer took;
  took.start();
  std::unique_ptr<CWaitDlg> wait = OpenWaitDlg(kBroadcastSearching);
  std::unique_ptr<CSearchTask> task(new (std::nothrow) CSearchTask(this));
  if (wait != nullptr) wait->OfferCancel();
  const std::atomic<bool>* cancel = wait != nullptr ? wait->CancelFlag() : nullptr;
  // The lambda captures by reference; this is safe because RunInBackground only returns after
  // Search has finished.
  const int found = task != nullptr ? RunInBackground(wait.get(), [&] {
    return task->Search(CSearchTask::kBroadcast, m_table, 0, cancel);
  }) : 0;
  // The waiting window closes before any row appears.
  wait.reset();
  task.reset();
  int row = 0;
  // FillRow may skip an entry, so `row` counts only filled rows while `i` stays the table index
  // stored with each row.
  for (int i = 0; i < found; ++i) {
    if (FillRow(*this, row, m_table[i], i)) ++row;
  }
  RowsFilled();
  emit searchDone(started, took.elapsed());
  if (found == CSearchTask::kCancelled) emit result(kSearchCancelled);
}

void CPelgrinView::OnSearchByIP() {
  ClearList();
  uint32_t address = 0;
  {
    // The dialog lives in its own block, so it is destroyed before the search opens its waiting
    // window. A cancelled dialog still calls RowsFilled, so the empty list is counted again.
    std::unique_ptr<CSearchIPDlg> dialog(new (std::nothrow) CSearchIPDlg(this));
    if (dialog == nullptr || UserPrompts().RunModal(*dialog) != QDialog::Accepted) {
      RowsFilled();
      return;
    }
    // The address is stored in network byte order, and OnRepeatSearch passes it on unchanged.
    address = qToBigEndian(dialog->m_dwIPAddress);
  }
  SearchAddress(address);
}

void CPelgrinView::SearchAddress(uint32_t address) {
  last_search_ = kAddressSearch;
  last_address_ = address;
  const QDateTime started = QDateTime::currentDateTime();
  QElapsedTimer took;
  took.start();
  std::unique_ptr<CWaitDlg> wait = OpenWaitDlg(kSearchingByIP);
  std::unique_ptr<CSearchTask> task(new (std::nothrow) CSearchTask(this));
  if (wait != nullptr) wait->OfferCancel();
  const std::atomic<bool>* cancel = wait != nullptr ? wait->CancelFlag() : nullptr;
  const int found = task != nullptr ? RunInBackground(wait.get(), [&] {
    return task->Search(CSearchTask::kByAddress, m_table, address, cancel);
  }) : 0;
  wait.reset();
  task.reset();
  // An address search shows at most the first entry, whatever count comes back.
  if (found >= 1) FillRow(*this, 0, m_table[0], 0);
  RowsFilled();
  emit searchDone(started, took.elapsed());
  if (found == CSearchTask::kCancelled) emit result(kSearchCancelled);
}

void CPelgrinView::OnRepeatSearch() {
  if (last_search_ != kAddressSearch) {
    OnBroadcastSearch();
    return;
  }
  ClearList();
  SearchAddress(last_address_);
}

void CPelgrinView::RowsFilled() {
  // Rows are sorted only after a header has been clicked; until then sort_column_ stays below
  // zero.
  if (sort_column_ >= 0) sortItems(sort_column_, sort_order_);
  SetFilter(filter_);
}

void CPelgrinView::SortBy(int column) {
  // Clicking the sorted column while it is ascending makes it descending. Any other click sorts
  // ascending. For example, three clicks on column 2 give ascending, descending, ascending.
  sort_order_ = column == sort_column_ && sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  sort_column_ = column;
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, sort_order_);
  sortItems(column, sort_order_);
}

void CPelgrinView::SetFilter(const QString& text) {
  filter_ = text.trimmed();
  // Matching is case-insensitive. For example, a filter of "2.3" keeps rows whose name, address,
  // MAC or either version contains it. An empty filter shows every row.
  static constexpr int kFiltered[] = {0, 1, 2, 5, 6};  // name, address, MAC, versions
  for (int r = 0; r < topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = topLevelItem(r);
    bool match = filter_.isEmpty();
    for (int c : kFiltered) match = match || item->text(c).contains(filter_, Qt::CaseInsensitive);
    item->setHidden(!match);
  }
  // A command never acts on a row the user cannot see.
  if (currentItem() != nullptr && currentItem()->isHidden()) {
    clearSelection();
    setCurrentItem(nullptr);
  }
  emit rowsChanged();
}

int CPelgrinView::ShownRows() const {
  int shown = 0;
  for (int r = 0; r < topLevelItemCount(); ++r) shown += topLevelItem(r)->isHidden() ? 0 : 1;
  return shown;
}

namespace {

QString CsvField(const QString& text) {
  // A field is quoted only when it holds a quote, comma, CR or LF, and any inner quote is doubled.
  // For example, a"b becomes "a""b".
  if (!text.contains(QRegularExpression("[\",\r\n]"))) return text;
  return '"' + QString(text).replace('"', "\"\"") + '"';
}

}  // namespace

QString CPelgrinView::ListCsv() const {
  QStringList lines;
  QStringList titles;
  for (int c = 0; c < columnCount(); ++c) titles << CsvField(headerItem()->text(c));
  lines << titles.join(',');
  for (int r = 0; r < topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = topLevelItem(r);
    // Only visible rows are exported, so the file matches the filtered list and the ShownRows
    // count reported afterwards.
    if (item->isHidden()) continue;
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) cells << CsvField(item->text(c));
    lines << cells.join(',');
  }
  // CRLF separates the lines and also ends the last one.
  return lines.join("\r\n") + "\r\n";
}

void CPelgrinView::OnExportList() {
  const QString path = UserPrompts().SaveFileName(this, kExportTitle, kCsvFilter);
  if (path.isEmpty()) return;
  QSaveFile file(path);
  const QByteArray csv = ListCsv().toUtf8();
  // QSaveFile replaces the target only when commit succeeds, so an existing file is left unchanged
  // after any failed step.
  if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
    Tell(this, QString(kExportFailed).arg(QDir::toNativeSeparators(path)), MessageKind::kFailure);
    return;
  }
  emit result(QString(kExported).arg(ShownRows()).arg(QDir::toNativeSeparators(path)));
}

void CPelgrinView::CopySelected(CopyWhat what) const {
  const QTreeWidgetItem* item = currentItem();
  if (!m_bSelected || item == nullptr) return;
  QString text;
  if (what == kCopyAddressOnly) {
    // Column 1 holds the address and column 2 the MAC. The whole-row copy joins every column with
    // tabs.
    text = item->text(1);
  } else if (what == kCopyMacOnly) {
    text = item->text(2);
  } else {
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) cells << item->text(c);
    text = cells.join('\t');
  }
  QGuiApplication::clipboard()->setText(text);
}

void CPelgrinView::RequestConfiguration() {
  if (!m_bSelected) return;
  if (auto* frame = qobject_cast<CMainFrame*>(window())) frame->OnCommand(kCmdConfiguration);
}

void CPelgrinView::keyPressEvent(QKeyEvent* event) {
  // Both the copy shortcut and Enter are consumed here and never reach the base class.
  if (event->matches(QKeySequence::Copy)) {
    CopySelected(kCopyWholeRow);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    RequestConfiguration();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void CPelgrinView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName("context");
  const struct {
    const char* text;
    CopyWhat what;
  } copies[] = {{kCopyRow, kCopyWholeRow}, {kCopyAddress, kCopyAddressOnly}, {kCopyMac, kCopyMacOnly}};
  for (const auto& c : copies) {
    QAction* action = menu.addAction(c.text);
    // Actions stay disabled without a selection, and CopySelected checks again before it copies.
    action->setEnabled(m_bSelected);
    const CopyWhat what = c.what;
    connect(action, &QAction::triggered, this, [this, what] { CopySelected(what); });
  }
  menu.exec(event->globalPos());
}

void CPelgrinView::OnConfiguration() {
  std::unique_ptr<CCfgSheet> sheet(new (std::nothrow) CCfgSheet(this));
  DEVICEENTRY edited{};
  // The sheet is allocated before the selection is checked; returning here destroys it.
  if (sheet == nullptr || !m_bSelected) return;
  const DEVICEENTRY& selected = SelectedEntry();
  sheet->m_EthernetPage.LoadFromEntry(selected);
  sheet->m_SerialPage.LoadFromEntry(selected);
  sheet->m_SystemPage.LoadFromEntry(selected);
  if (UserPrompts().RunModal(*sheet) != QDialog::Accepted) return;

  // The edited entry starts as a byte copy of the selected one, and the pages then overwrite the
  // fields they edit. That copy shares the kernel and apinfo pointers with the selected entry.
  std::memcpy(&edited, &selected, sizeof edited);
  sheet->m_EthernetPage.StoreToEntry(edited);
  sheet->m_SerialPage.StoreToEntry(edited);
  sheet->m_SystemPage.StoreToEntry(edited);
  char password[17];
  if (AskLoginPassword(this, selected, password)) {
    std::unique_ptr<CWaitDlg> wait = OpenWaitDlg(kApplyingConfiguration);
    CApplyTask task(this);
    RunInBackground(wait.get(), [&] { return task.Apply(edited, selected, password); });
    wait.reset();
    // A refresh is posted whatever Apply returned, but only when a password was given.
    PostCommand(kCmdBroadcastSearch);
  }
  // These two still belong to the selected entry; the edited one owns only what its pages allocated.
  edited.kernel = nullptr;
  edited.apinfo = nullptr;
  ReleaseEntry(edited);
}

void CPelgrinView::OnUpgradeApplication() {
  if (!m_bSelected) return;
  const QString path = UserPrompts().OpenFileName(this, kUpgradeApplicationTitle,
                                                  QCoreApplication::applicationDirPath(), kApFilter);
  if (path.isEmpty()) return;
  UpgradeApplicationFile(path);
}

void CPelgrinView::UpgradeApplicationFile(const QString& path) { UpgradeFile(CUpgradeTask::kApplication, path); }

void CPelgrinView::OnUpgradeKernel() {
  if (!m_bSelected) return;
  const QString path = UserPrompts().OpenFileName(this, kUpgradeKernelTitle, QString(), kKernelFilter);
  if (path.isEmpty()) return;
  if (UpgradeFile(CUpgradeTask::kKernel, path)) PostCommand(kCmdBroadcastSearch);
}

void CPelgrinView::OnUpgradeFirmware() {
  if (!m_bSelected) return;
  const QString path = UserPrompts().OpenFileName(this, kUpgradeFirmwareTitle, QString(), kFirmwareFilter);
  if (path.isEmpty()) return;
  if (UpgradeFile(CUpgradeTask::kFirmware, path)) PostCommand(kCmdBroadcastSearch);
}

bool CPelgrinView::UpgradeFile(int kind, const QString& path) {
  struct Texts {
    const char* caption;
    const char* ok;
    const char* failed;
    const char* cancelled;
    bool pause;
  };
  static constexpr Texts kTexts[] = {
      {kUpgradingApplication, kUpgradeApOk, kUpgradeApFailed, kUpgradeApCancelled, false},
      {kUpgradingKernel, kUpgradeKernelOk, kUpgradeKernelFailed, kUpgradeKernelCancelled, true},
      {kUpgradingFirmware, kUpgradeFirmwareOk, kUpgradeFirmwareFailed, kUpgradeFirmwareCancelled, true},
  };
  // kTexts is indexed directly by kind, so its rows follow the enum values 0, 1 and 2.
  const Texts& t = kTexts[kind];
  // The path goes to the library as the file system names it, whatever its length.
  const QByteArray file = QFile::encodeName(path);
  // The waiting window opens before the password prompt. If the prompt is refused, returning false
  // destroys the window and the caller posts no refresh.
  std::unique_ptr<CWaitDlg> wait = OpenWaitDlg(t.caption);
  const DEVICEENTRY& entry = SelectedEntry();
  char password[17];
  if (!AskLoginPassword(this, entry, password)) return false;
  if (wait != nullptr) wait->OfferCancel();
  std::unique_ptr<CUpgradeTask> task(new (std::nothrow) CUpgradeTask(this, wait.get()));
  // If the task cannot be allocated, the result is -1 and the failure text is shown.
  const int result = task != nullptr ? RunInBackground(wait.get(), [&] {
    return task->Upgrade(entry, kind, password, file.constData());
  }) : -1;
  if (result == 1) {
    // Kernel and firmware wait kUpgradePauseMs before the success message; the application upgrade
    // does not wait.
    if (t.pause) Pause(kUpgradePauseMs);
    Tell(this, t.ok, MessageKind::kSuccess);
  } else if (result == CUpgradeTask::kCancelled) {
    Tell(this, t.cancelled, MessageKind::kWarning);
  } else {
    Tell(this, t.failed, MessageKind::kFailure);
  }
  // True whenever the password was given, whatever the result, so kernel and firmware refresh
  // after failures and cancels too.
  return true;
}

void CPelgrinView::OnEraseFlash() {
  if (!m_bSelected) return;
  const DEVICEENTRY& entry = SelectedEntry();
  // The question comes before the password. Answering No returns with nothing sent and no waiting
  // window.
  if (!UserPrompts().Question(this, kWarningCaption, kEraseQuestion, DeviceText(entry))) return;
  char password[17];
  if (!AskLoginPassword(this, entry, password)) return;
  std::unique_ptr<CWaitDlg> wait = OpenWaitDlg(kErasingFlash);
  const int32_t s = entry.session;
  // password is captured by reference, which holds because RunInBackground returns only after the
  // lambda has finished. Each failure after login logs out before returning -1, except a failed
  // logout, which is only reported.
  const int result = RunInBackground(wait.get(), [this, s, &password] {
    int32_t r = dsc_Login(s, password);
    if (r != DSC_OK) {
      ReportFailure(this, "dsc_Login", r);
      return -1;
    }
    if ((r = dsc_Erase_APConfig_Bank(s, 0)) != DSC_OK) {
      ReportFailure(this, "dsc_Erase_APConfig_Bank", r);
      dsc_Logout(s);
      return -1;
    }
    if ((r = dsc_SaveAndRestart(s)) != DSC_OK) {
      ReportFailure(this, "dsc_SaveAndRestart", r);
      dsc_Logout(s);
      return -1;
    }
    if ((r = dsc_Logout(s)) != DSC_OK) {
      ReportFailure(this, "dsc_Logout", r);
      return -1;
    }
    return 1;
  });
  wait.reset();
  // A refresh is posted only when every step succeeded.
  if (result != 1) return;
  PostCommand(kCmdBroadcastSearch);
}
