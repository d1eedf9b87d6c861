/*
 * Plays a motion file as a film inside a page, either in a nested list of its own that the cinema
 * composes like a picture, or straight on the owner list. The constructor records how deep the
 * cinema sits in a static map keyed by nested lists, and SetSource refuses to load past
 * kMaxCinemaNesting. SetSource reads the file once, loads it into a film bound to the nested list,
 * and reloads the same bytes for the owner when the film has neither screen tracks nor a
 * background colour. Each Update turns elapsed milliseconds into film ticks, handles the end or
 * repeat, ticks the film and passes the nested list's dirty rectangles to the page; Draw then
 * composes and copies that picture. Properties and stream loading go through the setters, so both
 * pause flags always reach the film through ApplyPaused.
 */
#include "objects/litemex_cinema.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <unordered_map>

#include "gfx/dibx.h"
#include "gfx/frms.h"
#include "gfx/zarnman.h"
#include "objects/films.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {

// The depth of each cinema's nested list, so a cinema made in one knows how deep it sits.
std::unordered_map<const TKestBaseList*, int32_t>& NestedDepths() {
  // Shared by every cinema: the constructor adds its nested list's entry and the destructor
  // removes it, so only live nested lists are keys.
  static std::unordered_map<const TKestBaseList*, int32_t> depths;
  return depths;
}

// Saturates instead of wrapping: 3,000,000,000 becomes INT32_MAX and -3,000,000,000 becomes
// INT32_MIN.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The title's files as the owner reads them (its own, else its image cache's).
TVrFileManager* FilesOf(TKestBaseList* owner) {
  if (!owner) return nullptr;
  if (owner->Files()) return owner->Files();
  // With no files of its own, the owner's image cache source supplies them; with neither, the
  // result is null.
  return owner->ImageCache() ? owner->ImageCache()->Source().Files : nullptr;
}

bool FileThere(TKestBaseList* owner, const std::string& name) {
  TVrFileManager* files = FilesOf(owner);
  if (!files || name.empty()) return false;
  // A source with an ExistsOrAskDisc callback answers instead of the file manager.
  if (TZarnCollection* cache = owner->ImageCache(); cache && cache->Source().ExistsOrAskDisc)
    return cache->Source().ExistsOrAskDisc(name);
  return files->Exists(name);
}

}  // namespace

TKestCinema::TKestCinema(TKestBaseList* owner) : TKestControl(owner), nested_(std::make_unique<TKestBaseList>()) {
  auto& depths = NestedDepths();
  auto it = depths.find(owner);
  // An owner found in the map is some cinema's nested list, so this cinema sits one deeper; a page
  // is not in the map and gives 0. A cinema on a page gets 0, and a cinema created in its nested
  // list gets 1.
  depth_ = it == depths.end() ? 0 : it->second + 1;
  // Registers the nested list so that cinemas created inside it find their depth.
  depths[nested_.get()] = depth_;
}

TKestCinema::~TKestCinema() {
  Invalidate();
  // The film's objects go first: those of a nested film live in the nested list.
  film_.reset();
  // The entry is erased before the list is freed, so a later list at the same address cannot
  // inherit this depth.
  NestedDepths().erase(nested_.get());
  nested_.reset();
}

void TKestCinema::ShareServices() {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  nested_->SetImageCache(owner->ImageCache());
  nested_->SetFiles(FilesOf(owner));
  nested_->SetClock(owner->Clock());
  nested_->SetFuncs(owner->Funcs());
  nested_->SetMedia(owner->Media());
  // Notes from the nested list reach the page through the owner's NoteOnce. The lambda captures
  // the raw owner pointer.
  nested_->OnNote = [owner](const std::string& t) { owner->NoteOnce(t); };
}

bool TKestCinema::PlaysNested() const { return film_ && film_->Owner() == nested_.get(); }

// --- properties ------------------------------------------------------------------------------

