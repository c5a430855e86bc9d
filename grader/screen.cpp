// Render recordings: a terminal of the session's size replays what script wrote, so that what
// counts is what a replay shows. Cursor moves, erasures, scroll regions and the TUI's alternate
// screen are applied; colours, charset designations and DCS/OSC/APC payloads show nothing.
#include "grade.hpp"

#include <algorithm>
#include <charconv>

namespace kg {

namespace {

struct Row {
    std::u32string cells;
    bool continues = false;  // the line went on past the last column
    bool entered = false;
};

constexpr size_t max_columns = 4096, max_rows = 512;

class Terminal {
public:
    Terminal(size_t rows, size_t columns)
        : height_(std::clamp<size_t>(rows, 2, max_rows)), width_(std::clamp<size_t>(columns, 10, max_columns)),
          main_(height_), bottom_(height_ - 1)
    {
    }
    void feed(std::string_view bytes);
    void typed(std::string_view bytes);
    std::vector<ScreenLine> finish();

private:
    std::vector<Row> &rows() { return alt_ ? alt_rows_ : main_; }
    void control(char32_t c);
    void print(char32_t c);
    void line_feed();
    void scroll_up();
    void snapshot();
    void emit(Row &&row);
    void leave(Row &&row);
    void csi(char32_t final);
    void erase_display(long mode);
    void erase_line(long mode);
    void set_mode(bool on);
    long param(size_t i, long fallback) const;
    void consume_enter();
    bool on_prompt();
    void utf8(unsigned char b);
    void dispatch(char32_t c);

