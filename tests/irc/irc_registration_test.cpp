// Registration, from the link's first line to its place in the channel, against a
// server that the test scripts line by line over a real socket (ngircd has no SASL):
// PASS, CAP LS 302, SASL PLAIN, its failure, a nick in use, PING before the welcome.
#include <gtest/gtest.h>

#include "IrcLink.h"
#include "IrcPeers.h"
#include "Registration.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// One step of a script: the link must send `line` next (expect), or the server sends it.
struct Step {
  bool expect;
  // Compared whole with a line the link sent, so a script has to spell out every byte of what it
  // expects.
  QByteArray line;
};
Step Expect(const QByteArray& line) {
  return {true, line};
}
Step Send(const QByteArray& line) {
  return {false, line};
}

// The test plays the server: server_ takes over the socket the listener accepted and collects what
// the link sends, while room_ records what the link reports. link_ is declared last, so it is
// destroyed before the room it reports to.
class RegistrationTest : public ::testing::Test {
 protected:
  // Starts a link with `password` to a listener of the test's own and plays `script`
  // (lines the link sends that the script does not name are skipped, but an expected line
  // must come in order within 5 s).
  void Play(const QByteArray& password, const std::vector<Step>& script) {
    RawListener listener;
    TIrcSettings settings = LinkSettings(listener.Port(), "kv");
    settings.password = password;
    link_ = std::make_unique<TIrcLink>(room_, settings);
    link_->Start();
    std::optional<RawPeer> accepted = listener.Accept();
    // A fatal assertion leaves only Play; the rest of the calling test still runs, and so does
    // TearDown.
    ASSERT_TRUE(accepted);
    server_.Adopt(std::move(*accepted));
    // Kept across the steps, so a line once passed over or matched can't satisfy a later step.
    qsizetype next = 0;  // the first line of the link not yet matched
    for (const Step& step : script) {
      if (!step.expect) {
        server_.Send(step.line);
        continue;
      }
      bool found = false;
      ASSERT_TRUE(server_.WaitFor(
          [&](const QByteArray&) {
            // The increment also runs after a match, before found ends the loop: a match at index
            // 3 leaves next at 4. Without a match next stops at the end of the list, and the
            // following call looks only at lines that came since.
            for (; next < server_.lines.size() && !found; ++next)
              found = server_.lines[next] == step.line;
            return found;
          },
          5s))
          << "the link did not send \"" << step.line.toStdString() << "\"; it sent:\n"
          << server_.lines.join('\n').toStdString();
    }
  }

  // Runs after each test of the fixture, so the password must stay out of the room's notes and
  // lines on the paths of success, refusal and no SASL alike. The link is stopped before they are
  // read.
  void TearDown() override {
    if (link_) link_->Stop();
    EXPECT_FALSE(room_.Notes().contains("s3cret")) << room_.Notes().toStdString();
    for (const QString& line : room_.lines) EXPECT_FALSE(line.contains("s3cret"));
  }

  RecordingRoom room_;
  IrcClient server_;
  std::unique_ptr<TIrcLink> link_;
};

// SASL PLAIN is an empty authorization identity, the account and the password, set apart by NULs:
// 1 + 2 + 1 + 6 = 10 bytes. The size has to be given, since the literal starts with a NUL and
// would otherwise be read as empty.
const QByteArray kSaslPlain = QByteArray("\0kv\0s3cret", 10).toBase64();

TEST_F(RegistrationTest, SaslPlainThenANickInUseThenTheChannel) {
  // The asterisk before the first capability list says that more follows, so the link may decide
  // about SASL only after the second list, which alone names it. The 433 comes after the sign-in:
  // the nick changes to kv2 while the account stays kv.
  Play("s3cret", {
                     Expect("PASS :s3cret"),
                     Expect("CAP LS 302"),
                     Expect("NICK kv"),
                     Expect("USER kelvane 0 * :Kelvane room bridge (kelvane-host)"),
                     Send(":srv CAP * LS * :multi-prefix away-notify"),
                     Send(":srv CAP * LS :sasl=EXTERNAL,PLAIN"),
                     Expect("CAP REQ :sasl"),
                     Send(":srv CAP * ACK :sasl"),
                     Expect("AUTHENTICATE PLAIN"),
                     Send("AUTHENTICATE +"),
                     Expect("AUTHENTICATE " + kSaslPlain),
                     Send(":srv 900 kv kv!kelvane@host kv :You are now logged in as kv"),
                     Send(":srv 903 kv :SASL authentication successful"),
                     Expect("CAP END"),
                     Send("PING :before-welcome"),
                     Expect("PONG :before-welcome"),
                     Send(":srv 433 * kv :Nickname is already in use"),
                     Expect("NICK kv2"),
                     Send(":srv 001 kv2 :Welcome to the network kv2"),
                     Expect("JOIN #room"),
                     Send(":kv2!kelvane@host JOIN #room"),
                     Send(":srv 353 kv2 = #room :kv2 @zed +yan"),
                     Send(":srv 366 kv2 #room :End of /NAMES list."),
                     Expect("WHO #room"),
                     Send(":srv 352 kv2 #room z host srv zed H@ :0 Zed"),
                     Send(":srv 352 kv2 #room y host srv yan H+ :0 Yan"),
                     Send(":srv 315 kv2 #room :End of /WHO list."),
                 });
  // The WHO replies follow the script's last expected line, so Play returns without knowing that
  // they were handled; hence the wait. The link's own nick is in the 353 reply but not among those
  // present.
  EXPECT_TRUE(WaitUntil([&] { return room_.Present() == QStringList({"yan", "zed"}); }));
  EXPECT_EQ(link_->Nick(), "kv2");
  EXPECT_TRUE(room_.HasNote("signed in")) << room_.Notes().toStdString();
  EXPECT_TRUE(room_.HasNote("kv2")) << room_.Notes().toStdString();
}

