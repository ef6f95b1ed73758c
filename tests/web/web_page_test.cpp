// The page's port as a browser meets it, spoken to with plain sockets and QWebSocket
// clients: what it serves and with which headers, which upgrades it takes (the page's own
// origin only), the caps and bounds, the passphrase and its pacing per address, what a
// hostile name or text makes the members receive (exact bytes), and what a page that drops
// and comes back is sent: every event it missed, once and in order, with nothing announced.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include "FakeHistory.h"
#include "HostSide.h"
#include "PrivateNetwork.h"
#include "RawPeer.h"
#include "RawWebSocket.h"
#include "Wait.h"
#include "WebBridge.h"
#include "WebTestRoom.h"
#include "WebTls.h"

using namespace std::chrono_literals;

namespace {

// Everything the host answers to `request`, up to its close.
QByteArray Ask(quint16 port, const QByteArray& request) {
  RawPeer peer = RawPeer::Connect(port);
  peer.Send(request);
  QByteArray answer;
  peer.WaitClosed(5s, &answer);
  return answer;
}

QByteArray Get(quint16 port, const QByteArray& target, const QByteArray& method = "GET") {
  return Ask(port, method + " " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
}

QByteArray StatusLine(const QByteArray& answer) {
  return answer.left(answer.indexOf("\r\n"));
}

QByteArray Body(const QByteArray& answer) {
  return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

const QByteArray kPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; img-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'\r\n";

void ExpectSecurityHeaders(const QByteArray& answer) {
  EXPECT_TRUE(answer.contains(kPolicy)) << answer.left(600).data();
  EXPECT_TRUE(answer.contains("X-Content-Type-Options: nosniff\r\n"));
  EXPECT_TRUE(answer.contains("Referrer-Policy: no-referrer\r\n"));
}

}  // namespace

// GET and HEAD of the built-in files, each with its type and the security headers; nothing
// else is served: no other method, no path outside the list, no folder, nothing from disk.
TEST(WebPage, ServesItsOwnFilesOnlyWithTheSecurityHeaders) {
  TWebTestRoom room;
  struct File {
    QByteArray path, type, contains;
  };
  for (const File& file : {File{"/", "text/html; charset=utf-8", "<!doctype html>"},
                           File{"/index.html", "text/html; charset=utf-8", "role=\"log\""},
                           File{"/app.js", "text/javascript; charset=utf-8", "import"},
                           File{"/connection.js", "text/javascript; charset=utf-8", "WebSocket"},
                           File{"/style.css", "text/css; charset=utf-8", "prefers-color-scheme"},
                           File{"/icon.svg", "image/svg+xml", "<svg"},
                           File{"/config.json", "application/json", "\"passphrase\":false"}}) {
    SCOPED_TRACE(file.path.data());
    const QByteArray got = Get(room.webPort, file.path);
    EXPECT_EQ(StatusLine(got), "HTTP/1.1 200 OK");
    EXPECT_TRUE(got.contains("Content-Type: " + file.type + "\r\n"));
    EXPECT_TRUE(Body(got).contains(file.contains));
    ExpectSecurityHeaders(got);
    const QByteArray head = Get(room.webPort, file.path, "HEAD");
    EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
    EXPECT_TRUE(head.contains("Content-Length: " + QByteArray::number(Body(got).size())));
    EXPECT_EQ(Body(head), "");
  }
  struct Refused {
    QByteArray request, status;
  };
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(room.webPort) + "\r\n\r\n";
  for (const Refused& row : {
           Refused{"POST / HTTP/1.1\r\nContent-Length: 2\r\n" + host + "hi", "405"},
           Refused{"PUT /app.js HTTP/1.1\r\n" + host, "405"},
           Refused{"OPTIONS * HTTP/1.1\r\n" + host, "405"},
           Refused{"GET /../CMakeLists.txt HTTP/1.1\r\n" + host, "404"},
           Refused{"GET /%2e%2e/etc/passwd HTTP/1.1\r\n" + host, "404"},
           Refused{"GET /etc/passwd HTTP/1.1\r\n" + host, "404"},
           Refused{"GET /web/ HTTP/1.1\r\n" + host, "404"},
           Refused{"GET :/web/app.js HTTP/1.1\r\n" + host, "404"},
           Refused{"GET //app.js HTTP/1.1\r\n" + host, "404"},
           Refused{"GET / HTTP/1.1\r\n\r\n", "400"},  // no Host
           Refused{"GET / HTTP/2.0\r\n" + host, "400"},
           Refused{"GET /\r\n\r\n", "400"},
           Refused{"GET / HTTP/1.1\r\nBad Field: x\r\n" + host, "400"},
           Refused{"GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n" + host, "431"},
           Refused{"GET /ws HTTP/1.1\r\n" + host, "426"},
       }) {
    SCOPED_TRACE(row.request.left(60).data());
    const QByteArray got = Ask(room.webPort, row.request);
    EXPECT_TRUE(StatusLine(got).startsWith("HTTP/1.1 " + row.status + " ")) << got.data();
    ExpectSecurityHeaders(got);
  }
  EXPECT_TRUE(Ask(room.webPort, "OPTIONS / HTTP/1.1\r\n" + host).contains("Allow: GET, HEAD\r\n"));
}

// A peer that sends half a request and waits is cut off at the deadline; so many of them at
// once cannot hold the port: past the bound, a connection is closed at once.
TEST(WebPage, TrickledRequestsAreCutOffAndBounded) {
  TWebSettings web = FastWebSettings();
  web.limits.mostRequests = 3;
  web.limits.requestDeadline = 600ms;
  TWebTestRoom room(web);
  std::vector<RawPeer> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(RawPeer::Connect(room.webPort));
    slow.back().Send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  SpinFor(100ms);
  RawPeer extra = RawPeer::Connect(room.webPort);
  extra.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray rest;
  EXPECT_TRUE(extra.WaitClosed(2s, &rest));
  EXPECT_EQ(rest, "");  // closed unanswered
  for (RawPeer& peer : slow) EXPECT_TRUE(peer.WaitClosed(2s));
  // Once they are gone the port answers again.
  EXPECT_EQ(StatusLine(Get(room.webPort, "/")), "HTTP/1.1 200 OK");
}

// The WebSocket is taken only from the page's own origin (its scheme, host and port as the
// browser asked for them), in the handshake: a foreign page never gets a socket.
TEST(WebPage, UpgradeOnlyFromThePagesOwnOrigin) {
  TWebTestRoom room;
  const QByteArray port = QByteArray::number(room.webPort);
  struct Row {
    QByteArray origin;
    bool taken;
  };
  for (const Row& row :
       {Row{"http://127.0.0.1:" + port, true}, Row{"HTTP://127.0.0.1:" + port, true},
        Row{"", false}, Row{"null", false}, Row{"http://evil.example", false},
        Row{"http://evil.example:" + port, false}, Row{"http://127.0.0.1", false},
        Row{"http://127.0.0.1:1" + port, false}, Row{"https://127.0.0.1:" + port, false},
        Row{"http://127.0.0.1:" + port + ".evil.example", false},
        Row{"http://127.0.0.1:" + port + "/", false}}) {
    SCOPED_TRACE(row.origin.data());
    RawWebSocket socket;
    QByteArray head;
    EXPECT_EQ(socket.Open(room.webPort, row.origin, nullptr, &head), row.taken);
    if (!row.taken) {
      EXPECT_TRUE(head.startsWith("HTTP/1.1 403 Forbidden\r\n")) << head.data();
      ExpectSecurityHeaders(head);
    }
  }
  // The same with QWebSocket.
  TPage own(room);
  EXPECT_TRUE(own.Open());
  TPage foreign(room, "http://evil.example:" + QString::fromLatin1(port));
  EXPECT_FALSE(foreign.Open());
  EXPECT_NE(foreign.Socket().error(), QAbstractSocket::UnknownSocketError);
}

namespace {

QJsonObject Event(const QJsonObject& message) {
  return message.value("t").toString() == "ev" ? message : QJsonObject();
}

bool IsSaid(const QJsonObject& message, const QString& text) {
  return Event(message).value("k").toString() == "say" && message.value("text").toString() == text;
}

QStringList People(const QJsonObject& welcome) {
  QStringList people;
  for (const QJsonValue& name : welcome.value("people").toArray()) people.append(name.toString());
  return people;
}

}  // namespace

// Joining: a browser person is a participant of the room as a member is: listed, announced
// to every member and in a newcomer's roster; its lines reach the members under its name;
// the members' lines, arrivals and departures reach the page; a page closed (a close
// frame) leaves at once, with one "Exit:".
TEST(WebPage, ABrowserPersonIsAParticipantOfTheRoom) {
  TWebTestRoom room;
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  TPage page(room);
  ASSERT_TRUE(page.Open());
  const std::optional<QJsonObject> welcome = page.Join("Bob");
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->value("name").toString(), "Bob");
  EXPECT_EQ(People(*welcome), QStringList({"alice", "Bob"}));
  EXPECT_EQ(welcome->value("run").toString(), room.Host().Web()->Server().Run());
  ASSERT_TRUE(alice.WaitFor("Enter:Bob"));
  TMember carol(room.port);
  ASSERT_TRUE(carol.WaitFor("Enter:Bob"));  // in a newcomer's roster

  page.Say("l1", "hello room");
  ASSERT_TRUE(alice.WaitFor("Message:<Bob> hello room"));
  const auto own = page.WaitFor([](const QJsonObject& m) { return IsSaid(m, "hello room"); });
  ASSERT_TRUE(own);
  EXPECT_EQ(own->value("id").toString(), "l1");  // its own line, known by its id
  EXPECT_EQ(own->value("src").toString(), "web");

  alice.Send("Message:hi Bob");
  ASSERT_TRUE(page.WaitFor([](const QJsonObject& m) {
    return IsSaid(m, "hi Bob") && m.value("name").toString() == "alice" &&
           m.value("src").toString() == "member";
  }));
  carol.Send("Enter:carol");
  ASSERT_TRUE(page.WaitFor([](const QJsonObject& m) {
    return m.value("k").toString() == "in" && m.value("name").toString() == "carol";
  }));
  carol.Close();
  ASSERT_TRUE(page.WaitFor([](const QJsonObject& m) {
    return m.value("k").toString() == "out" && m.value("name").toString() == "carol";
  }));

  page.Close();
  ASSERT_TRUE(alice.WaitFor("Exit:Bob", 2s));  // at once: well within the grace period
  SpinFor(2s);                                 // and never a second time
  EXPECT_EQ(alice.Count("Exit:Bob"), 1);
  EXPECT_EQ(alice.Count("Enter:Bob"), 1);
}

// A name already in the room (letter case ignored), one the code page cannot hold, one too
// long, blank, or with hidden characters: refused with a sentence that says why, and the
// page may try again.
TEST(WebPage, NamesAreRefusedWithTheReason) {
  TWebTestRoom room(FastWebSettings(), nullptr, TEncoding::ShiftJis);
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  TPage page(room);
  ASSERT_TRUE(page.Open());
  struct Row {
    QString name, refusal;
  };
  for (const Row& row : {
           Row{"alice", "The name \u201calice\u201d is already in the room."},
           Row{"ALICE", "The name \u201cALICE\u201d is already in the room."},
           Row{"  ", "Type a name."},
           Row{"", "Type a name."},
           Row{QString(33, 'x'), "A name has at most 32 characters."},
           Row{"bob\nEnter:eve", "A name cannot hold control or invisible characters."},
           Row{"bob\tx", "A name cannot hold control or invisible characters."},
           Row{"\u202Eevil", "A name cannot hold control or invisible characters."},
           Row{"a\u2028b", "A name cannot hold control or invisible characters."},
           Row{"a\u00ADb", "A name cannot hold control or invisible characters."},
           Row{"a\u0085b", "A name cannot hold control or invisible characters."},
           Row{"<alice>", "A name cannot hold < or >."},
           Row{"snow\u2603",
               "The room writes names in Shift_JIS, which cannot hold every "
               "character of \u201csnow\u2603\u201d: choose another name."},
       }) {
    SCOPED_TRACE(row.name.toStdString());
    EXPECT_FALSE(page.Join(row.name));
    const QJsonObject refused = page.OfKind("refused").last();
    EXPECT_EQ(refused.value("text").toString(), row.refusal);
  }
  // 32 characters once its spaces are mended, in Japanese: taken, and listed as cleaned.
  const QString kana(29, u'\u3042');
  const std::optional<QJsonObject> welcome = page.Join("  \u65e5\u672c   " + kana + " ");
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->value("name").toString(), "\u65e5\u672c " + kana);
  // In Shift_JIS on the wire.
  EXPECT_TRUE(alice.WaitFor("Enter:\x93\xfa\x96\x7b " + QByteArray("\x82\xa0").repeated(29)));
}

