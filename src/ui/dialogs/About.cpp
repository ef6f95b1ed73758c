/*
 * Shows the About box and opens its home-page link in the system's browser. A left click on the
 * link reaches eventFilter(), which calls Label1Click(), and that passes the label's text to the
 * open function. By default this is OpenWithSystemBrowser(), which runs xdg-open, waits for it in
 * a nested event loop and turns the outcome into a number through ShellCodeOf().
 * ShellErrorMessage() then decides whether that number has a text to show. The box itself stays
 * open throughout.
 */
#include "About.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include "Dialogs.h"
#include "Widgets.h"
#include "WindowFont.h"

namespace {

constexpr unsigned kSuccess = 42;
// The longest that a click on the link waits for xdg-open before the hand-over counts as a
// success.
constexpr auto kOpenerWait = std::chrono::seconds(5);

const QString kHomePage = QStringLiteral("https://kelvane.example.org/");

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class TBevelPanel : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPalette& colors = palette();
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    Bevel(painter, outer, colors.color(QPalette::Dark), colors.color(QPalette::Light));
    Bevel(painter, inner, colors.color(QPalette::Light), colors.color(QPalette::Dark));
  }

 private:
  // The bottom and right lines are drawn last, so the two corners they share with the top and left
  // lines take the bottomRight colour.
  static void Bevel(QPainter& painter, const QRect& box, const QColor& topLeft,
                    const QColor& bottomRight) {
    painter.setPen(topLeft);
    painter.drawLine(box.topLeft(), box.topRight());
    painter.drawLine(box.topLeft(), box.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(box.bottomLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomRight());
  }
};

}  // namespace

unsigned ShellCodeOf(const TBrowserOutcome& outcome) {
  switch (outcome.kind) {
    case TBrowserOutcome::Started:
      return kSuccess;
    case TBrowserOutcome::NoOpener:
      return 31;
    case TBrowserOutcome::NotRunnable:
      return 5;
    case TBrowserOutcome::Crashed:
      return 29;
    case TBrowserOutcome::Exited:
      switch (outcome.exitCode) {
        case 0:
          return kSuccess;
        case 1:
          return 3;
        case 2:
          return 2;
        case 3:
          return 31;
        case 4:
          return 27;
      }
      // Exit codes without a case end here. An exit code of 7, for example, gives 0, for which
      // ShellErrorMessage() has no text, so the user sees nothing.
      return 0;
  }
  return 0;
}

// Covers more codes than ShellCodeOf() produces, such as 8 or 32, which a replaced open function
// may still return. Both 42 and 0 fall through to nullopt.
std::optional<QString> ShellErrorMessage(unsigned code) {
  switch (code) {
    case 2:
      return QStringLiteral("The specified file was not found.");
    case 3:
      return QStringLiteral("The specified path was not found.");
    case 5:
      return QStringLiteral("The operating system denied access to the specified file.");
    case 8:
      return QStringLiteral("There was not enough memory to complete the operation.");
    case 11:
      return QStringLiteral("The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).");
    case 26:
      return QStringLiteral("A sharing violation occurred.");
    case 27:
      return QStringLiteral("The filename association is incomplete or invalid.");
    case 28:
      return QStringLiteral(
          "The DDE transaction could not be completed because the request timed out.");
    case 29:
      return QStringLiteral("The DDE transaction failed.");
    case 30:
      return QStringLiteral(
          "The DDE transaction could not be completed because other DDE transactions were being "
          "processed.");
    case 31:
      return QStringLiteral(
          "There is no application associated with the given filename extension.");
    case 32:
      return QStringLiteral("The specified dynamic-link library was not found.");
  }
  return std::nullopt;
}

unsigned OpenWithSystemBrowser(const QString& address) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return ShellCodeOf({TBrowserOutcome::NoOpener});
  // Owned by the application: a browser that xdg-open runs in the foreground outlives
  // the wait below and must not be killed with this call's end.
  auto* process = new QProcess(QCoreApplication::instance());
  // The child writes straight to this program's own output and error streams, so nothing here has
  // to read them.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // Stays empty until the process ends or fails to start. If it is still empty after the wait, the
  // time ran out.
  std::optional<TBrowserOutcome> outcome;
  QEventLoop wait;
  QObject::connect(process, &QProcess::finished, &wait,
                   [&](int exitCode, QProcess::ExitStatus status) {
                     outcome = status == QProcess::CrashExit
                                   ? TBrowserOutcome{TBrowserOutcome::Crashed}
                                   : TBrowserOutcome{TBrowserOutcome::Exited, exitCode};
                     wait.quit();
                   });
  QObject::connect(process, &QProcess::errorOccurred, &wait, [&](QProcess::ProcessError error) {
    // Other errors, such as a crash, are followed by finished(), which records the outcome. A
    // failed start never emits finished(), so this handler must also delete the process and end
    // the wait itself.
    if (error != QProcess::FailedToStart) return;
    outcome = TBrowserOutcome{TBrowserOutcome::NotRunnable};
    process->deleteLater();
    wait.quit();
  });
  // The timer is bound to the loop, so it cannot fire after this call has returned.
  QTimer::singleShot(kOpenerWait, &wait, &QEventLoop::quit);
  process->start(opener, {address});
  // start() can report a failure before it returns. The quit() made then has no effect on a loop
  // that is not yet running, and exec() would sit out the full five seconds.
  if (!outcome) wait.exec();
  // The handlers refer to local variables of this call, while the process may live on and finish
  // much later.
  QObject::disconnect(process, nullptr, &wait, nullptr);
  // An empty outcome becomes Started and so 42: a browser that is still running after five seconds
  // is no error.
  return ShellCodeOf(outcome.value_or(TBrowserOutcome{TBrowserOutcome::Started}));
}

