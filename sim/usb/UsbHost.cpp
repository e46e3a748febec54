// Filled by the host controller.
