/*
 * The collection owns its items in items_, in creation order, and each item's index_ mirrors its
 * position. slots_ maps handles (slot plus serial) to items, so a handle whose slot was freed
 * resolves to null. chains_ groups items by name for lookup. Naming changes go through Link and
 * Unlink, which bump the chain version and either the binding epoch or the temporary count. A
 * freed item leaves its chain and slot before Recycle resets it into a per-kind pool that AddItem
 * draws from.
 */
#include "script/paramcoll.h"

#include <algorithm>

namespace kest {

namespace {
// Source of Serial(): each constructed collection takes the next value, starting at 1.
uint64_t nextCollectionSerial = 1;
}

TParamCollection::TParamCollection() : serial_(nextCollectionSerial++) {
  for (int32_t id = 0; id < SV_COUNT; ++id) {
    TParamCollectionItem* item = NewItem(std::make_unique<TParamSystem>(this, id));
    item->system_ = true;
    item->name_ = SysVarInfo(id).name;
    item->named_ = true;
    // System items are linked like any non-local item, so FindItem answers them by name unless an
    // older non-local item of that name exists.
    Link(item);
  }
}

TParamCollection::~TParamCollection() {
  // Items go from the last; none of them touches the collection while it dies.
  while (!items_.empty()) items_.pop_back();
}

TParamCollectionItem* TParamCollection::Resolve(TItemHandle h) const {
  if (!h || h.slot >= slots_.size()) return nullptr;
  const Slot& s = slots_[h.slot];
  // A freed slot gets serial 0, and each new item takes a fresh serial, so an old handle to a
  // reused slot compares unequal and answers null.
  return s.serial == h.serial ? s.item : nullptr;
}

TParamCollectionItem* TParamCollection::SystemItem(int32_t id) const {
  // The system variables are created first and never freed: they keep positions 0..50.
  return id >= 0 && id < SV_COUNT ? items_[size_t(id)].get() : nullptr;
}

TParamCollectionItem* TParamCollection::NewItem(std::unique_ptr<TCustomParam> value,
                                               std::unique_ptr<TParamCollectionItem> item) {
  if (!item) item = std::unique_ptr<TParamCollectionItem>(new TParamCollectionItem());
  item->value_ = std::move(value);
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  }
  const uint32_t serial = nextSerial_++;
  // Serial 0 marks a free slot, so the counter skips it when it wraps around.
  if (nextSerial_ == 0) nextSerial_ = 1;
  slots_[slot] = Slot{item.get(), serial};
  item->handle_ = TItemHandle{slot, serial};
  // Count() is read before the push, so it is the position the item is about to take.
  item->index_ = Count();
  items_.push_back(std::move(item));
  return items_.back().get();
}

void NoteScopeChange(TParamCollectionItem* item) {
  TBindingEpoch::Advance();
  if (item->chain_) ++item->chain_->version;
}

// Temporaries change only tempItems_ and leave the epoch alone, so caches stay valid while they
// come and go; any other name advances the epoch.
void TParamCollection::NoteChainChange(const std::string& name, int delta) {
  if (name.compare(0, 4, "____") == 0)
    tempItems_ += delta;
  else
    TBindingEpoch::Advance();
}

void TParamCollection::Link(TParamCollectionItem* item) {
  TNameChain* chain = &chains_[item->name_];
  item->chain_ = chain;
  chain->items.push_back(item);
  ++chain->version;
  NoteChainChange(item->name_, 1);
}

void TParamCollection::Unlink(TParamCollectionItem* item) {
  if (!item->chain_) return;
  auto& v = item->chain_->items;
  // Mostly the newest of its name.
  if (!v.empty() && v.back() == item)
    v.pop_back();
  else
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
  ++item->chain_->version;
  item->chain_ = nullptr;
  NoteChainChange(item->name_, -1);
}

const TNameChain* TParamCollection::NameChain(std::string_view name) const {
  auto it = chains_.find(name);
  if (it != chains_.end()) return &it->second;
  // An unknown name gets an empty chain inserted here. Pointers to unordered_map elements stay
  // valid across rehashing, so the returned pointer can be kept.
  return &chains_[std::string(name)];
}

TParamCollectionItem* TParamCollection::AddNamedItem(int32_t kind, std::string_view name,
                                                     const TNameChain* chain) {
  if (!ValidName(name)) throw EKest(FormatMessage(param_msg::kBadName, name));
  TParamCollectionItem* item = AddItem(kind);
  item->name_ = std::string(name);
  item->named_ = true;
  // The chain belongs to this collection: it was handed out by NameChain.
  item->chain_ = const_cast<TNameChain*>(chain);
  item->chain_->items.push_back(item);
  ++item->chain_->version;
  NoteChainChange(item->name_, 1);
  return item;
}