bool TKestCinema::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_VOLUME: out = TPropValue::OfInt(volume_); return true;
    case PR_REWINDONLOAD: out = TPropValue::OfBool(rewindOnLoad_); return true;
    case PR_MUTEONLOAD: out = TPropValue::OfBool(muteOnLoad_); return true;
    // Index and count are film ticks: the last ticked time and the end time, or 0 with no film.
    case PR_INDEX: out = TPropValue::OfInt(film_ ? film_->LastTime() : 0); return true;
    case PR_COUNT: out = TPropValue::OfInt(film_ ? film_->EndTime() : 0); return true;
    case PR_PLAYING:
      // Playing means a film whose last tick lies before its final frame (EndTime - 1), with
      // neither pause flag set.
      out = TPropValue::OfBool(film_ && film_->LastTime() < film_->EndTime() - 1 && !paused_ &&
                               !TKestControl::BoolProp(PR_ANIPAUSED));
      return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestCinema::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_REPEAT: SetRepeat(v.Flag); break;
    case PR_PAUSED: SetPaused(v.Flag); break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_VOLUME: SetVolume(v.Int); break;
    case PR_REWINDONLOAD: rewindOnLoad_ = v.Flag; break;
    case PR_MUTEONLOAD: muteOnLoad_ = v.Flag; break;
    case PR_INDEX: SetIndex(v.Int); break;
    case PR_COUNT:
    // Derived values: writes to them are ignored.
    case PR_PLAYING: break;
    case PR_WIDTH:
      // The nested list gets the same size as the control so that its picture matches the cinema's
      // area.
      nested_->SetWidth(v.Int);
      TKestControl::SetProp(id, v);
      break;
    case PR_HEIGHT:
      nested_->SetHeight(v.Int);
      TKestControl::SetProp(id, v);
      break;
    case PR_ANIPAUSED: {
      const bool was = TKestControl::BoolProp(PR_ANIPAUSED);
      TKestControl::SetProp(id, v);
      // The film's pause is recomputed only when the animation pause actually flips.
      if (was != v.Flag) ApplyPaused();
      break;
    }
    default: TKestControl::SetProp(id, v); break;
  }
}

void TKestCinema::SetSource(const std::string& name) {
  Invalidate();
  // The area is invalidated even when the same name is set again, but the film is not reloaded.
  if (name == source_) return;
  source_ = name;
  film_.reset();
  std::exception_ptr failure;
  TKestBaseList* owner = Owner();
  // At depth 4 or deeper nothing loads. The note still goes out and the timing state below is
  // still reset.
  if (depth_ >= kMaxCinemaNesting) {
    if (owner) owner->NoteOnce(name + ": cinemas nested deeper than " + std::to_string(kMaxCinemaNesting) +
                               " play nothing");
  } else if (FileThere(owner, name)) {
    // The nested list needs the page's files, clock and sound before the film loads into it.
    ShareServices();
    std::vector<uint8_t> bytes;
    try {
      TMemoryStream m;
      FilesOf(owner)->ReadFile(m, name);
      bytes = m.TakeBytes();
      // The film decides where it plays: read it once for the nested list.
      auto film = std::make_unique<TFilmManager>(nested_.get());
      // Even a nested film is given the owner as its SoundList.
      film->SoundList = owner;
      film->MasterVolume = volume_;
      film->LoadFromBytes(bytes, name);
      // Neither screen tracks nor a background colour (negative): a fresh film bound to the owner
      // is loaded from the same bytes, so the file is read only once. It takes the film's own
      // size.
      if (!film->HasScreenTracks() && film->BackgroundColor < 0) {
        film = std::make_unique<TFilmManager>(owner);
        film->MasterVolume = volume_;
        film_ = std::move(film);
        film_->Cinema = this;
        film_->LoadFromBytes(bytes, name);
        SetWidth(film_->FilmWidth);
        SetHeight(film_->FilmHeight);
      } else {
        film_ = std::move(film);
      }
      film_->Start();
      // A nested film gives the cinema the nested list's size, and both nested screens are
      // invalidated whole so that the first Draw composes everything.
      if (PlaysNested()) {
        TKestControl::SetWidth(nested_->Width());
        TKestControl::SetHeight(nested_->Height());
        nested_->Screen(0)->InvalidateAll();
        nested_->Screen(1)->InvalidateAll();
      }
    } catch (const EKest&) {
      // A motion file that cannot be read: no film; the writer hears of it once the
      // cinema is in order.
      film_.reset();
      // Only EKest is caught. The error is kept and rethrown at the end, after the cinema's state
      // below has been reset.
      failure = std::current_exception();
    }
  }
  nested_->UpdateObjects();
  Invalidate();
  elapsed_ = 0;
  ended_ = false;
  // A countdown of 2 makes the next Update tick frame 0 unconditionally and holds elapsed for two
  // Updates. Trace: Update 1 ticks and sets it to 1, Update 2 sets it to 0, and Update 3 is the
  // first to add frame time.
  countdown_ = 2;
  composeDue_ = true;
  ApplyPaused();
  if (failure) std::rethrow_exception(failure);
}

