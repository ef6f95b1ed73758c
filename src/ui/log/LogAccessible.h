#pragma once

// Makes the conversation log answer assistive technology as a read-only multi-line text
// (QAccessible::EditableText with the read-only state) with a text interface over its
// shown text: length, text ranges and the selection. Whoever shows a log installs it
// (the main window's design does); installing more than once does nothing; without a
// screen reader nothing of it runs.
void InstallLogAccessibility();
