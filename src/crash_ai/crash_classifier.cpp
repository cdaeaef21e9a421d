/*
 * Names the likely cause of a crash by searching the log for known phrases, and returns a
 * diagnosis with advice and, for some causes, a repair action. classify_crash_log lowers the log,
 * strips the error-stream markers and tries its rules from top to bottom; the first match returns,
 * so a rule's place is part of its meaning. The helpers split lines, match whole words and pull
 * mod ids, versions and dependency pairs out of the loader's messages. The string views they hand
 * around point into the caller's text, which must outlive them.
 */
#include "crash_ai/crash_classifier.h"

#include <initializer_list>
#include <vector>

#include "net/endpoints.h"
#include "platform/unicode.h"

namespace qv {

namespace {

// Used in one suggestion only; the other texts spell the name out, so a change of name has to
// touch both.
constexpr std::string_view kDisplayName = "KEVO";

// Lines split at "\n", a "\r" before it dropped, no empty line after a final
// line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Views into `text`, not copies. Blank lines in the middle are kept, which mixin_failure_lines
    // relies on: "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (has(text, n)) return true;
    return false;
}

// ASCII only, and "." is left out on purpose of the callers: it ends an id, so scanning
// "sodium.mixins.json" from the front stops after "sodium".
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Compares with fixed characters, so bytes of 0x80 and above need no cast, as they would with
// std::isspace.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view ltrim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view first_word(std::string_view s) {
    s = ltrim(s);
    size_t end = 0;
    while (end < s.size() && !is_ascii_space(s[end])) ++end;
    return s.substr(0, end);
}

// The text after the first `open`, up to the nearest of `closers` (or the end).
std::string_view piece_after(std::string_view line, std::string_view open,
                             std::initializer_list<std::string_view> closers) {
    // `open` must occur in the line: the result of find is used unchecked, and a miss would give a
    // meaningless offset. Callers test for it with has() first.
    size_t at = line.find(open);
    std::string_view rest = line.substr(at + open.size());
    size_t end = rest.size();
    // Each closer can only move the end forward in the line, so the order of `closers` does not
    // matter, and one that is missing leaves the end where it was.
    for (auto c : closers) end = std::min(end, rest.find(c) == std::string_view::npos ? rest.size() : rest.find(c));
    return rest.substr(0, end);
}

std::string replace_underscores(std::string s) {
    for (auto& c : s)
        if (c == '_') c = ' ';
    return s;
}

// Without an action the diagnosis carries advice only.
CrashAnalysis diagnosis(std::string title, std::string detail, std::vector<std::string> suggestions,
                        std::optional<CrashAction> action = std::nullopt) {
    return CrashAnalysis{std::move(title), std::move(detail), std::move(suggestions), std::move(action)};
}

// Identifier characters, and the "." "/" "$" that join the parts of a
// qualified class or package name: "mods" in "cpw.mods.modlauncher" is part
// of a name, not the word.
bool is_name_char(char c) { return is_id_char(c) || static_cast<unsigned char>(c) >= 0x80; }

// `at` must be a valid index; has_word checks both ends of the text before it asks. A "." counts
// as joining only between two name characters, so the full stop in "remove these mods." does not
// hide the word "mods", while the dots in "cpw.mods.modlauncher" do.
bool joins_name(std::string_view t, size_t at) {
    char c = t[at];
    if (is_name_char(c)) return true;
    if (c != '.' && c != '/' && c != '$') return false;
    return at > 0 && at + 1 < t.size() && is_name_char(t[at - 1]) && is_name_char(t[at + 1]);
}

// `word` occurs in `t` with no name character (or name-joining dot) on
// either side.
bool has_word(std::string_view t, std::string_view word) {
    // A hit inside a longer name does not end the search; it goes on one character later, so
    // "modlauncher found a bad mod" still contains the word "mod".
    for (size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
        size_t end = at + word.size();
        if ((at == 0 || !joins_name(t, at - 1)) && (end == t.size() || !joins_name(t, end))) return true;
    }
    return false;
}

// The text the game wrote, without the marker in front of its error-stream
// lines, so every rule reads both streams alike. `marker` is the marker as
// the text spells it (lowered or not).
std::string without_stream_markers(std::string_view text, std::string_view marker) {
    // Only a marker at the very start of a line is removed, and only once. Line feeds are copied
    // along with their lines, so the result has the same lines as the input and is never longer
    // than it.
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(start, end - start);
        if (line.starts_with(marker)) line.remove_prefix(marker.size());
        out += line;
        start = end;
    }
    return out;
}

