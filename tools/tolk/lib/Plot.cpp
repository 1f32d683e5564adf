/*
 * Turns a capture into a PNG by way of three temporary files: the data as CSV, a gnuplot script
 * and the image gnuplot draws. plotCapture drives the run: it writes the CSV, has plotPanels sort
 * the columns into panels, stores plotScript's text, starts gnuplot and copies the image to the
 * named path. The column index k ties the steps together: panels hold indices, and the script
 * reads index k from CSV column k + 2.
 */
#include "Plot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CaptureCsv.h"
#include "Error.h"
#include "Subprocess.h"

namespace tolk {

namespace {

// gnuplot's single-quoted strings take a quote as two quotes.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// The constructor creates an empty file at once and keeps just its name, so users open it again
// through path(). The destructor unlinks it, on a throw as well as on a normal return.
class TempFile {
  public:
    explicit TempFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        path_ =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tolk-XXXXXX" + suffix;
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        // mkstemps replaces the six X in place, so it needs a writable, null-terminated copy of
        // the name. The suffix length, 4 for ".csv", tells it where the X end.
        int fd = ::mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
        if (fd < 0) {
            throw Error("cannot create a temporary file in " + path_);
        }
        ::close(fd);
        path_ = name.data();
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

bool gnuplotAvailable() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries are skipped, so the current directory is not searched through them.
        if (!dir.empty() && ::access((dir + "/gnuplot").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<PlotPanel> plotPanels(const Capture& capture) {
    std::vector<PlotPanel> panels;
    std::vector<std::string> keys;
    for (size_t k = 0; k < capture.columns.size(); ++k) {
        const CaptureColumn& c = capture.columns[k];
        const Quantity& q = c.quantity;
        std::string key, label;
        std::optional<double> lo = q.min, hi = q.max;
        const bool fullScale = c.type == ValueType::FiP16 || c.type == ValueType::Bool;
        if (!q.unit.empty() || q.min) {
            label = q.unit.empty() ? "value" : q.unit;
            key = "unit " + q.unit;
            // A described range becomes part of the key, so two channels in one unit but with
            // different ranges get separate panels. A min is taken to come with a max.
            if (q.min) {
                key += " " + std::to_string(*q.min) + " " + std::to_string(*q.max);
            }
        } else if (fullScale && !q.scaled()) {
            key = "full scale";
            label = "full scale (FiP16 1.0, Bool 1)";
            // Slightly beyond -1 to 1, so a trace at full scale does not run along the panel's
            // border.
            lo = -1.05;
            hi = 1.05;
        } else {
            key = "type " + valueTypeName(c.type) + (q.scaled() ? " scaled" : "");
            label = valueTypeName(c.type);
        }
        size_t at = 0;
        // A linear search keeps the panels in the order of their first channel; keys and panels
        // grow together, so one index serves both.
        while (at < keys.size() && keys[at] != key) {
            ++at;
        }
        if (at == keys.size()) {
            keys.push_back(key);
            panels.push_back({label, {}, lo, hi});
        }
        panels[at].columns.push_back(k);
    }
    return panels;
}

std::string plotScript(const Capture& capture, const std::vector<PlotPanel>& panels,
                       const std::string& csvPath, const std::string& pngPath,
                       const std::string& title, bool triggered) {
    std::ostringstream out;
    // Two panels give 120 + 300 * 2 = 720 pixels; no panels still count as one.
    const size_t height = 120 + 300 * std::max<size_t>(panels.size(), 1);
    out << "set terminal png size 1200," << height << "\n"
        << "set output " << quoted(pngPath) << "\n"
        << "set datafile separator ','\n"
        << "set key outside right top autotitle columnhead noenhanced\n"
        << "set grid\n"
        << "set autoscale xfix\n"
        << "set lmargin 12\n"
        << "set rmargin 28\n";
    if (triggered) {
        out << "set arrow 1 from 0, graph 0 to 0, graph 1 nohead dashtype 2 linewidth 2 "
               "linecolor rgb 'red'\n"
            << "set label 1 'trigger' at first 0, graph 1 offset 0.5,-1 textcolor rgb 'red'\n";
    }
    out << "set multiplot layout " << panels.size() << ",1 title " << quoted(title)
        << " noenhanced\n";
    for (size_t p = 0; p < panels.size(); ++p) {
        const PlotPanel& panel = panels[p];
        out << "set ylabel " << quoted(panel.label) << " noenhanced\n";
        if (panel.min) {
            out << "set yrange [" << *panel.min << ":" << *panel.max << "]\n";
        } else {
            // gnuplot keeps settings from plot to plot, so a fixed range of an earlier panel has
            // to be undone here. The same holds for the xlabel below.
            out << "set autoscale y\n";
        }
        out << (p + 1 == panels.size() ? "set xlabel 'time (s)'\n" : "unset xlabel\n");
        out << "plot ";
        for (size_t i = 0; i < panel.columns.size(); ++i) {
            const size_t k = panel.columns[i];
            // Colour, dash and width from the channel's index over the whole capture:
            // earlier channels drawn wider, so a later identical trace shows on top.
            const size_t width = 1 + (capture.columns.size() - k);
            out << (i == 0 ? "" : ", ") << quoted(csvPath) << " using 1:" << k + 2
                << " with lines linecolor " << k + 1 << " dashtype " << k % 5 + 1 << " linewidth "
                << std::min<size_t>(width, 6);
        }
        out << "\n";
    }
    out << "unset multiplot\n";
    return out.str();
}

void plotCapture(const Capture& capture, const std::string& pngPath, const std::string& title,
                 bool triggered) {
    if (!gnuplotAvailable()) {
        throw Error(
            "gnuplot is not installed, so no PNG was drawn (the CSV is complete); "
            "install the gnuplot-nox package for plots");
    }
    TempFile csv(".csv");
    {
        std::ofstream out(csv.path());
        writeCsv(out, capture);
        // Closed before the test, because a write error on buffered data may show up just at the
        // flush.
        out.close();
        if (!out) {
            throw Error("cannot write " + csv.path());
        }
    }
    // gnuplot ends well when it could not write its output, so it draws into a file
    // of this tool's, which is copied to the named one with every write checked.
    TempFile png(".png");
    TempFile script(".gp");
    {
        std::ofstream out(script.path());
        out << plotScript(capture, plotPanels(capture), csv.path(), png.path(), title, triggered);
        out.close();
        if (!out) {
            throw Error("cannot write " + script.path());
        }
    }
    tools::runProgram({"gnuplot", script.path()}, 30000);
    std::ifstream drawn(png.path(), std::ios::binary);
    // The temporary file exists from the start, so emptiness, not absence, shows that nothing was
    // drawn. Testing before pngPath is opened also keeps an older image there from being
    // truncated.
    if (drawn.peek() == std::ifstream::traits_type::eof()) {
        throw Error("gnuplot drew no plot, so " + pngPath + " was not written");
    }
    std::ofstream out(pngPath, std::ios::binary | std::ios::trunc);
    out << drawn.rdbuf();
    out.close();
    if (!drawn || !out) {
        throw Error("cannot write the plot to " + pngPath);
    }
}

}  // namespace tolk
