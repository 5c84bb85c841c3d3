/*
 * Turns the outcome of one config load into report lines, plus findings for whatever had no effect
 * or not the one written. A file that could not be read or parsed gets its reasons; a parsed one
 * is scanned again, to tie line numbers to keys and compare what was written with what the load
 * kept. Notes gather by line number while this runs and are printed after the values and patterns,
 * in file order. The scan has to come first, since the checks on values, ranges and sources all
 * look up what it collected.
 */
#include "settings/settings_report.h"

#include <INIReader.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "camrig_version.h"
#include "controls/key_names.h"
#include "controls/preset_list.h"
#include "hooks/hook_installer.h"
#include "hooks/hook_table.h"
#include "hooks/pattern_overrides.h"
#include "platform/win32/system_paths.h"
#include "settings/config_file.h"
#include "settings/config_text.h"
#include "settings/config_whereabouts.h"
#include "settings/ini_lines.h"
#include "settings/pattern_section.h"
#include "settings/setting_keys.h"

namespace {

// Shortest text that reads back as the same value.
template <class T>
std::string Number(T value) {
    // The shortest round-trip text of a double takes at most 24 characters, so 32 leave room.
    // to_chars ignores the host's locale and writes no terminator, which is why the string is
    // built from a begin and an end.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::string ValueText(bool value) { return value ? "true" : "false"; }
std::string ValueText(float value) { return Number(value); }
std::string ValueText(const FVector3& v) { return Number(v.x) + ", " + Number(v.y) + ", " + Number(v.z); }
std::string ValueText(FKeyChord chord) { return ChordText(chord); }
std::string ValueText(const FPresetList& list) { return list.Text[0] == '\0' ? "none" : list.Text; }

// The member pointer held in the variant decides which ValueText overload runs, so a new field
// type in FSettingField needs an overload of its own above.
std::string FieldText(const FCameraSettings& settings, const FSettingKey& key) {
    return std::visit([&](auto member) { return ValueText(ReadSetting(settings.*member)); }, key.Field);
}

bool SameField(const FCameraSettings& a, const FCameraSettings& b, const FSettingKey& key) {
    return std::visit(
        [&](auto member) {
            // Both copies are const, so decltype yields const FVector3. Comparing with plain
            // FVector3 would never match, and vectors would fall through to the == branch.
            const auto x = ReadSetting(a.*member);
            const auto y = ReadSetting(b.*member);
            if constexpr (std::is_same_v<decltype(x), const FVector3>) return x.x == y.x && x.y == y.y && x.z == y.z;
            else return x == y;
        },
        key.Field);
}

// A value as written, its continuation lines shown joined by " | ". Text that
// holds quotation marks of its own is shown as it stands, not wrapped in more.
// Bytes that are not UTF-8 are shown as \xNN, not handed raw to the log.
std::string Quoted(const std::string& text) {
    // Decided on the text as written, before anything is replaced. Line feeds are turned into
    // separators before the text is made printable, so 1 and 2 on two lines are shown as "1 | 2".
    const bool bare = text.find('"') != std::string::npos;
    std::string joined;
    for (const char c : text) {
        if (c == '\n') joined += " | ";
        else joined += c;
    }
    const std::string shown = PrintableText(joined);
    return bare ? shown : "\"" + shown + "\"";
}

// Quotation marks around a number or a word are read as part of the value.
std::string QuoteHint(const std::string& text) {
    return text.find('"') != std::string::npos ? " (write it without quotation marks)" : "";
}

std::string Trimmed(const std::string& text) {
    // Text of nothing but blanks returns early, so the search from the end below is sure to find a
    // character. For "  5 " both searches give index 2, and the length is 2 - 2 + 1 = 1.
    const std::size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n\v\f") - begin + 1);
}

// Changes ASCII letters only; the bytes of a UTF-8 sequence lie outside A to Z and stay as they
// are.
std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table. After round i, row[j] is the distance between the first i characters
// of a and the first j of b. "ofset" and "offset" are 1 apart; two swapped neighbours count as 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Still the previous round's figure. It has to be saved before the next line
            // overwrites it, because the next column needs it as its diagonal.
            const std::size_t above = row[j];
            // The three choices are to drop a character of a, to insert one of b, or to replace
            // one, which costs nothing when the characters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key a misspelt name most likely means, if one is close.
const FSettingKey* NearestKey(const std::string& name) {
    const FSettingKey* best = nullptr;
    std::size_t bestDistance = 3;  // further than two edits is no longer a typo
    for (const FSettingKey& key : SettingKeys()) {
        // Only the written name is lowered, since the table's names are lower case already.
        // "Toggel-Key" becomes "toggel-key", two replacements from "toggle-key", and is just close
        // enough.
        const std::size_t distance = EditDistance(Lowered(name), key.Name);
        // Strictly less, so the limit tightens with every better match and a tie keeps the key
        // that stands earlier in the table.
        if (distance < bestDistance) {
            best = &key;
            bestDistance = distance;
        }
    }
    return best;
}

// "1e3", "2.5E-1": a number written with an exponent, which a vector cannot hold.
bool HasExponent(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Starts at the second character and stops before the last, so both neighbours exist. Written
    // as i + 1 < size because size - 1 would wrap around for empty text.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if ((text[i] == 'e' || text[i] == 'E') && digit(text[i - 1]) &&
            (digit(text[i + 1]) || text[i + 1] == '-' || text[i + 1] == '+')) {
            return true;
        }
    }
    return false;
}