// Text goes into the room in its code page: what Shift_JIS cannot hold is its replacement
// mark, for the members and for the page that said it, which shows what the room has.
TEST(WebPage, LinesGoIntoTheRoomsCodePage) {
  TWebTestRoom room(FastWebSettings(), nullptr, TEncoding::ShiftJis);
  TMember alice(room.port, "alice");
  TPage page(room);
  ASSERT_TRUE(page.Open());
  ASSERT_TRUE(page.Join("bob"));
  page.Say("a", "\u3053\u3093\u306b\u3061\u306f \u2603!");
  ASSERT_TRUE(alice.WaitFor("Message:<bob> \x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd ?!"));
  ASSERT_TRUE(page.WaitFor(
      [](const QJsonObject& m) { return IsSaid(m, "\u3053\u3093\u306b\u3061\u306f ?!"); }));
  alice.Send("Message:\x93\xfa\x96\x7b\x8c\xea");
  ASSERT_TRUE(page.WaitFor([](const QJsonObject& m) { return IsSaid(m, "\u65e5\u672c\u8a9e"); }));
}

// Nothing typed in a page becomes a wire message of its own or a forged log line: every
// row is one "Message:" (or "Enter:") at a plain member, with the control and invisible
// characters made spaces, and the rest exactly as typed.
TEST(WebPage, HostileTextsAndNamesReachTheMembersAsOneMessageEach) {
  TWebSettings web = FastWebSettings();
  web.arrivals.perSecond = 0;  // a page per row comes and goes: no pacing of arrivals here
  TWebTestRoom room(web);
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  struct Row {
    QString name;  // joins under it first
    QString text;
    bool action;
    QByteArray expected;  // what the member reads
  };
  const QList<Row> rows = {
      {"eve", "hi\r\nMessage:forged", false, "Message:<eve> hi  Message:forged"},
      {"eve", "\nExit:alice", false, "Message:<eve>  Exit:alice"},
      {"eve", QString::fromUtf8("nul\0byte", 8), false, "Message:<eve> nul byte"},
      {"eve", "\x1b[2J\x1b[31mred", false, "Message:<eve>  [2J [31mred"},
      {"eve", "tab\tstays", false, "Message:<eve> tab\tstays"},
      {"eve", "next\u0085line", false, "Message:<eve> next line"},
      {"eve", "para\u2029graph\u2028line", false, "Message:<eve> para graph line"},
      {"eve", "\u202Egnp.exe", false, "Message:<eve>  gnp.exe"},
      {"eve", "zero\u200Bwidth\uFEFF", false, "Message:<eve> zero width "},
      {"eve", "<script>alert(1)</script>", false, "Message:<eve> <script>alert(1)</script>"},
      {"eve", "<img src=x onerror=alert(1)>", false, "Message:<eve> <img src=x onerror=alert(1)>"},
      {"eve", "waves\r\nEnter:mallory", true, "Message:* eve waves  Enter:mallory"},
      {"Message:x", "colon name", false, "Message:<Message:x> colon name"},
      {"Exit:alice", "still one", false, "Message:<Exit:alice> still one"},
      {"\u00e9\u0301e", "emoji \U0001F600 ok", false,
       "Message:<\xc3\xa9\xcc\x81"
       "e> emoji \xf0\x9f\x98\x80 ok"},
  };
  int rowNumber = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    ++rowNumber;
    TPage page(room);
    ASSERT_TRUE(page.Open());
    const std::optional<QJsonObject> welcome = page.Join(row.name);
    ASSERT_TRUE(welcome);
    const QByteArray name = welcome->value("name").toString().toUtf8();
    ASSERT_TRUE(alice.WaitFor("Enter:" + name));
    page.Send({{"t", "say"},
               {"id", QStringLiteral("row%1").arg(rowNumber)},
               {"text", row.text},
               {"act", row.action}});
    EXPECT_TRUE(alice.WaitFor(row.expected)) << alice.Messages().last().data();
    page.Close();
    ASSERT_TRUE(alice.WaitFor("Exit:" + name));
  }
  // Each row was one message of its own: the room's lines and nothing else.
  for (const QByteArray& message : alice.Messages()) {
    EXPECT_TRUE(message.startsWith("Enter:") || message.startsWith("Exit:") ||
                message.startsWith("Message:"))
        << message.data();
    EXPECT_FALSE(message.contains('\n') || message.contains('\r') || message.contains('\0'));
  }
  EXPECT_EQ(alice.Count("Enter:mallory"), 0);
  EXPECT_EQ(alice.Count("Exit:alice"), 0);
}

