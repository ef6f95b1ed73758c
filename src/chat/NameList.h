#pragma once

#include <QByteArray>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// A member's connection as the host's list knows it: the connection's id (see
// TCustomWinSocket::Id), never reused, so that an entry left behind by a connection that
// is gone can never be taken for a later one. 0: no connection (a member's entries).
using TConnectionId = quint64;

// Who is told of every change of a name list, as it happens (the window's list shows
// them). Rows count from 0 in list order.
class INameListener {
 public:
  // An entry with caption now stands at row (the last one: entries are only appended).
  virtual void NameAdded(int row, const QByteArray& caption) = 0;
  // The entry at row is gone; those below it move up one row.
  virtual void NameRemoved(int row) = 0;
  // Every entry is gone.
  virtual void NamesCleared() = 0;

 protected:
  ~INameListener() = default;
};

// The people in the chat, in the order in which they were added: on the host each
// entry carries the member's connection (used only as an identity), on a member none.
// Nothing prevents two entries with the same name or the same connection. A plain
// store: it tells its listener what changed and knows nothing of how it is shown.
class TNameList {
 public:
  // listener (may be null, not owned, must outlive the list) hears of every change.
  explicit TNameList(INameListener* listener = nullptr);
  ~TNameList();
  TNameList(const TNameList&) = delete;
  TNameList& operator=(const TNameList&) = delete;

  // Host: appends an entry for the connection.
  void AddMember(TConnectionId connection, const QByteArray& name);
  // Host: removes the first entry of the connection, if any.
  void RemoveMember(TConnectionId connection);
  // Host: the caption of the first entry of the connection; empty when there is none.
  QByteArray MemberName(TConnectionId connection) const;
  // Host: how many entries the connection has.
  int EntriesOf(TConnectionId connection) const;
  // Member: appends an entry without a connection.
  void AddName(const QByteArray& name);
  // Member: removes the first entry whose whole caption equals name, letter case
  // ignored, if any.
  void RemoveName(const QByteArray& name);
  // Removes every entry.
  void Clear();

  int Count() const { return int(entries_.size()); }
  const QByteArray& Caption(int index) const { return entries_.at(size_t(index)).caption; }

  // The captions listed at the moment it is made, in list order, read one at a time
  // (a newcomer's roster, sent as its spacing allows). Entries removed meanwhile are
  // still read; entries added meanwhile are not. Nothing is copied up front.
  class TSnapshot {
   public:
    ~TSnapshot();
    TSnapshot(const TSnapshot&) = delete;
    TSnapshot& operator=(const TSnapshot&) = delete;
    // The next caption, or nothing when all have been read (or the list is gone).
    std::optional<QByteArray> Next();

   private:
    friend class TNameList;
    TSnapshot(TNameList* list, quint64 limit) : list_(list), limit_(limit) {}
    bool Needs(quint64 serial) const { return last_ < serial && serial < limit_; }
    TNameList* list_;
    quint64 limit_;     // the list's stamp when made: later entries are not read
    quint64 last_ = 0;  // the entry read last
  };
  std::unique_ptr<TSnapshot> Snapshot();

 private:
  struct Entry {
    QByteArray caption;
    TConnectionId connection = 0;
    quint64 serial = 0;  // the list's stamp when it was added
  };
  struct Departed {
    QByteArray caption;
    quint64 removed;  // the list's stamp when it was removed
  };
  int FindConnection(TConnectionId connection) const;
  void Append(const QByteArray& caption, TConnectionId connection);
  void RemoveAt(int row);
  // An entry leaves the list: snapshots that have yet to read it keep its caption.
  void KeepForSnapshots(const Entry& entry);
  void Forget(TSnapshot* snapshot);
  void PruneDeparted();

  std::vector<Entry> entries_;  // in list order, which is serial order
  quint64 stamp_ = 1;           // rises with every entry added or removed
  std::vector<TSnapshot*> snapshots_;
  std::map<quint64, Departed> departed_;  // by serial: removed, but a snapshot needs them
  INameListener* listener_;
};
