// The main window as a screen reader meets it: walking Qt's accessible tree from the window
// down, every control has a name to read; buttons and radio buttons read their own text;
// edit boxes read the label in front of them; labels read what they show; the log reads as
// read-only text and the name list as the names in it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <memory>
#include <ostream>

#include "ConversationLog.h"
#include "LogLine.h"
#include "MainUnit.h"
#include "NameList.h"
#include "RawPeer.h"
#include "ScriptedBoxes.h"
#include "SocketOptions.h"
#include "Wait.h"

using namespace std::chrono_literals;

// Failures show texts as they read.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

// One node of the accessible tree, with the object names from the window down to it.
struct TNode {
  QAccessibleInterface* node = nullptr;
  QString path;
};

QString NameOf(QAccessibleInterface* node) {
  return node->text(QAccessible::Name);
}

// Every node under root, root first, depth first (Qt's cache owns the interfaces).
void Walk(QAccessibleInterface* root, const QString& path, QList<TNode>& into) {
  QObject* object = root->object();
  const QString here =
      path + QLatin1Char('/') +
      (object == nullptr                ? QStringLiteral("-")
       : object->objectName().isEmpty() ? QLatin1String(object->metaObject()->className())
                                        : object->objectName());
  into.append({root, here});
  for (int i = 0; i < root->childCount(); ++i) {
    if (QAccessibleInterface* child = root->child(i)) Walk(child, here, into);
  }
}

// The roles of what a user operates or reads; the containers around them (the client area,
// the panels, the menu bar and the popup menus), separators and scroll bars are read by their
// role alone.
bool IsControl(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Window:
    case QAccessible::MenuItem:
    case QAccessible::PushButton:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::EditableText:
    case QAccessible::StaticText:
    case QAccessible::Grouping:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::ColumnHeader:
    case QAccessible::ComboBox:
      return true;
    default:
      return false;
  }
}

// The names of the labels that the node says label it.
QStringList LabelNames(QAccessibleInterface* node) {
  QStringList names;
  for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
    if (label->role() == QAccessible::StaticText) names.append(NameOf(label));
  }
  return names;
}

