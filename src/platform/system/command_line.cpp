#include "platform/command_line.h"

namespace zuvo::platform {

std::string windowsArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are plain except before a double quote: there each one is doubled, and the
  // quote itself escaped; the run before the closing quote is doubled too.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program's own name ends at the next double quote whatever precedes it; a path can't
  // hold one, so plain quotes are enough.
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& argument : args) line += " " + windowsArgument(argument);
  return line;
}

}  // namespace zuvo::platform
