#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Hub.h"

// Where a script's choices come from: a seeded generator (a property test) or the bytes
// of an input (a fuzz target).
class IChoices {
 public:
  virtual ~IChoices() = default;
  // A number in [0, n); 0 once the choices have run out.
  virtual int Pick(int n) = 0;
  virtual bool Exhausted() const = 0;
};

class SeededChoices : public IChoices {
 public:
  explicit SeededChoices(std::uint32_t seed, int budget = 400) : random_(seed), left_(budget) {}
  int Pick(int n) override;
  bool Exhausted() const override { return left_ <= 0; }

 private:
  std::mt19937 random_;
  int left_;
};

class ByteChoices : public IChoices {
 public:
  ByteChoices(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Pick(int n) override;
  bool Exhausted() const override { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A model of a host's relays that nest, run against the real host side over loopback.
//
// A script (made from the choices as it runs) lets members arrive (each from an address
// of its own) and leave, members and the host's user say lines, and members fail: reset
// by their side and noticed by the host's system but not yet by the host, so that the
// next relay's send to them fails inside its loop and runs their departure there, nested;
// several failed at once nest inside each other. Every error box the host shows runs a
// few more steps of the script inside it (as a box that lets events run would), so
// relays, arrivals, departures and event loops nest inside relays too.
//
// Beside it a plain reference, written apart from the program, says what every member
// must receive: each message posted for the members listed at that moment (a departure
// counts as posted when it begins, and the leaving member is no longer listed from
// then on), in the order of posting, exactly once. At the end each member that stayed
// must have received exactly that, the host must list exactly the members that stayed,
// and its error boxes must be the ones the reference expects, in order.
class RelayModel {
 public:
  RelayModel();
  ~RelayModel();
  RelayModel(const RelayModel&) = delete;
  RelayModel& operator=(const RelayModel&) = delete;

  // Runs one script; empty when everything matched, else what did not and the steps.
  std::string Run(IChoices& choices);

 private:
  struct Member;
  struct Step;

  // Planning: the reference, step by step; error boxes get the steps they will run.
  // Plans `steps` steps into out; `settle`: then a relay that finds out what failed.
  void PlanScript(IChoices& choices, int depth, int steps, std::vector<Step>& out, bool settle);
  Step ChooseStep(IChoices& choices, int depth);
  void Plan(Step& step, IChoices& choices, int depth);
  void Post(const QByteArray& message, int skip);
  void Relay(const QByteArray& message, int skip, const char* failure, IChoices& choices,
             int depth);
  void Depart(int member, IChoices& choices, int depth);
  void Box(const char* text, IChoices& choices, int depth);

  // Running the same steps against the host.
  void Execute(const Step& step);
  void OnBox(const QByteArray& text);
  TCustomWinSocket* ConnectionOf(const Member& member) const;
  void ReadAll();
  QByteArray Compare();

  std::unique_ptr<Hub> hub_;
  std::vector<Member> members_;              // in the host's order of connections
  QList<QByteArray> names_;                  // the reference's name list
  std::vector<int> nameOwners_;              // the member of each name
  QList<QByteArray> boxes_;                  // the boxes the reference expects
  QList<QByteArray> actual_;                 // the boxes the host showed
  std::vector<std::vector<Step>> boxSteps_;  // what each box runs, in the order shown
  size_t nextBox_ = 0;
  QList<QByteArray> log_;
  QByteArray trouble_;
  int lines_ = 0;
  int joined_ = 0;
  int broken_ = 0;  // failed by their side, not yet found out by the host
};
