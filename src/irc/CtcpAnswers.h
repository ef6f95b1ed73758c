#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>

#include "IrcText.h"
#include "RateLimit.h"

// What the link answers to a CTCP question, as IRC clients answer: VERSION with the
// bridge's realname, PING with its argument back, the bridges' KELVANE-NAMES with the
// room's own members (BridgeWords.h); anything else goes unanswered. Pure.
struct TCtcpContext {
  QString version;          // the answer to VERSION
  QStringList roomMembers;  // the names of the room's own members
  qsizetype budget = 0;     // bytes of UTF-8 one answer (the whole CTCP) may take
};
// The texts of the NOTICEs that answer `question`, each a whole CTCP ("\x01VERSION ...\x01");
// none for a question the link does not answer.
QStringList AnswerCtcp(const TCtcp& question, const TCtcpContext& context);

// How many questions get an answer: `all` in all and `perNick` from one nick (its key); the
// rest are dropped, so that a storm of questions takes little of the link's pace.
class TCtcpAllowance {
 public:
  TCtcpAllowance(TRate all, TRate perNick) : perNick_(perNick), all_(all) {}
  // Whether a question of nick's may be answered at now (spending the allowance).
  bool Allow(const QString& nick, std::chrono::milliseconds now);

 private:
  TRate perNick_;
  TRateLimit all_;
  QHash<QString, TRateLimit> nicks_;  // those not back to their full allowance
};