TEST_F(RegistrationTest, RefusedSaslGoesOnWithoutAnAccount) {
  // PASS, NICK and USER are sent here too, but the script doesn't name them and Play skips them.
  // After the 904 the link must still send CAP END, or registration would never finish.
  Play("s3cret", {
                     Send(":srv CAP * LS :sasl"),
                     Expect("CAP REQ :sasl"),
                     Send(":srv CAP * ACK :sasl"),
                     Expect("AUTHENTICATE PLAIN"),
                     Send("AUTHENTICATE +"),
                     Expect("AUTHENTICATE " + kSaslPlain),
                     Send(":srv 904 kv :SASL authentication failed"),
                     Expect("CAP END"),
                     Send(":srv 001 kv :Welcome"),
                     Expect("JOIN #room"),
                 });
  // No wait is needed: the JOIN that ended the script was sent after the link had handled the 904.
  EXPECT_TRUE(room_.HasNote("SASL sign-in refused")) << room_.Notes().toStdString();
}

TEST_F(RegistrationTest, NoSaslWhereTheServerOffersNoneOrNoPasswordIsGiven) {
  Play("s3cret", {
                     Expect("PASS :s3cret"),
                     Send(":srv CAP * LS :multi-prefix"),
                     Expect("CAP END"),
                     Send(":srv 001 kv :Welcome"),
                     Expect("JOIN #room"),
                 });
  EXPECT_FALSE(server_.lines.contains("CAP REQ :sasl"));
  link_->Stop();
  link_.reset();
  // A new client starts with no lines. With the first run's lines kept, its PASS would fail the
  // loop below, and Play, which counts from 0 again, could match old lines.
  server_ = IrcClient();
  // Now the server offers SASL but there is no password, so CAP END must follow the offer
  // directly.
  Play({}, {
               Expect("CAP LS 302"),
               Send(":srv CAP * LS :sasl"),
               Expect("CAP END"),
               Send(":srv 001 kv :Welcome"),
               Expect("JOIN #room"),
           });
  for (const QByteArray& line : server_.lines) {
    EXPECT_FALSE(line.startsWith("PASS") || line.startsWith("AUTHENTICATE") ||
                 line.startsWith("CAP REQ"))
        << line.toStdString();
  }
}

// AUTHENTICATE carries at most 400 characters of base64 at a time, and a shorter chunk marks the
// end. A payload that fills its last chunk exactly therefore needs a lone plus after it, or the
// server would wait for more.
TEST(RegistrationStepsTest, ASaslPayloadOfWholeChunksEndsWithAPlus) {
  // "\0" + 297-character nick + "\0" + password of 1 byte: 300 bytes, 400 in base64.
  TRegistration::TIdentity identity{QString(297, u'n'), "p", "real"};
  TRegistration registration(identity);
  registration.Start();
  registration.Handle(*ParseIrcLine(":s CAP * LS :sasl"));
  registration.Handle(*ParseIrcLine(":s CAP * ACK :sasl"));
  const TRegistration::TStep step = registration.Handle(*ParseIrcLine("AUTHENTICATE +"));
  ASSERT_EQ(step.send.size(), 2);
  // 13 characters of command and space, 400 of payload and CR LF: 415 bytes.
  EXPECT_EQ(step.send[0].size(), qsizetype(strlen("AUTHENTICATE ") + 400 + 2));
  EXPECT_EQ(step.send[1], "AUTHENTICATE +\r\n");
}

// The steps are driven without a socket. The nick has 11 characters, so it is cut to its first 8
// to leave room for the digit, which starts at 2 and grows with each refusal.
TEST(RegistrationStepsTest, NicksInUseGetSuffixesWithinNineCharacters) {
  TRegistration registration({"kelvanehost", {}, "real"});
  registration.Start();
  QStringList tried;
  for (int i = 0; i < 3; ++i) {
    // The reply names x as the refused nick, yet the next one tried is built from the link's own.
    const TRegistration::TStep step = registration.Handle(*ParseIrcLine(":s 433 * x :in use"));
    tried.append(registration.Nick());
    EXPECT_FALSE(step.note.isEmpty());
  }
  EXPECT_EQ(tried, QStringList({"kelvaneh2", "kelvaneh3", "kelvaneh4"}));
  const TRegistration::TStep welcome = registration.Handle(*ParseIrcLine(":s 001 kelvaneh4 :hi"));
  EXPECT_TRUE(welcome.welcomed);
  // A 464 refuses the server password: it ends the registration as failed, unlike a refused SASL
  // sign-in, which goes on without an account.
  const TRegistration::TStep refused =
      TRegistration({"kv", "pw", "r"}).Handle(*ParseIrcLine(":s 464 * :bad"));
  EXPECT_TRUE(refused.failed);
}

}  // namespace
