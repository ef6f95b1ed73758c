// ircs://: the server's certificate verified against the CA file given (a private CA that
// the test makes with openssl), failing with its reason without it, and never plain.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "IrcLink.h"
#include "IrcPeers.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// A CA and a certificate for 127.0.0.1 and localhost signed by it, in dir.
bool MakeCertificates(const QString& dir, std::string& problem) {
  const std::string d = dir.toStdString();
  // The steps are joined with &&, so the first that fails ends the chain and gives the shell its
  // status. The order matters: ca.pem and ca.key must exist before the last openssl call can sign
  // server.csr, and server.ext before -extfile reads it.
  const std::string commands =
      "cd '" + d +
      "' && "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > "
      "server.ext && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
      "-out ca.pem -days 2 -subj '/CN=Kelvane test CA' && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
      "-out server.csr -subj '/CN=localhost' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
      "-days 2 -extfile server.ext && chmod 644 server.key";
  // The parentheses make one group of the whole chain, so that the output of every step goes to
  // the log; without them the redirection would cover only the final chmod.
  const std::string quiet = "(" + commands + ") > '" + d + "/openssl.log' 2>&1";
  if (std::system(quiet.c_str()) != 0) {
    problem = "openssl could not make the certificates (see " + d + "/openssl.log)";
    return false;
  }
  return true;
}

class IrcTlsTest : public ::testing::Test {
 protected:
  // GTEST_SKIP and a failed ASSERT both return from here at once: the test body is then not run,
  // but TearDown still is.
  void SetUp() override {
    if (!HaveProgram("openssl"))
      GTEST_SKIP() << "openssl is not installed (bash scripts/install-deps.sh test)";
    ASSERT_TRUE(dir_.isValid());
    std::string problem;
    ASSERT_TRUE(MakeCertificates(dir_.path(), problem)) << problem;
    NgircdConfig config;
    // One server listens on two ports: carol joins over the plain one and the link under test uses
    // the TLS one, so what carol sees has crossed the server.
    config.port = FreePort();
    config.tlsPort = FreePort();
    config.certFile = (dir_.path() + "/server.pem").toStdString();
    config.keyFile = (dir_.path() + "/server.key").toStdString();
    if (NgircdHost::Executable().empty())
      GTEST_SKIP() << "ngircd is not installed (bash scripts/install-deps.sh test)";
    ASSERT_TRUE(server_.Start(config)) << server_.problem;
    ASSERT_TRUE(carol_.Connect(config.port, "carol", "#room"));
  }

  // The CA file is left unset here, so that it is the one setting in which the two tests of this
  // fixture differ.
  TIrcSettings TlsSettings() const {
    TIrcSettings settings = LinkSettings(server_.host.Config().tlsPort, "kv");
    settings.target.tls = true;
    return settings;
  }

  void TearDown() override {
    // link_ is still null when SetUp skipped or failed.
    if (link_) link_->Stop();
  }

  QTemporaryDir dir_;
  TestServer server_;
  IrcClient carol_;
  RecordingRoom room_;
  // Declared after room_ and so destroyed before it, since the link is built on that room.
  std::unique_ptr<TIrcLink> link_;
};

TEST_F(IrcTlsTest, WorksWithTheCaFileGiven) {
  TIrcSettings settings = TlsSettings();
  settings.caFile = dir_.path() + "/ca.pem";
  ASSERT_FALSE(CheckIrcSettings(settings)) << CheckIrcSettings(settings)->toStdString();
  link_ = std::make_unique<TIrcLink>(room_, settings);
  link_->Start();
  // Both conditions are needed before any line is sent: the link in the channel, and carol listed
  // in the room.
  ASSERT_TRUE(WaitUntil([&] { return link_->Joined() && room_.Has("carol"); }, 15s))
      << room_.Notes().toStdString();
  link_->RoomLine("alice", "over TLS");
  EXPECT_TRUE(carol_.WaitForPart(" PRIVMSG #room :<alice> over TLS"));
  carol_.Send("PRIVMSG #room :and back");
  EXPECT_TRUE(WaitUntil([&] { return room_.HasLine("<carol> and back"); }));
}

TEST_F(IrcTlsTest, FailsWithItsReasonWithoutTheCaFileAndTriesAgain) {
  link_ = std::make_unique<TIrcLink>(room_, TlsSettings());
  link_->Start();
  // A second attempt shows that a refused certificate does not end the link's tries.
  ASSERT_TRUE(WaitUntil([&] { return link_->Attempts() >= 2; }, 10s))
      << room_.Notes().toStdString();
  EXPECT_TRUE(room_.HasNote("certificate failed verification")) << room_.Notes().toStdString();
  // Qt's words for an unknown issuer name the reason.
  EXPECT_TRUE(room_.HasNote("issuer") || room_.HasNote("self signed") ||
              room_.HasNote("self-signed"))
      << room_.Notes().toStdString();
  EXPECT_FALSE(link_->Joined());
  EXPECT_FALSE(room_.Has("carol"));
  std::printf("%s\n", qPrintable(room_.notes.value(0)));
}

TEST(IrcTlsPlainTest, NeverFallsBackToPlain) {
  // A plain listener where the TLS server should be: what arrives is a TLS handshake, never
  // an IRC line, at every attempt.
  RawListener listener;
  RecordingRoom room;
  TIrcSettings settings = LinkSettings(listener.Port(), "kv");
  settings.target.tls = true;
  TIrcLink link(room, settings);
  link.Start();
  // Two rounds, since a fallback to plain could show itself only on the attempt after a failed
  // handshake.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<RawPeer> peer = listener.Accept();
    ASSERT_TRUE(peer);
    const std::optional<QByteArray> first = peer->ReadOnce();
    ASSERT_TRUE(first);
    // A TLS record begins with its content type, and 0x16 is the type of a handshake record.
    EXPECT_EQ(first->at(0), '\x16') << "not a TLS handshake record";
    EXPECT_FALSE(first->contains("NICK") || first->contains("CAP"));
    // This answer is no TLS record, so the handshake cannot succeed. The link must then close the
    // connection, and the next round accepts a new one.
    peer->Send("NOTICE * :this is plain IRC\r\n");
    EXPECT_TRUE(peer->WaitClosed());
  }
  EXPECT_FALSE(link.Joined());
  link.Stop();
}

}  // namespace
