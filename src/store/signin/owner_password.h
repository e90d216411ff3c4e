#pragma once
// `zuvo-store owner-password`: the one way to give an owner's account its password. Owner
// addresses can't be registered through the public API, or whoever came first would own the
// back office.

namespace zuvo::store {

extern const char* const ownerPasswordUsage;

// argv[0] is "owner-password"; the password is read from the first line of standard input.
// Gives the process's exit status.
int runOwnerPasswordCommand(int argc, char** argv);

}  // namespace zuvo::store
