// A PNG of a capture, drawn by gnuplot when it is installed.
//
// Channels of one quantity share a panel, stacked in one image: channels with the
// same unit (and range) go together, FiP16 and Bool signals without a unit share the
// full-scale panel (-1 to 1), other integers without a unit get a panel per type. So
// a temperature of 30 degC does not flatten signals of +-1. Each panel's y axis is
// labelled with its unit; a triggered capture has a dashed mark at time 0; each
// channel has its own colour, dash pattern and width, so identical traces stay
// visible on top of each other.
#pragma once

#include <string>
#include <vector>

#include "Scope.h"

namespace tolk {

// True when a gnuplot executable is on PATH.
bool gnuplotAvailable();

struct PlotPanel {
    std::string label;               // the y-axis label
    std::vector<size_t> columns;     // indices into the capture's columns
    std::optional<double> min, max;  // a fixed y range, from the description or full scale
};

// The panels of a capture, in the order their first channel appears.
std::vector<PlotPanel> plotPanels(const Capture& capture);

// The gnuplot script that draws `panels` of the data file `csvPath` (written by
// writeCsv without settings) into `pngPath`.
std::string plotScript(const Capture& capture, const std::vector<PlotPanel>& panels,
                       const std::string& csvPath, const std::string& pngPath,
                       const std::string& title, bool triggered);

// Writes the capture to a temporary CSV and has gnuplot draw it into pngPath. Throws
// Error when gnuplot is missing or fails.
void plotCapture(const Capture& capture, const std::string& pngPath, const std::string& title,
                 bool triggered);

}  // namespace tolk
