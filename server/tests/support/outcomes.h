#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/outcome.h"

namespace kavro::testing {

// The reply of an accepted request; a refusal fails the test.
inline chat::Reply reply(const chat::Outcome& outcome) {
  if (!outcome) {
    ADD_FAILURE() << "refused: " << outcome.failure().error;
    return {};
  }
  return *outcome;
}

// The acknowledgement of an accepted request, which is always an object.
inline nlohmann::json answer(const chat::Outcome& outcome) {
  if (!outcome) {
    ADD_FAILURE() << "refused: " << outcome.failure().error;
    return nlohmann::json();
  }
  EXPECT_TRUE(outcome->answer.is_object()) << "an acknowledgement is an object: " << outcome->answer.dump();
  return outcome->answer;
}

// The refusal of a request that must be refused.
inline chat::Failure refusal(const chat::Outcome& outcome) {
  EXPECT_FALSE(outcome) << "accepted: " << (outcome ? outcome->answer.dump() : "");
  return outcome ? chat::Failure{} : outcome.failure();
}

inline std::vector<chat::Push> pushes(const chat::Outcome& outcome) { return reply(outcome).pushes; }

// The one push of an accepted request.
inline chat::Push only_push(const chat::Outcome& outcome) {
  const auto all = pushes(outcome);
  EXPECT_EQ(all.size(), 1u);
  return all.size() == 1 ? all.front() : chat::Push{};
}

// The `id` of each row of a list (messages of a history page, say), in order.
inline std::vector<std::int64_t> ids_of(const nlohmann::json& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.at("id").get<std::int64_t>());
  return ids;
}

inline std::set<std::int64_t> users_of(const chat::Push& push) { return {push.users.begin(), push.users.end()}; }

}  // namespace kavro::testing
