// kesttool: the title toolkit.
#include "tools/kesttool.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/sjis.h"
#include "common/types.h"

namespace kest::tool {

// The list is a function-local static, so it exists before any RegisterFamily object pushes into
// it, including static registrations in other translation units.
static std::vector<ToolFamily>& Families() {
  static std::vector<ToolFamily> families;
  return families;
}

// Families are appended in construction order and duplicates are kept; main uses the first one
// whose name matches.
RegisterFamily::RegisterFamily(const ToolFamily& family) { Families().push_back(family); }

static std::vector<ToolCommand>& Commands() {
  static std::vector<ToolCommand> commands;
  return commands;
}

RegisterCommand::RegisterCommand(const ToolCommand& command) { Commands().push_back(command); }

// strtoll with base 0 accepts decimal, 0x hex and leading-zero octal. For example, "0x10" gives
// 16, while "08" fails because parsing stops at the 8 and *end is non-zero. Values outside the
// int32 range are also rejected.
bool ParseIntArg(const std::string& s, int32_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: kesttool FAMILY COMMAND [ARGS...]\n\n");
  if (Families().empty()) std::fprintf(out, "  (no command families are built yet)\n");
  for (const ToolFamily& f : Families()) std::fprintf(out, "%s\n", f.usage);
  for (const ToolCommand& c : Commands()) std::fprintf(out, "%s\n", c.usage);
  std::fprintf(out, "\n  --help   print this text\n");
}

}  // namespace kest::tool

int main(int argc, char** argv) {
  using namespace kest::tool;
  // With no arguments, usage goes to stderr and the exit code is 2; an explicit help request
  // prints usage to stdout and exits 0.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // Turns exceptions thrown by a command into a message on stderr and exit code 1; EKest messages
  // are converted from CP932 to UTF-8 first.
  auto run = [](auto fn, const std::vector<std::string>& args) {
    try {
      return fn(args);
    } catch (const kest::EKest& e) {
      std::fprintf(stderr, "kesttool: %s\n", kest::Cp932ToUtf8(e.what()).c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kesttool: %s\n", e.what());
      return 1;
    }
  };
  // Commands matched by both family and name are checked before families, and receive only the
  // arguments after those two words.
  if (argc >= 3)
    for (const ToolCommand& c : Commands())
      if (!std::strcmp(argv[1], c.family) && !std::strcmp(argv[2], c.name))
        return run(c.run, std::vector<std::string>(argv + 3, argv + argc));
  for (const ToolFamily& f : Families()) {
    if (!std::strcmp(argv[1], f.name)) {
      std::vector<std::string> args(argv + 2, argv + argc);
      try {
        // A family handler gets every argument after the family name, including any command word.
        return f.run(args);
      } catch (const kest::EKest& e) {
        std::fprintf(stderr, "kesttool: %s\n", kest::Cp932ToUtf8(e.what()).c_str());
        return 1;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kesttool: %s\n", e.what());
        return 1;
      }
    }
  }
  // An unknown family exits with 2, the same code as a missing argument, which keeps usage errors
  // apart from command failures (exit code 1).
  std::fprintf(stderr, "kesttool: unknown command family \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
