/*
 * Attaching always fails here: *failure, which must not be null, gets the refusal.
 */
#include "IrcLink.h"

std::unique_ptr<IRoomLink> AttachIrcLink(THostSide&, const TCodePage&, const TIrcLinkSettings&,
                                         QString* failure) {
  *failure = QStringLiteral("the IRC link is not built into this program yet");
  return nullptr;
}
