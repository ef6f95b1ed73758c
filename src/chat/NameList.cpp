#include "NameList.h"

TNameList::TNameList(QObject* parent)
    : QAbstractListModel(parent),
      decoder_([](const QByteArray& bytes) { return QString::fromUtf8(bytes); }) {}

void TNameList::Append(Entry entry) {
  const int row = Count();
  beginInsertRows({}, row, row);
  entries_.push_back(std::move(entry));
  endInsertRows();
}

void TNameList::RemoveAt(int row) {
  beginRemoveRows({}, row, row);
  entries_.erase(entries_.begin() + row);
  endRemoveRows();
}

void TNameList::AddMember(const TCustomWinSocket* connection, const QByteArray& name) {
  Append({name, connection});
}

int TNameList::FindConnection(const TCustomWinSocket* connection) const {
  for (int row = 0; row < Count(); ++row) {
    if (entries_[size_t(row)].connection == connection) return row;
  }
  return -1;
}

void TNameList::RemoveMember(const TCustomWinSocket* connection) {
  const int row = FindConnection(connection);
  if (row >= 0) RemoveAt(row);
}

QByteArray TNameList::MemberName(const TCustomWinSocket* connection) const {
  const int row = FindConnection(connection);
  return row >= 0 ? entries_[size_t(row)].caption : QByteArray();
}

void TNameList::AddName(const QByteArray& name) {
  Append({name, nullptr});
}

void TNameList::RemoveName(const QByteArray& name) {
  for (int row = 0; row < Count(); ++row) {
    if (entries_[size_t(row)].caption.compare(name, Qt::CaseInsensitive) == 0) {
      RemoveAt(row);
      return;
    }
  }
}

void TNameList::Clear() {
  if (entries_.empty()) return;
  beginResetModel();
  entries_.clear();
  endResetModel();
}

void TNameList::SetDecoder(std::function<QString(const QByteArray&)> decoder) {
  decoder_ = std::move(decoder);
  if (!entries_.empty()) emit dataChanged(index(0), index(Count() - 1), {Qt::DisplayRole});
}

int TNameList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant TNameList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count() || role != Qt::DisplayRole) return {};
  return decoder_(entries_[size_t(index.row())].caption);
}

QVariant TNameList::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    return QStringLiteral("Name");
  }
  return {};
}