// A line of the cap (4,000 characters) is taken whole; one more character, or a blank
// line, is refused by its id; a message over 32 KiB (in one frame or in pieces) closes the
// connection with 1009; a binary message with 1003.
TEST(WebPage, LineAndMessageCaps) {
  TWebTestRoom room;
  TMember alice(room.port, "alice");
  TPage page(room);
  ASSERT_TRUE(page.Open());
  ASSERT_TRUE(page.Join("bob"));
  const QString longest = QString(3999, u'\u3042') + u'!';
  page.Say("long", longest);
  ASSERT_TRUE(alice.WaitFor("Message:<bob> " + longest.toUtf8()));
  page.Say("longer", longest + u'!');
  const auto bad = page.WaitForKind("bad");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->value("id").toString(), "longer");
  EXPECT_EQ(bad->value("text").toString(), "A line has at most 4000 characters.");
  page.Say("blank", "   ");
  ASSERT_TRUE(page.WaitForKind("bad", 1));
  EXPECT_EQ(page.OfKind("bad").at(1).value("text").toString(), "The line is empty.");

  page.Socket().sendTextMessage(QString(33 * 1024, u'x'));
  ASSERT_TRUE(page.WaitClosed());
  EXPECT_EQ(page.Socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  ASSERT_TRUE(alice.WaitFor("Exit:bob"));

  RawWebSocket pieces;
  ASSERT_TRUE(pieces.Open(room.webPort, room.Origin()));
  pieces.SendFrame(1, QByteArray(12 * 1024, 'a'), false);
  pieces.SendFrame(0, QByteArray(12 * 1024, 'a'), false);
  pieces.SendFrame(0, QByteArray(12 * 1024, 'a'), true);
  ASSERT_TRUE(pieces.Next());
  ASSERT_TRUE(pieces.closed);
  EXPECT_EQ(pieces.closed->CloseCode(), 1009);

  RawWebSocket binary;
  ASSERT_TRUE(binary.Open(room.webPort, room.Origin()));
  binary.SendFrame(2, "{}");
  ASSERT_TRUE(binary.Next());
  ASSERT_TRUE(binary.closed);
  EXPECT_EQ(binary.closed->CloseCode(), 1003);
}

