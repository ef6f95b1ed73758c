/*
 * Checks that Qt can do TLS, reads both files, then parses the certificate chain and the key,
 * stopping at the first problem and returning it as a sentence; std::nullopt means success. The
 * caller's tls is filled in steps, chain before key, so use it only after std::nullopt.
 */
#include "WebTls.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>

namespace {

std::optional<QString> ReadFile(const QString& path, const char* what, QByteArray& contents) {
  if (QFileInfo(path).isDir()) {
    return QStringLiteral("cannot read the %1 %2: Is a directory").arg(QLatin1String(what), path);
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read the %1 %2: %3")
        .arg(QLatin1String(what), path, file.errorString());
  }
  // Reads at most 1 MiB (1 << 20 = 1048576 bytes); whatever follows is left out of contents.
  contents = file.read(1 << 20);
  return std::nullopt;
}

QSslKey ReadKey(const QByteArray& pem) {
  // QSslKey wants the algorithm up front, so they are tried in turn until one parses; a key that
  // fits none comes back null.
  for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa, QSsl::Opaque}) {
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) return key;
  }
  return {};
}

}  // namespace

std::optional<QString> ReadWebTls(const QString& certificateFile, const QString& keyFile,
                                  TWebTls& tls) {
  if (!QSslSocket::supportsSsl()) {
    return QStringLiteral("TLS is not available: Qt cannot load OpenSSL (libssl3)");
  }
  QByteArray certificates;
  QByteArray key;
  if (auto problem = ReadFile(certificateFile, "certificate file", certificates)) return problem;
  if (auto problem = ReadFile(keyFile, "key file", key)) return problem;
  tls.chain = QSslCertificate::fromData(certificates, QSsl::Pem);
  if (tls.chain.isEmpty() || tls.chain.first().isNull()) {
    return QStringLiteral("the certificate file %1 holds no PEM certificate").arg(certificateFile);
  }
  tls.key = ReadKey(key);
  if (tls.key.isNull()) {
    return QStringLiteral("the key file %1 holds no unencrypted PEM private key").arg(keyFile);
  }
  return std::nullopt;
}
