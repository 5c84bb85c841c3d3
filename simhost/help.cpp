/*
 * Builds the usage and help texts as strings and prints nothing itself. HostHelpText appends to
 * one string in reading order: the usage lines, the fixed prose, the scenario table, then the
 * trace table. Table rows come from ScenarioColumnDocs and TraceColumnDocs, so a column added to
 * those lists shows up without an edit here. The options and exit statuses are plain literals and
 * must be kept in step with main by hand.
 */
#include "simhost/help.h"

#include <algorithm>
#include <cstdio>

#include "simhost/scenario.h"
#include "simhost/trace.h"

// Serves twice: as the head of the full help and alone on stderr after an option error. It ends in
// a newline, so what follows starts on its own line.
const char* const kHostUsage =
    "usage: simhost [--plugin PATH] --scenario FILE [--trace OUT] [--no-wait] [--repeat N] [--realtime]\n"
    "               [--no-gamepad-library]\n"
    "               [--scrambled-code MS] [--mod PATH]...\n"
    "       simhost --help\n";

namespace {

// Text that already fills the width still gets one blank, so two cells never run together. That
// test also keeps the unsigned subtraction from wrapping: width 6 with a 2-character text adds 4
// blanks, with an 8-character text just 1.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + ' ' : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string HostHelpText() {
    std::string text = kHostUsage;
    text +=
        "\n"
        "The simulated game. It loads the plug-in the way a mod loader does, waits until the plug-in has\n"
        "detoured its functions, plays the scenario through its own camera code and writes one trace line\n"
        "per frame. It works in its current folder: the plug-in reads NAME/config.ini there and writes\n"
        "NAME.log there, NAME being the plug-in's file name without its extension.\n"
        "\n"
        "Options:\n"
        "  --plugin PATH    load this plug-in (without it the game runs vanilla)\n"
        "  --scenario FILE  the frames to play (CSV, below)\n"
        "  --trace OUT      write the trace here (CSV, below); a pipe may be named\n"
        "  --no-wait        play at once, while the plug-in is still installing its detours\n"
        "  --repeat N       play the scenario N times in a row; 0: until interrupted (Ctrl-C)\n"
        "  --realtime       play each frame when its time step has passed, as the game would\n"
        "  --no-gamepad-library\n                   the desktop has no gamepad library for a plug-in to load (Linux)\n"
        "  --scrambled-code MS  keep the camera code's first bytes scrambled for MS ms after start (a packed\n"
        "                   game unpacking itself after the plug-in loaded), then restore them in place\n"
        "  --mod PATH       load another mod's library too, before the plug-in when named before --plugin,\n"
        "                   after it otherwise (repeatable)\n"
        "  --help           print this text\n"
        "Ctrl-C (SIGINT) or SIGTERM ends the play after the current frame, trace complete, exit 0.\n"
        "Exit status: 0 played, 1 the trace could not be written, 2 bad options, scenario or plug-in.\n"
        "\n"
        "Scenario: a header line naming columns (any order, each at most once), then one line per frame.\n"
        "Lines starting with # and blank lines are skipped. A cell is a number as C's strtod reads it,\n"
        "a flag is 0 or 1, a count a whole number; an empty cell or an absent column takes the default.\n"
        "\n"
        "Scenario columns:\n";
    // Kept in a local because the list is walked twice, once to measure and once to print.
    const std::vector<HostScenarioColumnDoc> scenario = ScenarioColumnDocs();
    // The widths start at the lengths of the header words; a longer cell raises its column to its
    // own length plus two, so a 9-character name makes that column 11 wide.
    std::size_t name = 6, unit = 4, value = 7;
    for (const HostScenarioColumnDoc& c : scenario) {
        name = std::max(name, c.Name.size() + 2);
        unit = std::max(unit, c.Unit.size() + 2);
        value = std::max(value, c.Default.size() + 2);
    }
    text += "  " + Pad("column", name) + Pad("unit", unit) + Pad("default", value) + "meaning\n";
    // The meaning comes last and is not padded, so its length affects no other column.
    for (const HostScenarioColumnDoc& c : scenario)
        text += "  " + Pad(c.Name, name) + Pad(c.Unit, unit) + Pad(c.Default, value) + c.Meaning + "\n";

    text +=
        "\n"
        "Trace: a header line, then one line per frame, numbers as %.9g, a cell empty where its value does\n"
        "not exist in that frame.\n"
        "\n"
        "Trace columns:\n";
    // Measured like the scenario table, but with the name as the one padded column.
    std::size_t traceName = 6;
    for (const HostTraceColumnDoc& c : TraceColumnDocs())
        traceName = std::max(traceName, std::string(c.Name).size() + 2);
    text += "  " + Pad("column", traceName) + "meaning\n";
    for (const HostTraceColumnDoc& c : TraceColumnDocs()) text += "  " + Pad(c.Name, traceName) + c.Meaning + "\n";
    return text;
}
