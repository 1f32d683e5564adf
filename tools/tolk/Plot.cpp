/*
 * Draws a capture as a PNG by handing gnuplot two temporary files: the data as CSV, and a script
 * that names that CSV and the output path. plotCapture looks for gnuplot before it creates either
 * file, and both are removed when it returns or throws.
 */
#include "Plot.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Error.h"
#include "Subprocess.h"

namespace tolk {

namespace {

// gnuplot's single-quoted strings take a quote as two quotes.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // For example, it's becomes 'it''s'.
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// Creates an empty file with a unique name and deletes it on destruction. Only the name is kept:
// users reopen the file by path, so the descriptor is closed at once.
class TempFile {
  public:
    explicit TempFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        path_ =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tolk-XXXXXX" + suffix;
        // mkstemps replaces the XXXXXX in place, so it needs a writable copy with a terminating
        // null. The suffix length, 4 for ".csv", tells it where the pattern ends.
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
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

void plotCapture(const Capture& capture, const std::string& pngPath, const std::string& title) {
    if (!gnuplotAvailable()) {
        throw Error(
            "gnuplot is not installed, so no PNG was drawn (the CSV is complete); "
            "install the gnuplot-nox package for plots");
    }
    TempFile csv(".csv");
    {
        // The inner scope closes the stream, which flushes the data before gnuplot opens the file.
        std::ofstream out(csv.path());
        writeCsv(out, capture);
        if (!out) {
            throw Error("cannot write " + csv.path());
        }
    }
    TempFile script(".gp");
    {
        std::ofstream out(script.path());
        // Column 1 of the CSV is the time, so the plot loop starts at 2: three channels give i
        // from 2 to 4.
        out << "set terminal png size 1200,700\n"
            << "set output " << quoted(pngPath) << "\n"
            << "set datafile separator ','\n"
            << "set title " << quoted(title) << " noenhanced\n"
            << "set key autotitle columnhead noenhanced\n"
            << "set xlabel 'time (s)'\n"
            << "set grid\n"
            << "plot for [i=2:" << capture.columns.size() + 1 << "] " << quoted(csv.path())
            << " using 1:i with lines linewidth 2\n";
        if (!out) {
            throw Error("cannot write " + script.path());
        }
    }
    tools::runProgram({"gnuplot", script.path()}, 30000);
}

}  // namespace tolk
