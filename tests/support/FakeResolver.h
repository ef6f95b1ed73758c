#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

#include "Resolver.h"

// A resolver that a test controls: each question is answered by `answer` (at once, as the
// event loop is not involved), or held unanswered when it returns nothing, as a name
// server that never replies would. Held questions can be answered later.
class FakeResolver : public IResolver {
 public:
  struct Answer {
    bool found = true;
    QByteArray value;  // the name, or the address
  };
  // Given the question (an address to name, or a host name), what to answer now; nullopt
  // holds it.
  std::function<std::optional<Answer>(const QByteArray& question)> answer = [](const QByteArray&) {
    return std::optional<Answer>(Answer{true, {}});
  };

  int Asked() const { return asked_; }
  // Questions held and not abandoned.
  int Held() const;
  // Answers every held question that is still wanted with a.
  void Release(const Answer& a);

  std::unique_ptr<TLookup> NameOf(const QByteArray& address, NameDone done) override;
  std::unique_ptr<TLookup> AddressOf(const QByteArray& host, AddressDone done) override;

 private:
  struct Question {
    QByteArray text;
    NameDone name;
    AddressDone address;
    std::shared_ptr<bool> wanted;
  };
  std::unique_ptr<TLookup> Ask(Question question);
  void Deliver(const Question& question, const Answer& a);

  int asked_ = 0;
  QList<Question> held_;
};

// A resolver that answers every question at once: no name for any address. For tests
// whose members come from many addresses of 127.0.0.0/8, for which the system's resolver
// would ask a name server each time.
IResolver& NamelessResolver();
