// The page in a real browser: Debian's Chromium, headless, driven over WebDriver and found
// by role and accessible name as a screen reader finds its parts. Two browsers, a plain
// member and the real window as a member talk every way; hostile texts and names show
// literally and run nothing; a network drop (nftables, in a network namespace of the
// test's own) loses no line and doubles none, and the line typed offline goes once; the
// page's policy blocks inline script; at phone size everything fits (its screenshot is the
// README's).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "Browser.h"
#include "ConversationLog.h"
#include "FakeHistory.h"
#include "HistoryStore.h"
#include "HostSide.h"
#include "MainUnit.h"
#include "PrivateNetwork.h"
#include "ScriptedBoxes.h"
#include "SocketOptions.h"
#include "Wait.h"
#include "WebTestRoom.h"

using namespace std::chrono_literals;

namespace {

constexpr char kEnter[] = "\uE007";

// The page's own bounds, as the program runs it (the page counts on its heartbeat), with
// arrivals unpaced: the tests open many pages from one address.
TWebSettings BrowserWebSettings() {
  TWebSettings web;
  web.address = QHostAddress::LocalHost;
  web.arrivals.perSecond = 0;
  return web;
}

// A person in a browser of their own, on the room's page.
class TPerson {
 public:
  TPerson(TChromeDriver& driver, const TWebTestRoom& room, int width = 1000, int height = 800)
      : browser(driver) {
    QString problem;
    opened = browser.Open(problem, width, height) && browser.Go(room.Url());
    if (!opened) why = problem + " " + browser.problem;
  }
  // Types the name into "Name" and presses Enter; true once the page says it is in.
  bool Join(const QString& name) {
    const QString field = browser.Find("textbox", "Name");
    return !field.isEmpty() && browser.Type(field, name + kEnter) && InRoom();
  }
  bool InRoom(std::chrono::milliseconds deadline = 10s) {
    return WaitUntil([&] { return Status().startsWith("In the room"); }, deadline);
  }
  QString Status() {
    const QString status = browser.Find("status", QString(), 1s);
    return status.isEmpty() ? QString() : browser.Text(status);
  }
  // Types text into "Message" and presses Enter; true when the field is empty after it.
  bool Say(const QString& text) {
    const QString field = browser.Find("textbox", "Message");
    if (field.isEmpty() || !browser.Type(field, text + kEnter)) return false;
    return browser.Run("return arguments[0].value", {TBrowser::Reference(field)})
        .toString()
        .isEmpty();
  }
  // The texts of the conversation's lines as the page holds them, with who said each.
  QStringList Lines() {
    const QJsonValue lines = browser.Run(R"(
      const log = document.querySelector('[role=log]');
      return Array.from(log.querySelectorAll('.line.say, .line.act'), (line) =>
          line.querySelector('.who').textContent + ': ' + line.querySelector('.text').textContent);
    )");
    QStringList texts;
    for (const QJsonValue& line : lines.toArray()) texts.append(line.toString());
    return texts;
  }
  bool WaitForLine(const QString& line, std::chrono::milliseconds deadline = 10s) {
    return WaitUntil([&] { return Lines().contains(line); }, deadline);
  }
  // The names in "People", as its list items read.
  QStringList People() {
    QStringList names;
    const QString list = browser.Find("list", "People");
    for (const QString& item : browser.FindAll("listitem", list)) names.append(browser.Text(item));
    return names;
  }
  bool WaitForPeople(const QStringList& names, std::chrono::milliseconds deadline = 10s) {
    return WaitUntil([&] { return People() == names; }, deadline);
  }

  TBrowser browser;
  bool opened = false;
  QString why;
};

class Browsers : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = TChromeDriver::Missing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    QString problem;
    ASSERT_TRUE(driver.Start(problem)) << problem.toStdString();
  }
  TChromeDriver driver;
};

QList<QByteArray> WindowLog(TForm1& form) {
  QList<QByteArray> lines;
  for (int i = 0; i < form.Messages->LineCount(); ++i) lines.append(form.Messages->Line(i).Bytes());
  return lines;
}

