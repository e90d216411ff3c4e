// Build check: exits 0 when the one argument follows the version rule of base/rules.h, so
// the build's version setting is judged by the same code as every version the programs meet.
//   check_version <text>

#include "base/rules.h"

int main(int argc, char** argv) {
  return argc == 2 && zuvo::isVersion(argv[1]) ? 0 : 1;
}
