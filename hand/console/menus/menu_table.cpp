#include "menus/menu_table.hpp"

#include <stdexcept>

#include "app/input.hpp"
#include "app/output.hpp"
#include "menus/hand_call.hpp"
#include "menus/menus.hpp"
#include "platform/platform.hpp"

namespace jx::console {

std::string MenuText(const MenuRows& rows, const char* separator) {
  std::string text;
  for (const MenuRow& row : rows) {
    if (!text.empty()) text += separator;
    text += std::to_string(row.number) + ". " + row.label;
  }
  return text;
}

const MenuRow* FindRow(const MenuRows& rows, std::int32_t number) {
  for (const MenuRow& row : rows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

void RunSubMenu(const SubMenu& menu, MenuContext& ctx) {
  const std::string text = "\n===== " + std::string(menu.title) + " =====\n" +
                           MenuText(menu.rows, "\n") + "\n" + menu.prompt;
  for (;;) {
    if (ctx.input.AtEnd()) return;
    Print(text);
    std::string line;
    if (!ctx.input.ReadLine(line)) return;
    const std::optional<std::int32_t> choice = ParseInt(line);
    if (!choice) continue;
    const MenuRow* row = FindRow(menu.rows, *choice);
    if (row == nullptr) {
      PrintLine("Invalid input / 输入无效");
      continue;
    }
    if (!row->action) return;
    row->action(ctx);
  }
}

void RunChoice(const MenuRows& rows, const char* prompt, MenuContext& ctx) {
  Print(MenuText(rows, "  ") + "\n" + prompt);
  std::string line;
  if (!ctx.input.ReadLine(line) || line.empty()) return;
  const std::optional<std::int32_t> choice = ParseInt(line);
  // The conversion error's own name, as a failed string-to-integer conversion reports it.
  if (!choice) throw std::invalid_argument("stoi");
  const MenuRow* row = FindRow(rows, *choice);
  if (row != nullptr && row->action) row->action(ctx);
}

void RunParamAction(const ParamAction& action, MenuContext& ctx) {
  if (action.header != nullptr) PrintLine(action.header);
  std::int32_t motor = 0;
  if (!ReadInt(ctx.input, kMotorIdPrompt, motor)) return;
  if (motor < 1 || motor > 6) {
    if (action.invalid_motor != nullptr) PrintLine(action.invalid_motor);
    return;
  }
  ActionValues values{};
  const std::tm now = platform::LocalTimeNow();
  for (std::size_t i = 0; i < action.prompts.size() && i < values.size(); ++i) {
    const ValuePrompt& p = action.prompts[i];
    if (p.legend != nullptr) PrintLine(p.legend);
    if (p.required) {
      if (!ReadInt(ctx.input, p.text, values[i])) return;
      if (values[i] < p.min || values[i] > p.max) {
        PrintLine(p.refusal);
        return;
      }
    } else {
      const std::int32_t fallback = p.current_default ? p.current_default(now) : p.default_value;
      if (!ReadIntOrDefault(ctx.input, p.text, values[i], fallback)) return;
    }
  }
  const auto id = static_cast<std::uint8_t>(motor);
  const std::optional<std::string> tail = action.tunnel.code != 0 && TunnelServes(ctx.controller)
                                              ? RunTunnelForm(action, ctx.controller, id, values)
                                              : action.library(ctx.controller, id, values);
  PrintLine(tail ? action.success + *tail : std::string(action.failure));
}

std::optional<std::string> RunTunnelForm(const ParamAction& action, HandController& controller,
                                         std::uint8_t motor, const ActionValues& values) {
  const TunnelForm& form = action.tunnel;
  const std::vector<std::uint8_t> request =
      form.request != nullptr ? form.request(values) : std::vector<std::uint8_t>{};
  const std::optional<std::vector<std::uint8_t>> reply =
      TunnelCall(controller, motor, form.code, request);
  if (!reply) return std::nullopt;
  if (form.name != nullptr && reply->size() >= 2 && (*reply)[1] == 0xFF) {
    PrintLine(std::string("[EtherCAT] ") + form.name + ": Device returned failure");
    return std::nullopt;
  }
  if (form.reading == nullptr) return std::string();
  return form.reading(*reply);
}

MenuAction Param(const ParamAction& action) {
  return [&action](MenuContext& ctx) { RunParamAction(action, ctx); };
}

}  // namespace jx::console
