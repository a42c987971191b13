// Standard error, shared by the status line and every other text the program writes there.
#pragma once

#include <string>

/// Writes text to standard error after clearing a status line that stands on the terminal, so that
/// the text starts at a clean line of its own; the line comes back at its next redraw.
void AfxWriteStandardError(const std::string& text);
/// Clears a status line that stands on the terminal, as the program ends at once; nothing but a
/// write(), so it is safe inside a signal handler.
void AfxClearStatusLineAtOnce();
