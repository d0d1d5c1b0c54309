#include "formats/ndx.hpp"

#include "formats/change_counter.hpp"
#include "formats/lease.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "formats/block_cache.hpp"
#include "formats/db_error.hpp"
#include "formats/locks.hpp"
#include "base/text.hpp"
#include "base/os.hpp"

namespace veldar::ndx {

namespace {

constexpr unsigned kBlock = 512;
// Work buffers hold a node plus the entry or two it carries while it
// overflows, before the split: 4 + (keys per node + 2) entries fit in 1024.
constexpr unsigned kWork = 1024;
constexpr uint32_t kOpenCacheSlots = 1u << 15;   // at most 16 MB of one open index
constexpr uint32_t kBuildCacheSlots = 1u << 17;  // at most 64 MB while building

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One level of the descent path: the node, the (0-based) entry the path goes
// through, and how many entries the node has (keys + 1 in an inner node).
struct Level {
  uint32_t block = 0;
  unsigned pos = 0;
  unsigned entries = 0;
  bool inner = false;
};

}  // namespace

struct Index::Impl {
  Impl(Error* e, db::Storage& s) : err(e), storage(s), temp(s) {}

  Error* err;  // the owner's error record
  db::Storage& storage;  // every system call of the index goes through it
  std::string file_name;
  std::unique_ptr<db::StoredFile> file;
  // Held while this program is alone with the index: its append byte
  // (declared after the file, so that it ends before the file closes).
  db::Lease lease{db::kAppendLock, 1};
  bool writable = true;
  db::Replacement temp;
  // While an index is built over an existing file: that file, whose open
  // lock is held exclusively until the new file is in place.
  std::unique_ptr<db::StoredFile> replaced;
  bool building = false;
  BlockCache cache;

  uint8_t header[kBlock] = {};
  uint32_t root = 0;
  uint16_t key_length = 0, keys_per_node = 0, entry_size = 0;
  bool numeric = false;
  std::string expression;
  KeyExpression expr;

  // The position: path[0..level) from the root down to the leaf, whose bytes
  // `leaf` holds; level 0 means the index stands nowhere.
  Level path[kMaxDepth];
  int level = 0;
  // The leaf's bytes lie in one of two buffers: a search fills the other
  // one, so that going back to the position before a failed search needs
  // no copy of the leaf (see keep_for_search).
  uint8_t leaf_store[2][kBlock] = {};
  uint8_t* leaf = leaf_store[0];
  Key current;
  uint32_t found = 0;
  bool eof = false;
  // Leaves stepped over in one direction since the last positioning: more
  // than the file has blocks means the tree meets itself (a damaged file).
  uint32_t walk_steps = 0;
  int walk_dir = 0;

  // Sharing: every change happens under the index file's exclusive lock,
  // every read under its shared lock, each taken for one operation. Taking
  // it forgets the cached blocks and rereads the header, as another program
  // may have changed the file since; the position (path and leaf) may then
  // no longer match the file, so it is found again by its key and record
  // before the path is followed.
  bool locked = false;
  bool stale = false;
  // The file's change counter: when it reads as this program left it, the
  // cached blocks and the position still match the file.
  // It lies beside the file on the file system; an index kept elsewhere (in
  // memory, for tests) has none, and every check then says "changed", which
  // costs only rereads.
  db::ChangeCounter seq;
  void attach_counter() {
    if (&storage == &db::system_storage()) seq.attach(file_name);
  }
  static constexpr uint64_t kUnknown = 1;  // odd: never trusted
  uint64_t seen = kUnknown;
  uint64_t taken = 0;       // the counter when the lock was taken
  bool changing = false;    // the lock taken is the exclusive one

  // The blocks one change writes, held back until settle() puts them into
  // the file in an order that never lets the file point at a block that
  // is not there: new blocks first, then the changed blocks from the
  // leaves up, the header last. `depth` is the block's level (0 the root,
  // -1 the header).
  struct Pending {
    uint32_t block;
    int depth;
    uint8_t bytes[kBlock];
  };
  std::vector<Pending> pending;
  uint32_t allocated_end = 0;  // blocks in the file once this change is written

  // A position to go back to when a search or a move fails.
  struct Saved {
    Level path[kMaxDepth];
    int level;
    uint8_t leaf[kBlock];
    uint8_t* leaf_at;  // set by keep_for_search: the buffer holding the leaf
    Key current;
    uint32_t found;
    bool eof;
    bool stale;
  };
  Saved before_search;  // kept here: a Saved is too large to set up per search

  // ---- errors

  bool fail(int number, std::string_view detail) {
    if (err->number == 0) {
      err->number = number;
      err->detail.assign(detail);
    }
    return false;
  }
  bool damaged() { return fail(kBadIndex, file_name); }

  // ---- node bytes

