// A title as the toolkit opens it: a title folder (loose files and its game.dat), a title's
// archive alone, or a player with the title's archive appended. Its files are found as the
// player finds them, its pages listed in the order they run, and a changed copy of it
// written in the same form.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "engine/page.h"
#include "engine/projfile.h"
#include "vfs/vrmanager.h"

namespace kest::tool {

class TTitleFiles {
 public:
  enum class TForm { Folder, Archive, Appended };

  // Opens a title. `withLooseBeside`: an archive or a player also finds loose files in its
  // folder, as the player does (the completeness check); otherwise only what the archive
  // holds (texts are read from and written to the archive alone). Raises EKest.
  TTitleFiles(const std::string& path, bool withLooseBeside);

  TForm Form() const { return form_; }
  const std::string& Path() const { return path_; }
  // The folder loose files are found in ("" for none).
  const std::string& Folder() const { return folder_; }
  // The archive ("" for none): game.dat of a folder, the archive itself, or the player.
  const std::string& ArchivePath() const { return archivePath_; }
  TVrFileCollection* Archive() const { return archive_; }
  TVrFileManager& Files() { return *files_; }

  bool Exists(const std::string& name) { return files_->Exists(name); }
  std::vector<uint8_t> Read(const std::string& name);
  // Whether a name is found as a loose file (before any archive).
  bool IsLoose(const std::string& name);

  // The project file, when it is there and reads.
  const TProjectSetting* Project() const { return project_.get(); }
  const std::string& ProjectError() const { return projectError_; }

  // Every file of the title: loose files below the folder (title names, "\" between
  // folders) and the archive's entries, each name once, in name order.
  std::vector<std::string> AllNames();
  // The pages (*.ksb) among them, in the order they run: the start page, then each page a
  // page names (jumps, calls, resets, saves, handlers) in the order it names them, then
  // those no page names, by name. Pages that do not read are listed where they are named.
  std::vector<std::string> PagesInOrder();

  // Loads a page; raises what the page reader raises (and "version ..." for pages the player
  // reads as empty or refuses).
  std::unique_ptr<TPage> LoadPage(const std::string& name);

  // Writes the title with some files replaced (title name -> new content) to `out`, in the
  // title's own form: a folder copied whole, an archive, a player with the archive appended.
  // The archive is written anew with every other entry copied as it is stored.
  void WriteChanged(const std::string& out, const std::map<std::string, std::vector<uint8_t>, NoCaseLess>& changed);

 private:
  std::string path_, folder_, archivePath_;
  TForm form_ = TForm::Folder;
  std::unique_ptr<TVrFileManager> files_;
  TVrFileCollection* archive_ = nullptr;
  std::unique_ptr<TProjectSetting> project_;
  std::string projectError_;
  int64_t appendedStart_ = 0;
};

// The page names a command refers to, as the player resolves them: the page of a jump,
// call, reset and game save, and the pages of handler texts (literal "page.kss:label"),
// each with the label it names ("" for none).
struct TPageRef {
  std::string page;
  std::string label;
  std::string where;  // "PR_ONNOTIFY", "page"
};
std::vector<TPageRef> PageRefsOf(const TCommand& c);

// The text of an expression that is one string literal and nothing else.
bool LiteralText(const TExpr& e, std::string& text);
// The integer of an expression that is one integer literal.
bool LiteralInt(const TExpr& e, int32_t& value);

// The string literals of a compiled expression, in record order: where each one's length
// field starts in the stored bytes, and its text. The block must be one ReadExpr accepted.
struct TLiteralAt {
  size_t offset;
  std::string text;
};
std::vector<TLiteralAt> StringLiterals(const std::vector<uint8_t>& bytes);
// The block with one literal's text replaced.
std::vector<uint8_t> ReplaceLiteral(const std::vector<uint8_t>& bytes, const TLiteralAt& at, const std::string& text);

// A UTF-8 text in CP932: false, with the 1-based character position and the character,
// when a character has no CP932 form (or the text is not UTF-8).
bool StrictCp932(const std::string& utf8, std::string& out, size_t& badPos, std::string& badChar);

}  // namespace kest::tool
