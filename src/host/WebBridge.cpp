/*
 * Lets browser people take part in a chat room through a web server it owns. The server calls in
 * to check a name, enter, speak and leave, and these become remote participant calls on the room,
 * with text encoded to its code page. In the other direction, room events are decoded, cleaned and
 * given to the server for the pages.
 */
#include "WebBridge.h"

#include "EventNames.h"
#include "HostSide.h"
#include "OutsideText.h"

TWebBridge::TWebBridge(THostSide& room, const TCodePage& codePage, const TWebSettings& settings,
                       IWebHistory* history)
    : room_(room), codePage_(codePage), server_(*this, settings, history) {
  room_.AddRoomListener(this);
}

TWebBridge::~TWebBridge() {
  Finish();
}

std::optional<QString> TWebBridge::Start() {
  return server_.Start();
}

void TWebBridge::Finish() {
  // Makes a second call harmless: the destructor calls this again after an explicit Finish.
  if (!listening_) return;
  listening_ = false;
  room_.RemoveRoomListener(this);
  server_.Finish();
}

QString TWebBridge::NameRefusal(const QString& name) const {
  // A round trip through the code page shows whether the name survives. With Shift_JIS, "José"
  // comes back without its é, so it differs and is refused.
  if (codePage_.Decode(codePage_.Encode(name)) != name) {
    const QString charset = codePage_.Encoding() == TEncoding::System
                                ? QString::fromLatin1(TCodePage::SystemCharsetName())
                                : TCodePage::Caption(codePage_.Encoding());
    // Both values go in with one arg call, so a "%1" typed inside the name is not itself replaced.
    return QStringLiteral(
               "The room writes names in %1, which cannot hold every character of "
               "\u201c%2\u201d: choose another name.")
        .arg(charset, name);
  }
  const TNameList& names = room_.Names();
  for (int i = 0; i < names.Count(); ++i) {
    // Letter case ignored: a member's list removes a departed name whatever its case.
    if (codePage_.Decode(names.Caption(i)).compare(name, Qt::CaseInsensitive) == 0) {
      return QStringLiteral("The name \u201c%1\u201d is already in the room.").arg(name);
    }
  }
  // An empty string means the name is accepted.
  return {};
}

quint64 TWebBridge::Enter(const QString& name) {
  // Does not check the name again, so NameRefusal has to come first. The id returned is what Leave
  // and Say expect.
  return room_.AddRemote(codePage_.Encode(name), TRoomSource::Browser);
}

void TWebBridge::Leave(quint64 participant) {
  room_.RemoveRemote(participant);
}

void TWebBridge::Say(quint64 participant, const QString& name, const QString& text, bool action) {
  room_.RelayRemote(TRoomSource::Browser, participant, codePage_.Encode(name),
                    codePage_.Encode(text), action);
}

QStringList TWebBridge::People() const {
  QStringList people;
  const TNameList& names = room_.Names();
  for (int i = 0; i < names.Count(); ++i) {
    people.append(OutsideText::Clean(codePage_.Decode(names.Caption(i))));
  }
  return people;
}

quint64 TWebBridge::NextSequence() const {
  return room_.NextSequence();
}

// No source is filtered out here, unlike on the IRC side, so events caused by browser people go to
// the pages too.
void TWebBridge::RoomEvent(const TRoomEvent& event) {
  TWebLine line;
  line.seq = event.seq;
  line.utcMs = event.utcMs;
  line.kind = KindAs<TWebLineKind>(event.kind);
  line.source = SourceAs<TWebSource>(event.source);
  // A member's bytes reach the members unchanged; the page shows them by the rule for text
  // from outside, so that nothing in a line hides or reorders the text around it.
  line.name = OutsideText::Clean(codePage_.Decode(event.name));
  line.text = OutsideText::Clean(codePage_.Decode(event.text));
  line.participant = event.participant;
  server_.Hear(line);
}
