// Render recordings: a terminal of the session's size replays what script wrote, so that what
// counts is what a replay shows. Cursor moves, erasures, tab stops, scroll regions and the TUI's
// alternate screen are applied; colours, charset designations and DCS/OSC/APC payloads show
// nothing. Every byte costs at most a row's cells and a pass over the rows' indices, whatever
// size the timing file claims: the size is clamped, and rows move by index, never by copy.
//
// The file has two parts: the terminal, which knows nothing of gdb, and below it the one
// heuristic it serves, which line a typed Enter ended (a prompt's).
#include "grade.hpp"
#include "kit_texts.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace kg {

namespace {

// What a typed line showed before the TUI drew over it, kept with its row until the row leaves.
struct Row {
    std::u32string cells;
    bool continues = false;  // the line went on past the last column
    bool entered = false;
    bool framed = false;  // begins with a line-drawing character: a side of one of the TUI's windows
    std::vector<ScreenLine> shown;
};

// Larger than any screen a student reads, small enough that a row and a pass over the rows cost little.
constexpr size_t max_columns = 1024, max_rows = 256;
// Smaller than any terminal gdb runs in: a bottom line and one above it, a prompt and a word.
constexpr size_t min_rows = 2, min_columns = 10;
// How far back from the cursor's row a prompt is looked for: longer than any command typed at one.
constexpr size_t max_prompt_cells = 2048;
// A control sequence's numbers: past any screen, and mode numbers such as 1049 whole.
constexpr long max_parameter = 1L << 16;
// The bytes of a control sequence's parameters kept: more than any real one holds.
constexpr size_t max_parameter_bytes = 64;
// Keys typed ahead that end a line before the prompt that reads them shows: more is one hostile stream.
constexpr int max_pending_enters = 64;

// One screen's rows, reached through an index, so that scrolling moves indices, not rows.
struct Grid {
    std::vector<Row> slot;
    std::vector<uint16_t> order;
    explicit Grid(size_t height) : slot(height), order(height) { std::iota(order.begin(), order.end(), 0); }
    Row &operator[](size_t y) { return slot[order[y]]; }
};

std::string text_of(const Row &row)
{
    std::string text;
    for (char32_t c : row.cells) {
        if (c < 0x80)
            text += char(c);
        else if (c < 0x800)
            text += {char(0xc0 | c >> 6), char(0x80 | (c & 0x3f))};
        else if (c < 0x10000)
            text += {char(0xe0 | c >> 12), char(0x80 | (c >> 6 & 0x3f)), char(0x80 | (c & 0x3f))};
        else
            text += {char(0xf0 | c >> 18), char(0x80 | (c >> 12 & 0x3f)), char(0x80 | (c >> 6 & 0x3f)), char(0x80 | (c & 0x3f))};
    }
    while (!text.empty() && text.back() == ' ' && !row.continues)
        text.pop_back();
    return text;
}

bool blank(const Row &row)
{
    return !row.entered && row.shown.empty() && row.cells.find_first_not_of(U' ') == std::u32string::npos;
}

class Terminal {
public:
    Terminal(size_t rows, size_t columns)
        : height_(std::clamp<size_t>(rows, min_rows, max_rows)), width_(std::clamp<size_t>(columns, min_columns, max_columns)),
          main_(height_), alt_rows_(height_), bottom_(height_ - 1), tabs_(width_)
    {
        for (size_t x = 0; x < width_; x += 8)
            tabs_[x] = true;
    }
    void feed(std::string_view bytes);
    void typed(std::string_view bytes);
    std::vector<ScreenLine> finish();
    std::vector<std::string> visible();
    size_t work() const { return work_; }

private:
    Grid &rows() { return alt_ ? alt_rows_ : main_; }
    void control(char32_t c);
    void print(char32_t c);
    void line_feed();
    void scroll_up(size_t top, size_t bottom, size_t n, bool shown);
    void scroll_down(size_t top, size_t bottom, size_t n);
    void wipe(Row &row);
    void keep_typed(Row &row, size_t from, size_t to);
    void snapshot();
    void emit(std::string &&text, bool entered, bool continues, bool counted = false);
    void leave(Row &row);
    void csi(char32_t final);
    void escape(char32_t c);
    void erase_display(long mode);
    void erase_line(long mode);
    void set_mode(bool on);
    void tab(long n);
    long param(size_t i, long fallback) const;
    bool capped() const { return out_lines_ >= max_screen_lines || out_bytes_ >= max_screen_bytes; }
    void utf8(unsigned char b);
    void dispatch(char32_t c);
    // The prompt heuristic, apart from the terminal: see the end of the file.
    void consume_enter();
    bool on_prompt();

