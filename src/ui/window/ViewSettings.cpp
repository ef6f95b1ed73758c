/*
 * Builds the checkable items for text colour, text size and peer encoding, and applies each choice
 * to the conversation log and, for the encoding, to the name list as well. The constructor makes
 * and binds the items, and AddMenus later hangs them into submenus. Colour and size marks are
 * moved by hand through a reference to the current item, while the encoding marks are left to an
 * exclusive action group. The peer code page is shared state: the name list's decoder reads it at
 * each call, and PeerEncodingChanged tells others that it was replaced.
 */
#include "ViewSettings.h"

#include <QActionGroup>
#include <QMenu>

#include "ConversationLog.h"
#include "NameListModel.h"

namespace {

// Both indexes are positions in the lists below, ColorItems and Sizes, and must follow any
// reordering there.
constexpr int kWindowTextIndex = 6;
constexpr int kStartSizeIndex = 1;  // 9 points

// Runs parallel to kEncodingNames. The first entry must be the encoding that peer_ starts with,
// because MakeEncodingItems marks item 0.
const QList<TEncoding> kEncodings = {TEncoding::System, TEncoding::ShiftJis, TEncoding::EucJp,
                                     TEncoding::Utf8};
const char* const kEncodingNames[] = {"System1", "ShiftJIS1", "EUCJP1", "UTF81"};

}  // namespace

const QList<TViewSettings::ColorItem>& TViewSettings::ColorItems() {
  // An item without a colour stands for the system's text colour. ChooseColor is called with fixed
  // positions in this list, so its order matters.
  static const QList<ColorItem> items = {
      {"Aqua1", "&Aqua", QColor(0, 255, 255)},       {"Black1", "&Black", QColor(0, 0, 0)},
      {"Blue1", "Blue", QColor(0, 0, 255)},          {"Green1", "&Green", QColor(0, 128, 0)},
      {"Purple1", "&Purple", QColor(128, 0, 128)},   {"Red1", "&Red", QColor(255, 0, 0)},
      {"WindowText1", "&Window Text", std::nullopt}, {"Yellow1", "&Yellow", QColor(255, 255, 0)},
  };
  return items;
}

const QList<int>& TViewSettings::Sizes() {
  static const QList<int> sizes = {6, 9, 12, 14, 18, 24, 36, 48};
  return sizes;
}

TViewSettings::TViewSettings(TConversationLog* log, TNameListModel* names, QObject* parent)
    : QObject(parent), log_(log), names_(names), peer_(TEncoding::System) {
  using Handler = void (TViewSettings::*)();
  // Same order as ColorItems: entry i becomes the handler of colour item i.
  const Handler colorHandlers[] = {&TViewSettings::Aqua1Click,       &TViewSettings::Black1Click,
                                   &TViewSettings::Blue1Click,       &TViewSettings::Green1Click,
                                   &TViewSettings::Purple1Click,     &TViewSettings::Red1Click,
                                   &TViewSettings::WindowText1Click, &TViewSettings::Yellow1Click};
  for (int i = 0; i < ColorItems().size(); ++i) {
    colorActions_.append(NewItem(ColorItems()[i].name, ColorItems()[i].caption, this));
    Bind(colorActions_.back(), colorHandlers[i]);
  }
  for (int points : Sizes()) {
    const QByteArray name = "N" + QByteArray::number(points);
    QAction* item = NewItem(name.constData(), QString::number(points), this);
    sizeActions_.append(item);
    connect(item, &QAction::triggered, this, [this, item] {
      // Qt has already flipped a checkable item when triggered arrives. Flipping it back gives the
      // handler the mark as it was before the click, so clicking the marked size again leaves it
      // marked.
      item->setChecked(!item->isChecked());  // the handler decides the mark
      FontSizeClick(item);
    });
  }
  // Only the marks are set here; the current-item references stay null until a choice or the first
  // activation.
  colorActions_[kWindowTextIndex]->setChecked(true);
  sizeActions_[kStartSizeIndex]->setChecked(true);
  MakeEncodingItems();
  // The decoder captures this object and not a copy of the code page, so this object must outlive
  // the decoder's use.
  if (names_) names_->SetDecoder([this](const QByteArray& bytes) { return peer_.Decode(bytes); });
}

void TViewSettings::Bind(QAction* item, void (TViewSettings::*handler)()) {
  connect(item, &QAction::triggered, this, [this, item, handler] {
    item->setChecked(!item->isChecked());  // the handler decides the mark
    (this->*handler)();
  });
}

