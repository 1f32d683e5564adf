// Progress of a long command on stderr: a bar that redraws itself on a terminal, one
// line per phase elsewhere (a log keeps no carriage-return noise). The bar is wiped
// when the object goes.
#pragma once

#include <cstddef>
#include <string>

namespace tolk {

class Progress {
  public:
    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `total` 0: no bar, only the label.
    void operator()(const std::string& phase, const std::string& detail, size_t done, size_t total);

  private:
    bool tty_;
    bool shown_ = false;
    std::string last_;
};

}  // namespace tolk
