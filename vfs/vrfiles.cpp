/*
 * Reads and writes the "vf" archive. Load finds where the directory starts: at the "kt" trailer of
 * an executable, in a separate ".ext" directory file, or at the archive's start. ReadDirectory
 * turns the directory into TVrFile entries and adds a terminator entry whose offset marks the end
 * of the data. ReadEntry and OpenRange serve content from an entry's memory stream, from the
 * archive stream or from a loose file in the folder. SaveToStream writes the directory with zeroed
 * tables, then each entry's bytes through WriteEntryData, and then patches the tables once the
 * positions are known. SaveToFile wraps this in a temporary file that is renamed over the target.
 */
#include "vfs/vrfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sjis.h"
#include "vfs/paths.h"
#include "vfs/rands.h"
#include "vfs/records.h"

namespace kest {

namespace {

// "ファイルがありません" (file not found), after "%s:"
constexpr const char kMsgNotFound[] = "\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// "書庫が壊れています:" (the archive is damaged:)
constexpr const char kMsgDamaged[] = "\x8F\x91\x8C\xC9\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7:";
// "リソースが見つかりません" (resource not found)
constexpr const char kMsgNoResource[] =
    "\x83\x8A\x83\x5C\x81[\x83X\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// "エラー:" (error:)
constexpr const char kMsgError[] = "\x83G\x83\x89\x81[:";
// "ファイルに書き込めません:" (cannot write the file:)
constexpr const char kMsgCannotWrite[] =
    "\x83t\x83@\x83\x43\x83\x8B\x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1:";

// The answer is true only when stat succeeds and the path is a regular file, so a directory or a
// missing path gives false.
bool IsRegularFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The trailing slash is kept: "a/b/c.dat" gives "a/b/". A path without a slash gives "", which the
// callers treat as having no folder part.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path with its extension replaced (case of the new extension tried as given, then
// upper case, so "GAME.DAT" finds "GAME.EXT").
std::string SiblingWithExt(const std::string& path, const char* ext) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::string stem = path;
  // A dot counts as the extension only when it lies after the last slash, so "dir.v/file" keeps
  // its whole stem and becomes "dir.v/file.ext".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  std::string a = stem + ext;
  if (IsRegularFile(a)) return a;
  std::string b = stem + UpperCase(ext);
  if (IsRegularFile(b)) return b;
  return std::string();
}

// Each byte is XORed with the low byte of the generator's next value. Running it again with a
// generator restarted at the same seed restores the name, so the same function serves the reader
// and the writer.
void Scramble(std::string& name, TTpRandom& r) {
  for (char& c : name) c = char(uint8_t(c) ^ uint8_t(r.NextU()));
}

}  // namespace

EVrFileNotFound::EVrFileNotFound(const std::string& name) : EKest(name + ":" + kMsgNotFound) {}

// Always throws. The message carries the archive's name converted to CP932 and a short tag naming
// the part that failed to hold together.
void TVrFileCollection::Damaged(const char* what) const {
  throw EVrDamaged(std::string(kMsgDamaged) + Utf8ToCp932(fileName_) + " (" + what + ")");
}

bool TVrFileCollection::IsTerminator(const TVrFile& e) const { return SameText(e.Name(), kTerminator); }

void TVrFileCollection::ClearEntries() {
  // Besides the entries, the stream and the blob are released, and the resource flag and version
  // are reset, so a later load starts from nothing.
  Clear();
  stream_.reset();
  blob_ = TBlobRef();
  fromResource_ = false;
  version_ = 0;
}