TSocketOptions FastOptions() {
  TSocketOptions options;
  options.messageSpacing = 5ms;
  options.closeDrainLimit = 300ms;
  return options;
}

}  // namespace

// Two browsers, a plain member and the real window as a member: every one sees every
// other's lines, arrivals and departures; the people list holds everybody, the page's
// own person included; a browser that closes leaves at once.
TEST_F(Browsers, TwoBrowsersAMemberAndTheWindowTalkEveryWay) {
  ScriptedBoxes boxes;
  TWebTestRoom room(BrowserWebSettings());
  TMember carol(room.port, "carol");
  ASSERT_TRUE(carol.WaitFor("Enter:carol"));
  TForm1 form(room.port, FastOptions());
  form.NameEdit->setText("win");
  form.ServerAddress->setText("127.0.0.1");
  QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
  ASSERT_TRUE(carol.WaitFor("Enter:win"));

  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  EXPECT_FALSE(anna.browser.Find("button", "Join").isEmpty());
  EXPECT_TRUE(anna.browser.Find("textbox", "Passphrase", 300ms).isEmpty());  // none asked
  ASSERT_TRUE(anna.Join("Anna"));
  ASSERT_TRUE(anna.WaitForPeople({"carol", "win", "Anna (you)"}));
  TPerson ben(driver, room);
  ASSERT_TRUE(ben.opened) << ben.why.toStdString();
  ASSERT_TRUE(ben.Join("Ben"));
  ASSERT_TRUE(ben.WaitForPeople({"carol", "win", "Anna", "Ben (you)"}));
  ASSERT_TRUE(anna.WaitForPeople({"carol", "win", "Anna (you)", "Ben"}));
  ASSERT_TRUE(carol.WaitFor("Enter:Ben"));
  ASSERT_TRUE(WaitUntil([&] { return form.Names().Count() == 4; }));
  EXPECT_EQ(form.Names().Caption(3), "Ben");
  EXPECT_FALSE(anna.browser.Find("log", "Conversation").isEmpty());

  // A browser's line: the other browser, the member, the window (and the Message field
  // is empty again).
  ASSERT_TRUE(anna.Say("hello from Anna"));
  EXPECT_TRUE(ben.WaitForLine("Anna: hello from Anna"));
  EXPECT_TRUE(carol.WaitFor("Message:<Anna> hello from Anna"));
  EXPECT_TRUE(WaitUntil([&] { return WindowLog(form).contains("<Anna> hello from Anna"); }));
  EXPECT_TRUE(anna.WaitForLine("Anna: hello from Anna"));
  // The member's and the window's lines: both browsers.
  carol.Send("Message:hi, from a member");
  QTest::keyClicks(form.MessageEdit, "and from the window");
  QTest::keyClick(form.MessageEdit, Qt::Key_Return);
  for (TPerson* person : {&anna, &ben}) {
    EXPECT_TRUE(person->WaitForLine("carol: hi, from a member"));
    EXPECT_TRUE(person->WaitForLine("win: and from the window"));
  }
  EXPECT_TRUE(carol.WaitFor("Message:<win> and from the window"));
  ASSERT_TRUE(ben.Say("/me waves"));
  EXPECT_TRUE(carol.WaitFor("Message:* Ben waves"));
  EXPECT_TRUE(anna.WaitForLine("Ben: waves"));

  // While the page is hidden, new lines count in its title and are marked.
  anna.browser.Run(R"(
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
    document.dispatchEvent(new Event('visibilitychange'));)");
  carol.Send("Message:while you were away");
  EXPECT_TRUE(anna.WaitForLine("carol: while you were away"));
  EXPECT_EQ(anna.browser.Run("return document.title").toString(), "(1) Kelvane");
  EXPECT_EQ(anna.browser.Run("return document.querySelector('.unread + .line .text')?.textContent")
                .toString(),
            "while you were away");
  anna.browser.Run(R"(
    delete document.hidden;
    document.dispatchEvent(new Event('visibilitychange'));)");
  EXPECT_EQ(anna.browser.Run("return document.title").toString(), "Kelvane");

  // Departures, every way: the member, the window, a browser that is closed.
  carol.Close();
  EXPECT_TRUE(anna.WaitForPeople({"win", "Anna (you)", "Ben"}));
  QTest::mouseClick(form.ConnectButton, Qt::LeftButton);  // the window disconnects
  EXPECT_TRUE(ben.WaitForPeople({"Anna", "Ben (you)"}));
  TMember dave(room.port, "dave");
  ASSERT_TRUE(dave.WaitFor("Enter:dave"));
  ben.browser.Go("about:blank");  // the page is left: its person leaves at once
  EXPECT_TRUE(dave.WaitFor("Exit:Ben", 3s));
  EXPECT_TRUE(anna.WaitForPeople({"Anna (you)", "dave"}));
  EXPECT_TRUE(boxes.messages.isEmpty());
}