// The connections are bounded, in all and per address; a page that never joins is closed.
TEST(WebPage, ConnectionsAreBounded) {
  TWebSettings web = FastWebSettings();
  web.limits.mostConnections = 3;
  web.limits.mostPerAddress = 2;
  web.limits.joinDeadline = 800ms;
  TWebTestRoom room(web);
  RawWebSocket a, b, c, d, e;
  QByteArray head;
  ASSERT_TRUE(a.Open(room.webPort, room.Origin(), "127.0.0.1"));
  ASSERT_TRUE(b.Open(room.webPort, room.Origin(), "127.0.0.1"));
  EXPECT_FALSE(c.Open(room.webPort, room.Origin(), "127.0.0.1", &head));
  EXPECT_TRUE(head.startsWith("HTTP/1.1 503 ")) << head.data();
  ASSERT_TRUE(d.Open(room.webPort, room.Origin(), "127.0.0.2"));
  EXPECT_FALSE(e.Open(room.webPort, room.Origin(), "127.0.0.3", &head));
  EXPECT_TRUE(head.startsWith("HTTP/1.1 503 ")) << head.data();
  // None of them joined: closed after the deadline, with 1008, and then there is room.
  ASSERT_TRUE(a.Next(3s));
  ASSERT_TRUE(a.closed);
  EXPECT_EQ(a.closed->CloseCode(), 1008);
  ASSERT_TRUE(WaitUntil([&] { return room.Host().Web()->Server().Connections() == 0; }, 3s));
  RawWebSocket f;
  EXPECT_TRUE(f.Open(room.webPort, room.Origin(), "127.0.0.3"));
}

