#pragma once
// Hands a byte string to a receiver in chosen pieces.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testmovie {

enum class FeedPattern { Whole, OneByte, HeaderSplit332, Random, Fixed };

struct FeedPlan {
  FeedPattern pattern = FeedPattern::Whole;
  std::uint32_t seed = 1;       // Random: piece sizes 1..maxPiece from this seed
  std::size_t maxPiece = 97;    // Random
  std::size_t pieceSize = 65536;  // Fixed
  std::string name() const;
};

// The piece lengths a plan cuts a string of `total` bytes into (their sum is total).
std::vector<std::size_t> feedPieces(const FeedPlan& plan, std::size_t total);

// Calls deliver(bytes, length) for each piece, each from its own heap copy so that a reader that
// keeps a pointer into a piece, or reads past it, is caught by the sanitizers.
void feed(const std::vector<std::uint8_t>& bytes, const FeedPlan& plan,
          const std::function<void(const std::uint8_t*, std::int32_t)>& deliver);

// The plans every loading test runs.
std::vector<FeedPlan> standardFeedPlans();

}  // namespace testmovie
