#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The room as the browser page's side sees it, in Unicode: the host's bridge implements it
// over the room and converts to and from the room's code page. Every event that a call
// causes (an arrival, a line, a departure) reaches the page's side through
// TWebServer::Hear before the call returns.
class IWebRoom {
 public:
  // Why a browser person may not join under `name` (already in the room, or not one the
  // room's code page can hold), as a sentence for the person; empty when it may.
  virtual QString NameRefusal(const QString& name) const = 0;
  // Lists a browser person under `name` and announces the arrival; the room's entry for it.
  virtual quint64 Enter(const QString& name) = 0;
  // The person leaves: the departure is announced, the entry removed.
  virtual void Leave(quint64 participant) = 0;
  // A line (or an action) of the person's, relayed to everybody in the room.
  virtual void Say(quint64 participant, const QString& name, const QString& text, bool action) = 0;
  // Everybody in the room, in the order the members' lists show them.
  virtual QStringList People() const = 0;
  // The seq the room's next event will have.
  virtual quint64 NextSequence() const = 0;

 protected:
  ~IWebRoom() = default;
};
