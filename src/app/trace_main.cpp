// tarvelo-trace: trace files for scripts and servers. Converts between the formats,
// describes a file, prints a file as candump lines, and decodes its signals.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dbc/signal_csv.h"
#include "trace/candump.h"
#include "trace/civil_time.h"
#include "trace/trace_file.h"

namespace {

using namespace tarvelo::trace;

// Printed to standard output by --help; usage errors instead print one line to standard error and
// refer to it.
constexpr const char* kUsage =
    "usage: tarvelo-trace convert [--from=FORMAT] [--to=FORMAT] IN OUT\n"
    "       tarvelo-trace info [--from=FORMAT] FILE\n"
    "       tarvelo-trace cat [--from=FORMAT] FILE\n"
    "       tarvelo-trace decode --dbc=DB.dbc [--from=FORMAT] FILE\n"
    "\n"
    "  convert  writes the frames of IN to OUT\n"
    "  info     format, frames, channels, first and last time, identifiers, skipped lines\n"
    "  cat      the frames as candump log lines on standard output\n"
    "  decode   the signals of the frames the database knows, as CSV on standard output:\n"
    "           time,message,<one column per signal of the database>\n"
    "\n"
    "FORMAT is candump, asc, blf, trc, csv (plain, for spreadsheets), gvret\n"
    "(SavvyCAN's CSV), capture (Tarvelo's live capture sessions) or busmaster\n"
    "(BUSMASTER's logs, read only). Without --from/--to it comes from the file's\n"
    "suffix (.log .asc .blf .trc .csv .tvcap; a .log file that begins with\n"
    "***BUSMASTER is read as one; either kind of CSV is read from .csv, and .csv is\n"
    "written plain unless --to=gvret). A send the\n"
    "adapter refused is kept only in a capture: other formats leave it out and say so.\n"
    "Compressed files: gzip is read whatever the name, and a\n"
    "name ending in .gz (run.asc.gz) is written compressed in the format before it.\n"
    "Channels: a candump log's interface names are kept when candump is written\n"
    "(convert, cat). Where a format numbers channels, a name ending in a number is\n"
    "that channel (can0, vcan0: CAN1; can1: CAN2) unless an earlier name has it; any\n"
    "other name takes the lowest free channel, so two names never share one.\n"
    "Lines (or BLF objects) a reader cannot read are skipped\n"
    "and reported on standard error; the exit status is then still 0. Exit status 1:\n"
    "a file could not be read or written (info: not one frame could be read from it);\n"
    "2: a usage error.\n";

// Every command-line problem ends here, so exit status 2 always means the arguments and never the
// files.
int usageError(const std::string& message) {
    std::fprintf(stderr, "tarvelo-trace: %s (see tarvelo-trace --help)\n", message.c_str());
    return 2;
}

// Filled by main: command is the first non-option argument and files the rest, in order; from, to
// and dbc stay empty unless given.
struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string from;
    std::string to;
    std::string dbc;
};

// An explicit format name wins over the file's suffix, and with none given the path decides.
// convert calls it once per file, so --from only applies to IN and --to only to OUT. On failure
// `format` is left untouched and `error` holds a message for usageError.
bool formatFor(const std::string& given, const std::string& path, TraceFormat& format,
               std::string& error) {
    const auto chosen = given.empty() ? formatFromPath(path) : formatFromName(given);
    if (!chosen) {
        error = given.empty()
                    ? "cannot tell the format of " + path + " from its name; give --from or --to"
                    : "unknown format '" + given + "'";
        return false;
    }
    format = *chosen;
    return true;
}