// With a passphrase, joining needs it; wrong ones are paced per address: past the burst,
// even the right one is not checked from there for a while, while another address joins.
TEST(WebPage, PassphraseAndItsPacingPerAddress) {
  TWebSettings web = FastWebSettings();
  web.passphrase = QStringLiteral("open s\u00e9same");
  web.limits.failureBurst = 3;
  web.limits.failuresPerSecond = 0.5;
  TWebTestRoom room(web);
  EXPECT_TRUE(Body(Get(room.webPort, "/config.json")).contains("\"passphrase\":true"));
  TMember alice(room.port, "alice");
  auto join = [&](RawWebSocket& socket, const QString& passphrase) {
    QJsonObject message{{"t", "join"}, {"name", "bob"}};
    if (!passphrase.isNull()) message.insert("pass", passphrase);
    socket.SendJson(message);
    return socket.WaitFor([](const QJsonObject& m) {
      return m.value("t") == "welcome" || m.value("t") == "refused";
    });
  };
  RawWebSocket here;
  ASSERT_TRUE(here.Open(room.webPort, room.Origin(), "127.0.0.1"));
  for (const QString& wrong : {QString(), QStringLiteral("open sesame"), QStringLiteral("x")}) {
    const auto answer = join(here, wrong);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("why").toString(), "passphrase");
    EXPECT_EQ(answer->value("text").toString(), "That is not the room's passphrase.");
  }
  const auto paced = join(here, web.passphrase);
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->value("why").toString(), "attempts");
  EXPECT_TRUE(paced->value("text").toString().startsWith("Too many wrong passphrases from here"));

  RawWebSocket there;
  ASSERT_TRUE(there.Open(room.webPort, room.Origin(), "127.0.0.2"));
  const auto welcome = join(there, web.passphrase);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->value("t").toString(), "welcome");
  ASSERT_TRUE(alice.WaitFor("Enter:bob"));
  there.Close();
  ASSERT_TRUE(alice.WaitFor("Exit:bob"));
  // Once the allowance has come back (one every 2 s), the right one is taken here too.
  SpinFor(2100ms);
  RawWebSocket again;  // (the first has answered no ping meanwhile: it was dropped)
  ASSERT_TRUE(again.Open(room.webPort, room.Origin(), "127.0.0.1"));
  const auto later = join(again, web.passphrase);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->value("t").toString(), "welcome");
}

namespace {

// The seq of the last event a page was sent.
qint64 LastSeq(const TPage& page) {
  qint64 last = 0;
  for (const QJsonObject& event : page.OfKind("ev")) last = event.value("seq").toInteger();
  return last;
}

// Two members who say `count` lines between them, in turn, within the members' allowance.
QStringList MembersSay(TMember& a, TMember& b, int count, const QString& prefix) {
  QStringList said;
  for (int i = 0; i < count; ++i) {
    const QString text = QStringLiteral("%1 %2").arg(prefix).arg(i);
    (i % 2 ? b : a).Send("Message:" + text.toUtf8());
    said.append(text);
    SpinFor(60ms);
  }
  return said;
}

}  // namespace

