#include "tests/support/common/language_faults.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "common/text_pattern.h"

namespace sonnarius::fixtures {

namespace {

// Whether the code point starting at `text[i]` (of `length` bytes) is a letter: ASCII or Latin
// (U+00C0 to U+024F but × and ÷).
bool isLetter(std::string_view text, std::size_t i, std::size_t length) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (length == 1) return std::isalpha(b) != 0;
    if (length != 2) return false;
    const std::uint32_t code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    return code >= 0xC0 && code <= 0x24F && code != 0xD7 && code != 0xF7;
}

bool smallLetters(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

// The words of a text read from UTF-8: runs of letters; a dash, a superscript or a bullet ends a
// word. A run of letters joined by '.', '_' or '=' ("organ.json", "JACK_DEFAULT_SERVER",
// "samplekey=") or of three or more words of small letters joined by '-' ("sonnarius-organ-logic")
// is the name of a file, a variable, an option or a format, a command-line option ("--settings",
// "--auto-save") a name too, and a word alone between quotation marks ("visible", „visible“) a
// value as a document writes it: not words.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> out;
    std::vector<std::string> term;  // the words of one run, joined by the signs above
    std::string word;
    bool named = false;             // joined by '.', '_' or '='
    bool dashed = false;            // joined by '-' only
    const auto endWord = [&] {
        if (!word.empty()) term.push_back(word);
        word.clear();
    };
    const auto endTerm = [&] {
        endWord();
        const bool format = dashed && term.size() >= 3 && std::all_of(term.begin(), term.end(), smallLetters);
        if (!named && !format) out.insert(out.end(), term.begin(), term.end());
        term.clear();
        named = dashed = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        length = std::min(length, text.size() - i);
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (b == '-' && next == '-' && term.empty() && word.empty() &&
            (i == 0 || std::isalnum(static_cast<unsigned char>(text[i - 1])) == 0)) {
            std::size_t end = i + 2;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-'))
                ++end;
            if (end > i + 2) {
                i = end;
                continue;
            }
        }
        if (text.compare(i, 3, "\u201e") == 0 && term.empty() && word.empty()) {
            // A word alone between German quotation marks.
            std::size_t end = i + 3;
            while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) ++end;
            if (end > i + 3 && text.compare(end, 3, "\u201c") == 0) {
                i = end + 3;
                continue;
            }
            endTerm();
            i += 3;
            continue;
        }
        if (b == '"' && term.empty() && word.empty()) {
            // A word alone between double quotes.
            std::size_t end = i + 1;
            while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) ++end;
            if (end > i + 1 && end < text.size() && text[end] == '"') {
                i = end + 1;
                continue;
            }
            endTerm();
        } else if (isLetter(text, i, length)) {
            word.append(text.substr(i, length));
        } else if (!word.empty() && (b == '.' || b == '_' || b == '=') &&
                   (std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '<' || b == '=')) {
            endWord();
            named = true;
        } else if (!word.empty() && b == '-' && std::isalpha(static_cast<unsigned char>(next)) != 0) {
            endWord();
            dashed = true;
        } else {
            endTerm();
        }
        i += length;
    }
    endTerm();
    return out;
}

std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return word;
}

