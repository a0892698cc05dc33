/*
 * Provides a four-field dotted address editor and the dialog that uses it to choose a search
 * address and keep a remembered list of addresses in the profile. Each user edit of a field goes
 * through ParseFieldInput in OnEdited. A pasted whole address fills all four fields. Key presses
 * are filtered to move focus between fields, and ShowValidity recolors the fields and emits
 * validityChanged only when overall validity flips. The dialog listens to that signal to enable
 * Add and OK, copies a selected list entry into the editor, loads the list from the profile when
 * built and writes it back only after OK.
 */
#include "searchipdlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "address.h"
#include "dialogs.h"
#include "profile.h"
#include "resource.h"

using namespace velmora;

namespace {
// Shared by all four fields. OnEdited cuts the text back to the parsed digits, so this length only
// bounds what a single edit can deliver.
constexpr int kPasteRoom = 32;
}  // namespace

namespace velmora {
QString AddressListText(uint32_t a) {
  return QString::asprintf("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xff),
                           static_cast<int>((a >> 8) & 0xff), static_cast<int>(a & 0xff));
}
}  // namespace velmora

// Each field's textEdited is routed to OnEdited with its index. Qt emits textEdited only for user
// edits and not for setText, so SetAddress and the digit rewrite in OnEdited do not re-enter
// OnEdited.
CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel("."));
    auto* field = new QLineEdit;
    field->setObjectName(QString("field%1").arg(i));
    // Room for a pasted dotted address; the field itself keeps at most three digits.
    field->setMaxLength(kPasteRoom);
    field->setAlignment(Qt::AlignCenter);
    // The width fits four digits plus a small margin, although a field normally holds at most
    // three.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance("0000") + 8);
    // This lets eventFilter see each field's key presses before the field handles them.
    field->installEventFilter(this);
    const int index = static_cast<int>(i);
    connect(field, &QLineEdit::textEdited, this, [this, index](const QString& text) { OnEdited(index, text); });
    layout->addWidget(field);
    fields_[i] = field;
  }
  layout->addStretch();
}

// The earlier octets are shifted up and each field is ORed in, so the first field ends in the high
// byte. The clamp keeps an out-of-range field such as "300" at 255, so it cannot spill into a
// neighbouring octet.
uint32_t CIPAddressCtrl::GetAddress() const {
  uint32_t address = 0;
  for (const QLineEdit* field : fields_) {
    address = (address << 8) | static_cast<uint32_t>(std::min(FieldValue(field->text().toStdString()), 255));
  }
  return address;
}

// Only ShowValidity changes this flag, and it starts true.
bool CIPAddressCtrl::IsValid() const { return valid_; }

// Field i takes bits 24-8i up to 31-8i; for example, 0x7F000002 gives 127, 0, 0, 2. Validity is
// rechecked here because setText does not reach OnEdited.
void CIPAddressCtrl::SetAddress(uint32_t address) {
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xff));
  ShowValidity();
}

// The caret goes to the end when moving back into a field. Moving forward selects all, so the next
// digit typed replaces the old value.
void CIPAddressCtrl::Focus(int index, bool at_end) {
  QLineEdit* field = fields_[static_cast<size_t>(index)];
  field->setFocus(Qt::OtherFocusReason);
  if (at_end) {
    field->deselect();
    field->end(false);
  } else {
    field->selectAll();
  }
}

// A whole pasted address replaces all four fields and leaves the caret at the end of the last one.
// Otherwise the field is rewritten only when parsing changed the text, so an ordinary keystroke
// keeps the caret where it was typed.
void CIPAddressCtrl::OnEdited(int index, const QString& text) {
  QLineEdit* field = fields_[static_cast<size_t>(index)];
  const FieldInput input = ParseFieldInput(text.toStdString());
  if (input.whole_address) {
    SetAddress(input.address);
    Focus(3, true);
    return;
  }
  const QString digits = QString::fromStdString(input.digits);
  if (digits != text) field->setText(digits);
  ShowValidity();
  // A third digit completes the field, as "." does.
  if (digits.size() == 3 && field->cursorPosition() == 3 && index < 3 && FieldValid(input.digits)) {
    Focus(index + 1, false);
  }
}

// Only key presses in the control's own fields are handled here. Returning true consumes the key.
// A field with selected text counts as neither at the start nor at the end, so selection editing
// keeps its normal behaviour.
bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto it = std::find(fields_.begin(), fields_.end(), watched);
  if (it == fields_.end()) return QWidget::eventFilter(watched, event);
  const int index = static_cast<int>(it - fields_.begin());
  QLineEdit* field = *it;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool at_start = field->cursorPosition() == 0 && !field->hasSelectedText();
  const bool at_end = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
  switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Space:
      // Ends a field that has digits; a dot in an empty field is ignored, as the platform's control does.
      if (index < 3 && !field->text().isEmpty()) Focus(index + 1, false);
      // The separator is consumed even in the last field or an empty one, so it never enters a
      // field's text.
      return true;
    case Qt::Key_Backspace:
      // Backspace at the start of a field moves to the end of the previous field without deleting
      // anything there.
      if (at_start && index > 0) {
        Focus(index - 1, true);
        return true;
      }
      break;
    case Qt::Key_Left:
      if (at_start && index > 0) {
        Focus(index - 1, true);
        return true;
      }
      break;
    case Qt::Key_Right:
      // Focus selects the whole next field, and setCursorPosition(0) then clears that selection,
      // leaving the caret at its start.
      if (at_end && index < 3) {
        Focus(index + 1, false);
        fields_[static_cast<size_t>(index + 1)]->setCursorPosition(0);
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Every field is checked. An invalid field gets red text, the range tooltip and the "invalid"
// property, and a valid field gets these reset. validityChanged fires only on a transition, so
// listeners see each change once.
void CIPAddressCtrl::ShowValidity() {
  bool valid = true;
  for (QLineEdit* field : fields_) {
    const bool ok = FieldValid(field->text().toStdString());
    valid = valid && ok;
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, ok ? QApplication::palette().color(QPalette::Text) : QColor(Qt::red));
    field->setPalette(palette);
    field->setToolTip(ok ? QString() : kFieldRange);
    field->setProperty("invalid", !ok);
  }
  if (valid != valid_) {
    valid_ = valid;
    emit validityChanged(valid);
  }
}