// One "name = value" of a table key, with its continuation lines.
struct FOccurrence {
    int Line = 0;
    std::string Text;  // as the parser hands it on: continuation lines joined by '\n'
};

bool BelongsTo(const FIniLine& line, const FSettingKey& key) {
    return SameName(line.Section.c_str(), key.Section) && SameName(line.Name.c_str(), key.Name);
}

// Indented text that would be a key or a section header were it not indented.
const char* LooksLike(const std::string& text) {
    if (text.empty()) return nullptr;
    if (text[0] == '[' && text.find(']') != std::string::npos) return "a section header";
    // The separator needs something before it and must not lie inside an inline comment. In "note
    // ; a=b" the " ;" at 4 comes before the '=' at 8, so it is no key. Without a comment, find
    // returns npos, which is larger than any position.
    const std::size_t equals = text.find_first_of("=:");
    if (equals != std::string::npos && equals > 0 && text.find(" ;") > equals) return "a key of its own";
    return nullptr;
}

// Serves a single outcome and a single Write, which moves the finished report out. The outcome is
// held by reference and has to outlive the writer.
class FReportWriter {
public:
    explicit FReportWriter(const FSettingsOutcome& outcome) : outcome_(outcome) {}

    FSettingsReport Write() {
        Say(std::string("camrig ") + CAMRIG_VERSION + ", settings from " + outcome_.ShownPath);
        const FConfigFile& file = outcome_.File;
        const std::string encoding = EncodingName(file.Text.Encoding);
        if (file.Ini && !encoding.empty()) Say("the file is in " + encoding + " and is read as its text");
        const int parseError = file.ParseError();
        // Three ways on: no parser object means the text never reached the parser, a parse error
        // means it was refused as a whole, and otherwise the values can be looked at one by one.
        // Only the last way fills occurrences_ and patternLines_.
        if (!file.Ini) {
            report_.Rejected = true;
            DescribeUnread();
        } else if (parseError != 0) {
            report_.Rejected = true;
            DescribeRejection(parseError, ScanIniText(file.Text.Text));
        } else {
            const std::vector<FIniLine> lines = ScanIniText(file.Text.Text);
            // Fills occurrences_, which the next two steps read. NoteValues in turn fills
            // firstValueCounts_, which Source consults, so the value lines can be written only
            // after both.
            FindIgnored(lines);
            NoteValues();
            NoteRanges();
            NoteEncodingProblem();
        }
        // Runs for a rejected file too. With no occurrences recorded, every value is then shown as
        // a default or as kept from an earlier load, which tells the player what is in force.
        WriteValueLines();
        WritePatternLines();
        // A multimap iterates by line number and keeps entries for the same line in the order they
        // were added, so no sorting is needed.
        for (const auto& [line, note] : notes_) Say(note);
        for (const auto& [line, finding] : findings_) report_.Findings.push_back(finding);
        if (parseError == 0) {
            WriteRestartNotes();
            Say(report_.Ignored == 0 ? std::string("everything in the file has its effect")
                                     : std::to_string(report_.Ignored) +
                                           (report_.Ignored == 1 ? " thing" : " things") +
                                           " in the file had no effect, or not the one written");
        }
        // A member is not moved on return by itself; without the move the whole report would be
        // copied. The writer's own report is spent afterwards.
        return std::move(report_);
    }

private:
    // The prefix goes on report lines alone; findings are stored without it.
    void Say(const std::string& text) { report_.Lines.push_back(kReportPrefix + text); }

