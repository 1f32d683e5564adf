/*
 * Writes a capture to a stream as text, row by row. writeCsv() puts the comment lines first when
 * settings are given, then the header, then for each record its time and its cells. Reals pass
 * through number(), so times, scaled values and settings share one precision. Stream errors are
 * not reported here; the caller has to look at the stream's state.
 */
#include "CaptureCsv.h"

#include <cstdio>

namespace tolk {

namespace {

// Seven significant digits, not decimals: 1234.56789 becomes "1234.568".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.7g", v);
    return text;
}

// A value without a scale keeps the text csvCell() gives it and does not pass through the seven
// digits of number().
std::string cell(const Value& v, const Quantity& q) {
    return q.scaled() ? number(inUnit(v, q)) : csvCell(v);
}

}  // namespace

void writeCaptureComment(std::ostream& out, const Capture& capture, const CaptureSettings& s) {
    out << "# tolk scope capture of " << s.image << ", " << capture.rows.size() << " records\n";
    out << "# channels:";
    for (size_t i = 0; i < capture.columns.size(); ++i) {
        const CaptureColumn& c = capture.columns[i];
        out << (i == 0 ? " " : ", ") << c.name << " (" << valueTypeName(c.type);
        if (!c.quantity.unit.empty()) {
            out << ", " << c.quantity.unit;
        }
        if (c.quantity.scaled()) {
            out << ", scaled by " << number(c.quantity.scale);
        }
        out << ")";
    }
    out << "\n";
    if (!s.trigger) {
        out << "# trigger: none, linear capture from the start\n";
    } else {
        out << "# trigger: " << *s.trigger << ", " << (s.rising ? "rising" : "falling")
            << " edge through " << s.level << (s.levelNote.empty() ? "" : " (" + s.levelNote + ")")
            << "; ";
        // Tested before `ring`, so a forced capture is described as forced whichever mode was set.
        if (s.forced) {
            out << "forced: no trigger event came, one buffer recorded untriggered\n";
        } else if (s.ring) {
            out << "ring capture, " << number(s.preTrigger)
                << " of the buffer from before the trigger\n";
        } else {
            out << "linear capture from " << s.waitRecords << " record periods after it\n";
        }
    }
    // The prescaler counts skipped samples: 9 at 10000 Hz means a record every 10 samples, a
    // period of 0.001 s. The period itself is printed from periodSeconds, not computed here, so
    // the caller must keep the two consistent.
    out << "# prescaler: " << s.prescaler << ", a record every " << s.prescaler + 1
        << " samples at " << s.sampleRateHz << " Hz: record period " << number(s.periodSeconds)
        << " s; time 0 at the " << (s.trigger && !s.forced ? "trigger" : "first record") << "\n";
}

void writeCsv(std::ostream& out, const Capture& capture, const CaptureSettings* settings) {
    if (settings != nullptr) {
        writeCaptureComment(out, capture, *settings);
    }
    out << "time_s";
    for (const CaptureColumn& c : capture.columns) {
        out << ',' << c.name;
    }
    out << '\n';
    for (size_t i = 0; i < capture.rows.size(); ++i) {
        // `times` must have an entry for each row, as the index is not checked.
        out << number(capture.times[i]);
        for (size_t k = 0; k < capture.rows[i].size(); ++k) {
            // A row may hold more cells than there are columns; the extra ones take a default
            // Quantity instead of reading past the end.
            const Quantity q =
                k < capture.columns.size() ? capture.columns[k].quantity : Quantity{};
            out << ',' << cell(capture.rows[i][k], q);
        }
        out << '\n';
    }
}

}  // namespace tolk
