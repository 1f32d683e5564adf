// scope: one capture, written as CSV (and a plot), summarised on stderr or as JSON.
#include <fstream>
#include <iostream>

#include "Commands.h"
#include "Error.h"
#include "Interrupt.h"
#include "OutputPath.h"
#include "Plot.h"
#include "Progress.h"
#include "ScopeSummary.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

ordered_json optionalNumber(const std::optional<double>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

void cmdScope(ToolContext& tool, ScopeArgs& a) {
    if (a.edge) {
        if (*a.edge != "rising" && *a.edge != "falling") {
            throw UsageError("--edge must be rising or falling");
        }
        a.request.rising = *a.edge == "rising";
    }
    if (!a.mode.empty()) {
        if (a.mode != "ring" && a.mode != "linear") {
            throw UsageError("--mode must be ring or linear");
        }
        a.request.ring = a.mode == "ring";
    }
    checkCaptureRequest(a.request);
    const bool csvToStdout = a.csvPath == "-";
    if (csvToStdout && tool.json()) {
        throw UsageError(
            "--csv - writes the records to standard output, where --json writes its "
            "document; give --csv a file, or leave it out for the records in the JSON");
    }
    if (!a.csvPath.empty() && !csvToStdout) {
        checkOutputPath(a.csvPath, "--csv");
    }
    if (!a.pngPath.empty()) {
        checkOutputPath(a.pngPath, "--png");
    }
    if (csvToStdout) {
        a.csvPath.clear();
    }
    Session& s = tool.session();
    CaptureResult result;
    {
        Progress progress;
        result = runCapture(
            s, a.request,
            [&](const std::string& phase, const std::string& detail, size_t done, size_t total) {
                progress(phase, detail, done, total);
            },
            stopRequested);
    }
    const Capture& c = result.capture;
    if (!result.settings.levelNote.empty()) {
        std::cerr << "tolk: --level " << result.settings.level << " " << result.settings.levelNote
                  << "\n";
    }
    if (!a.csvPath.empty()) {
        std::ofstream out(a.csvPath);
        writeCsv(out, c, &result.settings);
        out.close();
        if (!out) {
            throw Error("cannot write " + a.csvPath);
        }
    } else if (!tool.json()) {
        writeCsv(std::cout, c, &result.settings);
    }
    std::string pngNote;
    if (!a.pngPath.empty()) {
        if (gnuplotAvailable()) {
            plotCapture(c, a.pngPath, s.model().image + " scope",
                        result.settings.trigger.has_value());
        } else {
            pngNote = "gnuplot is not installed; no PNG drawn";
            std::cerr << "tolk: " << pngNote << "\n";
        }
    }
    const bool valuesInJson = tool.json() && a.csvPath.empty();
    ordered_json columns = ordered_json::array();
    const std::vector<ColumnSummary> summary = summariseCapture(c);
    for (size_t k = 0; k < summary.size(); ++k) {
        ordered_json col{{"name", summary[k].name},
                         {"type", valueTypeName(summary[k].type)},
                         {"min", optionalNumber(summary[k].min)},
                         {"max", optionalNumber(summary[k].max)}};
        if (valuesInJson) {
            ordered_json values = ordered_json::array();
            for (const std::vector<Value>& row : c.rows) {
                values.push_back(valueJson(row[k]));
            }
            col["values"] = values;
        }
        columns.push_back(col);
    }
    if (tool.json()) {
        ordered_json j{{"records", c.rows.size()},
                       {"mode", result.ring ? "ring" : "linear"},
                       {"periodSeconds", result.periodSeconds},
                       {"csv", a.csvPath.empty() ? ordered_json(nullptr) : ordered_json(a.csvPath)},
                       {"png", a.pngPath.empty() || !pngNote.empty() ? ordered_json(nullptr)
                                                                     : ordered_json(a.pngPath)},
                       {"columns", columns}};
        if (a.csvPath.empty()) {
            j["time"] = c.times;
        }
        tool.emit(j);
    } else {
        std::cerr << "captured " << c.rows.size() << " records ("
                  << (result.ring ? "ring" : "linear") << ", "
                  << static_cast<double>(c.rows.size()) * result.periodSeconds << " s)";
        if (!a.csvPath.empty()) {
            std::cerr << " -> " << a.csvPath;
        }
        if (!a.pngPath.empty() && pngNote.empty()) {
            std::cerr << ", plot -> " << a.pngPath;
        }
        std::cerr << "\n";
    }
}

}  // namespace tolk
