/*
 * Reports progress on stderr, leaving stdout to the results. On a terminal one line is redrawn in
 * place and erased by the destructor; elsewhere a line is written just when the label changes, so
 * a log is not flooded.
 */
#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace tolk {

Progress::Progress() : tty_(::isatty(2) != 0) {}

Progress::~Progress() {
    if (shown_) {
        std::cerr << "\r\033[K" << std::flush;
    }
}

void Progress::operator()(const std::string& phase, const std::string& detail, size_t done,
                          size_t total) {
    const std::string label = detail.empty() ? phase : phase + ": " + detail;
    if (!tty_) {
        if (label != last_) {
            std::cerr << label << "...\n";
            last_ = label;
        }
        return;
    }
    std::string line = label;
    if (total > 0) {
        const int width = 30;
        // Capped so that done above total cannot overfill the bar. For 50 of 200 this gives 7
        // marks, 23 dots and 25%.
        const int filled = static_cast<int>(width * std::min(done, total) / total);
        line += " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                std::to_string(std::min(done, total) * 100 / total) + "%";
    }
    // The escape sequence erases what is left of a longer earlier line.
    std::cerr << "\r" << line << "\033[K" << std::flush;
    shown_ = true;
}

}  // namespace tolk