    enum class State { ground, escape, escape_intermediate, csi, string, string_escape };
    size_t height_, width_;
    Grid main_, alt_rows_;
    bool alt_ = false;
    size_t y_ = 0, x_ = 0, saved_y_ = 0, saved_x_ = 0, top_ = 0, bottom_;
    std::vector<bool> tabs_;
    State state_ = State::ground;
    std::string params_;
    bool string_bel_ = false;  // an OSC may end in BEL as well as ST
    char32_t intermediate_ = 0;
    bool graphics_ = false;  // G0 holds the line-drawing set, in which ncurses draws the TUI's frames
    char32_t code_ = 0;
    int pending_ = 0;  // UTF-8 continuation bytes still to come
    std::vector<ScreenLine> out_;
    std::vector<std::string> last_alt_;  // the alternate screen's rows when it last left
    size_t out_bytes_ = 0, out_lines_ = 0;  // out_'s, and what rows keep to show when they leave
    bool joining_ = false;
    bool blank_out_ = false;  // the last line out was blank: a run of blank lines shows as one
    size_t work_ = 0;         // cells and row indices touched, bytes read: what the screen costs
    // The prompt heuristic's state.
    int enters_ = 0;      // lines of input typed and not yet seen ended on the screen
    size_t changes_ = 0;  // cells changed so far, so that an unchanged screen is not searched again
    size_t prompt_changes_ = ~size_t(0), prompt_y_ = 0;
    bool prompt_alt_ = false, prompt_ = false;
    std::u32string line_;
};

void Terminal::emit(std::string &&text, bool entered, bool continues, bool counted)
{
    // What a recording may show is bounded, whatever it holds: the rest is not read.
    if (capped() && !counted)
        return;
    work_ += text.size();
    if (!counted)
        out_bytes_ += text.size(), out_lines_ += !joining_ || out_.empty();
    if (joining_ && !out_.empty()) {
        out_.back().text += text;
        out_.back().entered = out_.back().entered || entered;
    } else
        out_.push_back({std::move(text), entered});
    joining_ = continues;
}

// A row leaving the screen: the TUI's blank rows are layout, and elsewhere a run of blank rows
// shows as one, so that a recording of newlines keeps nothing for each. The row is left empty.
void Terminal::leave(Row &row)
{
    work_ += row.cells.size() + 1;
    for (ScreenLine &l : row.shown) {
        joining_ = false;
        emit(std::move(l.text), true, false, true);
        blank_out_ = false;
    }
    bool b = blank(row) && !row.continues;
    if (b && (alt_ || blank_out_ || out_.empty()))
        joining_ = false;
    else {
        emit(text_of(row), row.entered, row.continues);
        blank_out_ = b;
    }
    wipe(row);
}

void Terminal::wipe(Row &row)
{
    work_ += row.cells.size();
    row.cells.clear();
    row.shown.clear();
    row.continues = row.entered = row.framed = false;
    ++changes_;
}

// A typed line that is about to be erased or overwritten was shown: it leaves with its row.
void Terminal::keep_typed(Row &row, size_t from, size_t to)
{
    to = std::min(to, row.cells.size());
    if (!row.entered || from >= to || capped())
        return;
    work_ += to - from;
    if (std::all_of(row.cells.begin() + from, row.cells.begin() + to, [](char32_t c) { return c == U' '; }))
        return;
    // Counted against what a recording may show when kept, so that what rows keep is bounded too.
    row.shown.push_back({text_of(row), true});
    work_ += row.cells.size();
    out_bytes_ += row.shown.back().text.size(), ++out_lines_;
    row.entered = false;
}

// The whole screen leaves. On the alternate screen the TUI's framed windows (source, assembly,
// registers) leave after the rest, the command window's lines, which were printed as the session
// went on; and a row that shows what it showed when the screen last left is a window drawn
// again, not shown again.
void Terminal::snapshot()
{
    Grid &g = rows();
    size_t last = height_;
    while (last > 0 && g[last - 1].cells.empty() && g[last - 1].shown.empty())
        --last;
    work_ += height_;
    if (alt_)
        last_alt_.resize(height_);
    for (size_t k = 0; k < 2 * last; ++k) {
        size_t i = k % last;
        if (alt_ ? g[i].framed != (k >= last) : k >= last)
            continue;
        if (alt_) {
            std::string text = text_of(g[i]);
            bool again = !g[i].entered && g[i].shown.empty() && !text.empty() && text == last_alt_[i];
            last_alt_[i] = std::move(text);
            if (again) {
                wipe(g[i]);
                continue;
            }
        }
        leave(g[i]);
    }
    if (alt_)
        for (size_t i = last; i < height_; ++i)
            last_alt_[i].clear();
    joining_ = false;
}

// Rows top..top+n-1 leave (those not shown, only for what was typed on them), and blank rows
// come in at the bottom.
void Terminal::scroll_up(size_t top, size_t bottom, size_t n, bool shown)
{
    Grid &g = rows();
    n = std::min(n, bottom - top + 1);
    for (size_t k = 0; k < n; ++k) {
        Row &r = g[top + k];
        if (shown || r.entered || !r.shown.empty())
            leave(r);
        else
            wipe(r);
    }
    std::rotate(g.order.begin() + top, g.order.begin() + top + n, g.order.begin() + bottom + 1);
    work_ += bottom - top + 1;
    ++changes_;
}

void Terminal::scroll_down(size_t top, size_t bottom, size_t n)
{
    Grid &g = rows();
    n = std::min(n, bottom - top + 1);
    for (size_t k = 0; k < n; ++k)
        wipe(g[bottom - k]);
    std::rotate(g.order.begin() + top, g.order.begin() + bottom + 1 - n, g.order.begin() + bottom + 1);
    work_ += bottom - top + 1;
    ++changes_;
}

void Terminal::line_feed()
{
    consume_enter();
    if (y_ == bottom_)  // what leaves the top of the screen, or of the TUI's command window, was shown
        scroll_up(top_, bottom_, 1, true);
    else if (y_ + 1 < height_)
        ++y_;
}

void Terminal::print(char32_t c)
{
    if (x_ >= width_) {  // the wrap is deferred until a character needs the next line
        rows()[y_].continues = true;
        x_ = 0;
        if (y_ == bottom_)
            scroll_up(top_, bottom_, 1, true);
        else if (y_ + 1 < height_)
            ++y_;
    }
    Row &row = rows()[y_];
    if (x_ == 0)
        row.framed = graphics_ && c >= U'j' && c <= U'x';
    if (row.cells.size() <= x_) {
        work_ += x_ + 1 - row.cells.size();
        row.cells.resize(x_ + 1, U' ');
    }
    row.cells[x_++] = c;
    ++changes_;
}

void Terminal::tab(long n)
{
    for (; n > 0 && x_ + 1 < width_; --n)  // from the last column, or past it, a tab stays
        do
            ++x_, ++work_;
        while (x_ + 1 < width_ && !tabs_[x_]);
    for (; n < 0 && x_ > 0; ++n)
        do
            --x_, ++work_;
        while (x_ > 0 && !tabs_[x_]);
}

void Terminal::control(char32_t c)
{
    switch (c) {
    case '\n': case '\v': case '\f': line_feed(); break;
    case '\r': x_ = 0; break;
    case '\b': x_ -= x_ > 0; break;
    case '\t': tab(1); break;
    case 0x1b: state_ = State::escape; break;
    default: break;  // BEL, SI, SO and the rest show nothing
    }
}

long Terminal::param(size_t i, long fallback) const
{
    std::string_view p = params_;
    if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '<' || p[0] == '='))
        p.remove_prefix(1);
    for (size_t k = 0; k < i; ++k) {
        size_t semi = p.find(';');
        if (semi == std::string_view::npos)
            return fallback;
        p.remove_prefix(semi + 1);
    }
    p = p.substr(0, p.find(';'));
    long v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || v <= 0)
        return fallback;
    return std::min(v, max_parameter);
}