void TKestCinema::SetIndex(int32_t i) {
  // Frame 7 gives trunc(7000 / 60) = 116 ms. The end can be reported again, and the next Update
  // ticks the frame whether or not it changed.
  elapsed_ = MsOfFilmTicksTrunc(i);
  ended_ = false;
  countdown_ = 2;
}

void TKestCinema::SetRepeat(bool b) {
  if (b == repeat_) return;
  repeat_ = b;
  // Turning repeat on clears the end so that play resumes; turning it off leaves the end as it is.
  if (b) ended_ = false;
}

void TKestCinema::SetPaused(bool b) {
  if (b == paused_) return;
  paused_ = b;
  ApplyPaused();
}

void TKestCinema::ApplyPaused() {
  // The film is paused when either the cinema's own flag or the control's animation pause is set.
  if (film_) film_->SetPaused(paused_ || TKestControl::BoolProp(PR_ANIPAUSED));
}

void TKestCinema::SetVolume(int32_t v) {
  // Negative volumes become 0.
  volume_ = std::max(v, 0);
  if (film_) film_->MasterVolume = volume_;
}

// --- the frame -------------------------------------------------------------------------------

bool TKestCinema::Update() {
  const bool done = TKestControl::Update();
  if (!film_) return done;
  const bool aniPaused = TKestControl::BoolProp(PR_ANIPAUSED);
  // Sound plays only while neither pause flag is set, even when no frame advances.
  film_->SetSoundOn(!paused_ && !aniPaused);
  // A paused cinema neither advances nor ticks. The animation pause alone still ticks the current
  // frame.
  if (paused_) return done;
  if (!ended_ && !aniPaused && countdown_ <= 0 && Owner())
    elapsed_ = std::clamp<int64_t>(elapsed_ + Owner()->FrameTime(), 0, INT32_MAX);
  int64_t frame = FilmTicksOfMs(elapsed_);
  const int32_t count = film_->EndTime();
  if (frame >= count) {
    if (!repeat_) {
      // With autoScrap the end returns true at once, skipping the event and the final tick.
      if (autoScrap_) return true;
      // ended_ makes the play-end event fire once per end.
      if (!ended_ && !onPlayEnd_.empty()) PostEvent(PR_ONPLAYEND);
      ended_ = true;
      frame = int64_t(count) - 1;
    } else {
      // Repeat wraps into the loop. With count 100 and LoopStart 20, frame 105 gives 5 + 20 = 25,
      // while frame 190 gives 90 + 20 = 110, capped at 99. max(count, 1) keeps the modulo off
      // zero.
      frame = std::min<int64_t>(frame % std::max(count, 1) + film_->LoopStart, int64_t(count) - 1);
      elapsed_ = MsOfFilmTicks(std::max<int64_t>(frame, 0));
    }
  }
  const int32_t f = Clamp32(frame);
  // The film is ticked only on the first Update after a load or seek, or when the frame changes.
  if (countdown_ == 2 || f != film_->LastTime()) film_->Tick(f);
  if (countdown_ > 0) --countdown_;
  // The film is checked again after Tick before the nested list is used.
  if (!film_) return done;
  nested_->UpdateObjects();
  if (PlaysNested()) {
    // This marks a nested frame as due for composing; Draw uses it when a transition runs.
    composeDue_ = true;
    if (nested_->Transition()) {
      // A transition changes the whole picture at every step.
      Invalidate();
    } else {
      const int64_t x = DrawX(), y = DrawY();
      // Each dirty rectangle of the nested screen is moved by the cinema's draw position and
      // clamped to 32 bits before the page invalidates it.
      for (const TRect& r : nested_->ActiveScreen()->DirtyRects())
        InvalidateArea(TRect{Clamp32(x + r.Left), Clamp32(y + r.Top), Clamp32(x + r.Right), Clamp32(y + r.Bottom)});
    }
  }
  return done;
}

void TKestCinema::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (s && PlaysNested()) {
    // The nested picture is composed once for all the page's dirty rectangles of a frame:
    // what changed in it is drawn, then copied wherever the page redraws the cinema.
    const bool dirty = !nested_->Screen(0)->DirtyRects().empty() || !nested_->Screen(1)->DirtyRects().empty();
    // The nested list is drawn only when one of its screens has dirty rectangles, or when a
    // transition step is due.
    if (dirty || (composeDue_ && nested_->Transition())) nested_->Draw();
    // Dirty rectangles are cleared after composing, so the next frame composes only new changes.
    nested_->ClearDirty();
    composeDue_ = false;
    if (const TCustomDIBX* out = nested_->GetSurface(); out && !out->IsEmpty())
      s->Draw(DrawX(), DrawY(), out->BoundsRect(), *out, false);
  }
  TKestControl::Draw();
}

