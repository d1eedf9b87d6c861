// The cinema (kind 4): a motion file played as a small film inside a page, at 60 frames a
// second, with repeat, pause, a play-end event and deletion at the end.
//
// A film with screen tracks (transitions, objects on the other screen) or a background
// colour plays in an owner list of its own, nested in the cinema: the cinema composes that
// list's picture into the page like a picture. Any other film plays straight on the page,
// its objects the cinema's children (named with byte 1, the cinema's name and byte 1, so
// they are neither saved nor hit).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "objects/litems.h"

namespace kest {

class TFilmManager;

// Cinemas nest when a cinema sits in another's nested list; deeper than this a cinema plays
// nothing (a film can never make its own player play it again without end).
inline constexpr int32_t kMaxCinemaNesting = 4;

class TKestCinema : public TKestControl {
 public:
  explicit TKestCinema(TKestBaseList* owner);
  ~TKestCinema() override;
  int32_t Kind() const override { return LT_CINEMA; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // A different name: the film goes; when the file is there it is read and started, in
  // the nested list or on the page. A file that cannot be read raises after the cinema is
  // left without a film.
  void SetSource(const std::string& name);
  const std::string& Source() const { return source_; }
  // Film time from frame i (elapsed := trunc (i x 1000 / 60)); the end is reported again.
  void SetIndex(int32_t i);
  void SetRepeat(bool b);
  void SetPaused(bool b);
  void SetVolume(int32_t v);

  TFilmManager* Film() const { return film_.get(); }
  TKestBaseList& Nested() const { return *nested_; }
  // Whether the film plays in the nested list.
  bool PlaysNested() const;
  int64_t Elapsed() const { return elapsed_; }
  bool Ended() const { return ended_; }
  // 0 for a cinema on a page, 1 in a cinema's nested list, and so on.
  int32_t NestingDepth() const { return depth_; }

  bool Update() override;
  void Draw() override;
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  // The page's services (pictures, files, clock, functions, sound) for the nested list.
  void ShareServices();
  void ApplyPaused();

  std::unique_ptr<TKestBaseList> nested_;
  std::unique_ptr<TFilmManager> film_;
  std::string source_, onPlayEnd_;
  int64_t elapsed_ = 0;
  bool repeat_ = false, paused_ = false, autoScrap_ = false;
  bool ended_ = false;
  int32_t countdown_ = 2;
  int32_t volume_ = 0;
  bool rewindOnLoad_ = false, muteOnLoad_ = false;
  int32_t depth_ = 0;
  // The nested picture is to be composed again before it is copied (a transition step).
  bool composeDue_ = false;
};

// Registers the cinema with the kind factory (kind 4).
void RegisterCinemaKind();

}  // namespace kest