// A page whose connection drops and that comes back within the grace period is sent every
// line said meanwhile, once and in order, then "live"; the room announces nothing; a line
// it resends under the same id (its fate unclear at the drop) is taken once.
TEST(WebPage, ADroppedPageIsSentWhatItMissedExactlyOnce) {
  TWebTestRoom room;
  TMember alice(room.port, "alice");
  TMember carol(room.port, "carol");
  TPage page(room);
  ASSERT_TRUE(page.Open());
  const std::optional<QJsonObject> welcome = page.Join("bob");
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(page.WaitForKind("live"));
  const QStringList before = MembersSay(alice, carol, 4, "before");
  ASSERT_TRUE(page.WaitFor([&](const QJsonObject& m) { return IsSaid(m, before.last()); }));
  const qint64 last = LastSeq(page);

  page.Say("unclear", "said as it dropped");
  page.Socket().flush();  // it left; whether the host took it before the drop is unclear
  page.Drop();
  const QStringList meanwhile = MembersSay(alice, carol, 20, "meanwhile");
  ASSERT_TRUE(alice.WaitFor("Message:<carol> " + meanwhile.last().toUtf8()));

  TPage back(room);
  ASSERT_TRUE(back.Open());
  back.Send({{"t", "resume"},
             {"token", welcome->value("token")},
             {"last", last},
             {"run", welcome->value("run")}});
  const auto resumed = back.WaitForKind("welcome");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->value("resumed").toBool());
  EXPECT_TRUE(resumed->value("replay").toBool());
  ASSERT_TRUE(back.WaitForKind("live"));
  back.Say("unclear", "said as it dropped");  // resent: its fate was unclear
  back.Say("after", "back again");
  ASSERT_TRUE(alice.WaitFor("Message:<bob> back again"));
  back.Say("after", "back again");  // a plain resend
  EXPECT_TRUE(back.WaitFor(
      [](const QJsonObject& m) { return m.value("t") == "dup" && m.value("id") == "after"; }));
  SpinFor(300ms);
  EXPECT_EQ(alice.Count("Message:<bob> back again"), 1);

  // The events after `last`, each once, in seq order: the members' 20 lines among them.
  QList<qint64> seqs;
  for (const QJsonObject& event : back.OfKind("ev")) seqs.append(event.value("seq").toInteger());
  ASSERT_FALSE(seqs.isEmpty());
  EXPECT_GT(seqs.first(), last);
  for (qsizetype i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
  QStringList members;
  for (const QString& text : back.Said()) {
    if (text.startsWith("meanwhile")) members.append(text);
  }
  EXPECT_EQ(members, meanwhile);
  EXPECT_EQ(alice.Count("Message:<bob> said as it dropped"), 1);
  EXPECT_EQ(back.Said().count("said as it dropped"), 1);
  // Nobody was told of a departure or an arrival.
  EXPECT_EQ(alice.Count("Exit:bob"), 0);
  EXPECT_EQ(alice.Count("Enter:bob"), 1);
}

// A dropped page that does not come back has left after the grace period: one "Exit:".
// So has one that stops answering (no pong, nothing sent): the host's heartbeat finds it.
TEST(WebPage, AfterTheGracePeriodADroppedPageHasLeft) {
  TWebTestRoom room;
  TMember alice(room.port, "alice");
  TPage dropped(room);
  ASSERT_TRUE(dropped.Open());
  const std::optional<QJsonObject> welcome = dropped.Join("bob");
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(alice.WaitFor("Enter:bob"));
  dropped.Drop();
  EXPECT_FALSE(alice.WaitFor("Exit:bob", 1200ms));  // within the grace period: nothing
  EXPECT_TRUE(alice.WaitFor("Exit:bob", 3s));
  // Too late to come back as bob: the page is told to join again.
  TPage late(room);
  ASSERT_TRUE(late.Open());
  late.Send({{"t", "resume"},
             {"token", welcome->value("token")},
             {"last", 1},
             {"run", welcome->value("run")}});
  EXPECT_TRUE(late.WaitForKind("expired"));

  RawWebSocket silent;
  ASSERT_TRUE(silent.Open(room.webPort, room.Origin()));
  silent.SendJson({{"t", "join"}, {"name", "dave"}});
  ASSERT_TRUE(silent.WaitForKind("welcome"));
  ASSERT_TRUE(alice.WaitFor("Enter:dave"));
  // It reads nothing from now on, so it answers no ping: silent for 1.5 s, then the grace.
  EXPECT_FALSE(alice.WaitFor("Exit:dave", 2500ms));
  EXPECT_TRUE(alice.WaitFor("Exit:dave", 4s));
  SpinFor(500ms);
  EXPECT_EQ(alice.Count("Exit:bob"), 1);
  EXPECT_EQ(alice.Count("Exit:dave"), 1);
}

