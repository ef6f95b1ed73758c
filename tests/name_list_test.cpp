/*
 * Drives the name list through adds, removals and clears, by name and by connection, and checks
 * the outcome in two places: the store itself and a Qt model fed only by the store's reports. The
 * table cases each run on a fresh list and compare final captions and connection lookups. A
 * separate test counts the signals the model emits and changes its decoder halfway. The last one
 * uses no listener and interleaves list changes with reads from snapshots, ending with the list
 * destroyed before them.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "NameList.h"
#include "NameListModel.h"
#include "PrintBytes.h"

namespace {

// The window's list as the store's reports build it: what it shows must always be the
// store's captions, whatever the changes were.
class ShownNames : public INameListener {
 public:
  void NameAdded(int row, const QByteArray& caption) override { model.NameAdded(row, caption); }
  void NameRemoved(int row) override { model.NameRemoved(row); }
  void NamesCleared() override { model.NamesCleared(); }
  TNameListModel model;
};

// Connections are only identities to the list: three distinct ids.
TConnectionId Connection(int index) {
  // Index 0 becomes id 1 and index 2 becomes id 3, so id 0 does not occur in these tests.
  return TConnectionId(index + 1);
}

// One table row: the steps run on an empty list, then both expectations are checked. The name also
// becomes part of the test's name, so it must be unique in the table and hold only letters, digits
// and underscores.
struct NameCase {
  const char* name;
  std::function<void(TNameList&)> steps;
  std::vector<QByteArray> captions;                       // the list afterwards, top first
  // The int is an index for Connection(), not an id. An empty string is the expected answer for a
  // connection with no entry; cases that leave the field out check no lookups.
  std::vector<std::pair<int, QByteArray>> memberNames{};  // MemberName(Connection(i)) afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class NameListTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameListTest, EndsWithTheseEntries) {
  const NameCase& c = GetParam();
  ShownNames shown;
  // The list holds a pointer to the listener, so the listener is declared first and is destroyed
  // last.
  TNameList list(&shown);
  c.steps(list);
  std::vector<QByteArray> captions;
  for (int i = 0; i < list.Count(); ++i) captions.push_back(list.Caption(i));
  EXPECT_EQ(captions, c.captions);
  // A change made correctly in the store but reported with a wrong row passes the check above and
  // fails here.
  EXPECT_EQ(std::vector<QByteArray>(shown.model.Captions().begin(), shown.model.Captions().end()),
            c.captions);
  for (const auto& [connection, name] : c.memberNames) {
    EXPECT_EQ(list.MemberName(Connection(connection)), name) << "connection " << connection;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameListTest,
    ::testing::Values(NameCase{"KeepsInsertionOrder",
                               [](TNameList& l) {
                                 l.AddName("Carol");
                                 l.AddName("alice");
                                 l.AddName("Bob");
                               },
                               {"Carol", "alice", "Bob"}},
                      NameCase{"DuplicateNamesEachKeepTheirOwnEntry",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "Bob");
                                 l.AddMember(Connection(1), "Bob");
                                 l.AddMember(Connection(2), "Carol");
                                 // Removal goes by connection, not caption: the second Bob leaves,
                                 // and connection 0 still answers with its own Bob.
                                 l.RemoveMember(Connection(1));
                               },
                               {"Bob", "Carol"},
                               {{0, "Bob"}, {1, ""}, {2, "Carol"}}},
                      NameCase{"DuplicateConnectionAnswersWithTheUpperEntry",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "Alice");
                                 l.AddMember(Connection(1), "Bob");
                                 // A repeated connection adds a second entry instead of renaming
                                 // the first; the lookup stops at the topmost match, so the answer
                                 // stays Alice.
                                 l.AddMember(Connection(0), "Alicia");
                               },
                               {"Alice", "Bob", "Alicia"},
                               {{0, "Alice"}, {1, "Bob"}}},
                      NameCase{"DuplicateConnectionRemovesOnlyTheUpperEntry",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "Alice");
                                 l.AddMember(Connection(1), "Bob");
                                 l.AddMember(Connection(0), "Alicia");
                                 // Only row 0 goes. Alicia moves from row 2 to row 1 and is now
                                 // the first match for connection 0.
                                 l.RemoveMember(Connection(0));
                               },
                               {"Bob", "Alicia"},
                               {{0, "Alicia"}}},
                      NameCase{"RemoveNameIgnoresCaseAndTakesTheUpperEntry",
                               [](TNameList& l) {
                                 l.AddName("BOB");
                                 l.AddName("Alice");
                                 l.AddName("Bob");
                                 // The first match from the top wins even when a lower one is
                                 // spelled exactly: BOB in row 0 goes, Bob in row 2 stays.
                                 l.RemoveName("Bob");
                               },
                               {"Alice", "Bob"}},
                      NameCase{"RemoveNameTakesOneOfTwoEqualNames",
                               [](TNameList& l) {
                                 l.AddName("Bob");
                                 l.AddName("Bob");
                                 l.RemoveName("bob");
                               },
                               {"Bob"}},
                      NameCase{"RemoveNameMatchesTheWholeCaptionOnly",
                               [](TNameList& l) {
                                 l.AddName("Bobby");
                                 l.AddName("Bo");
                                 l.AddName("B:ob");
                                 // Bob is a prefix of Bobby, and Bo is a prefix of Bob; neither
                                 // counts as a match.
                                 l.RemoveName("Bob");
                               },
                               {"Bobby", "Bo", "B:ob"}},
                      NameCase{"RemoveNameFoldsOnlyAsciiLetters",  // 8-bit names are not Latin-1
                               [](TNameList& l) {
                                 l.AddName("\xC0\xC1");
                                 l.AddName("\x82\x60");
                                 // E0 and E1 are C0 and C1 plus 0x20, the distance between ASCII
                                 // cases, so a fold that reached beyond A to Z could remove the
                                 // wrong entry.
                                 l.RemoveName("\xE0\xE1");
                                 l.RemoveName("\x82\x81");
                               },
                               {"\xC0\xC1", "\x82\x60"}},
                      NameCase{"UnknownNameOrConnectionChangesNothing",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "Alice");
                                 l.RemoveName("Zed");
                                 l.RemoveMember(Connection(1));
                               },
                               {"Alice"},
                               {{0, "Alice"}, {1, ""}}},
                      NameCase{"EmptyCaptionIsAnEntryThatNamesNobody",
                               [](TNameList& l) {
                                 // The lookup gives an empty string here just as it does for an
                                 // unknown connection, so callers cannot tell the two apart by
                                 // MemberName alone.
                                 l.AddMember(Connection(0), "");
                                 l.AddMember(Connection(1), "Bob");
                               },
                               {"", "Bob"},
                               {{0, ""}, {1, "Bob"}}},
                      NameCase{"EmptyCaptionGoesWithItsConnection",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "");
                                 l.AddMember(Connection(1), "Bob");
                                 l.RemoveMember(Connection(0));
                               },
                               {"Bob"}},
                      NameCase{"RemovingTheEmptyNameTakesTheEmptyCaption",
                               [](TNameList& l) {
                                 l.AddName("Alice");
                                 l.AddName("");
                                 // An empty name is matched like any other whole caption: Alice,
                                 // though higher up, is passed over.
                                 l.RemoveName("");
                               },
                               {"Alice"}},
                      NameCase{"ClearEmptiesTheList",
                               [](TNameList& l) {
                                 l.AddMember(Connection(0), "Alice");
                                 l.AddName("Bob");
                                 // Clear drops entries with and without a connection, and the
                                 // lookup for connection 0 turns empty with them.
                                 l.Clear();
                               },
                               {},
                               {{0, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameListModel, OneColumnHeadedNameThatFollowsEveryReportedChange) {
  ShownNames shown;
  TNameListModel& model = shown.model;
  // Called through the base interface, where columnCount is public and its argument has a default;
  // QAbstractListModel, for one, makes it private.
  EXPECT_EQ(static_cast<const QAbstractItemModel&>(model).columnCount(), 1);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");

  // A spy records only what is emitted after it is attached, so all four come before the first
  // change to the list.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  TNameList list(&shown);
  list.AddName("Alice");
  // These three bytes read as two characters in UTF-8 and three in Latin-1, so the same row shows
  // which decoder is in use.
  list.AddMember(Connection(0), "B\xC3\xB6");
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), QString::fromUtf8("Bö"));
  model.SetDecoder([](const QByteArray& bytes) { return QString::fromLatin1(bytes); });
  // New text for existing rows is announced by one dataChanged for both rows, not by a reset; the
  // reset count at the end would show the difference.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(),
            QString::fromLatin1("B\xC3\xB6"));
  // Row 0 goes despite the different case, so the remaining caption is read at row 0 from here on.
  list.RemoveName("alice");
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(),
            QString::fromLatin1("B\xC3\xB6"));
  list.Clear();
  list.Clear();  // nothing left: nothing reported
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(inserted.count(), 2);
  // Clear still had one row to drop but is reported as a reset, so the only removal counted is
  // that of Alice.
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(reset.count(), 1);
}

// A newcomer's roster is read from the list as its spacing allows: it must hold exactly
// the names listed when the newcomer arrived, in list order, whatever happens meanwhile.
TEST(NameListSnapshot, ReadsWhatWasListedWhenItWasMadeWhateverHappensMeanwhile) {
  // Held by pointer so that the list can be destroyed while its snapshots are still in scope.
  auto list = std::make_unique<TNameList>();
  list->AddMember(Connection(0), "Alice");
  list->AddMember(Connection(1), "Bob");
  list->AddMember(Connection(2), "Carol");
  auto first = list->Snapshot();
  EXPECT_EQ(first->Next(), "Alice");
  list->RemoveMember(Connection(1));       // left before the newcomer was told of them
  list->AddMember(Connection(0), "Dave");  // arrived after the snapshot
  // Taken after Bob left and Dave arrived, so it must give Alice, Carol, Dave while the first one,
  // already partly read, goes on with Bob and Carol.
  auto second = list->Snapshot();
  EXPECT_EQ(first->Next(), "Bob");
  EXPECT_EQ(first->Next(), "Carol");
  EXPECT_EQ(first->Next(), std::nullopt);
  // Reading past the end is allowed and keeps giving nullopt.
  EXPECT_EQ(first->Next(), std::nullopt);

  // The second snapshot has not been read at all yet, so all three of its names must survive both
  // a single removal and a clear.
  list->RemoveName("carol");
  list->Clear();
  EXPECT_EQ(second->Next(), "Alice");
  EXPECT_EQ(second->Next(), "Carol");
  EXPECT_EQ(second->Next(), "Dave");
  EXPECT_EQ(second->Next(), std::nullopt);

  auto unread = list->Snapshot();
  list->AddName("Eve");
  auto last = list->Snapshot();
  list.reset();  // the list goes first: its snapshots end
  EXPECT_EQ(unread->Next(), std::nullopt);
  // Eve was listed when this snapshot was made and is still unread, yet it ends: a snapshot
  // outlives its list as an object but gives no more names. The other one was made from an empty
  // list and had none to give.
  EXPECT_EQ(last->Next(), std::nullopt);
}

}  // namespace
