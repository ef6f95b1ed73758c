#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <functional>
#include <vector>

class TCustomWinSocket;

// The people in the chat, in the order in which they were added: on the host each
// entry carries the member's connection (used only as an identity), on a member none.
// Nothing prevents two entries with the same name or the same connection. Also the
// model behind the window's one-column list headed "Name".
class TNameList : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Entry {
    QByteArray caption;
    const TCustomWinSocket* connection = nullptr;
  };

  explicit TNameList(QObject* parent = nullptr);

  // Host: appends an entry for the connection.
  void AddMember(const TCustomWinSocket* connection, const QByteArray& name);
  // Host: removes the first entry whose connection is this very object, if any.
  void RemoveMember(const TCustomWinSocket* connection);
  // Host: the caption of the first entry of the connection; empty when there is none.
  QByteArray MemberName(const TCustomWinSocket* connection) const;
  // Member: appends an entry without a connection.
  void AddName(const QByteArray& name);
  // Member: removes the first entry whose whole caption equals name, letter case
  // ignored, if any.
  void RemoveName(const QByteArray& name);
  // Removes every entry.
  void Clear();

  int Count() const { return int(entries_.size()); }
  const QByteArray& Caption(int index) const { return entries_.at(size_t(index)).caption; }

  // How a caption's bytes become text on the screen; UTF-8 until set.
  void SetDecoder(std::function<QString(const QByteArray&)> decoder);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  int FindConnection(const TCustomWinSocket* connection) const;
  void Append(Entry entry);
  void RemoveAt(int row);

  std::vector<Entry> entries_;
  std::function<QString(const QByteArray&)> decoder_;
};