// A browser person's lines go through a member's flood allowance: 10 at once, then 4 a
// second; lines over it wait their turn and all arrive, in order, each as its own message.
// A page that sends far more than any page of ours is ended.
TEST(WebPage, LinesGoThroughTheMembersFloodAllowance) {
  TWebTestRoom room;
  TMember alice(room.port, "alice");
  TPage page(room);
  ASSERT_TRUE(page.Open());
  ASSERT_TRUE(page.Join("bob"));
  ASSERT_TRUE(page.WaitForKind("live"));
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 22; ++i)
    page.Say(QStringLiteral("f%1").arg(i), QStringLiteral("line %1").arg(i));
  ASSERT_TRUE(alice.WaitFor("Message:<bob> line 21", 10s));
  // 10 at once, 12 more at 4 a second.
  EXPECT_GE(timer.elapsed(), 2500);
  QList<QByteArray> lines;
  for (const QByteArray& message : alice.Messages()) {
    if (message.startsWith("Message:<bob> ")) lines.append(message);
  }
  ASSERT_EQ(lines.size(), 22);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(lines[i], "Message:<bob> line " + QByteArray::number(i));

  for (int i = 0; i < 80; ++i)
    page.Say(QStringLiteral("g%1").arg(i), QStringLiteral("more %1").arg(i));
  ASSERT_TRUE(page.WaitClosed());
  EXPECT_EQ(page.Socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
  EXPECT_TRUE(alice.WaitFor("Exit:bob"));
}

// Arrivals from one address go through the members' pacing: past the burst a page waits
// for its turn ("wait"), then comes in.
TEST(WebPage, ArrivalsArePacedPerAddress) {
  TWebSettings web = FastWebSettings();
  web.arrivals.burst = 2;
  web.arrivals.perSecond = 2;
  TWebTestRoom room(web);
  TMember alice(room.port, "alice");
  std::vector<std::unique_ptr<RawWebSocket>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<RawWebSocket>());
    ASSERT_TRUE(pages.back()->Open(room.webPort, room.Origin(), "127.0.0.5"));
    pages.back()->SendJson({{"t", "join"}, {"name", QStringLiteral("p%1").arg(i)}});
  }
  ASSERT_TRUE(pages[0]->WaitForKind("welcome"));
  ASSERT_TRUE(pages[1]->WaitForKind("welcome"));
  const auto third = pages[2]->WaitFor(
      [](const QJsonObject& m) { return m.value("t") == "wait" || m.value("t") == "welcome"; });
  ASSERT_TRUE(third);
  EXPECT_EQ(third->value("t").toString(), "wait");
  EXPECT_TRUE(pages[2]->WaitForKind("welcome", 3s));
  EXPECT_TRUE(alice.WaitFor("Enter:p2"));
}

// With a history, seq numbers go on across the host's runs: a page that comes back after
// a restart (another run, its token unknown) joins again and reads the gap from the history,
// each line once, before what the new run has said; older lines come from it on scrolling
// up, and its search answers inside the page.
TEST(WebPage, WithAHistoryAReturningPageReadsTheGapFromIt) {
  TFakeHistory history;
  for (quint64 seq = 1; seq <= 150; ++seq)
    history.Add(seq, "old", QStringLiteral("old line %1").arg(seq));
  TWebTestRoom room(FastWebSettings(), &history);
  room.Host().Room().SetNextSequence(151);  // as the host sets it from the store
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  alice.Send("Message:new line");
  SpinFor(200ms);
  EXPECT_TRUE(Body(Get(room.webPort, "/config.json")).contains("\"history\":true"));

  TPage page(room);
  ASSERT_TRUE(page.Open());
  page.Send({{"t", "join"}, {"name", "bob"}, {"last", 100}, {"run", "an earlier run"}});
  const auto welcome = page.WaitForKind("welcome");
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->value("replay").toBool());
  EXPECT_TRUE(welcome->value("history").toBool());
  ASSERT_TRUE(page.WaitForKind("live"));
  QStringList texts;
  QList<qint64> seqs;
  for (const QJsonObject& event : page.OfKind("ev")) {
    seqs.append(event.value("seq").toInteger());
    texts.append(event.value("text").toString());
  }
  ASSERT_GE(seqs.size(), 53);
  for (qsizetype i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], 101 + i);
  EXPECT_EQ(texts.at(0), "old line 101");
  EXPECT_EQ(texts.at(49), "old line 150");
  EXPECT_TRUE(texts.contains("new line"));

  page.Send({{"t", "older"}, {"before", 101}});
  const auto older = page.WaitForKind("older");
  ASSERT_TRUE(older);
  const QJsonArray lines = older->value("lines").toArray();
  ASSERT_EQ(lines.size(), 100);
  EXPECT_EQ(lines.first().toObject().value("seq").toInteger(), 1);
  EXPECT_EQ(lines.last().toObject().value("text").toString(), "old line 100");
  EXPECT_TRUE(older->value("more").toBool());  // a full answer: there may be more
  page.Send({{"t", "older"}, {"before", 1}});
  const auto oldest = page.WaitForKind("older", 1);
  ASSERT_TRUE(oldest);
  EXPECT_TRUE(oldest->value("lines").toArray().isEmpty());
  EXPECT_FALSE(oldest->value("more").toBool());

  page.Send({{"t", "search"}, {"q", "line 14"}});
  const auto found = page.WaitForKind("found");
  ASSERT_TRUE(found);
  const QJsonArray results = found->value("results").toArray();
  ASSERT_EQ(results.size(), 11);  // 14 and 140 to 149, newest first
  EXPECT_EQ(results.first().toObject().value("ev").toObject().value("seq").toInteger(), 149);
  EXPECT_EQ(results.first().toObject().value("spans").toArray().first().toArray(),
            QJsonArray({4, 7}));
}

