// The grader's stages and the values that pass between them, in the order the data flows: main.cpp
// loads the term, then for each student collects the hand-in, renders each recording's screen,
// reads it as commands and replies, looks there for the evidence and the copy check's
// fingerprints, reads and grades the sheet, and judges the student; then it finds copies across
// the class and writes the reports. The course server's recordings (tlog.hpp) join a hand-in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kg {

// ---- text: what every stage shares --------------------------------------------------------------

// Printable ASCII stays; everything else, and the backslash, is shown as an escape.
std::string escaped(std::string_view text, size_t width = std::string::npos);
std::string trimmed(std::string_view s);
std::vector<std::string> split_lines(std::string_view text);
// A whole decimal or 0x-hex number, by std::from_chars; nothing else around it.
std::optional<long> number(std::string_view s);
// The slots of a chain, separated by blanks or commas.
std::optional<std::vector<long>> chain_of(std::string_view s);
// Where the first byte lies that is not strict UTF-8 (overlong, surrogate, past U+10FFFF), if any.
std::optional<size_t> utf8_error(std::string_view s);
std::string sha256(std::string_view bytes);
uint64_t fingerprint(std::string_view text, uint64_t seed = 0);

// ---- term ---------------------------------------------------------------------------------------
// In: the build folder (answer-key.csv, kit-facts.txt, each student's quiz, the docs' copies).
// Out: Term, read once and only read after: the key rows, the Facts, the checksums, the commands everyone types.

// The values every kit of the term shares, read from kit-facts.txt once when the term loads.
struct Facts {
    long count_offset = 0, next_offset = 0, node_size = 0;  // the module's record layout as compiled
    long nodes_at = 0;                                        // where nm places nodes in the built quiz
    long canary_from_arr = 0, smallest_firing_length = 0;     // from demo's code in the built zorvick1
    long fault_address = 0;                                   // C11's planted link plus next-offset: derived, not read
    long node_count = 0;                                      // the module's nodes: its quotations, as compiled
};
// A fact's name in kit-facts.txt and the field that holds it; every one of these must be there.
struct FactField {
    const char *name;
    long Facts::*field;
};
constexpr FactField fact_fields[] = {
    {"count-offset", &Facts::count_offset}, {"next-offset", &Facts::next_offset},
    {"node-size", &Facts::node_size},       {"nodes-at", &Facts::nodes_at},
    {"canary-from-arr", &Facts::canary_from_arr}, {"smallest-firing-length", &Facts::smallest_firing_length},
};
// Refused with the line that is no "name: value", or with the name of a fact it lacks.
std::optional<Facts> parse_facts(std::string_view text, std::string &error);

enum class Kind { position, slot, chain, common };
struct Question {
    const char *label;
    Kind kind;
    long Facts::*fact;  // for Kind::common: the value every kit shares
    const char *what;
    bool hex_asked = false;  // the sheet asks for hexadecimal: digits with no 0x read as hex too
};
constexpr int question_count = 9;
extern const Question questions[question_count];
// Whether a question belongs to the core lab (the list stands in term.cpp), and how many do.
bool is_core(const Question &q);
int core_count();


struct KeyRow {
    std::string id;
    long position = 0, slot = 0;
    std::vector<long> chain;
    std::string quiz_sum;  // sha256 of the student's built quiz
};
std::optional<std::vector<KeyRow>> parse_key(std::string_view text, std::string &error);

// Commands that the student docs tell everyone to type, whitespace folded: never a sign of copying.
std::set<std::string> doc_commands(std::string_view markdown);
std::string folded(std::string_view command);

struct Term {
    std::vector<KeyRow> key;
    Facts facts;
    std::string term_sum;     // sha256 of the term's own quiz, no student's
    std::string session_sum;  // sha256 of the handout's session.gdb
    std::set<std::string> common_commands;
};
std::optional<Term> load_term(const std::string &build, std::string &error);

// ---- hand-ins -----------------------------------------------------------------------------------
// In: an entry of SUBMISSIONS, a folder or an archive, within Caps.
// Out: HandIn, each wanted File's bytes or why it was not read; Entry, whose entry it is.

