#pragma once

// CMainFrame: the main window, its menu and the view; every command goes through OnCommand.

#include <QMainWindow>

#include <map>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class CPelgrinView;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  CPelgrinView* View() const { return view_; }
  // The menu item of a command number; null when the menu has none.
  QAction* Action(int command) const;
  // Runs a command as if its menu item were chosen; a disabled command does nothing, nor does one chosen while
  // another command runs (the user's input during a command never acts later).
  void OnCommand(int command);
  // A command the program posted to itself (a refresh): one that arrives while another command runs is held back
  // until that one has returned.
  void OnPostedCommand(int command);

 private:
  void BuildMenu();
  void Dispatch(int command, bool posted);
  void UpdateDeviceCommands();
  void BuildStatusBar();
  void ShowListed();

  CPelgrinView* view_;
  QLineEdit* filter_;
  QLabel* result_;  // the last result: the last message shown, a cancelled search, an export
  QLabel* listed_;
  QLabel* last_search_;
  std::map<int, QAction*> actions_;
  bool running_ = false;
  std::vector<int> held_;
};