// Without a history: a page that comes back after the room's recent events have moved past
// it is told of the gap and sent what is kept, once; one from another run (the host started
// anew) is not replayed at all but shown the latest lines.
TEST(WebPage, WithoutAHistoryTheGapIsToldAndAnotherRunStartsAfresh) {
  TWebSettings web = FastWebSettings();
  web.limits.recentEvents = 10;
  web.limits.grace = 20s;
  TWebTestRoom room(web);
  TMember alice(room.port, "alice");
  TMember carol(room.port, "carol");
  TPage page(room);
  ASSERT_TRUE(page.Open());
  const auto welcome = page.Join("bob");
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(page.WaitForKind("live"));
  const qint64 last = LastSeq(page);
  page.Drop();
  const QStringList said = MembersSay(alice, carol, 16, "line");
  ASSERT_TRUE(alice.WaitFor("Message:<carol> " + said.last().toUtf8()));

  TPage back(room);
  ASSERT_TRUE(back.Open());
  back.Send({{"t", "resume"},
             {"token", welcome->value("token")},
             {"last", last},
             {"run", welcome->value("run")}});
  ASSERT_TRUE(back.WaitForKind("live"));
  const auto gap = back.WaitForKind("gap");
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->value("after").toInteger(), last);
  EXPECT_EQ(back.Said(), said.mid(6));  // the 10 kept, once, in order
  EXPECT_EQ(back.OfKind("ev").first().value("seq").toInteger(), gap->value("until").toInteger());

  TPage other(room);
  ASSERT_TRUE(other.Open());
  other.Send({{"t", "join"}, {"name", "dave"}, {"last", 2}, {"run", "an earlier run"}});
  const auto fresh = other.WaitForKind("welcome");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->value("replay").toBool());
  ASSERT_TRUE(other.WaitForKind("live"));
  EXPECT_TRUE(other.OfKind("gap").isEmpty());
  EXPECT_EQ(other.OfKind("ev").size(), 10);  // the latest kept, as for a newcomer
}

namespace {

// A certificate for 127.0.0.1 and its key, made by openssl in dir; false when it cannot.
bool MakeCertificate(const QString& dir, QString& cert, QString& key) {
  cert = dir + "/cert.pem";
  key = dir + "/key.pem";
  const QByteArray c = cert.toUtf8(), k = key.toUtf8();
  return RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                     k.constData(), "-out", c.constData()});
}

}  // namespace

// With a certificate the port speaks TLS only: the page and its WebSocket over https and
// wss from the https origin; a plain request gets no page.
TEST(WebPage, WithACertificateThePortSpeaksTlsOnly) {
  QTemporaryDir dir;
  QString cert, key;
  if (!MakeCertificate(dir.path(), cert, key))
    GTEST_SKIP() << "openssl could not make a certificate";
  TWebSettings web = FastWebSettings();
  TWebTls tls;
  ASSERT_EQ(ReadWebTls(cert, key, tls), std::nullopt);
  web.tls = tls;
  TWebTestRoom room(web);
  TMember alice(room.port, "alice");

  QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
  trust.setCaCertificates(tls.chain);
  QWebSocket socket(QStringLiteral("https://127.0.0.1:%1").arg(room.webPort));
  socket.setSslConfiguration(trust);
  QList<QString> got;
  QObject::connect(&socket, &QWebSocket::textMessageReceived,
                   [&](const QString& message) { got.append(message); });
  socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(room.webPort)));
  ASSERT_TRUE(WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.sendTextMessage(R"({"t":"join","name":"bob"})");
  ASSERT_TRUE(alice.WaitFor("Enter:bob"));
  socket.sendTextMessage(R"({"t":"say","id":"s","text":"over TLS"})");
  ASSERT_TRUE(alice.WaitFor("Message:<bob> over TLS"));

  QSslSocket page;
  page.setSslConfiguration(trust);
  page.connectToHostEncrypted("127.0.0.1", room.webPort);
  ASSERT_TRUE(WaitUntil([&] { return page.isEncrypted(); }));
  page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(WaitUntil([&] {
    return page.state() == QAbstractSocket::UnconnectedState || page.bytesAvailable() > 1000;
  }));
  const QByteArray answer = page.readAll();
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
  ExpectSecurityHeaders(answer);

  // The http origin is not this page's.
  RawPeer plain = RawPeer::Connect(room.webPort);
  plain.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  QByteArray rest;
  EXPECT_TRUE(plain.WaitClosed(5s, &rest));
  EXPECT_FALSE(rest.contains("HTTP/1.1 200"));
}
