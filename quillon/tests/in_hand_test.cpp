#include "quillon/cycle/in_hand.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon {
namespace {

using ::testing::ElementsAreArray;

enum class Act {
  kTake,         // the worker takes a batch; expected: its turns
  kListedAgain,  // the worker asks for a PDA listed again; expected: the PDA, or "" for none
  kLeave,        // the worker is done with its batch, or leaves it at a stop
  kTakeAndThrow  // the worker takes a batch whose handling throws; expected: its turns
};

struct Step {
  int worker;
  Act act;
  // The turns as "A B A'", a ' marking a listing that is not the PDA's first in the batch.
  std::string expected;
  // The PDAs in hand once the step is done.
  std::vector<std::string> held;
};

struct Case {
  std::string name;
  std::vector<std::string> pdas;
  std::size_t batch_size;
  std::vector<Step> steps;
  bool all_taken;  // after the last step
};

std::string turns_of(const InHand::Batch& batch) {
  std::string text;
  for (const InHand::Batch::Turn& turn : batch.turns())
    text += (text.empty() ? "" : " ") + *turn.pda + (turn.first ? "" : "'");
  return text;
}

TEST(InHand, HoldsEachPdaInOneBatchAndLeavesItsOtherListingsToThatBatch) {
  const Case cases[] = {
      {.name = "a PDA listed twice in one batch is that batch's turn twice",
       .pdas = {"A", "B", "A"},
       .batch_size = 3,
       .steps = {{1, Act::kTake, "A B A'", {"A", "B"}},
                 {1, Act::kListedAgain, "", {"A", "B"}},
                 {1, Act::kLeave, "", {}}},
       .all_taken = true},
      {.name = "a PDA listed again while another batch holds it is left to that batch",
       .pdas = {"A", "B", "A", "C", "A"},
       .batch_size = 2,
       .steps = {{1, Act::kTake, "A B", {"A", "B"}},
                 {2, Act::kTake, "C", {"A", "B", "C"}},
                 {3, Act::kTake, "", {"A", "B", "C"}},
                 {2, Act::kListedAgain, "", {"A", "B", "C"}},
                 {2, Act::kLeave, "", {"A", "B"}},
                 {1, Act::kListedAgain, "A", {"A", "B"}},
                 {1, Act::kListedAgain, "A", {"A", "B"}},
                 {1, Act::kListedAgain, "", {"A", "B"}},
                 {1, Act::kLeave, "", {}}},
       .all_taken = true},
      {.name = "once its holder is done, a later listing takes the PDA anew",
       .pdas = {"A", "B", "A"},
       .batch_size = 1,
       .steps = {{1, Act::kTake, "A", {"A"}},
                 {1, Act::kLeave, "", {}},
                 {1, Act::kTake, "B", {"B"}},
                 {2, Act::kTake, "A", {"A", "B"}}},
       .all_taken = true},
      {.name = "a stop in the middle: the holder leaves, its listing counted again goes with it, "
               "and the rest of the list stays untaken",
       .pdas = {"A", "B", "A", "C"},
       .batch_size = 1,
       .steps = {{1, Act::kTake, "A", {"A"}},
                 {2, Act::kTake, "B", {"A", "B"}},
                 {3, Act::kTake, "", {"A", "B"}},
                 {1, Act::kLeave, "", {"B"}},
                 {2, Act::kLeave, "", {}},
                 {3, Act::kLeave, "", {}}},
       .all_taken = false},
      {.name = "an exception while a PDA is held releases it",
       .pdas = {"A", "B", "A"},
       .batch_size = 1,
       .steps = {{1, Act::kTakeAndThrow, "A", {}},
                 {2, Act::kTake, "B", {"B"}},
                 {3, Act::kTake, "A", {"A", "B"}}},
       .all_taken = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InHand in_hand(c.pdas);
    std::map<int, std::unique_ptr<InHand::Batch>> batches;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      std::unique_ptr<InHand::Batch>& batch = batches[step.worker];
      switch (step.act) {
        case Act::kTake:
          batch = std::make_unique<InHand::Batch>(in_hand, c.batch_size);
          EXPECT_EQ(turns_of(*batch), step.expected);
          break;
        case Act::kListedAgain: {
          const std::string* pda = batch->listed_again();
          EXPECT_EQ(pda == nullptr ? "" : *pda, step.expected);
          break;
        }
        case Act::kLeave:
          batch.reset();
          break;
        case Act::kTakeAndThrow:
          try {
            const InHand::Batch thrown(in_hand, c.batch_size);
            EXPECT_EQ(turns_of(thrown), step.expected);
            throw std::runtime_error("handling failed");
          } catch (const std::runtime_error&) {
          }
          break;
      }
      EXPECT_THAT(in_hand.held(), ElementsAreArray(step.held));
    }
    EXPECT_EQ(in_hand.all_taken(), c.all_taken);
  }
}

}  // namespace
}  // namespace quillon
