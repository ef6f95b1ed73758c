// Where the link goes: irc:// and ircs:// addresses read or refused with a clear text, and
// the settings that the link checks before it starts.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "IrcSettings.h"
#include "IrcUrl.h"

namespace {

TEST(IrcUrlTest, AddressesAreRead) {
  // Without a port the scheme decides: 6667 for irc, 6697 for ircs. A bare "room" gains a '#',
  // while "%23room" and "%26local" are decoded and keep the prefix they bring. The host comes out
  // in lower case, but the channel keeps its case, as "Irc.Example.Net/Room" gives
  // "irc.example.net" and "#Room".
  const struct {
    const char* url;
    const char* host;
    quint16 port;
    bool tls;
    const char* channel;
  } cases[] = {
      {"irc://irc.example.net/room", "irc.example.net", 6667, false, "#room"},
      {"ircs://irc.example.net/room", "irc.example.net", 6697, true, "#room"},
      {"ircs://irc.example.net:7000/room", "irc.example.net", 7000, true, "#room"},
      {"irc://127.0.0.1:6668/%23room", "127.0.0.1", 6668, false, "#room"},
      {"irc://irc.example.net/#room", "irc.example.net", 6667, false, "#room"},
      {"IRC://Irc.Example.Net/Room", "irc.example.net", 6667, false, "#Room"},
      {"irc://[::1]:6667/room", "::1", 6667, false, "#room"},
      {"irc://host/%26local", "host", 6667, false, "&local"},
      {"irc://host/%E6%97%A5%E6%9C%AC", "host", 6667, false, "#日本"},
  };
  for (const auto& c : cases) {
    TIrcTarget target;
    const std::optional<QString> error = ParseIrcUrl(c.url, target);
    // The streamed text is evaluated only when the assertion fails, so the empty optional is not
    // dereferenced on success.
    ASSERT_FALSE(error) << c.url << ": " << error->toStdString();
    EXPECT_EQ(target.host, c.host) << c.url;
    EXPECT_EQ(target.port, c.port) << c.url;
    EXPECT_EQ(target.tls, c.tls) << c.url;
    EXPECT_EQ(target.channel, QString(c.channel)) << c.url;
  }
}

TEST(IrcUrlTest, BadAddressesSayWhatIsWrong) {
  // Here words is a fragment that the error must contain, not the whole text. The two bad ports
  // get different answers: 0 is told as no valid port, while 70000, above the 65535 that a port
  // can hold, is told like an address of the wrong kind.
  const struct {
    const char* url;
    const char* words;
  } cases[] = {
      {"http://host/room", "is not irc://"},
      {"host/room", "is not irc://"},
      {"", "is not irc://"},
      {"irc:///room", "has no host"},
      {"irc://host", "has no channel"},
      {"irc://host/", "has no channel"},
      {"irc://host:0/room", "no valid port"},
      {"irc://host:70000/room", "is not irc://"},
      {"irc://user:pw@host/room", "give the password in a file"},
      {"irc://host/room?key=x", "has a query"},
      {"irc://host/room/more", "more than one channel"},
      {"irc://host/room,needkey", "comma"},
      {"irc://host/a%20b", "space"},
      {"irc://host/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "longer than 50"},
  };
  for (const auto& c : cases) {
    TIrcTarget target;
    // An address accepted by mistake gives an empty text here, which contains none of the words,
    // so the row fails.
    const QString error = ParseIrcUrl(c.url, target).value_or(QString());
    EXPECT_TRUE(error.contains(c.words)) << c.url << ": " << error.toStdString();
    EXPECT_TRUE(target.host.isEmpty()) << c.url;
    // The address is quoted, but for one that holds a password: that is never repeated.
    const bool secret = QString(c.url).contains('@');
    // Every text contains the empty string, so for the empty address the check of the quoting
    // would say nothing.
    if (c.url[0] != '\0') {
      EXPECT_EQ(!secret, error.contains(c.url)) << error.toStdString();
    }
    if (secret) {
      EXPECT_FALSE(error.contains("pw")) << error.toStdString();
    }
  }
}

TEST(IrcSettingsTest, NicksAndCaFilesAreCheckedBeforeTheStart) {
  TIrcSettings settings;
  settings.target.host = "host";
  settings.target.port = 6667;
  settings.target.channel = "#room";
  // The nick that the settings start with must pass, with a target that is complete: the failures
  // below then come from the one field changed.
  EXPECT_FALSE(CheckIrcSettings(settings)) << CheckIrcSettings(settings)->toStdString();
  // Refused are the empty nick, a digit or a dash in first place, a space, a letter outside ASCII
  // and a colon.
  for (const char* nick : {"", "9lives", "a b", "-dash", "ü", "kelvane:x"}) {
    settings.nick = nick;
    EXPECT_TRUE(CheckIrcSettings(settings).value_or("").contains("nick")) << nick;
  }
  // A dash is allowed after the first character, and brackets, '_', '|' and '^' are allowed too.
  for (const char* nick : {"kelvane", "kv-a", "[bridge]", "a_b|c^"}) {
    settings.nick = nick;
    EXPECT_FALSE(CheckIrcSettings(settings)) << nick;
  }
  // The nick is still the last good one of the loop above, so only the CA file can be refused from
  // here on.
  QTemporaryDir dir;
  settings.caFile = dir.path() + "/missing.pem";
  EXPECT_TRUE(CheckIrcSettings(settings).value_or("").contains("cannot read the CA file"));
  settings.caFile = dir.path() + "/not.pem";
  QFile file(settings.caFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a certificate\n");
  // Closing writes out what is buffered, so the check below reads the whole text and not an empty
  // file.
  file.close();
  EXPECT_TRUE(CheckIrcSettings(settings).value_or("").contains("holds no PEM certificate"));
}

}  // namespace