// The lines of a (lowered) log that report a Mixin failure that stopped the
// game. The Mixin banner, reference-map warnings and failures of optional
// mixins (logged at WARN, the game goes on) are not among them; an untagged
// line (a stack trace, a crash-report excerpt) takes the level of the tagged
// line above it in the same stream, and a blank line or the JVM's own report
// of an uncaught exception ends that. The two streams reach the log in
// whatever order their readers took the lines, so each keeps its own level:
// a trace on the error stream is not silenced by an INFO line the game wrote
// to its standard output meanwhile.
std::vector<std::string_view> mixin_failure_lines(std::string_view lowered, std::string_view lowered_marker) {
    std::vector<std::string_view> found;
    // Index 0 is standard output and index 1 the error stream. Both start as not quiet, so a trace
    // that comes before the first tagged line is still read.
    bool quiet_by_stream[2] = {false, false};
    for (auto line : split_lines(lowered)) {
        const bool error_stream = line.starts_with(lowered_marker);
        if (error_stream) line.remove_prefix(lowered_marker.size());
        // A reference, so the level set by this line stays in force for the next lines of the same
        // stream.
        bool& quiet = quiet_by_stream[error_stream];
        // The quiet tags are tested first, and a line with no tag and no ending mark changes
        // nothing. For example, "[main/warn]: ..." followed by an untagged "mixinapplyerror" line
        // yields nothing, but with a blank line between them the second one is read again.
        if (has_any(line, {"/warn]", "/info]", "/debug]", "/trace]"}) || line.starts_with("[warn]") ||
            line.starts_with("[info]"))
            quiet = true;
        else if (has_any(line, {"/error]", "/fatal]"}) || line.starts_with("[error]") || trim(line).empty() ||
                 line.starts_with("---- ") || line.starts_with("exception in thread"))
            quiet = false;
        // Tested after the level is updated, so a WARN line silences itself as well and an ERROR
        // line can be a failure in its own right.
        if (quiet) continue;
        // The names of Mixin's exceptions and its fixed phrases are enough alone. Looser words
        // such as "mixin config" or "error loading class" need a second word on the same line,
        // because they also occur in harmless messages.
        const bool failure =
            has_any(line, {"mixintransformererror", "mixinapplyerror", "mixinprepareerror", "invalidmixinexception",
                           "invalidinjectionexception", "injectionerror", "critical injection failure",
                           "mixintargetalreadyloadedexception", "mixin apply failed", "mixin prepare failed",
                           "mixin apply for mod", "mixin prepare for mod", "failed to load mixin config"}) ||
            (has(line, "mixin [") && has(line, "] failed during ")) ||
            (has(line, "mixin transformation of") && has(line, "failed")) ||
            (has(line, "mixin config") &&
             has_any(line, {"does not exist", "not found", "failed", "error loading", "error parsing", "invalid",
                            "could not be loaded"})) ||
            (has(line, "error loading class") && has(line, "mixin"));
        if (failure) found.push_back(line);
    }
    return found;
}

// The mod id that follows `lead` in a line ("from mod sodium ->"), when it
// looks like one.
std::optional<std::string> mod_after(std::string_view line, std::string_view lead) {
    // Only the first place where `lead` occurs is tried. An opening quote or bracket before the id
    // is skipped, so "for mod 'iris'" gives "iris".
    size_t at = line.find(lead);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + lead.size());
    while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"' || rest.front() == '[')) rest.remove_prefix(1);
    size_t len = 0;
    while (len < rest.size() && is_id_char(rest[len])) ++len;
    // A "." straight after the id means it is the front part of a file or package name, as in
    // "from mod sodium.jar", and not an id by itself. An empty run of characters and one longer
    // than 39 are turned down too.
    if (len == 0 || len > 39 || (len < rest.size() && rest[len] == '.')) return std::nullopt;
    return std::string(rest.substr(0, len));
}

// The mod whose mixin failed: the mod a failure line names, else the mixin
// config that line names; lines other than the failure's own are never used.
std::optional<std::string> failing_mixin_mod(const std::vector<std::string_view>& failure_lines) {
    // The first line that yields anything decides. Within a line, a mod named outright goes before
    // the name of the config, since the config's name need not be the mod's id.
    for (auto line : failure_lines) {
        if (auto mod = mod_after(line, "from mod ")) return mod;
        if (auto mod = mod_after(line, "for mod ")) return mod;
        if (auto config = classify_mixin_failure(line)) return config;
    }
    return std::nullopt;
}