QImage ProgramEmblem() {
  // The 16 colours of the classic palette; the picture uses only these.
  const QList<QRgb> classic = {
      qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
      qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
      qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
      qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
  // QPainter cannot draw on an indexed image, so the picture is painted in RGB and reduced to the
  // palette at the end.
  QImage picture(32, 32, QImage::Format_RGB32);
  picture.fill(classic[7]);
  QPainter painter(&picture);
  // Smoothed edges would blend neighbouring colours into shades that the 16-colour table does not
  // have.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QColor navy(classic[4]), teal(classic[6]), aqua(classic[14]), yellow(classic[11]),
      white(classic[15]), red(classic[9]);
  // Two speech bubbles, one over the other: a conversation across the network.
  painter.setPen(navy);
  painter.setBrush(aqua);
  painter.drawRoundedRect(1, 2, 20, 13, 3, 3);
  painter.drawPolygon(QPolygon({QPoint(5, 15), QPoint(5, 19), QPoint(9, 15)}));
  painter.setBrush(yellow);
  // Drawn after the aqua bubble, so it covers that bubble's lower right part where the two
  // overlap, around x 10 to 21 and y 14 to 15.
  painter.drawRoundedRect(10, 14, 20, 13, 3, 3);
  painter.drawPolygon(QPolygon({QPoint(26, 27), QPoint(26, 30), QPoint(22, 27)}));
  painter.setPen(Qt::NoPen);
  painter.setBrush(teal);
  // With no pen set, drawRect() fills exactly 2 x 2 pixels; an outline would make each dot 3 x 3.
  for (int x : {5, 10, 15}) painter.drawRect(x, 8, 2, 2);
  painter.setBrush(red);
  for (int x : {14, 19, 24}) painter.drawRect(x, 20, 2, 2);
  painter.setPen(white);
  painter.drawLine(3, 4, 8, 4);
  painter.drawLine(12, 16, 17, 16);
  painter.end();
  // Every colour used is in the table, so each pixel finds an exact match and the dither mode has
  // nothing to approximate.
  return picture.convertToFormat(QImage::Format_Indexed8, classic, Qt::ThresholdDither);
}

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      open_(OpenWithSystemBrowser),
      message_([](QWidget*, const QString& text) { ModalBoxes().ShowPlainMessage(text); }) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  setFont(WindowFont());
  QPalette colors = palette();
  // The dialog's background takes the button colour, so its surface matches the faces of the
  // controls.
  colors.setColor(QPalette::Window, colors.color(QPalette::Button));
  setPalette(colors);
  setAutoFillBackground(true);
  setFixedSize(298, 213);

  auto* panel = new TBevelPanel(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(8, 8, 281, 161);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(8, 8, 65, 57);
  // Stretches the 32 x 32 emblem to fill the 65 x 57 label.
  icon->setScaledContents(true);
  icon->setPixmap(QPixmap::fromImage(ProgramEmblem()));

  NewLabel(panel, "ProductName", QStringLiteral("Internet Kelvane"), 88, 16);
  // The version is the project's (CMakeLists.txt), written nowhere else.
  NewLabel(panel, "Version", QStringLiteral("Version " KELVANE_VERSION), 88, 40);
  NewLabel(panel, "Copyright", QStringLiteral("Written by the Kelvane team"), 16, 80);
  NewLabel(panel, "Comments", QStringLiteral("Chat on your network, no server"), 16, 104);
  label1_ = NewLabel(panel, "Label1", kHomePage, 16, 128);
  QPalette link = label1_->palette();
  link.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label1_->setPalette(link);
  label1_->setCursor(Qt::PointingHandCursor);
  // QLabel has no signal for a plain click, so the dialog watches the label's mouse events itself.
  label1_->installEventFilter(this);

  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setObjectName(QStringLiteral("OKButton"));
  okButton_->setGeometry(111, 180, 75, 25);
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, [this] { done(1); });
  setTabOrder(panel, okButton_);
  okButton_->setFocus();
}

// A pressed mouse button keeps sending its events to the label even when the pointer leaves it.
// The release therefore counts only inside the label, and dragging away before letting go cancels
// the click.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label1_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      label1_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    Label1Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::Label1Click() {
  // The visible text is also the address, so changing the label changes what is opened. With the
  // default function this call can run other events for up to five seconds.
  const unsigned code = open_(label1_->text());
  if (const std::optional<QString> text = ShellErrorMessage(code)) message_(this, *text);
}

// exec() and done() both pass through here. The position is set before the window appears and read
// before it disappears. The isVisible() checks keep a repeated show from moving an open window,
// and a repeated hide from storing a position again.
void TAboutBox::setVisible(bool visible) {
  if (visible && !isVisible()) {
    placement_.Showing(this);
  } else if (!visible && isVisible()) {
    placement_.Hiding(this);
  }
  QDialog::setVisible(visible);
}