QString WithoutColon(QString text) {
  if (text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text;
}

TSocketOptions FastOptions() {
  TSocketOptions options;
  options.messageSpacing = 5ms;
  options.closeDrainLimit = 300ms;
  return options;
}

class AccessibilityTest : public ::testing::Test {
 protected:
  ScriptedBoxes boxes;
  quint16 port = FreePort();
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(port, FastOptions());

  void SetUp() override {
    QAccessible::setActive(true);  // as when a screen reader runs
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  QList<TNode> Tree() {
    QList<TNode> nodes;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    if (window != nullptr) Walk(window, QString(), nodes);
    return nodes;
  }

  // The node of object as the walk from the window reaches it, or null.
  QAccessibleInterface* Reached(const QObject* object) {
    for (const TNode& node : Tree()) {
      if (node.node->object() == object) return node.node;
    }
    return nullptr;
  }

  void Host() {
    QTest::mouseClick(form->ServerMode, Qt::LeftButton);
    ASSERT_TRUE(form->ServerMode->isChecked());
  }
};

// In both modes, from the window down: every control that the window holds is in the tree,
// and every control in the tree has a name.
TEST_F(AccessibilityTest, EveryControlHasANameToRead) {
  for (const bool hosting : {false, true}) {
    SCOPED_TRACE(hosting ? "hosting" : "member");
    if (hosting) Host();
    const QList<TNode> tree = Tree();
    ASSERT_FALSE(tree.isEmpty());
    QSet<const QObject*> reached;
    for (const TNode& node : tree) {
      reached.insert(node.node->object());
      if (!IsControl(node.node->role())) continue;
      EXPECT_FALSE(NameOf(node.node).trimmed().isEmpty())
          << node.path.toStdString() << " (role 0x" << std::hex << node.node->role()
          << ") has no name";
    }
    for (QWidget* widget : form->findChildren<QWidget*>()) {
      // Qt's own parts (named qt_...), such as the menu bar's overflow button, are Qt's.
      if (widget->objectName().startsWith(QLatin1String("qt_"))) continue;
      const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                           qobject_cast<QLineEdit*>(widget) != nullptr ||
                           qobject_cast<QLabel*>(widget) != nullptr ||
                           qobject_cast<QGroupBox*>(widget) != nullptr ||
                           qobject_cast<QTreeView*>(widget) != nullptr ||
                           qobject_cast<TConversationLog*>(widget) != nullptr;
      if (control) {
        EXPECT_TRUE(reached.contains(widget))
            << widget->objectName().toStdString() << " is not in the accessible tree";
      }
    }
    for (QAction* item : form->findChildren<QAction*>()) {
      const QList<QObject*> shownIn = item->associatedObjects();
      const bool inMenu = std::any_of(shownIn.begin(), shownIn.end(), [](QObject* where) {
        return qobject_cast<QMenu*>(where) != nullptr || qobject_cast<QMenuBar*>(where) != nullptr;
      });
      if (item->isSeparator() || !inMenu) continue;
      EXPECT_TRUE(reached.contains(item))
          << "menu item " << item->text().toStdString() << " is not in the accessible tree";
    }
  }
}

// A button reads as its own text, which follows the caption, with its checked state.
TEST_F(AccessibilityTest, ButtonsReadTheirOwnText) {
  const struct {
    QAbstractButton* button;
    QAccessible::Role role;
    const char* text;
  } cases[] = {
      {form->ServerMode, QAccessible::RadioButton, "親(Server Mode)"},
      {form->ClientMode, QAccessible::RadioButton, "子(Client Mode)"},
      {form->ConnectButton, QAccessible::PushButton, "Connect"},
      {form->SendButton, QAccessible::PushButton, "Send"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QAccessibleInterface* node = Reached(c.button);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), c.role);
    EXPECT_EQ(NameOf(node), QString::fromUtf8(c.text));
    EXPECT_EQ(NameOf(node), c.button->text());
    EXPECT_FALSE(node->text(QAccessible::Description).isEmpty());
  }

  QAccessibleInterface* connect = Reached(form->ConnectButton);
  ASSERT_NE(connect, nullptr);
  form->ShowMemberOpen(true);
  EXPECT_EQ(NameOf(connect), "Disconnect");
  form->ShowMemberOpen(false);
  EXPECT_EQ(NameOf(connect), "Connect");

  QAccessibleInterface* server = Reached(form->ServerMode);
  QAccessibleInterface* client = Reached(form->ClientMode);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->state().checked);
  EXPECT_FALSE(server->state().checked);
  Host();
  EXPECT_TRUE(server->state().checked);
  EXPECT_FALSE(client->state().checked);
}

// Each edit box reads as the label in front of it without the colon, says that label labels
// it, and reads what is typed in it as its value.
TEST_F(AccessibilityTest, EditBoxesReadTheirLabels) {
  const struct {
    QLineEdit* edit;
    const char* name;
  } cases[] = {{form->NameEdit, "Name"},
               {form->ServerAddress, "IP Address"},
               {form->ServerName, "Host Name"},
               {form->MessageEdit, "Message"}};
  QSet<const QObject*> edits;
  for (const TNode& node : Tree()) {
    if (qobject_cast<QLineEdit*>(node.node->object()) != nullptr) edits.insert(node.node->object());
  }
  EXPECT_EQ(edits.size(), std::size(cases));

  form->ServerName->setText(QStringLiteral("chat-host"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* node = Reached(c.edit);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(edits.contains(c.edit));
    EXPECT_EQ(node->role(), QAccessible::EditableText);
    EXPECT_EQ(NameOf(node), QString::fromUtf8(c.name));
    const QStringList labels = LabelNames(node);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels[0].endsWith(QLatin1Char(':'))) << labels[0].toStdString();
    EXPECT_EQ(WithoutColon(labels[0]), NameOf(node));
    EXPECT_EQ(node->text(QAccessible::Value), c.edit->text());
    EXPECT_FALSE(node->text(QAccessible::Description).isEmpty());
    EXPECT_FALSE(node->state().readOnly);
  }
  EXPECT_EQ(Reached(form->ServerName)->text(QAccessible::Value), "chat-host");
}