void Terminal::erase_display(long mode)
{
    Grid &g = rows();
    if (mode == 2) {  // Ctrl-L, `clear` and the TUI's redraws: what the screen held was shown
        snapshot();
        return;
    }
    if (mode != 0 && mode != 1)
        return;  // 3 clears the scrollback, which has left already
    erase_line(mode);
    for (size_t i = mode == 0 ? y_ + 1 : 0; i < (mode == 0 ? height_ : y_); ++i) {
        keep_typed(g[i], 0, g[i].cells.size());
        g[i].cells.clear(), g[i].continues = false, g[i].entered = false;
        ++work_;
    }
    ++changes_;
}

void Terminal::erase_line(long mode)
{
    Row &row = rows()[y_];
    std::u32string &cells = row.cells;
    if (mode == 0) {
        keep_typed(row, x_, cells.size());
        if (cells.size() > x_)
            cells.resize(x_);
        row.continues = false;
    } else if (mode == 1) {
        keep_typed(row, 0, x_ + 1);
        std::fill(cells.begin(), cells.begin() + std::min(cells.size(), x_ + 1), U' ');
    } else if (mode == 2) {
        keep_typed(row, 0, cells.size());
        cells.clear();
        row.continues = false;
    }
    work_ += cells.size();
    ++changes_;
}