TKestControl* TKestCinema::HitTest(TKestPoint p, uint32_t eligible) {
  if (!IsVisible()) return nullptr;
  TRect v = VisibleRect();
  const TRect clip = GetClipRect();
  // An empty clip rectangle means no clip.
  if (!clip.IsEmpty()) v = IntersectRect(v, clip);
  if (p.X < v.Left || p.X >= v.Right || p.Y < v.Top || p.Y >= v.Bottom) return nullptr;
  // The film's objects on the page are no targets; other children are.
  const std::vector<TKestControl*>& kids = Children();
  // Children are tried from last to first, so the topmost answers first.
  for (size_t i = kids.size(); i-- > 0;) {
    TKestControl* c = kids[i];
    // Unnamed, system-named and scrapped children are skipped.
    if (c->Name().empty() || IsSystemName(c->Name()) || c->IsScrapped()) continue;
    if (TKestControl* hit = c->HitTest(p, eligible)) return hit;
  }
  // Without a child hit, the cinema itself answers when its mouse setting makes it eligible.
  return HitEligible(IgnoreMouse(), eligible) ? this : nullptr;
}

void TKestCinema::ReleaseSurfaces() {
  nested_->ReleaseSurfaces();
  TKestControl::ReleaseSurfaces();
}

void TKestCinema::RestoreSurfaces() {
  nested_->RestoreSurfaces();
  TKestControl::RestoreSurfaces();
  // After surfaces come back, the last frame is ticked again so that a running film puts its
  // picture back. This is skipped when paused or before any tick.
  if (film_ && !paused_ && film_->LastTime() >= 0) film_->Tick(film_->LastTime());
  // Forces the next transition step to be composed, even though no nested screen is dirty.
  composeDue_ = true;
}

// --- stream ----------------------------------------------------------------------------------

void TKestCinema::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteString(s, source_);
  WriteBool(s, repeat_);
  WriteBool(s, paused_);
  WriteBool(s, autoScrap_);
  WriteString(s, onPlayEnd_);
  WriteString(s, onIdle_);
  // The frame is written as the last tick, never below 0. The field order must match
  // LoadFromStream.
  WriteInt(s, film_ ? std::max(film_->LastTime(), 0) : 0);
  WriteBool(s, rewindOnLoad_);
  WriteInt(s, volume_);
  WriteBool(s, muteOnLoad_);
  WriteBool(s, ended_);
}

void TKestCinema::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  const std::string source = ReadString(s);
  // Clearing the name makes SetSource reload even when the stored name equals the current one.
  source_.clear();
  // A film that cannot be read leaves the cinema without one; the rest of the record is
  // read all the same.
  try {
    // A failed load is only noted, so the rest of the record is still read and the stream stays in
    // step.
    SetSource(source);
  } catch (const EKest& e) {
    if (Owner()) Owner()->NoteOnce(source + ": " + e.what());
  }
  repeat_ = ReadBool(s);
  const bool paused = ReadBool(s);
  autoScrap_ = ReadBool(s);
  onPlayEnd_ = ReadString(s);
  // Later fields are read by version: onIdle above 103, frame and rewind above 116, volume and
  // mute above 128, ended above 132.
  if (version > 103) onIdle_ = ReadString(s);
  if (version > 116) {
    const int32_t frame = ReadInt(s);
    rewindOnLoad_ = ReadBool(s);
    // The saved frame is restored only when it is past 0 and the record does not ask for a rewind.
    if (frame > 0 && !rewindOnLoad_) SetIndex(frame);
  }
  // Older records keep the current volume.
  int32_t volume = volume_;
  muteOnLoad_ = false;
  if (version > 128) {
    volume = ReadInt(s);
    muteOnLoad_ = ReadBool(s);
  }
  if (muteOnLoad_) volume = 0;
  SetVolume(volume);
  if (version > 132) ended_ = ReadBool(s);
  // Pause is assigned directly, after SetSource has run, and only then applied to the film.
  paused_ = paused;
  ApplyPaused();
}

// Makes LT_CINEMA objects be created as TKestCinema on the given owner list.
void RegisterCinemaKind() {
  RegisterKind(LT_CINEMA,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestCinema>(o); });
}

}  // namespace kest
