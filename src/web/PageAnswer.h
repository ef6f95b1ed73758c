#pragma once

#include <QByteArray>

#include "HttpHead.h"
#include "PageFiles.h"

// What the page's port answers to one request. It answers GET and HEAD only, from the
// built-in files; "/ws" is the WebSocket, taken only as an upgrade from the page's own
// origin. Every answer carries the page's security headers and closes the connection.

// The headers every answer carries: the Content-Security-Policy (nothing but the page's
// own scripts, styles, images and connections; no frames, no base, no forms sent
// elsewhere), nosniff, no referrer, no framing.
QByteArray PageSecurityHeaders();

// The whole response for a status without a body of its own (400, 403, 404, ...); HEAD
// gets it without the body.
QByteArray StatusResponse(int status, bool head = false);

struct TPageRequest {
  THttpHead head;
  bool tls = false;           // the port speaks TLS: the page's origin is https://
  bool roomForSocket = true;  // another WebSocket from this address may be taken
  QByteArray config;          // the body of /config.json
};

struct TPageAnswer {
  bool upgrade = false;  // hand the connection, unread, to the WebSocket server
  QByteArray response;   // otherwise: everything to send before closing
};

TPageAnswer AnswerPageRequest(const TPageRequest& request, const TPageFiles& files);

// Whether `origin` (a request's Origin field) is the page's own: the scheme of the port
// and the host (and port) that the browser asked for, in its Host field.
bool IsPageOrigin(const QByteArray& origin, const QByteArray& host, bool tls);