void TVrFileCollection::SetFolder(const std::string& nativeFolder) {
  folder_ = nativeFolder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

void TVrFileCollection::LoadFromFile(const std::string& nativePath) {
  const std::string ext = UpperCase(ExtractFileExt(nativePath));
  Load(nativePath, ext == ".EXE" || ext == ".SCR");
}

void TVrFileCollection::LoadAppended(const std::string& nativePath) { Load(nativePath, true); }

void TVrFileCollection::Load(const std::string& nativePath, bool executable) {
  // Clearing first means a failed or empty load never leaves the entries of an earlier archive
  // behind.
  ClearEntries();
  fileName_ = nativePath;
  if (nativePath.empty()) return;
  const bool exists = IsRegularFile(nativePath);
  // A missing path becomes the folder itself, so loose-file lookups in ReadEntry still work
  // without any archive.
  SetFolder(exists ? ParentFolder(nativePath) : nativePath);
  if (!exists) return;
  // An executable carries its archive at its own end, so it is read as one file and never as split
  // volumes.
  splitVolumes_ = !executable;
  try {
    stream_ = std::make_unique<TTpBigFileStream>(nativePath, TTpBigFileStream::kModeRead | TTpBigFileStream::kShareDenyWrite,
                                                 volumeSize_, splitVolumes_);
    if (executable) {
      const int64_t size = stream_->Size();
      // Anything shorter than the 6-byte trailer cannot hold one.
      if (size < 6) Damaged("trailer");
      uint8_t t[6];
      stream_->SetPosition(size - 6);
      stream_->ReadBuffer(t, 6);
      const int64_t start = GetI32LE(t);  // sign-extended
      // For example, trailer bytes 00 10 00 00 'k' 't' give a start of 4096. A start with the high
      // bit set reads as negative and is rejected, as is one that lies inside the trailer.
      if (t[4] != 'k' || t[5] != 't' || start < 0 || start > size - 6) Damaged("trailer");
      stream_->SetPosition(start);
      ReadDirectory(*stream_);
    } else if (std::string extPath = SiblingWithExt(nativePath, ".ext"); !extPath.empty() && extPath != nativePath) {
      // The sibling is used only when it exists and is not the archive itself. Its whole content
      // is loaded into memory, and ReadDirectory then parses the directory from it while taking
      // the data offsets in stream_.
      TMemoryStream dir;
      dir.LoadFromFile(extPath);
      ReadDirectory(dir);
    } else {
      stream_->SetPosition(0);
      ReadDirectory(*stream_);
    }
  } catch (...) {
    // Damage, read errors and open failures all clear the half-built collection before the
    // exception continues.
    ClearEntries();
    throw;
  }
}

void TVrFileCollection::LoadFromResource(const TBlobRef& blob, const std::string& label) {
  ClearEntries();
  fileName_ = label;
  // The blob is checked before anything is stored, so an empty blob leaves the collection cleared
  // and without a stream.
  if (blob.size <= 0 || !blob.data) throw EKest(kMsgNoResource);
  blob_ = blob;
  stream_ = blob.Open();
  fromResource_ = true;
  try {
    ReadDirectory(*stream_);
  } catch (...) {
    ClearEntries();
    throw;
  }
}

void TVrFileCollection::ReadDirectory(TStream& s) {
  // Every offset in the directory is relative to this position. The executable case therefore
  // counts from the trailer's start value.
  const int64_t base = s.Position();
  // The data lies in the archive stream; a separate directory (".ext") only describes it.
  TStream& data = stream_ ? *stream_ : s;
  // The two differ only for a separate ".ext" directory. When stream_ is null, the directory's own
  // stream is also the data stream.
  const bool separate = &data != &s;
  int version = 0;
  int32_t count = 0;
  std::vector<std::string> names;
  std::vector<int64_t> offsets;
  std::vector<uint8_t> stored, basis;
  std::vector<int32_t> times;
  std::vector<uint32_t> crcs;
  int64_t dirEnd = 0;
  try {
    TTpBuffBigStream b(s);
    uint8_t magic[2] = {0, 0};
    const int64_t got = b.Read(magic, 2);
    // Without the "vf" magic the layout is version 0, and reading restarts at base so that the
    // first int32 is the count.
    if (got == 2 && magic[0] == 'v' && magic[1] == 'f') {
      const int32_t v = ReadInt(b);
      if (v < 0 || v > kVersion) Damaged("version");
      version = v;
    } else {
      b.SetPosition(base);
    }
    count = ReadInt(b);
    const int64_t offsetSize = version >= 101 ? 8 : 4;
    // This is the fewest bytes one entry can take: a 4-byte name length, one offset, and from 101
    // on the stored flag, time and CRC (9 bytes), plus a basis flag from 102. For example, version
    // 102 with 100 bytes left gives (100-8)/22 = 4, so a count of 5 is rejected before anything is
    // allocated. Dividing instead of multiplying keeps count*perEntry from overflowing.
    const int64_t perEntry = 4 + offsetSize + (version >= 101 ? 9 : 0) + (version >= 102 ? 1 : 0);
    if (count < 0 || (b.Remaining() - offsetSize) / perEntry < count) Damaged("count");
    names.resize(size_t(count));
    for (auto& n : names) {
      const int32_t len = ReadInt(b);
      // The length is checked against what remains before resize, so a corrupt length cannot
      // trigger a huge allocation.
      if (len < 0 || len > b.Remaining()) Damaged("name");
      n.resize(size_t(len));
      b.ReadBuffer(n.data(), len);
    }
    if (version >= 100) {
      // One generator runs across all the names in order, so each name's mask depends on the
      // lengths of the names before it.
      TTpRandom r(TTpRandom::kArchiveSeed);
      for (auto& n : names) Scramble(n, r);
    }
    // There is one extra offset: it ends the last entry's data and becomes the terminator's
    // offset.
    offsets.resize(size_t(count) + 1);
    {
      // A fresh generator with the same seed masks the offsets, independently of the one used for
      // the names. SaveToStream restarts its generators in the same way.
      TTpRandom r(TTpRandom::kArchiveSeed);
      for (auto& o : offsets) {
        if (version >= 101) {
          o = ReadInt64(b) ^ int64_t(r.Next());  // the mask sign-extended to 64 bits
        } else {
          uint32_t v = ReadUInt(b);
          // Version 0 offsets are plain. From 100 on, 32-bit offsets are masked with the
          // generator.
          if (version >= 100) v ^= r.NextU();
          o = int64_t(v);
        }
      }
    }
    if (version >= 101) {
      // From 101 on, parallel tables of count items follow the offsets, in this order: stored
      // flags, file times, CRCs, and from 102 the CRC-basis flags.
      stored.resize(size_t(count));
      b.ReadBuffer(stored.data(), count);
      times.resize(size_t(count));
      for (auto& t : times) t = ReadInt(b);
      crcs.resize(size_t(count));
      for (auto& c : crcs) c = ReadUInt(b);
      if (version >= 102) {
        basis.resize(size_t(count));
        b.ReadBuffer(basis.data(), count);
      }
    }
    // The directory's length becomes the lowest allowed offset when the data follows the directory
    // in the same stream.
    dirEnd = b.Position() - base;
  } catch (const EVrDamaged&) {
    throw;
  } catch (const EReadError&) {
    // A stream that ends early becomes EVrDamaged. Entries are added only after every check, so
    // the collection's entries are still untouched here.
    Damaged("directory");
  }
  // Offsets ascend, the data follows the directory and ends inside the archive.
  const int64_t dataBase = separate ? 0 : base;
  const int64_t first = separate ? 0 : dirEnd;
  int64_t prev = first;
  for (int64_t o : offsets) {
    if (o < prev) Damaged("offsets");
    prev = o;
  }
  // The terminator's offset, which is the end of the data, must fit inside the data stream after
  // dataBase.
  if (offsets.back() > data.Size() - dataBase) Damaged("offsets");

  // The version is recorded only once the directory has passed every check.
  version_ = version;
  for (int32_t i = 0; i <= count; ++i) {
    TVrFile* e = Add(std::make_unique<TVrFile>(i < count ? std::move(names[size_t(i)]) : std::string(kTerminator)));
    e->Offset = offsets[size_t(i)] + dataBase;
    e->InArchive = true;
    if (i < count) {
      e->Size = offsets[size_t(i) + 1] - offsets[size_t(i)];
      // Below version 101 the flags keep their defaults: Stored is false, so each entry is
      // inflated on read, and Crc stays 0.
      if (version >= 101) {
        e->Stored = stored[size_t(i)] != 0;
        e->FileTime = times[size_t(i)];
        e->Crc = crcs[size_t(i)];
        e->CrcOfContent = version >= 102 && basis[size_t(i)] != 0;
      }
    }
  }
}

TVrFile* TVrFileCollection::AddEntry(const std::string& name) { return Add(std::make_unique<TVrFile>(name)); }

TVrFile* TVrFileCollection::AddMemoryEntry(const std::string& name) {
  TVrFile* e = AddEntry(name);
  // The memory stream starts empty. Once Data is set, it wins over any archive bytes for reading,
  // ranges and writing.
  e->Data = std::make_unique<TTpMemoryStream>();
  return e;
}

void TVrFileCollection::DeleteEntry(const std::string& name) {
  const int i = IndexOf(name);
  // An absent name is ignored.
  if (i >= 0) Delete(i);
}

std::vector<uint8_t> TVrFileCollection::ReadStoredBytes(const TVrFile& e) {
  // The bounds are tested by subtraction, so Offset + Size can never overflow. stream_ must be
  // set, which the callers check first.
  if (e.Offset < 0 || e.Size < 0 || e.Offset > stream_->Size() || e.Size > stream_->Size() - e.Offset)
    Damaged("entry");
  std::vector<uint8_t> bytes(size_t(e.Size));
  stream_->SetPosition(e.Offset);
  stream_->ReadBuffer(bytes.data(), e.Size);
  return bytes;
}

// The content of an archive entry (the collection has a stream).
void TVrFileCollection::ReadContent(const TVrFile& e, std::vector<uint8_t>& out) {
  // An entry of size 0 has no bytes at all, not even a zlib stream, so nothing is read or
  // inflated.
  if (e.Size == 0) {  // empty, whether stored or compressed
    out.clear();
    return;
  }
  std::vector<uint8_t> bytes = ReadStoredBytes(e);
  // inflateLimit_ is passed on as Inflate's limit.
  out = e.Stored ? std::move(bytes) : Inflate(bytes.data(), int64_t(bytes.size()), inflateLimit_);
}

void TVrFileCollection::ReadEntry(TStream& dest, const std::string& name) {
  auto* mem = dynamic_cast<TMemoryStream*>(&dest);
  // The stream is emptied even when the name is then not found, so the caller never sees stale
  // content.
  if (mem) mem->SetSize(0);  // emptied; its capacity serves the next content
  TVrFile* e = Find(name);
  if (e && e->Data) {
    // The entry's data is rewound before and after the copy, so the next reader finds it at
    // position 0.
    e->Data->SetPosition(0);
    CopyStream(dest, *e->Data, e->Data->Size());
    e->Data->SetPosition(0);
    dest.SetPosition(0);
    return;
  }
  if (e && stream_ && e->InArchive) {
    if (mem && e->Stored) {
      // For a memory destination, stored bytes are taken straight into the stream without a second
      // copy.
      mem->Assign(e->Size > 0 ? ReadStoredBytes(*e) : std::vector<uint8_t>());
    } else if (e->Stored) {
      if (e->Size > 0) {
        // This repeats ReadStoredBytes' bounds test, because these bytes go from stream_ to dest
        // without passing through that method.
        if (e->Offset > stream_->Size() || e->Size > stream_->Size() - e->Offset) Damaged("entry");
        stream_->SetPosition(e->Offset);
        CopyStream(dest, *stream_, e->Size);
      }
    } else if (mem) {
      if (e->Size > 0) {
        const std::vector<uint8_t> bytes = ReadStoredBytes(*e);
        // The content is inflated directly into the memory stream's storage, without an
        // intermediate content vector.
        InflateInto(bytes.data(), int64_t(bytes.size()), mem->Storage(), inflateLimit_);
      }
    } else {
      std::vector<uint8_t> content;
      ReadContent(*e, content);
      dest.WriteBuffer(content.data(), int64_t(content.size()));
    }
    dest.SetPosition(0);
    return;
  }
  if (looseFiles_ && !folder_.empty()) {
    // A loose file that turns out to be the archive itself is never served as one of its entries.
    if (auto path = ResolveLooseFile(folder_, name); path && !SameFile(*path, fileName_)) {
      if (mem) {
        mem->LoadFromFile(*path);
      } else {
        TFileStream f(*path, TFileAccess::Read);
        CopyStream(dest, f, 0);
      }
      dest.SetPosition(0);
      return;
    }
  }
  throw EVrFileNotFound(name);
}

std::unique_ptr<TStream> TVrFileCollection::OpenRange(const std::string& name) {
  TVrFile* e = Find(name);
  // Unknown names give nullptr rather than an exception, unlike ReadEntry.
  if (!e) return nullptr;
  if (e->Data) {
    auto copy = std::make_unique<TMemoryStream>(e->Data->Bytes());
    return std::make_unique<TRangeStream>(std::move(copy), 0, TRangeStream::kWhole);
  }
  if (!stream_ || !e->InArchive) return nullptr;
  if (!e->Stored && e->Size > 0) {
    // A decoder needs the content, not the zlib stream: inflate it into memory.
    std::vector<uint8_t> content;
    // A compressed entry of size 0 skips this and falls through to a file window of length 0.
    ReadContent(*e, content);
    return std::make_unique<TRangeStream>(std::make_unique<TMemoryStream>(std::move(content)), 0,
                                          TRangeStream::kWhole);
  }
  // Stored entries get a new stream on the blob or file. A file window reopens fileName_ with the
  // same split-volume settings as the archive.
  if (fromResource_) return std::make_unique<TResourceRangeStream>(blob_, e->Size, e->Offset);
  return std::make_unique<TFileRangeStream>(fileName_, e->Size, e->Offset, splitVolumes_, volumeSize_);
}

void TVrFileCollection::ListFolder(const std::string& folder, std::vector<std::string>& list) const {
  for (int i = 0; i < Count(); ++i) {
    const TVrFile* e = Item(i);
    // The terminator is only a directory marker and is never listed.
    if (IsTerminator(*e) || !SameText(FolderPart(e->Name()), folder)) continue;
    const std::string bare = BareName(e->Name());
    const bool listed = std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameText(s, bare); });
    if (!listed) list.push_back(e->Name());
  }
}

