// zuvo-devshell: placeholder until the devshell lands.
int main() { return 0; }
