// kelvane-host's command line as settings: what each argument becomes, the IRC URL's
// forms with their defaults, the password read from its file. (The bad arguments, with
// their lines and exit status, are kelvane_host_test's table, on the real program.)

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "HostArguments.h"
#include "PrintBytes.h"

namespace {

// One command line and what must come of it. The name also becomes the end of the test's name, so
// it must be unique among the rows and hold only letters, digits and underscores. The arguments
// leave out the program's name, which the test puts in front.
struct Row {
  const char* name;
  QStringList arguments;
  std::function<void(const THostSettings&)> check;
};

// gtest finds this by argument-dependent lookup, which is why it stands in Row's own namespace.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class HostArguments : public ::testing::TestWithParam<Row> {};

TEST_P(HostArguments, BecomeTheseSettings) {
  // The first argument is the program's name, as in argv, so the row's own arguments start at the
  // second.
  const THostArguments parsed =
      ParseHostArguments(QStringList{"kelvane-host"} + GetParam().arguments);
  // The settings are checked only if the outcome is Run; otherwise the parser's text tells why it
  // was not.
  ASSERT_EQ(parsed.outcome, THostArguments::Outcome::Run) << parsed.text.toStdString();
  GetParam().check(parsed.settings);
}

// Each row runs as a test of its own, named by the function at the end, as in
// "Rows/HostArguments.BecomeTheseSettings/Utf8".
INSTANTIATE_TEST_SUITE_P(
    Rows, HostArguments,
    ::testing::Values(Row{"None",
                          {},
                          [](const THostSettings& s) {
                            // With no arguments at all these are the defaults; irc stays an empty
                            // optional, as no --irc was given.
                            EXPECT_EQ(s.port, 5100);
                            EXPECT_EQ(s.encoding, TEncoding::System);
                            EXPECT_TRUE(s.logFile.isEmpty());
                            EXPECT_FALSE(s.irc.has_value());
                          }},
                      Row{"PortEncodingLog",
                          {"--port", "6000", "--encoding", "Shift_JIS", "--log",
                           "/var/log/kelvane/room.log"},
                          [](const THostSettings& s) {
                            EXPECT_EQ(s.port, 6000);
                            // The encoding's name is taken in mixed case here and in lower case in
                            // the rows below, and both as a separate argument and after '='.
                            EXPECT_EQ(s.encoding, TEncoding::ShiftJis);
                            EXPECT_EQ(s.logFile, "/var/log/kelvane/room.log");
                          }},
                      Row{"EucJp",
                          {"--encoding=euc-jp"},
                          [](const THostSettings& s) { EXPECT_EQ(s.encoding, TEncoding::EucJp); }},
                      Row{"Utf8",
                          {"--encoding", "utf-8", "--port", "65535"},
                          [](const THostSettings& s) {
                            EXPECT_EQ(s.encoding, TEncoding::Utf8);
                            // The highest port that 16 bits can hold is still accepted.
                            EXPECT_EQ(s.port, 65535);
                          }},
                      Row{"PlainIrcDefaults",
                          {"--irc", "irc://irc.example.org/room"},
                          [](const THostSettings& s) {
                            // A failed ASSERT returns from this lambda, so the lines below do not
                            // dereference an empty optional.
                            ASSERT_TRUE(s.irc.has_value());
                            EXPECT_FALSE(s.irc->target.tls);
                            EXPECT_EQ(s.irc->target.host, "irc.example.org");
                            EXPECT_EQ(s.irc->target.port, 6667);
                            EXPECT_EQ(s.irc->target.channel, "#room");
                            EXPECT_EQ(s.irc->nick, "kelvane");
                            EXPECT_TRUE(s.irc->password.isEmpty());
                            EXPECT_TRUE(s.irc->caFile.isEmpty());
                            // This is the default when --irc-listed is not given.
                            EXPECT_EQ(s.irc->limits.people.mostListed, 50);
                          }},
                      Row{"FewOfTheChannelListed",
                          {"--irc", "irc://irc.example.org/room", "--irc-listed", "0"},
                          [](const THostSettings& s) {
                            ASSERT_TRUE(s.irc.has_value());
                            // Zero is a value in its own right and must not be taken for "not
                            // given", which would make it 50.
                            EXPECT_EQ(s.irc->limits.people.mostListed, 0);
                          }},
                      Row{"TlsDefaultPortAndEscapedHash",
                          {"--irc", "ircs://irc.example.org/%23kelvane-room", "--irc-nick", "kv-a"},
                          [](const THostSettings& s) {
                            ASSERT_TRUE(s.irc.has_value());
                            EXPECT_TRUE(s.irc->target.tls);
                            EXPECT_EQ(s.irc->target.port, 6697);
                            // The escaped "%23" is decoded to '#', and no second '#' is put before
                            // it.
                            EXPECT_EQ(s.irc->target.channel, "#kelvane-room");
                            EXPECT_EQ(s.irc->nick, "kv-a");
                          }},
                      Row{"PortAndLiteralHash",
                          {"--irc", "IRC://127.0.0.1:7000/#room"},
                          [](const THostSettings& s) {
                            ASSERT_TRUE(s.irc.has_value());
                            EXPECT_EQ(s.irc->target.host, "127.0.0.1");
                            EXPECT_EQ(s.irc->target.port, 7000);
                            // In URL syntax an unescaped '#' starts the fragment, so the path here
                            // is only "/". The channel must be found all the same.
                            EXPECT_EQ(s.irc->target.channel, "#room");
                          }},
                      Row{"Ipv6",
                          {"--irc", "ircs://[::1]:6698/room", "--irc-nick", "[bridge]"},
                          [](const THostSettings& s) {
                            ASSERT_TRUE(s.irc.has_value());
                            // The brackets belong to the URL's syntax and are taken off the host;
                            // they also keep the address's own colons apart from the one before
                            // the port.
                            EXPECT_EQ(s.irc->target.host, "::1");
                            EXPECT_EQ(s.irc->target.port, 6698);
                            EXPECT_EQ(s.irc->nick, "[bridge]");
                          }},
                      Row{"NonAsciiChannel",
                          {"--irc", "irc://h/k%C3%A9lvane"},
                          [](const THostSettings& s) {
                            ASSERT_TRUE(s.irc.has_value());
                            // The two escapes C3 and A9 are the UTF-8 bytes of one character, so
                            // they must be decoded together. In this literal the hex escape ends
                            // before the 'l', which is no hex digit.
                            EXPECT_EQ(s.irc->target.channel, QString::fromUtf8("#k\xC3\xA9lvane"));
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

class HostFiles : public ::testing::Test {
 protected:
  // Writes a file in the test's own directory and returns its path. The file is closed, and so
  // written out, when the function returns, before a caller hands the path to the parser. EXPECT
  // is used because ASSERT cannot stand in a function that returns a value.
  QString Write(const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(HostFiles, ThePasswordIsTheFilesLineWithoutItsEnd) {
  // The same line with a Unix end, a Windows end and none must give the same password. Only the
  // end is taken off: the colon and the space inside stay. Each round overwrites the same file, as
  // WriteOnly truncates it.
  for (const QByteArray& content :
       {QByteArray("s3cret: x\n"), QByteArray("s3cret: x\r\n"), QByteArray("s3cret: x")}) {
    const QString path = Write("password", content);
    const THostArguments parsed =
        ParseHostArguments({"kelvane-host", "--irc", "irc://h/room", "--irc-password-file", path});
    ASSERT_EQ(parsed.outcome, THostArguments::Outcome::Run) << parsed.text.toStdString();
    EXPECT_EQ(parsed.settings.irc->password, QByteArray("s3cret: x"));
  }
  // A file that is not one line is refused, and the line does not show what it holds.
  const QString twoLines = Write("two", "s3cret\nmore\n");
  const THostArguments refused = ParseHostArguments(
      {"kelvane-host", "--irc", "irc://h/room", "--irc-password-file", twoLines});
  EXPECT_EQ(refused.outcome, THostArguments::Outcome::Fail);
  // The text may name the file, but nothing of its content, as it is meant to be printed.
  EXPECT_FALSE(refused.text.contains("s3cret"));
  EXPECT_EQ(refused.text,
            "kelvane-host: the password file " + twoLines + " holds more than one line");
}

// A self-signed certificate (openssl req -x509), as a private IRC server's authority has one.
constexpr char kAuthority[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBizCCATGgAwIBAgIUQw53wIeFO8y5aQnadymlXcnz/HEwCgYIKoZIzj0EAwIw\n"
    "GjEYMBYGA1UEAwwPa2VsdmFuZSB0ZXN0IENBMCAXDTI2MTIyMDE5MjAxNVoYDzIx\n"
    "MjYxMTI2MTkyMDE1WjAaMRgwFgYDVQQDDA9rZWx2YW5lIHRlc3QgQ0EwWTATBgcq\n"
    "hkjOPQIBBggqhkjOPQMBBwNCAARP9UjQ0ayU3O73oLZkIu7QvMdQ9QLfti4NzTj5\n"
    "4n1l/ErCWcboOobJJKZbNj+GQW7x0a/9MHG5+LVNGK+b707Go1MwUTAdBgNVHQ4E\n"
    "FgQUXfywh+XLKFLhWaXvmHYKqcRv26owHwYDVR0jBBgwFoAUXfywh+XLKFLhWaXv\n"
    "mHYKqcRv26owDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBj71ml\n"
    "A5Y6b+aBrLQ6y6rqjywjfBS2pvIx7GblcZHZHQIhALoDZEr2SghtMBZ5t4DbmlzT\n"
    "zCjJ1HXaYtPmsHdaprdQ\n"
    "-----END CERTIFICATE-----\n";

TEST_F(HostFiles, TheCertificatesFileIsKeptForTls) {
  const QString ca = Write("ca.pem", kAuthority);
  const THostArguments parsed =
      ParseHostArguments({"kelvane-host", "--irc", "ircs://h/room", "--irc-ca", ca});
  ASSERT_EQ(parsed.outcome, THostArguments::Outcome::Run) << parsed.text.toStdString();
  // The settings keep the path, not the certificates read from it.
  EXPECT_EQ(parsed.settings.irc->caFile, ca);
  // A file without a certificate in it is refused before the host starts.
  const QString empty = Write("empty.pem", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(
      ParseHostArguments({"kelvane-host", "--irc", "ircs://h/room", "--irc-ca", empty}).outcome,
      THostArguments::Outcome::Fail);
}

TEST(HostHelp, HelpAndVersionArePrintedAndEndWell) {
  // The program is called by its full path here, yet the usage text must begin with the bare name.
  const THostArguments help = ParseHostArguments({"/usr/bin/kelvane-host", "--help"});
  EXPECT_EQ(help.outcome, THostArguments::Outcome::Print);
  EXPECT_TRUE(help.text.startsWith("Usage: kelvane-host [options]")) << help.text.toStdString();
  // The space after "--irc" matters: without it the entry would be found inside "--irc-nick" and
  // would pass even if the option itself were left out of the help.
  for (const char* option : {"--port", "--encoding", "--log", "--irc ", "--irc-nick",
                             "--irc-password-file", "--irc-ca", "--irc-listed", "--version"}) {
    EXPECT_TRUE(help.text.contains(QLatin1String(option))) << option;
  }
  const THostArguments version = ParseHostArguments({"kelvane-host", "--version"});
  EXPECT_EQ(version.outcome, THostArguments::Outcome::Print);
  // KELVANE_VERSION must be a string literal, since the compiler joins it with the literals beside
  // it.
  EXPECT_EQ(version.text, "kelvane-host " KELVANE_VERSION "\n");
}

}  // namespace