// A label reads as what it shows, so the status, the host's address and name and the count
// are heard as they change; the captions in front of the host's values label them.
TEST_F(AccessibilityTest, LabelsReadWhatTheyShow) {
  auto everyLabelReadsItsText = [&] {
    for (const TNode& node : Tree()) {
      const auto* label = qobject_cast<QLabel*>(node.node->object());
      if (label == nullptr) continue;
      EXPECT_EQ(NameOf(node.node), label->text()) << node.path.toStdString();
    }
  };
  everyLabelReadsItsText();
  QAccessibleInterface* status = Reached(form->StatusLabel);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(NameOf(status), "Not Connected");
  EXPECT_FALSE(status->text(QAccessible::Description).isEmpty());

  Host();
  everyLabelReadsItsText();
  EXPECT_EQ(NameOf(status), "Listening");
  const struct {
    QLabel* value;
    const char* caption;
  } hostValues[] = {{form->LocalAddress, "IP Address:"},
                    {form->LocalName, "Host Name:"},
                    {form->Connections, "Connections:"}};
  for (const auto& c : hostValues) {
    SCOPED_TRACE(c.caption);
    QAccessibleInterface* node = Reached(c.value);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->state().invisible);
    EXPECT_EQ(LabelNames(node), QStringList{QString::fromUtf8(c.caption)});
    EXPECT_FALSE(NameOf(node).isEmpty());
    EXPECT_FALSE(node->text(QAccessible::Description).isEmpty());
  }
  EXPECT_EQ(NameOf(Reached(form->LocalAddress)), "0.0.0.0");
  EXPECT_EQ(NameOf(Reached(form->Connections)), "0");

  RawPeer member = RawPeer::Connect(port);
  QAccessibleInterface* count = Reached(form->Connections);
  EXPECT_TRUE(WaitUntil([&] { return NameOf(count) == "1"; })) << NameOf(count).toStdString();
}

// The log reads as read-only multi-line text named "Conversation", with the lines in it.
TEST_F(AccessibilityTest, LogReadsAsReadOnlyText) {
  form->AddLogLine(TLogLine().Own("Information: ").Peer("bob entered"));
  form->AddLogLine(TLogLine().Peer("<bob> hello"));
  QAccessibleInterface* log = Reached(form->Messages);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->role(), QAccessible::EditableText);
  EXPECT_EQ(NameOf(log), "Conversation");
  EXPECT_FALSE(log->text(QAccessible::Description).isEmpty());
  const QAccessible::State state = log->state();
  EXPECT_TRUE(state.readOnly);
  EXPECT_FALSE(state.editable);
  EXPECT_TRUE(state.multiLine);
  EXPECT_EQ(log->editableTextInterface(), nullptr);  // nothing to type into
  QAccessibleTextInterface* text = log->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(0, text->characterCount()), "Information: bob entered\n<bob> hello");
}

// The list of names reads as "Names", and each name in it as its own item.
TEST_F(AccessibilityTest, NameListReadsTheNames) {
  form->Names().AddName("bob");
  form->Names().AddName("carol");
  QAccessibleInterface* list = Reached(form->NameList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(NameOf(list), "Names");
  EXPECT_FALSE(list->text(QAccessible::Description).isEmpty());
  auto items = [&] {
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
      QAccessibleInterface* child = list->child(i);
      if (child != nullptr && child->role() != QAccessible::ColumnHeader) {
        names.append(NameOf(child));
      }
    }
    return names;
  };
  // The view lays its rows out from the event loop, and reads them from then on.
  EXPECT_TRUE(WaitUntil([&] {
    return items() == QStringList({"bob", "carol"});
  })) << items().join(QLatin1Char(',')).toStdString();
}

}  // namespace