// Hostile texts from a member and from a browser, and hostile names: each shows literally
// as text (the control and invisible characters made spaces), nothing in them runs, only
// http and https addresses become links (rel="noopener noreferrer"), and the members get
// one message per line, never a forged one.
TEST_F(Browsers, HostileTextsAndNamesShowLiterallyAndRunNothing) {
  TWebTestRoom room(BrowserWebSettings());
  // One after the other, so that the room lists them in this order.
  TMember carol(room.port, "carol");
  ASSERT_TRUE(carol.WaitFor("Enter:carol"));
  TMember dave(room.port, "dave");
  ASSERT_TRUE(dave.WaitFor("Enter:dave"));
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  TPerson eve(driver, room);
  ASSERT_TRUE(eve.opened) << eve.why.toStdString();

  // Names that would be markup or hide something are refused with the reason...
  const QString name = eve.browser.Find("textbox", "Name");
  ASSERT_FALSE(name.isEmpty());
  eve.browser.Type(name, "<img src=x onerror=window.pwned=1>" + QString(kEnter));
  const QString alert = eve.browser.Find("alert");
  ASSERT_FALSE(alert.isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return eve.browser.Text(alert) == "A name cannot hold < or >."; }));
  // ...and one that looks like script is only a name.
  eve.browser.Run("arguments[0].value = ''", {TBrowser::Reference(name)});
  ASSERT_TRUE(eve.Join("\"onmouseover=alert(1) '&amp;"));
  ASSERT_TRUE(carol.WaitFor("Enter:\"onmouseover=alert(1) '&amp;"));
  EXPECT_TRUE(anna.WaitForPeople({"carol", "dave", "Anna (you)", "\"onmouseover=alert(1) '&amp;"}));

  struct Row {
    QByteArray fromMember;  // sent by carol as is, or empty: typed by eve
    QString typed;
    QString shown;  // the line's text on Anna's page
  };
  const QList<Row> rows = {
      {"<script>window.pwned=2</script>", {}, "<script>window.pwned=2</script>"},
      {"<img src=x onerror=\"window.pwned=3\">", {}, "<img src=x onerror=\"window.pwned=3\">"},
      {"line\r\nMessage:<carol> forged", {}, "line  Message:<carol> forged"},
      {"\xe2\x80\xae"
       "exe.txt",
       {},
       " exe.txt"},
      {{}, "\"><svg onload=window.pwned=4>", "\"><svg onload=window.pwned=4>"},
      {{}, "javascript:window.pwned=5", "javascript:window.pwned=5"},
      {{},
       "[x](javascript:alert(1)) {{constructor.constructor('window.pwned=6')()}}",
       "[x](javascript:alert(1)) {{constructor.constructor('window.pwned=6')()}}"},
      {{},
       "see https://example.com/a?b=<c>&d=\"e\" and http://example.org/x).",
       "see https://example.com/a?b=<c>&d=\"e\" and http://example.org/x)."},
      {{}, "&lt;b&gt;not bold&lt;/b&gt; \u202Egnp", "&lt;b&gt;not bold&lt;/b&gt;  gnp"},
  };
  const QString sender = "\"onmouseover=alert(1) '&amp;";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown.toStdString());
    if (!row.fromMember.isEmpty()) {
      carol.Send("Message:" + row.fromMember);
      EXPECT_TRUE(anna.WaitForLine("carol: " + row.shown));
    } else {
      ASSERT_TRUE(eve.Say(row.typed));
      EXPECT_TRUE(anna.WaitForLine(sender + ": " + row.shown));
      EXPECT_TRUE(carol.WaitFor("Message:<" + sender.toUtf8() + "> " + row.shown.toUtf8()));
    }
  }
  for (TPerson* person : {&anna, &eve}) {
    EXPECT_TRUE(person->browser.Run("return window.pwned === undefined").toBool());
    // No element but the page's own in the conversation: lines, names, texts, links.
    EXPECT_EQ(person->browser
                  .Run(R"(return Array.from(document.querySelectorAll('[role=log] *'),
                           (e) => e.tagName).filter((t) => !['DIV', 'SPAN', 'TIME', 'A']
                           .includes(t)).join())")
                  .toString(),
              "");
    const QJsonArray links = person->browser
                                 .Run(R"(return Array.from(document.querySelectorAll(
                                   '[role=log] a'), (a) => [a.href, a.rel, a.textContent]))")
                                 .toArray();
    ASSERT_EQ(links.size(), 2);
    // An address ends where markup's characters begin, and before the sentence's end.
    EXPECT_EQ(links[0].toArray(), QJsonArray({"https://example.com/a?b=", "noopener noreferrer",
                                              "https://example.com/a?b="}));
    EXPECT_EQ(links[1].toArray(),
              QJsonArray({"http://example.org/x", "noopener noreferrer", "http://example.org/x"}));
  }
  // Every message a member got is one of the room's, and none was forged.
  EXPECT_TRUE(dave.WaitFor("Message:<carol> line  Message:<carol> forged"));
  for (const QByteArray& message : dave.Messages()) {
    EXPECT_TRUE(message.startsWith("Enter:") || message.startsWith("Exit:") ||
                message.startsWith("Message:<"))
        << message.data();
  }
  EXPECT_EQ(dave.Count("Message:<carol> forged"), 0);
}

