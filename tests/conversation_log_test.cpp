#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextCursor>

#include "ConversationLog.h"

namespace {

const QByteArray kHelloSjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは

TLogLine Own(const char* utf8) {
  return TLogLine().Own(utf8);
}

TEST(ConversationLog, SavesEveryLineWithCrLf) {
  TConversationLog log;
  EXPECT_EQ(log.Bytes(), QByteArray());
  for (const char* line : {"a", "b", "c"}) log.AddLogLine(Own(line));
  EXPECT_EQ(log.Bytes(), QByteArray("a\r\nb\r\nc\r\n"));
  EXPECT_EQ(log.Bytes().size(), 9);
}

TEST(ConversationLog, KeepsPeerBytesExactlyAndShowsOwnTextsRight) {
  TConversationLog log;
  const QByteArray invalid = "\xff\xfe\x82";
  log.AddLogLine(TLogLine().Peer(kHelloSjis).Own("さんが入室しました。"));
  log.AddLogLine(TLogLine().Own("<").Peer(invalid).Own("> ").Peer("x"));
  // The locale of the tests is UTF-8, so the own texts are saved as written.
  EXPECT_EQ(log.Bytes(), kHelloSjis + "さんが入室しました。\r\n<" + invalid + "> x\r\n");
  const QStringList shown = log.toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].endsWith(QString::fromUtf8("さんが入室しました。")))
      << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(QChar(0xFFFD)));  // Shift_JIS read as UTF-8
  EXPECT_TRUE(shown[1].startsWith(QLatin1Char('<')));
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("> x")));
}

TEST(ConversationLog, ShowsPeersInTheChosenEncodingWithoutChangingTheBytes) {
  TConversationLog log;
  log.AddLogLine(TLogLine().Own("<").Peer(kHelloSjis).Own("> ").Peer(kHelloSjis));
  log.AddLogLine(Own("Information: さんが退室しました。"));
  const QByteArray saved = log.Bytes();

  log.SetPeerEncoding(TCodePage(TEncoding::ShiftJis));
  EXPECT_EQ(log.toPlainText(), QString::fromUtf8("<こんにちは> こんにちは\n"
                                                 "Information: さんが退室しました。"));
  log.AddLogLine(TLogLine().Peer(kHelloSjis));
  EXPECT_TRUE(log.toPlainText().endsWith(QString::fromUtf8("\nこんにちは")));
  EXPECT_EQ(log.Bytes(), saved + kHelloSjis + "\r\n");

  log.SetPeerEncoding(TCodePage(TEncoding::Utf8));
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));
  EXPECT_EQ(log.document()->blockCount(), 3);
  EXPECT_EQ(log.Bytes(), saved + kHelloSjis + "\r\n");
}

TEST(ConversationLog, NewLineEndsTheSelectionAndComesIntoView) {
  TConversationLog log;
  log.resize(200, 60);
  log.show();
  for (int i = 0; i < 50; ++i) log.AddLogLine(Own("line"));
  QTextCursor selection(log.document());
  selection.setPosition(0);
  selection.setPosition(8, QTextCursor::KeepAnchor);
  log.setTextCursor(selection);
  log.verticalScrollBar()->setValue(0);
  ASSERT_TRUE(log.textCursor().hasSelection());

  log.AddLogLine(Own("the newest line"));
  EXPECT_FALSE(log.textCursor().hasSelection());
  EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
  EXPECT_GT(log.verticalScrollBar()->value(), 0);
  const QRect cursorBox = log.cursorRect();
  EXPECT_TRUE(log.viewport()->rect().contains(cursorBox.center()));
}

TEST(ConversationLog, IsReadOnlyWrappedAndWithoutScrollBars) {
  TConversationLog log;
  EXPECT_TRUE(log.isReadOnly());
  EXPECT_EQ(log.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(log.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(log.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

}  // namespace
