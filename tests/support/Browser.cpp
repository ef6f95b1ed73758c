/*
 * Drives a headless Chromium through chromedriver, speaking the WebDriver protocol as JSON over
 * HTTP on the loopback address. A browser call becomes a path under the session's id, passes
 * through Session and Command to Exchange, which opens a new connection for it, and comes back as
 * the "value" member of the answer. Failures do not throw: Command leaves a text in problem and
 * returns nothing, which its callers turn into false, an empty string or a null value. The driver
 * has to be running before a browser is opened, and opening has to succeed before other calls,
 * because they need the session id.
 */
#include "Browser.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <map>

#include "RawPeer.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// WebDriver wraps an element's id in a JSON object under this fixed key. FindAll and Focused
// unwrap ids with it and Reference wraps them again, so all three depend on the exact text.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

QString Located(const char* variable, const char* name) {
  const QString set = qEnvironmentVariable(variable);
  // A variable that is set decides alone: if its path is not executable the result is empty, with
  // no fallback to the search path, so a mistyped setting shows up as a missing program.
  if (!set.isEmpty()) return QFileInfo(set).isExecutable() ? set : QString();
  return QStandardPaths::findExecutable(QLatin1String(name));
}

// The CSS selector of the elements that can have a role: its native elements and any
// element with it as an explicit role.
QString Candidates(const QString& role) {
  // These selectors are wide on purpose: "input" stands under four roles, since its type decides
  // which one it has. FindAll narrows the result by the computed role.
  static const std::map<QString, QString> natives = {
      {"textbox", "input,textarea"},
      {"searchbox", "input"},
      {"button", "button,input"},
      {"checkbox", "input"},
      {"list", "ul,ol,menu"},
      {"listitem", "li"},
      {"link", "a"},
      {"heading", "h1,h2,h3,h4,h5,h6"},
      {"search", "search,form"},
      {"status", "output"},
  };
  const auto found = natives.find(role);
  const QString explicitRole = QStringLiteral("[role=\"%1\"]").arg(role);
  // For "link" this gives a,[role="link"]; a role without a table entry, such as "dialog", gives
  // [role="dialog"] alone.
  return found == natives.end() ? explicitRole : found->second + "," + explicitRole;
}

// One HTTP/1.1 exchange with chromedriver: the status and the body, or nothing.
std::optional<std::pair<int, QByteArray>> Exchange(quint16 port, const QByteArray& method,
                                                   const QString& path, const QByteArray& body,
                                                   std::chrono::milliseconds deadline) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QByteArray request = method + ' ' + path.toUtf8() +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nConnection: close\r\n";
  // Command serializes even an empty object as {}, so a POST without parameters still carries the
  // JSON object that WebDriver expects. GET and DELETE drop the body and its headers.
  if (method != "GET" && method != "DELETE") {
    request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n";
  }
  request += "\r\n" + (method != "GET" && method != "DELETE" ? body : QByteArray());
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
  QByteArray answer;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
  // The answer is whole once the blank line after the headers and Content-Length further bytes are
  // there. With 100 bytes of headers and a length of 20, that is 100 + 4 + 20 = 124 bytes.
  auto complete = [&] {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QByteArray head = answer.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    // Without a length only the end of the connection marks the end of the body; the request's
    // "Connection: close" asks for that.
    if (at < 0) return socket.state() == QAbstractSocket::UnconnectedState;
    const qsizetype lineEnd = head.indexOf("\r\n", at);
    // 15 is the length of "content-length:". If it is the last header no line break follows it in
    // head, and -1 takes everything to the end.
    const qsizetype length =
        head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
    return answer.size() - end - 4 >= length;
  };
  // A closed or refused connection ends the wait early instead of using up the deadline. It may
  // have left half an answer, hence the second look at complete().
  if (!WaitUntil([&] { return complete() || socket.state() == QAbstractSocket::UnconnectedState; },
                 deadline) ||
      !complete()) {
    return std::nullopt;
  }
  const qsizetype end = answer.indexOf("\r\n\r\n");
  const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
  return std::make_pair(statusLine.value(1).toInt(), answer.mid(end + 4));
}

}  // namespace

QString TChromeDriver::Chromium() {
  return Located("KELVANE_CHROMIUM", "chromium");
}