    // Something in the file without its effect: in the report, and a finding.
    void Note(int line, const std::string& text) {
        const std::string note = "line " + std::to_string(line) + ": " + text;
        notes_.emplace(line, note);
        findings_.emplace(line, note);
        // Counts notes, not lines. The indented rest of an over-long line that looks like a key
        // adds two: one for the length, one for the indentation.
        ++report_.Ignored;
    }

    // Worth knowing, but everything has its effect: in the report alone.
    void Remark(int line, const std::string& text) { notes_.emplace(line, "line " + std::to_string(line) + ": " + text); }

    // Why the file is not read: the first reason is the load's one finding.
    void Reason(const std::string& text) {
        Say(text);
        if (report_.Findings.empty()) report_.Findings.push_back(text);
    }

    void DescribeUnread() {
        const FConfigFile& file = outcome_.File;
        // A file that is not there gets the search for misplaced copies, and other open errors get
        // the system's text or, if that is empty, the bare number. With no open error and still no
        // parser object, the decoded text's own problem is the reason.
        if (file.OpenError == ERROR_FILE_NOT_FOUND || file.OpenError == ERROR_PATH_NOT_FOUND) {
            Reason(DescribeMissingConfig(outcome_.ShownPath, outcome_.ModulePath));
        } else if (file.OpenError != ERROR_SUCCESS) {
            const std::string why = ErrorText(file.OpenError);
            Reason("cannot open " + AbsoluteConfigPath(outcome_.ShownPath) + ": " +
                   (why.empty() ? "system error " + std::to_string(file.OpenError) : why));
        } else {
            Reason("line " + std::to_string(file.Text.ProblemLine) + ": " + file.Text.Problem +
                   ": the file is not read (save it as UTF-8)");
        }
        Say("nothing is applied");
    }

    // The encoding problem on a refused line, if it has one.
    std::string EncodingNote(int line) const {
        // Lines count from 1, so a ProblemLine of 0, meaning no problem, matches none of them.
        const FConfigText& text = outcome_.File.Text;
        return text.ProblemLine == line ? " (" + text.Problem + ")" : "";
    }

    // Goes through the scanned lines instead of relying on the parser's single error number, so
    // the player sees all the bad lines at once. The parser's number is the fallback when the scan
    // finds nothing wrong.
    void DescribeRejection(int parseError, const std::vector<FIniLine>& lines) {
        bool found = false;
        int refusedLine = 0;
        for (const FIniLine& line : lines) {
            const std::string where = "line " + std::to_string(line.Number) + ": " +
                                      (line.RestOfLongLine ? "past its 199th character, " : "");
            // Tested before the kind of line, because to a parser that refuses long lines the
            // length is the fault, whatever the piece holds. A line of 450 characters with its
            // line end is scanned as pieces of 199, 199 and 52; the two later ones share a number
            // and give one reason. With a parser that reads in pieces, each is judged by its kind
            // below.
            if (line.RestOfLongLine && !ParserReadsLongLinesInPieces()) {
                if (line.Number == refusedLine) continue;  // one more piece of the same line
                refusedLine = line.Number;
                Reason("line " + std::to_string(line.Number) + ": longer than 199 characters, which this build's " +
                       "INI parser refuses" + EncodingNote(line.Number));
                found = true;
            } else if (line.Kind == EIniLine::NotIni) {
                Reason(where + "neither a [section], a key = value nor a comment: " + Quoted(line.Text) +
                       EncodingNote(line.Number));
                found = true;
            } else if (line.Kind == EIniLine::UnclosedSection) {
                Reason(where + "a section header without its ']': " + Quoted(line.Text) + EncodingNote(line.Number));
                found = true;
            }
        }
        // The parser counts the pieces of an over-long line as lines of their own.
        if (!found) Reason("line " + std::to_string(parseError) + " as the parser counts lines: not valid INI");
        Say("the file is rejected as a whole: nothing in it is applied");
    }