bool TVrFileCollection::ShouldCompress(const std::string& nativePath, int64_t size) {
  const std::string ext = UpperCase(ExtractFileExt(nativePath));
  // In a Zarn header, bytes 4 to 6 are the decimal version, bytes 7 to 10 the int32 block length,
  // and the block starts at byte 11, so its byte 22 is h[33]. Anything shorter than 34 bytes read
  // is refused.
  if (ext == ".ZAR") {
    // Only Zarn images from version 103 on whose pixel data is kept uncompressed (byte 22
    // of the header block is 1) gain from it. A damaged or short header: not compressed.
    uint8_t h[64] = {};
    int64_t got = 0;
    try {
      TFileStream f(nativePath, TFileAccess::Read);
      got = f.Read(h, sizeof h);
    } catch (const EKest&) {
      // An unreadable file is treated as not worth compressing.
      return false;
    }
    if (got < 7 + 4 + 23 || std::memcmp(h, "Zarn", 4) != 0) return false;
    int version = 0;
    for (int i = 4; i < 7; ++i) {
      if (h[i] < '0' || h[i] > '9') return false;
      version = version * 10 + (h[i] - '0');
    }
    if (version < 103) return false;
    const int32_t blockLen = GetI32LE(h + 7);
    if (blockLen < 23) return false;
    return h[11 + 22] == 1;
  }
  static constexpr std::string_view kMedia = ".WAV.WMA.OGG.AVI.MPG.MPEG.M1V.WMV.ASF.DAT.";
  // The extension, with its leading dot, is looked up as a substring of this list, so ".OGG"
  // matches.
  if (!ext.empty() && kMedia.find(ext) != std::string_view::npos) return false;
  // Any other file is compressed only below kStoreThreshold (5242880 bytes).
  return size < kStoreThreshold;
}