// Formats nanoseconds since the epoch as UTC to the microsecond: whole seconds go through
// strftime, and the remainder is appended. For ns = 1'500'000'000 the seconds are 1 and the
// fraction is 500'000'000 / 1000 = 500000, giving ".500000 UTC".
std::string utcText(std::int64_t ns) {
    const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm tm{};
    utcCivilTime(seconds, tm);
    char text[64];
    // n is where strftime's text ends, so the fraction is written into the same buffer right after
    // it.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%06lld UTC",
                  static_cast<long long>(ns % 1'000'000'000 / 1000));
    return text;
}

// Prints only when something was skipped or the reader left a note, so a clean read stays silent
// on standard error.
void reportSkipped(const std::string& path, const ReadSummary& summary) {
    if (summary.skipped.skipped > 0 || !summary.skipped.note.empty()) {
        std::fprintf(stderr, "tarvelo-trace: %s: %s\n", path.c_str(),
                     summary.skipped.summary().c_str());
    }
}

int convert(const Options& o) {
    TraceFormat in{}, out{};
    std::string error;
    // Both formats are settled before the writer is created, so a usage error stops before OUT is
    // touched.
    if (!formatFor(o.from, o.files[0], in, error) || !formatFor(o.to, o.files[1], out, error)) {
        return usageError(error);
    }
    auto writer = createTraceWriter(o.files[1], out, error);
    if (!writer) {
        std::fprintf(stderr, "tarvelo-trace: %s\n", error.c_str());
        return 1;
    }
    // After the first failed write `writing` stays false and the && skips further writes, while
    // reading still runs to the end.
    bool writing = true;
    const ReadSummary summary = readTraceFile(
        o.files[0], in, [&](const TraceFrame& f) { writing = writing && writer->write(&f, 1); },
        [&](std::uint8_t channel, const std::string& name) { writer->nameChannel(channel, name); });
    // finish runs even after a read error so the output is closed. A read error is reported first
    // and takes precedence over a write error.
    const bool finished = writer->finish();
    if (!summary.error.empty()) {
        std::fprintf(stderr, "tarvelo-trace: %s\n", summary.error.c_str());
        return 1;
    }
    if (!writing || !finished) {
        std::fprintf(stderr, "tarvelo-trace: %s\n", writer->error().c_str());
        return 1;
    }
    // Skipped input and what OUT's format could not hold are warnings only; the status stays 0.
    reportSkipped(o.files[0], summary);
    if (const std::string left = writer->leftOut(); !left.empty()) {
        std::fprintf(stderr, "tarvelo-trace: %s: %s\n", o.files[1].c_str(), left.c_str());
    }
    return 0;
}

int info(const Options& o) {
    TraceFormat format{};
    std::string error;
    if (!formatFor(o.from, o.files[0], format, error)) {
        return usageError(error);
    }
    // Identifiers are told apart by channel and frame format, so 0x100 standard and 0x100 extended
    // on the same channel count as two. Error frames are left out.
    std::set<std::tuple<int, bool, std::uint32_t>> identifiers;
    std::set<int> channels;
    std::int64_t first = 0, last = 0;
    std::uint64_t errors = 0, fd = 0, sent = 0;
    std::array<std::string, 256> names;  // a candump log's interface names
    const ChannelNamed named = [&](std::uint8_t channel, const std::string& name) {
        names[channel] = name;
    };
    const ReadSummary summary = readTraceFile(
        o.files[0], format,
        [&](const TraceFrame& f) {
            // Both sets are empty only before the first frame, since every frame adds its channel.
            // The first frame seeds first and last, so they need no sentinel values.
            if (identifiers.empty() && channels.empty()) {
                first = last = f.timeNs;
            }
            first = std::min(first, f.timeNs);
            last = std::max(last, f.timeNs);
            channels.insert(f.channel);
            if (f.has(kError)) {
                ++errors;
            } else {
                identifiers.emplace(f.channel, f.has(kExtended), f.id);
            }
            // Each flag adds one when set, counting frames per kind.
            fd += f.has(kFd);
            sent += f.has(kTx);
        },
        named);
    if (!summary.error.empty()) {
        std::fprintf(stderr, "tarvelo-trace: %s\n", summary.error.c_str());
        return 1;
    }
    std::printf("format: %s\n", formatName(summary.format));
    std::printf("frames: %llu (%llu sent, %llu CAN FD, %llu error frames)\n",
                static_cast<unsigned long long>(summary.frames),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(fd),
                static_cast<unsigned long long>(errors));
    std::printf("channels:");
    for (int c : channels) {
        // The interface's own name where it is not the plain canN of that channel.
        const std::string& name = names[static_cast<std::size_t>(c)];
        // The name is shown only when it differs from canN for the same zero-based channel. For
        // example, channel 0 named vcan0 prints "CAN1 (vcan0)", and channel 1 named can1 prints
        // just "CAN2".
        if (!name.empty() && name != "can" + std::to_string(c)) {
            std::printf(" CAN%d (%s)", c + 1, name.c_str());
        } else {
            std::printf(" CAN%d", c + 1);
        }
    }
    std::printf("\n");
    // Without frames, first and last were never set, so no times are printed.
    if (summary.frames > 0) {
        std::printf("first: %s\nlast: %s\n", utcText(first).c_str(), utcText(last).c_str());
    }
    std::printf("identifiers: %zu\n", identifiers.size());
    if (!summary.skipped.note.empty()) {
        std::printf("note: %s\n", summary.skipped.note.c_str());
    }
    // A BLF reader skips whole objects rather than lines, so the count names its unit to match.
    const char* unit = summary.format == TraceFormat::Blf ? "objects" : "lines";
    std::printf("skipped: %s\n",
                summary.skipped.skipped ? summary.skipped.counts(unit).c_str() : "none");
    if (summary.skipped.repaired > 0) {
        std::printf(
            "repaired: %llu objects: %s\n",
            static_cast<unsigned long long>(summary.skipped.repaired),
            SkipReport::places(summary.skipped.repairedWhere, summary.skipped.repaired).c_str());
    }
    // Nothing could be read from the file: a script sees it in the status.
    return summary.frames == 0 && (summary.skipped.skipped > 0 || !summary.skipped.note.empty())
               ? 1
               : 0;
}

// Reads FILE and writes what `append` adds to `out` for each frame to standard output,
// in blocks; returns the exit status.
template <class Append>
int writeFrames(const Options& o, std::string out, Append append, const ChannelNamed& named = {}) {
    TraceFormat format{};
    std::string error;
    if (!formatFor(o.from, o.files[0], format, error)) {
        return usageError(error);
    }
    const ReadSummary summary = readTraceFile(
        o.files[0], format,
        [&](const TraceFrame& f) {
            append(f, out);
            // Writes out once the buffer passes 1 << 16 = 65536 bytes, which bounds memory on
            // large files and keeps writes few.
            if (out.size() > (1 << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        },
        named);
    // Writes the remainder; for a file with no frames this is only the initial content, such as
    // decode's CSV header.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // An output failure is found at the flush and reported instead of any read error, with status
    // 1.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tarvelo-trace: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (!summary.error.empty()) {
        std::fprintf(stderr, "tarvelo-trace: %s\n", summary.error.c_str());
        return 1;
    }
    reportSkipped(o.files[0], summary);
    return 0;
}

int cat(const Options& o) {
    // Each candump line is formatted into this buffer and appended using the length
    // formatCandumpLine returns.
    char line[kCandumpMaxLine];
    // 256 entries cover every uint8 channel, so indexing by f.channel needs no check; channels
    // without a reported name pass an empty string.
    std::array<std::string, 256> names;  // a candump log's own interface names
    return writeFrames(
        o, {},
        [&](const TraceFrame& f, std::string& out) {
            out.append(line, formatCandumpLine(f, line, names[f.channel]));
        },
        [&](std::uint8_t channel, const std::string& name) {
            // The reader's name goes through candumpInterfaceName before it is stored for
            // formatting.
            names[channel] = candumpInterfaceName(name);
        });
}

int decode(const Options& o) {
    const tarvelo::dbc::LoadResult db = tarvelo::dbc::load(o.dbc);
    // Database errors and notes are always reported; decoding stops with status 1 only when the
    // database is unreadable.
    for (const tarvelo::dbc::Error& e : db.errors) {
        std::fprintf(stderr, "tarvelo-trace: %s: %s\n", o.dbc.c_str(), e.text().c_str());
    }
    for (const tarvelo::dbc::Error& e : db.notes) {
        std::fprintf(stderr, "tarvelo-trace: %s: note: %s\n", o.dbc.c_str(), e.text().c_str());
    }
    if (db.unreadable()) {
        return 1;
    }
    tarvelo::dbc::SignalCsv csv(db.database);
    return writeFrames(o, csv.header(), [&](const TraceFrame& f, std::string& out) {
        // Remote and error frames carry no signal data, so they give no row. Every other frame
        // goes to appendRow with its first f.length data bytes.
        if (!f.has(kRemote) && !f.has(kError)) {
            csv.appendRow(f.timeNs, f.channel, f.id, f.has(kExtended),
                          std::span<const std::uint8_t>(f.data.data(), f.length), out);
        }
    });
}

}  // namespace

// Options may appear anywhere among the arguments. --help returns at once wherever it appears,
// unless an unknown option comes before it. After parsing, the command and file count are checked
// before dispatching.
int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file size limit (ulimit -f) is then a write error that a recording reports
    // and finishes its file on, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // rfind(prefix, 0) == 0 is a prefix test; a repeated option overrides the earlier one.
        if (arg.rfind("--from=", 0) == 0) {
            o.from = std::string(arg.substr(7));
        } else if (arg.rfind("--to=", 0) == 0) {
            o.to = std::string(arg.substr(5));
        } else if (arg.rfind("--dbc=", 0) == 0) {
            o.dbc = std::string(arg.substr(6));
        } else if (arg == "--dbc" && i + 1 < argc) {
            o.dbc = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + std::string(arg) + "'");
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.files.emplace_back(arg);
        }
    }
    // Computed before the command is validated; an unknown command is rejected next, so the value
    // is then unused.
    const std::size_t wanted = o.command == "convert" ? 2 : 1;
    if (o.command != "convert" && o.command != "info" && o.command != "cat" &&
        o.command != "decode") {
        return usageError(o.command.empty() ? "no command given"
                                            : "unknown command '" + o.command + "'");
    }
    // The count must match exactly: convert needs IN and OUT, and every other command one file.
    if (o.files.size() != wanted) {
        return usageError(o.command + " takes " + (wanted == 2 ? "two files" : "one file"));
    }
    if (o.command == "convert") {
        return convert(o);
    }
    if (o.command == "decode") {
        // Only decode requires --dbc; the other commands accept it and ignore it.
        return o.dbc.empty() ? usageError("decode needs --dbc=DB.dbc") : decode(o);
    }
    return o.command == "info" ? info(o) : cat(o);
}