// Widgets are named by their numeric ids, with OK as "1" and Cancel as "2", so they can be found
// by id. Only OK is a default button, so Enter triggers OK rather than Add or Remove.
CSearchIPDlg::CSearchIPDlg(QWidget* parent) : QDialog(parent), address_(new CIPAddressCtrl), list_(new QListWidget) {
  setWindowTitle(kSearchIPCaption);
  QFont font("Arial", 10);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);

  address_->setObjectName(QString::number(kSearchIPAddressId));
  list_->setObjectName(QString::number(kSearchIPListId));
  list_->setSortingEnabled(true);
  auto* add = add_ = new QPushButton(kSearchIPAdd);
  add->setObjectName(QString::number(kSearchIPAddId));
  add->setAutoDefault(false);
  auto* remove = new QPushButton(kSearchIPRemove);
  remove->setObjectName(QString::number(kSearchIPRemoveId));
  remove->setAutoDefault(false);
  auto* ok = ok_ = new QPushButton(kOk);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(kCancel);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(kSearchIPLabel));
  top->addWidget(address_, 1);
  auto* group = new QGroupBox(kSearchIPGroup);
  auto* groupLayout = new QHBoxLayout(group);
  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(add);
  listButtons->addWidget(remove);
  listButtons->addStretch();
  groupLayout->addWidget(list_, 1);
  groupLayout->addLayout(listButtons);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group, 1);
  layout->addLayout(bottom);
  SetDialogUnits(*this, 179, 133);

  connect(add, &QPushButton::clicked, this, &CSearchIPDlg::OnAdd);
  connect(remove, &QPushButton::clicked, this, &CSearchIPDlg::OnRemove);
  connect(ok, &QPushButton::clicked, this, &CSearchIPDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemSelectionChanged, this, &CSearchIPDlg::OnSelectionChanged);
  connect(address_, &CIPAddressCtrl::validityChanged, this, &CSearchIPDlg::OnValidityChanged);

  // m_dwIPAddress is still 0 here, so the editor starts at 0.0.0.0. The list is filled after this,
  // and each AddToList refreshes the buttons.
  address_->SetAddress(m_dwIPAddress);
  QSettings profile = Profile();
  profile.beginGroup(kProfileSection);
  for (uint32_t address : ReadAddressList(profile)) AddToList(address);
}

void CSearchIPDlg::AddToList(uint32_t address) {
  auto* item = new QListWidgetItem(AddressListText(address));
  item->setData(Qt::UserRole, address);
  list_->addItem(item);
  UpdateButtons();
}

void CSearchIPDlg::OnValidityChanged(bool) { UpdateButtons(); }

// Nothing invalid is added or searched: both buttons wait for a valid address; Add also stops at the list's bound.
void CSearchIPDlg::UpdateButtons() {
  const bool valid = address_->IsValid();
  add_->setEnabled(valid && list_->count() < kAddressListBound);
  ok_->setEnabled(valid);
}

// The bound is rechecked here as well as in UpdateButtons. An address already in the list is added
// again.
void CSearchIPDlg::OnAdd() {
  if (address_->IsValid() && list_->count() < kAddressListBound) AddToList(address_->GetAddress());
}

// Only the first selected item is removed. Deleting the item takes it out of the list, and the
// button refresh may enable Add again.
void CSearchIPDlg::OnRemove() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (!selected.isEmpty()) delete selected.first();
  UpdateButtons();
}

// Selecting an entry loads it into the editor through SetAddress, which also revalidates the
// fields.
void CSearchIPDlg::OnSelectionChanged() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (!selected.isEmpty()) address_->SetAddress(selected.first()->data(Qt::UserRole).toUInt());
}

// The profile is written only after OK, so Cancel discards list edits.
void CSearchIPDlg::accept() {
  if (!address_->IsValid()) return;
  m_dwIPAddress = address_->GetAddress();
  QDialog::accept();
  WriteProfile();
}

// The count is written first, then one value per row in sorted order. Values are stored as int, so
// an address with the high bit set, such as 0xC0A80001, is written as a negative number on
// two's-complement platforms.
void CSearchIPDlg::WriteProfile() const {
  QSettings profile = Profile();
  profile.beginGroup(kProfileSection);
  profile.setValue(kProfileIpListCount, list_->count());
  for (int i = 0; i < list_->count(); ++i) {
    profile.setValue(AdrName(i), static_cast<int>(list_->item(i)->data(Qt::UserRole).toUInt()));
  }
}
