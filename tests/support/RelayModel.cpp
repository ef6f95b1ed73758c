/*
 * Plays chosen joins, departures, failures and lines against a real host and compares the outcome
 * with a reference. ChooseStep picks a step and Plan applies it to the reference, where Relay,
 * Depart and Box call each other to work out messages, removed names and the steps taken inside
 * error boxes. Execute then does the same steps on the hub, and OnBox runs the steps planned for
 * each box as it opens. Both halves share members_, so a step must be planned before it is
 * executed. Run alternates the two and ends with Compare.
 */
#include "RelayModel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "FakeResolver.h"
#include "TestOptions.h"
#include "TimedReads.h"
#include "Wait.h"

namespace {

using namespace std::chrono_literals;

// Bounds that keep a plan small: members listed at once, joins in a run, and members that have
// failed without the host having noticed yet.
constexpr int kMostListed = 8;
constexpr int kMostJoined = 14;
constexpr int kMostBroken = 4;
constexpr int kDeepest = 3;  // boxes inside boxes inside boxes
constexpr int kAddressNetwork = 9;
constexpr char kCantBroadcast[] = "Can't broadcast a message";
constexpr char kCantSendMessage[] = "Can't send a message";

TSocketOptions ModelOptions() {
  TSocketOptions options = WithoutRateLimits();
  options.messageSpacing = 0ms;  // order is what matters here, and speed
  options.closeDrainLimit = 200ms;
  options.resolver = &NamelessResolver();
  return options;
}

QByteArray Quoted(const QList<QByteArray>& messages, qsizetype from, qsizetype count) {
  QByteArray text;
  for (qsizetype i = from; i < std::min(messages.size(), from + count); ++i) {
    text += (i > from ? " \"" : "\"") + messages[i] + "\"";
  }
  return text.isEmpty() ? "(nothing)" : text;
}

}  // namespace

// Once the choices are used up each answer is 0, which gives a box no chosen steps, so planning
// comes to an end. A question with one possible answer uses up nothing.
int SeededChoices::Pick(int n) {
  if (n <= 1 || left_ <= 0) return 0;
  --left_;
  return int(random_() % unsigned(n));
}

int ByteChoices::Pick(int n) {
  if (n <= 1 || at_ >= size_) return 0;
  return data_[at_++] % n;
}

// Planning fills name, address, state and expected; execution fills peer and received. During
// execution, state is already that of the end of the round's plan.
struct RelayModel::Member {
  QByteArray name;
  QByteArray address;
  RawPeer peer;
  // Broken: the connection is reset but the host has not noticed, so the name is still listed.
  // Gone: the host has dropped it.
  enum State { Listed, Broken, Gone } state = Listed;
  QByteArray expected;  // every message it must receive, in order
  QByteArray received;
};

struct RelayModel::Step {
  enum Kind { Join, Leave, Break, HostLine, Line, Spin } kind = Spin;
  int member = -1;           // Join: the newcomer; Leave, Break, Line: who
  int line = 0;              // HostLine, Line
  qsizetype sentBefore = 0;  // Leave: what the member has been sent by then

  QByteArray Describe() const {
    const QByteArray who = "m" + QByteArray::number(member);
    switch (kind) {
      case Join:
        return "join " + who;
      case Leave:
        return who + " leaves";
      case Break:
        return who + " fails";
      case HostLine:
        return "host says L" + QByteArray::number(line);
      case Line:
        return who + " says L" + QByteArray::number(line);
      case Spin:
        return "events run";
    }
    return {};
  }
};

RelayModel::RelayModel() : hub_(std::make_unique<Hub>(ModelOptions())) {
  hub_->window.onError = [this](const QByteArray& text) { OnBox(text); };
}

// A box raised while the hub is being destroyed must not call back into this object.
RelayModel::~RelayModel() {
  hub_->window.onError = nullptr;
}

// ---- the reference ----