struct Caps {
    size_t sheet = 1 << 20;     // an answer sheet is a few KiB
    size_t file = 32 << 20;     // one recording
    size_t handin = 64 << 20;   // every byte one student's hand-in reads or skips, holes included
    size_t members = 4096;      // files in one hand-in
};

struct File {
    std::string name;  // relative to the hand-in
    std::string bytes;
    std::string problem;  // why it could not be read, if so
    bool server = false;  // made on the course server, as its source proves (not ./record's own files)
};

struct HandIn {
    std::string source;  // the entry it was read from, escaped
    bool readable = false;
    std::vector<File> files;
    std::vector<std::string> problems;
};

// A regular file below a folder, read without following a link, up to cap bytes.
// With links_ok, a file of several names (hard links) is read too.
File read_file_at(int dir, const std::string &name, const std::string &shown, size_t cap, bool links_ok = false);

HandIn read_folder(int submissions, const std::string &entry, const Caps &caps = {});
HandIn read_archive(int submissions, const std::string &entry, const std::string &id, const Caps &caps = {});

// What to do with an entry that names a student but is not a hand-in the grader reads.
struct Entry {
    std::string name;
    std::string id;      // the student it belongs to, or empty
    bool archive = false;
    std::string advice;  // for a misnamed or mispacked hand-in: what the student should do
};
// A name that kit-grade reads as a packed hand-in: .tar.gz, .tgz, .zip or .tar.
bool archive_name(std::string_view name);
Entry classify_entry(const std::string &name, const std::set<std::string> &ids, const std::string &kit_prefix);
// An entry of an LMS's bulk download, matched to a roster id: by the id in any case, by the
// full name, login, number or file that Moodle's and Canvas's names hold, or by the names file's
// "NAME IN THE LMS,ID" lines.
Entry lms_entry(const std::string &name, const std::set<std::string> &ids, const std::map<std::string, std::string> &names);
std::optional<std::map<std::string, std::string>> parse_names(std::string_view text, std::string &error);
// About how many bytes grading an entry holds at once (its files, up to the cap): what lets the
// class's workers run side by side within a bound.
size_t handin_weight(int submissions, const Entry &e, const Caps &caps = {});
// A folder hand-in; where it holds nothing but one archive (as an LMS keeps an upload), that archive.
HandIn read_folder_of(int submissions, const std::string &entry, const std::string &id, const Caps &caps = {});

// ---- screen -------------------------------------------------------------------------------------
// In: a recording's log bytes and its timing file, split into Streams of output and input.
// Out: ScreenLine, each line the terminal showed, in order, and whether a key ended input on it.

// The lines a terminal showed, in order: lines scrolled off, screens left, and the last screen.
// `entered` says the cursor stood on that line when a key ended a line of input.
struct ScreenLine {
    std::string text;
    bool entered = false;
};
// `work`, if given, receives what the screen cost: bytes read, cells and row indices touched.
std::vector<ScreenLine> render(std::string_view output, size_t rows = 24, size_t columns = 80, size_t *work = nullptr);
// The screen as it stands after the bytes, row by row, trailing blanks dropped: what a terminal shows.
std::vector<std::string> visible(std::string_view output, size_t rows = 24, size_t columns = 80);
// The most a recording's screen yields; what it shows past that is not read.
constexpr size_t max_screen_lines = 1 << 18, max_screen_bytes = 16 << 20;

// A log and its timing file split into what the terminal showed and what was typed, in order.
struct Chunk {
    bool input;
    std::string_view bytes;
};
struct Streams {
    std::vector<Chunk> chunks;
    bool timed = false;
    size_t rows = 24, columns = 80;
    std::string problem;
};
Streams split_streams(std::string_view log, std::optional<std::string_view> timing);
std::vector<ScreenLine> render(const Streams &streams, size_t *work = nullptr);

