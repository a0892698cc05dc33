#pragma once

// CPelgrinView: the device list, its table of 100 entries and the device commands.

#include <QDateTime>
#include <QTreeWidget>

#include <memory>

#include "entry.h"

class CWaitDlg;
class QAction;

class CPelgrinView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CPelgrinView(QWidget* parent = nullptr);
  ~CPelgrinView() override;

  void OnInitialUpdate();

  // Command handlers.
  void OnBroadcastSearch();
  void OnSearchByIP();
  void OnConfiguration();
  void OnUpgradeApplication();
  void UpgradeApplicationFile(const QString& path);
  void OnUpgradeKernel();
  void OnUpgradeFirmware();
  void OnEraseFlash();
  // F5: the last search again, at the same address for a search by IP (no dialog); a broadcast search when
  // there was none.
  void OnRepeatSearch();
  // Saves the rows the list shows as CSV, titles first.
  void OnExportList();
  // The rows the list shows as CSV text (RFC 4180, CRLF line ends).
  QString ListCsv() const;
  // Copies the selected row (its texts, tab-separated), or only its address or MAC, to the clipboard.
  enum CopyWhat { kCopyWholeRow, kCopyAddressOnly, kCopyMacOnly };
  void CopySelected(CopyWhat what) const;
  // Shows only the rows whose name, address, MAC or versions contain `text` (any case); empty shows all.
  void SetFilter(const QString& text);
  // Rows shown (not filtered out) and rows in all.
  int ShownRows() const;
  // Sorts by a column (a header click): the same column again reverses the order.
  void SortBy(int column);

  // Enables a device command while a row is selected.
  void OnUpdateDeviceCommand(QAction* action) const;

  // Queues the command for the main window: it runs after the current handler has returned.
  void PostCommand(int command);

  // Clears the selection, deletes every row and releases (and detaches) every entry.
  void ClearList();

  // The whole text of a cell whose column cuts it (its tool tip); empty when the cell shows all of it.
  QString ElidedCellText(const QTreeWidgetItem* item, int column) const;

  DEVICEENTRY* Table() { return m_table; }
  bool HasSelection() const { return m_bSelected; }
  // The entry of the selected row; only meaningful while HasSelection().
  DEVICEENTRY& SelectedEntry() { return m_table[m_nSelectedEntry]; }
  int SelectedEntryIndex() const { return m_nSelectedEntry; }

 signals:
  void selectionFlagChanged(bool selected);
  // The rows changed (a search, the filter): for the status bar.
  void rowsChanged();
  // A search has ended: when it started and how long it took.
  void searchDone(const QDateTime& started, qint64 ms);
  // A result that no message box reports (a cancelled search, an export).
  void result(const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SetSelected(bool selected, int entry);
  // Opens the waiting window with `caption`; null (after "Error Creating Dialog Object") when it cannot be made.
  std::unique_ptr<CWaitDlg> OpenWaitDlg(const char* caption);
  // The selected entry follows the current row whenever it is highlighted, whatever moved it (mouse, keys).
  void SyncSelection();
  // Steps 2 to 7 of an upgrade command, after the file dialog; false when the password prompt stopped it.
  bool UpgradeFile(int kind, const QString& path);
  // Releases every entry, detaching the sessions they hold.
  void ReleaseTable();
  // Steps 4 to 7 of Search by IP: the search at `address` (network order), timed, and its row.
  void SearchAddress(uint32_t address);
  // After a search: the sort and the filter apply to the new rows too.
  void RowsFilled();
  // Opens Configuration as the menu would (Enter, double-click).
  void RequestConfiguration();

  enum LastSearch { kNoSearch, kBroadcastSearch, kAddressSearch };
  LastSearch last_search_ = kNoSearch;
  uint32_t last_address_ = 0;  // network order
  QString filter_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;

  DEVICEENTRY m_table[velmora::kTableSize] = {};
  int m_nSelectedEntry = 0;
  bool m_bSelected = false;
};
