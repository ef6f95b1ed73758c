// The link with a real IRC server (ngircd) and a plain client in the channel: lines both
// ways as the room and the channel should see them, the channel's people as arrivals
// and departures, a long line in pieces, and the link lost and back without ghosts.
#include <gtest/gtest.h>

#include "IrcLink.h"
#include "IrcMessage.h"
#include "IrcPeers.h"
#include "LineSplitter.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// Gives every test an ngircd of its own, with carol and the link already in #room and carol
// already in the room's list. link_ is declared last, so it is destroyed before the room it was
// built with.
class IrcLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    NgircdConfig config;
    config.port = port_;
    // A skip or a failed ASSERT here leaves SetUp at once, but TearDown still runs.
    if (NgircdHost::Executable().empty())
      GTEST_SKIP() << "ngircd is not installed (bash scripts/install-deps.sh test)";
    ASSERT_TRUE(server_.Start(config)) << server_.problem;
    // carol has to be in before the link starts: the first to join creates the channel and becomes
    // its operator, and the KICKs in the tests below need that.
    ASSERT_TRUE(carol_.Connect(port_, "carol", "#room"));
    link_ = std::make_unique<TIrcLink>(room_, LinkSettings(port_, "kv-a"));
    link_->Start();
    ASSERT_TRUE(WaitUntil([&] { return link_->Joined() && room_.Has("carol"); }, 10s))
        << room_.Notes().toStdString();
  }

  void TearDown() override {
    // Null when SetUp ended before the link was made.
    if (link_) link_->Stop();
    EXPECT_TRUE(room_.faults.isEmpty()) << room_.faults.join(u'\n').toStdString();
  }

  quint16 port_ = 0;
  TestServer server_;
  RecordingRoom room_;
  IrcClient carol_;
  std::unique_ptr<TIrcLink> link_;
};

TEST_F(IrcLinkTest, LinesGoBothWaysAsEachSideShowsThem) {
  link_->RoomLine("alice", "hello there");
  EXPECT_TRUE(carol_.WaitForPart(" PRIVMSG #room :<alice> hello there"));

  link_->RoomLine("ｱﾘｽ", "日本語と ü と ｶﾀｶﾅ");
  EXPECT_TRUE(carol_.WaitForPart(" PRIVMSG #room :<ｱﾘｽ> 日本語と ü と ｶﾀｶﾅ"));

  link_->RoomArrival("bob");
  EXPECT_TRUE(carol_.WaitForPart(" NOTICE #room :Information: bobさんが入室しました。"));

  struct Case {
    QByteArray sent;
    QString shown;
  };
  // The literals are split after an escape where the next character is a hex digit: "\x03"
  // followed by 04 in one literal would be read as a single longer escape.
  const Case cases[] = {
      {"PRIVMSG #room :hi all", "<carol> hi all"},
      {"PRIVMSG #room :\x01"
       "ACTION waves\x01",
       "* carol waves"},
      {"PRIVMSG #room :\x03"
       "04,12red\x03 and \x02"
       "bold\x02 \x1D"
       "italic\x1D\x0F",
       "<carol> red and bold italic"},
      {"PRIVMSG #room :" + QString("日本語テキスト ü").toUtf8(), "<carol> 日本語テキスト ü"},
      {"PRIVMSG #room :caf\xe9 cr\xe8me", "<carol> café crème"},  // Latin-1, not UTF-8
  };
  // Each line is waited for before the next is sent, so a failure names the case it belongs to.
  for (const Case& c : cases) {
    carol_.Send(c.sent);
    EXPECT_TRUE(WaitUntil([&] { return room_.HasLine(c.shown); })) << c.shown.toStdString();
  }
  // A line to the bridge alone, a notice and a CTCP VERSION are not the room's.
  carol_.Send("PRIVMSG kv-a :just for you");
  carol_.Send("NOTICE #room :a notice");
  carol_.Send("PRIVMSG #room :\x01VERSION\x01");
  EXPECT_TRUE(carol_.WaitForPart("NOTICE carol :\x01VERSION Kelvane room bridge"));
  // Serves as a marker: the server relays one sender's messages in order, so once this line shows,
  // whatever the three before it would have added is there too. The count is then exact: five
  // cases and this one make six.
  carol_.Send("PRIVMSG #room :last");
  EXPECT_TRUE(WaitUntil([&] { return room_.HasLine("<carol> last"); }));
  EXPECT_EQ(room_.lines.size(), qsizetype(std::size(cases)) + 1)
      << room_.lines.join(u'\n').toStdString();
}

