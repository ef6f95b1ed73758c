/*
 * Reports state as newline-separated assignments; the 0 keeps NOTIFY_SOCKET set, so Stopping() can
 * still report after Ready().
 */
#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace ServiceNotify {

void Ready(const QString& status) {
  const QByteArray state = "READY=1\nSTATUS=" + status.toUtf8();
  sd_notify(0, state.constData());
}

void Stopping() {
  sd_notify(0, "STOPPING=1");
}

}  // namespace ServiceNotify
