#pragma once

#include <QString>

// Tells the service manager how the host stands (sd_notify); nothing happens when it was
// not started by one (no NOTIFY_SOCKET).
namespace ServiceNotify {

// The host listens: a Type=notify unit is started from now on. status is shown by
// `systemctl status`.
void Ready(const QString& status);
// The host is ending.
void Stopping();

}  // namespace ServiceNotify
