/*
 * Decides the answer to one parsed request without touching a connection. AnswerPageRequest checks
 * the Host field, then sends "/ws" to AnswerUpgrade, and otherwise checks the method and picks the
 * configuration or a built-in file. The result is either permission to hand the connection over or
 * complete response bytes, which Response assembles with the shared headers.
 */
#include "PageAnswer.h"

namespace {

QByteArray ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Content-Length is the body's size even when head drops the body, as HTTP allows for HEAD. extra
// must be empty or whole header lines ending in CR LF, because "Connection: close" follows it
// directly.
QByteArray Response(int status, const QByteArray& type, const QByteArray& body, bool head,
                    const QByteArray& extra = {}) {
  QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) +
                        "\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
                        PageSecurityHeaders() + extra + "Connection: close\r\n\r\n";
  if (!head) response += body;
  return response;
}

bool IsUpgradeRequest(const THttpHead& head) {
  return head.FieldHasToken("Upgrade", "websocket") && head.FieldHasToken("Connection", "upgrade");
}

// The checks run from the request's form to its origin and last to the room left, so a full room
// is reported only to a well-formed upgrade from the page's origin. A plain GET or HEAD gets 426
// with the protocol to upgrade to; other malformed upgrades get 400.
TPageAnswer AnswerUpgrade(const TPageRequest& request) {
  const THttpHead& head = request.head;
  if (head.method != "GET" || head.version != "HTTP/1.1" || !IsUpgradeRequest(head) ||
      head.Field("Sec-WebSocket-Version") != "13" || !head.HasField("Sec-WebSocket-Key")) {
    if (head.method == "GET" || head.method == "HEAD") {
      return {false, Response(426, "text/plain; charset=utf-8", "A WebSocket only.\n",
                              head.method == "HEAD",
                              "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n")};
    }
    return {false, StatusResponse(400)};
  }
  if (!IsPageOrigin(head.Field("Origin"), head.Field("Host"), request.tls)) {
    return {false, StatusResponse(403)};
  }
  if (!request.roomForSocket) {
    return {false, Response(503, "text/plain; charset=utf-8", "The room is full.\n", false,
                            "Retry-After: 10\r\n")};
  }
  return {true, {}};
}

}  // namespace

QByteArray PageSecurityHeaders() {
  return "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
         "connect-src 'self'; img-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
         "form-action 'none'\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Frame-Options: DENY\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n"
         "Cache-Control: no-cache\r\n";
}

QByteArray StatusResponse(int status, bool head) {
  return Response(status, "text/plain; charset=utf-8", ReasonOf(status) + "\n", head,
                  status == 405 ? "Allow: GET, HEAD\r\n" : "");
}

bool IsPageOrigin(const QByteArray& origin, const QByteArray& host, bool tls) {
  if (origin.isEmpty() || host.isEmpty()) return false;
  const QByteArray own = (tls ? "https://" : "http://") + host;
  return origin.compare(own, Qt::CaseInsensitive) == 0;
}

TPageAnswer AnswerPageRequest(const TPageRequest& request, const TPageFiles& files) {
  const THttpHead& head = request.head;
  // HTTP/1.1 requires the Host field; the page's origin is read from it.
  if (head.version == "HTTP/1.1" && !head.HasField("Host")) return {false, StatusResponse(400)};
  const QByteArray path = head.Path();
  // Comes before the method check, so a POST to "/ws" ends in AnswerUpgrade's 400, not in the 405
  // below.
  if (path == "/ws") return AnswerUpgrade(request);
  const bool isHead = head.method == "HEAD";
  if (head.method != "GET" && !isHead) return {false, StatusResponse(405)};
  if (path == "/config.json") {
    return {false, Response(200, "application/json", request.config, isHead)};
  }
  const TPageFiles::TFile* file = files.Find(path);
  if (!file) return {false, StatusResponse(404, isHead)};
  return {false, Response(200, file->type, file->body, isHead)};
}