// A mod whose dependency on Java itself is unmet, as the loader reports it
// ("… requires version 17 or later of java, but only the wrong version is
// present: 16!", or its resolver's "… depends java@>=17").
bool mod_needs_other_java(std::string_view lowered, const std::optional<DependencyFinding>& raw_pair) {
    // `raw_pair` has to come from raw_dependency_pair: parse_fabric_dependency_errors drops "java"
    // as a dependency, and this test could then never succeed.
    if (raw_pair && lower_for_compare(raw_pair->dependency_id) == "java") return true;
    // Both signs must be on one line, as the log may speak of Java elsewhere. A line that also has
    // "(minecraft)" is left to parse_wrong_version_error.
    for (auto line : split_lines(lowered))
        if (has(line, "wrong version is present") && has_any(line, {"of java", "of 'java'", "(java)"}) &&
            !has(line, "(minecraft)"))
            return true;
    return false;
}

// LWJGL's own words on Linux when its shared libraries cannot be loaded.
bool lwjgl_natives_failed(std::string_view lowered) {
    // Expects lowered text, like the rules that call it; the phrases are all in lower case.
    if (has_any(lowered, {"failed to locate library: liblwjgl", "[lwjgl] failed to load a library",
                          "[lwjgl] platform/architecture mismatch detected"}))
        return true;
    // A link error counts here only if the same line names an LWJGL library and then ".so", as in
    // "unsatisfiedlinkerror: /tmp/liblwjgl.so: ...". Other link errors are left to the later,
    // broader rules.
    for (auto line : split_lines(lowered)) {
        if (!has(line, "unsatisfiedlinkerror")) continue;
        size_t lib = line.find("liblwjgl");
        if (lib != std::string_view::npos && line.find(".so", lib) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace


// Gives the name in front of the first usable ".mixins.json". It does not check that the line
// reports a failure, so failing_mixin_mod passes it only lines already judged to be one.
std::optional<std::string> classify_mixin_failure(std::string_view text) {
    static constexpr std::string_view kMarker = ".mixins.json";
    for (auto line : split_lines(text)) {
        size_t at = line.find(kMarker);
        if (at == std::string_view::npos) continue;
        // Walks back from the marker over id characters: in "(sodium-extra.mixins.json:foo" it
        // stops at "(" and gives "sodium-extra".
        size_t start = at;
        while (start > 0 && is_id_char(line[start - 1])) --start;
        // A marker with nothing usable before it, or with more than 39 characters, is passed over
        // and the search goes on with the next line.
        size_t len = at - start;
        if (len >= 1 && len <= 39) return std::string(line.substr(start, len));
    }
    return std::nullopt;
}

// Reads the loader's sentence about a mod that wants another Minecraft. From "Mod 'Sodium'
// (sodium) 0.5 requires any version between 1.20 and 1.20.1 of 'Minecraft' (minecraft), but only
// the wrong version is present: 1.19.4!" it takes "Sodium", "sodium", "1.20 and 1.20.1" and
// "1.19.4".
std::optional<WrongVersionFinding> parse_wrong_version_error(std::string_view text) {
    static constexpr std::string_view kPresent = "wrong version is present: ";
    for (auto line : split_lines(text)) {
        // The lowered copy serves only to recognise the line. The pieces are cut from the
        // original, so that names and versions keep their spelling.
        std::string lowered = lower_for_compare(line);
        if (!has(lowered, "wrong version is present") || !has(lowered, "(minecraft)")) continue;
        // piece_after needs its opening text to be present, so all four are confirmed before any
        // piece is cut.
        if (!has(line, "Mod '") || !has(line, "(") || !has(line, "between ") || !has(line, kPresent))
            return std::nullopt;

        std::string name(trim(piece_after(line, "Mod '", {"'", "Mod '"})));
        std::string id(trim(piece_after(line, "(", {")", "("})));
        // Ends at " of 'Minecraft'", or at the end of the line when that wording is absent; a
        // comma left at the end is then removed.
        std::string_view required = trim(piece_after(line, "between ", {" of 'Minecraft'", "between "}));
        while (!required.empty() && required.back() == ',') required.remove_suffix(1);
        std::string_view found = trim(piece_after(line, kPresent, {kPresent}));
        while (!found.empty() && found.back() == '!') found.remove_suffix(1);
        found = trim(found);

        // The result never holds an empty piece, so the text built from it has no gaps; a line
        // that gives one is skipped.
        if (name.empty() || id.empty() || required.empty() || found.empty()) continue;
        return WrongVersionFinding{std::move(name), std::move(id), std::string(required), std::string(found)};
    }
    return std::nullopt;
}

// Strips the resolver's brackets and commas at both ends and nothing in the middle:
// "[{fabric-api}," becomes "fabric-api". Blanks are not stripped, so callers trim or take the
// first word beforehand.
std::string trim_dependency_token(std::string_view s) {
    auto strip = [](char c) { return c == '[' || c == ']' || c == '{' || c == '}' || c == ','; };
    while (!s.empty() && strip(s.front())) s.remove_prefix(1);
    while (!s.empty() && strip(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// "no_candidate" and words starting with "hard_dep" consist of id characters and would pass the
// loop below, but they are the resolver's own terms and not mods.
bool is_valid_mod_id(std::string_view token) {
    std::string lowered = lower_for_compare(token);
    if (lowered.empty() || lowered == "no_candidate" || lowered.starts_with("hard_dep")) return false;
    for (char c : token)
        if (!is_id_char(c)) return false;
    return true;
}

namespace {

// The pair as the resolver's lines give it, before the ids that are not mods
// are ruled out.
std::optional<DependencyFinding> raw_dependency_pair(std::string_view text) {
    // Expects lowered text, since "hard_dep", "fix:" and "add:" are searched in lower case. From
    // "hard_dep_no_candidate iris 1.7 {depends sodium @ [*]}" it takes the mod "iris" and the
    // dependency "sodium".
    std::optional<std::string> mod_id, dependency_id;
    const auto lines = split_lines(text);
    for (auto line : lines) {
        if (!has(line, "depends")) continue;
        if (!dependency_id) {
            // The id runs from after "depends " (8 characters) to the "@" before the version
            // range, so both "depends java@>=17" and "depends java @ [17]" give "java". Without an
            // "@" the whole rest is taken, and is_valid_mod_id then turns it down if it holds more
            // than an id.
            if (size_t at = line.find("depends "); at != std::string_view::npos) {
                std::string_view rest = line.substr(at + 8);
                rest = rest.substr(0, rest.find('@'));
                std::string token = trim_dependency_token(trim(rest));
                if (is_valid_mod_id(token)) dependency_id = std::move(token);
            }
        }
        std::string_view taken;
        // The longer word is tried first because it begins with "hard_dep" too; the offset 21 is
        // its length.
        if (size_t at = line.find("hard_dep_no_candidate"); at != std::string_view::npos) {
            taken = line.substr(at + 21);
        } else if (size_t hd = line.find("hard_dep"); hd != std::string_view::npos) {
            size_t after = hd + 8;
            // Accepts "hard_dep" only as a word of its own, followed by a blank or "[". A longer
            // term that merely begins with it is not followed by the mod in the form read here.
            if (after < line.size() && line[after] != ' ' && line[after] != '[') continue;
            taken = line.substr(after);
        } else {
            continue;
        }
        // The version follows the id after a blank, so only the first word is kept: " [iris 1.7"
        // gives "iris".
        std::string token = trim_dependency_token(first_word(taken));
        if (is_valid_mod_id(token)) mod_id = std::move(token);
    }
    // Falls back on the fix the resolver proposes when no "depends" gave a valid id: "fix: add
    // [add:fabric-api 0.90 ...]" gives "fabric-api". It fills in the dependency only, so the mod
    // must still come from the loop above.
    if (!dependency_id) {
        for (auto line : lines) {
            if (!has(line, "fix:") || !has(line, "add:")) continue;
            std::string token = trim_dependency_token(first_word(line.substr(line.find("add:") + 4)));
            if (is_valid_mod_id(token)) {
                dependency_id = std::move(token);
                break;
            }
        }
    }
    // Half a pair is no finding, and neither is a mod that would depend on itself.
    if (!mod_id || !dependency_id || *mod_id == *dependency_id) return std::nullopt;
    return DependencyFinding{std::move(*mod_id), std::move(*dependency_id)};
}

}  // namespace

// "minecraft" and "java" are what the loader checks mods against, not mods
// that can be installed.
std::optional<DependencyFinding> parse_fabric_dependency_errors(std::string_view text) {
    // Takes lowered text like raw_dependency_pair, and returns the ids in the spelling of that
    // text.
    auto pair = raw_dependency_pair(text);
    if (!pair) return std::nullopt;
    // Lowered again for the comparison, so the two names are ruled out however the caller's text
    // spells them.
    const std::string dependency = lower_for_compare(pair->dependency_id);
    if (dependency == "minecraft" || dependency == "java") return std::nullopt;
    return pair;
}

// Returns a diagnosis for every input, an empty log included, with "Unknown cause" at the end. The
// rules look at the whole log, so a phrase far from the crash counts as well; a new rule must
// therefore stand before broader ones it overlaps with and after the more telling ones.
CrashAnalysis classify_crash_log(std::string_view log_text, std::string_view message,
                                 std::optional<uint32_t> required_java) {
    // The Mixin rule tells the streams apart; every other rule reads the
    // lines as the game wrote them, whichever stream they came on.
    const std::string marked_low = lower_for_compare(log_text);
    const std::string lowered_marker = lower_for_compare(kErrorStreamMarker);
    const std::string low = without_stream_markers(marked_low, lowered_marker);
    // A second copy in the original spelling, for parse_wrong_version_error, which looks for words
    // with capitals.
    const std::string text = without_stream_markers(log_text, kErrorStreamMarker);
    // A view of `low`, which lives until the function returns; the parsers' results are strings of
    // their own.
    const std::string_view t = low;

    // Stands first, as running out of memory can set off many of the errors matched further down.
    if (has_any(t, {"outofmemoryerror", "java heap space"}))
        return diagnosis("Out of memory", "Java ran out of allocated heap memory (OutOfMemoryError).",
                         {"Increase the allocated RAM in the launcher settings.",
                          "Close other memory-heavy applications (browser, Discord, etc.) before playing.",
                          "If you use many mods/resource packs, consider removing some."},
                         IncreaseRam{});
    // The first phrase is the wording of Linux and macOS, the second that of Windows.
    if (has_any(t, {"no space left on device", "there is not enough space on the disk"}))
        return diagnosis("Disk full",
                         "The system ran out of free disk space while Minecraft was writing files (worlds, logs, "
                         "downloads, …).",
                         {"Free up disk space on the drive KEVO and Minecraft are installed on.",
                          "Remove old worlds, screenshots or crash reports you no longer need."});
    // Shared by two rules: the class-version error just below, and the later one for a mod whose
    // dependency on Java is unmet. A required version of 25 gets the advice for Minecraft 26.x;
    // 21, or no known version, gets the general advice.
    auto wrong_java = [&] {
        std::vector<std::string> suggestions =
            required_java && *required_java >= 25
                ? std::vector<std::string>{"Minecraft 26.x requires Java 25 — older Java versions cannot run it.",
                                           "In Settings → Java, choose Auto or Java 25 (not Java 21).",
                                           "Clear the manual Java path and use Clear Java runtime cache if needed, "
                                           "then relaunch."}
                : std::vector<std::string>{"Install a Java runtime matching the version Minecraft requires.",
                                           "In Settings → Java, set the version to Auto or pick the required Java "
                                           "version.",
                                           "Delete the cached runtime folder so KEVO re-downloads a matching Java "
                                           "version."};
        return diagnosis("Wrong Java version",
                         "A class file was compiled for a newer Java version than the one currently used to launch "
                         "the game.",
                         std::move(suggestions));
    };
    if (has(t, "unsupportedclassversionerror")) return wrong_java();
    // Both words are required, since the exception alone is thrown by plenty of ordinary Java
    // code.
    if (has(t, "unsupportedoperationexception") && has(t, "sun.misc.unsafe"))
        return diagnosis("Java 26+ incompatible with this Minecraft version",
                         "Java 26 blocks legacy Unsafe memory access that Minecraft 26.x still relies on. Use Java 25, "
                         "not a newer JDK.",
                         {"In Settings → Java, set the version to Java 25 (not Auto if you have Java 26 installed).",
                          "Use Clear Java runtime cache in the crash assistant, then relaunch to download Java 25.",
                          "Remove or bypass a system Java 26 install so KEVO does not pick it."});
    // Has to stand before the general "unrecognized option" rule, which would match the same log
    // and give less exact advice.
    if (has(t, "unrecognized option") && has(t, "sun-misc-unsafe-memory-access"))
        return diagnosis("Incompatible JVM argument",
                         "Minecraft passed a JVM flag (--sun-misc-unsafe-memory-access) that your Java version does "
                         "not support. Minecraft 26.x requires Java 25.",
                         {"In Settings → Java, set the version to 25 or choose Auto.",
                          "Clear the manual Java path so KEVO can download the correct runtime.",
                          "Install Java 25 from " + endpoints()->java_download_site +
                              " if you prefer a system-wide install."});
    // Reached only when the flag handled above is not in the log.
    if (has(t, "unrecognized option"))
        return diagnosis("Invalid JVM argument",
                         "Java rejected one or more launch arguments as unknown or unsupported for this Java version.",
                         {"Open Settings → Java and review JVM arguments for the selected Minecraft version.",
                          "Click Reset JVM args to restore Mojang defaults, or install the Java version Minecraft "
                          "requires."});
    // A lambda because two rules at different places return it: the exact LWJGL test below, and
    // the broad one for link errors after the driver and window rules.
    auto corrupted_natives = [] {
        return diagnosis("Corrupted native libraries",
                         "A required native library (LWJGL) could not be loaded, most likely because the natives "
                         "folder is incomplete or corrupted.",
                         {"Delete the natives cache folder for this version and relaunch so it gets re-downloaded.",
                          "Make sure the KEVO data folder isn't blocked by antivirus software."},
                         ClearNativesCache{});
    };
    // Ahead of the driver and class-loading rules: when LWJGL says its Linux
    // natives did not load, the errors that follow are only consequences.
    if (lwjgl_natives_failed(t)) return corrupted_natives();
    // "jni_createjavavm" alone does not point to the architecture, so that name needs "bit" in the
    // log as well.
    if (has_any(t, {"not a valid win32 application", "wrong jni version"}) ||
        (has(t, "jni_createjavavm") && has(t, "bit")))
        return diagnosis("32-bit / 64-bit Java mismatch",
                         "The Java runtime's architecture (32-bit vs. 64-bit) doesn't match the game or one of its "
                         "native libraries.",
                         {"Install a 64-bit Java runtime (Java 17+ / 21 recommended) — most systems today need the "
                          "64-bit version.",
                          "Uninstall any leftover 32-bit Java installations that might be getting picked up instead."});
    // Stands before the missing-class rule, because Java reports "Could not initialize class
    // org.lwjgl..." as a NoClassDefFoundError, which would otherwise be taken for a missing mod.
    if (has_any(t, {"exception_access_violation", "sigsegv", "eglcreatecontext", "failed to create the pbuffer",
                    "could not initialize class org.lwjgl",
                    "a fatal error has been detected by the java runtime environment"}))
        return diagnosis("Graphics driver / native crash",
                         "The JVM crashed at a low level (native code), typically caused by an outdated or "
                         "incompatible graphics driver, or a broken native (LWJGL/OpenGL) library.",
                         {"Update your graphics card driver to the latest version.",
                          "If you use a mod like Sodium/OptiFine/Iris, try disabling or removing it to see if the "
                          "crash goes away.",
                          "Clear the natives cache folder so it gets re-downloaded cleanly."},
                         ClearNativesCache{});
    // Comes after the native crash rule, so a log with both a GLFW error and a crash of the JVM
    // itself is put down to the driver.
    if (has_any(t, {"glfw error", "failed to create the glfw window", "wglcreatecontext"}))
        return diagnosis("Window / GLFW error",
                         "The game failed to create its rendering window (GLFW), usually caused by an outdated "
                         "graphics driver or an incompatible windowing mod.",
                         {"Update your graphics card driver to the latest version.",
                          "If you recently added a window-related mod (borderless, resolution, …), try removing it.",
                          "Clear the natives cache folder so GLFW's native library gets re-downloaded cleanly."},
                         ClearNativesCache{});
    // The broad form of the LWJGL test above: by now the architecture, driver and window causes,
    // which can bring on link errors too, have been ruled out.
    if (has_any(t, {"unsatisfiedlinkerror", "no lwjgl", "native library"})) return corrupted_natives();
    // Goes before the missing-class rule, since a JAR that cannot be opened also leaves its
    // classes missing, and the repair is a new download and not another mod.
    if (has_any(t, {"zip file closed", "invalid cen header", "error in opening zip file", "zip end header not found",
                    "not a zip file"}))
        return diagnosis("Corrupted mod download",
                         "At least one downloaded mod file (JAR) is incomplete or corrupted, so the JVM couldn't open "
                         "it as a ZIP/JAR archive.",
                         {"Force a clean reinstall of the modpack so all files get re-downloaded.",
                          "Check your internet connection for interruptions during downloads."},
                         ClearLaunchCaches{});
    if (has_any(t, {"accessdeniedexception",
                    "the process cannot access the file because it is being used by another process"}))
        return diagnosis("File access blocked",
                         "A file (likely a mod JAR) could not be accessed, most commonly because antivirus software "
                         "is scanning/locking it, or another process has it open.",
                         {"Add the KEVO data folder and your mods folder as an exclusion in your antivirus software.",
                          "Make sure Minecraft isn't already running in the background, then try again.",
                          "Force a clean reinstall of the modpack if the affected file stays corrupted."},
                         ClearLaunchCaches{});
    // "bind failed" meets the second test by itself, as it contains "bind". The other two phrases
    // need one of the words from elsewhere in the log, as in "Address already in use: bind".
    if (has_any(t, {"address already in use", "eaddrinuse", "bind failed"}) && has_any(t, {"port", "socket", "bind"}))
        return diagnosis("Port already in use",
                         "Minecraft (or a mod that opens a local server/socket, e.g. for mod support or REI/servers) "
                         "couldn't bind to a network port because it's already occupied.",
                         {"Close any other running Minecraft instances or servers on this PC.",
                          "Restart your PC if another leftover process is still holding the port."});
    // The word "watchdog" can appear in a log without any freeze, so a phrase about a hanging
    // thread is required with it.
    if (has(t, "watchdog") && has_any(t, {"no longer responding", "did not respond", "hung"}))
        return diagnosis("Game froze (watchdog timeout)",
                         "The main game thread stopped responding long enough that the watchdog killed the process — "
                         "usually caused by an infinite loop in a mod, a huge world-generation task, or extreme lag.",
                         {"Check the log right before the crash for the last mod that was active (often visible in a "
                          "following thread dump).",
                          "Try removing recently added mods, especially world-generation or pathfinding-heavy ones.",
                          "Increase the allocated RAM if the freeze coincides with heavy memory usage."});
    // All three signs are needed. The match is on "fabric api" with a blank, so the id
    // "fabric-api" does not trigger it and is left to the dependency rules below.
    if (has(t, "requires") && has(t, "fabric api") && has_any(t, {"missing", "none were found", "but none"}))
        return diagnosis("Fabric API version mismatch",
                         "A mod requires a version of Fabric API that isn't installed, or the installed version is "
                         "too old/new for this mod.",
                         {"Update Fabric API to the latest version for this Minecraft version, or check the mod's "
                          "page for the exact version it needs."});
    if (has(t, "could not find or load main class"))
        return diagnosis("Broken game installation",
                         "The Java Virtual Machine couldn't find the game's main class, which usually means the "
                         "Minecraft client jar or its libraries are missing or corrupted.",
                         {"Clear launch caches so all game and mod files get re-downloaded."}, ClearLaunchCaches{});
    // The Mixin banner and some ERROR line are in nearly every modded log;
    // only a Mixin failure of its own makes this the diagnosis, and only the
    // failure's own lines may name the mod to disable.
    if (const auto failures = mixin_failure_lines(marked_low, lowered_marker); !failures.empty())
        return diagnosis("Mod conflict (Mixin failure)",
                         "A mod failed to apply one of its code patches (Mixin), usually because it's incompatible "
                         "with another mod or with this Minecraft version.",
                         {"Check whether all your mods explicitly support this Minecraft/Fabric version.",
                          "Try removing recently added mods one by one to find the conflicting one."},
                         DisableMod{failing_mixin_mod(failures)});
    // Comes before the general rules on mod resolution, so duplicates get their own advice even
    // when the loader also reports that resolution failed.
    if (has_any(t, {"duplicate mod", "duplicatemodsfoundexception"}))
        return diagnosis("Duplicate mods detected", "Two versions of the same mod were found in the mods folder.",
                         {"Remove duplicate/old versions of mods from the mods folder and keep only one version of "
                          "each.",
                          "Clear launch caches to wipe leftover mod files from the installation folder."},
                         ClearLaunchCaches{});
    // Placed after the Mixin rule: a failed mixin often has a missing class as its cause, and the
    // action should then name the mod with the failing mixin.
    if (has_any(t, {"noclassdeffounderror", "classnotfoundexception"}))
        return diagnosis("Missing dependency",
                         "A class required at runtime could not be found, usually because a mod's required dependency "
                         "(library or another mod) is missing, or a download was incomplete.",
                         {"Check each mod's requirements and make sure all dependency mods are installed.",
                          "Update mods to versions built for this Minecraft version.",
                          "Clear launch caches if mod files were removed but the game still crashes."},
                         ClearLaunchCaches{});
    // A mod that needs a newer Java: the loader lists Java among the mod's
    // dependencies, but the repair is the Java version, not a mod.
    if (mod_needs_other_java(t, raw_dependency_pair(t))) return wrong_java();
    // These phrases only say that the loader turned the set of mods down. The two parsers look for
    // the details, and if neither finds any, the code goes on to the general rule below.
    if (has_any(t, {"mod resolution failed", "incompatible mods found", "hard_dep"})) {
        // Gets `text` and not `t`: the parser looks for "Mod '" with its capital, and the
        // diagnosis shows the name as the game wrote it. It is asked first, because a wrong
        // Minecraft version is not cured by adding a mod.
        if (auto w = parse_wrong_version_error(text))
            return diagnosis("Wrong Minecraft version for mod",
                             "The mod \"" + w->mod_name + "\" (" + w->mod_id + ") requires Minecraft " +
                                 w->required_version + ", but you are launching Minecraft " + w->found_version + ".",
                             {"Switch to a Minecraft version that this mod supports.",
                              "Remove the mod from your modpack if you no longer need it.",
                              "Clear launch caches — leftover mod JARs can remain after removal and keep crashing "
                              "the game."},
                             ClearLaunchCaches{});
        // Gets the lowered text, so the ids come out in lower case. Underscores turn into blanks
        // only in the sentence shown ("cloth_config" reads "cloth config"); the action keeps the
        // ids unchanged, since they serve to find the mod.
        if (auto d = parse_fabric_dependency_errors(t))
            return diagnosis("Missing mod dependency",
                             "The mod \"" + replace_underscores(d->mod_id) + "\" requires \"" +
                                 replace_underscores(d->dependency_id) +
                                 "\", but that dependency is not installed in your modpack.",
                             {std::string("Add the missing dependency mod — ") + std::string(kDisplayName) +
                                  " can install it from Modrinth.",
                              "If the dependency isn't on Modrinth, search for it manually or remove the mod that "
                              "requires it."},
                             AddMissingDependency{d->mod_id, d->dependency_id});
    }
    // Matches whole words, so neither a class whose name contains "incompatible" nor a package
    // such as "cpw.mods.modlauncher" is enough.
    if (has(t, "modresolutionexception") ||
        (has_word(t, "incompatible") && (has_word(t, "mod") || has_word(t, "mods"))))
        return diagnosis("Mod compatibility issue",
                         "The mod loader refused to start because of an incompatibility between installed mods.",
                         {"Check the log above for the exact mod name and remove or update it."},
                         // The loader's refusal names no single culprit, and a
                         // mixin config named elsewhere in the log belongs to a
                         // bystander: no guess rather than a healthy mod.
                         DisableMod{std::nullopt});
    // The one rule that reads `message` and not the log. It stands last because a signal only
    // tells how the process ended, while any phrase matched above tells more about why. The
    // comparison is made on the message as given, in lower case.
    if (has(message, "signal"))
        return diagnosis("Process killed by the operating system",
                         "Minecraft was terminated by a system signal, which can happen when it runs out of memory "
                         "(OOM-killer) or crashes at a very low level.",
                         {"Make sure your system has enough free RAM.", "Update your graphics driver."});
    // No action here: with no known pattern there is nothing a repair could be based on.
    return diagnosis("Unknown cause",
                     "No known crash pattern was detected in the collected logs. Please check the full log below for "
                     "the actual error.",
                     {"Scroll through the logs for lines starting with \"[STDERR]\" or containing \"Exception\".",
                      "Copy the logs and share them if you need help diagnosing this."});
}

}  // namespace qv
