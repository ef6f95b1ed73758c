/*
 * Tests the link's settings one by one and returns the first problem found as a line of text, or
 * nothing when they all pass. The nick comes first, then TLS support, then the CA file, which is
 * opened only when one is named.
 */
#include "IrcSettings.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

namespace {

// RFC 2812's nick: a letter or special first, then letters, digits, specials or '-'.
bool IsNickAllowed(const QString& nick) {
  if (nick.isEmpty() || nick.size() > 30) return false;
  const QString specials = QStringLiteral("[]\\`_^{|}");
  for (qsizetype i = 0; i < nick.size(); ++i) {
    const QChar c = nick[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool more = (c >= u'0' && c <= u'9') || c == u'-';
    // Position matters only for digits and '-': "a-1" passes, while "1a" and "-a" fail at i == 0.
    // The letter ranges are ASCII, so "é" fails anywhere.
    if (!letter && !specials.contains(c) && (i == 0 || !more)) return false;
  }
  return true;
}

std::optional<QString> CheckCaFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read the CA file \"%1\": %2").arg(path, file.errorString());
  }
  // The list is empty both for an empty file and for one without a readable PEM block; a single
  // certificate is enough to pass.
  if (QSslCertificate::fromDevice(&file, QSsl::Pem).isEmpty()) {
    return QStringLiteral("the CA file \"%1\" holds no PEM certificate").arg(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> CheckIrcSettings(const TIrcSettings& settings) {
  if (!IsNickAllowed(settings.nick)) {
    return QStringLiteral(
               "the IRC nick \"%1\" is not one IRC allows (a letter first; letters, digits, - "
               "and []\\`_^{|}; at most 30)")
        .arg(settings.nick);
  }
  if (settings.target.tls && !QSslSocket::supportsSsl()) {
    return QStringLiteral("ircs:// needs TLS, which this Qt cannot do (%1)")
        .arg(QSslSocket::activeBackend());
  }
  if (!settings.caFile.isEmpty()) {
    if (std::optional<QString> problem = CheckCaFile(settings.caFile)) return problem;
  }
  return std::nullopt;
}