void TVrFileCollection::WriteEntryData(TStream& s, TVrFile& e, bool alwaysCompress, int version) {
  // The entry's flags change only once its bytes are written: an entry copied from the
  // loaded archive is read according to the flags it has there.
  auto writeContent = [&](const std::vector<uint8_t>& z, const uint8_t* content, int64_t size) {
    // The CRC is taken before the flags change: over the content or over the compressed bytes,
    // depending on the entry's CrcOfContent.
    const uint32_t crc = e.CrcOfContent ? Crc32(content, size) : Crc32(z.data(), int64_t(z.size()));
    s.WriteBuffer(z.data(), int64_t(z.size()));
    e.Stored = false;
    e.Crc = crc;
  };
  auto writeStored = [&](const uint8_t* content, int64_t size) {
    const uint32_t crc = Crc32(content, size);
    s.WriteBuffer(content, size);
    e.Stored = true;
    e.Crc = crc;
  };
  if (e.Data) {
    const uint8_t* p = e.Data->Memory();
    const int64_t n = e.Data->Size();
    // In-memory entries at or above the threshold are stored, unless the caller demands
    // compression.
    if (!alwaysCompress && n >= kStoreThreshold)
      writeStored(p, n);
    else
      writeContent(Deflate(p, n, 1), p, n);
    return;
  }
  if (looseFiles_ && !folder_.empty()) {
    if (auto path = ResolveLooseFile(folder_, e.Name()); path && !SameFile(*path, fileName_)) {
      TMemoryStream file;
      file.LoadFromFile(*path);
      const uint8_t* p = file.Memory();
      const int64_t n = file.Size();
      if (alwaysCompress || ShouldCompress(*path, n)) {
        std::vector<uint8_t> z = Deflate(p, n, 1);
        // A compressed result is kept only when it saves more than a tenth. For example, with n =
        // 1000 a 950-byte result is stored (900 < 950), while an 880-byte result is kept. With
        // alwaysCompress it is kept regardless.
        if (!alwaysCompress && n * 9 / 10 < int64_t(z.size()))
          writeStored(p, n);
        else
          writeContent(z, p, n);
      } else {
        writeStored(p, n);
      }
      // The loose file's own time becomes the entry's time. The other branches leave FileTime as
      // it was.
      e.FileTime = FileDosTime(*path);
      return;
    }
  }
  // Only in the archive this collection was read from. Written in that archive's version
  // (with its CRCs) the stored bytes are copied as they are, with the entry's flags and
  // CRC: nothing is inflated or deflated again, and an entry that is damaged stays as it
  // was (its CRC still tells) instead of stopping the write of every other.
  if (stream_ && e.InArchive && version == version_ && version >= 101) {
    const std::vector<uint8_t> raw = ReadStoredBytes(e);
    s.WriteBuffer(raw.data(), int64_t(raw.size()));
    return;
  }
  TMemoryStream content;
  // Any other entry is read in full, inflated if need be, and encoded again. This is the path for
  // a change of version or an archive older than 101. An entry that cannot be found raises
  // EVrFileNotFound here.
  ReadEntry(content, e.Name());
  const uint8_t* p = content.Memory();
  const int64_t n = content.Size();
  if (!alwaysCompress && n >= kStoreThreshold)
    writeStored(p, n);
  else
    writeContent(Deflate(p, n, 1), p, n);
}

