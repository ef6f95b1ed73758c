/*
 * Answers lookups from a test's function inside the call that asks, or holds them until Release.
 * Both kinds of lookup pass through Ask as a Question, and the callback that is set tells Deliver
 * which kind it is. The returned handle and the question share one flag; destroying the handle
 * clears it, which abandons a held question.
 */
#include "FakeResolver.h"

#include <utility>

namespace {
class Handle : public IResolver::TLookup {
 public:
  explicit Handle(std::shared_ptr<bool> wanted) : wanted_(std::move(wanted)) {}
  ~Handle() override { *wanted_ = false; }

 private:
  std::shared_ptr<bool> wanted_;
};
}  // namespace

int FakeResolver::Held() const {
  int held = 0;
  for (const Question& question : held_) held += *question.wanted ? 1 : 0;
  return held;
}

void FakeResolver::Deliver(const Question& question, const Answer& a) {
  if (question.name) {
    // A failed name lookup is reported as an empty name, while a failed address lookup gives
    // nullopt and an error text.
    question.name(a.found ? a.value : QByteArray());
  } else if (a.found) {
    question.address(a.value, {});
  } else {
    question.address(std::nullopt,
                     "Windows ｿｹｯﾄｴﾗｰ : Name or service not known (-2) "
                     "('gethostbyname' API)");
  }
}

std::unique_ptr<IResolver::TLookup> FakeResolver::Ask(Question question) {
  ++asked_;
  question.wanted = std::make_shared<bool>(true);
  auto handle = std::make_unique<Handle>(question.wanted);
  // An immediate answer runs the callback before Ask returns, so the asker does not have its
  // handle yet at that moment.
  if (std::optional<Answer> now = answer(question.text)) {
    Deliver(question, *now);
  } else {
    held_.append(question);
  }
  return handle;
}

void FakeResolver::Release(const Answer& a) {
  // Emptying held_ first means that a question asked from within a callback is held for the next
  // Release and does not change the list being walked. The flag is tested just before each
  // delivery, as an earlier callback may have destroyed a later question's handle.
  const QList<Question> held = std::exchange(held_, {});
  for (const Question& question : held) {
    if (*question.wanted) Deliver(question, a);
  }
}

std::unique_ptr<IResolver::TLookup> FakeResolver::NameOf(const QByteArray& address, NameDone done) {
  return Ask({address, std::move(done), {}, {}});
}

std::unique_ptr<IResolver::TLookup> FakeResolver::AddressOf(const QByteArray& host,
                                                            AddressDone done) {
  return Ask({host, {}, std::move(done), {}});
}

IResolver& NamelessResolver() {
  static FakeResolver resolver;
  return resolver;
}
