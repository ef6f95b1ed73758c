/*
 * Mirrors the chat's name list for a Qt view, with every change bracketed by the model's begin and
 * end calls. Captions stay stored as bytes and become text only when data runs the decoder, so a
 * new encoding needs a repaint, not a reload.
 */
#include "NameListModel.h"

#include <algorithm>

TNameListModel::TNameListModel(QObject* parent)
    : QAbstractListModel(parent),
      decoder_([](const QByteArray& bytes) { return QString::fromUtf8(bytes); }) {}

void TNameListModel::NameAdded(int row, const QByteArray& caption) {
  // An out-of-range row goes to the nearest end: with 3 captions, row 7 inserts at 3.
  row = std::clamp(row, 0, int(captions_.size()));
  beginInsertRows({}, row, row);
  captions_.insert(row, caption);
  endInsertRows();
}

void TNameListModel::NameRemoved(int row) {
  if (row < 0 || row >= captions_.size()) return;
  beginRemoveRows({}, row, row);
  captions_.removeAt(row);
  endRemoveRows();
}

void TNameListModel::NamesCleared() {
  if (captions_.isEmpty()) return;
  beginResetModel();
  captions_.clear();
  endResetModel();
}

void TNameListModel::SetDecoder(std::function<QString(const QByteArray&)> decoder) {
  decoder_ = std::move(decoder);
  // With no captions the last index would be row -1, which is invalid.
  if (!captions_.isEmpty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole});
}

int TNameListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(captions_.size());
}

QVariant TNameListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  return decoder_(captions_[index.row()]);
}

QVariant TNameListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    return QStringLiteral("Name");
  }
  return {};
}