// The page's Content-Security-Policy is in force: a script, a style or an event handler put
// into the page inline is blocked, and reported.
TEST_F(Browsers, ThePolicyBlocksInlineScript) {
  TWebTestRoom room(BrowserWebSettings());
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_FALSE(anna.browser.Find("button", "Join").isEmpty());
  anna.browser.Run(R"(
    window.violations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => window.violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.head.append(script);
    const style = document.createElement('style');
    style.textContent = 'body { display: none }';
    document.head.append(style);
    document.body.setAttribute('onclick', 'window.handlerRan = true');
    document.body.click();)");
  EXPECT_TRUE(
      WaitUntil([&] { return anna.browser.Run("return window.violations.length").toInt() >= 3; }));
  EXPECT_TRUE(anna.browser.Run("return window.inlineRan === undefined").toBool());
  EXPECT_TRUE(anna.browser.Run("return window.handlerRan === undefined").toBool());
  EXPECT_NE(anna.browser.Run("return getComputedStyle(document.body).display").toString(), "none");
  const QString violated = anna.browser.Run("return window.violations.join(' ')").toString();
  EXPECT_TRUE(violated.contains("script-src")) << violated.toStdString();
  EXPECT_TRUE(violated.contains("style-src")) << violated.toStdString();
  // The page works within it: it joins.
  EXPECT_TRUE(anna.Join("Anna"));
}

namespace {

// Runs nft with the words of one command.
bool Nft(const std::string& command) {
  return RunProgram({"nft", command.c_str()});
}

}  // namespace

