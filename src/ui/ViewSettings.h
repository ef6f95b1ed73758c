#pragma once

#include <QAction>
#include <QColor>
#include <QList>
#include <QObject>
#include <optional>

#include "CodePage.h"

class QMenu;
class TConversationLog;
class TNameList;

// View > "&Font" ("&Color", "&Size") and View > "&Encoding": the log's text colour and
// point size and the encoding of the peers' bytes, each with exactly one marked item.
// The colour and size items are the window's own (its handlers call the slots here);
// the encoding items are made here. The settings last for the run only.
class TViewSettings : public QObject {
  Q_OBJECT

 public:
  // Colour and size items that a window has made in its own menus, in menu order (the
  // order of ColorItems() and Sizes()); the window calls the slots from their handlers.
  struct WindowItems {
    QList<QAction*> colors;
    QList<QAction*> sizes;
  };

  // log gets the colour, the size and the peer encoding; names (may be null) the
  // decoder for its captions. Neither is owned. items are the window's colour and size
  // items, not connected here: the window's handlers call the slots. Marks
  // "&Window Text" and "9" as at start.
  TViewSettings(TConversationLog* log, TNameList* names, const WindowItems& items,
                QObject* parent = nullptr);

  // Adds "&Encoding" (`Encoding1`) with "System", "Shift_JIS", "EUC-JP", "UTF-8" at the
  // end of view; its items are connected here.
  void AddEncodingMenu(QMenu* view);

  // One colour item of the table, in menu order.
  struct ColorItem {
    const char* name;
    const char* caption;
    std::optional<QColor> color;  // none: the desktop's window-text colour
  };
  static const QList<ColorItem>& ColorItems();
  static const QList<int>& Sizes();
  // A font's character height in pixels: points × dpi ÷ 72, rounded to the nearest.
  static int PixelHeight(int points, double dotsPerInch);

  // The item named so ("Aqua1", "N9", "ShiftJIS1", ...); null for an unknown name.
  QAction* Item(const QString& name) const;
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
  // The peer encoding changed: texts shown from peers' bytes must be shown again.
  void PeerEncodingChanged();

 private:
  QAction* NewItem(const QString& name, const QString& caption, QObject* parent);
  void MakeEncodingItems();
  void ChooseColor(int index);

  TConversationLog* log_;
  TNameList* names_;
  TCodePage peer_;
  QList<QAction*> colorActions_;
  QList<QAction*> sizeActions_;
  QList<QAction*> encodingActions_;
  QAction* currentColorItem_ = nullptr;
  QAction* currentSizeItem_ = nullptr;
  bool activated_ = false;
};