TEST_F(IrcLinkTest, TheChannelsPeopleArriveAndLeave) {
  EXPECT_EQ(room_.Present(), QStringList({"carol"}));  // never the bridge's own nick

  IrcClient dave, erin, frank;
  ASSERT_TRUE(dave.Connect(port_, "dave", "#room"));
  ASSERT_TRUE(erin.Connect(port_, "erin", "#room"));
  ASSERT_TRUE(frank.Connect(port_, "frank", "#room"));
  ASSERT_TRUE(WaitUntil([&] {
    return room_.Present() == QStringList({"carol", "dave", "erin", "frank"});
  })) << room_.Present().join(u',').toStdString();

  // Each departure is waited for before the next is caused, which fixes the order compared at the
  // end.
  dave.Send("PART #room :bye");
  EXPECT_TRUE(WaitUntil([&] { return !room_.Has("dave"); }));
  erin.Send("QUIT :gone");
  EXPECT_TRUE(WaitUntil([&] { return !room_.Has("erin"); }));
  carol_.Send("KICK #room frank :out");  // carol made the channel: she is its operator
  EXPECT_TRUE(WaitUntil([&] { return !room_.Has("frank"); }));
  // A change of nick reaches the room as carol leaving and carla arriving, hence carol as the last
  // departure.
  carol_.Send("NICK carla");
  EXPECT_TRUE(WaitUntil([&] { return room_.Present() == QStringList({"carla"}); }))
      << room_.Present().join(u',').toStdString();
  EXPECT_EQ(room_.departures, QStringList({"dave", "erin", "frank", "carol"}));
}

TEST_F(IrcLinkTest, AKickedLinkEmptiesTheListAndJoinsAgain) {
  carol_.Send("KICK #room kv-a :not now");
  EXPECT_TRUE(WaitUntil([&] { return room_.Present().isEmpty(); }));
  EXPECT_TRUE(room_.HasNote("kicked by carol: not now")) << room_.Notes().toStdString();
  EXPECT_TRUE(
      WaitUntil([&] { return link_->Joined() && room_.Present() == QStringList({"carol"}); }, 10s))
      << room_.Notes().toStdString();
  EXPECT_EQ(link_->Attempts(), 1);  // the same connection
}

TEST_F(IrcLinkTest, ALongLineArrivesWholeInPiecesOfAtMost512Bytes) {
  QString line;
  // Characters of one, two and three bytes mixed with a growing number shift the places where a
  // cut could fall inside a character. The loop ends after 106 words at 2010 bytes, 2009 once
  // trimmed.
  for (int i = 0; Utf8Size(line) < 2000; ++i) line += QStringLiteral("word%1 日本語ü ").arg(i);
  line = line.trimmed();
  link_->RoomLine("alice", line);
  QByteArray joined;
  ASSERT_TRUE(WaitUntil(
      [&] {
        carol_.ReadFor(20ms);
        // Rebuilt from everything received so far on each round. The 8 bytes cut off are "<alice>
        // ", which each piece must carry; a piece without it keeps the wait from ever succeeding.
        joined.clear();
        for (const QByteArray& text : carol_.Texts("PRIVMSG", "#room")) {
          if (!text.startsWith("<alice> ")) return false;
          joined += text.mid(8);
        }
        return joined.size() >= line.toUtf8().size();
      },
      20s))
      << joined.size() << " of " << line.toUtf8().size();
  EXPECT_EQ(QString::fromUtf8(joined), line);
  // Of 512 bytes, CR LF takes 2, "PRIVMSG #room :" 15 and "<alice> " 8. At most 487 are left for
  // text, so 2009 bytes need five pieces or more.
  EXPECT_GE(carol_.Texts("PRIVMSG", "#room").size(), 5);
  for (const QByteArray& received : carol_.lines) {
    // The 2 stands for the CR LF that ends the line on the wire and counts towards the limit.
    EXPECT_LE(received.size() + 2, kIrcLineLimit) << received.toStdString();
    if (received.contains(" PRIVMSG ")) {
      // Decoding replaces a broken sequence with U+FFFD, so a cut character would not come back as
      // the same bytes.
      EXPECT_EQ(QString::fromUtf8(received).toUtf8(), received);  // no UTF-8 sequence cut
    }
  }
}

TEST_F(IrcLinkTest, ALostLinkEmptiesTheListOnceAndComesBackWithoutGhosts) {
  IrcClient dave;
  ASSERT_TRUE(dave.Connect(port_, "dave", "#room"));
  ASSERT_TRUE(WaitUntil([&] { return room_.Present() == QStringList({"carol", "dave"}); }));

  server_.host.Stop();
  EXPECT_TRUE(WaitUntil([&] { return room_.Present().isEmpty(); }));
  EXPECT_TRUE(room_.HasNote("is lost")) << room_.Notes().toStdString();
  // carol and dave, each reported once.
  EXPECT_EQ(room_.departures.size(), 2);

  // Lines of the room wait while it is down, and go once it is back.
  link_->RoomLine("alice", "said while the link was down");
  NgircdConfig config;
  // The link keeps trying the port it was given, so the new server must listen on the same one.
  config.port = port_;
  ASSERT_TRUE(server_.Start(config)) << server_.problem;
  IrcClient erin;
  ASSERT_TRUE(erin.Connect(port_, "erin", "#room"));
  ASSERT_TRUE(
      WaitUntil([&] { return link_->Joined() && room_.Present() == QStringList({"erin"}); }, 15s))
      << room_.Present().join(u',').toStdString() << room_.Notes().toStdString();
  EXPECT_TRUE(erin.WaitForPart(" PRIVMSG #room :<alice> said while the link was down"));
  // Leaves time for a late reply to bring back carol or dave, whose connections ended with the old
  // server.
  SpinFor(300ms);
  EXPECT_EQ(room_.Present(), QStringList({"erin"}));
}

}  // namespace