RelayModel::Step RelayModel::ChooseStep(IChoices& choices, int depth) {
  std::vector<int> listed;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].state == Member::Listed) listed.push_back(int(i));
  }
  Step step;
  // Needs a listed member; the kinds that use it are offered only when there is one.
  auto anyListed = [&] { return listed[size_t(choices.Pick(int(listed.size())))]; };
  std::vector<Step::Kind> kinds{Step::HostLine};
  // A kind entered twice is twice as likely to be picked.
  if (!listed.empty()) kinds.insert(kinds.end(), {Step::Line, Step::Line, Step::Break});
  if (broken_ >= kMostBroken) kinds.pop_back();
  // Nothing that lets the host's event loop run while a member has failed unnoticed: the
  // loop would find it out in an order of its own. A relay finds it first.
  if (broken_ == 0) {
    if (joined_ < kMostJoined && int(listed.size()) < kMostListed) {
      kinds.insert(kinds.end(), {Step::Join, Step::Join});
    }
    if (!listed.empty()) kinds.push_back(Step::Leave);
    if (depth > 0) kinds.push_back(Step::Spin);
  }
  step.kind = kinds[size_t(choices.Pick(int(kinds.size())))];
  switch (step.kind) {
    case Step::Join:
      step.member = int(members_.size());
      break;
    case Step::Leave:
    case Step::Break:
    case Step::Line:
      step.member = anyListed();
      break;
    case Step::HostLine:
    case Step::Spin:
      break;
  }
  if (step.kind == Step::HostLine || step.kind == Step::Line) step.line = ++lines_;
  return step;
}

void RelayModel::PlanScript(IChoices& choices, int depth, int steps, std::vector<Step>& out,
                            bool settle) {
  // Each step is planned before the next is chosen, so that the choice sees the members as they
  // will be by then.
  for (int i = 0; i < steps; ++i) {
    out.push_back(ChooseStep(choices, depth));
    Plan(out.back(), choices, depth);
  }
  if (settle && broken_ > 0) {
    // Whatever failed here is found out here, by a relay.
    Step line;
    line.kind = Step::HostLine;
    line.line = ++lines_;
    out.push_back(line);
    Plan(out.back(), choices, depth);
  }
}

void RelayModel::Plan(Step& step, IChoices& choices, int depth) {
  switch (step.kind) {
    case Step::Join: {
      Member member;
      member.name = "m" + QByteArray::number(step.member);
      member.address = MachineAddress(kAddressNetwork, joined_++);
      // Taken before the newcomer's own name is added; that one reaches it through the relay
      // below. A third member thus expects Enter:m0, Enter:m1, Enter:m2.
      for (const QByteArray& name : names_) member.expected += "Enter:" + name;  // the roster
      members_.push_back(std::move(member));
      names_.append(members_.back().name);
      nameOwners_.push_back(step.member);
      Relay("Enter:" + members_.back().name, -1, kCantBroadcast, choices, depth);
      break;
    }
    case Step::Leave:
      // Noted before the departure is relayed: Execute reads this many bytes before it closes the
      // connection.
      step.sentBefore = members_[size_t(step.member)].expected.size();
      members_[size_t(step.member)].state = Member::Gone;
      Depart(step.member, choices, depth);
      break;
    case Step::Break:
      members_[size_t(step.member)].state = Member::Broken;
      // The name stays in names_ and nobody is told; the next relay that reaches the member finds
      // the failure.
      ++broken_;
      break;
    case Step::HostLine: {
      bool anyone = false;
      // A host line with nobody connected sends nothing and opens no box. A broken member still
      // counts as connected.
      for (const Member& member : members_) anyone = anyone || member.state != Member::Gone;
      if (anyone) {
        Relay("Message:<Host> L" + QByteArray::number(step.line), -1, kCantSendMessage, choices,
              depth);
      }
      break;
    }
    case Step::Line: {
      const Member& sender = members_[size_t(step.member)];
      Relay("Message:<" + sender.name + "> L" + QByteArray::number(step.line), step.member,
            kCantBroadcast, choices, depth);
      break;
    }
    case Step::Spin:
      break;
  }
}

void RelayModel::Post(const QByteArray& message, int skip) {
  for (size_t i = 0; i < members_.size(); ++i) {
    // Broken members are given the message too, which does no harm because Compare looks at listed
    // ones only.
    if (int(i) != skip && members_[i].state != Member::Gone) members_[i].expected += message;
  }
}

