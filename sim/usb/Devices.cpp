// Filled by the simulated devices.