// English words that are no German words (so "in", "an", "so", "was", "will", "also", "Test",
// "Start", "Status", "Server", "Block", "Filter" and "Frames" are not among them).
const std::set<std::string> kEnglishWords = {
    "the", "of", "and", "or", "with", "without", "after", "before", "since", "from", "into", "for", "not", "cannot",
    "could", "would", "should", "must", "may", "is", "are", "were", "be", "been", "has", "have", "had", "does",
    "did", "do", "done", "this", "that", "these", "those", "which", "who", "whose", "when", "while", "where", "what",
    "why", "how", "there", "their", "they", "them", "it", "its", "you", "your", "our", "to", "at", "by", "on",
    "off", "out", "up", "as", "than", "then", "if", "else", "only", "all", "any", "every", "each", "more", "much",
    "many", "some", "such", "no", "yes", "none", "one", "two", "three", "other", "another", "same", "new", "old",
    "next", "again", "yet", "already", "now", "here", "just", "very", "too", "error", "errors", "failed",
    "failure", "fails", "fail", "stopped", "playing", "played", "plays", "play", "loaded", "loading", "load",
    "rebuilt", "saved", "save", "open", "opened", "close", "closed", "cancel", "cancelled", "found", "missing",
    "invalid", "unknown", "unsupported", "required", "requires", "needs", "need", "given", "give", "check",
    "started", "starts", "running", "runs", "run", "ended", "end", "finished", "ready", "waiting", "wait",
    "please", "folder", "folders", "file", "files", "directory", "device", "devices", "output", "outputs", "input",
    "inputs", "period", "periods", "rate", "channel", "channels", "key", "keys", "property", "properties",
    "profiles", "setter", "organ", "pipe", "pipes", "stops", "rank", "ranks", "coupler", "couplers", "voice",
    "voices", "sound", "settings", "setting", "level", "delay", "undo", "peak", "stolen", "rejected", "drops",
    "evicted", "misses", "pinned", "release", "releases", "startup", "fade", "avg", "written", "chord", "repeats",
    "tails", "pitch", "brightness", "presence", "generals", "master", "player", "changed", "change", "stage",
    "visible", "reads", "read", "write", "writes", "fallback", "seconds", "minutes", "pages", "page", "regular",
    "link", "special", "character", "disconnected", "connected", "queried", "refused", "asks", "asked", "takes",
    "joins", "never", "always", "example", "card", "left", "right", "selected", "default", "driver", "available",
    "unavailable", "allowed", "enabled", "disabled", "empty", "full", "free", "memory", "range", "outside",
    "inside", "value", "values", "number", "count", "size", "larger", "smaller", "longer", "shorter", "wrong",
    "damaged", "lacks", "lacked", "holds", "named", "names", "mounted", "another", "expected", "duplicate",
    "combinations", "combination", "historical", "romantic", "layer", "perspective", "recording", "recordings",
    "applying", "settling", "restoring", "draining", "reconfiguring", "triple", "passed", "series", "request",
    "compressed", "workers", "worker", "resets", "tuning", "registrations", "kept", "keeps", "keep", "shown",
    "window", "windows",
};

// German words with one of the letter pairs an umlaut's stand-in has: not stand-ins.
const std::set<std::string> kRealPairs = {"zuerst", "zueinander", "koeffizient", "koeffizienten", "aerophon",
                                          "israel", "michael", "poet", "duell", "quelle", "quellen"};
// German words spelt with "ss" for "ß" that the rule below does not see.
const std::set<std::string> kSharpSStandIns = {"gross", "grosse", "grosser", "grosses", "strasse", "fuss", "gruss",
                                               "massgeblich", "gemaess", "gemass", "ausser", "aussen", "draussen"};

bool isVowel(char c) { return std::string_view("aeiouAEIOU").find(c) != std::string_view::npos; }

// "geaendert", "Eingabegeraet", "loeschen", "Schliessen": a German word spelt without its umlaut
// or ß. "ue" after a vowel or a q ("neue", "Quelle") and "-uell" ("aktuell") are German as they
// stand; "ss" after "ie", "ei", "eu" or "äu" is a long sound, which German spells "ß" ("au" is
// left to the list: "aus" begins too many words, "Aussetzer", "ausschließlich").
bool asciiStandIn(const std::string& word) {
    const std::string w = lower(word);
    if (kRealPairs.count(w) != 0) return false;
    if (kSharpSStandIns.count(w) != 0) return true;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        const char a = w[i];
        const char b = w[i + 1];
        if (b != 'e' || (a != 'a' && a != 'o' && a != 'u')) continue;
        if (a == 'u') {
            const bool afterVowelOrQ = i > 0 && (isVowel(w[i - 1]) || w[i - 1] == 'q');
            const bool uell = w.compare(i, 4, "uell") == 0;
            if (afterVowelOrQ || uell) continue;
        }
        if (a == 'a' || a == 'o') {
            // "ae"/"oe" after a vowel belong to two syllables only in loan words; at a word's start
            // ("Aeolian") they are no stand-in either.
            if (i == 0) continue;
        }
        return true;
    }
    for (const std::string_view diphthong : {"iess", "eiss", "euss", "äuss"})
        if (w.find(diphthong) != std::string::npos) return true;
    return false;
}

