/*
 * Cuts a byte string into pieces by a plan, so that loading can be tried with data arriving in
 * different portions. feedPieces works out the lengths alone, and feed walks them with a running
 * offset and delivers the bytes.
 */
#include "tests/support/feeder.h"

#include <algorithm>
#include <memory>
#include <random>

namespace testmovie {

std::string FeedPlan::name() const {
  switch (pattern) {
    case FeedPattern::Whole: return "Whole";
    case FeedPattern::OneByte: return "OneByte";
    case FeedPattern::HeaderSplit332: return "HeaderSplit332";
    // maxPiece is not part of the name, so random plans that differ only in it are named alike.
    case FeedPattern::Random: return "Random" + std::to_string(seed);
    case FeedPattern::Fixed: return "Fixed" + std::to_string(pieceSize);
  }
  return "?";
}

std::vector<std::size_t> feedPieces(const FeedPlan& plan, std::size_t total) {
  std::vector<std::size_t> pieces;
  std::size_t left = total;
  // Limits a piece to what is left and drops empty ones, so the lengths add up to total. Five
  // bytes under HeaderSplit332 give just 3 and 2.
  auto take = [&](std::size_t n) {
    n = std::min(n, left);
    if (n) pieces.push_back(n);
    left -= n;
  };
  switch (plan.pattern) {
    case FeedPattern::Whole: take(left); break;
    case FeedPattern::OneByte: while (left) take(1); break;
    case FeedPattern::HeaderSplit332:
      take(3);
      take(3);
      take(2);
      take(left);
      break;
    case FeedPattern::Random: {
      std::mt19937 rng(plan.seed);
      // The lower bound of 1 lets the loop end, and the upper one keeps the range valid when
      // maxPiece is 0.
      std::uniform_int_distribution<std::size_t> size(1, std::max<std::size_t>(1, plan.maxPiece));
      while (left) take(size(rng));
      break;
    }
    case FeedPattern::Fixed: while (left) take(std::max<std::size_t>(1, plan.pieceSize)); break;
  }
  return pieces;
}

void feed(const std::vector<std::uint8_t>& bytes, const FeedPlan& plan,
          const std::function<void(const std::uint8_t*, std::int32_t)>& deliver) {
  std::size_t at = 0;
  for (std::size_t n : feedPieces(plan, bytes.size())) {
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[n]);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
              piece.get());
    // The copy is freed when this pass ends, so the receiver must take what it needs before it
    // returns.
    deliver(piece.get(), static_cast<std::int32_t>(n));
    at += n;
  }
}

std::vector<FeedPlan> standardFeedPlans() {
  std::vector<FeedPlan> plans;
  plans.push_back({FeedPattern::Whole});
  plans.push_back({FeedPattern::OneByte});
  plans.push_back({FeedPattern::HeaderSplit332});
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    FeedPlan p{FeedPattern::Random};
    p.seed = seed;
    plans.push_back(p);
  }
  return plans;
}

}  // namespace testmovie
