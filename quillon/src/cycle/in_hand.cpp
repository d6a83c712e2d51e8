#include "quillon/cycle/in_hand.hpp"

namespace quillon {

std::vector<std::string> InHand::held() const {
  std::vector<std::string> pdas;
  pdas.reserve(holdings_.size());
  for (const auto& [pda, holding] : holdings_)
    pdas.push_back(pda);
  return pdas;
}

InHand::Batch::Batch(InHand& in_hand, std::size_t size) : holdings_(in_hand.holdings_) {
  for (std::size_t taken = 0; taken < size && !in_hand.all_taken(); ++taken) {
    const std::string& pda = in_hand.pdas_[in_hand.next_++];
    const auto [entry, first] = holdings_.try_emplace(pda, Holding{.holder = this});
    if (first) {
      held_.push_back(entry);
      turns_.push_back({&pda, true});
    } else if (entry->second.holder == this) {
      turns_.push_back({&pda, false});
    } else {
      ++entry->second.again;  // for its holder to handle once done
    }
  }
}

InHand::Batch::~Batch() {
  for (const auto entry : held_)
    holdings_.erase(entry);
}

const std::string* InHand::Batch::listed_again() {
  for (const auto entry : held_) {
    if (entry->second.again == 0) continue;
    --entry->second.again;
    return &entry->first;
  }
  return nullptr;
}

}  // namespace quillon