// A network drop: in a network namespace of the test's own, nftables drops every packet of
// the page's port both ways while the members say 20 lines and the person types one. The
// page notices, says so, and once the link is back shows each of the 20 lines once and in
// order after a mark of the gap; the line typed offline reaches the members once; the room
// never announced a departure.
TEST(BrowserDrop, ANetworkDropLosesNothingAndDoublesNothing) {
  const QString missing = TChromeDriver::Missing();
  if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
  PrivateNetwork network;  // before any socket: everything below lives in it
  ASSERT_TRUE(network.Ready()) << "needs a network namespace of its own (run as root)";
  ASSERT_TRUE(Nft("add table inet kelvane")) << "needs nft (nftables)";
  ASSERT_TRUE(Nft("add chain inet kelvane input { type filter hook input priority 0; }"));
  TChromeDriver driver;
  QString problem;
  ASSERT_TRUE(driver.Start(problem)) << problem.toStdString();
  TWebTestRoom room(BrowserWebSettings());
  // One after the other, so that the room lists them in this order.
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  TMember carol(room.port, "carol");
  ASSERT_TRUE(carol.WaitFor("Enter:carol"));
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  ASSERT_TRUE(anna.Say("before the drop"));
  ASSERT_TRUE(alice.WaitFor("Message:<Anna> before the drop"));

  const std::string port = std::to_string(room.webPort);
  ASSERT_TRUE(Nft("add rule inet kelvane input tcp dport " + port + " drop"));
  ASSERT_TRUE(Nft("add rule inet kelvane input tcp sport " + port + " drop"));
  // Within a few seconds (three heartbeats missed) the page knows.
  ASSERT_TRUE(WaitUntil([&] { return anna.Status().startsWith("Reconnecting"); }, 10s))
      << anna.Status().toStdString();
  ASSERT_TRUE(anna.Say("typed while offline"));
  const QString outbox = anna.browser.Find("list", "Waiting to be sent");
  ASSERT_FALSE(outbox.isEmpty());
  EXPECT_EQ(anna.browser.Text(outbox), "typed while offline waiting");
  QStringList said;
  for (int i = 0; i < 20; ++i) {
    const QByteArray text = "line " + QByteArray::number(i + 1) + " of 20";
    (i % 2 ? carol : alice).Send("Message:" + text);
    said.append((i % 2 ? "carol: " : "alice: ") + QString::fromLatin1(text));
    SpinFor(150ms);
  }
  ASSERT_TRUE(alice.WaitFor("Message:<carol> line 20 of 20"));
  EXPECT_EQ(alice.Count("Message:<Anna> typed while offline"), 0);

  ASSERT_TRUE(Nft("delete table inet kelvane"));
  ASSERT_TRUE(anna.InRoom(40s)) << anna.Status().toStdString();
  EXPECT_TRUE(alice.WaitFor("Message:<Anna> typed while offline"));
  EXPECT_TRUE(anna.WaitForLine("Anna: typed while offline"));
  SpinFor(1s);

  const QStringList lines = anna.Lines();
  QStringList members;
  for (const QString& line : lines) {
    if (line.contains(" of 20")) members.append(line);
  }
  EXPECT_EQ(members, said);  // each once, in order
  EXPECT_EQ(lines.count("Anna: typed while offline"), 1);
  EXPECT_EQ(lines.count("Anna: before the drop"), 1);
  EXPECT_EQ(alice.Count("Message:<Anna> typed while offline"), 1);
  EXPECT_EQ(carol.Count("Message:<Anna> typed while offline"), 1);
  EXPECT_EQ(alice.Count("Exit:Anna"), 0);
  EXPECT_EQ(alice.Count("Enter:Anna"), 1);
  // The gap is marked where the page came back.
  EXPECT_TRUE(anna.browser.Run("return document.querySelector('[role=log] .gap').textContent")
                  .toString()
                  .startsWith("Back after"));
  EXPECT_EQ(anna.browser.Text(outbox), "");
}

