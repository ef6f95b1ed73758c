#pragma once

#include <QString>

#include "CodePage.h"
#include "LogLine.h"

// A log line as text for a reader: the program's own texts as they are (UTF-8), the peers'
// bytes decoded in their code page `peers`. For the headless host's output and its IRC link.
QString ShownLine(const TLogLine& line, const TCodePage& peers);