void Terminal::set_mode(bool on)
{
    if (params_.rfind("?", 0) != 0)
        return;
    for (long m : {param(0, 0), param(1, 0)})
        if ((m == 1049 || m == 1047 || m == 47) && on != alt_) {
            if (alt_)
                snapshot();
            if (on) {  // what the main screen holds above the cursor comes before what the TUI shows
                if (y_ > 0)
                    scroll_up(0, height_ - 1, y_, true);
                joining_ = false;
                saved_y_ = 0, saved_x_ = x_;
            } else
                y_ = saved_y_, x_ = saved_x_;
            alt_ = on;
            top_ = 0;
            bottom_ = height_ - 1;
            ++changes_;
        }
}

void Terminal::csi(char32_t final)
{
    long n = param(0, 1);
    Row &row = rows()[y_];
    std::u32string &cells = row.cells;
    switch (final) {
    // Moving up or down, or back to a saved place, ends a deferred wrap: the cursor is on the last column.
    case 'A': y_ = y_ >= top_ ? std::max<long>(top_, long(y_) - n) : std::max<long>(0, long(y_) - n), x_ = std::min(x_, width_ - 1); break;
    case 'B': case 'e': y_ = std::min<size_t>(y_ <= bottom_ ? bottom_ : height_ - 1, y_ + n), x_ = std::min(x_, width_ - 1); break;
    case 'C': case 'a': x_ = std::min<size_t>(width_ - 1, x_ + n); break;
    case 'D': x_ -= std::min<size_t>(x_, n); break;
    case 'E': y_ = std::min<size_t>(bottom_, y_ + n), x_ = 0; break;
    case 'F': y_ -= std::min<size_t>(y_ - std::min(y_, top_), n), x_ = 0; break;
    case 'G': case '`': x_ = std::min<size_t>(width_, n) - 1; break;
    case 'd': y_ = std::min<size_t>(height_, n) - 1; break;
    case 'H': case 'f': y_ = std::min<size_t>(height_, n) - 1, x_ = std::min<size_t>(width_, param(1, 1)) - 1; break;
    case 'I': tab(n); break;
    case 'Z': tab(-n); break;
    case 'g':
        if (param(0, 0) == 3)
            std::fill(tabs_.begin(), tabs_.end(), false), work_ += width_;
        else if (param(0, 0) == 0 && x_ < width_)
            tabs_[x_] = false;
        break;
    case 'J': erase_display(param(0, 0)); break;
    case 'K': erase_line(param(0, 0)); break;
    case 'P':
        keep_typed(row, x_, x_ + n);
        if (x_ < cells.size())
            work_ += cells.size() - x_, cells.erase(x_, n);
        ++changes_;
        break;
    case 'X':
        keep_typed(row, x_, x_ + n);
        if (x_ < cells.size())
            std::fill_n(cells.begin() + x_, std::min<size_t>(n, cells.size() - x_), U' '), work_ += std::min<size_t>(n, cells.size() - x_);
        ++changes_;
        break;
    case '@':
        if (x_ < cells.size()) {
            cells.insert(x_, std::min<size_t>(n, width_ - x_), U' ');
            if (cells.size() > width_)
                cells.resize(width_);
            work_ += cells.size();
        }
        ++changes_;
        break;
    case 'L': case 'M':
        // Outside the scroll region nothing moves, as in xterm (tmux moves the lines below). More
        // than the region holds clears it, no more; the TUI scrolls its command window by deleting
        // its top line, and the line leaving was shown.
        if (y_ >= top_ && y_ <= bottom_)
            final == 'M' ? scroll_up(y_, bottom_, n, alt_) : scroll_down(y_, bottom_, n);
        break;
    case 'S': scroll_up(top_, bottom_, n, true); break;
    case 'T': if (params_.find(';') == std::string::npos) scroll_down(top_, bottom_, n); break;
    case 'r': {  // a region of less than two rows is refused, and the cursor stays
        size_t top = std::min<size_t>(height_, param(0, 1)) - 1, bottom = std::min<size_t>(height_, param(1, height_)) - 1;
        if (top < bottom)
            top_ = top, bottom_ = bottom, y_ = 0, x_ = 0;
        break;
    }
    case 'h': set_mode(true); break;
    case 'l': set_mode(false); break;
    case 's': saved_y_ = y_, saved_x_ = x_; break;
    case 'u': y_ = saved_y_, x_ = std::min(saved_x_, width_ - 1); break;
    default: break;  // colours (m) and the rest change nothing that is read
    }
}