  uint8_t* entry(uint8_t* n, unsigned i) const { return n + 4 + std::size_t{i} * entry_size; }
  const uint8_t* entry(const uint8_t* n, unsigned i) const { return n + 4 + std::size_t{i} * entry_size; }
  static unsigned keys(const uint8_t* n) { return get16(n); }
  static bool is_inner(const uint8_t* n) { return get32(n + 4) != 0; }
  uint32_t child(const uint8_t* n, unsigned i) const { return get32(entry(n, i)); }
  uint32_t rec(const uint8_t* n, unsigned i) const { return get32(entry(n, i) + 4); }
  const uint8_t* key(const uint8_t* n, unsigned i) const { return entry(n, i) + 8; }
  // An entry; bytes of a wider entry (some writers round it up) are zeroed.
  void put_entry(uint8_t* e, uint32_t child_block, uint32_t recno, const uint8_t* k) const {
    put32(e, child_block);
    put32(e + 4, recno);
    std::memcpy(e + 8, k, key_length);
    std::memset(e + 8 + key_length, 0, entry_size - 8u - key_length);
  }
  int compare(const uint8_t* entry_key, const Key& k) const {
    return numeric ? compare_key(entry_key, k, true) : compare_bytes(entry_key, k.bytes, k.length);
  }

  // A node as read, with its key count checked against what the block
  // holds; nullptr (error set) for a block outside the file or a bad node.
  const uint8_t* read_node(uint32_t block) {
    // Block 0 is the header and blocks past the end do not exist: a
    // pointer to either is damage, not a failed read.
    if (block == 0 || block >= end_blocks()) {
      damaged();
      return nullptr;
    }
    const uint8_t* p = nullptr;
    for (const Pending& w : pending)
      if (w.block == block) p = w.bytes;
    if (!p) {
      if (!acquire(FileHandle::Lock::Shared)) return nullptr;
      p = cache.read(block);
    }
    if (!p) {
      fail(kBlockRead, "Ndx_Get");
      return nullptr;
    }
    unsigned n = keys(p);
    if (n > keys_per_node || (is_inner(p) && 4 + n * entry_size + 4 > kBlock)) {
      damaged();
      return nullptr;
    }
    return p;
  }
  // Copies a node into a work buffer with a zeroed tail.
  bool load(uint32_t block, uint8_t* w) {
    const uint8_t* p = read_node(block);
    if (!p) return false;
    std::memcpy(w, p, kBlock);
    std::memset(w + kBlock, 0, kWork - kBlock);
    return true;
  }
  // Blocks in the file, counting those this change added.
  uint32_t end_blocks() const { return std::max(cache.blocks(), allocated_end); }

  // A changed block at level `depth`, held until settle() (while building,
  // the blocks go to the cache and wait for finish()).
  bool write_node(uint32_t block, const uint8_t* bytes, int depth) {
    if (building) {
      cache.write(block, bytes);
      return true;
    }
    Pending* w = nullptr;
    for (Pending& p : pending)
      if (p.block == block) w = &p;
    if (!w) {
      pending.push_back({block, depth, {}});
      w = &pending.back();
    }
    w->depth = depth;
    std::memcpy(w->bytes, bytes, kBlock);
    return true;
  }

  // Writes the blocks of a change that succeeded (`changed`), or drops
  // those of one that failed half-way, so that the file keeps its tree.
  // New blocks go first; until they are all in the file nothing that was
  // there is touched, so a full disk leaves the index as it was. Then the
  // changed blocks from the leaves up, and the header last.
  bool settle(bool changed = true) {
    if (building) return true;
    std::vector<Pending> blocks;
    blocks.swap(pending);
    allocated_end = 0;
    if (!changed || blocks.empty()) return true;
    const uint32_t old_end = cache.blocks();
    auto rank = [&](const Pending& p) { return p.block == 0 ? 2 : p.block >= old_end ? 0 : 1; };
    std::sort(blocks.begin(), blocks.end(), [&](const Pending& a, const Pending& b) {
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      if (rank(a) == 0) return a.block < b.block;
      return a.depth > b.depth;
    });
    bool ok = true;
    std::size_t i = 0;
    // The new blocks lie one after another behind the old end: one write.
    for (; i < blocks.size() && rank(blocks[i]) == 0; ++i) cache.write(blocks[i].block, blocks[i].bytes);
    if (i > 0) ok = cache.flush();
    for (; ok && i < blocks.size(); ++i) {
      cache.write(blocks[i].block, blocks[i].bytes);
      ok = cache.flush();
    }
    if (ok) return true;
    // Take the file as it is: its length, its header, no position.
    resync();
    level = 0;
    found = 0;
    stale = false;
    return fail(kBlockWrite, "Ndx_Put");
  }
  bool write_header() {
    put32(header, root);
    return write_node(0, header, -1);
  }
  // A new block at the end of the file.
  bool allocate(uint32_t& block) {
    block = end_blocks();
    if (block >= UINT32_MAX - 1) return fail(kBlockWrite, "Ndx_Put");
    allocated_end = block + 1;
    put32(header + 4, block + 1);
    return true;
  }

  // Forgets the cached blocks and takes the file's length and header as
  // they are now (`changed_by_others`: because another program changed
  // them). False (error set) when the header cannot be read or names no
  // root inside the file.
  bool resync(bool changed_by_others = false) {
    int64_t size = file->size();
    if (size < 0) return fail(kBlockRead, "Ndx_Get");
    uint64_t blocks = (static_cast<uint64_t>(size) + kBlock - 1) / kBlock;
    cache.forget(blocks > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(blocks), changed_by_others);
    const uint8_t* h = cache.read(0);
    if (!h) return fail(kBlockRead, "Ndx_Get");
    std::memcpy(header, h, kBlock);
    root = get32(header);
    if (root == 0 || root >= cache.blocks()) return damaged();
    return true;
  }