TParamCollectionItem* TParamCollection::FindItem(std::string_view name) const {
  auto it = chains_.find(name);
  if (it == chains_.end()) return nullptr;
  return FindItem(&it->second);
}

TParamCollectionItem* TParamCollection::FindItem(const TNameChain* chain) const {
  const auto& v = chain->items;
  TParamCollectionItem* global = nullptr;
  // Walks from newest to oldest. A local of CurrentDepth returns at once, while each non-local
  // overwrites global, leaving the oldest. Example: chain [g1, local at depth 2, g2] at depth 1
  // answers g1.
  for (size_t i = v.size(); i-- > 0;) {
    TParamCollectionItem* item = v[i];
    if (item->local) {
      if (item->depth == CurrentDepth) return item;
    } else {
      global = item;  // keeps the oldest
    }
  }
  return global;
}

TParamCollectionItem* TParamCollection::FindDeclared(std::string_view name, bool local) const {
  auto it = chains_.find(name);
  if (it == chains_.end()) return nullptr;
  const auto& v = it->second.items;
  if (local) {
    for (size_t i = v.size(); i-- > 0;)
      if (v[i]->local && v[i]->depth == CurrentDepth) return v[i];
    return nullptr;
  }
  // The forward scan finds the oldest non-local, the same item FindItem would answer.
  for (TParamCollectionItem* item : v)
    if (!item->local) return item;
  return nullptr;
}

void TParamCollection::Recycle(std::unique_ptr<TParamCollectionItem> item) {
  const int32_t k = StoredKind(*item->value_);
  if (k < 0 || k > PT_STR || pool_[k].size() >= kPoolSize) return;  // freed here
  item->value_->ResetValue();
  item->name_.clear();
  item->named_ = false;
  // chain_ is cleared before the scope fields are reset below, so their NoteScopeChange advances
  // only the epoch and not the old chain's version.
  item->chain_ = nullptr;
  item->index_ = -1;
  item->handle_ = TItemHandle{};
  item->reserved = item->status = item->local = 0;
  item->depth = -1;
  pool_[k].push_back(std::move(item));
}

TParamCollectionItem* TParamCollection::AddItem(int32_t kind) {
  // The pool is filled by StoredKind and drawn by the requested kind; a pooled item keeps its
  // value object, which Recycle has reset.
  if (kind >= PT_NONE && kind <= PT_STR && !pool_[kind].empty()) {
    std::unique_ptr<TParamCollectionItem> item = std::move(pool_[kind].back());
    pool_[kind].pop_back();
    std::unique_ptr<TCustomParam> value = std::move(item->value_);
    // NewItem takes the value; the item object itself is made anew only without a pool.
    TParamCollectionItem* p = NewItem(std::move(value), std::move(item));
    return p;
  }
  std::unique_ptr<TCustomParam> value;
  if (kind == PT_NONE)
    value = std::make_unique<TParamVar>(this);
  else
    value = NewParamOfKind(kind);
  if (!value) throw EKest(FormatMessage(param_msg::kBadVariable, IntToText(kind)));
  return NewItem(std::move(value));
}

bool TParamCollection::ValidName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  // A space byte anywhere; trail bytes of double-byte characters are never 0x20.
  return name.find(' ') == std::string_view::npos;
}

void TParamCollection::SetItemName(TParamCollectionItem* item, std::string_view name) {
  if (!ValidName(name)) throw EKest(FormatMessage(param_msg::kBadName, name));
  if (item->system_) throw EKest(param_msg::kInternal);
  // Unlink runs while name_ still holds the old name, so the item leaves that chain and
  // NoteChainChange counts the old name; Link then adds it as the newest of its new name.
  Unlink(item);
  item->name_ = std::string(name);
  item->named_ = true;
  Link(item);
}

void TParamCollection::RemoveWhere(
    const std::function<bool(const TParamCollectionItem&)>& pred) {
  // One pass: survivors move down, the others are unlinked and freed at the end.
  std::vector<std::unique_ptr<TParamCollectionItem>> doomed;
  // Survivors keep their order and get index_ renumbered: with A, B, C and B removed, A stays at 0
  // and C moves to 1.
  size_t w = 0;
  for (size_t r = 0; r < items_.size(); ++r) {
    if (!items_[r]->system_ && pred(*items_[r])) {
      doomed.push_back(std::move(items_[r]));
    } else {
      if (w != r) items_[w] = std::move(items_[r]);
      items_[w]->index_ = int(w);
      ++w;
    }
  }
  items_.resize(w);
  for (auto& item : doomed) {
    Unlink(item.get());
    // Serial 0 invalidates every outstanding handle to the item, and the slot goes to freeSlots_
    // for the next NewItem.
    Slot& s = slots_[item->handle_.slot];
    s.item = nullptr;
    s.serial = 0;
    freeSlots_.push_back(item->handle_.slot);
  }
  // Freed (or kept for reuse) after the collection is consistent again.
  for (auto& item : doomed) Recycle(std::move(item));
}