bool TVrFileCollection::SaveToStream(TStream& s, int version) {
  if (version != 0 && version != 100 && version != 101 && version != kVersion)
    throw EKest("vf: unknown archive version " + std::to_string(version));
  std::vector<TVrFile*> entries;
  // The terminator is never written as an entry: the reader rebuilds it from the final offset.
  for (int i = 0; i < Count(); ++i)
    if (!IsTerminator(*Item(i))) entries.push_back(Item(i));
  const int32_t n = int32_t(entries.size());
  const int64_t origin = s.Position();
  // Version 0 has no magic, which matches the reader's fallback when "vf" is absent.
  if (version != 0) {
    s.WriteBuffer("vf", 2);
    WriteInt(s, version);
  }
  WriteInt(s, n);
  {
    // The same seed and order as ReadDirectory, so the reader can unscramble the names.
    TTpRandom r(TTpRandom::kArchiveSeed);
    for (TVrFile* e : entries) {
      std::string name = e->Name();
      if (version >= 100) Scramble(name, r);
      WriteString(s, name);
    }
  }
  const int64_t tables = s.Position();
  const int64_t offsetSize = version >= 101 ? 8 : 4;
  // The tables' size is known before any data is written. For example, version 102 with 3 entries
  // needs 4*8 + 27 + 3 = 62 bytes. They are zeroed now and patched at the end.
  const int64_t tableSize = (int64_t(n) + 1) * offsetSize + (version >= 101 ? int64_t(n) * 9 : 0) +
                            (version >= 102 ? int64_t(n) : 0);
  {
    const std::vector<uint8_t> zeros(size_t(tableSize), 0);
    s.WriteBuffer(zeros.data(), tableSize);
  }
  std::vector<int64_t> offsets;
  offsets.reserve(size_t(n) + 1);
  for (TVrFile* e : entries) {
    // Offsets count from origin, just as the reader counts them from its base.
    offsets.push_back(s.Position() - origin);
    try {
      // Layouts older than 101 have no stored flag, and their readers inflate every entry, so
      // every entry is compressed for them.
      WriteEntryData(s, *e, version < 101, version);
    } catch (...) {
      if (OnWriteError) OnWriteError(std::string(kMsgError) + e->Name());
      throw;
    }
  }
  // The final offset ends the last entry's data and becomes the reader's terminator.
  offsets.push_back(s.Position() - origin);
  const int64_t end = s.Position();

  TMemoryStream t;
  {
    TTpRandom r(TTpRandom::kArchiveSeed);
    for (int64_t o : offsets) {
      if (version >= 101) {
        WriteInt64(t, o ^ int64_t(r.Next()));
      } else {
        // A 32-bit offset cannot hold a larger position, so older versions raise once the data has
        // grown past it.
        if (o > int64_t(UINT32_MAX)) throw EKest("vf: archive too large for version " + std::to_string(version));
        uint32_t v = uint32_t(o);
        if (version >= 100) v ^= r.NextU();
        WriteUInt(t, v);
      }
    }
  }
  if (version >= 101) {
    // The flag tables are written only here, after WriteEntryData has set Stored and Crc for each
    // entry.
    for (TVrFile* e : entries) WriteBool(t, e->Stored);
    for (TVrFile* e : entries) WriteInt(t, e->FileTime);
    for (TVrFile* e : entries) WriteUInt(t, e->Crc);
    if (version >= 102)
      for (TVrFile* e : entries) WriteBool(t, e->CrcOfContent);
  }
  // The tables are patched in place, then the position returns to the end so the caller sees the
  // stream after the whole archive.
  s.SetPosition(tables);
  s.WriteBuffer(t.Memory(), t.Size());
  s.SetPosition(end);
  return true;
}