// At 375 x 667, a phone's screen: nothing wider than the screen, the message field and the
// people in view, everything reached with the keyboard in order; dark when the system is.
// The screenshot is the README's.
TEST_F(Browsers, AtPhoneSizeEverythingFitsAndIsReachable) {
  TWebTestRoom room(BrowserWebSettings());
  // One after the other, so that the room lists them in this order.
  TMember alice(room.port, "alice");
  ASSERT_TRUE(alice.WaitFor("Enter:alice"));
  TMember carol(room.port, "carol");
  ASSERT_TRUE(carol.WaitFor("Enter:carol"));
  TPerson anna(driver, room, 375, 667);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  alice.Send("Message:Good morning! The slides are at https://example.com/slides");
  SpinFor(150ms);
  carol.Send(
      "Message:Thanks. I will be five minutes late; start without me if everybody else "
      "is there.");
  SpinFor(150ms);
  ASSERT_TRUE(anna.Say("No problem, see you soon"));
  alice.Send("Message:\xe4\xba\x86\xe8\xa7\xa3\xe3\x81\xa7\xe3\x81\x99");
  ASSERT_TRUE(anna.WaitForLine("alice: \u4e86\u89e3\u3067\u3059"));

  EXPECT_LE(anna.browser.Run("return document.documentElement.scrollWidth").toInt(), 375);
  const QString visible = R"(
    const r = arguments[0].getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth &&
           r.bottom <= innerHeight;)";
  for (const auto& [role, name] : std::vector<std::pair<QString, QString>>{
           {"textbox", "Message"}, {"button", "Send"}, {"list", "People"}, {"status", {}}}) {
    const QString element = anna.browser.Find(role, name);
    ASSERT_FALSE(element.isEmpty()) << role.toStdString();
    EXPECT_TRUE(anna.browser.Run(visible, {TBrowser::Reference(element)}).toBool())
        << role.toStdString() << " " << name.toStdString();
  }
  const QByteArray shot = anna.browser.Screenshot();
  ASSERT_TRUE(shot.startsWith("\x89PNG"));
  // The IHDR's width and height (big-endian) at bytes 16 and 20.
  auto word = [&](int at) {
    return (uchar(shot[at]) << 24) | (uchar(shot[at + 1]) << 16) | (uchar(shot[at + 2]) << 8) |
           uchar(shot[at + 3]);
  };
  EXPECT_EQ(word(16), 375);
  EXPECT_EQ(word(20), 667);
  QFile file("web-375.png");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(shot);
  std::printf("the page at 375 x 667: %s\n", qPrintable(QFileInfo(file).absoluteFilePath()));

  // The keyboard's order from the top: the page's tools, the conversation, the message, Send.
  anna.browser.Run("document.activeElement.blur(); window.scrollTo(0, 0)");
  QStringList reached;
  for (int i = 0; i < 12; ++i) {
    anna.browser.Press("\uE004");
    const QString focused = anna.browser.Focused();
    reached.append(anna.browser.Role(focused) + " " + anna.browser.Name(focused));
  }
  const QStringList expected = {"checkbox Sound", "button Leave", "log Conversation",
                                "textbox Message", "button Send"};
  qsizetype at = 0;
  for (const QString& step : reached) {
    if (at < expected.size() && step == expected[at]) ++at;
  }
  EXPECT_EQ(at, expected.size()) << reached.join(" | ").toStdString();

  const QString light =
      anna.browser.Run("return getComputedStyle(document.body).backgroundColor").toString();
  anna.browser.DevTools(
      "Emulation.setEmulatedMedia",
      {{"features", QJsonArray{QJsonObject{{"name", "prefers-color-scheme"}, {"value", "dark"}}}}});
  const QString dark =
      anna.browser.Run("return getComputedStyle(document.body).backgroundColor").toString();
  EXPECT_NE(light, dark);
  EXPECT_EQ(dark, "rgb(21, 24, 28)");
}

