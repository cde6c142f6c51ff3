// Console input from a fixed text, handed out in small pieces so that lines straddle reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "app/input.hpp"

namespace jx::console::testing {

class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text, std::size_t piece = 3)
      : text_(std::move(text)), piece_(piece) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, piece_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  bool Ready() override { return true; }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

}  // namespace jx::console::testing