void Terminal::escape(char32_t c)
{
    params_.clear();
    if (c == '[')
        state_ = State::csi;
    else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        state_ = State::string;
        string_bel_ = c == ']';
    } else if (c >= 0x20 && c < 0x30) {
        state_ = State::escape_intermediate;  // ESC ( B and the other designations take one more byte
        intermediate_ = c;
    }
    else {
        state_ = State::ground;
        if (c == '7')
            saved_y_ = y_, saved_x_ = x_;
        else if (c == '8')
            y_ = saved_y_, x_ = std::min(saved_x_, width_ - 1);
        else if (c == 'M' && y_ == top_)
            scroll_down(top_, bottom_, 1);
        else if (c == 'M')
            y_ -= y_ > 0;
        else if (c == 'D' || c == 'E')
            line_feed(), x_ = c == 'E' ? 0 : x_;
        else if (c == 'H' && x_ < width_)
            tabs_[x_] = true;
        else if (c == 0x1b)
            state_ = State::escape;
    }
}

void Terminal::dispatch(char32_t c)
{
    if (c == 0x18 || c == 0x1a) {  // CAN and SUB cancel any sequence, a string's too, as in xterm
        state_ = State::ground;
        return;
    }
    switch (state_) {
    case State::ground:
        if (c < 0x20 || c == 0x7f)
            control(c);
        else if (c >= 0x80 && c < 0xa0)
            ;  // C1 controls in UTF-8 show nothing
        else
            print(c);
        break;
    case State::escape:
        escape(c);
        break;
    case State::escape_intermediate:
        if (c >= 0x30 && intermediate_ == '(')  // G0: DEC line drawing, or back to ASCII
            graphics_ = c == '0';
        if (c >= 0x30)
            state_ = State::ground;
        else if (c == 0x1b)
            state_ = State::escape;
        break;
    case State::csi:
        if (c >= 0x40 && c <= 0x7e) {
            state_ = State::ground;
            csi(c);
        } else if (c < 0x20)
            control(c);
        else if (params_.size() < max_parameter_bytes)
            params_ += char(c);
        break;
    case State::string:
        if (c == 0x1b)
            state_ = State::string_escape;
        else if ((c == 0x07 && string_bel_) || c == 0x9c)
            state_ = State::ground;
        break;
    case State::string_escape:  // ESC \ ends the string; an ESC before anything else starts a sequence
        if (c == '\\')
            state_ = State::ground;
        else
            escape(c);
        break;
    }
}