namespace {

// New files of a write that never came to its rename: a process killed in the middle of
// writing PATH leaves "PATH.~kt<pid>-<n>.tmp". Those of processes that no longer run are
// removed; a live writer's are its own.
void RemoveDeadWritersFiles(const std::string& nativePath) {
  const size_t slash = nativePath.rfind('/');
  // With no slash the folder is "."; a file at the root gives "/". The prefix is the file's bare
  // name plus ".~kt".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : nativePath.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? nativePath : nativePath.substr(slash + 1)) + ".~kt";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Only names longer than the prefix plus ".tmp" that start with the prefix and end in ".tmp"
    // are candidates.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    long pid = 0;
    size_t i = prefix.size();
    // The digits after the prefix are read as the pid, capped so the value cannot overflow. For
    // example, "x.~kt1234-7.tmp" gives 1234, followed by the required '-'.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0) continue;
    // Signal 0 only tests whether the process exists. A file is removed only on ESRCH, meaning no
    // such process; EPERM means a process of another user still holds that pid.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still run
    ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(d);
}

}  // namespace

void TVrFileCollection::SaveToFile(const std::string& nativePath) {
  // The counter is shared by every save in the process, so concurrent saves pick different
  // temporary names.
  static std::atomic<unsigned> counter{0};
  // This is decided before anything is written, because the target path is replaced by the rename.
  const bool ownArchive = !fileName_.empty() && (fileName_ == nativePath || SameFile(fileName_, nativePath));
  std::string tmp;
  std::unique_ptr<TFileStream> f;
  for (int attempt = 0; !f; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~kt%d-%u.tmp", int(::getpid()), counter++);
    tmp = nativePath + suffix;
    try {
      f = std::make_unique<TFileStream>(tmp, TFileAccess::CreateNew);
    } catch (const EStreamError&) {
      struct stat st;
      // CreateNew fails on an existing name. A retry with the next counter happens only when lstat
      // shows that the name really exists, and at most about a hundred times. Other failures
      // propagate.
      if (::lstat(tmp.c_str(), &st) != 0 || attempt > 100) throw;  // not a name clash
    }
  }
  try {
    // The save may read entries from stream_, the old archive, while writing. A separate file is
    // needed because writing over the open archive would destroy the bytes still being read.
    SaveToStream(*f);
    // The data is flushed and the file closed before the rename, so the target name only ever
    // points at a complete file.
    f->Flush();
    f.reset();
    if (::rename(tmp.c_str(), nativePath.c_str()) != 0)
      throw EStreamError(std::string(kMsgCannotWrite) + Utf8ToCp932(nativePath));
  } catch (...) {
    // The stream is closed before the temporary file is unlinked. The original target is left
    // untouched.
    f.reset();
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable.
  const std::string folder = ParentFolder(nativePath);
  // Syncing the folder records the new directory entry, without which the rename could be lost.
  const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // Cleanup runs only after a successful save; a failure throws above before reaching it.
  RemoveDeadWritersFiles(nativePath);
  // Reloading makes stream_ read the new file instead of the one the rename replaced.
  if (ownArchive) LoadFromFile(nativePath);
}

std::string TVrFileCollection::CheckEntry(const TVrFile& e) {
  // In-memory entries have nothing stored to check, so they always pass.
  if (e.Data) return std::string();
  if (!stream_ || !e.InArchive) return "no archive data";
  if (e.Offset < 0 || e.Size < 0 || e.Offset > stream_->Size() || e.Size > stream_->Size() - e.Offset)
    return "stored bytes lie outside the archive";
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadStoredBytes(e);
  } catch (const EKest&) {
    return "stored bytes cannot be read";
  }
  std::vector<uint8_t> content;
  if (!e.Stored && !bytes.empty()) {
    try {
      content = Inflate(bytes.data(), int64_t(bytes.size()), inflateLimit_);
    } catch (const EKest&) {
      return "compressed data is damaged";
    }
  }
  // Before 101 the directory holds no CRCs, so only the bounds and the inflation were checked.
  if (version_ < 101) return std::string();  // no CRCs before version 101
  // The same basis as writeContent: the content for a compressed entry with CrcOfContent,
  // otherwise the stored bytes, which for a stored entry are the content.
  const std::vector<uint8_t>& basis = (e.CrcOfContent && !e.Stored) ? content : bytes;
  const uint32_t crc = Crc32(basis.data(), int64_t(basis.size()));
  if (crc != e.Crc) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CRC mismatch: stored %08X, computed %08X", unsigned(e.Crc), unsigned(crc));
    return buf;
  }
  return std::string();
}

}  // namespace kest