    enum class State { ground, escape, escape_intermediate, csi, string, string_escape };
    size_t height_, width_;
    std::vector<Row> main_, alt_rows_;
    bool alt_ = false;
    size_t y_ = 0, x_ = 0, saved_y_ = 0, saved_x_ = 0, top_ = 0, bottom_;
    State state_ = State::ground;
    std::string params_;
    bool string_bel_ = false;  // an OSC may end in BEL as well as ST
    char32_t code_ = 0;
    int pending_ = 0;  // UTF-8 continuation bytes still to come
    int enters_ = 0;   // lines of input typed and not yet seen ended on the screen
    std::vector<ScreenLine> out_;
    size_t out_bytes_ = 0;
    bool joining_ = false;
    bool blank_out_ = false;  // the last line out was blank: a run of blank lines shows as one
};

bool blank(const Row &row)
{
    return !row.entered && row.cells.find_first_not_of(U' ') == std::u32string::npos;
}

void Terminal::emit(Row &&row)
{
    // What a recording may show is bounded, whatever it holds: the rest is not read.
    if (out_.size() >= max_screen_lines || out_bytes_ >= max_screen_bytes)
        return;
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
    out_bytes_ += text.size();
    if (joining_ && !out_.empty()) {
        out_.back().text += text;
        out_.back().entered = out_.back().entered || row.entered;
    } else
        out_.push_back({std::move(text), row.entered});
    joining_ = row.continues;
}

void Terminal::snapshot()
{
    size_t last = rows().size();
    while (last > 0 && rows()[last - 1].cells.empty())
        --last;
    for (size_t i = 0; i < last; ++i)
        leave(std::move(rows()[i]));
    joining_ = false;
    rows().assign(height_, Row{});
}

// A row leaving the screen: the TUI's blank rows are layout, and elsewhere a run of blank rows
// shows as one, so that a recording of newlines keeps nothing for each.
void Terminal::leave(Row &&row)
{
    bool b = blank(row) && !row.continues;
    if (b && (alt_ || blank_out_ || out_.empty())) {
        joining_ = false;
        return;
    }
    emit(std::move(row));
    blank_out_ = b;
}

void Terminal::scroll_up()
{
    std::vector<Row> &r = rows();
    // What leaves the top of the screen, or of the TUI's command window, was shown.
    leave(std::move(r[top_]));
    r.erase(r.begin() + top_);
    r.insert(r.begin() + bottom_, Row{});
}

bool Terminal::on_prompt()
{
    size_t start = y_;
    while (start > 0 && rows()[start - 1].continues)
        --start;
    std::u32string line;
    for (size_t i = start; i <= y_; ++i)
        line += rows()[i].cells;
    std::u32string_view v = line;
    size_t first = v.find_first_not_of(U' ');
    return v.find(U"(gdb)") != std::u32string_view::npos || (first != v.npos && v[first] == U'>') ||
           v.find(U"enter a number from 0 to") != v.npos || v.find(U"(y or ") != v.npos;  // also debuginfod's "(y or [n])"
}

void Terminal::consume_enter()
{
    if (enters_ > 0 && on_prompt()) {
        rows()[y_].entered = true;
        --enters_;
    }
}

void Terminal::line_feed()
{
    consume_enter();
    if (y_ == bottom_)
        scroll_up();
    else if (y_ + 1 < height_)
        ++y_;
}

void Terminal::print(char32_t c)
{
    if (x_ >= width_) {  // the wrap is deferred until a character needs the next line
        rows()[y_].continues = true;
        x_ = 0;
        if (y_ == bottom_)
            scroll_up();
        else if (y_ + 1 < height_)
            ++y_;
    }
    std::u32string &cells = rows()[y_].cells;
    if (cells.size() <= x_)
        cells.resize(x_ + 1, U' ');
    cells[x_++] = c;
}

void Terminal::control(char32_t c)
{
    switch (c) {
    case '\n': case '\v': case '\f': line_feed(); break;
    case '\r': x_ = 0; break;
    case '\b': x_ -= x_ > 0; break;
    case '\t': x_ = std::min(width_ - 1, (x_ / 8 + 1) * 8); break;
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
    return std::min(v, long(max_columns));
}

void Terminal::erase_display(long mode)
{
    std::vector<Row> &r = rows();
    if (mode == 2 || mode == 3) {
        if (alt_)  // the TUI redraws its windows this way: what they held was shown
            snapshot();
        else
            r.assign(height_, Row{});
        return;
    }
    erase_line(mode);
    for (size_t i = mode == 0 ? y_ + 1 : 0; i < (mode == 0 ? height_ : y_); ++i)
        r[i] = Row{};
}

void Terminal::erase_line(long mode)
{
    std::u32string &cells = rows()[y_].cells;
    if (mode == 0) {
        if (cells.size() > x_)
            cells.resize(x_);
        rows()[y_].continues = false;
    } else if (mode == 1)
        std::fill(cells.begin(), cells.begin() + std::min(cells.size(), x_ + 1), U' ');
    else {
        cells.clear();
        rows()[y_].continues = false;
    }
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
                for (size_t i = 0; i < y_; ++i)
                    leave(std::move(main_[i]));
                main_.erase(main_.begin(), main_.begin() + y_);
                main_.resize(height_);
                joining_ = false;
                saved_y_ = 0, saved_x_ = x_;
            } else
                y_ = saved_y_, x_ = saved_x_;
            alt_ = on;
            if (on)
                alt_rows_.assign(height_, Row{});
            top_ = 0;
            bottom_ = height_ - 1;
        }
}

void Terminal::csi(char32_t final)
{
    long n = param(0, 1);
    std::u32string &cells = rows()[y_].cells;
    switch (final) {
    case 'A': y_ = y_ >= top_ ? std::max<long>(top_, long(y_) - n) : std::max<long>(0, long(y_) - n); break;
    case 'B': case 'e': y_ = std::min<size_t>(y_ <= bottom_ ? bottom_ : height_ - 1, y_ + n); break;
    case 'C': case 'a': x_ = std::min<size_t>(width_ - 1, x_ + n); break;
    case 'D': x_ -= std::min<size_t>(x_, n); break;
    case 'E': y_ = std::min<size_t>(bottom_, y_ + n), x_ = 0; break;
    case 'F': y_ -= std::min<size_t>(y_ - std::min(y_, top_), n), x_ = 0; break;
    case 'G': case '`': x_ = std::min<size_t>(width_, n) - 1; break;
    case 'd': y_ = std::min<size_t>(height_, n) - 1; break;
    case 'H': case 'f': y_ = std::min<size_t>(height_, n) - 1, x_ = std::min<size_t>(width_, param(1, 1)) - 1; break;
    case 'J': erase_display(param(0, 0)); break;
    case 'K': erase_line(param(0, 0)); break;
    case 'P': if (x_ < cells.size()) cells.erase(x_, n); break;
    case 'X': if (x_ < cells.size()) std::fill_n(cells.begin() + x_, std::min<size_t>(n, cells.size() - x_), U' '); break;
    case '@': if (x_ < cells.size()) cells.insert(x_, std::min<size_t>(n, width_), U' '); break;
    case 'L': case 'M': {
        std::vector<Row> &r = rows();
        if (y_ < top_ || y_ > bottom_)
            break;
        n = std::min<long>(n, long(bottom_ - y_ + 1));  // more than the region holds clears it, no more
        for (long k = 0; k < n; ++k) {
            if (final == 'M' && alt_)  // the TUI scrolls its command window so: the line leaving was shown
                leave(Row(r[y_]));
            r.erase(r.begin() + (final == 'L' ? bottom_ : y_));
            r.insert(r.begin() + (final == 'L' ? y_ : bottom_), Row{});
        }
        break;
    }
    case 'r': top_ = std::min<size_t>(height_, param(0, 1)) - 1, bottom_ = std::min<size_t>(height_, param(1, height_)) - 1;
        if (top_ >= bottom_) top_ = 0, bottom_ = height_ - 1;
        y_ = 0, x_ = 0; break;
    case 'h': set_mode(true); break;
    case 'l': set_mode(false); break;
    case 's': saved_y_ = y_, saved_x_ = x_; break;
    case 'u': y_ = saved_y_, x_ = saved_x_; break;
    default: break;  // colours (m) and the rest change nothing that is read
    }
    if (cells.size() > max_columns)
        cells.resize(max_columns);
}

void Terminal::dispatch(char32_t c)
{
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
        params_.clear();
        if (c == '[')
            state_ = State::csi;
        else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
            state_ = State::string;
            string_bel_ = c == ']';
        } else if (c >= 0x20 && c < 0x30)
            state_ = State::escape_intermediate;  // ESC ( B and the other designations take one more byte
        else {
            state_ = State::ground;
            if (c == '7')
                saved_y_ = y_, saved_x_ = x_;
            else if (c == '8')
                y_ = saved_y_, x_ = saved_x_;
            else if (c == 'M' && y_ == top_) {
                rows().erase(rows().begin() + bottom_);
                rows().insert(rows().begin() + top_, Row{});
            } else if (c == 'M')
                y_ -= y_ > 0;
            else if (c == 'D' || c == 'E')
                line_feed(), x_ = c == 'E' ? 0 : x_;
        }
        break;
    case State::escape_intermediate:
        if (c >= 0x30)
            state_ = State::ground;
        break;
    case State::csi:
        if (c >= 0x40 && c <= 0x7e) {
            state_ = State::ground;
            csi(c);
        } else if (c < 0x20)
            control(c);
        else if (params_.size() < 64)
            params_ += char(c);
        break;
    case State::string:
        if (c == 0x1b)
            state_ = State::string_escape;
        else if ((c == 0x07 && string_bel_) || c == 0x9c)
            state_ = State::ground;
        break;
    case State::string_escape:
        state_ = c == '\\' ? State::ground : State::string;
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
    for (unsigned char b : bytes)
        utf8(b);
}

// A key that ends a line: the line the cursor stands on was typed at, if it is a prompt's (as in
// the TUI, which moves the cursor rather than feeding lines); else the next prompt's line that ends is.
void Terminal::typed(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))) {
            if (enters_ == 0 && !rows()[y_].entered && on_prompt())
                rows()[y_].entered = true;
            else
                enters_ = std::min(enters_ + 1, 64);
        }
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

}  // namespace

std::vector<ScreenLine> render(std::string_view output, size_t rows, size_t columns)
{
    Terminal t(rows, columns);
    t.feed(output);
    return t.finish();
}

std::vector<ScreenLine> render(const Streams &streams)
{
    Terminal t(streams.rows, streams.columns);
    for (const Chunk &c : streams.chunks)
        c.input ? t.typed(c.bytes) : t.feed(c.bytes);
    return t.finish();
}

}  // namespace kg
