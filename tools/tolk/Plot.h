// A PNG of a capture, drawn by gnuplot when it is installed.
#pragma once

#include <string>

#include "Scope.h"

namespace tolk {

// True when a gnuplot executable is on PATH.
bool gnuplotAvailable();

// Writes the capture to a temporary CSV and has gnuplot draw every column against
// time into pngPath. Throws Error when gnuplot is missing or fails.
void plotCapture(const Capture& capture, const std::string& pngPath, const std::string& title);

}  // namespace tolk