  // Takes the index file's lock for one operation (see `locked`); a file
  // opened for reading alone takes the shared lock for changes too, which
  // then fail at their write.
  bool acquire(FileHandle::Lock kind) {
    if (building || locked || !file) return true;
    if (!writable) kind = FileHandle::Lock::Shared;
    if (!lease.begin() && !db::Lease::lock_waiting(*file, db::kAppendLock, 1, kind)) {
      int e = errno;
      lease.end();
      return fail(dos_result(e), file_name);
    }
    locked = true;
    changing = kind == FileHandle::Lock::Exclusive;
    taken = seq.read();
    bool fresh = seq.valid() && taken == seen && taken % 2 == 0;
    if (changing) seq.write(taken | 1);  // odd: a change is under way
    if (fresh) return true;
    // The first operation finds nothing cached yet; later ones find the
    // counter moved by another program (or no counter to trust).
    const bool changed_by_others = seen != kUnknown || !seq.valid();
    seen = kUnknown;
    if (level > 0) stale = true;
    if (!resync(changed_by_others)) return false;
    if (!changing && taken % 2 == 0) seen = taken;
    return true;
  }
  void release() {
    if (!locked) return;
    if (changing) {
      // Even again, one further: the others' caches are out of date, this
      // program's is not.
      seen = (taken | 1) + 1;
      seq.write(seen);
    }
    if (!lease.held()) (void)file->lock(db::kAppendLock, 1, FileHandle::Lock::Unlock, false);
    lease.end();
    locked = false;
    changing = false;
  }
  // Holds the lock from the first read or the start of a change to the end
  // of the operation.
  struct Hold {
    Impl& s;
    ~Hold() { s.release(); }
  };

