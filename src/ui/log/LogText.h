#pragma once

#include <QString>

#include "CodePage.h"
#include "LogStore.h"

// How many characters (UTF-16 code units) of one log line are shown at most, and what
// follows them when the line goes on. The stored and saved bytes stay whole.
inline constexpr qsizetype kShownCharacters = 8192;
inline const QString kMoreMark = QStringLiteral(" \u2026");

// The shown text of kept line index of store: own pieces as UTF-8, peers' pieces through
// peer, at most kShownCharacters of it and then kMoreMark if the line is longer. Costs a
// bounded time however long the line is: only a prefix of its bytes is decoded.
QString ShownLogText(const TLogStore& store, qsizetype index, const TCodePage& peer);