// With a history, the page shows the latest lines on joining, reads older ones when asked
// (with a separator where the day changes), and its search landmark finds lines and shows
// them inside it, the matches marked.
TEST_F(Browsers, WithAHistoryThePageSearchesAndReadsOlderLines) {
  TFakeHistory history;
  for (quint64 seq = 1; seq <= 250; ++seq) {
    const QString text =
        QStringLiteral("old line %1").arg(seq) + (seq == 42 ? " with a needle" : "");
    // One every 10 minutes: the 250 span two days and more.
    history.Add(seq, seq % 2 ? "alice" : "carol", text, 1700000000000 + qint64(seq) * 600000);
  }
  TWebTestRoom room(BrowserWebSettings(), &history);
  room.Host().Room().SetNextSequence(251);
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  // The latest 100 events: 99 lines from the history and Anna's own arrival.
  ASSERT_TRUE(WaitUntil([&] { return anna.Lines().size() == 99; }));
  EXPECT_EQ(anna.Lines().first(), "carol: old line 152");
  EXPECT_EQ(anna.Lines().last(), "carol: old line 250");
  for (const int expected : {199, 250}) {
    const QString older = anna.browser.Find("button", "Show earlier lines");
    ASSERT_FALSE(older.isEmpty());
    anna.browser.Click(older);
    ASSERT_TRUE(WaitUntil([&] { return anna.Lines().size() == expected; }));
  }
  EXPECT_EQ(anna.Lines().first(), "alice: old line 1");
  EXPECT_TRUE(anna.browser.Find("button", "Show earlier lines", 500ms).isEmpty());
  EXPECT_GE(anna.browser.Run("return document.querySelectorAll('[role=log] .day').length").toInt(),
            3);

  const QString search = anna.browser.Find("search", "Search the history");
  ASSERT_FALSE(search.isEmpty());
  const QString field = anna.browser.Find("searchbox", "Search", 5s, search);
  ASSERT_FALSE(field.isEmpty());
  anna.browser.Type(field, QStringLiteral("needle") + kEnter);
  const QString results = anna.browser.Find("list", "Results", 5s, search);
  ASSERT_FALSE(results.isEmpty());
  QStringList found;
  ASSERT_TRUE(WaitUntil([&] {
    found.clear();
    for (const QString& item : anna.browser.FindAll("listitem", results)) {
      found.append(anna.browser.Text(item));
    }
    return !found.isEmpty();
  }));
  ASSERT_EQ(found.size(), 1);
  EXPECT_TRUE(found.first().contains("old line 42 with a needle")) << found.first().toStdString();
  EXPECT_EQ(anna.browser.Run("return document.querySelector('[role=search] mark').textContent")
                .toString(),
            "needle");
}

// With the room's own history (--history), a newcomer's page shows what was said before it
// came, after the host has started again on the same file, and its search finds a Japanese
// substring and a word without its accent, each marked in its line.
TEST_F(Browsers, TheRoomsHistoryIsShownOnJoiningAndSearched) {
  QTemporaryDir folder;
  THistorySettings stored;
  stored.path = folder.filePath(QStringLiteral("history.sqlite"));
  const QString weather = QString::fromUtf8("今日の天気は晴れです");
  {
    TWebTestRoom before(BrowserWebSettings(), stored);
    TMember carol(before.port, "carol");
    TMember dave(before.port, "dave");
    ASSERT_TRUE(carol.WaitFor("Enter:dave"));
    carol.Send("Message:" + weather.toUtf8());
    ASSERT_TRUE(dave.WaitFor("Message:<carol> " + weather.toUtf8()));
    carol.Send("Message:the café opens at nine");
    ASSERT_TRUE(dave.WaitFor("Message:<carol> the café opens at nine"));
    // Two arrivals and two lines are in the file before the host stops.
    ASSERT_TRUE(WaitUntil([&] { return before.Host().History()->Counts().written >= 4; }));
  }
  TWebTestRoom room(BrowserWebSettings(), stored);
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  ASSERT_TRUE(anna.WaitForLine("carol: " + weather));
  EXPECT_EQ(anna.Lines(), (QStringList{"carol: " + weather, "carol: the café opens at nine"}));

  const QString search = anna.browser.Find("search", "Search the history");
  ASSERT_FALSE(search.isEmpty());
  const QString field = anna.browser.Find("searchbox", "Search", 5s, search);
  ASSERT_FALSE(field.isEmpty());
  struct Query {
    QString typed, found, marked;
  };
  for (const Query& query : {Query{QString::fromUtf8("天気"), weather, QString::fromUtf8("天気")},
                             Query{"cafe", "the café opens at nine", "café"}}) {
    anna.browser.Run("arguments[0].value = ''", {TBrowser::Reference(field)});
    anna.browser.Type(field, query.typed + kEnter);
    const QString results = anna.browser.Find("list", "Results", 5s, search);
    ASSERT_FALSE(results.isEmpty());
    QStringList found;
    ASSERT_TRUE(WaitUntil([&] {
      found.clear();
      for (const QString& item : anna.browser.FindAll("listitem", results))
        found.append(anna.browser.Text(item));
      return found.size() == 1 && found.first().contains(query.found);
    })) << query.typed.toStdString()
        << ": " << found.join(" | ").toStdString();
    EXPECT_EQ(anna.browser.Run("return document.querySelector('[role=search] mark').textContent")
                  .toString(),
              query.marked);
  }
}

