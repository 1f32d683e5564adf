/*
 * Turns the argument list into an Options value plus an outcome, and builds the help text from the
 * same ChipDefaults. parseCommandLine() starts from the chip's sensor defaults, walks the
 * arguments once from left to right and stops at the first error or help request. Numbers go
 * through parseUnsigned() and times through parseDurationNs(), which return an empty optional on
 * bad input; the caller then words the message, so the helpers need not know which option they
 * serve.
 */
#include "simulator/Options.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace simulator {

namespace {

// Accepts plain decimal or 0x-prefixed hexadecimal, nothing else: no sign, no spaces,
// no trailing characters, so "12abc", "-1" and "" are rejected instead of half-read.
std::optional<uint64_t> parseUnsigned(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    int base = 10;
    std::string digits = text;
    // A bare "0x" is too short for this branch, stays decimal and fails on its 'x'. "0x1F" leaves
    // the digits "1F" in base 16, which gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    // strtoull alone would skip leading spaces, accept a sign and, in base 16, accept a second
    // prefix as in "0x0x10", so every character is checked first.
    for (char c : digits) {
        bool ok = base == 10 ? (c >= '0' && c <= '9')
                             : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                (c >= 'A' && c <= 'F'));
        if (!ok) {
            return std::nullopt;
        }
    }
    // On overflow strtoull returns its largest value, which is also a valid result; only ERANGE
    // tells the two apart, so errno must be cleared before the call.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(digits.c_str(), &end, base);
    if (errno == ERANGE || end == digits.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

// Returns nanoseconds: "200us" is 200 * 1000 = 200000. The number before the suffix may be
// hexadecimal too. Zero passes here; the callers refuse it.
std::optional<uint64_t> parseDurationNs(const std::string& text) {
    static const struct {
        const char* suffix;
        uint64_t scale;
    } units[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    // "s" must stay last, because the other suffixes end in it too: tried first, it would cut
    // "50ms" to "50m", which is no number. A matching suffix settles the result, so a bad number
    // before it fails at once rather than being tried as a bare one.
    for (const auto& unit : units) {
        std::string suffix = unit.suffix;
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            auto number = parseUnsigned(text.substr(0, text.size() - suffix.size()));
            // Dividing the limit instead of multiplying the number finds an overflow before it can
            // wrap; for seconds the largest accepted number is 18446744073.
            if (!number || *number > UINT64_MAX / unit.scale) {
                return std::nullopt;
            }
            return *number * unit.scale;
        }
    }
    // Without a suffix the number counts as milliseconds, so "2" gives 2000000 ns. A lone "s" also
    // ends up here and fails.
    auto ms = parseUnsigned(text);
    if (!ms || *ms > UINT64_MAX / 1000000) {
        return std::nullopt;
    }
    return *ms * 1000000;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace

// Prints the ChipDefaults fields as they are, so the button, pin and sensor values must be filled
// in beforehand, as runSimulator() does. The text in moreOptions goes in unchanged and has to
// bring its own indentation and line ends.
std::string usageText(const ChipDefaults& chip) {
    std::ostringstream out;
    out << "Usage: " << chip.programName << " " << chip.arguments << "\n"
        << chip.summary << "\n\n"
        << "Options:\n"
        << "  --serial pty|tcp:PORT|stdio  host link (default pty)\n"
        << "      pty        a pseudo-terminal in raw mode; its path is printed on stderr\n"
        << "      tcp:PORT   listen on 127.0.0.1:PORT, one client at a time; 0 takes a\n"
        << "                 free port; the port is printed on stderr\n"
        << "      stdio      raw bytes on stdin/stdout; at the end of stdin the run ends\n"
        << "                 once the replies to what was sent are out\n"
        << "  --speed realtime|max         pace simulated time to the wall clock (default)\n"
        << "                               or run as fast as possible\n"
        << "  --button pressed|released    push-button on " << chip.buttonPin << ", reads "
        << chip.buttonLevelWhenPressed << " when pressed\n"
        << "                               (default released)\n"
        << "  --adc RAW                    temperature-sensor reading, 0..4095 (default "
        << chip.adcReading << ",\n"
        << "                               30 degC with the default calibration words)\n"
        << "  --ts-cal1 N                  calibration word, the reading at 30 degC, 0..65535\n"
        << "                               (default " << chip.tsCal1 << ")\n"
        << "  --ts-cal2 N                  calibration word, the reading at 110 degC, 0..65535\n"
        << "                               (default " << chip.tsCal2 << ")\n"
        << "  --vcd FILE                   write a value change dump of the pins "
        << chip.dumpedPins << "\n"
        << "                               (simulated time, 1 ns resolution; a pin that\n"
        << "                               nothing drives or pulls shows as z)\n"
        << "  --stop-after TIME            stop after this much simulated time, e.g. 50ms,\n"
        << "                               200us, 2s (a bare number is milliseconds)\n"
        << "  --hang-after TIME            from this simulated time on the watchdog ignores the\n"
        << "                               firmware's refreshes, as if its main loop had hung;\n"
        << "                               it resets the board one watchdog period later, and\n"
        << "                               the restarted firmware's refreshes count again\n"
        << "                               (TIME as for --stop-after)\n"
        << chip.moreOptions
        << "  --describe                   print the model description (JSON) and exit\n"
        << "  --help                       print this help and exit\n\n"
        << "Numbers are decimal or 0x-prefixed hexadecimal. SIGINT or SIGTERM ends the run\n"
        << "cleanly; a watchdog reset is reported on stderr and restarts the firmware.\n";
    return out.str();
}

// A repeated option overrides its earlier value. The options are meaningful to a caller only when
// the outcome is Run; after an error they hold whatever was parsed up to that point.
ParseResult parseCommandLine(const std::vector<std::string>& args, const ChipDefaults& chip) {
    ParseResult result;
    Options& o = result.options;
    o.adcReading = chip.adcReading;
    o.tsCal1 = chip.tsCal1;
    o.tsCal2 = chip.tsCal2;
    bool describe = false;

    auto fail = [&](const std::string& message) {
        result.outcome = ParseResult::Outcome::Error;
        result.error = message;
        return result;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits at the first '=' only, so "--vcd=a=b.vcd" yields the name "--vcd" and the value
        // "a=b.vcd". Arguments without a leading "--" are not split.
        if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Prefers the text after '='; otherwise it consumes the next argument by advancing the
        // loop's own index, so it may run only once per option. The next argument is taken even if
        // it starts with a dash: "--vcd --speed" names a file "--speed".
        auto takeValue = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            return std::nullopt;
        };
        auto noValue = [&]() { return !value.has_value(); };

        // Returns at once, so arguments after it are not checked, while an error before it has
        // already ended the parse.
        if (name == "--help" || name == "-h") {
            if (!noValue()) {
                return fail("option " + name + " takes no value");
            }
            result.outcome = ParseResult::Outcome::Help;
            return result;
        }
        if (name == "--describe") {
            // "--describe=" is refused as well, since an empty value still counts as given.
            if (!noValue()) {
                return fail("option --describe takes no value");
            }
            describe = true;
            continue;
        }

        // Checked before a value is taken, so a misspelt last option is reported as unknown and
        // not as lacking a value. A new option must be added both here and in the chain below; if
        // it were only here, its value would be consumed without effect.
        bool known = name == "--serial" || name == "--speed" || name == "--button" ||
                     name == "--adc" || name == "--ts-cal1" || name == "--ts-cal2" ||
                     name == "--vcd" || name == "--stop-after" || name == "--hang-after";
        if (!known) {
            if (name.rfind("-", 0) != 0) {
                return fail("unexpected argument " + quoted(name));
            }
            return fail("unknown option " + quoted(name));
        }
        auto v = takeValue();
        if (!v) {
            return fail("option " + name + " needs a value");
        }

        if (name == "--serial") {
            if (*v == "pty") {
                o.serial = SerialKind::Pty;
            } else if (*v == "stdio") {
                o.serial = SerialKind::Stdio;
            } else if (v->rfind("tcp:", 0) == 0) {
                auto port = parseUnsigned(v->substr(4));
                // "tcp:" without a number fails here, because parseUnsigned() rejects empty text;
                // port 0 passes.
                if (!port || *port > 65535) {
                    return fail("--serial " + *v + ": the TCP port must be a number 0..65535");
                }
                o.serial = SerialKind::Tcp;
                o.tcpPort = static_cast<uint16_t>(*port);
            } else {
                return fail("--serial " + quoted(*v) + ": expected pty, tcp:PORT or stdio");
            }
        } else if (name == "--speed") {
            if (*v == "realtime") {
                o.speed = Speed::Realtime;
            } else if (*v == "max") {
                o.speed = Speed::Max;
            } else {
                return fail("--speed " + quoted(*v) + ": expected realtime or max");
            }
        } else if (name == "--button") {
            if (*v == "pressed") {
                o.buttonPressed = true;
            } else if (*v == "released") {
                o.buttonPressed = false;
            } else {
                return fail("--button " + quoted(*v) + ": expected pressed or released");
            }
        } else if (name == "--adc") {
            auto n = parseUnsigned(*v);
            // The range is checked on the 64-bit number, before the cast: 65536 cast to uint16_t
            // would turn into 0 and look valid.
            if (!n || *n > 4095) {
                return fail("--adc " + quoted(*v) + ": expected a reading 0..4095");
            }
            o.adcReading = static_cast<uint16_t>(*n);
        } else if (name == "--ts-cal1" || name == "--ts-cal2") {
            auto n = parseUnsigned(*v);
            if (!n || *n > 65535) {
                return fail(name + " " + quoted(*v) + ": expected a number 0..65535");
            }
            (name == "--ts-cal1" ? o.tsCal1 : o.tsCal2) = static_cast<uint16_t>(*n);
        } else if (name == "--vcd") {
            // An empty path in Options means no dump, so "--vcd=" would otherwise be dropped
            // without a word.
            if (v->empty()) {
                return fail("--vcd needs a file name");
            }
            o.vcdPath = *v;
        } else if (name == "--stop-after") {
            auto ns = parseDurationNs(*v);
            // Zero is refused because stopAfterNs uses it for a run without a time limit; "0ms"
            // would otherwise mean the opposite of an early stop.
            if (!ns || *ns == 0) {
                return fail("--stop-after " + quoted(*v) +
                            ": expected a positive time such as 50ms, 200us or 2s");
            }
            o.stopAfterNs = *ns;
        } else if (name == "--hang-after") {
            auto ns = parseDurationNs(*v);
            // Here too zero is taken: in hangAfterNs it means that the watchdog hears every
            // refresh.
            if (!ns || *ns == 0) {
                return fail("--hang-after " + quoted(*v) +
                            ": expected a positive time such as 20ms, 500us or 1s");
            }
            o.hangAfterNs = *ns;
        }
    }
    // Applied only after the loop, so a bad argument after --describe is still reported and a
    // later --help still wins.
    if (describe) {
        result.outcome = ParseResult::Outcome::Describe;
    }
    return result;
}

}  // namespace simulator
