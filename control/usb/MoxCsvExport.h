// The CSV export of the test results to the USB key: a UTF-8 file with a
// byte-order mark, one header line of the column titles in the current
// language and one line per test result, joined with its asset, location,
// client and test group and with its individual results by kind.
#pragma once

// Writes the whole export to `fd`, a descriptor that vfs::open gave for the
// export file (created, truncated, opened for appending); every write goes
// through vfs::write. `multiLeak` repeats the leakage columns for a second
// group. Returns 1 when every line was written, 4 on any failure (the
// results of the USB key driver, MoxUsbMassStorageDriver).
//
// It mounts the asset database's partition read-write first and reads
// through MoxDatabaseManager: the test results in blocks of 100 in key order,
// each block's individual results by the block's keys. Texts of users and
// records are quoted with their quotes doubled, cut at 127 bytes on a
// character boundary and guarded against spreadsheet formulas; a reading
// that is a plain number (such as "-0.05") stays as it is (CsvFields.h).
// A result whose asset, test group, location or client cannot be found ends
// the export with 4 and a "FAIL: ..." console line; the lines before it stay.
// Keys are read as 32-bit numbers: a test result whose key or asset key lies
// beyond that range ends the export with 4 and a "FAIL: ..." line before the
// first line is written (such a key would be read as another's).
int MoxCsvExport_write(int fd, bool multiLeak);
