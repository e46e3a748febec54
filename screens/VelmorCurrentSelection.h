// Whether the stored current client and location still stand: a current
// client that exists, and a current location of that client. A power cut
// between deleting the current client or location and choosing another (or
// between adding a client and adding its first location) leaves them
// pointing at rows that are gone or at another client's location; the home
// screen then shows no location and new assets cannot be filed. The main
// menu asks here when it starts and forces the missing choice, as the
// delete forms force it.
#pragma once

namespace VelmorCurrentSelection {

// The set-up option that forces the missing choice: 1 add a client (none
// left), 3 choose a client, 2 add a location (the client has none), 4
// choose a location. 0 when the selection stands, when no client was ever
// made current, or when the database cannot be read (a forced window that
// cannot read its list would trap the user).
int forcedSetupOption();

}  // namespace VelmorCurrentSelection
