// What the formulas of a workbook read, looked up the other way round: for a cell, the
// formulas whose references name it.  Automatic recalculation after an entry uses it to
// evaluate only the formulas that depend on what was typed (and those whose inputs cannot be
// known from their references) instead of every formula of the workbook.
//
// The index is kept by the recalculation alone.  It is built from the formula-cell list when
// first needed and then mended for each entered cell; any other change to the workbook (any
// other request) drops it, so it never has to follow moves, sorts or file reads.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/MAddress.h"

class MRecalcDeps {
 public:
  // The cells a reference names, corners included.
  struct Box {
    int32_t row0, row1;
    uint16_t col0, col1;
    uint16_t layer0, layer1;
    bool holds(const MAddress& a) const {
      return a.row >= row0 && a.row <= row1 && a.col >= col0 && a.col <= col1 && a.getLayer() >= layer0 &&
             a.getLayer() <= layer1;
    }
    bool single() const { return row0 == row1 && col0 == col1 && layer0 == layer1; }
  };

  // One number per cell (layer, column, row).
  static uint64_t keyOf(const MAddress& a) {
    return (static_cast<uint64_t>(a.getLayer()) << 40) | (static_cast<uint64_t>(a.col) << 24) |
           (static_cast<uint32_t>(a.row) & 0xFFFFFFu);
  }
  static MAddress addressOf(uint64_t key) {
    return MAddress(static_cast<int>(key & 0xFFFFFFu), static_cast<int>((key >> 24) & 0xFFFFu),
                    static_cast<int>(key >> 40));
  }

  // The references of the formula code held by the cell at `at`, resolved against it.  False
  // when the formula may read more than they name (a volatile function, a reference built
  // from text, a named range, an add-in, a function that looks at the workbook or the
  // session, damaged code): such a formula is evaluated whenever anything is.
  static bool readsOf(const uint8_t* code, const MAddress& at, std::vector<Box>& out);

  bool isBuilt() const { return built_; }
  void clear();

  // The index of every formula, given as (cell, code) by `each`, which calls its argument
  // once per formula cell.  Kept in sorted arrays: building it costs a walk and one sort.
  template <typename Each>
  void build(Each&& each) {
    clear();
    std::vector<Box> boxes;
    each([&](const MAddress& cell, const uint8_t* code) {
      boxes.clear();
      const uint64_t k = keyOf(cell);
      if (!readsOf(code, cell, boxes)) baseOpen_.push_back(k);
      for (const Box& b : boxes) {
        if (b.single()) baseCells_.push_back({keyOf(MAddress(b.row0, b.col0, b.layer0)), k});
        else baseRanges_.push_back(RangeReader{b, k});
      }
    });
    finishBase();
    built_ = true;
  }

  // Records what the formula at the cell reads now; what it read before is forgotten.
  void replace(const MAddress& cell, const uint8_t* code);
  // Forgets what the cell's formula read (nothing when it is not recorded).
  void remove(const MAddress& cell);

  // Calls f(key) for each recorded formula that reads the cell (a formula may be named more
  // than once); returns the work done (the range references looked at), so that a caller can
  // give up on a costly search.
  template <typename F>
  size_t forEachReader(const MAddress& a, F&& f) const {
    const uint64_t key = keyOf(a);
    auto it = std::lower_bound(baseCells_.begin(), baseCells_.end(), Pair{key, 0});
    for (; it != baseCells_.end() && it->cell == key; ++it)
      if (current(it->formula)) f(it->formula);
    for (const RangeReader& r : baseRanges_)
      if (r.box.holds(a) && current(r.formula)) f(r.formula);
    auto o = cellReaders_.find(key);
    if (o != cellReaders_.end())
      for (uint64_t k : o->second) f(k);
    for (const RangeReader& r : rangeReaders_)
      if (r.box.holds(a)) f(r.formula);
    return baseRanges_.size() + rangeReaders_.size() + 1;
  }
  // Calls f(key) for each formula that may read more than its references name.
  template <typename F>
  void forEachOpen(F&& f) const {
    for (uint64_t k : baseOpen_)
      if (current(k)) f(k);
    for (uint64_t k : open_) f(k);
  }
  bool anyOpen() const {
    if (!open_.empty()) return true;
    for (uint64_t k : baseOpen_)
      if (current(k)) return true;
    return false;
  }

 private:
  struct Pair {
    uint64_t cell, formula;
    bool operator<(const Pair& o) const { return cell != o.cell ? cell < o.cell : formula < o.formula; }
  };
  struct RangeReader {
    Box box;
    uint64_t formula;
  };
  void finishBase();
  // Whether what the base says of the formula still holds (it was not entered since).
  bool current(uint64_t formula) const { return superseded_.empty() || superseded_.count(formula) == 0; }

  bool built_ = false;
  // The base, as built: sorted by the cell read; formulas entered since are superseded.
  std::vector<Pair> baseCells_;
  std::vector<RangeReader> baseRanges_;
  std::vector<uint64_t> baseOpen_;
  std::unordered_set<uint64_t> superseded_;
  // The formulas entered since the base was built.
  std::unordered_map<uint64_t, std::vector<Box>> reads_;             // formula -> what it reads
  std::unordered_map<uint64_t, std::vector<uint64_t>> cellReaders_;  // cell -> formulas naming it
  std::vector<RangeReader> rangeReaders_;                            // ranges, scanned
  std::unordered_set<uint64_t> open_;                                // formulas reading more
};

// The recalculation's memory of what changed since every formula was last brought up to
// date: while `known`, only the cells in `seeds` (entered cells) changed, and a
// recalculation may evaluate what depends on them alone.
struct MRecalcState {
  bool known = false;
  std::vector<MAddress> seeds;
  MRecalcDeps deps;
  // Where each listed formula stands in the list; checked against the list before use and
  // built again when it does not match.
  std::unordered_map<uint64_t, int32_t> positions;
  // The mends since the list was last built or checked: the formulas replaced in place (a
  // mend of the list replaces at most a few dozen), and whether any was added at its end.
  std::vector<MAddress> replaced;
  bool appended = false;
  // A whole recalculation asked for the index, which the next one builds: a single entry
  // between other requests is cheaper recalculated whole than indexed.
  bool indexWanted = false;

  void forget() {
    known = false;
    seeds.clear();
    deps.clear();
    positions.clear();
    indexWanted = false;
  }
};
