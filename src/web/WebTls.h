#pragma once

#include <QString>
#include <optional>

#include "WebSettings.h"

// Reads the page's certificate (PEM: the certificate, then the rest of its chain) and its
// private key (PEM, unencrypted: RSA, EC or Ed25519) into tls. The sentence that says what
// is wrong when they cannot be used, TLS itself missing included.
std::optional<QString> ReadWebTls(const QString& certificateFile, const QString& keyFile,
                                  TWebTls& tls);