  unsigned lower_bound(const uint8_t* p, unsigned n, const Key& k) const {
    unsigned lo = 0, hi = n;
    while (lo < hi) {
      unsigned mid = (lo + hi) / 2;
      if (compare(key(p, mid), k) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  unsigned upper_bound(const uint8_t* p, unsigned n, const Key& k) const {
    unsigned lo = 0, hi = n;
    while (lo < hi) {
      unsigned mid = (lo + hi) / 2;
      if (compare(key(p, mid), k) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // ---- position

  void save(Saved& saved) const {
    saved.level = level;
    saved.leaf_at = nullptr;
    if (level > 0) {
      std::memcpy(saved.path, path, sizeof(Level) * level);
      std::memcpy(saved.leaf, leaf, kBlock);
      saved.current.length = current.length;
      std::memcpy(saved.current.bytes, current.bytes, current.length);
    }
    saved.found = found;
    saved.eof = eof;
    saved.stale = stale;
  }
  // As save, for a search that descends from the root (which fills the leaf
  // anew before it reads it): the leaf stays in its buffer, and the search
  // gets the other one.
  void keep_for_search(Saved& saved) {
    saved.level = level;
    saved.leaf_at = leaf;
    leaf = leaf == leaf_store[0] ? leaf_store[1] : leaf_store[0];
    if (level > 0) {
      std::memcpy(saved.path, path, sizeof(Level) * level);
      saved.current.length = current.length;
      std::memcpy(saved.current.bytes, current.bytes, current.length);
    }
    saved.found = found;
    saved.eof = eof;
    saved.stale = stale;
  }
  void restore(const Saved& saved) {
    level = saved.level;
    if (saved.leaf_at) leaf = saved.leaf_at;
    if (level > 0) {
      std::memcpy(path, saved.path, sizeof(Level) * level);
      if (!saved.leaf_at) std::memcpy(leaf, saved.leaf, kBlock);
      current.length = saved.current.length;
      std::memcpy(current.bytes, saved.current.bytes, saved.current.length);
    }
    found = saved.found;
    eof = saved.eof;
    // A position kept from before the lock was taken may not match the file.
    stale = saved.stale || (level > 0 && locked);
  }
  unsigned& leaf_pos() { return path[level - 1].pos; }
  uint32_t current_rec() { return rec(leaf, leaf_pos()); }
  void set_current() {
    current.length = key_length;
    std::memcpy(current.bytes, key(leaf, leaf_pos()), key_length);
    found = rec(leaf, leaf_pos());
    eof = false;
  }
  bool same_key(const uint8_t* a, const Key& b) const {
    if (numeric) return compare_key(a, b, true) == 0;
    return b.length == key_length && std::memcmp(a, b.bytes, key_length) == 0;
  }

  // Descends from the root, at each level through the entry that `bound`
  // picks (lower: first key not below k; upper: first key above k), and
  // stands at the chosen place of the leaf (which may be past its last key).
  bool descend(const Key& k, bool upper) {
    level = 0;
    stale = false;
    walk_steps = 0;
    uint32_t b = root;
    for (int d = 0; d < kMaxDepth; ++d) {
      const uint8_t* p = read_node(b);
      if (!p) return false;
      // The binary search below touches lines of the block one after the
      // other: asked for at once, their loads from memory overlap.
      for (unsigned at = 64; at < kBlock; at += 64) __builtin_prefetch(p + at);
      unsigned n = keys(p);
      unsigned pos = upper ? upper_bound(p, n, k) : lower_bound(p, n, k);
      if (is_inner(p)) {
        path[d] = {b, pos, n + 1, true};
        b = child(p, pos);
        continue;
      }
      path[d] = {b, pos, n, false};
      std::memcpy(leaf, p, kBlock);
      level = d + 1;
      return true;
    }
    return damaged();
  }

  // Descends from block b at depth d always through the first (dir > 0) or
  // the last entry, standing on the first or last key of the leaf.
  bool descend_edge(uint32_t b, int d, int dir) {
    for (; d < kMaxDepth; ++d) {
      const uint8_t* p = read_node(b);
      if (!p) return false;
      unsigned n = keys(p);
      if (is_inner(p)) {
        unsigned pos = dir > 0 ? 0 : n;
        path[d] = {b, pos, n + 1, true};
        b = child(p, pos);
        continue;
      }
      path[d] = {b, dir > 0 || n == 0 ? 0 : n - 1, n, false};
      std::memcpy(leaf, p, kBlock);
      level = d + 1;
      return true;
    }
    return damaged();
  }

  // From the current leaf to the next (dir > 0) or previous non-empty leaf;
  // `moved` stays false at the end of the index, where the path is left as
  // the climb left it (callers restore it).
  bool step_leaf(int dir, bool& moved) {
    moved = false;
    for (;;) {
      int l = level - 2;
      while (l >= 0 && !(dir > 0 ? path[l].pos + 1 < path[l].entries : path[l].pos > 0)) --l;
      if (l < 0) return true;
      if (++walk_steps > end_blocks()) return damaged();
      const uint8_t* p = read_node(path[l].block);
      if (!p) return false;
      unsigned entries = keys(p) + 1;
      unsigned pos = path[l].pos + dir;
      if (!is_inner(p) || pos >= entries) return damaged();
      path[l].pos = pos;
      path[l].entries = entries;
      if (!descend_edge(child(p, pos), l + 1, dir)) return false;
      if (keys(leaf) > 0) {
        moved = true;
        return true;
      }
    }
  }

  uint32_t go_edge(int dir) {
    walk_steps = 0;
    walk_dir = dir;
    eof = false;
    level = 0;
    stale = false;
    if (!acquire(FileHandle::Lock::Shared) || !descend_edge(root, 0, dir)) return lost();
    if (keys(leaf) == 0) {
      bool moved = false;
      if (level > 1 && !step_leaf(dir, moved)) return lost();
      if (!moved) {
        level = 0;
        found = 0;
        eof = true;
        return 0;
      }
    }
    set_current();
    return found;
  }
  // After a failed read: no position, at the end.
  uint32_t lost() {
    level = 0;
    found = 0;
    eof = true;
    return 0;
  }

  uint32_t step(int dir) {
    if (level == 0) return go_edge(1);
    if (walk_dir != dir) {
      walk_steps = 0;
      walk_dir = dir;
    }
    unsigned& pos = leaf_pos();
    if (dir > 0 ? pos + 1 < keys(leaf) : pos > 0) {
      pos += dir;
      set_current();
      return found;
    }
    Saved saved;
    save(saved);
    if (!acquire(FileHandle::Lock::Shared)) return restore(saved), eof = true, 0;
    if (stale) {
      // The path must match the file before it is climbed: the entry is
      // found again, or else the place where its key would stand.
      Key k = current;
      uint32_t r = found;
      // Finding it again starts no new walk: the count of leaves stepped
      // over goes on, so a tree that meets itself still ends the walk.
      uint32_t steps = walk_steps;
      bool again = refind(k, r);
      // Gone: from the place where its key would stand.
      bool placed = again || (!err->number && descend(k, dir > 0));
      walk_steps = steps;
      walk_dir = dir;
      if (!placed) {
        restore(saved);
        eof = true;
        return 0;
      }
      unsigned at = leaf_pos(), n = keys(leaf);
      if (again ? (dir > 0 ? at + 1 < n : at > 0) : (dir > 0 ? at < n : at > 0)) {
        if (again || dir < 0) leaf_pos() += dir;
        set_current();
        return found;
      }
    }
    bool moved = false;
    bool ok = step_leaf(dir, moved);
    if (!ok || !moved) {
      restore(saved);
      eof = true;
      walk_steps = 0;
      return ok ? found : 0;
    }
    set_current();
    return found;
  }

  // Stands on the first entry whose key is not below k (true when it
  // equals k). An inner key above its child's highest key (as some writers
  // leave them) can put that entry at the start of the next leaf.
  bool seek_first(const Key& k) {
    if (!acquire(FileHandle::Lock::Shared) || !descend(k, false)) return false;
    if (leaf_pos() >= keys(leaf)) {
      bool moved = false;
      if (!step_leaf(1, moved) || !moved) return level = 0, false;
    }
    set_current();
    return compare(key(leaf, leaf_pos()), k) == 0;
  }

  // The record number of the last entry under block b.
  bool last_record(uint32_t b, int d, uint32_t& out) {
    for (; d < kMaxDepth; ++d) {
      const uint8_t* p = read_node(b);
      if (!p) return false;
      unsigned n = keys(p);
      if (!is_inner(p)) {
        out = n ? rec(p, n - 1) : 0;
        return true;
      }
      b = child(p, n);
    }
    return damaged();
  }

  // Looks for the entry (k, recno) by descent. Equal keys stand in the order
  // they were added, which is record order for an index built from a table
  // and for appended records, so among the children whose highest key is k
  // a binary search on each child's last record number picks the one to
  // descend into. False when the entry is not where that order puts it.
  bool seek_record(const Key& k, uint32_t recno) {
    level = 0;
    stale = false;
    walk_steps = 0;
    uint32_t b = root;
    uint8_t copy[kBlock];
    for (int d = 0; d < kMaxDepth; ++d) {
      const uint8_t* p = read_node(b);
      if (!p) return false;
      unsigned n = keys(p);
      unsigned lo = lower_bound(p, n, k);
      if (!is_inner(p)) {
        unsigned i = lo;
        while (i < n && compare(key(p, i), k) == 0 && rec(p, i) != recno) ++i;
        if (i >= n || compare(key(p, i), k) != 0) return false;
        path[d] = {b, i, n, false};
        std::memcpy(leaf, p, kBlock);
        level = d + 1;
        set_current();
        return true;
      }
      unsigned hi = lo;
      while (hi < n && compare(key(p, hi), k) == 0) ++hi;
      unsigned pos = lo;
      if (hi > lo) {
        std::memcpy(copy, p, kBlock);
        p = copy;
        unsigned l = lo, r = hi;
        while (l < r) {
          unsigned mid = (l + r) / 2;
          uint32_t last = 0;
          if (!last_record(child(copy, mid), d + 1, last)) return false;
          if (last >= recno)
            r = mid;
          else
            l = mid + 1;
        }
        pos = l;
      }
      path[d] = {b, pos, n + 1, true};
      b = child(p, pos);
    }
    return damaged();
  }

  // Stands on the entry (k, recno) again after the file may have changed:
  // by descent, or among the entries of that key. False when it is gone.
  bool refind(const Key& k, uint32_t recno) {
    if (seek_record(k, recno)) return true;
    if (err->number) return false;
    if (seek_first(k)) {
      walk_dir = 1;
      while (level > 0 && !eof && !err->number && same_key(key(leaf, leaf_pos()), k)) {
        if (current_rec() == recno) return true;
        step(1);
      }
    }
    level = 0;
    return false;
  }

  bool position(uint32_t recno, const Key* k) {
    if (level > 0 && current_rec() == recno) {
      found = recno;
      eof = false;
      return true;
    }
    Saved saved;
    save(saved);
    if (!acquire(FileHandle::Lock::Shared)) return false;
    if (k) {
      if (seek_record(*k, recno)) return true;
      if (err->number) return restore(saved), false;
      // Equal keys out of record order (a rewritten record went after them).
      if (seek_first(*k)) {
        walk_dir = 1;
        while (level > 0 && !eof && same_key(key(leaf, leaf_pos()), *k)) {
          if (current_rec() == recno) return true;
          step(1);
        }
      }
      if (err->number) return restore(saved), false;
    }
    // The entry is not under its key (or no key was given): walk the index.
    for (go_edge(1); level > 0 && !eof && !err->number; step(1))
      if (found == recno) return true;
    restore(saved);
    return false;
  }

  // ---- changes

  // Copies a changed last key into the parent entries up the path for as
  // long as the changed entry is the last of its node.
  bool propagate(int l, const uint8_t* k) {
    uint8_t w[kWork];
    for (; l >= 0; --l) {
      if (!load(path[l].block, w)) return false;
      if (path[l].pos > keys(w)) return damaged();
      std::memcpy(entry(w, path[l].pos) + 8, k, key_length);
      if (!write_node(path[l].block, w, l)) return false;
      if (path[l].pos != keys(w)) break;
    }
    return true;
  }

  // Splits the node at path level d held in w: the first half of its
  // entries goes to a new block, the rest stays; the new block's highest
  // key goes into the parent, which may split in turn.
  bool split(int d, uint8_t* w) {
    bool inner = path[d].inner;
    unsigned n = keys(w);
    unsigned entries = inner ? n + 1 : n;
    unsigned half = entries / 2, rest = entries - half;
    uint32_t fresh_block;
    if (!allocate(fresh_block)) return false;
    uint8_t fresh[kBlock] = {};
    std::memcpy(entry(fresh, 0), entry(w, 0), std::size_t{half} * entry_size);
    put32(fresh, inner ? half - 1 : half);
    std::memmove(entry(w, 0), entry(w, half), std::size_t{rest} * entry_size);
    std::memset(entry(w, rest), 0, kWork - (4 + std::size_t{rest} * entry_size));
    put32(w, inner ? rest - 1 : rest);
    Key sep;
    sep.length = key_length;
    std::memcpy(sep.bytes, key(fresh, half - 1), key_length);
    if (!write_node(fresh_block, fresh, d) || !write_node(path[d].block, w, d) || !write_header()) return false;

    uint8_t parent[kWork] = {};
    unsigned pos;
    if (d == 0) {
      // A new root with one pointer entry to the old root, then the separator.
      uint32_t new_root;
      if (!allocate(new_root)) return false;
      put32(entry(parent, 0), path[0].block);
      root = new_root;
      path[0] = {new_root, 0, 1, true};
      pos = 0;
    } else {
      if (!load(path[d - 1].block, parent)) return false;
      pos = path[d - 1].pos;
      if (!is_inner(parent) || pos > keys(parent)) return damaged();
    }
    unsigned pn = keys(parent);
    unsigned pentries = d == 0 ? 1 : pn + 1;
    std::memmove(entry(parent, pos + 1), entry(parent, pos), std::size_t{pentries - pos} * entry_size);
    uint8_t* e = entry(parent, pos);
    put_entry(e, fresh_block, 0, sep.bytes);
    put32(parent, d == 0 ? 1 : pn + 1);
    int pd = d == 0 ? 0 : d - 1;
    if (pentries + 1 > keys_per_node) return split(pd, parent);
    if (!write_node(path[pd].block, parent, pd)) return false;
    return d == 0 ? write_header() : true;
  }

  // A work copy of the current leaf, with room for one entry more, for a
  // change at its level (returned); the position is given up.
  int take_leaf(uint8_t* w) {
    int d = level - 1;
    level = 0;
    found = 0;
    std::memcpy(w, leaf, kBlock);
    std::memset(w + kBlock, 0, kWork - kBlock);
    return d;
  }

  bool insert(const Key& k, uint32_t recno) {
    if (!descend(k, true)) return false;
    uint8_t w[kWork];
    int d = take_leaf(w);
    unsigned n = keys(w), pos = path[d].pos;
    std::memmove(entry(w, pos + 1), entry(w, pos), std::size_t{n - pos} * entry_size);
    uint8_t* e = entry(w, pos);
    put_entry(e, 0, recno, k.bytes);
    put32(w, n + 1);
    if (pos == n && !propagate(d - 1, k.bytes)) return false;
    if (n + 1 > keys_per_node) return split(d, w);
    return write_node(path[d].block, w, d);
  }

  // Removes entry path[l].pos of an inner node; an emptied node goes from
  // its parent in turn, an emptied root becomes an empty leaf.
  bool remove_entry(int l) {
    uint8_t w[kWork];
    if (!load(path[l].block, w)) return false;
    unsigned entries = keys(w) + 1, pos = path[l].pos;
    if (!is_inner(w) || pos >= entries) return damaged();
    std::memmove(entry(w, pos), entry(w, pos + 1), std::size_t{entries - pos - 1} * entry_size);
    std::memset(entry(w, entries - 1), 0, entry_size);
    if (entries == 1) {
      std::memset(w, 0, kWork);
      if (!write_node(path[l].block, w, l)) return false;
      return l == 0 || remove_entry(l - 1);
    }
    put32(w, entries - 2);
    if (!write_node(path[l].block, w, l)) return false;
    if (pos == entries - 1) return propagate(l - 1, key(w, entries - 2));
    return true;
  }

  bool remove_current() {
    if (level == 0) return false;
    if (stale) {
      Key c = current;
      if (!refind(c, found)) return false;
    }
    uint8_t w[kWork];
    int d = take_leaf(w);
    unsigned n = keys(w), pos = path[d].pos;
    std::memmove(entry(w, pos), entry(w, pos + 1), std::size_t{n - pos - 1} * entry_size);
    std::memset(entry(w, n - 1), 0, entry_size);
    put32(w, n - 1);
    if (!write_node(path[d].block, w, d)) return false;
    if (n == 1) return d == 0 || remove_entry(d - 1);
    if (pos == n - 1) return propagate(d - 1, key(w, n - 2));
    return true;
  }

  // Stands on the last entry whose key is k, if it is record recno's.
  bool seek_last(const Key& k, uint32_t recno) {
    if (!descend(k, true)) return false;
    if (leaf_pos() > 0) {
      --leaf_pos();
    } else {
      bool moved = false;
      if (!step_leaf(-1, moved) || !moved) return level = 0, false;
    }
    if (current_rec() != recno || !same_key(key(leaf, leaf_pos()), k)) return level = 0, false;
    set_current();
    return true;
  }

  void update(const Key& k, uint32_t recno, int64_t requested, const Key* old_key) {
    if (!acquire(FileHandle::Lock::Exclusive)) return;
    if (requested == int64_t{recno}) {
      bool on = level > 0 && current_rec() == recno;
      if (on && stale) {
        Key c = current;
        on = refind(c, recno);
      }
      if (!on && !err->number) on = position(recno, old_key);
      if (err->number) return;
      if (on) {
        if (same_key(key(leaf, leaf_pos()), k)) return;
        if (!remove_current()) return (void)settle(false);
      }
    }
    bool ok = insert(k, recno);
    if (!settle(ok) || !ok) return;
    if (!seek_last(k, recno) && !err->number) position(recno, &k);
  }

  // ---- opening and creating

  bool read_header(std::span<const Field> fields) {
    const uint8_t* h = cache.read(0);
    if (!h) return fail(kBlockRead, "Ndx_Get");
    std::memcpy(header, h, kBlock);
    root = get32(header);
    key_length = get16(header + 12);
    keys_per_node = get16(header + 14);
    uint16_t type = get16(header + 16);
    entry_size = get16(header + 18);
    numeric = type == 1;
    if (key_length == 0 || key_length > kMaxKeyLength || type > 1 || (numeric && key_length != 8) ||
        entry_size < key_length + 8 || entry_size > (kBlock - 4) / 2 || keys_per_node < 2 ||
        std::size_t{keys_per_node} * entry_size > kBlock - 4 || root == 0 || root >= cache.blocks())
      return damaged();
    const char* text = reinterpret_cast<const char*>(header + 24);
    std::size_t len = 0;
    while (24 + len < kBlock && text[len] != 0) ++len;
    expression.assign(trim(std::string_view(text, len)));
    expr.parse(expression, fields);
    return true;
  }
};

Index::Index() = default;
Index::~Index() = default;

Index::Index(Index&& o) noexcept : impl_(std::move(o.impl_)), storage_(o.storage_), error_(std::move(o.error_)) {
  if (impl_) impl_->err = &error_;
}

Index& Index::operator=(Index&& o) noexcept {
  if (this != &o) {
    impl_ = std::move(o.impl_);
    storage_ = o.storage_;
    error_ = std::move(o.error_);
    if (impl_) impl_->err = &error_;
  }
  return *this;
}

bool Index::is_open() const { return impl_ != nullptr; }
void Index::close() { impl_.reset(); }

bool Index::open(const std::string& path, std::span<const Field> fields) {
  close();
  clear_error();
  auto impl = std::make_unique<Impl>(&error_, *storage_);
  impl->file_name = path;
  // The shared open lock: a program that is building the index anew keeps
  // it until the new file is in place, and the name then names that file.
  for (int tries = 0;; ++tries) {
    impl->file = storage_->open(path, O_RDWR);
    impl->writable = true;
    if (!impl->file && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      impl->file = storage_->open(path, O_RDONLY);  // finds work; writes report 101
      impl->writable = false;
    }
    if (!impl->file || impl->file->is_directory()) break;
    if (!impl->file->lock(db::kOpenLock, 1, FileHandle::Lock::Shared, true)) {
      error_ = {dos_result(errno), path};
      return false;
    }
    if (tries == 8 || impl->file->same_file(path)) break;
  }
  if (impl->file && impl->file->is_directory()) {
    (void)impl->file->close();
    impl->file.reset();
    errno = EISDIR;
  }
  if (!impl->file) {
    int e = errno;
    error_ = {e == ENOENT ? kFileNotFound : dos_result(e), path};
    return false;
  }
  int64_t size = impl->file->size();
  if (size < 0) {
    error_ = {dos_result(errno), path};
    return false;
  }
  uint64_t blocks = (static_cast<uint64_t>(size) + kBlock - 1) / kBlock;
  impl->cache.attach(impl->file.get(), blocks > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(blocks),
                     kOpenCacheSlots);
  if (!impl->read_header(fields)) return false;
  if (impl->writable) {
    impl->attach_counter();
    impl->lease.attach(impl->file.get());
  }
  impl_ = std::move(impl);
  return true;
}

bool Index::create(const std::string& path, std::string_view expression, std::span<const Field> fields) {
  close();
  clear_error();
  std::string_view text = trim(expression);
  if (text.empty()) return false;
  auto impl = std::make_unique<Impl>(&error_, *storage_);
  impl->file_name = path;
  impl->expression.assign(text);
  impl->expr.parse(text, fields);
  uint16_t key_length = 0;
  bool numeric = false;
  if (!impl->expr.layout(key_length, numeric, error_)) return false;
  if (text.size() > static_cast<std::size_t>(kMaxExpressionLength)) {
    error_ = {kBadExpression, std::string(text)};
    return false;
  }
  // An index that another program has open is not replaced: it would go on
  // with the old file.
  impl->replaced = storage_->open(path, O_RDWR);
  if (impl->replaced && !impl->replaced->lock(db::kOpenLock, 1, FileHandle::Lock::Exclusive, false)) {
    error_ = {errno == EAGAIN ? db::err::kIndexInUse : dos_result(errno), path};
    return false;
  }
  if (!impl->temp.create(path)) {
    error_ = {dos_result(errno), path};
    return false;
  }
  impl->building = true;
  impl->cache.attach(&impl->temp.file(), 0, kBuildCacheSlots);
  impl->key_length = key_length;
  impl->entry_size = static_cast<uint16_t>(key_length + 8);
  impl->keys_per_node = static_cast<uint16_t>((kBlock - 4) / impl->entry_size);
  impl->numeric = numeric;
  impl->root = 1;
  uint8_t* h = impl->header;
  put32(h + 4, 2);
  put16(h + 12, key_length);
  put16(h + 14, impl->keys_per_node);
  put16(h + 16, numeric ? 1 : 0);
  put16(h + 18, impl->entry_size);
  std::memcpy(h + 24, text.data(), text.size());
  uint8_t empty[kBlock] = {};
  if (!impl->write_header() || !impl->write_node(1, empty, 0)) return false;
  impl_ = std::move(impl);
  return true;
}

bool Index::add(const uint8_t* record, std::size_t length, uint32_t recno) {
  clear_error();
  if (!impl_ || !impl_->building) return false;
  Key k;
  key_of(record, length, k);
  return impl_->insert(k, recno);
}

bool Index::finish() {
  clear_error();
  if (!impl_) return false;
  Impl& s = *impl_;
  if (!s.building) return true;
  if (!s.cache.flush()) {
    error_ = {kBlockWrite, "Ndx_Put"};
    close();
    return false;
  }
  if (!s.temp.commit()) {
    error_ = {dos_result(errno), s.file_name};
    close();
    return false;
  }
  s.file = s.storage.open(s.file_name, O_RDWR);
  if (!s.file) {
    error_ = {dos_result(errno), s.file_name};
    close();
    return false;
  }
  // The new file is in place: programs that waited to open the name get it.
  (void)s.file->lock(db::kOpenLock, 1, FileHandle::Lock::Shared, true);
  if (s.replaced) {
    (void)s.replaced->close();
    s.replaced.reset();
  }
  s.cache.switch_file(s.file.get());
  s.building = false;
  // A new file under the name: whatever another program cached of the name
  // is out of date.
  s.attach_counter();
  s.lease.attach(s.file.get());
  s.seen = (s.seq.read() | 1) + 1;
  s.seq.write(s.seen);
  return true;
}

const std::string& Index::path() const { return impl_->file_name; }

void Index::set_journal(db::Journal* journal) {
  if (impl_) impl_->cache.set_journal(journal, impl_->file_name);
}
const std::string& Index::expression() const { return impl_->expression; }
uint16_t Index::key_length() const { return impl_ ? impl_->key_length : 0; }
uint16_t Index::keys_per_node() const { return impl_ ? impl_->keys_per_node : 0; }
bool Index::numeric() const { return impl_ && impl_->numeric; }
bool Index::eof() const { return !impl_ || impl_->eof; }
bool Index::positioned() const { return impl_ && impl_->level > 0; }
uint32_t Index::found_record() const { return impl_ ? impl_->found : 0; }

const Key& Index::current_key() const {
  static const Key none{};
  return impl_ && impl_->level > 0 ? impl_->current : none;
}

void Index::key_of(const uint8_t* record, std::size_t length, Key& key) {
  clear_error();
  key.length = 0;
  if (!impl_) return;
  Impl& s = *impl_;
  if (s.numeric) {
    uint8_t text[1024];
    std::size_t n = s.expr.evaluate(record, length, text, sizeof text, error_);
    double v = 0;
    (void)read_key_number(std::string_view(reinterpret_cast<const char*>(text), n), v);
    number_key(v, key);
    return;
  }
  std::size_t n = s.expr.evaluate(record, length, key.bytes, s.key_length, error_);
  std::memset(key.bytes + n, ' ', s.key_length - n);
  key.length = s.key_length;
}

void Index::search_key(std::string_view text, bool exact, Key& key) {
  clear_error();
  key.length = 0;
  if (!impl_) return;
  Impl& s = *impl_;
  if (s.numeric) {
    double v = 0;
    if (!read_key_number(text, v)) error_ = {kKeyNotNumeric, std::string(text)};
    number_key(v, key);
  } else if (exact) {
    text_key(text, s.key_length, key);
  } else {
    if (text.size() > s.key_length) text = text.substr(0, s.key_length);
    text_key(text, static_cast<uint16_t>(text.size()), key);
  }
}

uint32_t Index::find(std::string_view text, bool exact) {
  Key k;
  search_key(text, exact, k);
  if (!impl_) return 0;
  Error keep = std::move(error_);
  uint32_t r = find(k);
  if (keep) error_ = std::move(keep);
  return r;
}

uint32_t Index::find(const Key& key) {
  clear_error();
  if (!impl_) return 0;
  Impl& s = *impl_;
  Impl::Hold hold{s};
  s.keep_for_search(s.before_search);
  if (s.seek_first(key)) return s.found;
  s.restore(s.before_search);
  return 0;
}

uint32_t Index::move(Move m) {
  clear_error();
  if (!impl_) return 0;
  Impl::Hold hold{*impl_};
  switch (m) {
    case Move::First: return impl_->go_edge(1);
    case Move::Last: return impl_->go_edge(-1);
    case Move::Next: return impl_->step(1);
    case Move::Previous: return impl_->step(-1);
  }
  return 0;
}

bool Index::position(uint32_t recno, const Key* key) {
  clear_error();
  if (!impl_) return false;
  Impl::Hold hold{*impl_};
  return impl_->position(recno, key);
}

bool Index::insert(const Key& key, uint32_t recno) {
  clear_error();
  if (!impl_) return false;
  Impl::Hold hold{*impl_};
  if (!impl_->acquire(FileHandle::Lock::Exclusive)) return false;
  bool ok = impl_->insert(key, recno);
  return impl_->settle(ok) && ok;
}

bool Index::remove_current() {
  clear_error();
  if (!impl_) return false;
  Impl::Hold hold{*impl_};
  if (!impl_->acquire(FileHandle::Lock::Exclusive)) return false;
  bool ok = impl_->remove_current();
  return impl_->settle(ok) && ok;
}

void Index::update(const Key& key, uint32_t recno, int64_t requested, const Key* old_key) {
  clear_error();
  if (!impl_) return;
  Impl::Hold hold{*impl_};
  impl_->update(key, recno, requested, old_key);
  impl_->settle(false);  // whatever a failed step left
}

int open_index_list(std::string_view list, std::span<const Field> fields, std::span<Index> slots,
                    Error& error) {
  for (Index& s : slots) s.close();
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < list.size()) {
    auto separator = [](char c) { return c == ',' || static_cast<unsigned char>(c) < 33; };
    while (i < list.size() && separator(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !separator(list[j])) ++j;
    std::string name(list.substr(i, j - i < 64 ? j - i : 64));
    i = j;
    if (name.empty()) continue;
    if (next >= slots.size()) {
      error = {kFileNotFound, name};
      break;
    }
    Index& ix = slots[next];
    if (ix.open(name + ".NDX", fields)) {
      ++next;
      continue;
    }
    error = ix.error();
    if (error.number != kBlockRead && error.number != kBadIndex) error.detail = name;
  }
  return static_cast<int>(next);
}

}  // namespace veldar::ndx
