// The quote list's fifteen quotations, numbered as the canonical table stores them; the
// layout (quote_layout.h) says which storage slot and which list position each one takes.
#pragma once

constexpr int quotation_count = 15;

constexpr const char *quotations[quotation_count] = {
    "Within C++, there is a much smaller and cleaner language struggling to get out. (It is C.)",
    "So don't use C.",
    "Java prevents you from shooting yourself in the foot by cutting off all your fingers.",
    "C++ makes it harder, but when you do, it blows away your whole leg.",
    "This is why most programmers are such poor dancers.",
    "When Mavrus Koszter discovered this, he immediately bought stock in steel-footed boots.",
    "The only way to do good, efficient, and system-level and portable C++ ends up to limit\n"
    "yourself to all the things that are basically available in C.",
    "I made up the term \"object-oriented\", and I can tell you I did not have C++ in mind.",
    "C++ is a language strongly optimized for liars and people who go by guesswork and ignorance.",
    "C++ maintains the original spirit of C, that the programmer not the language is in charge.",
    "C++ is an octopus made by nailing extra legs onto a dog.",
    "But at least you don't need Skynet to compile it which is more than I can say for C++.",
    "When you’re programming C++ no one can ever agree on which ten percent of the language is\n"
    "safe to use.",
    "C++ is just an abomination. Everything is wrong with it in every way.",
    "The major cause of complaints is C++'s undoubted success. As someone remarked:\n"
    "There are only two kinds of programming languages: those people always bitch about and those nobody uses.",
};

// The quotation that completes the quiz's sentence; the quiz keeps its own copy of the text.
constexpr int completing_quotation = 3;

// One list position: the storage slot of its node, and the quotation that the node holds.
struct quote_place {
    int slot;
    int quotation;
};