void TViewSettings::MakeEncodingItems() {
  // A QAction whose parent is an action group joins that group, and the group is exclusive by
  // default: checking one item unchecks the others. That is why these items do not use Bind.
  auto* encodings = new QActionGroup(this);
  for (int i = 0; i < kEncodings.size(); ++i) {
    QAction* item = NewItem(kEncodingNames[i], TCodePage::Caption(kEncodings[i]), encodings);
    item->setData(int(kEncodings[i]));
    connect(item, &QAction::triggered, this, [this, item] { EncodingClick(item); });
    encodingActions_.append(item);
  }
  // setChecked does not emit triggered, so EncodingClick does not run here.
  encodingActions_[0]->setChecked(true);
}

QAction* TViewSettings::NewItem(const char* name, const QString& caption, QObject* parent) {
  auto* item = new QAction(caption, parent);
  item->setObjectName(QLatin1String(name));
  item->setCheckable(true);
  return item;
}

void TViewSettings::AddMenus(QMenu* view) {
  auto submenu = [this](QMenu* parent, const char* caption, const char* name) {
    QMenu* menu = parent->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QLatin1String(name));
    menus_.append(menu);
    return menu;
  };
  QMenu* font = submenu(view, "&Font", "FontSize1");
  // addActions does not pass ownership: the items still belong to this object or its action group,
  // not to the menu.
  submenu(font, "&Color", "Color1")->addActions(colorActions_);
  submenu(font, "&Size", "Size1")->addActions(sizeActions_);
  submenu(view, "&Encoding", "Encoding1")->addActions(encodingActions_);
}

// Searches the object names given in NewItem, such as "N12" for 12 points, and returns null if
// none matches.
QAction* TViewSettings::Item(const QString& name) const {
  for (const QList<QAction*>* list : {&colorActions_, &sizeActions_, &encodingActions_}) {
    for (QAction* item : *list) {
      if (item->objectName() == name) return item;
    }
  }
  return nullptr;
}

QMenu* TViewSettings::Menu(const QString& name) const {
  for (QMenu* menu : menus_) {
    if (menu->objectName() == name) return menu;
  }
  return nullptr;
}

void TViewSettings::FormActivate() {
  if (activated_) return;
  activated_ = true;
  // A choice made before the first activation already set its reference.
  if (!currentColorItem_) currentColorItem_ = colorActions_[kWindowTextIndex];
  if (!currentSizeItem_) currentSizeItem_ = sizeActions_[kStartSizeIndex];
}

void TViewSettings::ChooseColor(int index) {
  const ColorItem& item = ColorItems().at(index);
  if (item.color) {
    log_->SetTextColor(*item.color);
  } else {
    log_->UseSystemTextColor();
  }
  // Before the first activation there may be no reference yet, and then the item marked at start
  // is the one to clear. Unchecking comes before checking, so choosing the current colour again
  // ends with it checked.
  QAction* marked = currentColorItem_ ? currentColorItem_ : colorActions_[kWindowTextIndex];
  marked->setChecked(false);
  currentColorItem_ = colorActions_[index];
  currentColorItem_->setChecked(true);
}

void TViewSettings::Aqua1Click() {
  ChooseColor(0);
}
void TViewSettings::Black1Click() {
  ChooseColor(1);
}
void TViewSettings::Blue1Click() {
  ChooseColor(2);
}
void TViewSettings::Green1Click() {
  ChooseColor(3);
}
void TViewSettings::Purple1Click() {
  ChooseColor(4);
}
void TViewSettings::Red1Click() {
  ChooseColor(5);
}
void TViewSettings::WindowText1Click() {
  ChooseColor(kWindowTextIndex);
}
void TViewSettings::Yellow1Click() {
  ChooseColor(7);
}

void TViewSettings::FontSizeClick(QAction* sender) {
  if (!sender) return;
  bool ok = false;
  // The size is read from the caption: "12" gives 12 points. Captions must therefore stay plain
  // numbers; one that does not parse leaves the log and the marks unchanged.
  const int points = sender->text().toInt(&ok);
  if (!ok || points <= 0) return;
  log_->SetPointSize(points);
  QAction* marked = currentSizeItem_ ? currentSizeItem_ : sizeActions_[kStartSizeIndex];
  marked->setChecked(false);
  currentSizeItem_ = sender;
  currentSizeItem_->setChecked(true);
}

void TViewSettings::EncodingClick(QAction* sender) {
  // A click has already checked the item through the group; this covers a direct call.
  sender->setChecked(true);
  const auto encoding = TEncoding(sender->data().toInt());
  // Choosing the current encoding again stops here, so nothing is redrawn and no signal goes out.
  if (encoding == peer_.Encoding()) return;
  // Replaced before the steps below, because the decoder reads it as the list redraws. The window
  // answers the signal by encoding the user name again.
  peer_ = TCodePage(encoding);
  log_->SetPeerEncoding(peer_);
  // Setting the decoder again makes the list show its captions anew.
  if (names_) names_->SetDecoder([this](const QByteArray& bytes) { return peer_.Decode(bytes); });
  emit PeerEncodingChanged();
}
