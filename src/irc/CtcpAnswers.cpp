#include "CtcpAnswers.h"

#include "BridgeWords.h"
#include "LineSplitter.h"
#include "OutsideText.h"

namespace {

// Nicks remembered before those back at their full allowance are forgotten.
constexpr qsizetype kRememberedNicks = 256;

}  // namespace

QStringList AnswerCtcp(const TCtcp& question, const TCtcpContext& context) {
  if (question.command == u"VERSION") return {FormCtcp(question.command, context.version)};
  if (question.command == u"PING") {
    // Back as it came, but never a second CTCP or a line of its own.
    return {FormCtcp(question.command, OutsideText::Clean(question.argument.left(64)))};
  }
  if (question.command == QString::fromUtf16(kNamesCtcp)) {
    const qsizetype frame = Utf8Size(FormCtcp(question.command, QStringLiteral("x"))) - 1;
    QStringList answers;
    for (const QString& part : FormNamesAnswer(context.roomMembers, context.budget - frame))
      answers.append(FormCtcp(question.command, part));
    return answers;
  }
  return {};
}

bool TCtcpAllowance::Allow(const QString& nick, std::chrono::milliseconds ms) {
  const TRateLimit::Clock::time_point now(ms);  // the bucket's clock, from the link's
  if (nicks_.size() > kRememberedNicks) {
    nicks_.removeIf([now](auto entry) { return entry.value().Full(now); });
  }
  auto found = nicks_.find(nick);
  if (found == nicks_.end()) {
    if (nicks_.size() > kRememberedNicks) return false;  // too many asking: nobody new
    found = nicks_.insert(nick, TRateLimit(perNick_));
  }
  // Spent only when both allow it: a question refused costs nobody's share.
  if (found->NextAllowed(now) > now || all_.NextAllowed(now) > now) return false;
  found->Take(now);
  all_.Take(now);
  return true;
}