const std::set<std::string> kGermanWords = {
    "der", "das", "und", "oder", "nicht", "ist", "sind", "wird", "werden", "wurde", "wurden", "mit", "ohne",
    "auf", "bei", "nach", "von", "zum", "zur", "ein", "eine", "einen", "kein", "keine", "bitte", "datei",
    "ordner", "fehler", "gefunden", "geladen", "gespeichert", "einstellungen", "abbrechen", "weiter", "beenden",
    "lasttest", "nein", "ja", "laufwerk", "gerät", "speichern", "schließen", "prüfen", "übersprungen",
};

}  // namespace

// The numbers of a text as a reader takes them: runs of digits joined by '.' or ',' that stand
// alone (not inside a word, a version "1.0.0-sim", an address "127.0.0.1" or a value quoted „…“ as a
// document writes it). `decimal` is the convention's decimal sign, `other` the other one: a number
// that has the other sign once with other than three digits after it ("34.6", "0.25" in German)
// is written in the other language's way. Three digits after it read as a group in either.
std::vector<std::string> foreignNumbers(std::string_view text, char other) {
    std::vector<std::string> found;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\u201e") == 0) quoted = true;
        if (text.compare(i, 3, "\u201c") == 0) quoted = false;
        if (!digit(text[i]) || quoted) continue;
        const bool joined = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0 || text[i - 1] == '.' ||
                                      text[i - 1] == '_' || text[i - 1] == '-' || static_cast<unsigned char>(text[i - 1]) >= 0x80);
        std::size_t end = i;
        while (end < text.size() && (digit(text[end]) || ((text[end] == '.' || text[end] == ',') && end + 1 < text.size() &&
                                                           digit(text[end + 1]))))
            ++end;
        const std::string_view run = text.substr(i, end - i);
        const bool wordAfter = end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) != 0 ||
                                                      text[end] == '-' || text[end] == '_');
        i = end;
        if (joined || wordAfter) continue;
        const std::size_t sign = run.find(other);
        if (sign == std::string_view::npos || run.find(other, sign + 1) != std::string_view::npos) continue;
        std::size_t after = 0;
        while (sign + 1 + after < run.size() && digit(run[sign + 1 + after])) ++after;
        if (after != 3) found.emplace_back(run);
    }
    return found;
}

namespace {

// `text` without the JSON keys it quotes from a document ("schemaVersion": a name in quotes, then ':').
std::string withoutDocumentKeys(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '"') {
            std::size_t end = at + 1;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) ++end;
            if (end > at + 1 && end + 1 < text.size() && text[end] == '"' && text[end + 1] == ':') {
                at = end + 2;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// `text` without what stands between German quotation marks: a text found in a document, as it was.
std::string withoutGermanQuoted(std::string_view text) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\u201e") == 0) quoted = true;
        if (text.compare(i, 3, "\u201c") == 0) quoted = false;
        if (!quoted) out += text[i];
    }
    return out;
}

}  // namespace

