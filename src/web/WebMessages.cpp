/*
 * Translates between the JSON text on the WebSocket and the host's own types, keeping no state
 * between calls. Read goes one way: it parses a page's text, finds the kind in "t" and lets
 * ReadFields fill in the fields that kind has, giving nothing at all if one of them has the wrong
 * type. The other functions go the opposite way, each building one message, mostly as a
 * QJsonObject that Text writes out. Event and Found share EventObject, so an event has the same
 * form in the feed and in search results.
 */
#include "WebMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace WebMessages {

namespace {

using EKind = TFromPage::EKind;

// QJsonDocument does the escaping, so names and lines may hold quotes or line breaks without
// breaking the message.
QString Text(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A seq or a time: a whole number from 0 to 2^53 (what JavaScript holds exactly).
std::optional<qint64> Number(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // The range is tested before the cast, since converting a double that qint64 cannot hold is
  // undefined. The last test refuses fractions: 3.5 becomes 3, which differs.
  if (number < 0 || number > 9007199254740992.0 || number != double(qint64(number))) {
    return std::nullopt;
  }
  return qint64(number);
}

// Reads the optional field `key` into `into` with `read`; false when it is there but wrong.
template <typename T, typename Read>
bool Optional(const QJsonObject& object, const char* key, Read read, T& into) {
  const QJsonValue value = object.value(QLatin1String(key));
  // A field that is absent or null leaves `into` as it was, so the defaults of TFromPage hold; for
  // `last`, an empty optional stays distinct from a seq of 0.
  if (value.isUndefined() || value.isNull()) return true;
  const auto got = read(value);
  if (!got) return false;
  into = *got;
  return true;
}

std::optional<QString> String(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

std::optional<bool> Bool(const QJsonValue& value) {
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

std::optional<quint64> Seq(const QJsonValue& value) {
  const std::optional<qint64> number = Number(value);
  if (!number) return std::nullopt;
  return quint64(*number);
}

// The page has no say in query.limit, which keeps its default of 50. When a field is wrong the
// query may be half filled, and Read then discards the whole message.
bool ReadSearch(const QJsonObject& object, TFromPage& message) {
  TWebQuery& query = message.query;
  std::optional<qint64> from, until;
  const bool ok =
      Optional(object, "q", String, query.text) && Optional(object, "name", String, query.name) &&
      Optional(object, "from", Number, from) && Optional(object, "until", Number, until) &&
      Optional(object, "before", Seq, query.beforeSeq);
  query.fromUtcMs = from;
  query.untilUtcMs = until;
  return ok;
}

// Checks types only, not presence: {"t":"say"} passes with an empty id and text and action false,
// so whoever uses the message must check for what it needs.
bool ReadFields(const QJsonObject& object, TFromPage& message) {
  switch (message.kind) {
    case EKind::Join:
      return Optional(object, "name", String, message.name) &&
             Optional(object, "pass", String, message.passphrase) &&
             Optional(object, "last", Seq, message.last) &&
             Optional(object, "run", String, message.run);
    case EKind::Resume:
      return Optional(object, "token", String, message.token) &&
             Optional(object, "last", Seq, message.last) &&
             Optional(object, "run", String, message.run);
    case EKind::Say:
      return Optional(object, "id", String, message.id) &&
             Optional(object, "text", String, message.text) &&
             Optional(object, "act", Bool, message.action);
    case EKind::Older:
      return Optional(object, "before", Seq, message.before);
    case EKind::Search:
      return ReadSearch(object, message);
    case EKind::Leave:
      return true;
  }
  // Reached only by a value outside the enum. With no default case above, a compiler can warn when
  // a new kind is not handled.
  return false;
}

// These words are part of the protocol the page reads, so a change here needs the same change in
// the page.
const char* KindName(TWebLineKind kind) {
  switch (kind) {
    case TWebLineKind::Line:
      return "say";
    case TWebLineKind::Action:
      return "act";
    case TWebLineKind::Arrival:
      return "in";
    case TWebLineKind::Departure:
      return "out";
  }
  return "say";
}

const char* SourceName(TWebSource source) {
  switch (source) {
    case TWebSource::Member:
      return "member";
    case TWebSource::Irc:
      return "irc";
    case TWebSource::Browser:
      return "web";
  }
  return "member";
}

// Seqs are cast to qint64, as QJsonValue has no unsigned 64-bit form. Arrivals and departures
// carry no "text" key at all, and "id" appears only when there is a line id.
QJsonObject EventObject(const TWebLine& line, const QString& lineId) {
  QJsonObject object{{"t", "ev"},
                     {"seq", qint64(line.seq)},
                     {"ms", line.utcMs},
                     {"k", KindName(line.kind)},
                     {"src", SourceName(line.source)},
                     {"name", line.name}};
  if (line.kind == TWebLineKind::Line || line.kind == TWebLineKind::Action) {
    object.insert("text", line.text);
  }
  if (!lineId.isEmpty()) object.insert("id", lineId);
  return object;
}

}  // namespace

std::optional<TFromPage> Read(const QString& message) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  static const QHash<QString, EKind> kinds = {{"join", EKind::Join},     {"resume", EKind::Resume},
                                              {"say", EKind::Say},       {"older", EKind::Older},
                                              {"search", EKind::Search}, {"leave", EKind::Leave}};
  // A "t" that is missing or not a string becomes an empty string, which matches no kind, so the
  // message is refused like one of an unknown kind.
  const auto kind = kinds.constFind(object.value("t").toString());
  if (kind == kinds.constEnd()) return std::nullopt;
  TFromPage read;
  read.kind = kind.value();
  if (!ReadFields(object, read)) return std::nullopt;
  return read;
}

QString Event(const TWebLine& line, const QString& lineId) {
  return Text(EventObject(line, lineId));
}

QString Welcome(const TWelcome& welcome) {
  return Text({{"t", "welcome"},
               {"run", welcome.run},
               {"token", welcome.token},
               {"name", welcome.name},
               {"people", QJsonArray::fromStringList(welcome.people)},
               {"peopleSeq", qint64(welcome.peopleSeq)},
               {"resumed", welcome.resumed},
               {"replay", welcome.replay},
               {"history", welcome.history}});
}

QString Refused(const QString& why, const QString& text) {
  return Text({{"t", "refused"}, {"why", why}, {"text", text}});
}

QString Wait() {
  return QStringLiteral(R"({"t":"wait"})");
}

QString Expired() {
  return QStringLiteral(R"({"t":"expired"})");
}

// Both ends are exclusive: after 10 and until 15 says that 11 to 14 are missing.
QString Gap(quint64 after, quint64 until) {
  return Text({{"t", "gap"}, {"after", qint64(after)}, {"until", qint64(until)}});
}

QString Live(quint64 seq) {
  return Text({{"t", "live"}, {"seq", qint64(seq)}});
}

// The events are JSON text already and are joined as they are, without being parsed again, so each
// must be a complete object from Event(). They are put in by the last arg() on purpose: a person's
// text may contain something like %2, which a later arg() would take for a place to fill.
QString Older(quint64 before, const QStringList& events, bool more) {
  return QStringLiteral(R"({"t":"older","before":%1,"more":%2,"lines":[%3]})")
      .arg(before)
      .arg(more ? QLatin1String("true") : QLatin1String("false"))
      .arg(events.join(u','));
}

QString Found(const QList<TWebFound>& found, bool more, const QString& error) {
  QJsonArray results;
  for (const TWebFound& one : found) {
    QJsonArray spans;
    // A match of 3 units at position 4 goes out as [4,3]. The units are UTF-16, which is also how
    // JavaScript indexes strings, so the page can use them directly.
    for (const TWebSpan& span : one.spans) spans.append(QJsonArray{span.start, span.length});
    results.append(QJsonObject{{"ev", EventObject(one.line, {})}, {"spans", spans}});
  }
  QJsonObject object{{"t", "found"}, {"results", results}, {"more", more}};
  // The key is present only on failure, so the page can tell a failed search from one that found
  // nothing.
  if (!error.isEmpty()) object.insert("error", error);
  return Text(object);
}

// Returns the seq the line was first taken under, so a page that resent it can match its own id to
// the event.
QString Duplicate(const QString& id, quint64 seq) {
  return Text({{"t", "dup"}, {"id", id}, {"seq", qint64(seq)}});
}

// The id is sent back so that the page knows which of its lines was turned down.
QString Bad(const QString& id, const QString& text) {
  return Text({{"t", "bad"}, {"id", id}, {"text", text}});
}

QString Heartbeat() {
  return QStringLiteral(R"({"t":"hb"})");
}

}  // namespace WebMessages