    void NoteEncodingProblem() {
        const FConfigText& text = outcome_.File.Text;
        if (text.ProblemLine == 0) return;
        // A remark and not a note: the text was still read, so neither the count of ignored things
        // nor the findings change.
        Remark(text.ProblemLine, text.Problem + (text.Encoding == EConfigEncoding::Utf8
                                                     ? "; the file is read byte for byte (save it as UTF-8)"
                                                     : "; it is read as the character U+FFFD"));
    }

    // A float read from the file outside the range its documentation gives.
    void NoteRanges() {
        const auto keys = SettingKeys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const FSettingRange* range = DocumentedRange(keys[i]);
            const auto* member = std::get_if<float FCameraSettings::*>(&keys[i].Field);
            const auto found = occurrences_.find(i);
            // Only a number this load took from the file is checked, since a default or a kept
            // value has no line to point at. The member test passes over keys that are not floats,
            // even if a range were listed for one.
            if (range == nullptr || member == nullptr || !outcome_.Read[i] || found == occurrences_.end()) continue;
            // get_if returns a pointer to the stored member pointer, so the second star fetches
            // that member pointer and .* applies it to the settings.
            const float value = ReadSetting(outcome_.After.**member);
            if (value >= range->Min && value <= range->Max) continue;
            Remark(found->second.front().Line, std::string(keys[i].Name) + " = " + Number(value) +
                                                   " is outside its range, " + Number(range->Min) + " to " +
                                                   Number(range->Max) + "; it is used as written");
        }
    }

    // Says where the value in force came from. When the key was not read, a value equal to the
    // default is called the default, even if an earlier load had set the same one. WriteValueLines
    // compares the result with the word "default", so that wording must stay the same in both
    // places.
    std::string Source(std::size_t index, const FSettingKey& key) const {
        const auto found = occurrences_.find(index);
        if (outcome_.Read[index] && found != occurrences_.end()) {
            // A float takes its number from the first value alone when it can.
            const bool firstOnly = firstValueCounts_.count(index) > 0;
            std::string lines;
            for (const FOccurrence& o : found->second) {
                lines += (lines.empty() ? "" : ", ") + std::to_string(o.Line);
                if (firstOnly) break;
            }
            return (lines.find(',') != std::string::npos ? "lines " : "line ") + lines;
        }
        if (SameField(outcome_.After, FCameraSettings{}, key)) return "default";
        return "kept from an earlier load";
    }

    // Sorts the scanned lines: known keys go into occurrences_ under their table index, rows of
    // [patterns] into patternLines_, and what the parser accepts but the plug-in does not use
    // becomes a note.
    void FindIgnored(const std::vector<FIniLine>& lines) {
        const auto keys = SettingKeys();
        std::optional<std::size_t> lastKey;  // the table key the last key line gave, if it was one
        for (const FIniLine& line : lines) {
            // No early exit here: the piece still goes through the switch below, because the
            // parser treats it as a line too, and it may well continue a value.
            if (line.RestOfLongLine) {
                Note(line.Number, "longer than 199 characters: the parser reads the rest, " + Quoted(line.Text) +
                                      ", as a line of its own");
            }
            switch (line.Kind) {
                case EIniLine::Section:
                    if (!IsSettingsSection(line.Section.c_str()) && !IsPatternsSection(line)) {
                        Note(line.Number, "unknown section [" + line.Section + "]: nothing in it has an effect");
                    }
                    lastKey.reset();
                    break;
                case EIniLine::Key:
                    // Cleared before the key is identified. Otherwise the continuation lines of an
                    // unknown key would be added to the last known key's value.
                    lastKey.reset();
                    if (IsPatternsSection(line)) {
                        NotePatternKey(line);
                        break;
                    }
                    // Section and name must both match. "enabled" under [controls] leaves lastKey
                    // empty and goes to NoteStrayKey, which can say that it belongs in [common].
                    for (std::size_t i = 0; i < keys.size(); ++i) {
                        if (BelongsTo(line, keys[i])) lastKey = i;
                    }
                    if (lastKey) {
                        occurrences_[*lastKey].push_back({line.Number, line.Value});
                    } else {
                        NoteStrayKey(line);
                    }
                    break;
                case EIniLine::Continuation:
                    // lastKey is set only together with a new occurrence, so back() has an
                    // element. The '\n' stands where the parser puts it, which keeps the length of
                    // Text comparable with positions in the parser's joined value.
                    if (lastKey) occurrences_[*lastKey].back().Text += "\n" + line.Value;
                    // Checked even when the key above is unknown or a pattern, since the swallowed
                    // key or header is lost either way.
                    if (const char* what = LooksLike(line.Text)) {
                        Note(line.Number, std::string("indented, so the parser reads it as more of the value of ") +
                                              line.Name + " (line " + std::to_string(line.KeyLine) +
                                              "), not as " + what);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    static bool IsPatternsSection(const FIniLine& line) { return SameName(line.Section.c_str(), kPatternsSection); }

    void NotePatternKey(const FIniLine& line) {
        const std::size_t row = FindHookRow(line.Name);
        // The table's size is the answer for a name that matches no row, so it must be ruled out
        // before row is used as an index.
        if (row == HookRowCount) {
            std::string rows;
            for (const FHookPattern& p : HookPatterns) rows += (rows.empty() ? "" : ", ") + std::string(p.Name);
            Note(line.Number, "unknown row " + line.Name + " in [patterns]: no effect (the rows are " + rows + ")");
            return;
        }
        const auto first = patternLines_.find(row);
        // Only the first line is remembered; a repeat gets its note and returns before a second
        // check of the same joined pattern.
        if (first != patternLines_.end()) {
            Note(line.Number, std::string(HookPatterns[row].Name) + " given again (first on line " +
                                  std::to_string(first->second) +
                                  "): the parser joins the two into one longer pattern");
            return;
        }
        patternLines_.emplace(row, line.Number);
        // The parser has finished with the whole file by now, so this value already includes later
        // repeats and continuation lines. One check at the first line covers them all.
        const FPatternOverride check =
            ReadPatternOverride(row, outcome_.File.Ini->Get(kPatternsSection, HookPatterns[row].Name, ""));
        if (!check.Error.empty()) {
            Note(line.Number, std::string("[patterns] ") + HookPatterns[row].Name + " = " + Quoted(check.Text) +
                                  " cannot be used (" + check.Error + "): only the built-in pattern is searched");
        }
    }

    // Each override in the file, and what the installer made of it.
    void WritePatternLines() {
        // The map is ordered by row, so the patterns are listed in hook table order, whatever
        // their order in the file.
        for (const auto& [row, line] : patternLines_) {
            const char* const name = HookPatterns[row].Name;
            const FPatternOverride check = ReadPatternOverride(row, outcome_.File.Ini->Get(kPatternsSection, name, ""));
            const FPatternOverride* startup = StartupPatternOverride(row);
            std::string state;
            // The order of the cases matters. A pattern that cannot be used is settled first. Next
            // comes one added or edited since the start, for which the installer's result would
            // describe the old text. Only a pattern that matches the startup one, or a load
            // without startup settings, gets as far as the installer's state.
            if (!check.Error.empty()) {
                state = "cannot be used, see below";
            } else if (outcome_.Startup != nullptr && (startup == nullptr || startup->Text != check.Text)) {
                state = "read at start only: takes effect when the game restarts";
            } else {
                // A null startup gets here only when outcome_.Startup is null as well; there is
                // then no override to ask the installer about, and the row counts as not looked
                // for yet.
                switch (startup == nullptr ? EOverrideUse::NotLooked : PatternOverrideUse(row)) {
                    case EOverrideUse::NotLooked:
                        state = "tried if the built-in pattern is not found";
                        break;
                    case EOverrideUse::NotNeeded:
                        state = "not used: the built-in pattern was found";
                        break;
                    case EOverrideUse::Used:
                        state = "used: the built-in pattern was not found, this one was";
                        break;
                    case EOverrideUse::NotFound:
                        state = "not found either: neither the built-in pattern nor this one is in the game";
                        break;
                }
            }
            const std::string shown = check.Error.empty() ? FormatPattern(check.Pattern) : Quoted(check.Text) + " ";
            Say(std::string("[patterns] ") + name + " = " + shown + "(line " + std::to_string(line) + "): " + state);
        }
    }

    void NoteStrayKey(const FIniLine& line) {
        // A line such as "= 5" has its separator first, which leaves the name empty.
        if (line.Name.empty()) {
            Note(line.Number, "a value without a key name: no effect");
            return;
        }
        // Searches by name across all sections. A hit means the key is spelt correctly but stands
        // in the wrong place, and every message below can then name its home.
        const FSettingKey* key = FindSettingKey(line.Name.c_str());
        const std::string home = key ? std::string(" (it belongs in [") + key->Section + "])" : "";
        if (line.Section.empty()) {
            Note(line.Number, line.Name + " stands before any [section] and has no effect" + home);
        } else if (!IsSettingsSection(line.Section.c_str())) {
            Note(line.Number, line.Name + " is in the unknown section [" + line.Section + "] and has no effect" + home);
        } else if (key) {
            Note(line.Number, line.Name + " belongs in [" + key->Section + "], not [" + line.Section +
                                  "]: no effect here");
        } else {
            // Reached only in a known section with a name the table does not hold, so a
            // misspelling is the likely cause: "mirorr" is two replacements from "mirror" and gets
            // the suggestion.
            const FSettingKey* likely = NearestKey(line.Name);
            Note(line.Number, "unknown key " + line.Name + " in [" + line.Section + "]: no effect" +
                                  (likely ? std::string(" (did you mean ") + likely->Name + "?)" : ""));
        }
    }

    void NoteValues() {
        const auto keys = SettingKeys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto found = occurrences_.find(i);
            // Keys the file does not mention have nothing to explain; this also guarantees that
            // NoteValue gets at least one occurrence, which its front() needs.
            if (found == occurrences_.end()) continue;
            std::visit([&](auto member) { NoteValue(i, keys[i], found->second, outcome_.After.*member); },
                       keys[i].Field);
        }
    }

    // Explains one key the file gives. T is the field's type and selects the branch below. joined
    // is the value as the parser holds it, with repeats and continuation lines, while first is the
    // first occurrence alone. value is what the settings hold after the load, so for an unread key
    // it is what stays in force.
    template <class T>
    void NoteValue(std::size_t index, const FSettingKey& key, const std::vector<FOccurrence>& seen, const T& value) {
        const bool read = outcome_.Read[index];
        const std::string name = key.Name;
        const std::string keeps = "; keeps " + ValueText(ReadSetting(value));
        const std::string joined = outcome_.File.Ini->Get(key.Section, key.Name, "");
        const FOccurrence& first = seen.front();

        if (seen.size() > 1) {
            // Starts at the second occurrence, so each repeat gets a note on its own line that
            // points back to the first.
            for (std::size_t k = 1; k < seen.size(); ++k) {
                const std::string again = name + " given again (first on line " + std::to_string(first.Line) + "): ";
                Note(seen[k].Line, again + DuplicateEffect(value, read, joined, first) + (read ? "" : keeps));
            }
            // Only a float reads its first value on its own; its text may still
            // say more than the number it gives.
            if (!std::is_same_v<T, float> || !read || ReadFloatText(joined).Consumed > first.Text.size()) return;
            firstValueCounts_.insert(index);
        }
        const std::string written = name + " = " + Quoted(first.Text);
        // Comes before the branches by type, so a bare "name =" gets this one plain note and not,
        // say, that it is not a number.
        if (Trimmed(first.Text).empty()) {
            Note(first.Line, name + " has no value" + keeps);
            return;
        }
        if constexpr (std::is_same_v<T, FKeyChord>) {
            if (!read) {
                // The one type whose failure does not add what is kept: an unreadable binding is
                // reported as binding nothing.
                Note(first.Line, written + ": " + ReadChord(joined).Problem + " (a binding is none, or " +
                                     kKeyNamesHint + "): binds nothing");
            }
        } else if constexpr (std::is_same_v<T, FPresetList>) {
            std::vector<std::string> refused;
            // Splits the list again just to collect the refused names. Each gets a note of its
            // own, even when the rest of the list was read.
            SplitPresetNames(joined, &refused);
            for (const std::string& name : refused) {
                Note(first.Line, "presets: " + Quoted(name) +
                                     " is not a plain file name in the plug-in's folder (no folder, drive or \"..\"): "
                                     "left out");
            }
            if (!read) Note(first.Line, written + " is longer than a list can be (255 characters)" + keeps);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!read) {
                const bool quoted = first.Text.find('"') != std::string::npos;
                Note(first.Line, written + " is neither true nor false (true, yes, on, 1; false, no, off, 0" +
                                     (quoted ? ", written without quotation marks)" : ")") + keeps);
            }
        } else if constexpr (std::is_same_v<T, float>) {
            // The tests below go from no number at all to small print, and the first that fits
            // gives the only note. For "0.5 fast", a reading that stops after 3 characters leaves
            // "fast" as the rest, which is reported as having no effect.
            const FFloatReading reading = ReadFloatText(first.Text);
            const std::string rest = Trimmed(first.Text.substr(reading.Consumed));
            if (reading.Consumed == 0) {
                Note(first.Line, written + " is not a number" + QuoteHint(first.Text) + keeps);
            } else if (!reading.Read) {
                // Something was consumed, so it did look like a number: 1e39, for example, is
                // above the largest float, about 3.4e38.
                Note(first.Line, written + " is not a finite number a float can hold" + keeps);
            } else if (!rest.empty()) {
                Note(first.Line, written + " is read as " + Number(reading.Value) + " (" + Quoted(rest) +
                                     " after the number has no effect)");
            } else if (reading.Value == 0.0f && reading.Number != 0.0) {
                // 1e-60 is not zero as a double, but lies below the smallest float and narrows to
                // 0.
                Note(first.Line, written + " is read as 0 (too small for a float)");
            } else if (name == "pattern-retry-seconds" && reading.Value > LongestPatternRetrySeconds) {
                Note(first.Line, written + " is more than " + Number(LongestPatternRetrySeconds) +
                                     ": the plug-in looks for at most " + Number(LongestPatternRetrySeconds) + " s");
            }
        } else {
            if (read) return;
            const std::vector<double> numbers = VectorNumbers(joined);
            // ParseVector3 fails for two reasons, the count and the float range. With three
            // numbers present, only the range is left.
            if (numbers.size() == 3) {
                Note(first.Line, written + " holds a number beyond the float range" + keeps);
                return;
            }
            std::string list;
            for (const double n : numbers) list += (list.empty() ? "" : ", ") + Number(n);
            // "1e3 2 3" splits into 1, 3, 2 and 3, so the note would speak of 4 numbers where the
            // player wrote three; the hint about exponents explains the difference.
            const bool exponent = HasExponent(joined);
            Note(first.Line, written + " gives " + std::to_string(numbers.size()) +
                                 (numbers.size() == 1 ? " number" : " numbers") +
                                 (numbers.empty() ? "" : " (" + list + ")") + ", not three" +
                                 (exponent ? " (no exponents: an 'e' separates numbers)" : "") + keeps);
        }
    }

    // Words what a repeated key comes to, judged by the joined value and not by the repeat itself.
    // The caller adds what is kept when the key was not read.
    template <class T>
    std::string DuplicateEffect(const T& value, bool read, const std::string& joined, const FOccurrence& first) {
        if constexpr (std::is_same_v<T, bool>) {
            return "the parser joins the values into one that is neither true nor false, so none counts";
        } else if constexpr (std::is_same_v<T, FKeyChord> || std::is_same_v<T, FPresetList>) {
            if (read) return "the parser joins the values, which read as " + ValueText(ReadSetting(value));
            return "the parser joins the values, which name no binding";
        } else if constexpr (std::is_same_v<T, float>) {
            const FFloatReading reading = ReadFloatText(joined);
            // The same comparison as in NoteValue, and the two must agree. Otherwise this note
            // could say that only the first value counts while the value line names both lines as
            // its source.
            if (read && reading.Consumed <= first.Text.size()) return "only the first value counts, this one has no effect";
            if (read) return "the parser joins the values, which read as " + Number(reading.Value);
            return "the parser joins the values, which give no number";
        } else {
            // A repeat can complete a vector: "1, 2" on one line and "3" on another join into
            // three numbers and read as 1, 2, 3.
            if (read) return "the parser joins the values, which read as " + ValueText(ReadSetting(value));
            return "the parser joins the values, which give " + std::to_string(VectorNumbers(joined).size()) +
                   " numbers, not three";
        }
    }

    void WriteRestartNotes() {
        const FCameraSettings* startup = outcome_.Startup;
        // Without startup settings there is nothing fixed at start to compare with, so no restart
        // note applies.
        if (startup == nullptr) return;
        const FCameraSettings& before = outcome_.Before;
        const FCameraSettings& after = outcome_.After;
        // Compares with the previous load, so the note appears on the reload that changes the
        // value and not again on later ones. What the running game does is still told from the
        // startup settings.
        if (ReadSetting(before.TrackConfigChanges) != ReadSetting(after.TrackConfigChanges)) {
            Say("track-config-changes is now " + ValueText(ReadSetting(after.TrackConfigChanges)) +
                ": live reload stays " + (ReadSetting(startup->TrackConfigChanges) ? "on" : "off") +
                " until the game restarts");
        }
        if (ReadSetting(before.PatternRetrySeconds) != ReadSetting(after.PatternRetrySeconds)) {
            Say("pattern-retry-seconds is now " + Number(ReadSetting(after.PatternRetrySeconds)) +
                ": the installer's later looks were set at start, so this takes effect when the game restarts");
        }
        // The pivot detour is installed at start only when a multiplier is not 1.
        const bool pivotDetoured = ReadSetting(startup->TrackingSpeedMultiplier) != 1.0f ||
                                   ReadSetting(startup->TrackingSpeedMultiplierLockon) != 1.0f;
        const std::pair<const char*, float FCameraSettings::*> multipliers[] = {
            {"tracking-speed-multiplier", &FCameraSettings::TrackingSpeedMultiplier},
            {"tracking-speed-multiplier-lockon", &FCameraSettings::TrackingSpeedMultiplierLockon},
        };
        for (const auto& [name, field] : multipliers) {
            const float now = ReadSetting(after.*field);
            // Silent when the detour is in place, when this load did not change the multiplier, or
            // when it is 1, which works without the detour. Starting with both at 1 and then
            // writing 1.5 gives the message.
            if (pivotDetoured || now == ReadSetting(before.*field) || now == 1.0f) continue;
            Say(std::string(name) + " is now " + Number(now) +
                ": the pivot code was left alone at start (both multipliers 1), so this takes effect when the "
                "game restarts");
        }
        // The recorder's memory is reserved at start, for at most 600 seconds.
        const float reserved = std::min(ReadSetting(startup->RecorderSeconds), 600.0f);
        const float seconds = ReadSetting(after.RecorderSeconds);
        // Speaks up only for a change that outgrows the room. Started with 30, a change to 60 is
        // reported and one to 20 is not, since it fits in what is reserved. The last test keeps 0
        // from being reported after a start with a negative number.
        if (seconds != ReadSetting(before.RecorderSeconds) && seconds > reserved && seconds > 0.0f) {
            Say("seconds is now " + Number(seconds) + ": the recorder was started " +
                (reserved > 0.0f ? "with room for " + Number(reserved) + " seconds" : std::string("off")) +
                ", so more takes effect when the game restarts");
        }
    }

    void WriteValueLines() {
        const auto keys = SettingKeys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const FSettingKey& key = keys[i];
            const std::string source = Source(i, key);
            // A later key is left out only when it is at its default and absent from the file. One
            // that is written but could not be read has an occurrence, so it is listed next to the
            // note about it.
            if (key.ListedWhenSet && source == "default" && occurrences_.count(i) == 0) continue;
            Say(std::string("[") + key.Section + "] " + key.Name + " = " + FieldText(outcome_.After, key) + " (" + source +
                ")");
        }
    }

private:
    const FSettingsOutcome& outcome_;
    FSettingsReport report_;
    // Keyed by position in SettingKeys, the index outcome_.Read uses too. An entry is created only
    // by adding an occurrence, so its vector is not empty.
    std::map<std::size_t, std::vector<FOccurrence>> occurrences_;
    std::multimap<int, std::string> notes_;     // line notes and remarks, for the report
    std::multimap<int, std::string> findings_;  // the notes alone
    std::set<std::size_t> firstValueCounts_;  // float keys given twice whose first value was read
    std::map<std::size_t, int> patternLines_;   // hook table row -> the [patterns] line that names it
};

}  // namespace

FSettingsReport ReportSettings(const FSettingsOutcome& outcome) { return FReportWriter(outcome).Write(); }
