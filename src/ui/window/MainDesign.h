#pragma once

class QAbstractItemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class QWidget;
class TConversationLog;

// The main window's controls as its design places them: the four top panels (name and
// mode, host information, host address, message entry) and the panel that fills the
// rest (the log and the list of names), each control with its text, place and font,
// and with the names and descriptions that assistive technologies read.
class TMainDesign {
 public:
  QWidget* Area = nullptr;  // the client area below the menu, which the panels fill
  QFrame* NamePanel = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* NameEdit = nullptr;
  QGroupBox* RadioGroup2 = nullptr;
  QRadioButton* ServerMode = nullptr;
  QRadioButton* ClientMode = nullptr;
  QLabel* StatusLabel = nullptr;

  QFrame* ServerPanel = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LocalAddress = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* LocalName = nullptr;
  QLabel* ConnectLabel = nullptr;
  QLabel* Connections = nullptr;

  QFrame* ClientPanel = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label9 = nullptr;
  QLineEdit* ServerAddress = nullptr;
  QLabel* Label11 = nullptr;
  QLineEdit* ServerName = nullptr;
  QPushButton* ConnectButton = nullptr;

  QFrame* MessagePanel = nullptr;
  QLabel* Label12 = nullptr;
  QLineEdit* MessageEdit = nullptr;
  QPushButton* SendButton = nullptr;

  QFrame* Panel1 = nullptr;
  TConversationLog* Messages = nullptr;
  QTreeView* NameList = nullptr;

  // The fixed height of each top panel.
  static constexpr int kPanelHeight = 41;

 protected:
  // Makes every control inside area; names is the model that NameList shows.
  void BuildDesign(QWidget* area, QAbstractItemModel* names);

 private:
  void BuildNamePanel();
  void BuildServerPanel();
  void BuildClientPanel();
  void BuildMessagePanel();
  void BuildPanel1(QAbstractItemModel* names);
  void FitToFont();
  void Describe();
};
