#pragma once

// The player's side of its script engine (core/script implements it; the player holds one
// and never sees what is behind it). The entries the player calls into come with the
// interpreter and the collector.
class PlayerScripting {
 public:
  virtual ~PlayerScripting() = default;
};
