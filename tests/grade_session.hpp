// Sessions as ./record writes them, for the grader's tests: a log and its timing file, built
// one chunk at a time, and the facts and chain of a kit.
#pragma once

#include "grade.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kg_test {

// A recording as script --log-io writes it: the header, then chunks, with their timing lines.
struct Session {
    std::string log = "Script started on 2026-01-01 10:00:00+00:00 [COMMAND=\"exec \"$KIT_RECORD_SELF\" --in-session\" TERM=\"xterm\"]\n",
                timing = "H 0.0 START_TIME 2026-01-01 10:00:00+00:00\nH 0.0 COMMAND exec \"$KIT_RECORD_SELF\" --in-session\n";
    Session &out(const std::string &bytes)
    {
        log += bytes;
        timing += "O 0.01 " + std::to_string(bytes.size()) + "\n";
        return *this;
    }
    Session &in(const std::string &bytes)
    {
        log += bytes;
        timing += "I 0.5 " + std::to_string(bytes.size()) + "\n";
        return *this;
    }
    // One command typed at the prompt, echoed as readline and trace-commands do, and gdb's reply.
    Session &gdb(const std::string &command, const std::string &reply)
    {
        in(command + "\r");
        return out(command + "\r\n+" + command + "\r\n" + reply + "(gdb) ");
    }
    kg::Recording read(const std::string &name = "recordings/a.log") const { return kg::read_recording(name, log, timing); }
};

// A screen's lines in one string: each line's text, [typed] where a key ended it as input, and a bar.
inline std::string joined(const std::vector<kg::ScreenLine> &lines)
{
    std::string out;
    for (const kg::ScreenLine &l : lines)
        out += l.text + (l.entered ? "[typed]" : "") + "|";
    return out;
}

// piece again and again, to at least `bytes` bytes: a recording made to be big.
inline std::string repeated(const std::string &piece, size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes)
        out += piece;
    return out;
}

inline Session marked(const std::string &kit = "ada", const std::string &sum = "aaa")
{
    Session s;
    s.out("kit-record: started 2026-01-01T10:00:00Z, kit " + kit + ", lintaver sha256 " + sum + ", program lintaver\r\n");
    s.out("GNU gdb (Debian 13.1-3) 13.1\r\nReading symbols from ./lintaver...\r\n(gdb) ");
    return s;
}

inline kg::Facts facts()
{
    std::string error;
    auto f = kg::parse_facts("count-offset: 8\nnext-offset: 256\nnode-size: 264\nnodes-at: 0x40c0\ncanary-from-arr: 24\n"
                             "smallest-firing-length: 7\n",
                             error);
    EXPECT_TRUE(f) << error;
    return f.value_or(kg::Facts{});
}

inline const std::vector<long> walk_chain = {0, 13, 4, 5, 9, 6, 3, 1, 2, 8, 10, 12, 14, 11, 7};

// A walk of the chain typed at gdb's prompt in a recorded session: a loop that prints each
// position's slot, computed from the node's address (the node size of every kit).
inline void walk_slots_computed(Process &p)
{
    type_line(p, "set $p = *(char **) &choices_actual");
    type_line(p, "set $i = 0");
    type_line(p, "while $p != 0", ">");
    type_line(p, "printf \"pos %d slot %d\\n\", $i, ($p - (char *) &nodes) / 264", ">");
    type_line(p, "set $p = *(char **) ($p + 256)", ">");
    type_line(p, "set $i = $i + 1", ">");
    type_line(p, "end");
}

}  // namespace kg_test
