#pragma once

// A real main window for each test, with scripted prompts and an empty profile.

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <QtEndian>

#include <cstdio>
#include <initializer_list>
#include <memory>

#include "mainframe.h"
#include "profile.h"
#include "resource.h"
#include "scripted_prompts.h"
#include "searchipdlg.h"
#include "view.h"

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    velmora::Profile().clear();
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    frame_.reset();
    velmora::Profile().clear();
  }

  CPelgrinView& View() const { return *frame_->View(); }
  int Rows() const { return View().topLevelItemCount(); }
  QString Cell(int row, int column) const { return View().topLevelItem(row)->text(column); }

  // States of the five device commands, true only when all agree.
  bool DeviceCommandsEnabled() const { return AllDeviceCommands(true); }
  bool DeviceCommandsDisabled() const { return AllDeviceCommands(false); }

  void ClickRow(int row) {
    const QRect r = View().visualItemRect(View().topLevelItem(row));
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, r.center());
  }
  void ClickBesideRows() {
    const QRect vp = View().viewport()->rect();
    QTest::mouseClick(View().viewport(), Qt::LeftButton, {}, QPoint(vp.width() / 2, vp.height() - 3));
  }

  // Rows for entries that have no device behind them (session -1), enough for what the window does before it calls
  // the library. A null name stands for a device of model 0x4513: it takes an entry but gets no row.
  void FillRows(std::initializer_list<const char*> names) {
    int row = 0;
    int index = 0;
    for (const char* name : names) {
      DEVICEENTRY& e = View().Table()[index];
      e.info.model = name != nullptr ? velmora::kModelListed : velmora::kModelKept;
      e.info.mac[5] = static_cast<uint8_t>(index);
      e.session = -1;
      e.ifconfig = new IFCONFIGINFO();
      e.ifconfig->ip = qToBigEndian(0x0A4D0000u + static_cast<uint32_t>(index));
      e.serial = new SERIALIOCTLINFO();
      std::snprintf(e.name, sizeof e.name, "%s", name != nullptr ? name : "kept");
      e.kernel = new KERNELINFO();
      e.apinfo = new APINFO();
      if (FillRow(View(), row, e, index)) ++row;
      ++index;
    }
  }

  // The Search by IP dialog's script: the address to search, then OK.
  static ScriptedPrompts::Script SearchAt(uint32_t host_order) {
    return [host_order](QDialog& d) {
      auto* field = d.findChild<CIPAddressCtrl*>(QString::number(velmora::kSearchIPAddressId));
      ASSERT_NE(field, nullptr);
      field->SetAddress(host_order);
      ScriptedPrompts::Click(d, 1);
    };
  }

  ScriptedPrompts prompts_;
  std::unique_ptr<CMainFrame> frame_;

 private:
  bool AllDeviceCommands(bool enabled) const {
    for (int c : velmora::kDeviceCommands) {
      if (frame_->Action(c)->isEnabled() != enabled) return false;
    }
    return true;
  }
};

inline constexpr uint32_t Host(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}
