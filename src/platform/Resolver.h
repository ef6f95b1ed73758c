#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Name lookups made off the GUI thread: the answer comes back from the event loop, so a
// name server that does not answer never holds up the window. Tests install their own.
class IResolver {
 public:
  // A lookup under way. Dropping it abandons the lookup: its callback never runs.
  class TLookup {
   public:
    virtual ~TLookup() = default;
  };
  using NameDone = std::function<void(const QByteArray& name)>;
  using AddressDone =
      std::function<void(std::optional<QByteArray> address, const std::string& failure)>;

  virtual ~IResolver() = default;
  // The host name of a dotted-decimal IPv4 address; empty when it has none.
  virtual std::unique_ptr<TLookup> NameOf(const QByteArray& address, NameDone done) = 0;
  // The first IPv4 address of a host name (dotted decimal), or nothing and the failure in
  // the socket layer's words ("Windows ｿｹｯﾄｴﾗｰ : <text> (<number>) ('gethostbyname' API)").
  virtual std::unique_ptr<TLookup> AddressOf(const QByteArray& host, AddressDone done) = 0;
};

// The system's resolver (getnameinfo, getaddrinfo) on a few threads of its own.
IResolver& SystemResolver();