QString TChromeDriver::Driver() {
  return Located("KELVANE_CHROMEDRIVER", "chromedriver");
}

// An empty result means that both programs were found; otherwise it names the first one lacking.
QString TChromeDriver::Missing() {
  if (Chromium().isEmpty()) {
    return "chromium is not installed (bash scripts/install-deps.sh test, or KELVANE_CHROMIUM)";
  }
  if (Driver().isEmpty()) {
    return "chromedriver is not installed (bash scripts/install-deps.sh test, or "
           "KELVANE_CHROMEDRIVER)";
  }
  return {};
}

TChromeDriver::~TChromeDriver() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool TChromeDriver::Start(QString& problem) {
  // The port is chosen before chromedriver binds it, so something else can take it in between. A
  // driver that does not become ready is therefore killed and tried again on a new port, while a
  // program that cannot be started at all ends the loop at once. After a success, problem may
  // still hold the text of an earlier attempt, so only the return value counts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(Driver(), {QStringLiteral("--port=%1").arg(port_)});
    if (!process_.waitForStarted(5000)) {
      problem = "chromedriver did not start: " + process_.errorString();
      return false;
    }
    const bool ready = WaitUntil(
        [&] {
          const auto status = Exchange(port_, "GET", "/status", {}, 1s);
          return status && QJsonDocument::fromJson(status->second)
                               .object()
                               .value("value")
                               .toObject()
                               .value("ready")
                               .toBool();
        },
        10s);
    if (ready) return true;
    problem = "chromedriver did not become ready: " + QString::fromLocal8Bit(process_.readAll());
    process_.kill();
    process_.waitForFinished(5000);
  }
  return false;
}

TBrowser::~TBrowser() {
  // The id is empty if no session was opened. Otherwise the driver must still be running here to
  // end the session.
  if (!session_.isEmpty()) Command("DELETE", "/session/" + session_, {}, 20s);
}

bool TBrowser::Open(QString& why, int width, int height) {
  QStringList arguments = {"--headless",
                           "--disable-gpu",
                           "--disable-quic",
                           "--no-first-run",
                           "--disable-background-networking",
                           "--disable-component-update",
                           "--disable-sync",
                           "--disable-dev-shm-usage",
                           "--user-data-dir=" + profile_.path(),
                           QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
  if (::geteuid() == 0) arguments << "--no-sandbox";  // Chromium's sandbox refuses root
  const QJsonObject options{{"binary", TChromeDriver::Chromium()},
                            {"args", QJsonArray::fromStringList(arguments)}};
  const QJsonObject capabilities{
      {"alwaysMatch", QJsonObject{{"browserName", "chrome"}, {"goog:chromeOptions", options}}}};
  const std::optional<QJsonValue> value =
      Command("POST", "/session", {{"capabilities", capabilities}}, 60s);
  if (!value || value->toObject().value("sessionId").toString().isEmpty()) {
    why = "no browser session: " + problem;
    return false;
  }
  // Stored before the DevTools call, whose path contains it. A width of 699 is emulated as a
  // mobile device, 700 is not.
  session_ = value->toObject().value("sessionId").toString();
  // The viewport exactly, whatever the window's frame takes.
  DevTools(
      "Emulation.setDeviceMetricsOverride",
      {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 700}});
  return true;
}

std::optional<QJsonValue> TBrowser::Command(const QByteArray& method, const QString& path,
                                            const QJsonObject& body,
                                            std::chrono::milliseconds deadline) {
  const auto answer = Exchange(driver_.Port(), method, path,
                               QJsonDocument(body).toJson(QJsonDocument::Compact), deadline);
  if (!answer) {
    problem = "no answer from chromedriver to " + QString::fromLatin1(method) + " " + path;
    return std::nullopt;
  }
  const QJsonValue value = QJsonDocument::fromJson(answer->second).object().value("value");
  // On an error status "value" holds an error code and a message, which is cut to 300 characters.
  // On success a JSON null is still a value: a click answers null, and has_value() is true for it.
  if (answer->first != 200) {
    problem = value.toObject().value("error").toString() + ": " +
              value.toObject().value("message").toString().left(300);
    return std::nullopt;
  }
  return value;
}

