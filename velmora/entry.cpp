/*
 * Frees entries and turns them into rows of the device list. FillRow builds a DeviceItem whose
 * cells get their texts from CellText; for the address, application ID and version columns it also
 * stores a number under kSortRole. DeviceItem compares rows by those numbers when both rows have
 * one and by case-insensitive text otherwise. The formatting helpers each produce one column's
 * text.
 */
#include "entry.h"

#include <QTreeWidget>
#include <QtEndian>

#include <cstring>

#include "resource.h"

// Deleting a null pointer does nothing, so an all-zero entry can be released; nulling afterwards
// makes a second release harmless.
void ReleaseEntry(DEVICEENTRY& entry) {
  delete entry.ifconfig;
  delete entry.serial;
  delete entry.kernel;
  delete entry.apinfo;
  entry.ifconfig = nullptr;
  entry.serial = nullptr;
  entry.kernel = nullptr;
  entry.apinfo = nullptr;
}

namespace {

// A row that sorts addresses, IDs and versions by their value, the other columns by their text.
class DeviceItem : public QTreeWidgetItem {
 public:
  bool operator<(const QTreeWidgetItem& other) const override {
    // An item not yet in a tree compares by column 0.
    const int c = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(c, velmora::kSortRole);
    const QVariant theirs = other.data(c, velmora::kSortRole);
    if (mine.isValid() && theirs.isValid()) return mine.toULongLong() < theirs.toULongLong();
    return QString::compare(text(c), other.text(c), Qt::CaseInsensitive) < 0;
  }
};

}  // namespace

bool FillRow(QTreeWidget& list, int row, const DEVICEENTRY& entry, int index) {
  if (entry.info.model != velmora::kModelListed) return false;
  // A row equal to the current count appends at the end.
  if (row < 0 || row > list.topLevelItemCount()) return false;
  auto* item = new DeviceItem;
  // The table index travels with the row, so a row still finds its entry after sorting or
  // filtering moves it.
  item->setData(0, velmora::kEntryRole, index);
  for (int c = 0; c < velmora::kColumnCount; ++c) {
    item->setText(c, velmora::CellText(entry, c));
    item->setTextAlignment(c, Qt::AlignCenter);
  }
  // The address is stored in network order; converting it to host order makes numeric order match
  // dotted order.
  if (entry.ifconfig != nullptr) item->setData(1, velmora::kSortRole, qFromBigEndian(entry.ifconfig->ip));
  item->setData(4, velmora::kSortRole, entry.info.app_id);
  if (entry.apinfo != nullptr) item->setData(5, velmora::kSortRole, entry.apinfo->version);
  if (entry.kernel != nullptr) item->setData(6, velmora::kSortRole, entry.kernel->version);
  list.insertTopLevelItem(row, item);
  return true;
}

namespace velmora {

QString VersionText(uint32_t version) {
  // Hex fields, with the low byte dropped: 0x010A0300 reads "1.a.3".
  return QString::asprintf("%x.%x.%x", version >> 24, (version >> 16) & 0xff, (version >> 8) & 0xff);
}

QString MacText(const DSINFO& info) {
  const uint8_t* m = info.mac;
  return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

QString AppIdText(uint32_t app_id) { return QString::asprintf("0x%X", app_id); }

QString DottedText(uint32_t address) {
  uint8_t b[4];
  std::memcpy(b, &address, sizeof b);  // network order: first octet first in memory
  return QString::asprintf("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

QString OperationModeText(int32_t env_mode) {
  switch (env_mode) {
    case 0:
      return kRunningMode;
    case 1:
      return kDevelopmentMode;
    default:
      return kUnknownMode;
  }
}

namespace {

// strnlen stops at the first NUL or at the array's end, so a name that fills its array without a
// terminator is still read within bounds.
QString Text(const char* bytes, size_t size) { return QString::fromLatin1(bytes, static_cast<qsizetype>(strnlen(bytes, size))); }

}  // namespace

QString CellText(const DEVICEENTRY& e, int column) {
  switch (column) {
    case 0:
      return Text(e.name, sizeof e.name);
    case 1:
      return e.ifconfig ? QString::asprintf("%s", qPrintable(DottedText(e.ifconfig->ip))) : QString();
    case 2:
      return MacText(e.info);
    case 3:
      return e.apinfo ? Text(e.apinfo->name, sizeof e.apinfo->name) : QString();
    case 4:
      return AppIdText(e.info.app_id);
    case 5:
      return e.apinfo ? VersionText(e.apinfo->version) : QString();
    case 6:
      return e.kernel ? VersionText(e.kernel->version) : QString();
    case 7:
      return OperationModeText(e.env_mode);
    default:
      return {};
  }
}

QString DeviceText(const DEVICEENTRY& e) {
  return QString("%1 (%2, %3)").arg(CellText(e, 0), CellText(e, 1), CellText(e, 2));
}

}  // namespace velmora
