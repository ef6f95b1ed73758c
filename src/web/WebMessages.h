#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "WebHistory.h"
#include "WebLine.h"

// The messages between the page and the host over the WebSocket: one JSON object per text
// message, its kind in "t".
//
// From the page:
//   {"t":"join","name":N,"pass":P?,"last":SEQ?,"run":R?}   join; with last and run, the
//        page was in the room before and wants what it missed after seq SEQ of run R
//   {"t":"resume","token":T,"last":SEQ,"run":R}  come back after a drop, as the person
//        the welcome's token names
//   {"t":"say","id":ID,"text":X,"act":B?}     a line (an action), once per id
//   {"t":"older","before":SEQ}                older events than SEQ
//   {"t":"search","q":X,"name":N?,"from":MS?,"until":MS?,"before":SEQ?}
//   {"t":"leave"}                             the person leaves (the page is closing)
//
// From the host:
//   {"t":"welcome","run":R,"token":T,"name":N,"people":[...],"peopleSeq":SEQ,
//    "resumed":B,"replay":B,"history":B}      in the room; people as of SEQ; replay: the
//        events after the page's last follow (else the latest few)
//   {"t":"refused","why":W,"text":X}          not joined (W: "name", "passphrase",
//        "attempts", "full"); the page may try again
//   {"t":"wait"}                              joined, waiting for its turn to come in
//   {"t":"expired"}                           the token is no longer known: join again
//   {"t":"ev","seq":SEQ,"ms":UTC,"k":K,"src":S,"name":N,"text":X?,"id":ID?}
//        an event (K: "say", "act", "in", "out"; S: "member", "irc", "web"); a browser
//        person's line carries the page's id for it
//   {"t":"gap","after":SEQ,"until":SEQ}       events in between cannot be replayed
//   {"t":"live","seq":SEQ}                    the replay is over; events come as they happen
//   {"t":"older","before":SEQ,"lines":[ev...],"more":B}
//   {"t":"found","results":[{"ev":ev,"spans":[[START,LENGTH],...]}],"more":B,"error":X?}
//   {"t":"dup","id":ID,"seq":SEQ}             that line was taken already, as SEQ
//   {"t":"bad","id":ID,"text":X}              that line cannot be taken (empty, too long)
//   {"t":"hb"}                                a heartbeat, when nothing else was sent
namespace WebMessages {

struct TFromPage {
  enum class EKind { Join, Resume, Say, Older, Search, Leave };
  EKind kind = EKind::Leave;
  QString name, passphrase, token, run, id, text;
  std::optional<quint64> last;
  bool action = false;
  quint64 before = 0;
  TWebQuery query;
};

// The message a page sent, or nothing when it is not one of the above (wrong JSON, an
// unknown kind, a field of the wrong type).
std::optional<TFromPage> Read(const QString& message);

QString Event(const TWebLine& line, const QString& lineId = {});

struct TWelcome {
  QString run, token, name;
  QStringList people;
  quint64 peopleSeq = 0;
  bool resumed = false, replay = false, history = false;
};
QString Welcome(const TWelcome& welcome);
QString Refused(const QString& why, const QString& text);
QString Wait();
QString Expired();
QString Gap(quint64 after, quint64 until);
QString Live(quint64 seq);
// events: messages made by Event(), oldest first.
QString Older(quint64 before, const QStringList& events, bool more);
QString Found(const QList<TWebFound>& found, bool more, const QString& error);
QString Duplicate(const QString& id, quint64 seq);
QString Bad(const QString& id, const QString& text);
QString Heartbeat();

}  // namespace WebMessages