// ---- recording ----------------------------------------------------------------------------------
// In: the ScreenLines of one log (and the log's bytes, for its checksum and its kit mark).
// Out: Recording, the commands typed at gdb's prompt with the lines each printed; Mark, what ./record wrote first.

struct Command {
    std::string text;               // as the screen shows it, the prompt taken off
    std::vector<std::string> body;  // the lines of a while/if/define block, typed after ">"
    size_t line = 0;                // where it was typed
    std::vector<size_t> output;     // the lines it printed
};
struct Recording {
    std::string name;
    std::string sha;  // of the log's bytes
    bool header = false, timed = false, prompted = false;
    bool cut = false;  // the timing file runs past the log: it is read as far as it goes
    std::vector<std::string> lines;
    std::vector<Command> commands;
    std::vector<size_t> marks;  // lines that hold a kit mark
    std::vector<std::string> notes;
};
Recording read_recording(const std::string &name, std::string_view log, std::optional<std::string_view> timing);

struct Mark {
    std::string kit, quiz_sum, session_sum, program;
};
std::optional<Mark> parse_mark(std::string_view line);

// ---- evidence -----------------------------------------------------------------------------------
// In: a Recording, the Facts, and the hand-in's files by name.
// Out: Walk, the links between nodes gdb showed and the positions "Correct!" followed; added up over a student's
// recordings by add_walk. Also: hints.log read into a HintsLog.

// Links between node slots that gdb's replies to memory-reading commands showed, across all of a
// student's recordings, and the positions the quiz said "Correct!" to.
struct Walk {
    std::set<std::pair<int, int>> links;
    std::set<int> slots;
    std::vector<std::set<int>> slots_by_recording;  // a walk may go on in another session from where one stopped
    std::vector<long> correct;
    std::vector<std::string> sourced_missing;  // files run by source that the hand-in lacks
    std::vector<std::string> sourced_other;    // files run by source whose commands are not the hand-in's file of that name
    std::vector<std::string> disguised;        // lines of nodes that echo or the like printed under another name
    std::vector<std::string> typed_values;     // commands whose output shows only what was typed into them
};
// The hand-in's files by base name, with their bytes where the caller has them.
using HandedFiles = std::map<std::string, const std::string *>;
// One recording's walk; read_walk for a caller with the files' names only.
Walk read_walk_with(const Recording &r, const Facts &facts, const HandedFiles &handed);
Walk read_walk(const Recording &r, const Facts &facts, const std::set<std::string> &handed_files);
// A student's walk: each recording's added, in the order the recordings were read.
void add_walk(Walk &student, Walk recording);
// Per output line that counts (every line, for a log with no timing file): the node slots it shows.
std::vector<std::pair<size_t, std::vector<int>>> slots_by_line(const Recording &r, const Facts &facts);
// How many nodes of the chain, from its head, the walk saw in order.
size_t chain_seen(const Walk &walk, const std::vector<long> &chain);
bool reads_memory(const Command &c);

// hints.log, as ./hint writes it: each hint opened, and each line that is none, quoted.
struct Hint {
    std::string when, label;
    long stage = 0;
};
struct HintsLog {
    std::vector<Hint> hints;
    std::vector<std::string> bad_lines;
};
HintsLog read_hints(std::string_view log);

// ---- copies -------------------------------------------------------------------------------------
// In: a Recording, the Facts, and the commands everyone types.
// Out: Print, one recording's fingerprints, never its text; the class's Prints together give CopyFlags.

// What the copy check keeps of a recording: fingerprints, with the line each run starts on, and
// never the text, so that what a class costs is bounded by design.
struct Shingle {
    uint64_t print;
    uint32_t line;  // 1-based, in the recording
};
struct Print {
    std::string recording, sha;
    std::string mark_sum;            // whose quiz made it, by checksum
    std::vector<Shingle> commands;   // runs of typed commands, their numbers and variables' names folded
    size_t typed = 0;                // the distinct own commands it holds
    std::vector<Shingle> lines;      // runs of lines that show node addresses
    std::vector<uint64_t> own;       // sorted fingerprints of those distinct own commands
    std::vector<Shingle> addressed;  // runs of memory read at addresses typed in, in the order typed
    size_t addresses = 0;            // the distinct addresses typed
    uint64_t skeleton = 0;           // the first word of every command, in order: how the session went
};
Print print_of(const Recording &r, const Facts &facts, const std::set<std::string> &common);

