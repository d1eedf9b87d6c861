// kesttool kmt: a readable listing of a motion file, and motion files assembled from that
// text (the listing assembles to the very bytes it was made from).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "gfx/frms.h"
#include "gfx/frmtext.h"
#include "tools/kesttool.h"
#include "vfs/streams.h"

namespace kest::tool {
namespace {

// Prints the message after the family's prefix on stderr and answers status 1, so every failure of
// dis and asm ends with the same status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kesttool kmt: %s\n", message.c_str());
  return 1;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "dis") {
    try {
      TMemoryStream m;
      m.LoadFromFile(args[1]);
      // The whole file is copied out of the memory stream into a byte vector, the form
      // ReadMotionFile takes.
      const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(m.Memory()),
                                       static_cast<const uint8_t*>(m.Memory()) + m.Size());
      TMotionFile file;
      // The result tells a file that is not a motion file from one that is a motion file but
      // damaged. Neither is listed, and for a damaged file the damage text is printed as the
      // reason.
      const TMotionReadResult r = ReadMotionFile(bytes, file);
      if (!r.IsMotion) return Fail(args[1] + ": not a motion file");
      if (!r.Damage.empty()) return Fail(args[1] + ": " + r.Damage);
      const std::string text = DisassembleMotion(file);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    } catch (const std::exception& e) {
      // Exception texts are Shift-JIS (CP932) and are converted so that stderr stays UTF-8.
      return Fail(args[1] + ": " + Cp932ToUtf8(e.what()));
    }
  }
  if (args.size() == 3 && args[0] == "asm") {
    try {
      std::ifstream in(args[1], std::ios::binary);
      if (!in) return Fail(args[1] + ": cannot open");
      std::stringstream ss;
      ss << in.rdbuf();
      // The text is assembled and serialized before OUT is opened, so a text that fails to
      // assemble leaves no output file behind.
      const std::vector<uint8_t> bytes = WriteMotionFile(AssembleMotion(ss.str()));
      TFileStream out(args[2], TFileAccess::Create);
      out.WriteBuffer(bytes.data(), bytes.size());
      return 0;
    } catch (const std::exception& e) {
      return Fail(args[1] + ": " + Cp932ToUtf8(e.what()));
    }
  }
  // Any other word count or command word falls through to the usage line.
  return Fail("usage: kesttool kmt dis IN.kmt | kesttool kmt asm IN.txt OUT.kmt");
}

const RegisterFamily reg({"kmt",
                          "kesttool kmt dis IN.kmt             readable listing of tracks and keys\n"
                          "kesttool kmt asm IN.txt OUT.kmt     a motion file from its text form",
                          Run});

}  // namespace
}  // namespace kest::tool
