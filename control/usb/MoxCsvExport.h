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
int MoxCsvExport_write(int fd, bool multiLeak);
