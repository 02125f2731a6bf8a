/*
 * Pairs numeric ids with constant texts at compile time; ids start at 102, so an id is not an
 * array index.
 */
#pragma once

// The program's texts, by number.
struct StringTableEntry {
    unsigned id;
    const char* text;
};

inline constexpr StringTableEntry STRING_TABLE[] = {
    {102, "Quorvil"},          {103, "Status"},      {104, "Address"}, {105, "Port"},
    {106, "Update Time"},      {107, "Next Update"}, {108, "Note"},    {109, "Please check"},
    {110, "Response Failure"}, {111, "No Error"},    {112, "Add"},     {113, "Modify"},
};
