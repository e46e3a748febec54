// Filled by the client library.