// With a passphrase the page asks for it under the name; a wrong one is refused with the
// reason, in view, and the right one lets the person in.
TEST_F(Browsers, WithAPassphraseThePageAsksForIt) {
  TWebSettings web = BrowserWebSettings();
  web.passphrase = QStringLiteral("open sesame");
  TWebTestRoom room(web);
  TMember carol(room.port, "carol");
  TPerson anna(driver, room);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  const QString passphrase = anna.browser.Find("textbox", "Passphrase");
  ASSERT_FALSE(passphrase.isEmpty());
  anna.browser.Type(passphrase, "open says me");
  anna.browser.Type(anna.browser.Find("textbox", "Name"), QStringLiteral("Anna") + kEnter);
  const QString alert = anna.browser.Find("alert");
  ASSERT_TRUE(
      WaitUntil([&] { return anna.browser.Text(alert) == "That is not the room's passphrase."; }));
  EXPECT_EQ(carol.Count("Enter:Anna"), 0);
  anna.browser.Run("arguments[0].value = ''", {TBrowser::Reference(passphrase)});
  anna.browser.Type(passphrase, QStringLiteral("open sesame") + kEnter);
  EXPECT_TRUE(anna.InRoom());
  EXPECT_TRUE(carol.WaitFor("Enter:Anna"));
}

// A host that starts anew on the same ports: the page finds its token unknown, joins again
// under its name, says that earlier lines may be missing, and lists the new room's people.
TEST_F(Browsers, APageFindsAHostThatStartedAnew) {
  auto first = std::make_unique<TWebTestRoom>(BrowserWebSettings());
  const quint16 port = first->port, webPort = first->webPort;
  TPerson anna(driver, *first);
  ASSERT_TRUE(anna.opened) << anna.why.toStdString();
  ASSERT_TRUE(anna.Join("Anna"));
  {
    TMember carol(port, "carol");
    ASSERT_TRUE(carol.WaitFor("Enter:carol"));  // (its next message must come apart)
    carol.Send("Message:in the first run");
    ASSERT_TRUE(anna.WaitForLine("carol: in the first run"));
  }
  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return !anna.Status().startsWith("In the room"); }, 10s));
  TWebTestRoom second(BrowserWebSettings(), nullptr, TEncoding::Utf8, port, webPort);
  TMember dave(second.port, "dave");
  ASSERT_TRUE(dave.WaitFor("Enter:Anna", 30s));
  EXPECT_TRUE(anna.InRoom());
  EXPECT_TRUE(anna.WaitForPeople({"dave", "Anna (you)"}));
  EXPECT_EQ(anna.browser
                .Run("return Array.from(document.querySelectorAll('[role=log] .gap'), "
                     "(g) => g.textContent).join()")
                .toString(),
            "The room started anew; earlier lines may be missing");
  EXPECT_FALSE(anna.Lines().contains("carol: in the first run"));
}