namespace {

// `text` with what stands between quotation marks („…“, “…” and "…") as one letter "Q": a command,
// a value or a text found in a file, written as its writer wrote it.
std::string withoutQuotedTexts(std::string_view text) {
    std::string out;
    std::string_view closing;
    for (std::size_t i = 0; i < text.size();) {
        if (!closing.empty()) {
            if (text.compare(i, closing.size(), closing) == 0) {
                out += "Q";
                out += closing;
                i += closing.size();
                closing = {};
            } else {
                ++i;
            }
            continue;
        }
        if (text.compare(i, 3, "\u201e") == 0) closing = "\u201c";
        else if (text.compare(i, 3, "\u201c") == 0) closing = "\u201d";
        else if (text[i] == '"') closing = "\"";
        const std::size_t length = closing.empty() ? 1 : text[i] == '"' ? 1 : 3;
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The units a quantity is written with in the windows, the report and the terminal.
constexpr std::string_view kQuantityUnits[] = {"Hz",    "kHz",    "Frames", "frames", "MiB",    "GiB",     "KiB",
                                               "MB",    "GB",     "kB",     "Bytes",  "bytes",  "ms",      "s",
                                               "min",   "Stimmen", "voices", "Pfeifen", "pipes", "Noten",  "notes",
                                               "Seiten", "pages"};

// Whether a unit of kQuantityUnits, whole, begins `rest`.
bool unitBegins(std::string_view rest) {
    for (const std::string_view unit : kQuantityUnits) {
        if (!rest.starts_with(unit)) continue;
        const std::string_view after = rest.substr(unit.size());
        if (after.empty() || std::isalnum(static_cast<unsigned char>(after[0])) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> typographyFaults(std::string_view written) {
    std::vector<std::string> faults;
    const std::string text = withoutQuotedTexts(written);
    if (text.find("...") != std::string::npos) faults.emplace_back("three dots in place of \u2026");
    if (text.find(" - ") != std::string::npos) faults.emplace_back("\" - \" in place of \" \u2013 \"");
    if (text.find(". (") != std::string::npos) faults.emplace_back("a reason after its sentence's full stop: \". (\"");
    // Two blanks between words; an indented line's blanks are no gap.
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at + 1)) {
        const std::size_t lineStart = text.find_last_of('\n', at);
        const std::size_t first = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (text.find_first_not_of(' ', first) > at) continue;
        faults.push_back("two blanks: \"" + text.substr(first, std::min(text.size(), at + 2) - first) + "\"");
        break;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i]) || (i > 0 && (isDigit(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == ','))) continue;
        // A number as written: digits with "." or "," between them.
        std::size_t end = i;
        while (end < text.size() &&
               (isDigit(text[end]) || ((text[end] == '.' || text[end] == ',') && end + 1 < text.size() && isDigit(text[end + 1]))))
            ++end;
        const std::string number = text.substr(i, end - i);
        const bool named = i > 0 && (std::isalpha(static_cast<unsigned char>(text[i - 1])) != 0 || text[i - 1] == '_' ||
                                     text[i - 1] == '-' || text[i - 1] == ':' || text[i - 1] == '=' || text[i - 1] == '/' ||
                                     static_cast<unsigned char>(text[i - 1]) >= 0x80);
        const std::string_view rest = std::string_view(text).substr(end);
        if (rest.starts_with("%") || rest.starts_with("\u2030"))
            faults.push_back("no blank between " + number + " and its unit");
        // "0-200": a range's hyphen; a date's two ("2024-01-05") and a name's are no range.
        if (rest.size() >= 2 && rest[0] == '-' && isDigit(rest[1]) && !named) {
            std::size_t next = 1;
            while (next < rest.size() && isDigit(rest[next])) ++next;
            if (next >= rest.size() || rest[next] != '-') faults.push_back("a hyphen in the range " + number + "-…");
        }
        // A quantity from a thousand on, written without its groups.
        const bool plainDigits = number.find_first_of(".,") == std::string::npos;
        std::size_t blank = 0;
        if (rest.starts_with(" ")) blank = 1;
        else if (rest.starts_with("\u00a0")) blank = 2;
        if (plainDigits && number.size() >= 4 && !named && blank != 0 && unitBegins(rest.substr(blank)))
            faults.push_back("a quantity without its groups: " + number + std::string(rest.substr(0, std::min<std::size_t>(rest.size(), 8))));
        i = end;
    }
    return faults;
}

namespace {

// Whether `text` holds `word` whole: not inside a longer word or name.
bool holdsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto joined = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
        const bool before = at > 0 && joined(text[at - 1]);
        const bool after = at + word.size() < text.size() && joined(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> germanTextFaults(std::string_view text) {
    std::vector<std::string> faults = typographyFaults(text);
    // A message after a label of capitals is a sentence: "FEHLER: Der Audioserver …".
    for (const std::string_view label : {"FEHLER: ", "WARNUNG: ", "FEHLGESCHLAGEN: "})
        for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
            const std::string_view after = text.substr(at + label.size());
            const std::string_view first = after.substr(0, std::min(after.find(' '), after.size()));
            for (const std::string_view small : {"der", "die", "das", "es", "sie", "ein", "eine", "kein", "keine", "kann",
                                                 "ist", "nicht"})
                if (first == small) faults.push_back("small letter after \"" + std::string(label) + "\"");
        }
    // The pitch the tuning window names a¹.
    if (holdsWord(text, "a1")) faults.emplace_back("\"a1\" in place of \"a\u00b9\"");
    for (const std::string& word : wordsOf(text)) {
        if (kEnglishWords.count(lower(word)) != 0) faults.push_back("English word \"" + word + "\"");
        if (asciiStandIn(word)) faults.push_back("spelt without umlaut or ß: \"" + word + "\"");
    }
    for (const std::string& number : foreignNumbers(text, '.')) faults.push_back("English decimal point: " + number);
    // German quotes „so“: ASCII ones are a keyboard's stand-in. A document's own key as it stands
    // ("schemaVersion": 2, quoted from the file that was refused) is a name, and so is what a
    // document held, quoted „"x": 1“.
    if (withoutDocumentKeys(withoutGermanQuoted(text)).find('"') != std::string::npos)
        faults.emplace_back("ASCII quotation marks in place of „…“");
    return faults;
}

std::vector<std::string> unmarkedQuantities(std::string_view pattern) {
    // Units as they follow a number after a blank; "%" also without one. "s" ends with what may
    // follow a unit, so that "{0} stopped" is no quantity.
    static const std::vector<std::string_view> kUnits = {
        "s", "min", "ms", "GiB", "MiB", "KiB", "GB", "MB", "bytes", "Bytes", "voices", "Stimmen", "notes", "Noten",
        "pages", "Seiten", "registers", "Register", "pipes", "Pfeifen", "key presses", "Tastenanschl", "%"};
    std::vector<std::string> found;
    for (std::size_t at = 0; at + kPlaceholderLength <= pattern.size(); ++at) {
        if (pattern[at] != '{' || pattern[at + 2] != '}' || pattern[at + 1] < '0' || pattern[at + 1] > '9') continue;
        std::string_view rest = pattern.substr(at + kPlaceholderLength);
        const bool blank = rest.starts_with(' ');
        if (blank) rest.remove_prefix(1);
        for (const std::string_view unit : kUnits) {
            if (!rest.starts_with(unit) || (!blank && unit != "%")) continue;
            const std::string_view after = rest.substr(unit.size());
            // A short unit is whole only before a blank, a sign or the end: not "{0} started".
            if (unit.size() <= 2 && unit != "%" && !after.empty() && std::isalpha(static_cast<unsigned char>(after[0])) != 0)
                continue;
            found.push_back(std::string(pattern.substr(at, kPlaceholderLength)) + " before " + std::string(unit));
        }
    }
    return found;
}

std::string withoutPaths(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const std::string_view run = text.substr(at, end - at);
        out += run.find('/') == std::string_view::npos ? std::string(run) : std::string("…");
        if (end < text.size()) out += text[end];
        at = end + 1;
    }
    return out;
}

std::vector<std::string> englishTextFaults(std::string_view text) {
    std::vector<std::string> faults = typographyFaults(text);
    for (const std::string& word : wordsOf(text)) {
        // Any Latin letter beyond ASCII ("ä", "ß"): the caller leaves out names that have one.
        const bool umlaut =
            std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (kGermanWords.count(lower(word)) != 0 || umlaut) faults.push_back("German word \"" + word + "\"");
    }
    for (const std::string& number : foreignNumbers(text, ',')) faults.push_back("German decimal comma: " + number);
    return faults;
}

std::vector<std::string> germanLineFaults(std::string_view line) {
    std::vector<std::string> faults = germanTextFaults(line);
    // The first word: letters up to a blank or a sign. Small letters alone are a word of the
    // language; a name has other signs in it or after it ("midionly=", "--lang", "/x/a.ini").
    std::size_t end = 0;
    while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) != 0 ||
                                 line.compare(end, 2, "\u00e4") == 0 || line.compare(end, 2, "\u00f6") == 0 ||
                                 line.compare(end, 2, "\u00fc") == 0 || line.compare(end, 2, "\u00df") == 0))
        end += static_cast<unsigned char>(line[end]) < 0x80 ? 1 : 2;
    const bool wordEnds = end == line.size() || line[end] == ' ' || line[end] == ',' || line[end] == ':' || line[end] == ';';
    if (end > 0 && wordEnds) faults.push_back("a line begun in small letters: \"" + std::string(line.substr(0, end)) + "\"");
    return faults;
}

}  // namespace sonnarius::fixtures
