#pragma once

#include <QtGlobal>

// A non-blocking TCP socket listening on every local IPv4 address at port, with the
// system's longest queue of pending connections (members that arrive together are
// not dropped and retried seconds later) and SO_REUSEADDR (a host restarted at once
// can listen again). Throws ESocketError ('socket', 'bind' or 'listen' API).
int OpenListeningSocket(quint16 port);