bool TParamCollection::FreeItem(TParamCollectionItem* item) {
  if (!item || item->system_) return false;
  const int index = item->index_;
  // Rejects an already freed item (index_ is -1 after Recycle) and any item whose index_ does not
  // name it here.
  if (index < 0 || index >= Count() || items_[size_t(index)].get() != item) return false;
  std::unique_ptr<TParamCollectionItem> owned = std::move(items_[size_t(index)]);
  items_.erase(items_.begin() + index);
  // The erase shifts later items down by one, so their index_ is renumbered, which is linear in
  // the items after it.
  for (size_t i = size_t(index); i < items_.size(); ++i) items_[i]->index_ = int(i);
  Unlink(owned.get());
  Slot& s = slots_[owned->handle_.slot];
  s.item = nullptr;
  s.serial = 0;
  freeSlots_.push_back(owned->handle_.slot);
  Recycle(std::move(owned));
  return true;
}

void TParamCollection::DeleteDepth(int32_t d) {
  RemoveWhere([d](const TParamCollectionItem& item) { return item.depth == d; });
}

void TParamCollection::RemoveDepth(int32_t d) {
  DeleteDepth(d);
  // Every item deeper than d moves up one: with d = 2, depths 3 and 4 become 2 and 3. Each such
  // store is a scope change through TScopeField.
  for (auto& item : items_)
    if (item->depth > d) --item->depth;
}

std::unique_ptr<TCustomParam> TParamCollection::CopyValue(std::string_view name) const {
  return CopyValue(FindItem(name));
}

std::unique_ptr<TCustomParam> TParamCollection::CopyValue(const TParamCollectionItem* item,
                                                          std::unique_ptr<TCustomParam> reuse) const {
  if (!item) return nullptr;
  const int32_t kind = item->value_->GetKind();
  std::unique_ptr<TCustomParam> copy;
  // reuse is taken only when it holds elements and has the item's kind. Otherwise a fresh value of
  // the kind is made, and a null one raises the error.
  if (reuse && reuse->HoldsElements() && reuse->GetKind() == kind)
    copy = std::move(reuse);
  else
    copy = NewParamOfKind(kind);
  if (!copy) throw EKest(FormatMessage(param_msg::kBadVariable, item->name_));
  copy->AssignData(*item->value_);
  return copy;
}

void TParamCollection::ClearVars() {
  // Only items with status 0 are chosen, and RemoveWhere itself spares system items.
  RemoveWhere([](const TParamCollectionItem& item) { return !item.status; });
  TextDelay = 50;
  Cursor.clear();
}

// ---- system variables

void TParamCollection::BindSystem(int32_t id, TSysVarBinding binding) {
  if (id < 0 || id >= SV_COUNT) throw EKest(param_msg::kInternal);
  bindings_[id] = std::move(binding);
}

void TParamCollection::UnbindSystem(int32_t id) {
  if (id >= 0 && id < SV_COUNT) bindings_[id] = TSysVarBinding{};
}

bool TParamCollection::SystemBound(int32_t id) const {
  const TSysVarBinding* b = SystemBinding(id);
  if (!b) return false;
  // An id counts as bound when any one of the binding's callbacks is set.
  return b->getInt || b->getBool || b->getStr || b->count || b->boolAt || b->resultValue;
}

const TSysVarBinding* TParamCollection::SystemBinding(int32_t id) const {
  return id >= 0 && id < SV_COUNT ? &bindings_[id] : nullptr;
}

void TParamCollection::SetDateTimeSource(std::function<TLocalDateTime()> source) {
  dateSource_ = std::move(source);
  // Forgets the frame of the cached value, so a clocked Now() samples the new source unless
  // FrameCount reads -1.
  nowFrame_ = -1;
}

const TLocalDateTime& TParamCollection::Now() const {
  // Without a clock every call samples the source. With one, the cached value is reused until
  // FrameCount changes.
  if (!clock_) {
    now_ = dateSource_();
  } else if (nowFrame_ != clock_->FrameCount) {
    now_ = dateSource_();
    nowFrame_ = clock_->FrameCount;
  }
  return now_;
}

}  // namespace kest
