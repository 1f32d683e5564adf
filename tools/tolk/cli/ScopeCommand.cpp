// scope: one capture, written as CSV (and a plot), summarised on stderr or as JSON.
#include <fstream>
#include <iostream>
#include <memory>

#include "Error.h"
#include "Interrupt.h"
#include "OutputPath.h"
#include "Plot.h"
#include "Progress.h"
#include "ScopeRun.h"
#include "ScopeSummary.h"
#include "Subcommands.h"

namespace tolk {

namespace {

using nlohmann::ordered_json;

// An empty optional becomes JSON null, so "min" and "max" are present in every column object even
// when a column has no number to give.
ordered_json optionalNumber(const std::optional<double>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The parser fills these fields after addScopeCommand has returned. The edge and mode stay as text
// until cmdScope has checked them; the other capture options go straight into the request.
struct ScopeArgs {
    CaptureRequest request;
    std::optional<std::string> edge;
    std::string mode;
    std::string csvPath;  // "-": standard output
    std::string pngPath;
};

// Every check on the arguments comes before tool.session(), the first call that may open the link,
// so a wrong option is reported without touching the target. After the capture the results go out
// in a fixed order: CSV, plot, then the summary, which can therefore say whether the plot was
// drawn.
void cmdScope(ToolContext& tool, ScopeArgs& a) {
    // Without --edge the request's rising flag is left alone, so checkCaptureRequest and
    // runCapture see whatever CaptureRequest starts with.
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
    // This has to follow the translation of --edge and --mode, because it judges the request as a
    // whole, including the ring choice just stored.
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
    // From here on an empty csvPath stands for "no file", whether the user gave - or nothing.
    // Clearing it earlier would hide the clash with --json tested above.
    if (csvToStdout) {
        a.csvPath.clear();
    }
    Session& s = tool.session();
    CaptureResult result;
    {
        // Through a server the scope is taken in its line of captures first.
        struct Lease {
            HubClient* server;
            // Runs on success and also when the capture throws or is interrupted, so the place in
            // the server's line is given back either way. An Error from the release is dropped,
            // because an exception leaving a destructor would end the program and hide the first
            // failure.
            ~Lease() {
                if (server != nullptr) {
                    try {
                        server->releaseScope();
                    } catch (const Error&) {
                    }
                }
            }
        } lease{tool.hub()};
        // The lease object already exists when the wait begins, so a wait that ends in an
        // exception still leads to releaseScope().
        if (lease.server != nullptr) {
            lease.server->leaseScope([](const std::string& holder) {
                std::cerr << "tolk: " << holder << "; waiting in line\n";
            });
        }
        // Declared after the lease, so it is destroyed first: the bar is wiped before the scope is
        // released. The enclosing block also ends it before the notes below are printed to the
        // same stderr.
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
        // The stream is tested only after close(), since buffered records may reach the disk no
        // sooner than that. On a full disk, writeCsv can appear to succeed and the failure shows
        // only here.
        std::ofstream out(a.csvPath);
        writeCsv(out, c, &result.settings);
        out.close();
        if (!out) {
            throw Error("cannot write " + a.csvPath);
        }
    } else if (!tool.json()) {
        // The records take standard output here, which is why the closing summary goes to stderr.
        writeCsv(std::cout, c, &result.settings);
    }
    // Stays empty unless a plot was asked for and could not be drawn. The JSON and the text
    // summary both test it, so neither names a PNG that does not exist.
    std::string pngNote;
    if (!a.pngPath.empty()) {
        if (gnuplotAvailable()) {
            // The last argument is true only when a trigger was set and its event came. A forced
            // recording has no such event, although its settings still carry the trigger.
            plotCapture(c, a.pngPath, s.model().image + " scope",
                        result.settings.trigger.has_value() && !result.forced);
        } else {
            // A missing gnuplot is only noted and the command goes on, as the records have already
            // been written or will be in the JSON.
            pngNote = "gnuplot is not installed; no PNG drawn";
            std::cerr << "tolk: " << pngNote << "\n";
        }
    }
    const bool valuesInJson = tool.json() && a.csvPath.empty();
    ordered_json columns = ordered_json::array();
    const std::vector<ColumnSummary> summary = summariseCapture(c);
    // The index k picks both a summary entry and a cell of each row, so summariseCapture must
    // return one entry per signal in the order of the row's cells.
    for (size_t k = 0; k < summary.size(); ++k) {
        ordered_json col{{"name", summary[k].name},
                         {"type", valueTypeName(summary[k].type)},
                         {"min", optionalNumber(summary[k].min)},
                         {"max", optionalNumber(summary[k].max)}};
        if (valuesInJson) {
            ordered_json values = ordered_json::array();
            // The capture is stored by record and the JSON by column, so this turns it round: with
            // three rows of two cells, k = 1 collects row[1] of each row into one array of three
            // values.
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
                       {"forced", result.forced},
                       {"periodSeconds", result.periodSeconds},
                       {"csv", a.csvPath.empty() ? ordered_json(nullptr) : ordered_json(a.csvPath)},
                       {"png", a.pngPath.empty() || !pngNote.empty() ? ordered_json(nullptr)
                                                                     : ordered_json(a.pngPath)},
                       {"columns", columns}};
        // The times are included under the same condition as the column values, so a reader gets
        // both or neither; with a CSV file the document holds only the summary.
        if (a.csvPath.empty()) {
            j["time"] = c.times;
        }
        tool.emit(j);
    } else {
        // The duration is the record count times the record period: 682 records at 0.0001 s are
        // shown as 0.0682 s.
        std::cerr << "captured " << c.rows.size() << " records ("
                  << (result.ring ? "ring" : "linear")
                  << (result.forced ? ", untriggered: no trigger event came in time" : "") << ", "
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

}  // namespace

// CLI11 keeps references to the fields bound below and writes to them when main() parses, long
// after this function has returned. The arguments therefore live on the heap, owned in the end by
// the action stored in subs.
void addScopeCommand(CLI::App& app, Subcommands& subs) {
    auto args = std::make_shared<ScopeArgs>();
    ScopeArgs& a = *args;
    auto* scope = app.add_subcommand("scope", "capture signals with the target's scope");
    scope
        ->add_option("CHANNELS", a.request.channels,
                     "1 to 8 signals: block elements (triangleIntegrator.out), inports, "
                     "outports")
        ->required();
    scope->add_option("--trigger", a.request.trigger, "trigger source (a signal name)");
    scope->add_option("--level", a.request.level,
                      "trigger level in the source's terms: a real for FiP16 (0.5), raw:N or "
                      "0x hex for the raw value (default 0; for a Bool 1 rising, 0 falling)");
    scope->add_option("--edge", a.edge, "rising (default) or falling");
    scope->add_option("--pre", a.request.preTrigger,
                      "ring: share of the buffer from before the trigger, 0..1 (default 0.25)");
    scope->add_option("--wait", a.request.waitRecords,
                      "linear after a trigger: record periods to wait before recording");
    scope->add_option("--prescaler", a.request.prescaler, "record every N+1 samples (default 0)");
    scope->add_option("--mode", a.mode, "ring (triggered, the default with --trigger) or linear");
    scope->add_option("--csv", a.csvPath, "write the records here; - or left out: standard output");
    scope->add_option("--png", a.pngPath, "draw a plot with gnuplot");
    // The range check runs during parsing, so a value outside it never reaches cmdScope. Zero is
    // accepted here and for --auto, while --capture-timeout starts at 1.
    scope
        ->add_option("--trigger-wait", a.request.triggerWaitMs,
                     "with --trigger: ms to wait for the trigger event, on top of the recording "
                     "time (default 10000)")
        ->check(CLI::Range(0, 3600000));
    scope
        ->add_option("--capture-timeout", a.request.captureTimeoutMs,
                     "give up after this many ms in place of the time-out derived from the "
                     "prescaler, the buffer, the record size and the trigger wait")
        ->check(CLI::Range(1, 3600000));
    scope
        ->add_option("--auto", a.request.autoForceMs,
                     "with --trigger: when no trigger event has come this many ms after the "
                     "scope is ready for one, record one buffer untriggered")
        ->check(CLI::Range(0, 3600000));
    // The action must capture the shared pointer by value; capturing the reference a would leave
    // the parser and cmdScope with freed memory. It can always return 0, because failures leave
    // cmdScope as exceptions.
    subs.on(scope, [args](ToolContext& tool) {
        cmdScope(tool, *args);
        return 0;
    });
}

}  // namespace tolk