void RelayModel::Relay(const QByteArray& message, int skip, const char* failure, IChoices& choices,
                       int depth) {
  // Everyone gets the message before any failure is handled, so the exits that follow come after
  // it. Say m0 is listed, m1 and m2 are broken, and the host says L1: m0 expects L1, Exit:m1,
  // Exit:m2. The relay of Exit:m1 finds m2, so its broadcast box opens first and the box for the
  // host's line last.
  Post(message, skip);
  // Members that arrive meanwhile (inside a box) are passed too: they took nothing of it.
  for (size_t i = 0; i < members_.size(); ++i) {
    if (int(i) == skip || members_[i].state != Member::Broken) continue;
    // Marked before Depart, whose own relay would otherwise find the same member again.
    members_[i].state = Member::Gone;
    --broken_;
    Depart(int(i), choices, depth);
    Box(failure, choices, depth);
  }
}

void RelayModel::Depart(int member, IChoices& choices, int depth) {
  for (qsizetype i = 0; i < names_.size(); ++i) {
    if (nameOwners_[size_t(i)] != member) continue;
    const QByteArray name = names_[i];
    // Removed before the exit is relayed, so that a member joining inside a box gets a roster
    // without this name.
    names_.removeAt(i);
    nameOwners_.erase(nameOwners_.begin() + i);
    Relay("Exit:" + name, member, kCantBroadcast, choices, depth);
    return;
  }
}

void RelayModel::Box(const char* text, IChoices& choices, int depth) {
  boxes_.append(text);
  // Slots are taken in the order in which boxes open, and OnBox uses them in that order. A box at
  // the greatest depth keeps an empty slot so that the pairing holds. The slot is addressed by
  // index because planning the inside can add more.
  const size_t box = boxSteps_.size();
  boxSteps_.emplace_back();
  if (depth >= kDeepest) return;
  std::vector<Step> inside;
  PlanScript(choices, depth + 1, choices.Pick(3), inside, true);
  boxSteps_[box] = std::move(inside);
}

// ---- the program ----

TCustomWinSocket* RelayModel::ConnectionOf(const Member& member) const {
  TServerSocket& server = hub_->host.ServerSock();
  for (int i = 0; i < server.ActiveConnections(); ++i) {
    TCustomWinSocket* socket = server.Connections(i);
    // The address identifies the member, as each one joins from its own.
    if (socket->Connected() && socket->RemoteAddress() == member.address) return socket;
  }
  return nullptr;
}

void RelayModel::ReadAll() {
  for (Member& member : members_) {
    if (!member.peer.Valid()) continue;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(member.peer.Fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      member.received.append(buffer, n);
    }
  }
}

void RelayModel::Execute(const Step& step) {
  log_.push_back(step.Describe());
  // After the first trouble steps are still logged but no longer carried out.
  if (!trouble_.isEmpty()) return;
  Member* member = step.member >= 0 ? &members_[size_t(step.member)] : nullptr;
  switch (step.kind) {
    case Step::Join: {
      try {
        member->peer = hub_->Join({}, member->address.constData());
      } catch (const std::runtime_error& error) {
        trouble_ = QByteArray(error.what());
        break;
      }
      member->peer.Send("Enter:" + member->name);
      // Waits for the listing, so that later steps meet the same names as in the plan.
      if (!WaitUntil([&] { return hub_->Names().contains(member->name); })) {
        trouble_ = "the host did not list " + member->name;
      }
      break;
    }
    case Step::Leave: {
      // Closing with unread bytes would send a reset, which the host would take for a failure
      // instead of a departure.
      WaitUntil([&] {
        ReadAll();
        return member->received.size() >= step.sentBefore;
      });
      member->peer.Close();  // everything read: an orderly close, no reset
      if (!WaitUntil([&] { return ConnectionOf(*member) == nullptr; })) {
        trouble_ = "the host did not see " + member->name + " leave";
      }
      break;
    }
    case Step::Break: {
      ReadAll();
      // Has to be looked up before the reset, while the member's own socket can still tell its
      // addresses. KernelReports then waits without running events, so the host does not learn of
      // the failure yet.
      const int hostEnd = OtherEndFd(member->peer);
      member->peer.Reset();
      if (hostEnd < 0 || !KernelReports(hostEnd, POLLERR | POLLHUP)) {
        trouble_ = "the host's system did not see " + member->name + " reset";
      }
      break;
    }
    case Step::HostLine:
      hub_->host.SendLine("Host", "L" + QByteArray::number(step.line));
      break;
    case Step::Line: {
      TCustomWinSocket* connection = ConnectionOf(*member);
      const int hostEnd = OtherEndFd(member->peer);
      if (connection == nullptr || hostEnd < 0) {
        trouble_ = "no connection of " + member->name;
        break;
      }
      member->peer.Send("Message:L" + QByteArray::number(step.line));
      if (!KernelReports(hostEnd, POLLIN)) {
        trouble_ = "a line of " + member->name + " did not arrive";
        break;
      }
      // Its read event, run at once: whatever failed unnoticed is found by this relay.
      hub_->host.ServerSockClientRead(connection);
      break;
    }
    case Step::Spin:
      SpinFor(5ms);
      break;
  }
}

