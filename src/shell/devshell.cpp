// Placeholder until the devshell lands.
