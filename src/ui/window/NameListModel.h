#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <functional>

// What the window's list of names (one column headed "Name") shows: the captions of the
// chat's name list, kept here as the chat reports its changes, each shown through the
// decoder (the peers' code page).
class TNameListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TNameListModel(QObject* parent = nullptr);

  // The chat's list changed (see INameListener).
  void NameAdded(int row, const QByteArray& caption);
  void NameRemoved(int row);
  void NamesCleared();

  // The captions shown, in list order, as bytes.
  const QList<QByteArray>& Captions() const { return captions_; }

  // How a caption's bytes become text on the screen; UTF-8 until set. Shows every
  // caption anew.
  void SetDecoder(std::function<QString(const QByteArray&)> decoder);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<QByteArray> captions_;
  std::function<QString(const QByteArray&)> decoder_;
};