void Terminal::utf8(unsigned char b)
{
    if (pending_ > 0 && (b & 0xc0) == 0x80) {
        code_ = code_ << 6 | (b & 0x3f);
        if (--pending_ == 0)
            dispatch(code_ > 0x10ffff || (code_ >= 0xd800 && code_ <= 0xdfff) ? U'\ufffd' : code_);
        return;
    }
    if (pending_ > 0) {
        pending_ = 0;
        dispatch(U'\ufffd');
    }
    if (b < 0x80)
        dispatch(b);
    else if (b >= 0xc2 && b <= 0xf4) {
        pending_ = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
        code_ = b & (0x3f >> pending_);
    } else
        dispatch(U'\ufffd');
}

void Terminal::feed(std::string_view bytes)
{
    work_ += bytes.size();
    for (unsigned char b : bytes)
        utf8(b);
}

std::vector<ScreenLine> Terminal::finish()
{
    if (alt_)
        snapshot(), alt_ = false;
    snapshot();
    while (!out_.empty() && out_.back().text.empty())
        out_.pop_back();
    return std::move(out_);
}

std::vector<std::string> Terminal::visible()
{
    std::vector<std::string> screen;
    for (size_t y = 0; y < height_; ++y) {
        Row r = rows()[y];
        r.continues = false;
        screen.push_back(text_of(r));
    }
    return screen;
}

// ---- which line a typed Enter ended -------------------------------------------------------------

// The line the cursor stands on holds a prompt: gdb's, a block's ">", the quiz's, or a question.
// Searched once per change of the screen, and no further back than a command's length.
bool Terminal::on_prompt()
{
    if (prompt_changes_ == changes_ && prompt_y_ == y_ && prompt_alt_ == alt_)
        return prompt_;
    Grid &g = rows();
    size_t start = y_, cells = g[y_].cells.size();
    while (start > 0 && g[start - 1].continues && cells < max_prompt_cells)
        cells += g[--start].cells.size();
    line_.clear();
    for (size_t i = start; i <= y_; ++i)
        line_ += g[i].cells;
    work_ += line_.size() + (y_ - start);
    std::u32string_view v = line_;
    size_t first = v.find_first_not_of(U' ');
    bool whole = start == 0 || !g[start - 1].continues;
    prompt_ = v.find(U"(gdb)") != v.npos || (whole && first != v.npos && v[first] == U'>') ||
              v.find(quiz_prompt_cells.substr(0, quiz_prompt_cells.size() - 1)) != v.npos || v.find(U"(y or ") != v.npos;  // also debuginfod's "(y or [n])"
    prompt_changes_ = changes_, prompt_y_ = y_, prompt_alt_ = alt_;
    return prompt_;
}

void Terminal::consume_enter()
{
    if (enters_ > 0 && on_prompt()) {
        rows()[y_].entered = true;
        --enters_;
        ++changes_;
    }
}

// A key that ends a line: the line the cursor stands on was typed at, if it is a prompt's (as in
// the TUI, which moves the cursor rather than feeding lines); else the next prompt's line that ends is.
void Terminal::typed(std::string_view bytes)
{
    work_ += bytes.size();
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))) {
            if (enters_ == 0 && !rows()[y_].entered && on_prompt())
                rows()[y_].entered = true, ++changes_;
            else
                enters_ = std::min(enters_ + 1, max_pending_enters);
        }
}

}  // namespace

std::vector<ScreenLine> render(std::string_view output, size_t rows, size_t columns, size_t *work)
{
    Terminal t(rows, columns);
    t.feed(output);
    std::vector<ScreenLine> lines = t.finish();
    if (work)
        *work = t.work();
    return lines;
}

std::vector<ScreenLine> render(const Streams &streams, size_t *work)
{
    Terminal t(streams.rows, streams.columns);
    for (const Chunk &c : streams.chunks)
        c.input ? t.typed(c.bytes) : t.feed(c.bytes);
    std::vector<ScreenLine> lines = t.finish();
    if (work)
        *work = t.work();
    return lines;
}

std::vector<std::string> visible(std::string_view output, size_t rows, size_t columns)
{
    Terminal t(rows, columns);
    t.feed(output);
    return t.visible();
}

}  // namespace kg
