#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

// libmdb trusts the file it reads: a damaged Access file can make it read
// out of bounds and crash, or loop. So it runs only in a child process,
// forked for the one reading, which sends the table back over a pipe and
// ends. The parent decodes and checks what it receives, and takes the
// child's death, silence or a stream that makes no sense as damage. The
// child touches nothing but libmdb, glib and plain C++ (a fork copies the
// locks of the parent's other threads as they were, so no Qt) and ends with
// _exit, never running the parent's exit handlers.
//
// The stream: messages of a tag byte, a 32-bit little-endian length and
// that many bytes. Columns first (Jet 3 or not, the row count the table
// declares, then each column's type and UTF-8 name), then one Row per row
// (the ledger's columns in their order, each a Field kind, a length and the
// bytes as stored: memo text already gathered from its pages), then Done; or
// a Failure with its reason at any point.
namespace ledger::access {

namespace wire {
enum Tag : uchar { Columns = 'C', Row = 'R', Failure = 'F', Done = 'D' };
enum Field : uchar { Null = 0, Value = 1, Unreadable = 2 };
enum Reason : uchar {
    NotAccess = 1, Version, Truncated, Catalog, NoTable, TableDef, Page, BadRow,
    // What a pointer to a moved row leads to, when it is not that row.
    MovedOutside, MovedElsewhere, MovedNowhere, MovedChain, MovedTwice,
    // The file ends before a page the table lists.
    PagesMissing,
};
constexpr size_t HeadSize = 5;
} // namespace wire

// The columns wanted, by name as UTF-8, accents and case as they are.
using Wanted = std::vector<std::string>;
Wanted wantedNames();
// Which column of the table is each wanted one; -1 where none is.
std::vector<int> matchColumns(const std::vector<std::string> &names, const Wanted &wanted);

// The reading process: reads tableName of the file at path with libmdb and
// sends it over fd, then ends. Called right after the fork.
[[noreturn]] void readInChild(int fd, const char *path, const char *tableName, const Wanted &wanted);

} // namespace ledger::access
