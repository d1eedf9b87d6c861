// A host for the interpreter in tests: pages assembled from their text form, a clock the
// test moves, and a directory of event senders.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/callman.h"
#include "engine/pagetext.h"
#include "vfs/streams.h"

namespace kest::test {

// A page in its stored form, from its text form.
inline std::vector<uint8_t> PageBytes(const std::string& text) {
  TPage p;
  AssemblePage(text, p);
  TMemoryStream m;
  p.SaveToStream(m);
  return m.TakeBytes();
}

struct Host : TCallManHost {
  std::map<std::string, std::vector<uint8_t>> files;
  bool terminating = false;
  int64_t clock = 0;
  int32_t delta = 15;
  std::vector<std::string> tooOld;
  std::map<std::string, int> reads;  // how often each page was read
  bool PageExists(const std::string& n) override { return files.count(n) != 0; }
  void ReadPage(TStream& dest, const std::string& n) override {
    auto it = files.find(n);
    if (it == files.end()) throw EKest("no file " + n);
    ++reads[n];
    dest.WriteBuffer(it->second.data(), int64_t(it->second.size()));
  }
  void PageTooOld(const std::string& n) override {
    tooOld.push_back(n);
    terminating = true;
  }
  bool Terminating() override { return terminating; }
  const bool* TerminatingFlag() override { return &terminating; }  // as the player's host
  void Terminate() override { terminating = true; }
  int64_t ClockTime() override { return clock; }
  int32_t ClockDelta() override { return delta; }
  // The save and load requests, as "save SLOT PAGE INDEX TITLE" and "load SLOT".
  std::vector<std::string> requests;
  void RequestSave(int32_t slot, const std::string& page, int32_t index, const std::string& title) override {
    requests.push_back("save " + std::to_string(slot) + " " + page + " " + std::to_string(index) + " " + title);
  }
  void RequestLoad(int32_t slot) override { requests.push_back("load " + std::to_string(slot)); }
  void Add(const std::string& name, const std::string& text) { files[name] = PageBytes(text); }
};

struct Senders : TSenderDirectory {
  std::map<std::string, uint32_t> live;
  bool Alive(const TSenderRef& r) override { return live.count(r.name) && live[r.name] == r.serial; }
  TSenderRef Find(const std::string& n) override {
    return live.count(n) ? TSenderRef{n, live[n]} : TSenderRef{};
  }
};

}  // namespace kest::test
