#pragma once

#include <QAction>
#include <QColor>
#include <QList>
#include <QObject>
#include <optional>

#include "CodePage.h"

class QMenu;
class TConversationLog;
class TNameListModel;

// View > "&Font" ("&Color", "&Size") and View > "&Encoding": the log's text colour and
// point size and the encoding of the peers' bytes, each with exactly one marked item.
// Makes its items and binds them to its own handlers; the settings last for the run only.
class TViewSettings : public QObject {
  Q_OBJECT

 public:
  // log gets the colour, the size and the peer encoding; names (may be null) the
  // decoder for its captions. Neither is owned. Marks "&Window Text", "9" and "System"
  // as at start.
  TViewSettings(TConversationLog* log, TNameListModel* names, QObject* parent = nullptr);

  // Adds "&Font" (`FontSize1`) with "&Color" (`Color1`) and "&Size" (`Size1`), then
  // "&Encoding" (`Encoding1`) with "System", "Shift_JIS", "EUC-JP", "UTF-8", at the end
  // of view.
  void AddMenus(QMenu* view);

  // One colour item of the table, in menu order.
  struct ColorItem {
    const char* name;
    const char* caption;
    std::optional<QColor> color;  // none: the desktop's window-text colour
  };
  static const QList<ColorItem>& ColorItems();
  static const QList<int>& Sizes();

  // The item or submenu named so ("Aqua1", "N9", "ShiftJIS1", "Color1", ...); null for
  // an unknown name.
  QAction* Item(const QString& name) const;
  QMenu* Menu(const QString& name) const;
  QAction* CurrentColorItem() const { return currentColorItem_; }
  QAction* CurrentSizeItem() const { return currentSizeItem_; }
  const QList<QAction*>& ColorActions() const { return colorActions_; }
  const QList<QAction*>& SizeActions() const { return sizeActions_; }
  const QList<QAction*>& EncodingActions() const { return encodingActions_; }

  // The encoding chosen for the peers' bytes: how received bytes are shown and how the
  // edit boxes' text becomes bytes.
  const TCodePage& PeerCodePage() const { return peer_; }

 public slots:
  // The main window's activation: the first one makes the items marked at start
  // ("&Window Text", "9") CurrentColorItem and CurrentSizeItem; later ones do nothing.
  void FormActivate();

  void Aqua1Click();
  void Black1Click();
  void Blue1Click();
  void Green1Click();
  void Purple1Click();
  void Red1Click();
  void WindowText1Click();
  void Yellow1Click();
  // sender is the size item chosen; its caption is the size in points.
  void FontSizeClick(QAction* sender);
  // sender is the encoding item chosen.
  void EncodingClick(QAction* sender);

 signals:
  // The peer encoding changed: texts typed by the user now become other bytes.
  void PeerEncodingChanged();

 private:
  QAction* NewItem(const char* name, const QString& caption, QObject* parent);
  // Runs handler when item is chosen, without Qt's own flip of its mark.
  void Bind(QAction* item, void (TViewSettings::*handler)());
  void MakeEncodingItems();
  void ChooseColor(int index);

  TConversationLog* log_;
  TNameListModel* names_;
  TCodePage peer_;
  QList<QAction*> colorActions_;
  QList<QAction*> sizeActions_;
  QList<QAction*> encodingActions_;
  QList<QMenu*> menus_;
  QAction* currentColorItem_ = nullptr;
  QAction* currentSizeItem_ = nullptr;
  bool activated_ = false;
};
