// kelvane-host's --web options as the program reads them: every bad value and unusable file
// is one line on standard error and status 2, as for its other options; a good set serves
// the page on its port beside the members' port.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "HostProgram.h"
#include "PrivateNetwork.h"
#include "RawPeer.h"

using namespace std::chrono_literals;

namespace {

// A failed ASSERT returns from this helper alone: the test is marked failed but its caller goes
// on. The file is closed, and its contents written out, when the QFile goes out of scope, before a
// host reads it.
void Write(const QString& path, const QByteArray& contents) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents);
}

}  // namespace

// Each row runs the program once to its end and compares status, standard error and standard
// output exactly. The path named missing is never created, which is what its rows rely on.
TEST(WebArguments, EachBadValueGivesItsLineAndStatusTwo) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing");
  const QString empty = dir.filePath("empty");
  const QString notPem = dir.filePath("not.pem");
  const QString longLine = dir.filePath("long");
  Write(empty, "");
  Write(notPem, "hello\n");
  // One byte more than the 1024 that the expected message allows, before the newline.
  Write(longLine, QByteArray(1025, 'x') + "\n");
  // Lives until the end of the test, so its port is still in use when the last row asks the host
  // to serve the page there.
  RawListener taken;
  const QString takenPort = QString::number(taken.Port());
  struct Row {
    QStringList arguments;
    QString line;
  };
  // One port serves all the rows that need a good value, since each of those hosts is expected to
  // have ended before the next begins.
  const QString web = QString::number(FreePort());
  const QList<Row> rows = {
      {{"--web", "0"},
       "--web: '0' is not [ADDR:]PORT (a TCP port from 1 to 65535, alone or after an IPv4 address "
       "or a [bracketed] IPv6 one)"},
      {{"--web", "host.example:8080"},
       "--web: 'host.example:8080' is not [ADDR:]PORT (a TCP port from 1 to 65535, alone or after "
       "an IPv4 address or a [bracketed] IPv6 one)"},
      {{"--web", "::1:8080"},
       "--web: '::1:8080' is not [ADDR:]PORT (a TCP port from 1 to 65535, alone or after an IPv4 "
       "address or a [bracketed] IPv6 one)"},
      {{"--web", "127.0.0.1:"},
       "--web: '127.0.0.1:' is not [ADDR:]PORT (a TCP port from 1 to 65535, alone or after an "
       "IPv4 address or a [bracketed] IPv6 one)"},
      {{"--web"}, "Missing value after '--web'."},
      {{"--web-cert", notPem}, "--web-cert needs --web"},
      {{"--web-passphrase-file", empty}, "--web-passphrase-file needs --web"},
      {{"--web", web, "--web-cert", notPem}, "--web-cert needs --web-key"},
      {{"--web", web, "--web-key", notPem}, "--web-key needs --web-cert"},
      {{"--web", web, "--web-cert", missing, "--web-key", notPem},
       "cannot read the certificate file " + missing + ": No such file or directory"},
      {{"--web", web, "--web-cert", notPem, "--web-key", notPem},
       "the certificate file " + notPem + " holds no PEM certificate"},
      {{"--web", web, "--web-passphrase-file", missing},
       "cannot read the passphrase file " + missing + ": No such file or directory"},
      {{"--web", web, "--web-passphrase-file", dir.path()},
       "cannot read the passphrase file " + dir.path() + ": Is a directory"},
      {{"--web", web, "--web-passphrase-file", empty},
       "the passphrase file " + empty + " is empty"},
      {{"--web", web, "--web-passphrase-file", longLine},
       "the passphrase in " + longLine + " is longer than 1024 bytes"},
      {{"--web", takenPort},
       "cannot serve the page on TCP port " + takenPort + ": Address already in use"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    HostProgram host;
    // The row's arguments come last, so that in the row with a bare "--web" nothing follows the
    // option and its value is really missing.
    const QStringList arguments =
        QStringList{"--port", QString::number(FreePort())} + row.arguments;
    EXPECT_EQ(host.RunToEnd(arguments), 2);
    // Equality with the whole output, final newline included, shows that there is one line and no
    // more: the bare "--web" gives "kelvane-host: Missing value after '--web'." and a newline.
    // Both sides become std::string so that a failure prints them as text.
    EXPECT_EQ(host.Stderr().toStdString(), ("kelvane-host: " + row.line + "\n").toStdString());
    EXPECT_EQ(host.Stdout(), "");
  }
}

// A certificate without its key (or the other way round) is refused above; a good pair and
// a passphrase file start the host, and the page's port answers beside the members'.
TEST(WebArguments, AGoodSetServesThePage) {
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  const QString passphrase = dir.filePath("pass");
  Write(passphrase, "let me in\n");
  // The key is written unencrypted (-nodes), so the host needs no password to load it. The
  // toUtf8() temporaries live until the whole condition has been evaluated, which keeps the
  // constData() pointers valid during the call. Where openssl cannot do this the test is skipped,
  // not failed.
  if (!RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=x",
                   "-keyout", key.toUtf8().constData(), "-out", cert.toUtf8().constData()})) {
    GTEST_SKIP() << "openssl could not make a certificate";
  }
  // The key file holds no certificate, the certificate file no key.
  HostProgram swapped;
  const QString web = QString::number(FreePort());
  // Both files exist and hold PEM, so this refusal comes from what is in them, not from a failed
  // read. The expected line names the key file, because that is what was given as the certificate.
  EXPECT_EQ(swapped.RunToEnd({"--port", QString::number(FreePort()), "--web", web, "--web-cert",
                              key, "--web-key", cert}),
            2);
  EXPECT_EQ(swapped.Stderr(),
            "kelvane-host: the certificate file " + key.toUtf8() + " holds no PEM certificate\n");

  HostProgram host;
  // The same web port as above can be used because the swapped host has ended. No --port is given
  // here; the members' port is read from host.port after the start.
  ASSERT_TRUE(host.Start({"--web", "127.0.0.1:" + web, "--web-cert", cert, "--web-key", key,
                          "--web-passphrase-file", passphrase}))
      << host.Stderr().data();
  // Checks the TCP connection alone: no TLS handshake is made and no passphrase sent. The number
  // fits quint16 because web was made from a port.
  RawPeer page = RawPeer::Connect(quint16(web.toUInt()));
  EXPECT_TRUE(page.Valid());
  RawPeer member = RawPeer::Connect(host.port);
  EXPECT_TRUE(member.Valid());
  // Both peers are still connected here, so status 0 also shows that open connections do not keep
  // the host from ending in order.
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitEnd(), 0);
}