std::optional<QJsonValue> TBrowser::Session(const QByteArray& method, const QString& path,
                                            const QJsonObject& body) {
  return Command(method, "/session/" + session_ + path, body);
}

bool TBrowser::Go(const QString& url) {
  return Session("POST", "/url", {{"url", url}}).has_value();
}

QJsonObject TBrowser::Reference(const QString& element) {
  return {{kElementKey, element}};
}

QStringList TBrowser::FindAll(const QString& role, const QString& within) {
  const QString path = within.isEmpty() ? "/elements" : "/element/" + within + "/elements";
  const std::optional<QJsonValue> found =
      Session("POST", path, {{"using", "css selector"}, {"value", Candidates(role)}});
  QStringList elements;
  if (!found) return elements;
  for (const QJsonValue& value : found->toArray()) {
    const QString element = value.toObject().value(kElementKey).toString();
    // Asks the browser for the role it computed, one exchange per candidate. A search for "button"
    // also selects text inputs, which are dropped here as "textbox"; so is an element that
    // vanished meanwhile, as its role comes back empty.
    if (Role(element) == role) elements.append(element);
  }
  return elements;
}

QString TBrowser::Find(const QString& role, const QString& name, std::chrono::milliseconds deadline,
                       const QString& within) {
  QString match;
  WaitUntil(
      [&] {
        for (const QString& element : FindAll(role, within)) {
          // A null name accepts any element of the role, whereas an empty but non-null one accepts
          // only elements without a label. The search starts afresh on each round, so elements
          // that appear later are found too.
          if (name.isNull() || Name(element) == name) {
            match = element;
            return true;
          }
        }
        return false;
      },
      deadline);
  return match;
}

QString TBrowser::Role(const QString& element) {
  return Session("GET", "/element/" + element + "/computedrole").value_or(QJsonValue()).toString();
}

QString TBrowser::Name(const QString& element) {
  return Session("GET", "/element/" + element + "/computedlabel").value_or(QJsonValue()).toString();
}

QString TBrowser::Text(const QString& element) {
  return Session("GET", "/element/" + element + "/text").value_or(QJsonValue()).toString();
}

bool TBrowser::Type(const QString& element, const QString& keys) {
  return Session("POST", "/element/" + element + "/value", {{"text", keys}}).has_value();
}

bool TBrowser::Click(const QString& element) {
  return Session("POST", "/element/" + element + "/click").has_value();
}

bool TBrowser::Press(const QString& keys) {
  QJsonArray actions;
  // Each key is released before the next is pressed, so a modifier is not held for the key after
  // it. A key has to fit one UTF-16 unit, as WebDriver's private-use codes for Tab or Enter do.
  for (const QChar key : keys) {
    actions.append(QJsonObject{{"type", "keyDown"}, {"value", QString(key)}});
    actions.append(QJsonObject{{"type", "keyUp"}, {"value", QString(key)}});
  }
  const QJsonObject keyboard{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}};
  return Session("POST", "/actions", {{"actions", QJsonArray{keyboard}}}).has_value();
}

QString TBrowser::Focused() {
  return Session("GET", "/element/active")
      .value_or(QJsonValue())
      .toObject()
      .value(kElementKey)
      .toString();
}

// The script is the body of a function: it needs a return to yield a value and finds its
// parameters in arguments[0] and onwards, elements among them as Reference wraps them. A failed
// call gives null, just like a script that returns null.
QJsonValue TBrowser::Run(const QString& script, const QJsonArray& arguments) {
  return Session("POST", "/execute/sync", {{"script", script}, {"args", arguments}})
      .value_or(QJsonValue());
}

QByteArray TBrowser::Screenshot() {
  const std::optional<QJsonValue> shot = Session("GET", "/screenshot");
  return shot ? QByteArray::fromBase64(shot->toString().toLatin1()) : QByteArray();
}

// Nothing means that the call failed; a command that has no result of its own gives an empty
// object.
std::optional<QJsonObject> TBrowser::DevTools(const QString& command,
                                              const QJsonObject& parameters) {
  const std::optional<QJsonValue> result =
      Session("POST", "/goog/cdp/execute", {{"cmd", command}, {"params", parameters}});
  if (!result) return std::nullopt;
  return result->toObject();
}
