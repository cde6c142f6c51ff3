#include <optional>

#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/menus.hpp"

namespace jx::console {

namespace {

// The dialogue shared by the three readers: `empty_default` null asks again on an empty line.
template <class T, class Parse>
bool ReadNumber(ConsoleInput& input, const std::string& prompt, T& value, const T* empty_default,
                Parse parse) {
  Print(prompt);
  std::string line;
  while (input.ReadLine(line)) {
    if (line.empty()) {
      if (empty_default != nullptr) {
        value = *empty_default;
        return true;
      }
      PrintLine("Input cannot be empty, please re-enter / 输入不能为空，请重新输入");
      Print(prompt);
      continue;
    }
    if (const std::optional<T> v = parse(line)) {
      value = *v;
      return true;
    }
    Print("Invalid format, please re-enter / 格式错误，请重新输入: " + prompt);
  }
  return false;
}

}  // namespace

bool ReadInt(ConsoleInput& input, const std::string& prompt, std::int32_t& value) {
  return ReadNumber<std::int32_t>(input, prompt, value, nullptr, ParseInt);
}

bool ReadDouble(ConsoleInput& input, const std::string& prompt, double& value) {
  return ReadNumber<double>(input, prompt, value, nullptr, ParseDouble);
}

bool ReadIntOrDefault(ConsoleInput& input, const std::string& prompt, std::int32_t& value,
                      std::int32_t default_value) {
  return ReadNumber<std::int32_t>(input, prompt, value, &default_value, ParseInt);
}

void FlushStdin(ConsoleInput& input) {
  input.Flush();
}

}  // namespace jx::console
