#pragma once

// Which worker of a cycle holds which PDA. The workers take the cycle's list in order, a batch
// at a time, and a PDA is never in hand twice: a listing of a PDA that another batch holds is
// left to that batch, which handles the PDA once more when its own turns are done, so that the
// later listing finds the record the earlier one wrote.
//
// Not thread-safe: the workers of one cycle share it on one strand.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quillon {

class InHand {
 public:
  class Batch;

  // `pdas` must outlive this and every batch taken from it.
  explicit InHand(const std::vector<std::string>& pdas) : pdas_(pdas) {}
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;

  // True once every listing is taken.
  [[nodiscard]] bool all_taken() const { return next_ == pdas_.size(); }
  // The PDAs in hand now, in PDA order.
  [[nodiscard]] std::vector<std::string> held() const;

 private:
  struct Holding {
    const Batch* holder;
    // Listings taken while `holder` held the PDA: it handles the PDA that many times more.
    int again = 0;
  };
  using Holdings = std::map<std::string, Holding>;

  const std::vector<std::string>& pdas_;
  std::size_t next_ = 0;
  Holdings holdings_;
};

// The listings one worker takes at once, in list order. It holds their PDAs until it is
// destroyed, also when their handling throws; a listing still counted for it then goes with it.
class InHand::Batch {
 public:
  struct Turn {
    const std::string* pda;
    // The PDA's first listing in this batch. A later one comes after the first one's record
    // write, so its record is read at its turn and not with the batch.
    bool first;
  };

  // Takes up to `size` listings, fewer when the list runs out.
  Batch(InHand& in_hand, std::size_t size);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The listings this batch handles, in list order: those of the PDAs no other batch held.
  [[nodiscard]] const std::vector<Turn>& turns() const { return turns_; }
  // A PDA that the list named again while this batch held it, counted as handled; none when no
  // such listing is left.
  [[nodiscard]] const std::string* listed_again();

 private:
  Holdings& holdings_;
  std::vector<Holdings::iterator> held_;
  std::vector<Turn> turns_;
};

}  // namespace quillon