void RelayModel::OnBox(const QByteArray& text) {
  log_.push_back("box \"" + text + "\" {");
  actual_.append(text);
  if (nextBox_ < boxSteps_.size()) {
    // The index moves on before the steps run, so a box opened by one of them takes the next slot.
    const std::vector<Step> steps = boxSteps_[nextBox_++];
    for (const Step& step : steps) Execute(step);
  } else if (trouble_.isEmpty()) {
    trouble_ = "a box that the reference does not expect";
  }
  log_.push_back("}");
}

QByteArray RelayModel::Compare() {
  QByteArray out;
  for (const Member& member : members_) {
    // Members that broke or left are not compared, as how much they had read by then is not fixed.
    if (member.state != Member::Listed || member.received == member.expected) continue;
    const QList<QByteArray> got = SplitAtCommandWords(member.received);
    const QList<QByteArray> want = SplitAtCommandWords(member.expected);
    qsizetype first = 0;
    while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
    out += member.name + " received, from message " + QByteArray::number(first) + " on, " +
           Quoted(got, first, 4) + " instead of " + Quoted(want, first, 4) + " (" +
           QByteArray::number(got.size()) + " messages, " + QByteArray::number(want.size()) +
           " expected)\n";
  }
  if (hub_->Names() != names_) {
    out += "the host lists " + Quoted(hub_->Names(), 0, 20) + " instead of " +
           Quoted(names_, 0, 20) + "\n";
  }
  if (actual_ != boxes_) {
    out +=
        "the boxes were " + Quoted(actual_, 0, 20) + " instead of " + Quoted(boxes_, 0, 20) + "\n";
  }
  return out;
}

std::string RelayModel::Run(IChoices& choices) {
  for (int round = 0;; ++round) {
    // Even with no choices left, two joins and a closing round take place. The closing round
    // chooses no steps and only settles failures still unnoticed.
    const bool last = (choices.Exhausted() && round >= 2) || round >= 60;
    std::vector<Step> steps;
    if (round < 2) {
      Step join;
      join.kind = Step::Join;
      join.member = int(members_.size());
      steps.push_back(join);
      Plan(steps.back(), choices, 0);
    } else {
      // One step per round, executed before the next is chosen; failures may stay unnoticed from
      // one round to the next.
      PlanScript(choices, 0, last ? 0 : 1, steps, last);
    }
    for (const Step& step : steps) Execute(step);
    ReadAll();
    if (!trouble_.isEmpty() || last) break;
  }
  if (trouble_.isEmpty()) {
    WaitUntil(
        [&] {
          ReadAll();
          for (const Member& member : members_) {
            // Waits for length only, so wrong bytes of the right length end the wait and are left
            // to Compare.
            if (member.state == Member::Listed && member.received.size() < member.expected.size())
              return false;
          }
          return true;
        },
        10s);
    SpinFor(20ms);  // nothing more may come
    ReadAll();
  }
  QByteArray result = trouble_.isEmpty() ? Compare() : trouble_ + "\n";
  if (result.isEmpty()) return {};
  result += "steps:";
  for (const QByteArray& line : log_) result += "\n  " + line;
  return result.toStdString();
}