struct CopyFlag {
    size_t student;
    std::string word;  // copy or shared
    std::string where, text;
};
std::vector<CopyFlag> find_copies(const std::vector<std::vector<Print>> &class_prints, const std::vector<KeyRow> &key);

// ---- sheet and values ---------------------------------------------------------------------------
// In: answer-sheet.md's bytes; the student's KeyRow and the Facts.
// Out: Sheet, the values given and the sheet's own flags; Grades, each value's Verdict and the scores.

enum class Verdict { right, wrong, missing };
const char *name_of(Verdict v);

struct Sheet {
    std::string given[question_count];
    std::vector<std::pair<std::string, std::string>> flags;  // flag word, what it rests on
};
Sheet read_sheet(std::string_view bytes);

struct Grades {
    Verdict verdict[question_count];
    int score = 0;
    int core = 0;  // of those right, the core lab's
};
Grades grade_values(const Sheet &sheet, const KeyRow &key, const Facts &facts);

// ---- student ------------------------------------------------------------------------------------
// In: the Term, the student's KeyRow, their entries (or a HandIn), the server's recordings.
// Out: Graded, the Result (grades, flags with the lines they rest on, notes) and the Prints for the copy check.

struct Quote {
    std::string where, text;
};
struct Result {
    const KeyRow *key = nullptr;
    bool handed_in = false;
    std::string source;
    std::map<std::string, std::vector<Quote>> flags;  // flag word -> the lines it rests on
    std::vector<std::string> notes;
    Sheet sheet;
    Grades grades;
    size_t seen = 0;  // nodes of the own chain seen in order
    bool correct_seen = false;
    size_t recordings = 0;
    std::vector<std::string> replays;  // each recording with a timing file, as named in the hand-in
    std::vector<Hint> hints;
    std::string evidence;  // where the recordings were made: server, own-machine, server+own-machine, none
};
void flag(Result &r, const std::string &word, Quote q);

// One student's verdict, and what the copy check needs of their recordings.
struct Graded {
    Result result;
    std::vector<Print> prints;
};
Graded grade_student(const Term &term, const KeyRow &key, const HandIn &h);
Result not_handed_in(const KeyRow &key);
// One student's entries in SUBMISSIONS: a folder before an archive, a well-named one before a
// misnamed one; an entry that holds nothing gives way to the next.
struct ServerRecordings;  // tlog.hpp: the course server's recordings, by student account
Graded grade_entries(const Term &term, const KeyRow &key, int submissions, std::vector<Entry> entries, const ServerRecordings &server);

// ---- report -------------------------------------------------------------------------------------
// In: every student's Result, the copy flags added.
// Out: the texts of the reports, grades.csv and the summary; written into OUT, never over a file of someone else's.

std::string report_of(const Result &r);
// The table of grades, one row a student, nothing else in it.
std::string csv_of(const std::vector<Result> &results);
// The class in one line: how many handed in, and each flag with the students it stands on.
std::string summary_of(const std::vector<Result> &results);

// OUT: made if absent; refused if a link, another user's, or open to others.
int open_out(const std::string &path, std::string &error);
bool write_out(int dir, const std::string &name, const std::string &text, std::string &error);
// Removes the reports and tables that the previous run's manifest names and this run did not
// write, then writes this run's manifest; says so if OUT holds other files, which it leaves.
constexpr const char *manifest_name = ".kit-grade-files";
// The first of `names` that OUT holds and no earlier run's manifest names: a file of the user's
// (or of the build, where OUT is the build folder), which this run must not replace.
std::string foreign_file(int dir, const std::set<std::string> &names);
std::string remove_stale(int dir, const std::set<std::string> &written);

}  // namespace kg
