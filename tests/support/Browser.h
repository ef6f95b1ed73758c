#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <optional>

// A real browser for tests of the page: the system's Chromium, driven over WebDriver by its
// chromedriver, with a small client of our own (HTTP/1.1 on a plain socket, waited on with
// the event loop, so that the program under test runs in the same process meanwhile). Only
// the installed programs are used; nothing is ever downloaded.

// chromedriver as a child process on a free port of 127.0.0.1.
class TChromeDriver {
 public:
  // The programs: $KELVANE_CHROMIUM and $KELVANE_CHROMEDRIVER when set, otherwise
  // "chromium" and "chromedriver" on PATH; empty when not found.
  static QString Chromium();
  static QString Driver();
  // Why the browser tests cannot run here, for GTEST_SKIP (empty when they can).
  static QString Missing();

  TChromeDriver() = default;
  ~TChromeDriver();
  TChromeDriver(const TChromeDriver&) = delete;
  TChromeDriver& operator=(const TChromeDriver&) = delete;

  // Starts it and waits until it is ready; false with the reason in `problem`.
  bool Start(QString& problem);
  quint16 Port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

// One window of Chromium, headless, with a fresh profile of its own: a WebDriver session.
class TBrowser {
 public:
  explicit TBrowser(TChromeDriver& driver) : driver_(driver) {}
  // Ends the session (the browser closes).
  ~TBrowser();
  TBrowser(const TBrowser&) = delete;
  TBrowser& operator=(const TBrowser&) = delete;

  // Starts the browser with a viewport of width x height CSS pixels; false with the reason.
  bool Open(QString& problem, int width = 1000, int height = 800);
  // Loads url and waits for it.
  bool Go(const QString& url);

  // The element with ARIA role `role` whose accessible name is `name` (any name when null),
  // as the browser's accessibility tree computes them, inside `within` when given; waits
  // for it to be there (and shown) up to the deadline. Empty when there is none.
  QString Find(const QString& role, const QString& name = QString(),
               std::chrono::milliseconds deadline = std::chrono::seconds(5),
               const QString& within = QString());
  // Every shown element with that role inside `within` (the whole page when empty), in
  // document order, now.
  QStringList FindAll(const QString& role, const QString& within = QString());

  QString Role(const QString& element);
  QString Name(const QString& element);
  // The element's text as rendered (innerText).
  QString Text(const QString& element);
  // Sends keys to the element as a person types them ("\uE007" is Enter).
  bool Type(const QString& element, const QString& keys);
  bool Click(const QString& element);
  // Presses and releases each key of `keys` in turn, wherever the focus is ("\uE004" is Tab).
  bool Press(const QString& keys);
  // The element that has the focus.
  QString Focused();
  // Runs script (a function body; arguments[i] are `arguments`, element ids given as
  // {"element-6066-11e4-a52e-4f735466cecf": id}) and returns its value.
  QJsonValue Run(const QString& script, const QJsonArray& arguments = {});
  // The viewport as PNG.
  QByteArray Screenshot();
  // A DevTools command (Network.emulateNetworkConditions, ...): its result.
  std::optional<QJsonObject> DevTools(const QString& command, const QJsonObject& parameters);

  // The element reference for Run's arguments.
  static QJsonObject Reference(const QString& element);
  // What went wrong last.
  QString problem;

 private:
  // One WebDriver command: the "value" of its answer, or nothing (problem says why).
  std::optional<QJsonValue> Command(const QByteArray& method, const QString& path,
                                    const QJsonObject& body = {},
                                    std::chrono::milliseconds deadline = std::chrono::seconds(30));
  std::optional<QJsonValue> Session(const QByteArray& method, const QString& path,
                                    const QJsonObject& body = {});

  TChromeDriver& driver_;
  QString session_;
  QTemporaryDir profile_;
};
